// The sensing reference files: a name built from the firmware version the controller
// reports, and a file of integers read into the reference map. The input gives the
// version text (up to its first line break), the node count and the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/fuzz_support.h"
#include "link/records.h"
#include "paneltests/reference_files.h"
#include "paneltests/reference_maps.h"
#include "paneltests/scan_mode.h"

namespace {

// The prefix names a file inside the Reference folder, whatever the controller sent.
void CheckPrefix(const std::string& version, const std::string& prefix) {
    bool bad = prefix.find("..") != std::string::npos;
    for (char c : prefix) {
        const auto u = static_cast<unsigned char>(c);
        bad = bad || c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    }
    if (bad) {
        std::fprintf(stderr, "version \"%s\" gives the unsafe prefix \"%s\"\n", version.c_str(),
                     prefix.c_str());
        std::abort();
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
    // Beyond the map on both sides, so the refusal is reached too.
    const int nodes = input.IntInRange(-2, kNodeMapCapacity + 2);
    const std::size_t versionBytes = input.Byte();
    const std::vector<std::uint8_t> versionRaw = input.Bytes(versionBytes);
    const std::string version(versionRaw.begin(), versionRaw.end());
    const std::vector<std::uint8_t> file = input.Rest();

    CheckPrefix(version, SensingReferencePrefix(version));

    // The bytes entry: the same read as a file's, without a file per input.
    const int read = ReadSensingReferenceBytes(
        mode, nodes, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    const bool fits = nodes >= 0 && nodes <= kNodeMapCapacity;
    if (fits ? (read < 0 || read > nodes) : read != -1) {
        std::fprintf(stderr, "%d values read for %d nodes\n", read, nodes);
        std::abort();
    }
    // Nodes without a number in the file hold 0, never a value of an earlier file.
    if (fits) {
        static const NodeMap* zeros = new NodeMap{};
        const NodeMap& map = mode == SCAN_MODE_DIFF ? ext_nRefDiff : ext_nRefSingle;
        const std::size_t from = static_cast<std::size_t>(read);
        const std::size_t count = static_cast<std::size_t>(nodes - read);
        if (std::memcmp(map.data() + from, zeros->data(), count * sizeof(std::int32_t)) != 0 ||
            std::memcmp(ext_nRefScratch.data() + from, zeros->data(),
                        count * sizeof(std::int32_t)) != 0) {
            std::fprintf(stderr, "nodes past the %d read keep other values\n", read);
            std::abort();
        }
    }
    return 0;
}
