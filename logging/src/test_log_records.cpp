#include <array>
#include <mutex>

#include "config/test_config.h"
#include "link/records.h"
#include "logging/result_summary.h"
#include "logging/test_log.h"
#include "paneltests/drawing_records.h"
#include "paneltests/panel_records.h"
#include "station_model/run_state.h"

namespace {

// Copies of the list-typed results. Their tests resize them under a lock, so the log takes
// a copy under that lock and formats without holding it.
struct ListSnapshot {
    std::array<std::int32_t, kTestSlotCount> nResults{};
    std::vector<std::int32_t> vecRxSingle, vecTxSingle, vecRxDiff, vecTxDiff, vecRxTdm, vecTxTdm;
    std::vector<std::int32_t> vecNodeSingle, vecNodeDiff;
    ResultList nCellDevRxSingle, nCellDevTxSingle, nCellDevRxDiff, nCellDevTxDiff, nCellFailSingle,
        nCellFailDiff;
    ResultList nRangeDataSingle, nRangeDataDiff, nRangeFail;
    std::vector<std::vector<std::int32_t>> vecRegionLine;
};

OsLineLog LineLog(const OsLineResult& os, const std::vector<std::int32_t>& rx,
                  const std::vector<std::int32_t>& tx) {
    OsLineLog log;
    log.fRawAvg = os.fRawAvg;
    log.fRxRef = os.fRxRef;
    log.fTxRef = os.fTxRef;
    log.fRxMax = os.fRxMax;
    log.fRxMin = os.fRxMin;
    log.fTxMax = os.fTxMax;
    log.fTxMin = os.fTxMin;
    log.fStdRxMax = os.fStdRxMax;
    log.fStdTxMax = os.fStdTxMax;
    log.vecRxResult = rx;
    log.vecTxResult = tx;
    log.nRawMap = os.nRawMap;
    return log;
}

void TakeSnapshot(ListSnapshot& s) {
    for (int slot = 0; slot < kTestSlotCount; ++slot) {
        s.nResults[static_cast<std::size_t>(slot)] = TestResults.Get(slot);
    }
    {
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
        s.nCellDevRxDiff = ext_nCellDevRxDiff;
        s.nCellDevTxDiff = ext_nCellDevTxDiff;
        s.nCellFailSingle = ext_nCellFailSingle;
        s.nCellFailDiff = ext_nCellFailDiff;
        s.nRangeDataSingle = ext_nRangeDataSingle;
        s.nRangeDataDiff = ext_nRangeDataDiff;
        s.nRangeFail = ext_nRangeFail;
    }
    std::lock_guard lock(ext_stDrawing.mtxLists);
    s.vecRegionLine = ext_stDrawing.vecRegionLine;
}

TestLogRecords RecordsOf(const ListSnapshot& s) {
    const TestConfig& c = ext_stConfig;
    TestLogRecords r;
    r.nLOG = c.nLOG;
    r.nFORM = c.nFORM;
    r.nSIGNATURE = c.nSIGNATURE;
    r.nIsSINGLE = c.nIsSINGLE;
    r.nIsDIFF = c.nIsDIFF;
    r.nIsTDM = c.nIsTDM;
    r.strTARGETBOOTVER = c.strTARGETBOOTVER;
    r.strBOOTFILE = c.strBOOTFILE;
    r.strTARGETFWVER = c.strTARGETFWVER;
    r.strFWFILE = c.strFWFILE;
    r.nSENSING1_OS_LIMIT_RX = c.nSENSING1_OS_LIMIT_RX;
    r.nSENSING1_OS_LIMIT_TX = c.nSENSING1_OS_LIMIT_TX;
    r.nSENSING1_OS_LIMIT_RX_STD = c.nSENSING1_OS_LIMIT_RX_STD;
    r.nSENSING1_OS_LIMIT_TX_STD = c.nSENSING1_OS_LIMIT_TX_STD;
    r.nSENSING1_OS_OPEN = c.nSENSING1_OS_OPEN;
    r.nSENSING2_OS_LIMIT_RX = c.nSENSING2_OS_LIMIT_RX;
    r.nSENSING2_OS_LIMIT_TX = c.nSENSING2_OS_LIMIT_TX;
    r.nSENSING2_OS_OPEN = c.nSENSING2_OS_OPEN;
    r.nSENSING1_OS_TDM_RX = c.nSENSING1_OS_TDM_RX;
    r.nSENSING1_OS_TDM_TX = c.nSENSING1_OS_TDM_TX;
    r.nSENSING1_OS_TDM_RX_STD = c.nSENSING1_OS_TDM_RX_STD;
    r.nSENSING1_OS_TDM_TX_STD = c.nSENSING1_OS_TDM_TX_STD;
    r.nSENSING1_OS_TDM_OPEN = c.nSENSING1_OS_TDM_OPEN;
    r.nSENSING1_OS_FRAME_CNT = c.nSENSING1_OS_FRAME_CNT;
    r.nSENSING2_OS_FRAME_CNT = c.nSENSING2_OS_FRAME_CNT;
    r.strSENSING1_OS_MIN_Path = c.strSENSING1_OS_MIN_Path;
    r.strSENSING1_OS_MAX_Path = c.strSENSING1_OS_MAX_Path;
    r.strSENSING2_OS_MIN_Path = c.strSENSING2_OS_MIN_Path;
    r.strSENSING2_OS_MAX_Path = c.strSENSING2_OS_MAX_Path;
    r.nSENSING1_LIMIT = c.nSENSING1_LIMIT;
    r.nSENSING2_LIMIT = c.nSENSING2_LIMIT;
    r.nCELL_TEST_LIMIT_SINGLE_RX = c.nCELL_TEST_LIMIT_SINGLE_RX;
    r.nCELL_TEST_LIMIT_SINGLE_TX = c.nCELL_TEST_LIMIT_SINGLE_TX;
    r.nCELL_TEST_LIMIT_DIFF_RX = c.nCELL_TEST_LIMIT_DIFF_RX;
    r.nCELL_TEST_LIMIT_DIFF_TX = c.nCELL_TEST_LIMIT_DIFF_TX;
    r.nRANGECHK_STRENGTH = c.nRANGECHK_STRENGTH;
    r.nRANGECHK_MAXIMUM = c.nRANGECHK_MAXIMUM;
    r.nDRAWING_COUNT_RX = c.nDRAWING_COUNT_RX;
    r.nDRAWING_COUNT_TX = c.nDRAWING_COUNT_TX;
    r.nFRAMENUMBER = c.nFRAMENUMBER;

    r.TestResults = s.nResults;
    r.strBarcode = strBarcode;
    r.dwStartTime = ext_stTestPara.dwStartTime.load();
    r.dwEndTime = ext_stTestPara.dwEndTime.load();

    r.nXSize = ext_stPanelInfo.nXSize.load();
    r.nYSize = ext_stPanelInfo.nYSize.load();
    r.strFwVersion = ext_stPanelInfo.strFwVersion;
    r.strBootVersion = ext_stPanelInfo.strBootVersion;

    r.nPreDiffSingle = ext_nPreDiffSingle;
    r.nPreDiffDiff = ext_nPreDiffDiff;
    r.nPreDiffTdm = ext_nPreDiffTdm;

    r.stOsSingle = LineLog(ext_stOsSingle, s.vecRxSingle, s.vecTxSingle);
    r.stOsDiff = LineLog(ext_stOsDiff, s.vecRxDiff, s.vecTxDiff);
    r.stOsTdm = LineLog(ext_stOsTdm, s.vecRxTdm, s.vecTxTdm);
    r.stOsNodeSingle = OsNodeLog{ext_stOsNodeSingle.nNodeMap, s.vecNodeSingle};
    r.stOsNodeDiff = OsNodeLog{ext_stOsNodeDiff.nNodeMap, s.vecNodeDiff};
    r.nRefMinSingle = ext_nRefMinSingle;
    r.nRefMaxSingle = ext_nRefMaxSingle;
    r.nRefMinDiff = ext_nRefMinDiff;
    r.nRefMaxDiff = ext_nRefMaxDiff;

    r.nSenseSingle = ext_nSenseSingle;
    r.nSenseDevSingle = ext_nSenseDevSingle;
    r.nSenseDiff = ext_nSenseDiff;
    r.nSenseDevDiff = ext_nSenseDevDiff;

    r.nCellDevRxSingle = s.nCellDevRxSingle;
    r.nCellDevTxSingle = s.nCellDevTxSingle;
    r.nCellDevRxDiff = s.nCellDevRxDiff;
    r.nCellDevTxDiff = s.nCellDevTxDiff;
    r.nCellFailSingle = s.nCellFailSingle;
    r.nCellFailDiff = s.nCellFailDiff;

    r.nRangeDataSingle = s.nRangeDataSingle;
    r.nRangeDataDiff = s.nRangeDataDiff;
    r.nRangeFail = s.nRangeFail;

    r.vecRegionLine = s.vecRegionLine;
    return r;
}

} // namespace

std::string WriteTestLog(const std::filesystem::path& programFolder, const LogTime& now) {
    ListSnapshot snapshot;
    TakeSnapshot(snapshot);
    return WriteTestLogFrom(RecordsOf(snapshot), programFolder, now);
}

std::string WriteTestLog(const std::filesystem::path& programFolder) {
    return WriteTestLog(programFolder, LocalLogTime());
}

bool WriteResultSummary() {
    std::array<std::int32_t, kTestSlotCount> results{};
    for (int slot = 0; slot < kTestSlotCount; ++slot) {
        results[static_cast<std::size_t>(slot)] = TestResults.Get(slot);
    }
    return WriteResultSummaryFrom(results, std::filesystem::current_path());
}
