// The identifier list Configs/VID&PID.ini: any bytes. Every pair it yields goes to the
// identifier sink; a list that yields identifiers outside 16 bits is a fault (Devgate
// keeps them as USB identifiers), and so is product 0 (it would end Devgate's list).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fuzz_support.h"
#include "config/test_config.h"

namespace {

int pairsSeen = 0;

int TakeVid(int vid) {
    if (vid < 0 || vid > 0xFFFF) {
        std::fprintf(stderr, "vendor identifier %d outside 16 bits\n", vid);
        std::abort();
    }
    ++pairsSeen;
    return 1;
}

int TakePid(int pid) {
    if (pid < 0 || pid > 0xFFFF) {
        std::fprintf(stderr, "product identifier %d outside 16 bits\n", pid);
        std::abort();
    }
    if (pid == 0) {
        std::fprintf(stderr, "product 0 registered: it ends the identifier list\n");
        std::abort();
    }
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceOperator();
    SetIdentifierSink(&TakeVid, &TakePid);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = fuzz::ScratchFolder();
    if (!fuzz::WriteWholeFile(folder + "/" + kVidPidFileRelPath, data, size)) {
        std::abort();
    }
    pairsSeen = 0;
    ReadVidPidFile(folder);
    return 0;
}
