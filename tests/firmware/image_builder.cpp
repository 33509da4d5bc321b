/*
 * Lays out firmware image files in memory and moves them to and from disk for the tests.
 * BuildTableImage places the fixed fields, then the records, then the data, and gets each data
 * position from TableDataOffset, so tests can compute the same offsets. Both builders can write a
 * header that disagrees with the contents, which is how tests get damaged images. TempFolder gives
 * the files a place of their own.
 */
#include "image_builder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fwtest {

namespace {

// Least significant byte first: 0x12345678 is stored as 78 56 34 12. The vector must already reach
// at + 3.
void PutU32Le(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

// The pattern repeats after 251 bytes, not after a packet: 60 bytes further on, the value has
// moved by 420 mod 251 = 169.
Bytes Pattern(std::size_t count, unsigned seed) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
    return bytes;
}

std::uint32_t TableDataOffset(const std::vector<TableSpec>& tables, std::uint32_t headerLength,
                              std::size_t i) {
    // Records take 16 bytes each. With a header of 100 and two tables, the first of 130 bytes, the
    // data start at 100 + 32 = 132 and 132 + 130 = 262. The header length is used as given,
    // without the minimum of 72 that BuildTableImage applies.
    std::size_t offset = headerLength + 16 * tables.size();
    for (std::size_t k = 0; k < i; ++k)
        offset += tables[k].data.size();
    return static_cast<std::uint32_t>(offset);
}

Bytes BuildTableImage(int targets, const std::vector<TableSpec>& tables, std::uint32_t headerLength,
                      int recordCount) {
    // Records never start below 72, so a smaller headerLength changes the field at 68 without
    // letting records overwrite the fixed fields.
    const std::size_t recordsAt = std::max<std::uint32_t>(headerLength, 72);
    std::size_t size = recordsAt + 16 * tables.size();
    for (const TableSpec& table : tables)
        size += table.data.size();
    Bytes image(size, 0);
    image[0] = 'K';
    image[1] = 'o';
    image[2] = 'v';
    image[3] = 'F';
    image[4] = 0x11; // not examined
    image[5] = 0x22;
    image[6] = 0x33;
    image[7] = 0xA5;
    image[64] = static_cast<std::uint8_t>(targets);
    image[65] = static_cast<std::uint8_t>(recordCount >= 0 ? recordCount : tables.size());
    PutU32Le(image, 68, headerLength);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const TableSpec& table = tables[i];
        const std::size_t at = recordsAt + 16 * i;
        const std::uint32_t offset =
            TableDataOffset(tables, static_cast<std::uint32_t>(recordsAt), i);
        image[at] = 0xEE; // not interpreted
        image[at + 1] = table.byDevice;
        image[at + 2] = table.byEraseSel;
        image[at + 3] = table.byEraseTime;
        // An override changes what the record claims, while the data still go to the computed
        // offset, so the image itself stays well formed.
        PutU32Le(image, at + 4, table.bOverrideRange ? table.dwDataOffset : offset);
        PutU32Le(image, at + 8,
                 table.bOverrideRange ? table.dwByteCount
                                      : static_cast<std::uint32_t>(table.data.size()));
        PutU32Le(image, at + 12, table.dwFlashAddr);
        std::copy(table.data.begin(), table.data.end(), image.begin() + offset);
    }
    return image;
}

Bytes BuildLegacyImage(const Bytes& data, std::int64_t announcedSize) {
    Bytes image(1024, 0);
    for (int i = 0; i < 32; ++i) {
        image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x40 + i);      // CRC_L
        image[static_cast<std::size_t>(32 + i)] = static_cast<std::uint8_t>(0x80 + i); // CRC_H
    }
    // Both copies leave out the terminating zero: 8 bytes fill 64..71 and 14 bytes fill 72..85.
    const char version[] = "KTC20V12";
    const char date[] = "20240131120000";
    std::copy(version, version + 8, image.begin() + 64);
    std::copy(date, date + 14, image.begin() + 72);
    image[86] = 1; // count, not interpreted
    // A negative announcedSize means the real one: 150 bytes of data give 00 00 00 96.
    const auto size = static_cast<std::uint32_t>(
        announcedSize >= 0 ? announcedSize : static_cast<std::int64_t>(data.size()));
    image[90] = static_cast<std::uint8_t>(size >> 24);
    image[91] = static_cast<std::uint8_t>(size >> 16);
    image[92] = static_cast<std::uint8_t>(size >> 8);
    image[93] = static_cast<std::uint8_t>(size);
    image[94] = 2; // mode, not interpreted
    // Filler that is not zero shows up in a comparison if a reader takes the data from before
    // offset 1024.
    for (std::size_t i = 95; i < 1024; ++i)
        image[i] = 0x5A;
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this check covers opening as well as
    // writing.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempFolder::TempFolder() {
    // mkdtemp writes the name it chose over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/kov-fw-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempFolder::~TempFolder() {
    // With the error_code overload, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace fwtest
