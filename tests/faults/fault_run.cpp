#include "fault_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "../e2e/e2e_harness.h"

namespace faults {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {} // namespace

StepRow RunOutcome::FailingStep() const {
    for (const StepRow& row : vecSteps) {
        if (row.strResult == "NG") {
            return row;
        }
    }
    return {};
}

std::vector<RunOutcome> ParseKovrunReport(const std::string& report) {
    // kovrun's report holds one line per run head and one per step row.
    static const std::regex runLine(
        R"re(\{"run": \d+, "verdict": "(\w+)", "label": "(\w*)".*"duration_ms": (\d+), "log": "((?:[^"\\]|\\.)*)")re");
    static const std::regex stepLine(
        R"re(\{"row": \d+, "id": -?\d+, "name": "((?:[^"\\]|\\.)*)", "result": "((?:[^"\\]|\\.)*)", "comment": "((?:[^"\\]|\\.)*)"\})re");
    std::vector<RunOutcome> runs;
    std::istringstream in(report);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
        if (std::regex_search(line, match, runLine)) {
            RunOutcome run;
            run.strVerdict = match[1];
            run.strLabel = match[2];
            run.nDurationMs = std::stoll(match[3]);
            run.strLog = e2e::JsonUnescape(match[4]);
            runs.push_back(run);
        } else if (std::regex_search(line, match, stepLine) && !runs.empty()) {
            runs.back().vecSteps.push_back({e2e::JsonUnescape(match[1]),
                                            e2e::JsonUnescape(match[2]),
                                            e2e::JsonUnescape(match[3])});
        }
    }
    return runs;
}

std::string ScenarioWithFaults(const std::string& faultMembers, const std::string& flashDump) {
    std::string text = e2e::ReadText(e2e::SourceDir() + "/sim/scenarios/default.json");
    text = std::regex_replace(text, std::regex(R"("faults": \{[^}]*\})"),
                              "\"faults\": {" + faultMembers + "}");
    if (!flashDump.empty()) {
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
        const auto code = kovrun.Wait(limit * presses + std::chrono::seconds(30));
        result.bEnded = code.has_value();
        result.nExitCode = code.value_or(-1);
    }
    result.wallTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    simulator.Stop();
    result.strOutput = kovrun.Output();
    result.strSimLog = e2e::ReadText(simLog);
    result.vecRuns = ParseKovrunReport(e2e::ReadText(report));
    result.vecLogs = e2e::CsvLogsIn(station + "/Log");
    return result;
}

void PrintMatrixLine(const std::string& caseName, const KovrunResult& result) {
    for (std::size_t i = 0; i < result.vecRuns.size(); ++i) {
        const RunOutcome& run = result.vecRuns[i];
        const StepRow failing = run.FailingStep();
        std::printf("fault matrix | %s | run %zu | %s | %s | %s | %lld ms\n", caseName.c_str(),
                    i + 1, run.strVerdict.c_str(),
                    failing.strName.empty() ? "-" : failing.strName.c_str(),
                    failing.strComment.c_str(), run.nDurationMs);
    }
    std::printf("fault matrix | %s | exit %d | %lld ms in all\n", caseName.c_str(),
                result.nExitCode, static_cast<long long>(result.wallTime.count()));
}

} // namespace faults
