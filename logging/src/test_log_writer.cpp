#include <cstdio>
#include <system_error>

#include "logging/test_log.h"
#include "station_model/file_writer.h"
#include "station_model/operator_iface.h"
#include "station_model/trace.h"

std::string WriteTestLogFrom(const TestLogRecords& records,
                             const std::filesystem::path& programFolder, const LogTime& now) {
    if (records.Config().nLOG == 0 || records.TestResults.empty()) {
        return {};
    }
    const char* verdict = RunVerdict(records.TestResults);
    const std::filesystem::path folder =
        LogFolder(programFolder, records.Config().nFORM, now, verdict);
    const auto nameOfCopy = [&](int copy) {
        return LogFileName(now, records.strBarcode, records.strFwVersion, verdict, copy);
    };
    const std::filesystem::path wanted = folder / nameOfCopy(1);

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::path path;
    if (!error) {
        path = WriteFileNew(folder.string(), nameOfCopy, FormatTestLog(records, now));
    }
    // The trace names the file that now holds the log (a later log of a taken name gets
    // its copy number).
    DebugTrace("strPath=%s\r\n", (path.empty() ? wanted : path).c_str());
    if (path.empty()) {
        // The run's outcome stands; the operator learns that its record is missing.
        Panel().AppendMessage("Log write failed: " + wanted.string() + "\r\n");
        return {};
    }
    return path.string();
}
