/*
 * Tells the two kinds of firmware image apart and reads each. A table image is loaded whole into
 * memory and parsed there, with the data and flash range of each record checked before the caller
 * gets a result, so TableData can index the bytes without a test of its own. A legacy image stays
 * an open file instead: Open consumes the header, and ReadData then carries on from where the last
 * read stopped.
 */
#include "firmware/image_file.h"

#include <cstdio>

namespace {

// Least significant byte first: 78 56 34 12 gives 0x12345678. Each byte is widened before its
// shift, because a promoted int would overflow for a top byte of 0x80 or more.
std::uint32_t U32Le(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

// True when [offset, offset + count) lies inside a file of size bytes; no overflow.
bool RangeInside(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
    // Subtracting avoids a sum that could wrap, and the first test keeps size - offset from going
    // below zero. With size 100 and offset 90, a count of 10 passes and 20 does not.
    return offset <= size && count <= size - offset;
}

} // namespace

bool IsTableImageSignature(const std::uint8_t* bytes, std::size_t count) {
    // The count test comes first, so that a shorter buffer is not indexed.
    return count >= kImageSignatureBytes && bytes[0] == 'K' && bytes[1] == 'o' && bytes[2] == 'v' &&
           bytes[3] == 'F' && bytes[7] == kTableImageMarker;
}

bool ReadImageKind(const std::string& path, ImageKind& kind) {
    const OpenedStationFile opened = OpenRegularFile(path);
    if (!opened.file) {
        return false;
    }
    std::uint8_t header[kImageSignatureBytes] = {};
    const std::size_t got = std::fread(header, 1, sizeof header, opened.file.get());
    // Passing got makes a file of under 8 bytes, or one whose read fails, a legacy image.
    kind = IsTableImageSignature(header, got) ? ImageKind::Table : ImageKind::Legacy;
    return true;
}

std::string ReadTableImage(const std::string& path, TableImage& image) {
    const OpenedStationFile opened = OpenRegularFile(path);
    if (!opened.file) {
        return kFwFileEmpty;
    }
    std::FILE* file = opened.file.get();
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return kFwFileReadError;
    }
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        return kFwFileReadError;
    }
    // Tested before the allocation, so that an oversized file claims no memory.
    if (static_cast<std::uint64_t>(end) > kMaxImageBytes) {
        return kFwFileTooLarge;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
    // An empty file passes here with 0 of 0 bytes; the minimum size in ParseTableImage then
    // refuses it.
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        return kFwFileReadError;
    }
    return ParseTableImage(std::move(bytes), image);
}

std::string ParseTableImage(std::vector<std::uint8_t> bytes, TableImage& image) {
    if (bytes.size() > kMaxImageBytes) {
        return kFwFileTooLarge;
    }
    const std::uint64_t size = bytes.size();
    // T, N and H live at 64..71: a file without them is no table image.
    if (size < kTableHeaderMinimum) {
        return kFwTableRangeError;
    }
    // Filled apart from image, which therefore keeps its old content on every failure.
    TableImage parsed;
    parsed.nTargets = bytes[64];
    parsed.nTables = bytes[65];
    parsed.dwHeaderLength = U32Le(&bytes[68]);
    // An image without a table, or with a table of no bytes, would flash nothing and still
    // say the update went well.
    if (parsed.nTables == 0) {
        return kFwTableRangeError;
    }
    // The records may not overlap the fixed header and must end inside the file: 3 tables at H =
    // 72 need 72 + 3 * 16 = 120 bytes.
    if (parsed.dwHeaderLength < kTableHeaderMinimum ||
        !RangeInside(parsed.dwHeaderLength,
                     std::uint64_t{kTableRecordSize} * static_cast<std::uint64_t>(parsed.nTables),
                     size)) {
        return kFwTableRangeError;
    }
    parsed.vecTables.reserve(static_cast<std::size_t>(parsed.nTables));
    for (int i = 0; i < parsed.nTables; ++i) {
        const std::uint8_t* record =
            &bytes[parsed.dwHeaderLength + static_cast<std::size_t>(i) * kTableRecordSize];
        FwTableEntry entry;
        entry.byDevice = record[1];
        entry.byEraseSel = record[2];
        entry.byEraseTime = record[3];
        entry.dwDataOffset = U32Le(record + 4);
        entry.dwByteCount = U32Le(record + 8);
        entry.dwFlashAddr = U32Le(record + 12);
        // The range tests must precede PacketCount: they bound dwByteCount by the file size, so
        // that its rounding up cannot wrap. The packet limit allows 65535 * 60 = 3932100 bytes per
        // table.
        if (entry.dwByteCount == 0 || !RangeInside(entry.dwDataOffset, entry.dwByteCount, size) ||
            !RangeInside(entry.dwFlashAddr, entry.dwByteCount, kFlashAddressSpace) ||
            entry.PacketCount() > kMaxTablePackets) {
            return kFwTableRangeError;
        }
        parsed.vecTables.push_back(entry);
    }
    // Moved only after the loop, because record points into bytes. The entries hold offsets, so
    // they stay valid in byFile.
    parsed.byFile = std::move(bytes);
    image = std::move(parsed);
    return "";
}

std::string LegacyImageFile::Open(const std::string& path) {
    Close();
    header_ = LegacyImageHeader{};
    file_ = std::move(OpenRegularFile(path).file);
    if (!file_) {
        return "Can not open file!";
    }
    auto readField = [this](auto& field) {
        return std::fread(field.data(), 1, field.size(), file_.get()) == field.size();
    };
    if (!readField(header_.byCrcL)) {
        return "FW_CRC_L read fail!";
    }
    if (!readField(header_.byCrcH)) {
        return "FW_CRC_H read fail!";
    }
    if (!readField(header_.byVersion)) {
        return "FW_VER_SIZE read fail!";
    }
    if (!readField(header_.byDate)) {
        return "FW_DATE_SIZE read fail!";
    }
    if (!readField(header_.byCount)) {
        return "FW_CNT_SIZE read fail!";
    }
    if (!readField(header_.bySize)) {
        return "FW_FILE_SIZE read fail!";
    }
    std::array<std::uint8_t, FW_MODE_SIZE> mode{};
    if (!readField(mode)) {
        return "FW_MODE_SIZE read fail!";
    }
    header_.byMode = mode[0];
    // The rest of the header is skipped unchecked: a short file simply has fewer data bytes.
    std::array<char, kLegacyHeaderRest> rest{};
    (void)std::fread(rest.data(), 1, rest.size(), file_.get());
    // In a file with a full header the position is now 1024 (32 + 32 + 8 + 14 + 4 + 4 + 1 + 929),
    // where ReadData begins.
    return "";
}

std::size_t LegacyImageFile::ReadData(std::uint8_t* data, std::size_t count) {
    if (!file_ || count == 0) {
        return 0;
    }
    return std::fread(data, 1, count, file_.get());
}

// ReadData returns 0 from here on, while Header() keeps the last values.
void LegacyImageFile::Close() {
    file_.reset();
}
