/*
 * Gives the fuzz targets a scratch folder, a file writer, a silent operator and a reader that cuts
 * the fuzz input into values. The folder is made on first use, shared by the whole process and
 * removed at normal exit. InputReader keeps one position that only moves forward, so the order of
 * calls decides which bytes a value gets; past the end, numbers are built from zeros and byte
 * vectors come back shorter.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "station_model/operator_iface.h"

namespace fuzz {

namespace {

QuietOperatorPanel silentPanel;
QuietOperatorDialogs silentDialogs;

// Memory-backed when the system has it: the writers under test sync every file they
// replace, which on a disk costs more than the parsing.
std::string TemporaryRoot() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') {
        return tmp;
    }
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
}

std::string MakeScratchFolder() {
    std::string pattern = TemporaryRoot() + "/kov-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

void RemoveScratchFolder();

// Never destroyed: the exit handler that removes the folder runs after static destructors
// may have run.
const std::string& Folder() {
    static const std::string* folder = [] {
        auto* made = new std::string(MakeScratchFolder());
        // Registered together with the creation, so the handler runs only if a folder was made. An
        // abort skips it and leaves the folder behind.
        std::atexit(RemoveScratchFolder);
        return made;
    }();
    return *folder;
}

void RemoveScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
}

} // namespace

const std::string& ScratchFolder() {
    return Folder();
}

bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // The file is closed even after a short write, and a failed close counts as failure because
    // buffered bytes may only reach the file then.
    return std::fclose(file) == 0 && written;
}

void SilenceOperator() {
    SetOperatorInterfaces(&silentPanel, &silentDialogs);
}

std::uint8_t InputReader::Byte() {
    return at_ < size_ ? data_[at_++] : 0;
}

std::uint16_t InputReader::U16() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
}

int InputReader::IntInRange(int low, int high) {
    if (high <= low) {
        return low;
    }
    const unsigned long long span = static_cast<unsigned long long>(high - low) + 1;
    unsigned long long value = 0;
    // Takes only as many bytes as the span needs: 0 to 40 has span 41 and takes one, so byte 100
    // gives 100 % 41 = 18; a span of 300 takes two.
    for (unsigned long long room = 1; room < span; room <<= 8) {
        value = (value << 8) | Byte();
    }
    return low + static_cast<int>(value % span);
}

std::vector<std::uint8_t> InputReader::Bytes(std::size_t count) {
    const std::size_t take = count < Remaining() ? count : Remaining();
    std::vector<std::uint8_t> bytes(data_ + at_, data_ + at_ + take);
    at_ += take;
    return bytes;
}

std::vector<std::uint8_t> InputReader::Rest() {
    return Bytes(Remaining());
}

} // namespace fuzz
