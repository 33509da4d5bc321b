// kovrun's --json report read back with Qt's JSON reader into one record, for every
// whole-station test that runs kovrun.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// One row of a run's step list.
struct KovrunStep {
    std::string strName;
    std::string strResult; // "OK", "NG" or "" (not run)
    std::string strComment;
    int nRow = 0;
    int nId = 0;
};

struct KovrunRun {
    int nRun = 0;
    std::string strVerdict; // "OK" or "NG"
    std::string strLabel;   // the status label's verdict, or "timeout"
    long long nStartMs = 0;
    long long nEndMs = 0;
    long long nDurationMs = 0;
    std::string strLog;
    bool bLogFailed = false; // the log was due but could not be written
    std::vector<KovrunStep> vecSteps;

    // The first NG row, or an empty row when none failed.
    KovrunStep FailingStep() const;
};

struct KovrunReport {
    int nExitCode = -1;
    std::string strTotal; // "OK" or "NG"
    std::vector<KovrunRun> vecRuns;
};

// The report in json; nothing when it is not valid JSON or lacks a field of the report (error
// says which).
std::optional<KovrunReport> ReadKovrunReport(const std::string& json, std::string& error);

// The report of the file at path; nothing when it is missing or unreadable (error says why).
std::optional<KovrunReport> ReadKovrunReportFile(const std::string& path, std::string& error);

} // namespace e2e
