#include "atomic_file.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>

#include <unistd.h>

bool WriteLogFileReplacing(const std::filesystem::path& target, std::string_view content) {
    // Short and unique: a final name near the length limit must not fail for its temporary,
    // and two writers of the process never share one.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temporary =
        target.parent_path() /
        (".kovwrite-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp");

    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    written = std::fflush(file) == 0 && written;
    // A log must survive a power cut right after the run: on the disk before the rename.
    written = ::fsync(::fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;

    std::error_code error;
    if (written) {
        std::filesystem::rename(temporary, target, error);
        if (!error) {
            return true;
        }
    }
    std::filesystem::remove(temporary, error);
    return false;
}
