// Results of the open/short tests: one line-test record per scan mode and one node-test
// record per reference-file variant.
//
// Threading: written by the OS steps on the run thread; read by the raw data view and the
// log on the window thread after the step wrote them. The verdict lists and the node
// results are list-typed: see panel_results_lock.h.
#pragma once

#include <cstdint>
#include <vector>

#include "link/records.h"
#include "paneltests/panel_results_lock.h"

// Verdict codes of a line.
enum OsLineVerdict : int {
    OS_LINE_OK = 0,
    OS_LINE_OPEN = -1,
    OS_LINE_SHORT = 1,
};

struct OsLineResult {
    float fRawAvg = 0; // mean of the Rx-line means ("Raw Data Avg")
    float fRxRef = 0;  // reference the Rx lines were judged against
    float fTxRef = 0;
    float fRxMax = 0;
    float fRxMin = 0;
    float fTxMax = 0;
    float fTxMin = 0;
    // Largest |line mean - reference| over the lines the test judged (the diff map's last Rx
    // line is never judged, so it is left out here as well).
    float fRxDevMax = 0;
    float fTxDevMax = 0;
    // Largest neighbour deviation computed for an Rx / Tx line, at least 0; modes 1 and 3.
    float fStdRxMax = 0;
    float fStdTxMax = 0;
    std::vector<std::int32_t> vecRxResult; // X verdicts: 0 OK, -1 open, 1 short
    std::vector<std::int32_t> vecTxResult; // Y verdicts
    NodeMap nRawMap{};                     // the map that was analysed
};

extern OsLineResult ext_stOsSingle; // mode 1, OS Test 1
extern OsLineResult ext_stOsDiff;   // mode 2, OS Test 2
extern OsLineResult ext_stOsTdm;    // mode 3, OS Test 1 TDM

struct OsNodeResult {
    NodeMap nNodeMap{}; // the map that was compared ("Node Average Data")
    // X*Y entries: 0 within limits, value - minimum (< 0) below, value - maximum (> 0) above.
    std::vector<std::int32_t> vecNodeResult;
};

extern OsNodeResult ext_stOsNodeSingle; // OS Test 1, reference-file variant
extern OsNodeResult ext_stOsNodeDiff;   // OS Test 2, reference-file variant

// The line-test record of a scan mode (1, 2, 3), nullptr for any other.
OsLineResult* OsLineResultOfMode(int nMode);
// The node-test record of a scan mode (1, 2), nullptr for any other.
OsNodeResult* OsNodeResultOfMode(int nMode);
