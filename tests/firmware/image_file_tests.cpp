// Image files: recognition by the first 8 bytes, the table image read whole with its range
// checks, the legacy header read field by field with the code of the first short field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fifo_guard.h"
#include "firmware/image_file.h"
#include "image_builder.h"

namespace fwtest {
namespace {

// --- Recognition ---

struct SignatureCase {
    const char* name;
    Bytes first;
    bool bTable;
};

// Each case is checked twice, on the bytes in memory and through a file, so both ways must agree.
// Bytes that are too few for a signature count as a legacy image and not as an error.
TEST(ImageSignature, FirstEightBytesDecide) {
    const SignatureCase cases[] = {
        {"table", {'K', 'o', 'v', 'F', 0, 0, 0, 0xA5}, true},
        {"bytes 4..6 not examined", {'K', 'o', 'v', 'F', 0xFF, 0x12, 0x34, 0xA5}, true},
        {"0xA4 in byte 7", {'K', 'o', 'v', 'F', 0, 0, 0, 0xA4}, false},
        {"lower-case signature", {'k', 'o', 'v', 'F', 0, 0, 0, 0xA5}, false},
        {"seven bytes only", {'K', 'o', 'v', 'F', 0, 0, 0}, false},
        {"empty", {}, false},
    };
    TempFolder folder;
    for (const SignatureCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsTableImageSignature(c.first.data(), c.first.size()), c.bTable);
        const std::string path = folder.File("image.bin");
        WriteFile(path, c.first);
        // Starting from Table, a legacy case passes only if the call really stores its result.
        ImageKind kind = ImageKind::Table;
        ASSERT_TRUE(ReadImageKind(path, kind));
        EXPECT_EQ(kind, c.bTable ? ImageKind::Table : ImageKind::Legacy);
    }
    ImageKind kind = ImageKind::Table;
    // A missing file is the failure case, unlike the empty file above, which can be read and is
    // classed as legacy.
    EXPECT_FALSE(ReadImageKind(folder.File("missing.bin"), kind));
}

// --- Table image ---

TEST(TableImage, ReadsCountsRecordsAndData) {
    TempFolder folder;
    std::vector<TableSpec> tables(2);
    // 130 bytes make packets of 60, 60 and 10, so a packet count that rounds down would show. The
    // device byte 0x12 has a low nibble that must not leak into the device number.
    tables[0] = {0x12, 6, 25, 0x00001000, Pattern(130, 1)};
    tables[1] = {0x20, 5, 0, 0x00020000, Pattern(60, 2)};
    const std::uint32_t header = 100; // room for uninterpreted bytes 72..99
    const std::string path = folder.File("table.bin");
    WriteFile(path, BuildTableImage(2, tables, header));

    TableImage image;
    ASSERT_EQ(ReadTableImage(path, image), "");
    EXPECT_EQ(image.nTargets, 2);
    EXPECT_EQ(image.nTables, 2);
    EXPECT_EQ(image.dwHeaderLength, header);
    ASSERT_EQ(image.vecTables.size(), 2u);
    const FwTableEntry& first = image.vecTables[0];
    EXPECT_EQ(first.DeviceNumber(), 1); // high nibble only
    EXPECT_TRUE(first.Erases());
    // The record holds 25, which makes 40 ms per unit.
    EXPECT_EQ(first.EraseTimeMs(), 1000);
    EXPECT_EQ(first.dwFlashAddr, 0x1000u);
    EXPECT_EQ(first.dwByteCount, 130u);
    EXPECT_EQ(first.PacketCount(), 3u);
    // 100 + 2 * 16 = 132; the second table follows at 262.
    EXPECT_EQ(first.dwDataOffset, TableDataOffset(tables, header, 0));
    // TableData gives a bare pointer to the start of the table, so the length has to come from the
    // record.
    EXPECT_EQ(Bytes(image.TableData(0), image.TableData(0) + 130), tables[0].data);
    const FwTableEntry& second = image.vecTables[1];
    EXPECT_EQ(second.DeviceNumber(), 2);
    EXPECT_FALSE(second.Erases()); // selector 5: no erase
    EXPECT_EQ(second.PacketCount(), 1u);
    EXPECT_EQ(Bytes(image.TableData(1), image.TableData(1) + 60), tables[1].data);
}

// With the smallest header the record occupies 72..87 and its data start at 88, leaving no gap
// that could hide an offset error.
TEST(TableImage, HeaderLength72PutsFirstRecordRightAfterFixedFields) {
    std::vector<TableSpec> tables(1);
    tables[0] = {0x00, 0, 0, 0x40, Pattern(7, 3)};
    const Bytes bytes = BuildTableImage(1, tables, 72);
    ASSERT_EQ(bytes[72 + 1], 0x00);
    TableImage image;
    ASSERT_EQ(ParseTableImage(bytes, image), "");
    ASSERT_EQ(image.vecTables.size(), 1u);
    EXPECT_EQ(image.vecTables[0].dwDataOffset, 72u + 16u);
    EXPECT_EQ(image.vecTables[0].dwFlashAddr, 0x40u);
}

// The count is rounded up: 120 bytes fill two packets exactly and 121 need a third. No bytes means
// no packets, although a whole image with such a table is refused further down.
TEST(TableImage, PacketCountsOfTheEdgeSizes) {
    struct Case {
        std::uint32_t bytes;
        std::uint32_t packets;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{60, 1}, Case{120, 2}, Case{121, 3}}) {
        FwTableEntry entry;
        entry.dwByteCount = c.bytes;
        EXPECT_EQ(entry.PacketCount(), c.packets) << c.bytes;
    }
}

struct RefusalCase {
    const char* name;
    Bytes bytes;
};

// Takes the image by value and returns the changed copy, so the good image stays intact for the
// next case and calls can be nested to change two fields. The value goes in least significant byte
// first.
Bytes WithU32(Bytes bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

// The good image is 72 + 16 + 100 = 188 bytes long. Each case spoils one property of it and must
// give the same range error.
TEST(TableImage, RefusesEverythingThatPointsOutsideTheFile) {
    std::vector<TableSpec> one(1);
    one[0] = {0x00, 6, 1, 0, Pattern(100, 4)};
    const Bytes good = BuildTableImage(1, one, 72);
    const std::uint32_t size = static_cast<std::uint32_t>(good.size());
    const std::size_t record = 72;

    TableSpec pastEnd = one[0];
    pastEnd.bOverrideRange = true;
    // 88 is where the data really start, and 88 + 101 = 189 is one more than the 188 bytes of the
    // file.
    pastEnd.dwDataOffset = 88;
    pastEnd.dwByteCount = 101; // one byte past the end

    // The values near 4 GiB catch sums done in 32 bits: 0xFFFFFFF0 + 0x20 wraps to 0x10 and 88 +
    // 0xFFFFFFFF wraps to 87, both of which would look as if they lay inside the file. The other
    // cases sit close to a limit: nine records would end at 72 + 144 = 216, and the cut record has
    // 15 of its 16 bytes.
    const RefusalCase cases[] = {
        {"shorter than the fixed fields", Bytes(good.begin(), good.begin() + 71)},
        {"header length below 72", WithU32(good, 68, 71)},
        {"header length past the end", WithU32(good, 68, size + 1)},
        {"header length near 4 GiB", WithU32(good, 68, 0xFFFFFFF8u)},
        {"records past the end", BuildTableImage(1, one, 72, 9)},
        {"record cut short", Bytes(good.begin(), good.begin() + 72 + 15)},
        {"data past the end", BuildTableImage(1, {pastEnd}, 72)},
        {"data offset past the end", WithU32(good, record + 4, size + 10)},
        {"offset plus count wraps",
         WithU32(WithU32(good, record + 4, 0xFFFFFFF0u), record + 8, 0x20)},
        {"count near 4 GiB", WithU32(good, record + 8, 0xFFFFFFFFu)},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TableImage image;
        // A marker no case would produce, to show that a refused parse leaves the caller's image
        // as it was.
        image.nTables = 77; // untouched on refusal
        EXPECT_EQ(ParseTableImage(c.bytes, image), kFwTableRangeError);
        EXPECT_EQ(image.nTables, 77);
    }
    // The unchanged image must be accepted, otherwise the refusals above would prove nothing.
    TableImage image;
    EXPECT_EQ(ParseTableImage(good, image), "");
}

TEST(TableImage, RefusesATableOfMorePacketsThanTheCountCanCarry) {
    std::vector<TableSpec> tables(1);
    // 60 * 65535 + 1 = 3932101 bytes need 65536 packets, one more than a 16-bit count can hold.
    // The limit is on packets; the image is otherwise consistent.
    tables[0].data = Bytes(std::size_t{60} * 65535 + 1, 0x11);
    TableImage image;
    EXPECT_EQ(ParseTableImage(BuildTableImage(1, tables, 72), image), kFwTableRangeError);
    tables[0].data.pop_back(); // exactly 65535 packets
    EXPECT_EQ(ParseTableImage(BuildTableImage(1, tables, 72), image), "");
}

// No table, or a table of no bytes, flashes nothing; a table whose flash range passes the
// 4 GiB of the address space wraps around. All are refused; a table that ends exactly at
// 4 GiB is read.
TEST(TableImage, RefusesImagesThatFlashNothingOrWrapTheAddressSpace) {
    // Builds a consistent image with a single table, so that the flash address and the data length
    // are the only possible reasons for a refusal.
    auto one = [](std::uint32_t address, std::size_t bytes) {
        std::vector<TableSpec> tables(1);
        tables[0] = {0x00, 6, 1, address, Pattern(bytes, 8)};
        return BuildTableImage(1, tables, 72);
    };
    // 60 is 0x3C, so 0xFFFFFFC5 + 60 = 0x100000001, one past the limit. The last case reaches the
    // same sum with two bytes, the second of which would land at address 0.
    const RefusalCase cases[] = {
        {"no tables", BuildTableImage(1, {}, 72)},
        {"no tables, two chips", BuildTableImage(2, {}, 80)},
        {"a table of no bytes", one(0x1000, 0)},
        {"address plus length one past 4 GiB", one(0xFFFFFFC5u, 60)},
        {"address at the top", one(0xFFFFFFFFu, 2)},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TableImage image;
        EXPECT_EQ(ParseTableImage(c.bytes, image), kFwTableRangeError);
    }
    TableImage image;
    // 0xFFFFFFC4 + 60 is exactly 0x100000000: the last byte goes to 0xFFFFFFFF and nothing wraps.
    // A check that kept the end address in 32 bits would see 0 here.
    ASSERT_EQ(ParseTableImage(one(0xFFFFFFC4u, 60), image), "");
    EXPECT_EQ(image.vecTables.at(0).dwFlashAddr, 0xFFFFFFC4u);
}

TEST(TableImage, FileErrors) {
    TempFolder folder;
    TableImage image;
    // A missing file is reported with the same code as an empty one.
    EXPECT_EQ(ReadTableImage(folder.File("missing.bin"), image), kFwFileEmpty);
    // A sparse file costs nothing to make and is refused before it is read.
    const std::string large = folder.File("large.bin");
    { std::ofstream(large, std::ios::binary) << "KovF"; }
    // One byte over the limit, so the comparison itself is tested. Growing the file keeps the four
    // signature bytes and adds zeros.
    std::filesystem::resize_file(large, kMaxImageBytes + 1);
    EXPECT_EQ(ReadTableImage(large, image), kFwFileTooLarge);
}

// --- Legacy image ---

TEST(LegacyImage, ReadsHeaderFieldsAndSizeMostSignificantByteFirst) {
    TempFolder folder;
    const std::string path = folder.File("legacy.bin");
    Bytes data = Pattern(150, 9);
    // The header announces 65536 bytes while 150 follow. Open must accept that, and the reads
    // below must stop at the end of the file instead of trusting the size.
    Bytes bytes = BuildLegacyImage(data, 0x00010000); // 00 01 00 00
    WriteFile(path, bytes);
    LegacyImageFile file;
    ASSERT_EQ(file.Open(path), "");
    const LegacyImageHeader& header = file.Header();
    EXPECT_EQ(header.DataSize(), 65536u);
    // Checked as raw bytes as well as through DataSize, so a swapped byte order cannot hide in
    // both.
    EXPECT_EQ(header.bySize, (std::array<std::uint8_t, 4>{0, 1, 0, 0}));
    EXPECT_EQ(header.byCrcL[0], 0x40);
    EXPECT_EQ(header.byCrcL[31], 0x40 + 31);
    EXPECT_EQ(header.byCrcH[0], 0x80);
    EXPECT_EQ(std::string(header.byVersion.begin(), header.byVersion.end()), "KTC20V12");
    EXPECT_EQ(std::string(header.byDate.begin(), header.byDate.end()), "20240131120000");
    EXPECT_EQ(header.byMode, 2);
    // The data follow the 1024-byte header; the file ends before the announced size.
    Bytes read(60);
    // The 150 bytes come back as 60, 60 and 30, and then 0 at the end. A short read is therefore
    // not an error, and each call continues where the last one stopped.
    EXPECT_EQ(file.ReadData(read.data(), 60), 60u);
    EXPECT_EQ(read, Bytes(data.begin(), data.begin() + 60));
    EXPECT_EQ(file.ReadData(read.data(), 60), 60u);
    EXPECT_EQ(file.ReadData(read.data(), 60), 30u);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 30), Bytes(data.begin() + 120, data.end()));
    EXPECT_EQ(file.ReadData(read.data(), 60), 0u);
}

// Here the announced size matches the data. 600 bytes are ten full packets, so the end is found by
// an eleventh read that returns 0, not by a short packet.
TEST(LegacyImage, FileOfHeaderPlusSizeIsReadCompletely) {
    TempFolder folder;
    const std::string path = folder.File("legacy.bin");
    const Bytes data = Pattern(600, 5);
    WriteFile(path, BuildLegacyImage(data));
    LegacyImageFile file;
    ASSERT_EQ(file.Open(path), "");
    ASSERT_EQ(file.Header().DataSize(), 600u);
    Bytes all;
    std::uint8_t packet[60];
    // Appends just the bytes that were read; the rest of the buffer may still hold the previous
    // packet.
    for (std::size_t got; (got = file.ReadData(packet, 60)) > 0;)
        all.insert(all.end(), packet, packet + got);
    EXPECT_EQ(all, data);
}

// Each pair of lengths brackets one field: with 64 bytes the version is missing altogether, with
// 71 it lacks its last byte, and both give the version's code. The mode is a single byte at 94, so
// 95 bytes are enough to open the file even though the header is padded to 1024.
TEST(LegacyImage, ShortFileFailsWithTheFirstFieldReadShort) {
    struct Case {
        std::size_t length;
        const char* code;
    };
    const Case cases[] = {
        {0, "FW_CRC_L read fail!"},
        {31, "FW_CRC_L read fail!"},
        {32, "FW_CRC_H read fail!"},
        {63, "FW_CRC_H read fail!"},
        {64, "FW_VER_SIZE read fail!"},
        {71, "FW_VER_SIZE read fail!"},
        {72, "FW_DATE_SIZE read fail!"},
        {85, "FW_DATE_SIZE read fail!"},
        {86, "FW_CNT_SIZE read fail!"},
        {89, "FW_CNT_SIZE read fail!"},
        {90, "FW_FILE_SIZE read fail!"},
        {93, "FW_FILE_SIZE read fail!"},
        {94, "FW_MODE_SIZE read fail!"},
        {95, ""},
        {500, ""},
    };
    TempFolder folder;
    const Bytes full = BuildLegacyImage(Pattern(10, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string path = folder.File("short.bin");
        // The full image is 1024 + 10 bytes, longer than every length in the table, so the cut
        // stays within it.
        WriteFile(path, Bytes(full.begin(), full.begin() + static_cast<long>(c.length)));
        LegacyImageFile file;
        EXPECT_EQ(file.Open(path), c.code);
        // An empty code marks the lengths that open. Data start at offset 1024, so a file of 95 or
        // 500 bytes has none to give.
        if (*c.code == '\0') {
            std::uint8_t packet[60];
            EXPECT_EQ(file.ReadData(packet, 60), 0u); // the rest of the header holds no data
        }
    }
    // A missing file has a code of its own, while an existing file of 0 bytes fails at the first
    // field.
    LegacyImageFile file;
    EXPECT_EQ(file.Open(folder.File("missing.bin")), "Can not open file!");
}

// A FIFO at the image path held the reader (the update timer on the window thread, or the
// flash thread) in open() without bound. It is a file that cannot be opened.
TEST(ImageFiles, FifoIsRefusedWithoutWaiting) {
    TempFolder folder;
    const std::string path = folder.File("fifo.bin");
    ASSERT_TRUE(test_files::MakeFifo(path));
    ImageKind kind = ImageKind::Legacy;
    // Starts as true so that the check below fails unless ReadImageKind ran and returned false.
    bool kindRead = true;
    TableImage table;
    std::string tableCode;
    LegacyImageFile legacy;
    std::string legacyCode;
    // All three readers run inside one guarded call, so none of them may wait for a writer. Their
    // results are kept in the locals and compared afterwards.
    EXPECT_TRUE(test_files::ReturnsWithoutAWriter(path, [&] {
        kindRead = ReadImageKind(path, kind);
        tableCode = ReadTableImage(path, table);
        legacyCode = legacy.Open(path);
    }));
    EXPECT_FALSE(kindRead);
    // The table reader reports the pipe just as it reports a missing file, and so does the legacy
    // reader with its own code.
    EXPECT_EQ(tableCode, kFwFileEmpty);
    EXPECT_EQ(legacyCode, "Can not open file!");
    // After the refusal the object must not be left holding the pipe open.
    EXPECT_FALSE(legacy.IsOpen());
}

} // namespace
} // namespace fwtest
