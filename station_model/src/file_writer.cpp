#include "station_model/file_writer.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "station_model/station_files.h"

namespace {

constexpr const char* kTemporaryPrefix = ".kovwrite-";
constexpr const char* kTemporarySuffix = ".tmp";

void SetReason(std::string* reason, const std::string& text) {
    if (reason != nullptr) {
        *reason = text;
    }
}

bool WriteAll(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Where a write to a path goes.
struct Destination {
    enum class Kind { Replace, Direct, Descriptor, Refused };
    Kind kind = Kind::Refused;
    std::string strPath; // Replace: the regular file (or free name); Direct: the special file
    int fd = -1;         // Descriptor: one of this process's open descriptors
    std::string strReason;
};

// The descriptor number a path names ("/dev/stdout", "/dev/fd/3", "/proc/self/fd/3",
// "/proc/<this pid>/fd/3"), or -1. Such a path is the descriptor itself: opening it anew
// would write from the start of a redirected file, and replacing it would cut the
// descriptor off from whatever it leads to.
int DescriptorOf(const std::string& path) {
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    const std::string ownFolder = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), ownFolder}) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string number = path.substr(prefix.size());
        if (number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) {
            return -1;
        }
        return std::stoi(number);
    }
    return -1;
}

Destination Resolve(const std::string& path) {
    Destination destination;
    if (path == "-") {
        destination.kind = Destination::Kind::Descriptor;
        destination.fd = STDOUT_FILENO;
        return destination;
    }
    if (path.empty()) {
        destination.strReason = "no file name";
        return destination;
    }
    std::string current = path;
    // The system's own bound on links in a row.
    for (int depth = 0; depth < 40; ++depth) {
        const int fd = DescriptorOf(current);
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) != 0) {
                destination.strReason = "descriptor " + std::to_string(fd) + " is not open";
                return destination;
            }
            destination.kind = Destination::Kind::Descriptor;
            destination.fd = fd;
            return destination;
        }
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                destination.strReason = std::strerror(errno);
                return destination;
            }
            destination.kind = Destination::Kind::Replace; // a new file, or a link's target
            destination.strPath = current;
            return destination;
        }
        if (S_ISREG(info.st_mode)) {
            destination.kind = Destination::Kind::Replace;
            destination.strPath = current;
            return destination;
        }
        if (S_ISDIR(info.st_mode)) {
            destination.strReason = "is a folder";
            return destination;
        }
        if (!S_ISLNK(info.st_mode)) {
            destination.kind = Destination::Kind::Direct;
            destination.strPath = current;
            return destination;
        }
        // A buffer of the system's path bound: its size is a constant, so the length given
        // to readlink cannot wrap (st_size is 0 for some links and may be stale for others).
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            destination.strReason = "unreadable link";
            return destination;
        }
        std::string next(target.data(), static_cast<std::size_t>(length));
        if (next.front() != '/') {
            const std::size_t slash = current.find_last_of('/');
            if (slash != std::string::npos) {
                next = current.substr(0, slash + 1) + next;
            }
        }
        current = next;
    }
    destination.strReason = std::strerror(ELOOP);
    return destination;
}

bool WriteToDescriptor(int fd, std::string_view content, std::string* reason) {
    // What the program printed through stdio goes first, as it would in a shell pipeline.
    std::fflush(stdout);
    std::fflush(stderr);
    if (!WriteAll(fd, content)) {
        SetReason(reason, std::strerror(errno));
        return false;
    }
    return true;
}

bool WriteIntoSpecialFile(const std::string& path, std::string_view content, std::string* reason) {
    // Opened without waiting, so a FIFO nobody reads never holds the writer; its reader gets
    // a moment (a shell often starts it together with the writer).
    int fd = -1;
    for (int attempt = 0; attempt < 20; ++attempt) {
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 || errno != ENXIO) {
            break;
        }
        ::usleep(100 * 1000);
    }
    if (fd < 0) {
        SetReason(reason, errno == ENXIO ? "nobody reads the FIFO" : std::strerror(errno));
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    const bool written = WriteAll(fd, content);
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        SetReason(reason, std::strerror(written ? errno : writeErrno));
        return false;
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new temporary file in folder holding content, on the disk; empty when that failed.
std::string WriteTemporary(const std::string& folder, std::string_view content, mode_t mode,
                           const struct stat* owner, std::string* reason) {
    // Short, so that a final name near the length limit does not fail for its temporary.
    const std::string pattern = folder + "/" + kTemporaryPrefix + "XXXXXX" + kTemporarySuffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        SetReason(reason, std::strerror(errno));
        return {};
    }
    if (owner != nullptr) {
        // Root editing a station user's file leaves it the user's; a plain user cannot, and
        // the file becomes theirs, as any editor's would.
        [[maybe_unused]] const int ignored = ::fchown(fd, owner->st_uid, owner->st_gid);
    }
    // mkstemp makes the file private; the station's files are meant to be readable like any
    // other, and a replaced one keeps the mode it had.
    bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
    int failure = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (!written) {
        ::unlink(name.data());
        SetReason(reason, std::strerror(failure));
        return {};
    }
    return std::string(name.data());
}

} // namespace

bool WriteFileReplacing(const std::string& path, std::string_view content, std::string* reason) {
    const Destination destination = Resolve(path);
    switch (destination.kind) {
    case Destination::Kind::Refused:
        SetReason(reason, destination.strReason);
        return false;
    case Destination::Kind::Descriptor:
        return WriteToDescriptor(destination.fd, content, reason);
    case Destination::Kind::Direct:
        return WriteIntoSpecialFile(destination.strPath, content, reason);
    case Destination::Kind::Replace:
        break;
    }
    const std::string& target = destination.strPath;
    mode_t mode = 0644;
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        mode = existing.st_mode & 07777;
    }
    const std::string temporary =
        WriteTemporary(FolderOf(target), content, mode, exists ? &existing : nullptr, reason);
    if (temporary.empty()) {
        return false;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        SetReason(reason, std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    // The new name must outlive a power cut too. The file is in place whatever this says.
    SyncFolderOf(target);
    return true;
}

std::string WriteFileNew(const std::string& folder,
                         const std::function<std::string(int copy)>& nameOfCopy,
                         std::string_view content, std::string* reason) {
    const std::string temporary =
        WriteTemporary(folder.empty() ? "." : folder, content, 0644, nullptr, reason);
    if (temporary.empty()) {
        return {};
    }
    // link() gives the whole file its name only when the name is free, so an existing file
    // is never replaced, not even by a writer racing this one.
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    std::string written;
    for (int copy = 1; copy <= 1000 && written.empty(); ++copy) {
        const std::string candidate = prefix + nameOfCopy(copy);
        if (::link(temporary.c_str(), candidate.c_str()) == 0) {
            written = candidate;
        } else if (errno != EEXIST) {
            SetReason(reason, std::strerror(errno));
            break;
        } else if (copy == 1000) {
            SetReason(reason, "1000 copies of the name exist");
        }
    }
    ::unlink(temporary.c_str());
    if (!written.empty()) {
        SyncFolderOf(written);
    }
    return written;
}

std::string NumberedName(const std::string& name, int copy) {
    if (copy <= 1) {
        return name;
    }
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    const std::size_t at = hasExtension ? dot : name.size();
    return name.substr(0, at) + "-" + std::to_string(copy) + name.substr(at);
}

int RemoveStaleWriteTemporaries(const std::string& folder, std::chrono::seconds olderThan) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    const std::string prefix = kTemporaryPrefix;
    const std::string suffix = kTemporarySuffix;
    const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(olderThan.count());
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Exactly the writer's pattern: prefix, six characters, suffix.
        if (name.size() != prefix.size() + 6 + suffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_mtime > cutoff) {
            continue;
        }
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}
