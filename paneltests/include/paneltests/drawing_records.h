// The drawing state of the drawing short tests: per region and per line what the controller
// reported while the operator drew, and the finger trace of the current stroke. Plain C++.
//
// Threading: the drawing steps write the record on the run thread. The raw data view reads
// the lists on the window thread while a drawing step runs, and writes nCurrentRegion; the
// log reads the lists after the run's last step. Whoever reads or changes vecRegionState,
// vecRegionLine or vecTouchTrace from another thread than the run thread holds mtxLists, and
// the run thread holds it while it changes them. Nobody calls the operator panel or waits
// for another thread while holding it. The scalar fields other than nCurrentRegion are used
// by the run thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// A GET_EVENT reply carries at most this many touch entries.
inline constexpr int kDrawingMaxTouches = 10;

// The finger trace keeps at most this many reports of one stroke (a touch that never ends
// must not grow the trace, and with it every repaint, without bound); the oldest go first.
inline constexpr std::size_t kDrawingTraceLimit = 2048;

// One touch of a report: identifier (255 when the entry is not present) and position, 0 to
// 32767 across the panel.
struct DrawingTouch {
    int nId = 0;
    float fX = 0;
    float fY = 0;
};

// One touch report of the finger trace: nTouchCount touches, vecTouches holds them.
struct DrawingTouchReport {
    int nTouchCount = 0;
    std::vector<DrawingTouch> vecTouches;
};

struct DrawingState {
    mutable std::mutex mtxLists; //!< Protects vecRegionState, vecRegionLine, vecTouchTrace
    // Per region: -1 not reported yet, 1 passed, 3 short found.
    std::vector<std::int32_t> vecRegionState;
    // Per region, one entry per line (X lines for Rx, Y for Tx): -1 untouched, 1 passed,
    // 3 short on this line, any other value the result code last reported for the line.
    std::vector<std::vector<std::int32_t>> vecRegionLine;
    // The finger trace of the current stroke, for the raw data view.
    std::vector<DrawingTouchReport> vecTouchTrace;
    int nRegionsReported = 0; // regions whose state is not -1
    // The region under the latest touch: written by the raw data view (window thread) from
    // the trace and by the drawing step; -1 when there is none.
    std::atomic<int> nCurrentRegion{-1};
    bool bParamsSent = false;   // the test parameters went out with a successful write
    bool bNewStroke = false;    // a touch report arrived since the last short event
    bool bRetryPending = false; // after "Please Retry": events ignored until a touch
};

extern DrawingState ext_stDrawing;

// Puts ext_stDrawing back to its start: empty lists, no region reported, no region under the
// finger, every flag clear (program start and tests).
void ResetDrawingState();
