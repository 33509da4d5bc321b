// Who works in a station folder: every running station holds a shared lock on
// <folder>/Log/station.lock for as long as it runs, so that a tool that must not change the
// folder under a running station (kovref adopt) can tell, by asking for the lock alone. The
// lock is the system's (flock): it goes with the process, however that ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>

inline constexpr const char* kStationLockRelPath = "Log/station.lock";

class StationFolderLock {
public:
    ~StationFolderLock();
    StationFolderLock(const StationFolderLock&) = delete;
    StationFolderLock& operator=(const StationFolderLock&) = delete;

    // A station's: shared with every other station of the folder. A tool holding the folder
    // alone is waited for up to wait; nothing (and the reason) when the lock cannot be had,
    // and the station runs on without it.
    static std::unique_ptr<StationFolderLock>
    HoldShared(const std::string& folder, std::chrono::milliseconds wait, std::string& reason);
    // A tool's: the folder alone, at once; nothing when a station holds it (reason says so).
    static std::unique_ptr<StationFolderLock> HoldAlone(const std::string& folder,
                                                        std::string& reason);

private:
    explicit StationFolderLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};
