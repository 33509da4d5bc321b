/*
 * Reduces the run's result slots to one verdict line and stores it, with an end marker, in the Log
 * folder.
 */
#include "logging/result_summary.h"

#include <system_error>

#include "station_model/file_writer.h"

std::string ResultSummaryLine(std::span<const std::int32_t> testResults) {
    int highestNg = -1;
    bool anyOk = false;
    for (std::size_t slot = 0; slot < testResults.size(); ++slot) {
        if (testResults[slot] == 1) {
            // Slots are scanned upward and a later NG overwrites an earlier one, so {1, 0, 1}
            // gives "NG 2".
            highestNg = static_cast<int>(slot);
        } else if (testResults[slot] == 0) {
            anyOk = true;
        }
    }
    if (highestNg >= 0) {
        return "NG " + std::to_string(highestNg);
    }
    // An empty span, or one holding only values such as -1 or 2, ends as DISCONNECT.
    return anyOk ? "OK -1" : "DISCONNECT -1";
}

bool WriteResultSummaryFrom(std::span<const std::int32_t> testResults,
                            const std::filesystem::path& workingFolder) {
    const std::filesystem::path folder = workingFolder / "Log";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder that already exists sets no error.
    if (error) {
        return false;
    }
    const std::string content =
        ResultSummaryLine(testResults) + "\r\n" + "----------------------- END\r\n";
    return WriteFileReplacing((folder / "Result.txt").string(), content);
}
