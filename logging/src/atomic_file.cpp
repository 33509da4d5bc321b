#include "atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <unistd.h>

#include "station_model/station_files.h"

namespace {

// A temporary file beside target holding content, on the disk; empty when that failed.
std::filesystem::path WriteTemporary(const std::filesystem::path& target,
                                     std::string_view content) {
    // Short and unique: a final name near the length limit must not fail for its temporary,
    // and two writers of the process never share one.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temporary =
        target.parent_path() /
        (".kovwrite-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp");

    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return {};
    }
    bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    written = std::fflush(file) == 0 && written;
    // A log must survive a power cut right after the run: on the disk before the rename.
    written = ::fsync(::fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written) {
        std::error_code error;
        std::filesystem::remove(temporary, error);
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
