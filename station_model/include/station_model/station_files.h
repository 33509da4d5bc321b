// The files the station reads and writes, at the system level every reader and writer
// shares. Every file the station reads (configuration, identifier list, firmware images,
// reference files) is outside input: a FIFO, a device or a socket put where a file should
// be must never hold a thread, so each is opened without waiting and refused unless it is a
// regular file. A file the station replaces by a rename is made durable by syncing its
// folder after the rename.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct StationFileCloser {
    void operator()(std::FILE* file) const;
};
using StationFile = std::unique_ptr<std::FILE, StationFileCloser>;

struct OpenedStationFile {
    StationFile file;      // open for binary reading; null when nothing was opened
    bool bMissing = false; // nothing at the path (a dangling link included)
    // Why nothing was opened: the system's text ("Permission denied") or "not a regular
    // file (a FIFO)"; empty when the file is open.
    std::string strReason;
};

// Opens path for binary reading. The open never waits for a writer or a device, and
// anything but a regular file (after links) is closed again and refused. Safe from any
// thread.
OpenedStationFile OpenRegularFile(const std::string& path);

// "<message> (<path>: <reason>)": a Part's text for a file that cannot be opened, with
// what was wrong with it, for the message list.
std::string FileRefusalText(const std::string& message, const std::string& path,
                            const std::string& reason);

// Syncs the folder that holds path, so that a rename or a new link in it survives a power
// cut. False when the folder cannot be opened or synced.
bool SyncFolderOf(const std::string& path);
