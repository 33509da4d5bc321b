// Builds table and legacy image files for the firmware tests, byte by byte as the formats
// lay them out, so that every test shows the bytes it feeds the readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwtest {

using Bytes = std::vector<std::uint8_t>;

// Deterministic filler: byte i = (i * 7 + seed) mod 251, so neighbouring packets differ.
Bytes Pattern(std::size_t count, unsigned seed);

struct TableSpec {
    std::uint8_t byDevice = 0x00; // device number in the high nibble
    std::uint8_t byEraseSel = 6;
    std::uint8_t byEraseTime = 1;
    std::uint32_t dwFlashAddr = 0;
    Bytes data;
    // Overrides of the record's offset and count (to point outside the file).
    bool bOverrideRange = false;
    std::uint32_t dwDataOffset = 0;
    std::uint32_t dwByteCount = 0;
};

// "KovF", three filler bytes, 0xA5, then T, N, H, the records at H and the tables' data
// after the records in table order. headerLength below 72 or past the end is written as
// given. recordCount overrides N in the header (records are written for specs only).
Bytes BuildTableImage(int targets, const std::vector<TableSpec>& tables,
                      std::uint32_t headerLength = 72, int recordCount = -1);
// Offset of table i's data in an image built by BuildTableImage.
std::uint32_t TableDataOffset(const std::vector<TableSpec>& tables, std::uint32_t headerLength,
                              std::size_t i);

// 1024-byte header (CRC_L, CRC_H, version, date, count, size most significant byte first,
// mode, filler) then data. announcedSize overrides the size field.
Bytes BuildLegacyImage(const Bytes& data, std::int64_t announcedSize = -1);

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// A fresh folder under /tmp, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace fwtest
