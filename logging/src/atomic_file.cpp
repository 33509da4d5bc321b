#include "atomic_file.h"

#include <cstdio>
#include <system_error>

#include <unistd.h>

bool WriteLogFileReplacing(const std::filesystem::path& target, std::string_view content) {
    std::filesystem::path temporary = target;
    temporary.replace_filename("." + target.filename().string() + ".tmp");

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
