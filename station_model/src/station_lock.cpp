/*
 * Guards a station folder with flock on one lock file, which several holders can share or one can
 * hold alone. Both ways open the file through OpenLockFile, and the returned object then owns the
 * descriptor, so the lock lasts as long as the object. A null return comes with the reason filled
 * in.
 */
#include "station_model/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// Opens (creating it and its folder when missing) the lock file; -1 with the reason.
int OpenLockFile(const std::string& folder, std::string& reason) {
    const std::string log = folder + "/Log";
    // Makes one level only: when the station folder itself is missing, mkdir fails and its error
    // becomes the reason. EEXIST is the usual case after the first start.
    if (::mkdir(log.c_str(), 0775) != 0 && errno != EEXIST) {
        reason = log + ": " + std::strerror(errno);
        return -1;
    }
    const std::string path = folder + "/" + kStationLockRelPath;
    // Never through a link planted at the name: the lock is only ever this regular file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0664);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
    }
    return fd;
}

} // namespace

StationFolderLock::~StationFolderLock() {
    if (m_fd >= 0) {
        ::close(m_fd); // releases the lock
    }
}

std::unique_ptr<StationFolderLock> StationFolderLock::HoldShared(const std::string& folder,
                                                                 std::chrono::milliseconds wait,
                                                                 std::string& reason) {
    const int fd = OpenLockFile(folder, reason);
    if (fd < 0) {
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // LOCK_NB makes each try return at once, which leaves the time limit to this loop. The
    // deadline is checked after a failed try, so a wait of 0 still tries once.
    while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            reason = std::string(kStationLockRelPath) + ": " + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            reason = std::string(kStationLockRelPath) + " is held by a tool changing the folder";
            ::close(fd);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::unique_ptr<StationFolderLock>(new StationFolderLock(fd));
}

std::unique_ptr<StationFolderLock> StationFolderLock::HoldAlone(const std::string& folder,
                                                                std::string& reason) {
    const int fd = OpenLockFile(folder, reason);
    if (fd < 0) {
        return nullptr;
    }
    // Tries once without waiting. Any other holder, shared or alone, makes it fail with
    // EWOULDBLOCK, even one in this same process, because flock belongs to the open file and not
    // to the process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason = errno == EWOULDBLOCK
                     ? "a station runs in " + folder + " (it holds " + kStationLockRelPath + ")"
                     : std::string(kStationLockRelPath) + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<StationFolderLock>(new StationFolderLock(fd));
}
