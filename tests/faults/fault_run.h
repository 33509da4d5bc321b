// Fault runs through kovrun against kovsim: a scenario built from the default one with chosen
// faults, a station folder from sim/station, one kovrun with a number of presses, and what
// came of each run (verdict, failing step and its comment, time) read from kovrun's report.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "kovrun_report_reader.h"

namespace faults {

// The default scenario with its "faults" object replaced by {faultMembers} and, when
// flashDump is not empty, its "flash" object given a dump file.
std::string ScenarioWithFaults(const std::string& faultMembers, const std::string& flashDump);

struct KovrunResult {
    bool bSimulatorStarted = false;
    bool bEnded = false; // kovrun ended by itself within its bound
    int nExitCode = -1;
    std::chrono::milliseconds wallTime{0};
    std::vector<e2e::KovrunRun> vecRuns;
    std::string strReportError; // why kovrun's report could not be read, when it could not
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
