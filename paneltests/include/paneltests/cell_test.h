// The cell limit tests and the range checks: single nodes judged against their line, and
// against a window of values.
#pragma once

#include <vector>

#include "link/records.h"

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
