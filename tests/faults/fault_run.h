// Fault runs through kovrun against kovsim: a scenario built from the default one with chosen
// faults, a station folder from sim/station, one kovrun with a number of presses, and what
// came of each run (verdict, failing step and its comment, time) read from kovrun's report.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace faults {

struct StepRow {
    std::string strName;
    std::string strResult;
    std::string strComment;
};

struct RunOutcome {
    std::string strVerdict; // "OK" or "NG"
    std::string strLabel;   // the status label's verdict, or "timeout"
    long long nDurationMs = 0;
    std::string strLog;
    std::vector<StepRow> vecSteps;

    // The first NG row, or an empty row when none failed.
    StepRow FailingStep() const;
};

// The runs of kovrun's --json report.
std::vector<RunOutcome> ParseKovrunReport(const std::string& report);

// The default scenario with its "faults" object replaced by {faultMembers} and, when
// flashDump is not empty, its "flash" object given a dump file.
std::string ScenarioWithFaults(const std::string& faultMembers, const std::string& flashDump);

struct KovrunResult {
    bool bSimulatorStarted = false;
    bool bEnded = false; // kovrun ended by itself within its bound
    int nExitCode = -1;
    std::chrono::milliseconds wallTime{0};
    std::vector<RunOutcome> vecRuns;
    std::string strOutput;
    std::string strSimLog;
    std::vector<std::string> vecLogs; // the CSV logs under the station's Log folder
};

// Starts kovsim on scenario in root/sim, then kovrun on station (already made) with the given
// presses, and waits at most limit for kovrun to end. The simulator is stopped afterwards.
KovrunResult RunKovrun(const std::string& root, const std::string& station,
                       const std::string& scenario, int presses, std::chrono::seconds limit);

// One line of the fault matrix on standard output, for the report of the run.
void PrintMatrixLine(const std::string& caseName, const KovrunResult& result);

} // namespace faults
