#include "paneltests/run_snapshot.h"

#include <mutex>

#include "link/records.h"
#include "paneltests/os_results.h"
#include "paneltests/panel_results_lock.h"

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
