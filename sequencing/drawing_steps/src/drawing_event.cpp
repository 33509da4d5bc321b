#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "config/test_config.h"
#include "drawing_support.h"
#include "paneltests/drawing_records.h"
#include "sequencing/drawing_steps/drawing_steps.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"
#include "station_model/trace.h"

namespace {

constexpr std::uint8_t kEndRequestMarker = 20;
constexpr int kNoTouchId = 255;
constexpr int kResultPassed = 1;
constexpr int kResultShort = 3;
constexpr int kShortPauseMs = 100;
constexpr int kFailedExchangePauseMs = 10;

void DefaultDebugSink(bool toDebugger, const std::string& line) {
    (void)toDebugger;
    DebugTraceText(line);
}

std::atomic<DrawingDebugSinkFn> debugSink{&DefaultDebugSink};

std::uint8_t LowByte(int value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

int RegionCountOf(int runningStep) {
    return runningStep == ENUM_TEST_STEP_TEST_SHORT_EX_TX ? ext_stConfig.nDRAWING_COUNT_TX
                                                          : ext_stConfig.nDRAWING_COUNT_RX;
}

// Steps 6 to 9 of the event rules, with lock holding mtxLists. False when the event changed
// nothing that would need a recount (it was ignored).
bool ApplyEvent(std::unique_lock<std::mutex>& lock, int region, int result, int line) {
    auto& states = ext_stDrawing.vecRegionState;
    auto& lines = ext_stDrawing.vecRegionLine;
    // The controller names a region by four bits: one outside the lists of this step is not
    // applied at all.
    if (region >= static_cast<int>(states.size()) || region >= static_cast<int>(lines.size())) {
        return false;
    }
    auto& regionLines = lines[static_cast<std::size_t>(region)];
    auto& state = states[static_cast<std::size_t>(region)];
    // A pass names no line: it holds whatever the line byte says.
    if (result == kResultPassed) {
        state = 1;
        std::fill(regionLines.begin(), regionLines.end(), 1);
        return true;
    }
    if (!regionLines.empty() && regionLines.front() == 1) {
        // A region already passed stays passed, whatever is reported for it later.
        state = 1;
        return false;
    }
    // Any other event marks one line: a line byte past the region's lines has nothing to
    // mark.
    if (line >= static_cast<int>(regionLines.size())) {
        return false;
    }
    if (result == kResultShort) {
        if (ext_stDrawing.bNewStroke) {
            std::fill(regionLines.begin(), regionLines.end(), -1);
            ext_stDrawing.bNewStroke = false;
            // The view must not wait out the pause; only this thread resizes the lists, so
            // the references stay good.
            lock.unlock();
            DrawingPause(kShortPauseMs);
            lock.lock();
        }
        state = 3;
        regionLines[static_cast<std::size_t>(line)] = 3;
        DrawingDebugLine(true, "에러가 들어옴\n");
    } else {
        regionLines[static_cast<std::size_t>(line)] = result;
    }
    return true;
}

} // namespace

void DrawingPause(int milliseconds) {
    StationSleep(milliseconds);
}

void SetDrawingDebugSink(DrawingDebugSinkFn sink) {
    debugSink = sink ? sink : &DefaultDebugSink;
}

void DrawingDebugLine(bool toDebugger, const std::string& line) {
    debugSink.load()(toDebugger, line);
}

DrawingRequestKind NextDrawingRequestKind() {
    if (ext_stTestPara.bDrawingEnd) {
        return DrawingRequestKind::End;
    }
    const int running = ext_stTestPara.nRunningStep;
    const bool drawingStep =
        running == ENUM_TEST_STEP_TEST_SHORT_EX_RX || running == ENUM_TEST_STEP_TEST_SHORT_EX_TX;
    return drawingStep && !ext_stDrawing.bParamsSent ? DrawingRequestKind::First
                                                     : DrawingRequestKind::Poll;
}

UsbRequest BuildDrawingRequest() {
    UsbRequest request{};
    request[0] = GET_EVENT;
    switch (NextDrawingRequestKind()) {
    case DrawingRequestKind::End:
        request[1] = kEndRequestMarker;
        break;
    case DrawingRequestKind::First: {
        const TestConfig& c = ext_stConfig;
        const int running = ext_stTestPara.nRunningStep;
        const bool tx = running == ENUM_TEST_STEP_TEST_SHORT_EX_TX;
        request[1] = LowByte(RegionCountOf(running));
        request[2] = tx ? 1 : 0;
        request[3] = LowByte(tx ? c.nDRAWING_SHORT_TX_NORMAL_TH : c.nDRAWING_SHORT_RX_NORMAL_TH);
        request[4] = LowByte(tx ? c.nDRAWING_SHORT_TX_FIRST_TH : c.nDRAWING_SHORT_RX_FIRST_TH);
        request[5] = LowByte(tx ? c.nDRAWING_SHORT_TX_LAST_TH : c.nDRAWING_SHORT_RX_LAST_TH);
        break;
    }
    case DrawingRequestKind::Poll:
        break;
    }
    return request;
}

void ApplyDrawingReply(const UsbReply& reply) {
    if (reply[0] != kUsbReportId) {
        return;
    }
    const int entries = std::min<int>(reply[61], kDrawingMaxTouches);
    DrawingTouchReport report;
    report.nTouchCount = entries;
    report.vecTouches.resize(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const std::size_t at = 1 + 6 * static_cast<std::size_t>(i);
        DrawingTouch& touch = report.vecTouches[static_cast<std::size_t>(i)];
        touch.nId = reply[at] == 0 ? kNoTouchId : reply[at + 1];
        touch.fX = static_cast<float>(reply[at + 2] | (reply[at + 3] << 8));
        touch.fY = static_cast<float>(reply[at + 4] | (reply[at + 5] << 8));
    }

    const bool touchEnded = entries == 0 || report.vecTouches.front().nId >= kNoTouchId;
    {
        std::lock_guard lock(ext_stDrawing.mtxLists);
        auto& trace = ext_stDrawing.vecTouchTrace;
        if (touchEnded) {
            trace.clear();
        } else {
            if (trace.size() >= kDrawingTraceLimit) {
                trace.erase(trace.begin());
            }
            trace.push_back(std::move(report));
        }
    }
    if (touchEnded) {
        ext_stDrawing.nCurrentRegion = -1;
        DrawingDebugLine(true, "터치종료 // 대기중\n");
    } else {
        ext_stDrawing.bNewStroke = true;
        ext_stDrawing.bRetryPending = false;
        DrawingDebugLine(true, "터치시작\n");
    }

    const int event = reply[62];
    const int line = reply[63];
    char text[96];
    if (event != 0 || line != 0) {
        std::snprintf(text, sizeof text, "pkt[62] = %d pkt[63]=%d\n", event, line);
        DrawingDebugLine(false, text);
    }
    if (event == 0) {
        return;
    }
    const int region = event & 0x0F;
    const int result = event >> 4;
    std::snprintf(text, sizeof text, "pkt[62] = %d result = %d region = %d\n", event, result,
                  region);
    DrawingDebugLine(false, text);
    if (ext_stDrawing.bRetryPending) {
        return;
    }
    std::unique_lock lock(ext_stDrawing.mtxLists);
    if (!ApplyEvent(lock, region, result, line)) {
        return;
    }
    const auto& states = ext_stDrawing.vecRegionState;
    ext_stDrawing.nRegionsReported = static_cast<int>(
        std::count_if(states.begin(), states.end(), [](int s) { return s != -1; }));
}

int GetDrawingEvent(LinkContext& link) {
    (void)link; // the exchange goes to the controller Devgate has selected
    const bool firstRequest = NextDrawingRequestKind() == DrawingRequestKind::First;
    const UsbRequest request = BuildDrawingRequest();
    UsbReply reply{};
    const int result = Exchange(request.data(), reply.data(), true);
    // The parameters count as sent once they were written, even when no reply came.
    if (result != EXCHANGE_WRITE_FAILED && firstRequest) {
        ext_stDrawing.bParamsSent = true;
    }
    if (result != EXCHANGE_OK) {
        // A failed write skips the write's own pause: keep the poll rate all the same.
        DrawingPause(kFailedExchangePauseMs);
        return result;
    }
    ApplyDrawingReply(reply);
    return result;
}
