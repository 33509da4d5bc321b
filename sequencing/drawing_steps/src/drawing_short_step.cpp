/*
 * Carries one drawing short test from setup to verdict, the same loop serving Rx and Tx.
 * DrawingShortStep resets the shared drawing state, checks the device state and region count,
 * sizes the region lists and then polls through GetDrawingEvent, which updates those lists and the
 * reported count. Once the count equals the number of regions, the step offers a retry or settles
 * the verdict, then sends the end request. Direction selects the texts, list sizes, reply timeout
 * and the line states named in a failure.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "config/test_config.h"
#include "drawing_support.h"
#include "link/usb_protocol.h"
#include "paneltests/drawing_records.h"
#include "sequencing/drawing_steps/drawing_steps.h"
#include "sequencing/run_driver.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"
#include "station_model/step_ending.h"

namespace {

constexpr long long kRxReplyTimeoutPolls = 99999999;
constexpr long long kTxReplyTimeoutPolls = 99998;
constexpr int kMinRegions = 1;
// Ten regions are numbered 0 to 9, which fits the four bits an event has for the region.
constexpr int kMaxRegions = 10;
constexpr Rgb kCaptionColour{70, 70, 70};
constexpr int kCaptionPoints = 30;

// Atomic, as are the limits below, so another thread may read the count or set limits while a step
// polls.
std::atomic<int> pollCount{0};
std::atomic<long long> rxTimeoutPolls{kRxReplyTimeoutPolls};
std::atomic<long long> txTimeoutPolls{kTxReplyTimeoutPolls};

struct DrawingTexts {
    int nStep;
    const char* szCaption;
    const char* szStartLine; // nullptr: none
    const char* szOkLine;    // nullptr: none
    const char* szErrorPrefix;
    bool bAppendFailure;
};

constexpr DrawingTexts kRxTexts{
    ENUM_TEST_STEP_TEST_SHORT_EX_RX, "Rx Drawing Test Start", "Rx Drawing Test Start\r\n",
    "Rx Drawing Test OK\r\n",        "Rx Error = ",           true};
constexpr DrawingTexts kTxTexts{ENUM_TEST_STEP_TEST_SHORT_EX_TX,
                                "Tx Drawing Test Start",
                                nullptr,
                                nullptr,
                                "Tx Error = ",
                                false};

// The last steps of every outcome that is recorded: the counter back to 0, the step list
// and the view brought up to date.
int FinishStep() {
    pollCount = 0;
    Panel().ShowStepResults();
    Panel().RepaintRawDataView();
    return 1;
}

// Ends the step before any exchange and before the lists are resized, so they keep their earlier
// contents.
int FailBeforeDrawing(MainWindow& wnd, int step, const char* comment, const char* message) {
    TestComments[step] = comment;
    Panel().AppendMessage(message);
    TestResults[step] = 1;
    SetDispatch(wnd, ENUM_TEST_STEP_TEST_ERROR);
    return FinishStep();
}

// Decides by line state: -1 is unreported, 1 passed, 3 short, and other values are the raw result
// of the event. Rx names only 3 and above; Tx also names 0 and 2. Event 0x22 (region 2, result 2)
// thus marks a line that is listed for Tx but not for Rx.
bool ListedInFailure(DrawingDirection direction, int state) {
    if (direction == DrawingDirection::Rx) {
        return state >= 3;
    }
    return state >= 0 && state != 1;
}

std::string FailureComment(DrawingDirection direction, const char* prefix) {
    std::string comment = prefix;
    std::lock_guard lock(ext_stDrawing.mtxLists);
    for (const auto& lines : ext_stDrawing.vecRegionLine) {
        for (std::size_t j = 0; j < lines.size(); ++j) {
            if (ListedInFailure(direction, lines[j])) {
                comment += std::to_string(j + 1) + " ";
            }
        }
    }
    return comment;
}

// A region still at -1 counts as not passed too. The lock is gone on return, so the caller may
// call the Panel.
int RegionsNotPassed() {
    std::lock_guard lock(ext_stDrawing.mtxLists);
    const auto& states = ext_stDrawing.vecRegionState;
    return static_cast<int>(
        std::count_if(states.begin(), states.end(), [](int s) { return s != 1; }));
}

void PrepareRegions(int regions, int linesPerRegion) {
    std::lock_guard lock(ext_stDrawing.mtxLists);
    ext_stDrawing.vecRegionState.assign(static_cast<std::size_t>(regions), -1);
    // A panel size below zero gives regions without lines; in those only a pass can be applied.
    ext_stDrawing.vecRegionLine.assign(
        static_cast<std::size_t>(regions),
        std::vector<std::int32_t>(static_cast<std::size_t>(std::max(linesPerRegion, 0)), -1));
}

// The region under the finger is asked for again: its state goes back to "not reported".
void ReopenRegionUnderFinger() {
    const int current = ext_stDrawing.nCurrentRegion;
    if (current < 0) {
        return;
    }
    std::lock_guard lock(ext_stDrawing.mtxLists);
    auto& states = ext_stDrawing.vecRegionState;
    if (current < static_cast<int>(states.size())) {
        states[static_cast<std::size_t>(current)] = -1;
    }
}

// The Rx limit holds however many regions have reported; the Tx limit stops mattering once one
// has. The comparison is strict: with a limit of 5, the sixth poll times out.
bool ReplyTimedOut(DrawingDirection direction) {
    if (direction == DrawingDirection::Rx) {
        return pollCount > rxTimeoutPolls;
    }
    return pollCount > txTimeoutPolls && ext_stDrawing.nRegionsReported == 0;
}

// Exchanges that fail in a row: the step gives up after kDrawingFailingExchangesMs of
// them, or at once when the run's controller has left.
class FailingExchanges {
public:
    // Notes one exchange's result; true when the step must give up.
    bool GiveUpAfter(int exchangeResult) {
        if (exchangeResult == EXCHANGE_OK) {
            failing_ = false;
            return false;
        }
        if (ext_stTestPara.bControllerLeft) {
            return true;
        }
        const long long now = StationNowMs();
        if (!failing_) {
            failing_ = true;
            since_ = now;
        }
        // The first failure starts the clock and so never reaches the limit itself. With failures
        // from 1000 ms on, one at 5999 rides on and one at 6000 gives up; a success between them
        // restarts the count.
        return now - since_ >= kDrawingFailingExchangesMs;
    }

private:
    bool failing_ = false; // a run of failures is going on
    long long since_ = 0;  // when it began
};

} // namespace

int DrawingPollCount() {
    return pollCount;
}

void SetDrawingPollLimits(long long rxPolls, long long txPolls) {
    rxTimeoutPolls = rxPolls > 0 ? rxPolls : kRxReplyTimeoutPolls;
    txTimeoutPolls = txPolls > 0 ? txPolls : kTxReplyTimeoutPolls;
}

int DrawingShortStep(MainWindow& wnd, DrawingDirection direction) {
    const bool rx = direction == DrawingDirection::Rx;
    const DrawingTexts& texts = rx ? kRxTexts : kTxTexts;
    const int step = texts.nStep;
    TestPara& para = ext_stTestPara;
    LinkContext& link = wnd.Link();

    ext_stDrawing.nCurrentRegion = -1;
    para.nRunningStep = step;
    para.bShowRunData = true;
    ext_stDrawing.nRegionsReported = 0;
    // Together with nRunningStep and a cleared bDrawingEnd, this makes the next request carry the
    // test parameters.
    ext_stDrawing.bParamsSent = false;
    para.bDrawingEnd = false;
    para.bTestNext = false;
    ext_stDrawing.bNewStroke = false;
    ext_stDrawing.bRetryPending = false;
    pollCount = 0;

    // Read once, so both comparisons see the same state even if it changes meanwhile.
    const int state = nDeviceState;
    if (state != DEVICE_STATE_READY && state != DEVICE_STATE_RUNNING) {
        return FailBeforeDrawing(wnd, step, "DFU Mode Error!", "DFU Mode Error\r\n");
    }
    const int regions = rx ? ext_stConfig.nDRAWING_COUNT_RX : ext_stConfig.nDRAWING_COUNT_TX;
    // Must precede PrepareRegions: a negative count would become a huge list size there.
    if (regions < kMinRegions || regions > kMaxRegions) {
        return FailBeforeDrawing(wnd, step, "Drawing Count Error", "Drawing Count Error\r\n");
    }

    SetTestMode(0, 1);
    PrepareRegions(regions, rx ? ext_stPanelInfo.nXSize.load() : ext_stPanelInfo.nYSize.load());
    Panel().RepaintRawDataView();
    Panel().SetStatusLabel(texts.szCaption, kCaptionColour, kCaptionPoints);
    if (texts.szStartLine != nullptr) {
        Panel().AppendMessage(texts.szStartLine);
    }

    int retries = 0;
    int notPassed = 0;
    FailingExchanges failing;
    for (;;) {
        if (para.bStopDrawing) {
            // The operator gave up: the controller is told the test is over, nothing is
            // recorded and the driver starts the run over.
            para.bDrawingEnd = true;
            GetDrawingEvent(link);
            // Left set, it would turn each later request into an end request.
            para.bDrawingEnd = false;
            pollCount = 0;
            return 0;
        }
        ++pollCount;
        const bool giveUp = failing.GiveUpAfter(GetDrawingEvent(link));

        // Counts regions whose state is not -1, failed ones included. Tested before the timeout,
        // so a verdict completed on this poll wins over giving up.
        if (ext_stDrawing.nRegionsReported == regions) {
            notPassed = RegionsNotPassed();
            if (!rx) {
                Panel().RepaintRawDataView();
            }
            // Two or more failed regions end the test at once. With 5 regions, 4 passed and 1
            // short, a retry is offered; after the eighth, the same outcome falls through to the
            // break.
            if (notPassed == 1 && retries < kDrawingMaxRetries) {
                Panel().AppendMessage("Please Retry\r\n");
                // Without this the count would still equal the regions on the next poll, and idle
                // polls would use up the retries.
                --ext_stDrawing.nRegionsReported;
                // Events are ignored until a touch is reported, so the old verdict, if repeated,
                // is not taken for the new attempt.
                ext_stDrawing.bRetryPending = true;
                ReopenRegionUnderFinger();
                ++retries;
                continue;
            }
            break;
        }
        if (ReplyTimedOut(direction) || giveUp) {
            TestComments[step] = "GET_EVENT Reply Error!";
            TestResults[step] = 1;
            SetDispatch(wnd, ENUM_TEST_STEP_TEST_ERROR);
            return FinishStep();
        }
        Panel().RepaintRawDataView();
    }

    // The verdict already stands in notPassed, but events from these polls still reach the line
    // states that FailureComment reads.
    for (int i = 0; i < kDrawingTrailingPolls; ++i) {
        GetDrawingEvent(link);
    }
    para.bDrawingEnd = true;
    GetDrawingEvent(link);
    para.bDrawingEnd = false;
    para.bShowRunData = false;

    TestResults[step] = notPassed == 0 ? 0 : 1;
    if (notPassed == 0) {
        if (texts.szOkLine != nullptr) {
            Panel().AppendMessage(texts.szOkLine);
        }
        SetDispatch(wnd, ENUM_TEST_STEP_TEST_WAIT);
        para.bTestNext = true;
    } else {
        const std::string comment = FailureComment(direction, texts.szErrorPrefix);
        TestComments[step] = comment;
        if (texts.bAppendFailure) {
            Panel().AppendMessage(comment);
        }
        SetDispatch(wnd, ENUM_TEST_STEP_TEST_ERROR);
    }
    // Pass and fail both return 1; 0 is kept for the operator's abort.
    return FinishStep();
}

// StepFunction takes only the window, so these wrappers fix the direction.
int DrawingShortRxStep(MainWindow& wnd) {
    return DrawingShortStep(wnd, DrawingDirection::Rx);
}

int DrawingShortTxStep(MainWindow& wnd) {
    return DrawingShortStep(wnd, DrawingDirection::Tx);
}

void RegisterDrawingSteps() {
    RegisterStep(ENUM_TEST_STEP_TEST_SHORT_EX_RX, &DrawingShortRxStep);
    RegisterStep(ENUM_TEST_STEP_TEST_SHORT_EX_TX, &DrawingShortTxStep);
}
