// The drawing short tests (steps 15 Rx and 16 Tx): the operator draws along each region of
// the panel while the controller judges the regions; the station polls the controller with
// GET_EVENT, keeps the verdicts in ext_stDrawing, offers a single failed region up to eight
// retries and gives the step's verdict. USB only.
//
// Threading: the steps and GetDrawingEvent run on the run thread. No operator call is made
// while ExchangeMutex() or ext_stDrawing.mtxLists is held.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/records.h"
#include "link/usb_protocol.h"
#include "station_model/main_window.h"

enum class DrawingDirection : int {
    Rx = 0, // step 15: [DRAWING_COUNT_RX] horizontal regions of X lines each
    Tx = 1, // step 16: [DRAWING_COUNT_TX] vertical regions of Y lines each
};

// Retries offered for a single failed region.
inline constexpr int kDrawingMaxRetries = 8;
// How long the exchanges may fail in a row before the step ends with "GET_EVENT Reply
// Error!" instead of polling a missing controller until its reply timeout. A short flaky
// patch is ridden out; a controller that has left the run (ext_stTestPara.bControllerLeft)
// ends the step at its first failed exchange.
inline constexpr int kDrawingFailingExchangesMs = 5000;
// Polls made after every region has reported, before the end request.
inline constexpr int kDrawingTrailingPolls = 16;
enum class DrawingRequestKind {
    Poll,  // bytes 1..5 zero
    First, // the test parameters
    End,   // byte 1 = 20: the drawing test is over
};
// What the next GET_EVENT request is: End while bDrawingEnd is set (also before the
// parameters went out), First while the parameters have not gone out and the running step
// is 15 or 16, else Poll.
DrawingRequestKind NextDrawingRequestKind();

// The GET_EVENT request for the current state: the end request while bDrawingEnd is set;
// the first request (region count, direction, the three thresholds, each its low byte)
// while the parameters have not gone out and the running step is 15 or 16; else a bare
// poll.
UsbRequest BuildDrawingRequest();

// Applies one GET_EVENT reply to ext_stDrawing: the touch report to the trace, then the
// event byte to the region and line states. A reply whose byte 0 is not the report
// identifier 20 changes nothing. The touch count is clamped to 10; an event naming a region
// outside the lists is ignored. A pass (result 1) names no line, so its line byte is not
// looked at; any other event whose line lies past the region's lines marks nothing (the
// rule that keeps a passed region passed still holds for it).
void ApplyDrawingReply(const UsbReply& reply);

// One GET_EVENT exchange and the application of its reply. A failed write or read changes
// nothing (and pauses 10 ms, as a written request would); bParamsSent is set once a first
// request has been written. Result: EXCHANGE_OK, EXCHANGE_WRITE_FAILED or
// EXCHANGE_READ_FAILED.
int GetDrawingEvent(LinkContext& link);

// Steps 15 and 16. Returns 0 when the operator aborted with TEST (the driver starts the run
// over), 1 otherwise: the step passed (bTestNext), or failed (nTestStep is the error step).
int DrawingShortStep(MainWindow& wnd, DrawingDirection direction);
int DrawingShortRxStep(MainWindow& wnd);
int DrawingShortTxStep(MainWindow& wnd);

// Registers steps 15 and 16 with the run driver.
void RegisterDrawingSteps();

// The step's poll counter (reset when the step begins and whenever it ends).
int DrawingPollCount();

// --- Hooks for tests ---

// Poll counts past which a step without the expected reports gives up with
// "GET_EVENT Reply Error!": Rx while not every region has reported, Tx while no region has
// reported. Zero or less restores the built-in counts (99999999 and 99998).
void SetDrawingPollLimits(long long rxPolls, long long txPolls);

// Diagnostic lines: toDebugger true for the debugger-output lines (standard error by
// default), false for the standard-output lines. nullptr restores the default.
using DrawingDebugSinkFn = void (*)(bool toDebugger, const std::string& line);
void SetDrawingDebugSink(DrawingDebugSinkFn sink);
