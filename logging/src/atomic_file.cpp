#include "atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "station_model/station_files.h"

namespace {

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

// A temporary file beside target holding content, on the disk; empty when that failed.
std::filesystem::path WriteTemporary(const std::filesystem::path& target,
                                     std::string_view content) {
    // Short, so that a final name near the length limit does not fail for its temporary;
    // made by mkstemps, which creates a new file of a name nobody chose in advance and never
    // opens an existing one, so a link planted in the folder cannot redirect the write.
    const std::string pattern = (target.parent_path() / ".kovwrite-XXXXXX.tmp").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const std::filesystem::path temporary(name.data());
    // mkstemps makes the file private; a log is meant to be readable like the station's
    // other files.
    bool written = ::fchmod(fd, 0644) == 0 && WriteAll(fd, content);
    // A log must survive a power cut right after the run: on the disk before the rename.
    written = written && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(temporary.c_str());
        return {};
    }
    return temporary;
}

} // namespace

bool WriteLogFileReplacing(const std::filesystem::path& target, std::string_view content) {
    const std::filesystem::path temporary = WriteTemporary(target, content);
    if (temporary.empty()) {
        return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (!error) {
        SyncFolderOf(target.string());
        return true;
    }
    std::filesystem::remove(temporary, error);
    return false;
}

std::filesystem::path WriteLogFileNew(const std::filesystem::path& folder,
                                      const std::function<std::string(int copy)>& nameOfCopy,
                                      std::string_view content) {
    const std::filesystem::path temporary = WriteTemporary(folder / nameOfCopy(1), content);
    if (temporary.empty()) {
        return {};
    }
    // link() gives the whole file its name only when the name is free, so an existing log
    // is never replaced, not even by a writer racing this one.
    std::filesystem::path written;
    for (int copy = 1; copy <= 1000 && written.empty(); ++copy) {
        const std::filesystem::path candidate = folder / nameOfCopy(copy);
        if (::link(temporary.c_str(), candidate.c_str()) == 0) {
            written = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
    std::error_code error;
    std::filesystem::remove(temporary, error);
    if (!written.empty()) {
        SyncFolderOf(written.string());
    }
    return written;
}
