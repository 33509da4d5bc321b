// The station's side of the USB command protocol against a controller that answers with
// anything: the identification operations, mode, versions, panel size, test-mode and
// raw-hold waits, raw blocks, the frame acquisition and the drawing-event exchange. The
// input first picks the starting state and a list of operations; the rest is the feed of
// replies (fake_devgate.h). Every wait must end, and the records the operations fill must
// stay within their bounds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/fake_devgate.h"
#include "common/fuzz_support.h"
#include "config/test_config.h"
#include "link/acquisition.h"
#include "link/records.h"
#include "link/usb_protocol.h"
#include "paneltests/drawing_records.h"
#include "paneltests/reference_files.h"
#include "paneltests/reference_maps.h"
#include "sequencing/drawing_steps/drawing_steps.h"
#include "station_model/main_window.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"

namespace {

void NoSleep(int) {}

// The station's clock without a system call: a millisecond per look, so a run of failed
// exchanges (the drawing step's, the raw holds') still ends by its time bound once enough of
// them came.
long long CountingClock() {
    static long long now = 0;
    return ++now;
}

// The main window the drawing steps are given: only its link is used.
class DrawingWindow final : public MainWindow {
public:
    void SetTimer(int, int) override {}
    void KillTimer(int) override {}
    LinkContext& Link() override { return link_; }
    std::string ProgramFolder() const override { return fuzz::ScratchFolder(); }
    void CloseProgram() override {}

private:
    LinkContext link_;
};
void NoLine(const std::string&) {}
void NoDrawingLine(bool, const std::string&) {}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool HasZeroByte(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

constexpr std::int32_t kUntouched = 0x7EADBEEF;

// A map of sentinels to fill from and compare with (a loop here would be instrumented for
// coverage and cost more than the operations).
const NodeMap& UntouchedMap() {
    static const NodeMap* map = [] {
        auto* made = new NodeMap;
        made->fill(kUntouched);
        return made;
    }();
    return *map;
}

// A block of columns x rows lands in the first columns*rows values of ext_nRawFrame only.
void CheckFrameTail(long long nodes) {
    const std::size_t from =
        static_cast<std::size_t>(std::clamp<long long>(nodes, 0, kNodeMapCapacity));
    if (std::memcmp(ext_nRawFrame.data() + from, UntouchedMap().data() + from,
                    (ext_nRawFrame.size() - from) * sizeof(std::int32_t)) != 0) {
        Fail("raw values written past the block");
    }
}

void CheckPanelInfo() {
    const PanelInfo& info = ext_stPanelInfo;
    if (!NodeGridFits(info.nXSize, info.nYSize)) {
        Fail("panel size taken that does not fit a node map");
    }
    if (HasZeroByte(info.strFwVersion) || HasZeroByte(info.strBootVersion) ||
        info.strFwVersion.size() > 255 || info.strBootVersion.size() > 255) {
        Fail("version text with a zero byte or without a bound");
    }
}

void CheckDrawing() {
    std::lock_guard lock(ext_stDrawing.mtxLists);
    const std::size_t regions = ext_stDrawing.vecRegionState.size();
    if (ext_stDrawing.vecRegionLine.size() != regions || ext_stDrawing.nRegionsReported < 0 ||
        ext_stDrawing.nRegionsReported > static_cast<int>(regions) ||
        ext_stDrawing.vecTouchTrace.size() > kDrawingTraceLimit) {
        Fail("drawing state out of its bounds");
    }
    for (const DrawingTouchReport& report : ext_stDrawing.vecTouchTrace) {
        if (report.nTouchCount < 0 || report.nTouchCount > kDrawingMaxTouches ||
            report.vecTouches.size() != static_cast<std::size_t>(report.nTouchCount)) {
            Fail("touch report with more entries than a reply holds");
        }
    }
}

void PrepareDrawing(fuzz::InputReader& input, std::size_t regions) {
    const int lines = input.IntInRange(0, 40);
    std::lock_guard lock(ext_stDrawing.mtxLists);
    ext_stDrawing.vecRegionState.assign(regions, -1);
    ext_stDrawing.vecRegionLine.assign(
        regions, std::vector<std::int32_t>(static_cast<std::size_t>(lines), -1));
    ext_stDrawing.vecTouchTrace.clear();
    ext_stDrawing.nRegionsReported = 0;
    ext_stDrawing.bParamsSent = false;
    ext_stDrawing.bNewStroke = false;
    ext_stDrawing.bRetryPending = false;
}

// Gives back what this input's operations allocated in the program-wide records (texts,
// region lists, the touch trace), so that an input allocates no more than it frees:
// libFuzzer runs such an input again under a leak check, which would cost more than the
// input itself.
void ReleaseInputMemory() {
    std::string().swap(ext_stPanelInfo.strStatus);
    std::string().swap(ext_stPanelInfo.strFwVersion);
    std::string().swap(ext_stPanelInfo.strBootVersion);
    std::lock_guard lock(ext_stDrawing.mtxLists);
    std::vector<std::int32_t>().swap(ext_stDrawing.vecRegionState);
    std::vector<std::vector<std::int32_t>>().swap(ext_stDrawing.vecRegionLine);
    std::vector<DrawingTouchReport>().swap(ext_stDrawing.vecTouchTrace);
}

} // namespace

// A read of a controller that has left: the station hears of the departure from the bus
// (its device-change handling marks the run's controller as left), as the steps see it.
int FeedRead(std::uint8_t* reply) {
    const int read = fuzz::FeedRead64(reply);
    if (read == 0 && fuzz::FeedDeviceLeft() != 0) {
        ext_stTestPara.bControllerLeft = true;
    }
    return read;
}

// The controller is the feed, reached through the link's transport table.
constexpr UsbTransport kFeedTransport{&fuzz::FeedWrite63, &fuzz::FeedWrite63, &FeedRead, false,
                                      &fuzz::FeedDeviceLeft};

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceOperator();
    SetUsbTransport(&kFeedTransport);
    SetMessagePump(&NoSleep);
    SetLinkDebugSink(&NoLine);
    SetStationClock({.sleep = &NoSleep, .nowMs = &CountingClock});
    SetDrawingDebugSink(&NoDrawingLine);
    // A controller that answers but never reports every region ends the step here instead
    // of after the operator's patience.
    SetDrawingPollLimits(64, 64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    SetConfigDefaults();
    ResetLinkRecords();
    ResetTestPara();
    ext_stConfig.nPROTOCOL = 0;
    ext_stConfig.nOS_TEST_WAIT = input.IntInRange(-1, 3);
    // Bit 0: [SENSING1_SETTING]; bit 1: once its replies are used up the controller has left
    // the bus (else it stays and answers no more).
    const std::uint8_t flags = input.Byte();
    ext_stConfig.nSENSING1_SETTING = (flags & 1) != 0 ? 1 : 0;
    const bool leavesAtEnd = (flags & 2) != 0;
    ext_stPanelInfo.bTwoChip = input.Bool();
    ext_stPanelInfo.nFwMajor = input.IntInRange(0, 3);
    ext_stPanelInfo.nFwMinor = input.IntInRange(0, 15);
    ext_stPanelInfo.nXSize = input.IntInRange(0, 64);
    ext_stPanelInfo.nYSize = input.IntInRange(0, 64);
    const std::size_t regions = static_cast<std::size_t>(input.IntInRange(0, 20));
    PrepareDrawing(input, regions);
    ext_stTestPara.nRunningStep =
        input.Bool() ? ENUM_TEST_STEP_TEST_SHORT_EX_TX : ENUM_TEST_STEP_TEST_SHORT_EX_RX;
    ext_stTestPara.bDrawingEnd = false;

    const int operations = input.IntInRange(1, 8);
    std::vector<std::uint8_t> plan = input.Bytes(static_cast<std::size_t>(operations) * 3);
    plan.resize(static_cast<std::size_t>(operations) * 3, 0);
    fuzz::SetReplyFeed(input.Rest(), leavesAtEnd);

    LinkContext link;
    for (int op = 0; op < operations; ++op) {
        const std::uint8_t which = plan[static_cast<std::size_t>(op) * 3];
        const std::uint8_t a = plan[static_cast<std::size_t>(op) * 3 + 1];
        const std::uint8_t b = plan[static_cast<std::size_t>(op) * 3 + 2];
        switch (which % 14) {
        case 0:
            GetPanelInfo();
            break;
        case 1: {
            const int mode = GetDeviceMode(link, a & 1);
            if (mode != -1 && mode != 1 && mode != kDeviceModeSlaveDfu) {
                Fail("device mode outside its results");
            }
            break;
        }
        case 2:
            GetBootVersion((a & 1) != 0);
            break;
        case 3:
            GetFwVersion1();
            break;
        case 4:
            GetFwVersionEx();
            break;
        case 5:
            ReadFwVersion();
            MakeSensingReferenceNames(1 + (a & 1));
            if (ext_strSensingRefSingleName.find("..") != std::string::npos ||
                ext_strSensingRefSingleName.find('/', 10) != std::string::npos) {
                Fail("reference name leaves the Reference folder");
            }
            break;
        case 6:
            SetRawHold(a & 1);
            break;
        case 7:
            SetTestMode(a, b);
            break;
        case 8:
            SetTestModeWait(a, b);
            break;
        case 9: {
            // Both counts one beyond a byte and one below zero, so the refusals are reached.
            const int columns = static_cast<int>(a) - 1 + (b & 1);
            const int rows = static_cast<int>(b >> 1) - 1;
            std::memcpy(ext_nRawFrame.data(), UntouchedMap().data(), sizeof ext_nRawFrame);
            SendUSB_CMD_GET_RAW_BLOCK(columns, rows);
            CheckFrameTail(columns < 0 || rows < 0 ? 0 : static_cast<long long>(columns) * rows);
            break;
        }
        case 10:
            std::memcpy(ext_nRawFrame.data(), UntouchedMap().data(), sizeof ext_nRawFrame);
            AcquireFrames(link, a, (b & 1) != 0, 1 + (b >> 1) % 3);
            CheckFrameTail(static_cast<long long>(ext_stPanelInfo.nXSize) * ext_stPanelInfo.nYSize);
            break;
        case 11:
            GetDrawingEvent(link);
            break;
        case 12:
            ext_stTestPara.bDrawingEnd = (a & 1) != 0;
            GetDrawingEvent(link);
            break;
        case 13: {
            // The whole step: its region lists come from the configuration (the count
            // beyond its range on both sides) and the panel size.
            const bool rx = (a & 1) != 0;
            (rx ? ext_stConfig.nDRAWING_COUNT_RX : ext_stConfig.nDRAWING_COUNT_TX) =
                static_cast<int>(b % 13) - 1;
            nDeviceState = (a & 2) != 0 ? DEVICE_STATE_READY : DEVICE_STATE_RUNNING;
            DrawingWindow window;
            DrawingShortStep(window, rx ? DrawingDirection::Rx : DrawingDirection::Tx);
            if (DrawingPollCount() != 0) {
                Fail("drawing poll counter left running");
            }
            break;
        }
        }
        CheckPanelInfo();
        CheckDrawing();
    }
    ReleaseInputMemory();
    return 0;
}
