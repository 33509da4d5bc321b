/*
 * Gathers a finished run's results from shared state and hands them to the functions that write
 * the test log and the result summary. For the log, a run snapshot and a copy of the drawing lists
 * are merged into one record set, which is then formatted and saved. The summary takes a separate
 * path and reads only the per-slot results.
 */
#include <array>
#include <mutex>

#include "config/test_config.h"
#include "link/records.h"
#include "logging/result_summary.h"
#include "logging/test_log.h"
#include "paneltests/drawing_records.h"
#include "paneltests/panel_records.h"
#include "paneltests/run_snapshot.h"
#include "station_model/run_state.h"

namespace {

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

// The records point into the snapshot and the drawing lists, which outlive the write.
TestLogRecords LogRecordsOf(const RunSnapshot& s,
                            const std::vector<std::vector<std::int32_t>>& regions) {
    TestLogRecords r;
    // Assigns only the base part; the log's own fields are filled one by one below.
    static_cast<StepRecords&>(r) = RecordsOf(s);

    r.strBarcode = s.strBarcode;
    r.dwStartTime = s.dwStartTime;
    r.dwEndTime = s.dwEndTime;
    r.strFwVersion = s.strFwVersion;
    r.strBootVersion = s.strBootVersion;

    // The figures come from the globals but the verdict lists from the snapshot, so both must
    // still belong to the same run.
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
    r.nSenseDiff = ext_nSenseDiff;

    r.vecRegionLine = regions;
    return r;
}

} // namespace

// Returns the path written, or an empty string when logging is off, no test has results or the
// write fails.
std::string WriteTestLog(const std::filesystem::path& programFolder, const LogTime& now) {
    const RunSnapshot snapshot = TakeRunSnapshot();
    std::vector<std::vector<std::int32_t>> regions;
    {
        // The lock covers only the copy, because a failed write calls the operator panel, which is
        // forbidden while holding mtxLists.
        std::lock_guard lock(ext_stDrawing.mtxLists);
        regions = ext_stDrawing.vecRegionLine;
    }
    return WriteTestLogFrom(LogRecordsOf(snapshot, regions), programFolder, now);
}

std::string WriteTestLog(const std::filesystem::path& programFolder) {
    return WriteTestLog(programFolder, LocalLogTime());
}

bool WriteResultSummary() {
    std::array<std::int32_t, kTestSlotCount> results{};
    for (int slot = 0; slot < kTestSlotCount; ++slot) {
        results[static_cast<std::size_t>(slot)] = TestResults.Get(slot);
    }
    // Goes to the working directory, not to a program folder passed in as for the log.
    return WriteResultSummaryFrom(results, std::filesystem::current_path());
}
