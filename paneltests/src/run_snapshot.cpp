/*
 * Gathers a run's results from the program-wide records and lays them out for the step functions.
 * TakeRunSnapshot copies the results, step list, panel data and list-typed results into a
 * RunSnapshot, and RecordsOf then builds a StepRecords from it. The two steps share
 * kListedResults, which names source, copy and view of each list in one row. RecordsOf also reads
 * the raw maps, preprocessing figures and line results straight from the globals, so it belongs
 * right after the snapshot, before another run changes them.
 */
#include "paneltests/run_snapshot.h"

#include <array>
#include <mutex>
#include <vector>

#include "link/records.h"
#include "paneltests/line_test.h"
#include "paneltests/os_results.h"
#include "paneltests/panel_results_lock.h"
#include "paneltests/preprocessing.h"
#include "paneltests/preprocessing_maps.h"
#include "paneltests/scan_mode.h"
#include "paneltests/sensing_maps.h"

namespace {

// Each list-typed result (resized by its test, so copied under the lock): where it lives, its
// copy in the snapshot, and its view in the steps' records.
struct ListedResult {
    // Holds the global vector's address, so its contents are read when the snapshot is taken, not
    // when the table is built.
    const std::vector<std::int32_t>* source;
    std::vector<std::int32_t> RunSnapshot::*copy;
    std::span<const std::int32_t> StepRecords::*view;
};

using R = RunSnapshot;
using V = StepRecords;
// A further list needs one row here and no change to either loop. The size must equal the number
// of rows: a larger number would leave null pointers that both loops go through.
const std::array<ListedResult, 17> kListedResults = {{
    {&ext_stOsSingle.vecRxResult, &R::vecRxSingle, &V::vecRxSingle},
    {&ext_stOsSingle.vecTxResult, &R::vecTxSingle, &V::vecTxSingle},
    {&ext_stOsDiff.vecRxResult, &R::vecRxDiff, &V::vecRxDiff},
    {&ext_stOsDiff.vecTxResult, &R::vecTxDiff, &V::vecTxDiff},
    {&ext_stOsTdm.vecRxResult, &R::vecRxTdm, &V::vecRxTdm},
    {&ext_stOsTdm.vecTxResult, &R::vecTxTdm, &V::vecTxTdm},
    {&ext_stOsNodeSingle.vecNodeResult, &R::vecNodeSingle, &V::vecNodeSingle},
    {&ext_stOsNodeDiff.vecNodeResult, &R::vecNodeDiff, &V::vecNodeDiff},
    {&ext_nCellDevRxSingle, &R::nCellDevRxSingle, &V::nCellDevRxSingle},
    {&ext_nCellDevTxSingle, &R::nCellDevTxSingle, &V::nCellDevTxSingle},
    {&ext_nCellFailSingle, &R::nCellFailSingle, &V::nCellFailSingle},
    {&ext_nCellDevRxDiff, &R::nCellDevRxDiff, &V::nCellDevRxDiff},
    {&ext_nCellDevTxDiff, &R::nCellDevTxDiff, &V::nCellDevTxDiff},
    {&ext_nCellFailDiff, &R::nCellFailDiff, &V::nCellFailDiff},
    {&ext_nRangeDataSingle, &R::nRangeDataSingle, &V::nRangeDataSingle},
    {&ext_nRangeDataDiff, &R::nRangeDataDiff, &V::nRangeDataDiff},
    {&ext_nRangeFail, &R::nRangeFail, &V::nRangeFail},
}};

// Fills OsLineFigures by position, so the order must follow that struct's declaration. The limits
// are looked up for the mode at the time of the call.
OsLineFigures LineFigures(int mode, const OsLineResult& r) {
    const OsLineLimits limits = OsLineLimitsFromConfig(mode);
    return OsLineFigures{r.fRawAvg,         r.fRxRef,        r.fTxRef,         r.fRxDevMax,
                         r.fTxDevMax,       r.fStdRxMax,     r.fStdTxMax,      limits.nOpenLimit,
                         limits.nRxLimit,   limits.nTxLimit, limits.bStdCheck, limits.nRxStdLimit,
                         limits.nTxStdLimit};
}

} // namespace

RunSnapshot TakeRunSnapshot() {
    RunSnapshot s(ext_stConfig);
    // The slot number is also the index into nResults, which lets a step id address its result
    // directly later on.
    for (int slot = 0; slot < kTestSlotCount; ++slot) {
        s.nResults[static_cast<std::size_t>(slot)] = TestResults.Get(slot);
    }
    s.vecStepList = TestStepList;
    s.strBarcode = strBarcode;
    s.dwStartTime = ext_stTestPara.dwStartTime.load();
    s.dwEndTime = ext_stTestPara.dwEndTime.load();
    s.nXSize = ext_stPanelInfo.nXSize.load();
    s.nYSize = ext_stPanelInfo.nYSize.load();
    s.strFwVersion = ext_stPanelInfo.strFwVersion;
    s.strBootVersion = ext_stPanelInfo.strBootVersion;

    // Taken this late so that the lock covers just the list copies; it is held until the function
    // returns.
    std::lock_guard lock(ext_mtxPanelResults);
    // Each assignment copies the whole vector, so a test that resizes its list afterwards leaves
    // the snapshot as it was.
    for (const ListedResult& list : kListedResults) {
        s.*list.copy = *list.source;
    }
    return s;
}

// The list views point into the vectors of s, so s must outlive the returned records; passing a
// temporary would leave them dangling.
StepRecords RecordsOf(const RunSnapshot& s) {
    StepRecords in;
    in.nX = s.nXSize;
    in.nY = s.nYSize;
    in.pConfig = &s.config;
    in.TestResults = s.nResults;
    in.vecStepOrder = s.vecStepList;
    in.nRawSingle = ext_nRawSingle;
    in.nRawDiff = ext_nRawDiff;
    in.nPreUnstable = ext_nPreUnstable;
    in.nPreDiffSingle = ext_nPreDiffSingle;
    in.nPreDiffDiff = ext_nPreDiffDiff;
    in.nPreDiffTdm = ext_nPreDiffTdm;
    // A configured threshold of 0 stands for the default; a value such as 50 is taken as it is.
    in.nPreThreshold = s.config.nPRETHRES == 0 ? kDefaultPreThreshold : s.config.nPRETHRES;
    in.osSingle = LineFigures(SCAN_MODE_SINGLE, ext_stOsSingle);
    in.osDiff = LineFigures(SCAN_MODE_DIFF, ext_stOsDiff);
    in.osTdm = LineFigures(SCAN_MODE_TDM, ext_stOsTdm);
    in.nSenseDevSingle = ext_nSenseDevSingle;
    in.nSenseDevDiff = ext_nSenseDevDiff;
    for (const ListedResult& list : kListedResults) {
        in.*list.view = s.*list.copy;
    }
    return in;
}
