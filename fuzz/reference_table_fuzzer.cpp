// The per-node minimum and maximum reference CSV files of the reference-file open/short
// tests. The input steers the panel size and where the minimum file ends; the rest is the
// two files. A table that was read must agree with itself: every row as long as the first
// line says and the flat copy the size of both counts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/fuzz_support.h"
#include "paneltests/reference_files.h"
#include "paneltests/reference_maps.h"
#include "paneltests/scan_mode.h"

namespace {

void CheckTable(const ReferenceTable& table) {
    // A table of no rows may state any row length; it holds no values either way.
    const long long values =
        static_cast<long long>(std::max(table.nTableXSize, 0)) * table.nTableYSize;
    if (table.nTableYSize < 0 || (table.nTableYSize > 0 && table.nTableXSize < 0) ||
        static_cast<long long>(table.vecRows.size()) != table.nTableYSize ||
        static_cast<long long>(table.pnData.size()) != values) {
        std::fprintf(stderr, "table read as %d x %d with %zu rows and %zu values\n",
                     table.nTableXSize, table.nTableYSize, table.vecRows.size(),
                     table.pnData.size());
        std::abort();
    }
    for (const auto& row : table.vecRows) {
        if (static_cast<long long>(row.size()) != table.nTableXSize) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceOperator();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const int mode = input.Bool() ? SCAN_MODE_DIFF : SCAN_MODE_SINGLE;
    const int panelX = input.IntInRange(0, 255);
    const int panelY = input.IntInRange(0, 255);
    const std::size_t minBytes = input.U16();
    const std::vector<std::uint8_t> minFile = input.Bytes(minBytes);
    const std::vector<std::uint8_t> maxFile = input.Rest();

    // The bytes entry: the same read as a file's, without a file per input.
    const std::string_view minText(reinterpret_cast<const char*>(minFile.data()), minFile.size());
    const std::string_view maxText(reinterpret_cast<const char*>(maxFile.data()), maxFile.size());
    ReferenceTable table;
    if (ReadReferenceTableBytes(table, minText) == 1) {
        CheckTable(table);
    }
    LoadOsReferenceMapBytes(mode, minText, maxText, panelX, panelY);
    return 0;
}
