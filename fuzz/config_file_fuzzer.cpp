// The configuration file Configs/Config_KovAutoTool.ini as an engineer may leave it: any
// bytes. Read it, build the step list from it as the station does, write it back and read
// that again: the second read must give the record the first one gave (carriage returns
// inside values aside).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fuzz_support.h"
#include "config/test_config.h"
#include "sequencing/step_list.h"
#include "station_model/run_state.h"

namespace {

// The writer keeps every value on its one line: carriage returns inside a text value are
// dropped. What the second read sees is the first read's record with exactly that change.
TestConfig AsWritten(TestConfig config) {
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
    return config;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceOperator();
    SetConfigReadHook(&BuildTestStepList);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = fuzz::ScratchFolder();
    if (!fuzz::WriteWholeFile(ConfigFilePath(folder), data, size)) {
        std::abort();
    }
    SetConfigDefaults();
    ReadConfigFile(folder);
    const TestConfig first = ext_stConfig;
    // The digest parser, as the password dialog runs it (rounds are not computed here:
    // common/fast_pbkdf2.cpp).
    VerifyPassword("1234");

    WriteConfigFile(folder);
    SetConfigDefaults();
    ReadConfigFile(folder);
    if (!(ext_stConfig == AsWritten(first))) {
        std::fprintf(stderr, "configuration changed by a write and a read\n");
        std::abort();
    }
    return 0;
}
