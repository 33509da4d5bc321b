// Shared pieces of the fuzz targets: a private scratch folder per process, a reader over the
// fuzz input, and operator interfaces that swallow every message (a fuzz run shows thousands
// of message boxes a second; printing them would be all the run does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// A folder of this process only (made on first use under $TMPDIR or /tmp, removed at exit).
const std::string& ScratchFolder();

// Writes bytes to path, replacing it; false when it cannot. Missing folders are made.
bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size);

// Installs the silent operator panel and dialogs.
void SilenceOperator();

// Takes the fuzz input from the front: small numbers that steer a target, then the rest as
// the bytes under test. Past the end every number is 0 and every block empty.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Remaining() const { return size_ - at_; }
    bool Empty() const { return at_ >= size_; }

    std::uint8_t Byte();
    std::uint16_t U16();
    // A number in [low, high], from as few bytes as the range needs.
    int IntInRange(int low, int high);
    bool Bool() { return (Byte() & 1) != 0; }
    // Up to count bytes (fewer at the end).
    std::vector<std::uint8_t> Bytes(std::size_t count);
    // Everything left.
    std::vector<std::uint8_t> Rest();

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace fuzz
