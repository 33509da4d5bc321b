// The results record of the run that just ended, read from the program-wide records: the
// step list with each step's result, comment and time, the barcode, the controller's
// versions and size, and the failing nodes of every node test that ran. Plain C++.
//
// Call it where the run's log is written (after its last step, before the run state is
// reset). The list-typed results are copied under their lock; nothing is held while the
// record is built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/test_config.h"
#include "results/run_record.h"

// What the node failures are read from: views of the records, each possibly shorter than
// the grid asks for (a test that stopped early); a missing entry is no failure.
struct NodeFailureInputs {
    int nX = 0;
    int nY = 0;
    std::span<const std::int32_t> TestResults; // 22 slots: -1 not run, 0 OK, 1 NG
    std::span<const int> vecStepOrder;         // the run's step list

    // The configuration the run was judged by, held by reference; without one, a
    // configuration of defaults.
    const TestConfig* pConfig = nullptr;
    const TestConfig& Config() const {
        static const TestConfig kDefaults;
        return pConfig != nullptr ? *pConfig : kDefaults;
    }

    // Preprocessing: the nodes that were unstable, and the differences of each mode.
    std::span<const std::int32_t> nPreUnstable;
    std::span<const std::int32_t> nPreDiffSingle;
    std::span<const std::int32_t> nPreDiffDiff;
    std::span<const std::int32_t> nPreDiffTdm;
    // Open/short, line variant: verdicts per Rx and Tx line of each mode.
    std::span<const std::int32_t> vecRxSingle, vecTxSingle;
    std::span<const std::int32_t> vecRxDiff, vecTxDiff;
    std::span<const std::int32_t> vecRxTdm, vecTxTdm;
    // Open/short, reference-file variant: node results (0 within the references).
    std::span<const std::int32_t> vecNodeSingle, vecNodeDiff;
    // Sensing: data minus reference.
    std::span<const std::int32_t> nSenseDevSingle, nSenseDevDiff;
    // Cell limit tests: truncated deviations and the nodes each test counted.
    std::span<const std::int32_t> nCellDevRxSingle, nCellDevTxSingle, nCellFailSingle;
    std::span<const std::int32_t> nCellDevRxDiff, nCellDevTxDiff, nCellFailDiff;
    // Range checks: the values judged, and the fail flags of the check that ran last.
    std::span<const std::int32_t> nRangeDataSingle, nRangeDataDiff, nRangeFail;
};

// The failing nodes of every node test that ran, in run order, each test's nodes in index
// order and then its failing Rx lines (x, -1) and Tx lines (-1, y). They are the nodes the
// log marks (line verdicts other than OK, node results outside the references, "F" of the
// cell and range grids) and the nodes the raw data view paints as failed (unstable in
// preprocessing, sensing deviations beyond the limit). Where two range checks ran, each one's
// nodes are judged from its own values (the fail flags only hold the last one's).
std::vector<NodeFailure> CollectNodeFailures(const NodeFailureInputs& in);

// What an open/short line test left of one scan mode, with the limits it judged by.
struct OsLineFigures {
    float fRawAvg = 0;
    float fRxRef = 0;
    float fTxRef = 0;
    float fRxDevMax = 0; // largest |line mean - reference| over the lines the test judged
    float fTxDevMax = 0;
    float fStdRxMax = 0;
    float fStdTxMax = 0;
    int nOpenLimit = 0;
    int nRxLimit = 0;
    int nTxLimit = 0;
    bool bStdCheck = false;
    int nRxStdLimit = 0;
    int nTxStdLimit = 0;
};

// The headline figures of the tests and the limits they were judged against.
struct MeasurementInputs {
    const NodeFailureInputs* pNodes = nullptr; // grid, step order, results and node records
    OsLineFigures osSingle, osDiff, osTdm;
    int nPreThreshold = 0; // the preprocessing threshold used
};

// One row per figure of every test that ran, in run order: the open/short line test's
// raw_avg (low: the open limit), rx_dev_max and tx_dev_max (largest |line mean - reference|,
// high: the line limit), rx_std_max and tx_std_max where the neighbour check is on (high:
// its limit); its reference-file variant's below_min_max and above_max_max (largest distance
// outside the window, high 0); preprocessing's read_diff_max_<mode> (high: the threshold);
// the cell tests' rx_dev_max and tx_dev_max (high: their limits); the range checks'
// value_min and value_max (the range window); the sensing tests' ref_dev_max (high: the
// limit). A test that read no nodes measures nothing.
std::vector<MeasurementRecord> CollectMeasurements(const MeasurementInputs& in);

// What decides whether a run's log holds a copy of its raw single and diff maps.
struct RawMapInputs {
    int nX = 0;
    int nY = 0;
    std::span<const std::int32_t> TestResults; // 22 slots: -1 not run, 0 OK, 1 NG
    int nIsSINGLE = 0;
    int nIsDIFF = 0;
    std::span<const std::int32_t> nRawSingle;
    std::span<const std::int32_t> nRawDiff;
};

// The raw maps this run read (preprocessing passed with the mode switched on) that its log
// prints no copy of: the log carries the single map only in the sections of OS Test 1, the
// Single Range Check and Ref-Single, the diff map in those of OS Test 2, the Diff Range Check
// and Ref-Diff. Without them the maps would be lost, and no reference could be learned from
// the run.
std::vector<NodeMapRecord> UnloggedRawMaps(const RawMapInputs& in);

// The whole record from the program-wide records; run identifier, station and log file are
// the caller's. endedAtMs is the wall-clock time of the run's end; its start is that minus
// the run's own millisecond clock span.
RunRecord CaptureRunRecord(const std::string& station, std::int64_t endedAtMs);
