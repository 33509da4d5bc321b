// The scenario matrix: whole runs of the default station configuration through kovrun against
// kovsim, one row per fault the station must find or survive. Each row checks every step's
// verdict and comment, the printed run and total lines, and the CSV log the run left behind
// (its name, which carries the verdict, its result block and its Total line).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "kovrun_report_reader.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kBarcode = "SIM0000000001";

// The step rows of sim/station's configuration, in the order the station runs them.
const std::vector<std::string> kStationSteps = {"Check Barcode",
                                                "Reset F/W",
                                                "Check Bootloader Version",
                                                "Check FW Version",
                                                "Preprocessing",
                                                "OS Test 1",
                                                "OS Test 1 TDM",
                                                "OS Test 2",
                                                "Cell Single Limit Test",
                                                "Cell Diff Limit Test",
                                                "Single Range Check",
                                                "Diff Range  Check",
                                                "Ref-Single",
                                                "Ref-Diff"};

std::vector<std::string> StationStepsAnd(const std::vector<std::string>& more) {
    std::vector<std::string> steps = kStationSteps;
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// Steps that have a line in the log's result block, with their slot (the block's order).
const std::map<std::string, std::pair<int, std::string>> kResultBlockLines = {
    {"Check Barcode", {0, "Barcode"}},
    {"Reset F/W", {1, "TSP Reset"}},
    {"Check Bootloader Version", {2, "Bootloader Version Check"}},
    {"Bootloader Update", {3, "Bootloader Update"}},
    {"Check FW Version", {4, "FW Version Check"}},
    {"FW Update", {5, "FW Update"}},
    {"OS Test 1", {7, "OS 1"}},
    {"OS Test 2", {8, "OS 2"}},
    {"Ref-Single", {11, "Sensing 1"}},
    {"Ref-Diff", {12, "Sensing 2"}}};

// One run of a row: OK throughout, or NG at failingStep with its comment. Every step before
// the failing one is OK without a comment; every step after it did not run (empty result).
struct ExpectedRun {
    std::string strFailingStep; // empty: the run passes
    std::string strComment;
    // Where timing decides between equally sound outcomes (a controller that comes back
    // during the step's attempts): other comments of the failing step, and whether the run
    // may pass instead.
    std::vector<std::string> vecOtherComments;
    bool bMayPass = false;
};

struct MatrixCase {
    std::string strName;
    std::string strScenario;     // a file of sim/scenarios, or empty with strScenarioJson
    std::string strScenarioJson; // a scenario written into the test's folder
    std::map<std::string, std::string> mapConfig; // configuration keys set on sim/station's
    bool bAllStepsOff = false;                    // every step switch 0 before mapConfig
    std::vector<std::string> vecRemoveFiles;      // station files taken away
    std::vector<std::string> vecArgs;             // more kovrun arguments
    int nExitCode = 0;                            // -1: 0 or 1, as the runs' verdicts say
    std::vector<std::string> vecSteps = kStationSteps;
    std::vector<ExpectedRun> vecRuns;
    std::vector<std::string> vecLogContains;    // texts of the first run's log
    std::vector<std::string> vecOutputInOrder;  // texts kovrun prints, in this order
    std::chrono::milliseconds maxRunTime = 30s; // from TEST to the verdict, per run
};

std::ostream& operator<<(std::ostream& out, const MatrixCase& matrixCase) {
    return out << matrixCase.strName;
}

// The lines of the result block the log must hold for a run with these rows.
std::string ExpectedResultBlock(const std::vector<e2e::KovrunStep>& rows,
                                const std::string& verdict) {
    std::map<int, std::string> lines;
    for (const e2e::KovrunStep& row : rows) {
        const auto found = kResultBlockLines.find(row.strName);
        if (found != kResultBlockLines.end() && !row.strResult.empty()) {
            lines[found->second.first] = found->second.second + ", " + row.strResult + "\r\n";
        }
    }
    std::string block;
    for (const auto& [slot, line] : lines) {
        block += line;
    }
    return block + "\r\nTotal, " + verdict + "\r\n";
}

// The one outcome of expected that the reported rows claim, when expected allows several.
ExpectedRun ChosenOutcome(const ExpectedRun& expected, const e2e::KovrunRun& run) {
    if (expected.bMayPass && run.strVerdict == "OK") {
        return {};
    }
    ExpectedRun chosen = expected;
    for (const e2e::KovrunStep& row : run.vecSteps) {
        if (row.strName == expected.strFailingStep &&
            std::find(expected.vecOtherComments.begin(), expected.vecOtherComments.end(),
                      row.strComment) != expected.vecOtherComments.end()) {
            chosen.strComment = row.strComment;
        }
    }
    return chosen;
}

std::vector<e2e::KovrunStep> ExpectedRows(const std::vector<std::string>& steps,
                                          const ExpectedRun& run) {
    std::vector<e2e::KovrunStep> rows;
    bool failed = false;
    for (const std::string& step : steps) {
        if (failed) {
            rows.push_back({step, "", ""});
        } else if (step == run.strFailingStep) {
            rows.push_back({step, "NG", run.strComment});
            failed = true;
        } else {
            rows.push_back({step, "OK", ""});
        }
    }
    return rows;
}

std::string DescribeRows(const std::vector<e2e::KovrunStep>& rows) {
    std::string text;
    for (const e2e::KovrunStep& row : rows) {
        text += "  " + row.strName + " | " + row.strResult + " | \"" + row.strComment + "\"\n";
    }
    return text;
}

class ScenarioMatrix : public ::testing::TestWithParam<MatrixCase> {
protected:
    void SetUp() override {
        root = e2e::MakeTempDir("matrix");
        ASSERT_FALSE(root.empty());
        simDir = root + "/sim";
        station = root + "/station";
        fs::create_directories(simDir);
        fs::create_directories(station);
    }
    void TearDown() override {
        simulator.reset();
        if (!HasFailure()) {
            e2e::RemoveTree(root);
        } else {
            std::cerr << "kept for inspection: " << root << "\n";
        }
    }

    std::string root;
    std::string simDir;
    std::string station;
    std::unique_ptr<e2e::Simulator> simulator;
};

TEST_P(ScenarioMatrix, RunEndsWithTheExpectedVerdicts) {
    const MatrixCase& row = GetParam();

    std::string scenario = e2e::SourceDir() + "/sim/scenarios/" + row.strScenario;
    if (!row.strScenarioJson.empty()) {
        scenario = root + "/scenario.json";
        std::ofstream(scenario, std::ios::binary) << row.strScenarioJson;
    }
    e2e::MakeStationFolder(station, row.mapConfig, row.bAllStepsOff);
    for (const std::string& file : row.vecRemoveFiles) {
        ASSERT_TRUE(fs::remove(station + "/" + file)) << file;
    }
    simulator = std::make_unique<e2e::Simulator>(simDir);
    ASSERT_TRUE(simulator->Start(scenario)) << simulator->Output();

    // kovrun bounds each press itself; the wait here only catches kovrun hanging. --verbose
    // puts the station's trace among the output the rows look for.
    std::vector<std::string> args = {"--dir",     station,  "--json",        station + "/run.json",
                                     "--barcode", kBarcode, "--run-timeout", "90",
                                     "--verbose"};
    args.insert(args.end(), row.vecArgs.begin(), row.vecArgs.end());
    e2e::Process kovrun;
    ASSERT_TRUE(kovrun.Start(e2e::BinaryDir() + "/bin/kovrun", args, {"DEVGATE_SIM_DIR=" + simDir},
                             root + "/kovrun.out"));
    const auto code = kovrun.Wait(150s);
    const std::string output = kovrun.Output();
    ASSERT_TRUE(code.has_value()) << "kovrun did not end\n" << output;
    if (row.nExitCode >= 0) {
        EXPECT_EQ(*code, row.nExitCode) << output;
    }

    std::string reportError;
    const auto report = e2e::ReadKovrunReportFile(station + "/run.json", reportError);
    ASSERT_TRUE(report) << reportError << "\n" << output;
    EXPECT_EQ(report->nExitCode, *code);
    const std::vector<e2e::KovrunRun>& runs = report->vecRuns;
    ASSERT_EQ(runs.size(), row.vecRuns.size()) << output;
    const std::vector<std::string> logs = e2e::CsvLogsIn(station + "/Log");
    EXPECT_EQ(logs.size(), row.vecRuns.size()) << "one log per run";

    bool allOk = true;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        const e2e::KovrunRun& run = runs[i];
        const ExpectedRun expected = ChosenOutcome(row.vecRuns[i], run);
        const std::string verdict = expected.strFailingStep.empty() ? "OK" : "NG";
        allOk = allOk && verdict == "OK";

        EXPECT_EQ(run.strVerdict, verdict);
        EXPECT_EQ(run.strLabel, verdict) << "a run cut short by kovrun's bound is labelled so";
        EXPECT_LT(run.nDurationMs, row.maxRunTime.count());
        const std::vector<e2e::KovrunStep> rows = ExpectedRows(row.vecSteps, expected);
        EXPECT_EQ(DescribeRows(run.vecSteps), DescribeRows(rows)) << output;
        EXPECT_NE(output.find("\nRun " + std::to_string(i + 1) + ": " + verdict + "\n"),
                  std::string::npos)
            << output;

        // The log: named after the moment, the barcode and the verdict, in Log/Result.
        const fs::path log(run.strLog);
        EXPECT_NE(output.find("\nLog: " + run.strLog + "\n"), std::string::npos) << output;
        EXPECT_EQ(log.parent_path(), fs::path(station) / "Log" / "Result");
        EXPECT_TRUE(std::regex_match(
            log.filename().string(),
            std::regex(R"(\d{8}_\d{6}_)" + std::string(kBarcode) + "_" + verdict + R"(\.csv)")))
            << log.filename();
        const std::string text = e2e::ReadText(run.strLog);
        ASSERT_FALSE(text.empty()) << run.strLog;
        const std::string head = "===== Result log " + std::string(74, '=') + " \r\n";
        const auto block = text.find(head);
        ASSERT_NE(block, std::string::npos) << text.substr(0, 4000);
        const std::string expectedBlock = ExpectedResultBlock(rows, verdict);
        EXPECT_EQ(text.substr(block + head.size(), expectedBlock.size()), expectedBlock);
        EXPECT_NE(text.find("Barcode, " + std::string(kBarcode) + "\r\n"), std::string::npos);
        if (i == 0) {
            for (const std::string& wanted : row.vecLogContains) {
                EXPECT_NE(text.find(wanted), std::string::npos) << wanted;
            }
        }
    }
    // The results store holds one record per log, with the log's verdict and first NG step
    // (runs cut short and error-step runs included), as kovreport reads them back.
    if (!logs.empty()) {
        e2e::Process kovreport;
        ASSERT_TRUE(kovreport.Start(e2e::BinaryDir() + "/bin/kovreport",
                                    {"--dir", station, "--json", station + "/report.json"}, {},
                                    root + "/kovreport.out"));
        ASSERT_EQ(kovreport.Wait(60s), std::optional<int>(0)) << kovreport.Output();
        const std::string json = e2e::ReadText(station + "/report.json");
        std::size_t ng = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const ExpectedRun expected = ChosenOutcome(row.vecRuns[i], runs[i]);
            if (!expected.strFailingStep.empty()) {
                ++ng;
                EXPECT_NE(json.find("{\"step\": \"" + expected.strFailingStep + "\""),
                          std::string::npos)
                    << json;
            }
        }
        EXPECT_NE(json.find("\"runs\": " + std::to_string(logs.size()) + ",\n"), std::string::npos)
            << json;
        EXPECT_NE(json.find("\"ng\": " + std::to_string(ng) + ",\n"), std::string::npos) << json;
    }
    if (row.nExitCode < 0) {
        EXPECT_EQ(*code, allOk ? 0 : 1) << output;
    }
    if (!runs.empty()) {
        EXPECT_NE(output.find(std::string("\nTotal: ") + (allOk ? "OK" : "NG") + "\n"),
                  std::string::npos)
            << output;
    } else {
        EXPECT_EQ(output.find("\nTotal: "), std::string::npos) << output;
    }

    std::size_t at = 0;
    for (const std::string& wanted : row.vecOutputInOrder) {
        const auto found = output.find(wanted, at);
        ASSERT_NE(found, std::string::npos) << "\"" << wanted << "\" after offset " << at << "\n"
                                            << output;
        at = found + wanted.size();
    }
}

// The firmware version text of wrong_fw_version.json.
constexpr const char* kWrongFwVersion = "KTC20_12.34_2.0.9_1.0.3";

std::vector<MatrixCase> MatrixCases() {
    std::vector<MatrixCase> cases;
    auto add = [&cases](MatrixCase matrixCase) { cases.push_back(std::move(matrixCase)); };

    add({.strName = "Default", .strScenario = "default.json", .vecRuns = {{}}});
    add({.strName = "OpenLine",
         .strScenario = "open_line.json",
         .nExitCode = 1,
         .vecRuns = {{"OS Test 1", "Rx Open 5 Line Error!"}},
         .vecLogContains = {", , OK, OK, OK, OK, OK, OPEN, OK, OK, OK, OK, OK, OK, OK, OK, OK, "
                            "OK, OK, OK, OK, OK, \r\n"}});
    add({.strName = "ShortedLines",
         .strScenario = "shorted_rx_3_4.json",
         .nExitCode = 1,
         .vecRuns = {{"OS Test 1", "Rx Short 3, Short 4 Line Error!"}},
         .vecLogContains = {", , OK, OK, OK, SHORT, SHORT, OK, OK, OK, OK, OK, OK, OK, OK, OK, "
                            "OK, OK, OK, OK, OK, OK, \r\n"}});
    add({.strName = "UnstableNode",
         .strScenario = "unstable_node.json",
         .nExitCode = 1,
         .vecRuns = {{"Preprocessing", "Preprocessing Error - Single"}}});
    add({.strName = "OutOfRangeNode",
         .strScenario = "out_of_range_node.json",
         .nExitCode = 1,
         .vecRuns = {{"Cell Single Limit Test", "LimitChk Error!!"}}});
    {
        // Without the cell test the range check is the first to judge the node.
        std::vector<std::string> steps = kStationSteps;
        steps.erase(std::find(steps.begin(), steps.end(), "Cell Single Limit Test"));
        add({.strName = "OutOfRangeNodeRangeCheck",
             .strScenario = "out_of_range_node.json",
             .mapConfig = {{"CELL_TEST_LIMIT_SINGLE_CHK", "0"}},
             .nExitCode = 1,
             .vecSteps = steps,
             .vecRuns = {{"Single Range Check", "RangeChk Single Error!!"}}});
    }
    add({.strName = "SensingDeviation",
         .strScenario = "sensing_deviation.json",
         .nExitCode = 1,
         .vecRuns = {{"Ref-Single", "Sensing Data Error"}}});
    add({.strName = "WrongFirmwareVersion",
         .strScenario = "wrong_fw_version.json",
         .nExitCode = 1,
         .vecRuns = {{"Check FW Version",
                      std::string(kWrongFwVersion) + " != " + e2e::kScenarioFwVersion}},
         .vecLogContains = {"===== FW Version " + std::string(73, '=') +
                            " \r\nTarget Version : " + e2e::kScenarioFwVersion +
                            "\r\nCurrent Version : " + kWrongFwVersion + "\r\n\r\n"}});
    // The controller plays the operator: its scripted GET_EVENT replies draw the regions.
    add({.strName = "DrawingPasses",
         .strScenario = "default.json",
         .mapConfig = {{"DRAWING_SHORT_EX", "3"}},
         .vecSteps = StationStepsAnd({"Short_Ex Rx", "Short_Ex Tx"}),
         .vecRuns = {{}}});
    // The firmware reports each pass with a line byte past the region's lines: a pass names
    // no line, so the regions pass and the run ends OK instead of polling for days.
    add({.strName = "DrawingPassLineBytePastRegion",
         .strScenario = "drawing_pass_line_past_region.json",
         .mapConfig = {{"DRAWING_SHORT_EX", "3"}},
         .vecSteps = StationStepsAnd({"Short_Ex Rx", "Short_Ex Tx"}),
         .vecRuns = {{}}});
    add({.strName = "DrawingFailingRegion",
         .strScenario = "drawing_fail_region.json",
         .mapConfig = {{"DRAWING_SHORT_EX", "1"}},
         .nExitCode = 1,
         .vecSteps = StationStepsAnd({"Short_Ex Rx"}),
         .vecRuns = {{"Short_Ex Rx", "Rx Error = 5 "}},
         .vecLogContains = {"\r\n\r\n==== DRawing Short Test RX" + std::string(25, '=') +
                            "\r\n,,RX Short\r\n,,Region 0, ::Line=\r\n,,Region 1, ::Line=\r\n"
                            ",,Region 2, ::Line=,5\r\n,,Region 3, ::Line=\r\n"
                            ",,Region 4, ::Line=\r\n\r\n"},
         // The one failing region is offered its eight retries.
         .vecOutputInOrder = std::vector<std::string>(8, "[message] Please Retry\n")});
    // Random raw blocks end the block read early (the rest of the frame stays 0), the same
    // way in both reads of preprocessing, so the open/short test sees an unconnected panel.
    add({.strName = "GarbageReplies",
         .strScenario = "garbage_replies.json",
         .nExitCode = 1,
         .vecRuns = {{"OS Test 1", "TSP Open Error!"}}});
    add({.strName = "ReplyLatency", .strScenario = "latency.json", .vecRuns = {{}}});
    // A refused identification read is read once more, so the versions are the controller's.
    // A refused raw block is not: it ends the frame read early (the rest stays 0), and the
    // open/short test sees an unconnected panel.
    add({.strName = "RefusedReads",
         .strScenario = "refused_reads.json",
         .nExitCode = 1,
         .vecRuns = {{"OS Test 1", "TSP Open Error!"}},
         .vecLogContains = {"Bootloader Version Check, OK\r\n"}});
    // Unplugged after 150 commands, in the reads of preprocessing, and back 2 s later. Whether
    // the step's three attempts outlast the absence is a matter of timing: the run fails
    // there or passes on the controller that came back. Either way it ends, the station
    // looks at the bus and identifies the controller again (an identification never runs
    // during a run, so the one after the return is the look after the run), and the second
    // press passes.
    const ExpectedRun lostInPreprocessing = {
        "Preprocessing",
        "Preprocessing Error - Diff",
        {"Preprocessing Error - Single", "Preprocessing Error - TDM"}};
    ExpectedRun mayComeBackInTime = lostInPreprocessing;
    mayComeBackInTime.bMayPass = true;
    add({.strName = "UnplugAndReplug",
         .strScenario = "unplug.json",
         .vecArgs = {"--runs", "2"},
         .nExitCode = -1,
         .vecRuns = {mayComeBackInTime, {}},
         .vecOutputInOrder = {"kovrun: controller identified", "kovrun: TEST (1 of 2)",
                              "[message] PreProcessing Start", "WM_ADD_DEVICE",
                              "kovrun: controller identified", "kovrun: TEST (2 of 2)",
                              "\nRun 2: OK\n"}});
    add({.strName = "UnplugForever",
         .strScenario = "unplug_forever.json",
         .nExitCode = 1,
         .vecRuns = {lostInPreprocessing}});
    add({.strName = "MissingReference",
         .strScenario = "default.json",
         .vecRemoveFiles = {"Reference/KTC20_12.34_2.1_Reference_Mode_S.csv"},
         .nExitCode = 1,
         .vecRuns = {{"Ref-Single", "Reference Empty"}}});
    add({.strName = "OnlyTheEndStep",
         .strScenario = "default.json",
         .bAllStepsOff = true,
         .nExitCode = 2,
         .vecSteps = {},
         .vecRuns = {},
         .vecOutputInOrder = {"[message] Please Select Test Item"}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioMatrix, ::testing::ValuesIn(MatrixCases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& matrixRow) {
                             return matrixRow.param.strName;
                         });

} // namespace
