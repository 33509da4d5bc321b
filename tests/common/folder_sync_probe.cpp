/*
 * Defines the binary's own fsync: for a folder it finds the path through /proc/self/fd and tells
 * the observer, then syncs by direct system call, since calling fsync again would recurse.
 */
#include "folder_sync_probe.h"

#include <climits>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::function<void(const std::string&)>& Observer() {
    static std::function<void(const std::string&)> observer;
    return observer;
}

} // namespace

namespace test_files {

void SetFolderSyncObserver(std::function<void(const std::string& folder)> observer) {
    Observer() = std::move(observer);
}

} // namespace test_files

extern "C" int fsync(int fd) {
    struct stat info {};
    if (Observer() && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        char path[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink writes no terminator; the returned length bounds the text.
        const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
        Observer()(length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "");
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
