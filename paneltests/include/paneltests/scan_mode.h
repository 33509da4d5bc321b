// The scan mode the panel tests work in: 1 single, 2 diff, 3 TDM (0 before the first step).
//
// Threading: written by the panel-test steps on the run thread before they call into the
// reference loaders and the analyses; read by those and by the raw data view and the log.
#pragma once

#include <atomic>

enum ScanMode : int {
    SCAN_MODE_NONE = 0,
    SCAN_MODE_SINGLE = 1,
    SCAN_MODE_DIFF = 2,
    SCAN_MODE_TDM = 3,
};

extern std::atomic<int> ext_nScanMode;
