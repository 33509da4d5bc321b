// The one writer of every file the station and its tools write (configuration, identifier
// list, logs, Result.txt, reports, reference files, pictures).
//
// A regular file is replaced whole: the content goes to a new temporary file beside it
// (".kovwrite-XXXXXX.tmp", created exclusively under a name nobody chose in advance and
// never through a link, so a link planted in the folder cannot redirect the write), is
// flushed to the disk, renamed over the target, and the folder is synced so the rename
// survives a power cut. A link at the path is followed to the file it leads to, which is
// replaced; the link stays. Anything else at the path (a FIFO, a device, a terminal, an
// open descriptor such as /dev/stdout) is written into directly, never replaced; "-" is
// standard output.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

// True when path now holds content. On failure the target is as it was, no temporary file
// stays behind, and reason (when given) says why ("No space left on device").
// An existing regular target keeps its permission bits and, where allowed, its owner.
bool WriteFileReplacing(const std::string& path, std::string_view content,
                        std::string* reason = nullptr);

// Creates a new file in folder under the first free name of nameOfCopy(1), nameOfCopy(2),
// ... (up to 1000) and returns its path; an existing file is never replaced, not even by a
// writer racing this one. Empty on failure (reason says why).
std::string WriteFileNew(const std::string& folder,
                         const std::function<std::string(int copy)>& nameOfCopy,
                         std::string_view content, std::string* reason = nullptr);

// "<stem>-<copy><extension>" for copy > 1 and name itself for copy 1: "Spread.svg",
// "Spread-2.svg"; "Ref.csv.new", "Ref.csv-2.new".
std::string NumberedName(const std::string& name, int copy);

// Removes the temporary files of writers killed before their rename from folder (not its
// subfolders): only the writer's own ".kovwrite-*.tmp" regular files, and only those older
// than olderThan, so a write in progress elsewhere is left alone. Returns how many went.
int RemoveStaleWriteTemporaries(const std::string& folder, std::chrono::seconds olderThan);
