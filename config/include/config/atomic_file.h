// Replacing a file without ever leaving a half-written one: the content goes to a
// temporary file in the same folder, is flushed to disk and renamed over the target, and
// the folder is synced so that the rename survives a power cut. When the path is a link,
// the file it leads to is replaced and the link stays.
#pragma once

#include <string>

// True when path now holds exactly content. On failure the target is left as it was and
// no temporary file stays behind. An existing target keeps its permission bits.
bool WriteFileReplacing(const std::string& path, const std::string& content);
