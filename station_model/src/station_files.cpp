/*
 * Wraps the POSIX calls behind the station's file access. OpenRegularFile carries one descriptor
 * from open through the type check to the stream, so the file checked is the file read.
 * SyncFolderOf is a separate step for after a rename.
 */
#include "station_model/station_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "not a file";
}

} // namespace

void StationFileCloser::operator()(std::FILE* file) const {
    if (file != nullptr) {
        std::fclose(file);
    }
}

OpenedStationFile OpenRegularFile(const std::string& path) {
    OpenedStationFile opened;
    // O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting for a
    // writer; O_NOCTTY: a terminal put there never becomes ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as missing; a file that exists but may not be read leaves bMissing
        // false and gives its reason.
        opened.bMissing = errno == ENOENT;
        opened.strReason = std::strerror(errno);
        return opened;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // The text is taken before close, which may change errno.
        opened.strReason = std::strerror(errno);
        ::close(fd);
        return opened;
    }
    if (!S_ISREG(info.st_mode)) {
        opened.strReason = "not a regular file (" + KindOf(info.st_mode) + ")";
        ::close(fd);
        return opened;
    }
    // Reads of a regular file never wait anyway; the flag goes so that nothing downstream
    // meets EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        opened.strReason = std::strerror(errno);
        ::close(fd);
        return opened;
    }
    // From here the closer's fclose releases the descriptor too; the early returns above close it
    // themselves.
    opened.file.reset(file);
    return opened;
}

std::string FileRefusalText(const std::string& message, const std::string& path,
                            const std::string& reason) {
    return message + " (" + path + ": " + reason + ")";
}

bool SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // "a/b.txt" gives "a" and "b.txt" gives "."; "/b.txt" gives an empty text, which becomes the
    // root below.
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (folder.empty()) {
        folder = "/";
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when the sync failed.
    return (::close(fd) == 0) && synced;
}
