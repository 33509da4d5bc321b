// The drawing state of the drawing short tests: per region and per line what the controller
// reported while the operator drew. Written by the drawing steps on the run thread; read
// by the raw data view (window thread, while a drawing step runs) and by the log (after
// the run's last step).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// One touch report of the finger trace: up to 10 touches, positions 0 to 32767 across the
// panel.
struct DrawingTouch {
    int nId = 0;
    float fX = 0;
    float fY = 0;
};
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
    int nRegionsReported = 0;   // regions whose state is not -1
    int nCurrentRegion = -1;    // region under the latest touch (raw data view), -1 none
    bool bParamsSent = false;   // the test parameters went out with a successful request
    bool bNewStroke = false;    // a touch report arrived since the last short event
    bool bRetryPending = false; // after "Please Retry": events ignored until a touch
};

extern DrawingState ext_stDrawing;
