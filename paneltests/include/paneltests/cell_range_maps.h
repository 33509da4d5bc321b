// Result maps of the cell limit tests and the range checks: lists of X*Y values indexed like a
// node map (node (x, y) at y*X + x), rebuilt by each run of their test.
//
// Threading: written by the cell and range steps on the run thread, under
// ext_mtxPanelResults (panel_results_lock.h); read by the log and the raw data view.
#pragma once

#include <cstdint>
#include <vector>

#include "paneltests/panel_results_lock.h"

using ResultList = std::vector<std::int32_t>;

// Cell Single Limit Test: deviation from the local average along the Rx / Tx line, truncated.
extern ResultList ext_nCellDevRxSingle;
extern ResultList ext_nCellDevTxSingle;
// Cell Diff Limit Test: deviation from the mean of the Rx / Tx line, truncated.
extern ResultList ext_nCellDevRxDiff;
extern ResultList ext_nCellDevTxDiff;
// 1 where the cell test counted the node as failing, 0 elsewhere; one per variant. The log
// marks "F" and the view marks a failed cell by these, so that a node whose truncated
// deviation equals its limit but whose exact deviation exceeds it is still shown as failed.
extern ResultList ext_nCellFailSingle;
extern ResultList ext_nCellFailDiff;
// 1 where either deviation exceeds two thirds of its limit, -1 elsewhere; the cell test that
// ran last. The run driver empties it at run start (ClearCellNearLimit).
extern ResultList ext_nCellNearLimit;

extern ResultList ext_nRangeDataSingle; // Single Range Check: the values judged
extern ResultList ext_nRangeDataDiff;   // Diff Range Check: the values judged
extern ResultList ext_nRangeValue;      // range value of each node; the range check that ran last
extern ResultList ext_nRangeFail;       // 1 failed, 0 passed; the range check that ran last

// Empties ext_nCellNearLimit (the run driver, at run start).
void ClearCellNearLimit();
