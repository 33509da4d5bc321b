// The flash programming sequences against any image file and a controller that answers
// with anything: a table image or a legacy image from the input, then the replies
// (fake_devgate.h) to DFU entry, size, CRC, information sector, erase, address and data
// packets. The sequence runs on this thread with its pauses skipped. Whatever the bytes,
// it ends, and it ends in one of its outcomes: a retry asked for, the step failed, the DFU
// wait continued, or the update handed to the wait step.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fake_devgate.h"
#include "common/fuzz_support.h"
#include "config/test_config.h"
#include "firmware/flash_programming.h"
#include "link/records.h"
#include "link/usb_protocol.h"
#include "station_model/main_window.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"

namespace {

void NoSleep(int) {}
void NoLine(const std::string&) {}

class FlashWindow final : public MainWindow {
public:
    void SetTimer(int id, int) override { lastTimer = id; }
    void KillTimer(int) override {}
    LinkContext& Link() override { return link_; }
    std::string ProgramFolder() const override { return fuzz::ScratchFolder(); }
    void CloseProgram() override {}

    int lastTimer = 0;

private:
    LinkContext link_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceOperator();
    SetStationClock({.sleep = &NoSleep});
    SetMessagePump(&NoSleep);
    SetLinkDebugSink(&NoLine);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const bool table = input.Bool();
    const bool boot = input.Bool();
    const int dfuRetry = input.IntInRange(0, kMaxDfuRetries);
    const int updateRetry = input.IntInRange(0, kMaxUpdateRetries);
    const std::vector<std::uint8_t> image = input.Bytes(input.U16());
    fuzz::SetReplyFeed(input.Rest());

    const std::string path = fuzz::ScratchFolder() + "/image.bin";
    if (!fuzz::WriteWholeFile(path, image.data(), image.size())) {
        std::abort();
    }
    SetConfigDefaults();
    ResetLinkRecords();
    ResetTestPara();
    (boot ? ext_stConfig.strBOOTFILEPATH : ext_stConfig.strFWFILEPATH) = path;
    nDeviceState = DEVICE_STATE_READY;

    FlashWindow window;
    window.m_bBootUpdate = boot;
    window.m_bFlashRunning = true;
    window.m_nDfuRetry = dfuRetry;
    nUpdateRetry = updateRetry;
    const int step = boot ? ENUM_TEST_STEP_TEST_BOOTUPDATE : ENUM_TEST_STEP_TEST_FWUPDATE;
    TestResults[step] = -1;

    if (table) {
        UpdateTableImage(window);
    } else {
        UpdateLegacyImage(window);
    }

    const bool retry = !window.m_bFlashRunning;
    const bool failed =
        TestResults[step] == 1 && ext_stTestPara.nTestStep == ENUM_TEST_STEP_TEST_ERROR;
    const bool handedOver = ext_stTestPara.nTestStep == ENUM_TEST_STEP_TEST_FWUPDATE_WAIT;
    if (!retry && !failed && !handedOver) {
        std::fprintf(stderr, "the update ended in no outcome (result %d, dispatch %d)\n",
                     TestResults[step].load(), ext_stTestPara.nTestStep.load());
        std::abort();
    }
    if (nUpdateRetry < 0 || nUpdateRetry > kMaxUpdateRetries || window.m_nDfuRetry < 0 ||
        window.m_nDfuRetry > kMaxDfuRetries) {
        std::abort();
    }
    return 0;
}
