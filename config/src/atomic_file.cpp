#include "config/atomic_file.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "station_model/station_files.h"

namespace {

bool WriteAll(int fd, const std::string& content) {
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

// The file a write replaces: path itself, or where the link at path leads (links followed
// to the end). A station that links its configuration to a shared one keeps the link, and
// the shared file gets the edits.
std::string ReplacedFile(const std::string& path) {
    std::string current = path;
    // The system's own bound on links in a row; a loop ends here and the write then fails.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        // A buffer of the system's path bound: its size is a constant, so the length given
        // to readlink cannot wrap (st_size is 0 for some links and may be stale for others).
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            return current;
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
    return current;
}

} // namespace

bool WriteFileReplacing(const std::string& path, const std::string& content) {
    const std::string target = ReplacedFile(path);
    std::string pattern = target + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp makes the file private; a configuration or log file is meant to be readable
    // like any other file the station writes, and keeps the mode it had.
    mode_t mode = 0644;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    }
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        ok = std::rename(name.data(), target.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    // The new name must outlive a power cut too. The file is in place whatever this says.
    SyncFolderOf(target);
    return true;
}
