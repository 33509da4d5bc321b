// Firmware image files: the table image (any number of flash regions for one or more
// chips) and the legacy image (a 1024-byte header and one block of firmware data), and
// how the station tells them apart. Plain C++; no device access here.
//
// An image file is outside input. The readers never look at a byte outside the file:
// a table image whose header or records point outside it, or past the 32-bit flash address
// space, or that flashes nothing, is refused with a failure code of its own, and the legacy
// reader hands out only the bytes the file holds.
//
// Failure codes are the texts the flash programming hands to its retry handling; an empty
// code means success.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "station_model/station_files.h"

// --- Recognition ---

inline constexpr std::size_t kImageSignatureBytes = 8;
inline constexpr std::uint8_t kTableImageMarker = 0xA5;

// Bytes 0..3 "KovF" and byte 7 0xA5 mark a table image; anything else (a shorter file
// included) is a legacy image. Bytes 4..6 are not examined.
bool IsTableImageSignature(const std::uint8_t* bytes, std::size_t count);

enum class ImageKind { Table, Legacy };

// Every image is opened without waiting, and anything but a regular file is refused as a
// file that cannot be opened.

// Reads the first 8 bytes of path. False when the file cannot be opened.
bool ReadImageKind(const std::string& path, ImageKind& kind);

// --- Table image ---

// Failure codes of the table reader.
inline constexpr const char* kFwFileEmpty = "FW File Empty";          // cannot be opened
inline constexpr const char* kFwFileReadError = "FW File Read Error"; // read stopped short
inline constexpr const char* kFwFileTooLarge = "FW File Too Large";   // above kMaxImageBytes
// points outside the file or the flash address space, or flashes nothing (no table, a
// table of no bytes)
inline constexpr const char* kFwTableRangeError = "FW Table Range Error";

// No controller of the line has more flash than this; a larger file is not an image.
inline constexpr std::size_t kMaxImageBytes = 64u * 1024u * 1024u;
inline constexpr std::size_t kTableHeaderMinimum = 72;
inline constexpr std::size_t kTableRecordSize = 16;
// Data bytes per USB_CMD_FLASH_WRITE packet; the packet index and count travel as u16.
inline constexpr std::uint32_t kTablePacketBytes = 60;
inline constexpr std::uint32_t kMaxTablePackets = 0xFFFF;
// A table's flash range lies inside the 32-bit address space of the chip.
inline constexpr std::uint64_t kFlashAddressSpace = std::uint64_t{1} << 32;

// One 16-byte table record.
struct FwTableEntry {
    std::uint8_t byDevice = 0;    // high nibble: the device number for USB_CMD_SET_DEVICE
    std::uint8_t byEraseSel = 0;  // erased only when 6 or more
    std::uint8_t byEraseTime = 0; // in units of 40 ms
    std::uint32_t dwDataOffset = 0;
    std::uint32_t dwByteCount = 0;
    std::uint32_t dwFlashAddr = 0;

    std::uint8_t DeviceNumber() const { return static_cast<std::uint8_t>(byDevice >> 4); }
    bool Erases() const { return byEraseSel >= 6; }
    int EraseTimeMs() const { return byEraseTime * 40; }
    // ceil(dwByteCount / 60).
    std::uint32_t PacketCount() const {
        return (dwByteCount + kTablePacketBytes - 1) / kTablePacketBytes;
    }
};

struct TableImage {
    std::vector<std::uint8_t> byFile; // the whole file
    int nTargets = 0;                 // T, number of chips
    int nTables = 0;                  // N
    std::uint32_t dwHeaderLength = 0; // H, offset of the first record
    std::vector<FwTableEntry> vecTables;

    // The dwByteCount bytes of table i (checked to lie inside byFile when read).
    const std::uint8_t* TableData(std::size_t i) const {
        return byFile.data() + vecTables[i].dwDataOffset;
    }
};

// Reads the whole file at path (one read) and then T, N, H and the N records. Result: ""
// on success, else one of the codes above; image is complete only on success.
std::string ReadTableImage(const std::string& path, TableImage& image);
// The same on bytes already in memory (they become image.byFile).
std::string ParseTableImage(std::vector<std::uint8_t> bytes, TableImage& image);

// --- Legacy image ---

inline constexpr std::size_t kLegacyHeaderBytes = 1024;
inline constexpr std::size_t FW_CRC_SIZE = 32;
inline constexpr std::size_t FW_VER_SIZE = 8;
inline constexpr std::size_t FW_DATE_SIZE = 14;
inline constexpr std::size_t FW_CNT_SIZE = 4;
inline constexpr std::size_t FW_FILE_SIZE = 4;
inline constexpr std::size_t FW_MODE_SIZE = 1;
inline constexpr std::size_t kLegacyHeaderRest = 929;
inline constexpr std::size_t kLegacyPacketBytes = 60;

struct LegacyImageHeader {
    std::array<std::uint8_t, FW_CRC_SIZE> byCrcL{};
    std::array<std::uint8_t, FW_CRC_SIZE> byCrcH{};
    std::array<std::uint8_t, FW_VER_SIZE> byVersion{};
    std::array<std::uint8_t, FW_DATE_SIZE> byDate{};
    std::array<std::uint8_t, FW_CNT_SIZE> byCount{};
    std::array<std::uint8_t, FW_FILE_SIZE> bySize{}; // most significant byte first
    std::uint8_t byMode = 0;

    std::uint32_t DataSize() const {
        return (std::uint32_t{bySize[0]} << 24) | (std::uint32_t{bySize[1]} << 16) |
               (std::uint32_t{bySize[2]} << 8) | std::uint32_t{bySize[3]};
    }
};

// The legacy image as the transfer reads it: the header field by field, then the data in
// packets, from one open file.
class LegacyImageFile {
public:
    // Opens path for binary reading and reads the header fields in file order, stopping at
    // the first that is short: "" on success, else "Can not open file!" or
    // "<FIELD> read fail!". The 929 bytes after the mode byte are skipped without a check.
    std::string Open(const std::string& path);

    const LegacyImageHeader& Header() const { return header_; }

    // Reads up to count bytes of firmware data (fewer at the end of the file). Returns the
    // number read.
    std::size_t ReadData(std::uint8_t* data, std::size_t count);

    void Close();
    bool IsOpen() const { return file_ != nullptr; }

private:
    StationFile file_;
    LegacyImageHeader header_;
};
