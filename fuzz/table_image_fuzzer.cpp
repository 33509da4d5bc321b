// Table firmware images: any bytes, from memory and from a file. An image that is accepted
// must keep every table inside the file; each table's bytes are read here as the flash
// programming reads them, packet by packet.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fuzz_support.h"
#include "firmware/image_file.h"

namespace {

// Being volatile, it forces the sums to be computed, so the compiler cannot drop the table reads
// that a sanitizer should see.
volatile std::uint32_t sink = 0;

void WalkTables(const TableImage& image) {
    for (std::size_t i = 0; i < image.vecTables.size(); ++i) {
        const FwTableEntry& entry = image.vecTables[i];
        // Widened before adding: in 32 bits an offset of 0xFFFFFFFF plus 2 bytes would wrap to 1
        // and pass. This must precede the reads below, which rely on it.
        if (std::uint64_t{entry.dwDataOffset} + entry.dwByteCount > image.byFile.size() ||
            entry.PacketCount() > kMaxTablePackets) {
            std::fprintf(stderr, "table %zu lies outside the file\n", i);
            std::abort();
        }
        const std::uint8_t* bytes = image.TableData(i);
        std::uint32_t sum = 0;
        for (std::uint32_t packet = 0; packet < entry.PacketCount(); ++packet) {
            const std::uint32_t from = packet * kTablePacketBytes;
            // The last packet is short: a table of two full packets and 10 bytes ends with a count
            // of 10. A packet starting beyond dwByteCount would wrap the subtraction and read a
            // full packet outside the table.
            const std::uint32_t count =
                std::min<std::uint32_t>(kTablePacketBytes, entry.dwByteCount - from);
            for (std::uint32_t k = 0; k < count; ++k) {
                sum += bytes[from + k];
            }
        }
        sink = sink + sum;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Taken from the raw bytes, this is the answer ReadImageKind must give for the same bytes on
    // disk.
    const bool table = IsTableImageSignature(data, size);

    TableImage fromMemory;
    // An empty code means accepted; a refused image is a valid outcome and is not walked.
    if (ParseTableImage(std::vector<std::uint8_t>(data, data + size), fromMemory).empty()) {
        WalkTables(fromMemory);
    }

    const std::string path = fuzz::ScratchFolder() + "/table.bin";
    if (!fuzz::WriteWholeFile(path, data, size)) {
        std::abort();
    }
    ImageKind kind = ImageKind::Legacy;
    // Every file must get a kind, even an empty one.
    if (!ReadImageKind(path, kind) || (kind == ImageKind::Table) != table) {
        std::abort();
    }
    TableImage fromFile;
    const std::string code = ReadTableImage(path, fromFile);
    if (code.empty()) {
        WalkTables(fromFile);
        // An accepted image must hold the whole file, since table offsets index into byFile.
        if (fromFile.byFile.size() != size) {
            std::abort();
        }
    }
    return 0;
}
