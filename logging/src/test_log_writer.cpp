#include <cstdio>
#include <system_error>

#include "atomic_file.h"
#include "logging/test_log.h"
#include "station_model/operator_iface.h"
#include "station_model/trace.h"

std::string WriteTestLogFrom(const TestLogRecords& records,
                             const std::filesystem::path& programFolder, const LogTime& now) {
    if (records.nLOG == 0 || records.TestResults.empty()) {
        return {};
    }
    const char* verdict = RunVerdict(records.TestResults);
    const std::filesystem::path folder = LogFolder(programFolder, records.nFORM, now, verdict);
    const std::filesystem::path wanted =
        folder / LogFileName(now, records.strBarcode, records.strFwVersion, verdict);
    std::filesystem::path path = wanted;
    DebugTrace("strPath=%s\r\n", path.c_str());
    std::fflush(stdout);

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) {
        path = WriteLogFileNew(wanted, FormatTestLog(records, now));
    }
    if (error || path.empty()) {
        path = wanted;
        // The run's outcome stands; the operator learns that its record is missing.
        Panel().AppendMessage("Log write failed: " + path.string() + "\r\n");
        return {};
    }
    return path.string();
}
