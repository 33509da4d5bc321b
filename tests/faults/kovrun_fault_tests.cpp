// Faults of the link through kovrun against kovsim: a slow controller, refused reads, garbage
// replies, and a controller that leaves the bus during preprocessing, a flash update or a
// drawing test and comes back. Every case must end each run with a verdict within a bound,
// leave one complete log per run, and leave the station able to run again: where the
// controller comes back, the last press passes. Each case prints its line of the fault
// matrix ("fault matrix | case | run | verdict | failing step | comment | time").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../e2e/e2e_harness.h"
#include "fault_run.h"
#include "image_builder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An outcome a run may have: the failing step and its comment, or both empty for OK.
struct Outcome {
    std::string strStep;
    std::string strComment;
};
const Outcome kPass{};

struct FaultCase {
    std::string strName;
    std::string strFaults; // members of the scenario's "faults" object
    std::map<std::string, std::string> mapConfig;
    bool bAllStepsOff = false;
    bool bTableUpdate = false; // a firmware update from a table image runs in every press
    // Per press, the outcomes its run may have (timing decides between sound ones).
    std::vector<std::vector<Outcome>> vecRuns;
    std::chrono::milliseconds maxRunTime = 30s;
    std::chrono::milliseconds minRunTime = 0ms;
    // A line the simulator logs before it leaves the bus: the fault hit the intended phase.
    std::string strSimLogBeforeUnplug;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& faultCase) {
    return out << faultCase.strName;
}

std::string Describe(const e2e::KovrunRun& run) {
    std::string text = run.strVerdict + " (" + run.strLabel + ")\n";
    for (const e2e::KovrunStep& row : run.vecSteps) {
        text += "  " + row.strName + " | " + row.strResult + " | " + row.strComment + "\n";
    }
    return text;
}

bool Matches(const e2e::KovrunRun& run, const Outcome& outcome) {
    const e2e::KovrunStep failing = run.FailingStep();
    if (outcome.strStep.empty()) {
        return run.strVerdict == "OK" && failing.strName.empty();
    }
    return run.strVerdict == "NG" && failing.strName == outcome.strStep &&
           failing.strComment == outcome.strComment;
}

class KovrunFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        root = e2e::MakeTempDir("faults");
        ASSERT_FALSE(root.empty());
        station = root + "/station";
        fs::create_directories(station);
    }
    void TearDown() override {
        if (!HasFailure()) {
            e2e::RemoveTree(root);
        } else {
            std::cerr << "kept for inspection: " << root << "\n";
        }
    }

    std::string root;
    std::string station;
};

TEST_P(KovrunFaults, EveryRunEndsWithAVerdictAndTheStationRunsAgain) {
    const FaultCase& row = GetParam();

    std::map<std::string, std::string> config = row.mapConfig;
    std::string dump;
    if (row.bTableUpdate) {
        // 50 packets of one table: the transfer takes long enough to be cut in the middle.
        const std::vector<fwtest::TableSpec> tables = {{0x00, 5, 0, 0x0, fwtest::Pattern(3000, 6)}};
        fwtest::WriteFile(station + "/fw_table.bin", fwtest::BuildTableImage(1, tables));
        config["FWUPDATE"] = "1";
        config["FWFILE"] = "fw_table.bin";
        config["FWFILEPATH"] = station + "/fw_table.bin";
        dump = root + "/flash.dump";
    }
    e2e::MakeStationFolder(station, config, row.bAllStepsOff);
    const std::string scenario = root + "/scenario.json";
    std::ofstream(scenario, std::ios::binary) << faults::ScenarioWithFaults(row.strFaults, dump);

    const int presses = static_cast<int>(row.vecRuns.size());
    const faults::KovrunResult result = faults::RunKovrun(root, station, scenario, presses, 120s);
    ASSERT_TRUE(result.bSimulatorStarted) << result.strOutput;
    faults::PrintMatrixLine(row.strName, result);
    ASSERT_TRUE(result.bEnded) << "kovrun did not end\n" << result.strOutput;

    if (!row.strSimLogBeforeUnplug.empty()) {
        const auto unplugged = result.strSimLog.find("fault: unplugged after");
        ASSERT_NE(unplugged, std::string::npos) << result.strSimLog;
        EXPECT_LT(result.strSimLog.find(row.strSimLogBeforeUnplug), unplugged)
            << "the controller left in another phase\n"
            << result.strSimLog;
    }

    ASSERT_EQ(result.vecRuns.size(), row.vecRuns.size()) << result.strReportError << "\n"
                                                         << result.strOutput;
    bool allOk = true;
    for (std::size_t i = 0; i < result.vecRuns.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        const e2e::KovrunRun& run = result.vecRuns[i];
        bool expected = false;
        for (const Outcome& outcome : row.vecRuns[i]) {
            expected = expected || Matches(run, outcome);
        }
        EXPECT_TRUE(expected) << Describe(run);
        EXPECT_EQ(run.strLabel, run.strVerdict) << "a run kovrun had to cut short";
        EXPECT_LT(run.nDurationMs, row.maxRunTime.count());
        EXPECT_GE(run.nDurationMs, row.minRunTime.count());
        allOk = allOk && run.strVerdict == "OK";

        // The run's log is complete: written through to its Total line.
        ASSERT_FALSE(run.strLog.empty()) << result.strOutput;
        const std::string name = fs::path(run.strLog).filename().string();
        const std::string ending = "_" + run.strVerdict + ".csv";
        EXPECT_TRUE(name.size() > ending.size() &&
                    name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            << run.strLog;
        EXPECT_NE(e2e::ReadText(run.strLog).find("\r\nTotal, " + run.strVerdict + "\r\n"),
                  std::string::npos)
            << run.strLog;
    }
    if (row.bTableUpdate && allOk) {
        // The update that passed after the cut left the whole image in the flash.
        EXPECT_EQ(fwtest::ReadFile(dump), fwtest::Pattern(3000, 6)) << result.strSimLog;
    }
    // No log lost, none left over from a run that did not end.
    EXPECT_EQ(result.vecLogs.size(), result.vecRuns.size());
    EXPECT_EQ(result.nExitCode, allOk ? 0 : 1) << result.strOutput;
}

// The configuration runs the drawing tests only; the default scenario's controller draws.
const std::map<std::string, std::string> kDrawingOnly = {{"DRAWING_SHORT_EX", "3"}};

const std::vector<Outcome> kPreprocessingLost = {{"Preprocessing", "Preprocessing Error - Single"},
                                                 {"Preprocessing", "Preprocessing Error - Diff"},
                                                 {"Preprocessing", "Preprocessing Error - TDM"}};

// A raw-block read that fails ends the frame early and leaves its rest at zero. Where the
// fault period puts the failure in the same packet of both reads of preprocessing, the two
// reads agree and the open/short test sees the zero rows as open lines.
const std::vector<Outcome> kFlakyLinkOutcomes = {kPass,
                                                 {"OS Test 1", "TSP Open Error!"},
                                                 {"Preprocessing", "Preprocessing Error - Single"},
                                                 {"Preprocessing", "Preprocessing Error - Diff"},
                                                 {"Preprocessing", "Preprocessing Error - TDM"}};

std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases;
    // 50 ms on every write and every read: several hundred exchanges, still within every
    // step's bounded waits.
    cases.push_back({.strName = "ReplyLatency50ms",
                     .strFaults = R"("latency_us": 50000)",
                     .vecRuns = {{kPass}},
                     .maxRunTime = 150s,
                     .minRunTime = 10s});
    cases.push_back({.strName = "EverySeventhReadRefused",
                     .strFaults = R"("read_fail_every": 7)",
                     .vecRuns = {kFlakyLinkOutcomes, kFlakyLinkOutcomes}});
    cases.push_back({.strName = "EveryThirteenthReplyGarbage",
                     .strFaults = R"("garbage_every": 13)",
                     .vecRuns = {kFlakyLinkOutcomes, kFlakyLinkOutcomes}});
    // Gone for 6 s from the reads of preprocessing: longer than the step's attempts, so the
    // first run fails there; the second press waits for the controller to be identified again.
    cases.push_back({.strName = "UnplugDuringPreprocessing",
                     .strFaults = R"("unplug_after": 150, "replug_ms": 6000)",
                     .vecRuns = {kPreprocessingLost, {kPass}},
                     .strSimLogBeforeUnplug = "controller: test mode 1 option 1"});
    // Gone in the middle of the table transfer and back in download mode a second later:
    // the update's next attempt may find it there and finish, or the step fails.
    cases.push_back(
        {.strName = "UnplugDuringTableUpdate",
         .strFaults = R"("unplug_after": 40, "replug_ms": 1000)",
         .mapConfig = {{"FWRESET", "0"}, {"CHECKFWVER", "0"}},
         .bTableUpdate = true,
         .vecRuns = {{kPass, {"FW Update", "Enter DFU Mode Fail"}, {"FW Update", "FW Update Fail"}},
                     {kPass}},
         .maxRunTime = 60s,
         .strSimLogBeforeUnplug = "flash: device 0 table at"});
    // Gone after three of the five Rx regions were judged.
    cases.push_back({.strName = "UnplugDuringDrawing",
                     .strFaults = R"("unplug_after": 20, "replug_ms": 1500)",
                     .mapConfig = kDrawingOnly,
                     .bAllStepsOff = true,
                     .vecRuns = {{{"Short_Ex Rx", "GET_EVENT Reply Error!"}}, {kPass}},
                     .strSimLogBeforeUnplug = "GET_EVENT parameters: regions=5 direction=0"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, KovrunFaults, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& faultRow) {
                             return faultRow.param.strName;
                         });

// A controller that never comes back. The first run ends NG with its log. When it ends the
// station looks at the bus again and finds no controller (the clearing notice of the run
// was ignored while it ran): the second press answers "Device Empty", starts no run and
// writes no log, and kovrun, after its bounded wait for the controller, says the run could
// not start (exit 2).
TEST(KovrunFaultsForever, ControllerGoneForGoodEndsEveryPress) {
    const std::string root = e2e::MakeTempDir("faults-forever");
    ASSERT_FALSE(root.empty());
    const std::string station = root + "/station";
    e2e::MakeStationFolder(station, kDrawingOnly, true);
    const std::string scenario = root + "/scenario.json";
    std::ofstream(scenario, std::ios::binary)
        << faults::ScenarioWithFaults(R"("unplug_after": 20)", "");

    const faults::KovrunResult result = faults::RunKovrun(root, station, scenario, 2, 120s);
    ASSERT_TRUE(result.bSimulatorStarted) << result.strOutput;
    faults::PrintMatrixLine("UnplugDuringDrawingForGood", result);
    ASSERT_TRUE(result.bEnded) << result.strOutput;
    ASSERT_EQ(result.vecRuns.size(), 1u) << result.strReportError << "\n" << result.strOutput;
    EXPECT_TRUE(Matches(result.vecRuns[0], {"Short_Ex Rx", "GET_EVENT Reply Error!"}))
        << Describe(result.vecRuns[0]);
    EXPECT_EQ(result.vecLogs.size(), 1u);
    EXPECT_EQ(result.nExitCode, 2) << result.strOutput;
    EXPECT_NE(result.strOutput.find("[message] Controller disconnected\n"), std::string::npos)
        << result.strOutput;
    EXPECT_NE(result.strOutput.find("kovrun: waiting up to 15 s for the controller to come "
                                    "back\nkovrun: TEST (2 of 2)\n[message] Device Empty\n"
                                    "kovrun: the run could not start\n"),
              std::string::npos)
        << result.strOutput;
    // The first run, the 15 s wait for the controller, and no second run.
    EXPECT_LT(result.wallTime, 40s);
    if (!::testing::Test::HasFailure()) {
        e2e::RemoveTree(root);
    }
}

} // namespace
