// Legacy firmware images: a 1024-byte header read field by field, then the data in
// 60-byte packets. Whatever the file, the reader hands out exactly the bytes past the
// header, never more, and a short header is reported by the field that came up short.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/fuzz_support.h"
#include "firmware/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::ScratchFolder() + "/legacy.bin";
    if (!fuzz::WriteWholeFile(path, data, size)) {
        std::abort();
    }
    constexpr std::size_t kFieldBytes =
        2 * FW_CRC_SIZE + FW_VER_SIZE + FW_DATE_SIZE + FW_CNT_SIZE + FW_FILE_SIZE + FW_MODE_SIZE;
    LegacyImageFile image;
    const std::string code = image.Open(path);
    if (code.empty() != (size >= kFieldBytes)) {
        std::fprintf(stderr, "header of %zu bytes read as \"%s\"\n", size, code.c_str());
        std::abort();
    }
    if (!code.empty()) {
        return 0;
    }
    if (std::memcmp(image.Header().byVersion.data(), data + 2 * FW_CRC_SIZE, FW_VER_SIZE) != 0) {
        std::abort();
    }
    const std::size_t expected = size > kLegacyHeaderBytes ? size - kLegacyHeaderBytes : 0;
    std::size_t total = 0;
    std::uint8_t packet[kLegacyPacketBytes];
    for (;;) {
        const std::size_t got = image.ReadData(packet, sizeof packet);
        if (got > sizeof packet) {
            std::abort();
        }
        if (got == 0) {
            break;
        }
        if (std::memcmp(packet, data + kLegacyHeaderBytes + total, got) != 0) {
            std::abort();
        }
        total += got;
    }
    if (total != expected) {
        std::fprintf(stderr, "%zu data bytes handed out, the file holds %zu\n", total, expected);
        std::abort();
    }
    image.Close();
    return 0;
}
