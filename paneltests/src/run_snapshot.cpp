#include "paneltests/run_snapshot.h"

#include <mutex>

#include "link/records.h"
#include "paneltests/line_test.h"
#include "paneltests/os_results.h"
#include "paneltests/panel_results_lock.h"
#include "paneltests/preprocessing.h"
#include "paneltests/preprocessing_maps.h"
#include "paneltests/scan_mode.h"
#include "paneltests/sensing_maps.h"

RunSnapshot TakeRunSnapshot() {
    RunSnapshot s(ext_stConfig);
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

    std::lock_guard lock(ext_mtxPanelResults);
    s.vecRxSingle = ext_stOsSingle.vecRxResult;
    s.vecTxSingle = ext_stOsSingle.vecTxResult;
    s.vecRxDiff = ext_stOsDiff.vecRxResult;
    s.vecTxDiff = ext_stOsDiff.vecTxResult;
    s.vecRxTdm = ext_stOsTdm.vecRxResult;
    s.vecTxTdm = ext_stOsTdm.vecTxResult;
    s.vecNodeSingle = ext_stOsNodeSingle.vecNodeResult;
    s.vecNodeDiff = ext_stOsNodeDiff.vecNodeResult;
    s.nCellDevRxSingle = ext_nCellDevRxSingle;
    s.nCellDevTxSingle = ext_nCellDevTxSingle;
    s.nCellFailSingle = ext_nCellFailSingle;
    s.nCellDevRxDiff = ext_nCellDevRxDiff;
    s.nCellDevTxDiff = ext_nCellDevTxDiff;
    s.nCellFailDiff = ext_nCellFailDiff;
    s.nRangeDataSingle = ext_nRangeDataSingle;
    s.nRangeDataDiff = ext_nRangeDataDiff;
    s.nRangeFail = ext_nRangeFail;
    return s;
}

namespace {

OsLineFigures LineFigures(int mode, const OsLineResult& r) {
    const OsLineLimits limits = OsLineLimitsFromConfig(mode);
    return OsLineFigures{r.fRawAvg,         r.fRxRef,        r.fTxRef,         r.fRxDevMax,
                         r.fTxDevMax,       r.fStdRxMax,     r.fStdTxMax,      limits.nOpenLimit,
                         limits.nRxLimit,   limits.nTxLimit, limits.bStdCheck, limits.nRxStdLimit,
                         limits.nTxStdLimit};
}

} // namespace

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
    in.nPreThreshold = s.config.nPRETHRES == 0 ? kDefaultPreThreshold : s.config.nPRETHRES;
    in.vecRxSingle = s.vecRxSingle;
    in.vecTxSingle = s.vecTxSingle;
    in.vecRxDiff = s.vecRxDiff;
    in.vecTxDiff = s.vecTxDiff;
    in.vecRxTdm = s.vecRxTdm;
    in.vecTxTdm = s.vecTxTdm;
    in.osSingle = LineFigures(SCAN_MODE_SINGLE, ext_stOsSingle);
    in.osDiff = LineFigures(SCAN_MODE_DIFF, ext_stOsDiff);
    in.osTdm = LineFigures(SCAN_MODE_TDM, ext_stOsTdm);
    in.vecNodeSingle = s.vecNodeSingle;
    in.vecNodeDiff = s.vecNodeDiff;
    in.nSenseDevSingle = ext_nSenseDevSingle;
    in.nSenseDevDiff = ext_nSenseDevDiff;
    in.nCellDevRxSingle = s.nCellDevRxSingle;
    in.nCellDevTxSingle = s.nCellDevTxSingle;
    in.nCellFailSingle = s.nCellFailSingle;
    in.nCellDevRxDiff = s.nCellDevRxDiff;
    in.nCellDevTxDiff = s.nCellDevTxDiff;
    in.nCellFailDiff = s.nCellFailDiff;
    in.nRangeDataSingle = s.nRangeDataSingle;
    in.nRangeDataDiff = s.nRangeDataDiff;
    in.nRangeFail = s.nRangeFail;
    return in;
}
