/*
 * Runs kovrun against a kovsim simulator, both as child processes, and gathers what they leave
 * behind for a fault test to judge. ScenarioWithFaults only builds scenario text, while RunKovrun
 * takes the path of a scenario file, so the text has to be stored in between. PrintMatrixLine then
 * prints the gathered result.
 */
#include "fault_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "../e2e/e2e_harness.h"

namespace faults {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both patterns end at the first closing brace, so the replaced objects must hold no nested ones.
// A pattern that finds nothing leaves the text unchanged, without an error. A "$" in either
// argument is read as a regex format character.
std::string ScenarioWithFaults(const std::string& faultMembers, const std::string& flashDump) {
    std::string text = e2e::ReadText(e2e::SourceDir() + "/sim/scenarios/default.json");
    text = std::regex_replace(text, std::regex(R"("faults": \{[^}]*\})"),
                              "\"faults\": {" + faultMembers + "}");
    if (!flashDump.empty()) {
        // The whole flash object is replaced, so its other members are lost; the dump path goes in
        // without JSON escaping.
        text = std::regex_replace(text, std::regex(R"("flash": \{[^}]*\})"),
                                  "\"flash\": { \"dfu_enter_ms\": 200, \"dump\": \"" + flashDump +
                                      "\" }");
    }
    return text;
}

KovrunResult RunKovrun(const std::string& root, const std::string& station,
                       const std::string& scenario, int presses, std::chrono::seconds limit) {
    KovrunResult result;
    const std::string simDir = root + "/sim";
    fs::create_directories(simDir);
    fs::permissions(simDir, fs::perms::owner_all);
    const std::string simLog = root + "/kovsim.log";

    e2e::Process simulator;
    // kovrun starts only after the simulator has printed "ready "; otherwise the simulator's
    // output is returned for diagnosis.
    if (!simulator.Start(e2e::BinaryDir() + "/bin/kovsim",
                         {"--scenario", scenario, "--sim-dir", simDir, "--log", simLog}, {},
                         root + "/kovsim.out") ||
        !simulator.WaitForOutput("ready ", std::chrono::seconds(5))) {
        result.strOutput = simulator.Output();
        return result;
    }
    result.bSimulatorStarted = true;

    // kovrun bounds each press itself; the limit here only catches kovrun hanging.
    const std::string report = root + "/run.json";
    e2e::Process kovrun;
    const auto start = Clock::now();
    if (kovrun.Start(e2e::BinaryDir() + "/bin/kovrun",
                     {"--dir", station, "--json", report, "--barcode", "FAULT0001", "--runs",
                      std::to_string(presses), "--wait-device", "15", "--run-timeout",
                      std::to_string(limit.count())},
                     {"DEVGATE_SIM_DIR=" + simDir}, root + "/kovrun.out")) {
        // Three presses with a limit of 20 s give 90 s here. Without an exit code by then, bEnded
        // is false and nExitCode is -1.
        const auto code = kovrun.Wait(limit * presses + std::chrono::seconds(30));
        result.bEnded = code.has_value();
        result.nExitCode = code.value_or(-1);
    }
    result.wallTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // Stopped before its log is read, so that the log also covers the shutdown.
    simulator.Stop();
    result.strOutput = kovrun.Output();
    result.strSimLog = e2e::ReadText(simLog);
    // Without a readable report vecRuns is not filled, but the CSV logs are still collected.
    if (const auto read = e2e::ReadKovrunReportFile(report, result.strReportError)) {
        result.vecRuns = read->vecRuns;
    }
    result.vecLogs = e2e::CsvLogsIn(station + "/Log");
    return result;
}

// Without runs only the closing exit line is printed.
void PrintMatrixLine(const std::string& caseName, const KovrunResult& result) {
    for (std::size_t i = 0; i < result.vecRuns.size(); ++i) {
        const e2e::KovrunRun& run = result.vecRuns[i];
        const e2e::KovrunStep failing = run.FailingStep();
        std::printf("fault matrix | %s | run %zu | %s | %s | %s | %lld ms\n", caseName.c_str(),
                    i + 1, run.strVerdict.c_str(),
                    failing.strName.empty() ? "-" : failing.strName.c_str(),
                    failing.strComment.c_str(), run.nDurationMs);
    }
    std::printf("fault matrix | %s | exit %d | %lld ms in all\n", caseName.c_str(),
                result.nExitCode, static_cast<long long>(result.wallTime.count()));
}

} // namespace faults
