// The configuration file Configs/Config_KovAutoTool.ini as an engineer may leave it: any
// bytes, through the reader's bytes entry (the file's code without the file). Read it,
// build the step list from it as the station does, render it as the writer would and read
// that again: the second read must give the record the first one gave (but for what the
// writer drops: carriage returns inside values, and [SENSING1_STDEV], read, never written). A file
// the reader finds damaged must leave the record as it was; a whole one must leave every wait and
// count inside its bounds.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/fuzz_support.h"
#include "config/test_config.h"
#include "sequencing/step_list.h"
#include "station_model/run_state.h"

namespace {

// The writer keeps every value on its one line: carriage returns inside a text value are
// dropped. [SENSING1_STDEV] is read but never written, so the second read leaves it at its
// default. What the second read sees is the first read's record with exactly these changes.
TestConfig AsWritten(TestConfig config, const TestConfig& defaults) {
    std::string TestConfig::*const texts[] = {&TestConfig::strTARGETBOOTVER,
                                              &TestConfig::strBOOTFILE,
                                              &TestConfig::strBOOTFILEPATH,
                                              &TestConfig::strTARGETFWVER,
                                              &TestConfig::strFWFILE,
                                              &TestConfig::strFWFILEPATH,
                                              &TestConfig::strSENSING1_OS_MIN_Path,
                                              &TestConfig::strSENSING1_OS_MAX_Path,
                                              &TestConfig::strSENSING2_OS_MIN_Path,
                                              &TestConfig::strSENSING2_OS_MAX_Path,
                                              &TestConfig::strPASSWORD};
    for (std::string TestConfig::*field : texts) {
        std::string& text = config.*field;
        std::erase(text, '\r');
    }
    config.nSENSING1_STDEV = defaults.nSENSING1_STDEV;
    return config;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The bounds the reader keeps waits and counts in (the reset wait counts tenths of a
// second in an int; frames, pauses and repetitions must end).
bool InsideBounds(const TestConfig& c) {
    return c.nFWRESETWAIT >= 0 && c.nFWRESETWAIT <= 600 && c.nOS_TEST_WAIT >= 1 &&
           c.nOS_TEST_WAIT <= 1000 && c.nPREDELAY >= 0 && c.nPREDELAY <= 10000 &&
           c.nREPEATCNT >= 0 && c.nREPEATCNT <= 10000;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceOperator();
    SetConfigReadHook(&BuildTestStepList);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader's bytes entry: the same code as for the file, without a file.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    SetConfigDefaults();
    const TestConfig defaults = ext_stConfig;
    ReadConfigBytes(bytes);
    const TestConfig first = ext_stConfig;
    const bool damaged = !ConfigFileDamage().empty();
    if (damaged && !(first == defaults)) {
        Fail("a damaged file changed the record");
    }
    if (!damaged && !InsideBounds(first)) {
        Fail("a wait or count outside its bounds was taken");
    }
    // The digest parser, as the password dialog runs it (rounds are not computed here:
    // common/fast_pbkdf2.cpp).
    VerifyPassword("1234");
    if (damaged) {
        return 0; // never written over (WriteConfigFile refuses; the unit tests show it)
    }
    const std::string written = RenderConfigText();
    SetConfigDefaults();
    ReadConfigBytes(written);
    if (!ConfigFileDamage().empty()) {
        Fail("the written text reads as damaged");
    }
    if (!(ext_stConfig == AsWritten(first, defaults))) {
        std::fprintf(stderr, "configuration changed by a write and a read\n");
        std::abort();
    }
    return 0;
}
