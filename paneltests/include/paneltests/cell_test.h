// The cell limit tests and the range checks: single nodes judged against their line, and
// against a window of values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "link/records.h"
#include "paneltests/step_records.h"

// The local average of position p of a line (Cell Single Limit Test): the values of the
// position's window added to an integer sum, divided by their number, truncating toward zero.
// Windows: p 0 -> v[0..2]; p 1 -> v[0..3]; p n-2 (when > 1) -> v[n-4..n-1]; p n-1 (when > 1)
// -> v[n-3..n-1]; otherwise v[p-2..p+2]. On a line shorter than four values a window is cut
// to the values that exist and the divisor is the number of values added.
long long LocalLineAverage(const std::vector<float>& line, int p);

// |LocalLineAverage - v[p]| in single precision.
float LocalLineDeviation(const std::vector<float>& line, int p);

// Rebuilds the line statistics of mode 1, fills ext_nCellDevRxSingle, ext_nCellDevTxSingle,
// ext_nCellFailSingle and ext_nCellNearLimit, and returns the number of failing nodes for
// the limits nRxLimit and nTxLimit (after any -1 substitution). 0 for a size that does not
// fit a node map (nothing judged, the maps empty).
int CellSingleLimitTest(LinkContext& link, int nX, int nY, int nRxLimit, int nTxLimit);
// The same with the panel size and [CELL_TEST_LIMIT_SINGLE_RX] / [CELL_TEST_LIMIT_SINGLE_TX].
int CellSingleLimitTest(LinkContext& link);

// Mode 2: deviations from the line means into ext_nCellDevRxDiff, ext_nCellDevTxDiff; the
// last Rx column is stored but neither flagged nor counted.
int CellDiffLimitTest(LinkContext& link, int nX, int nY, int nRxLimit, int nTxLimit);
int CellDiffLimitTest(LinkContext& link); // [CELL_TEST_LIMIT_DIFF_RX] / [CELL_TEST_LIMIT_DIFF_TX]

// A cell test's limit: the configured one, or where that is -1 the open/short test's limit of
// the same mode and line direction.
inline int CellLimit(int nCellLimit, int nOsLimit) {
    return nCellLimit == -1 ? nOsLimit : nCellLimit;
}

// The Rx and Tx limits a cell test of the mode judges by, from any record holding the
// configuration's key fields (the configuration itself, the log's and the store's copies).
struct CellLimits {
    int nRx = 0;
    int nTx = 0;
};
template <typename Keys> CellLimits CellTestLimits(const Keys& k, bool bDiff) {
    return bDiff ? CellLimits{CellLimit(k.nCELL_TEST_LIMIT_DIFF_RX, k.nSENSING2_OS_LIMIT_RX),
                              CellLimit(k.nCELL_TEST_LIMIT_DIFF_TX, k.nSENSING2_OS_LIMIT_TX)}
                 : CellLimits{CellLimit(k.nCELL_TEST_LIMIT_SINGLE_RX, k.nSENSING1_OS_LIMIT_RX),
                              CellLimit(k.nCELL_TEST_LIMIT_SINGLE_TX, k.nSENSING1_OS_LIMIT_TX)};
}

// How a cell test judged one node, as the log marks it ("F" in its Rx and Tx grids), the
// store records it and the raw data view paints it.
struct CellNodeMarks {
    bool bRx = false;      // the Rx deviation went over the Rx limit
    bool bTx = false;      // the Tx deviation went over the Tx limit
    bool bCounted = false; // the test counted the node as failing
    bool Failed() const { return bRx || bTx || bCounted; }
};

// The judgment of node i from the test's truncated deviations and the nodes it counted (each
// possibly shorter than the grid: a missing entry is no failure). The test judges the exact
// deviation, so a counted node whose truncated deviation equals the limit went over it. A
// node of a column the test does not judge (the diff test's last Rx line) has no marks.
CellNodeMarks JudgeCellNode(std::span<const std::int32_t> devRx,
                            std::span<const std::int32_t> devTx,
                            std::span<const std::int32_t> counted, std::size_t i,
                            bool bUnjudgedColumn, int nRxLimit, int nTxLimit);

// The margin of a range maximum: 250 for 4096, 500 for 8192, 1000 for 16383, else 0.
int RangeMargin(int nMaximum);

// The range check's verdict of one node of value m: true when it fails. The last Rx column
// of the diff map (bLastColumn in mode 2) is never judged. pValue, when given, receives the
// node's range value.
bool RangeNodeFails(bool bDiff, long long m, bool bLastColumn, int nStrength, int nMaximum,
                    long long* pValue = nullptr);

// Range check of ext_nRawSingle (mode 1) or ext_nRawDiff (mode 2) with strength S and
// maximum M: fills the mode's data map, ext_nRangeValue and ext_nRangeFail, returns the
// number of failing nodes. Any other mode or a size that does not fit: 0, nothing written.
int RangeCheck(int nMode, int nX, int nY, int nStrength, int nMaximum);
// The same with ext_nScanMode, the panel size, [RANGECHK_STRENGTH] and [RANGECHK_MAXIMUM].
int RangeCheck();

// The run's findings of the cell tests: the nodes JudgeCellNode fails, each with the deviation
// that failed (Rx first), else the Rx deviation; and rx_dev_max, tx_dev_max (high: the
// limits).
void MarkCellNodes(const StepRecords& records, int id, NodeMarkSink& sink);
void MeasureCell(const StepRecords& records, int id, MeasureSink& sink);

// The run's findings of the range checks: each check's failing nodes (the fail flags of the
// check that ran last, the other judged from its own values), and value_min, value_max with
// the window a node may take and pass.
void MarkRangeNodes(const StepRecords& records, int id, NodeMarkSink& sink);
void MeasureRange(const StepRecords& records, int id, MeasureSink& sink);
