// kovref against whole stations: good panels (kovsim with the default panel and its seeded
// noise, a different seed per panel) run through kovrun on a station without reference files;
// kovref learns the references from their records; then fresh good panels must pass the
// reference-file open/short tests and Ref-Single/Ref-Diff, and the fault scenarios must fail
// with their comments. Prints the table of pass and fail counts.
//
// KOVREF_LEARN_PANELS (30) and KOVREF_CHECK_PANELS (10) set the numbers of panels; the figures
// of a full run come from KOVREF_CHECK_PANELS=100.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e_harness.h"
#include "kovrun_report_reader.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int EnvCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// One run's outcome: the verdict and the first NG step with its comment.
struct Outcome {
    std::string strVerdict;
    std::string strFailedStep;
    std::string strComment;
    std::string strDetail; // what went wrong around the run, for the failure message
};

Outcome ReadOutcome(const std::string& report) {
    Outcome outcome;
    std::string error;
    const auto parsed = e2e::ReadKovrunReport(report, error);
    if (!parsed) {
        outcome.strDetail = "report not read: " + error;
        return outcome;
    }
    for (const e2e::KovrunRun& run : parsed->vecRuns) {
        outcome.strVerdict = run.strVerdict;
        const e2e::KovrunStep failing = run.FailingStep();
        if (outcome.strFailedStep.empty() && !failing.strName.empty()) {
            outcome.strFailedStep = failing.strName;
            outcome.strComment = failing.strComment;
        }
    }
    return outcome;
}

// A scenario file with every seed of its frames moved to the panel's own.
std::string ReseededScenario(const std::string& file, int panel) {
    const std::string text = e2e::ReadText(file);
    static const std::regex seed(R"("seed": (\d+))");
    std::string out;
    auto at = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), seed), end; it != end; ++it) {
        out.append(at, (*it)[0].first);
        out += "\"seed\": " + std::to_string(panel * 10 + std::stoi((*it)[1]));
        at = (*it)[0].second;
    }
    out.append(at, text.cend());
    return out;
}

// Sets configuration keys of a station folder, adding those the file does not hold before its
// closing line ([SIGNATURE] is never written by the station, only read).
void SetKeys(const std::string& station, const std::map<std::string, std::string>& keys) {
    const std::string path = station + "/Configs/Config_KovAutoTool.ini";
    std::string text = e2e::ReadText(path);
    for (const auto& [key, value] : keys) {
        const std::string head = "[" + key + "]=";
        const auto at = text.find("\r\n" + head);
        if (at != std::string::npos) {
            const auto end = text.find("\r\n", at + 2);
            text.replace(at + 2, end - at - 2, head + value);
        } else {
            text.insert(text.rfind("-----------------------"), head + value + "\r\n");
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class KovrefE2e : public ::testing::Test {
protected:
    void SetUp() override {
        root = e2e::MakeTempDir("kovref");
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

    // Runs one panel per scenario (each with its own simulator), and returns
    // the outcomes in order. With ownStation each panel runs, two at a time, in a copy of the
    // station's configuration and references: kovrun rewrites the configuration when a controller
    // connects, and that rewrite leaves [SIGNATURE] out (the station reads it, never writes it),
    // so every process needs the file as it was set.
    std::vector<Outcome> RunPanels(const std::vector<std::string>& scenarios,
                                   const std::string& tag, bool ownStation) {
        std::vector<Outcome> outcomes(scenarios.size());
        std::atomic<std::size_t> next{0};
        auto worker = [&]() {
            for (std::size_t i = next++; i < scenarios.size(); i = next++) {
                const std::string name = tag + std::to_string(i);
                const std::string simDir = root + "/sim-" + name;
                fs::create_directories(simDir);
                const std::string scenario = root + "/" + name + ".json";
                std::ofstream(scenario, std::ios::binary) << scenarios[i];
                e2e::Simulator simulator(simDir);
                Outcome& outcome = outcomes[i];
                if (!simulator.Start(scenario)) {
                    outcome.strDetail = "kovsim did not start: " + simulator.Output();
                    continue;
                }
                std::string folder = station;
                if (ownStation) {
                    folder = root + "/station-" + name;
                    fs::create_directories(folder);
                    for (const char* part : {"/Configs", "/Reference"}) {
                        fs::copy(station + part, folder + part, fs::copy_options::recursive);
                    }
                }
                char barcode[32];
                std::snprintf(barcode, sizeof barcode, "%s%06zu", tag.c_str(), i);
                e2e::Process kovrun;
                const std::string report = root + "/" + name + ".run.json";
                kovrun.Start(e2e::BinaryDir() + "/bin/kovrun",
                             {"--dir", folder, "--barcode", barcode, "--json", report,
                              "--run-timeout", "60"},
                             {"DEVGATE_SIM_DIR=" + simDir}, root + "/" + name + ".out");
                const auto code = kovrun.Wait(120s);
                simulator.Stop();
                outcome = ReadOutcome(e2e::ReadText(report));
                if (!code || outcome.strVerdict.empty()) {
                    outcome.strDetail = "kovrun: " + kovrun.Output().substr(0, 3000);
                }
            }
        };
        // Panels of one station folder run one after another: a station that starts settles
        // the records its folder's store holds pending, and would take another process's run,
        // whose log is still being written, for one whose log never came.
        if (ownStation) {
            std::thread second(worker);
            worker();
            second.join();
        } else {
            worker();
        }
        return outcomes;
    }

    std::string root;
    std::string station;
};

struct Row {
    std::string strConfig;
    std::string strPanels;
    int nRuns = 0;
    int nPass = 0;
    int nFail = 0;
    std::string strAs; // the failing step and comment every failing run showed
};

TEST_F(KovrefE2e, LearnedReferencesPassGoodPanelsAndFailTheFaults) {
    const int learnPanels = EnvCount("KOVREF_LEARN_PANELS", 30);
    const int checkPanels = EnvCount("KOVREF_CHECK_PANELS", 10);
    const std::string scenarios = e2e::SourceDir() + "/sim/scenarios/";

    // A new firmware's first panels: no sensing reference yet, so the sensing tests are off;
    // the open/short tests judge lines, and the reference-file keys of both tests name the
    // pair the settings dialog fills in.
    e2e::MakeStationFolder(station,
                           {{"FWRESET", "0"},
                            {"SENSING", "0"},
                            {"SENSING1_OS_MIN_Path", "Reference/OS_Single_Min_Ref.csv"},
                            {"SENSING1_OS_MAX_Path", "Reference/OS_Single_Max_Ref.csv"},
                            {"SENSING2_OS_MIN_Path", "Reference/OS_Single_Min_Ref.csv"},
                            {"SENSING2_OS_MAX_Path", "Reference/OS_Single_Max_Ref.csv"}},
                           false);
    for (const auto& entry : fs::directory_iterator(station + "/Reference")) {
        fs::remove(entry.path());
    }
    std::vector<std::string> learn;
    for (int p = 0; p < learnPanels; ++p) {
        learn.push_back(ReseededScenario(scenarios + "default.json", 100 + p));
    }
    std::vector<Row> table;
    {
        const auto outcomes = RunPanels(learn, "LEARN", false);
        Row row{"learning: [SENSING] 0, [SIGNATURE] 0", "good (default.json, own seeds)"};
        for (const Outcome& outcome : outcomes) {
            ++row.nRuns;
            (outcome.strVerdict == "OK" ? row.nPass : row.nFail) += 1;
            EXPECT_EQ(outcome.strVerdict, "OK")
                << outcome.strFailedStep << ": " << outcome.strComment << outcome.strDetail;
        }
        table.push_back(row);
    }

    e2e::Process kovref;
    ASSERT_TRUE(
        kovref.Start(e2e::BinaryDir() + "/bin/kovref",
                     {"learn", "--dir", station, "--min-panels", std::to_string(learnPanels)}, {},
                     root + "/kovref-learn.out"));
    const auto learned = kovref.Wait(120s);
    const std::string learnOutput = kovref.Output();
    std::cout << learnOutput;
    ASSERT_EQ(learned, std::optional<int>(0)) << learnOutput;
    EXPECT_NE(
        learnOutput.find("learned from " + std::to_string(learnPanels) + " panels, 0 left out"),
        std::string::npos)
        << learnOutput;
    // Each mode learned a window of its own, the diff mode's in files of its own.
    EXPECT_NE(learnOutput.find("[SENSING2_OS_MIN_Path] and [SENSING2_OS_MAX_Path] name OS Test "
                               "1's files"),
              std::string::npos)
        << learnOutput;
    for (const char* file :
         {"KTC20_12.34_2.1_Reference_Mode_S.csv", "KTC20_12.34_2.1_Reference_Mode_D.csv",
          "OS_Single_Min_Ref.csv", "OS_Single_Max_Ref.csv", "OS_Diff_Min_Ref.csv",
          "OS_Diff_Max_Ref.csv", "KTC20_12.34_2.1_Reference_Spread.svg"}) {
        EXPECT_TRUE(fs::is_regular_file(station + "/Reference/" + file)) << file;
    }
    auto runCheck = [&](const std::string& tag) {
        e2e::Process check;
        EXPECT_TRUE(check.Start(e2e::BinaryDir() + "/bin/kovref", {"check", "--dir", station}, {},
                                root + "/kovref-check-" + tag + ".out"));
        const auto code = check.Wait(60s);
        std::cout << check.Output();
        return std::make_pair(code, check.Output());
    };

    // The station as it runs from now on: the learned files in every test that reads one.
    // While OS Test 2 still reads OS Test 1's pair, check refuses it, naming the keys.
    SetKeys(station, {{"SENSING", "3"}, {"SIGNATURE", "1"}});
    {
        const auto [code, output] = runCheck("shared");
        EXPECT_EQ(code, std::optional<int>(2)) << output;
        EXPECT_NE(output.find("PROBLEM: [SENSING1_OS_MIN_Path] and [SENSING2_OS_MIN_Path]"),
                  std::string::npos)
            << output;
    }
    auto runAdopt = [&](const std::string& tag) {
        e2e::Process adopt;
        EXPECT_TRUE(adopt.Start(e2e::BinaryDir() + "/bin/kovref", {"adopt", "--dir", station}, {},
                                root + "/kovref-adopt-" + tag + ".out"));
        const auto code = adopt.Wait(60s);
        std::cout << adopt.Output();
        return std::make_pair(code, adopt.Output());
    };
    // adopt names the diff mode's own pair in the keys, through the station's writer.
    {
        const auto [code, output] = runAdopt("keys");
        EXPECT_EQ(code, std::optional<int>(0)) << output;
        EXPECT_NE(output.find("set [SENSING2_OS_MIN_Path]=Reference/OS_Diff_Min_Ref.csv"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("set [SENSING2_OS_MAX_Path]=Reference/OS_Diff_Max_Ref.csv"),
                  std::string::npos)
            << output;
    }
    // Learning again from the same runs: the files are there, the new ones wait beside them
    // until adopt puts them in place (the ones they replace stay as .old).
    {
        e2e::Process again;
        ASSERT_TRUE(
            again.Start(e2e::BinaryDir() + "/bin/kovref",
                        {"learn", "--dir", station, "--min-panels", std::to_string(learnPanels)},
                        {}, root + "/kovref-learn-again.out"));
        ASSERT_EQ(again.Wait(120s), std::optional<int>(0)) << again.Output();
        const auto [checkCode, waiting] = runCheck("waiting");
        EXPECT_NE(waiting.find("learned files waiting"), std::string::npos) << waiting;
        EXPECT_NE(waiting.find("OS_Diff_Min_Ref.csv.new for"), std::string::npos) << waiting;
        const auto [code, output] = runAdopt("new");
        EXPECT_EQ(code, std::optional<int>(0)) << output;
        for (const char* file : {"OS_Single_Min_Ref.csv.old", "OS_Diff_Max_Ref.csv.old",
                                 "KTC20_12.34_2.1_Reference_Mode_S.csv.old"}) {
            EXPECT_TRUE(fs::is_regular_file(station + "/Reference/" + file)) << file;
        }
        EXPECT_FALSE(fs::exists(station + "/Reference/OS_Diff_Min_Ref.csv.new"));
    }
    {
        const auto [code, output] = runCheck("own");
        EXPECT_EQ(code, std::optional<int>(0)) << output;
        EXPECT_NE(output.find("0 problems in the files the configured steps use"),
                  std::string::npos)
            << output;
    }

    // The comment the node test gives the nodes of a fault: open below the minimum, short above.
    auto nodeComment = [](const char* word, std::vector<int> nodes) {
        std::string text = "Node";
        for (const int node : nodes) {
            text += std::string(" ") + word + " " + std::to_string(node) + ",";
        }
        text.pop_back();
        return text + " Error!";
    };
    std::vector<int> openLine;
    for (int y = 0; y < 20; ++y) {
        openLine.push_back(y * 20 + 5);
    }
    struct Fault {
        std::string strScenario;
        std::string strStep;
        std::string strComment;
        std::string strText; // the scenario itself when it is not a file of sim/scenarios
    };
    // One node of the single mode 280 counts low: far outside its own mode's window, inside
    // a window that held both modes.
    const std::string singleNodeLow =
        R"({"comment": "node 105 of the single mode 280 counts low",)"
        R"( "frames": {"single": {"base": 5000, "noise": 4, "seed": 1, "nodes": {"105": -280}},)"
        R"( "diff": {"base": 4500, "noise": 4, "seed": 2}, "tdm": {"base": 3000, "noise": 4,)"
        R"( "seed": 3}, "single3": {"base": 5000, "noise": 4, "seed": 4}}})";
    const std::vector<Fault> nodeFaults = {
        {"open_line.json", "OS Test 1", nodeComment("Open", openLine)},
        {"out_of_range_node.json", "OS Test 1", nodeComment("Short", {210})},
        {"sensing_deviation.json", "OS Test 1",
         nodeComment("Short", {189, 190, 191, 209, 210, 211, 229, 230, 231})},
        {"single node 105 -280 counts", "OS Test 1", nodeComment("Open", {105}), singleNodeLow}};
    const std::vector<Fault> lineFaults = {
        {"open_line.json", "OS Test 1", "Rx Open 5 Line Error!"},
        {"out_of_range_node.json", "Cell Single Limit Test", "LimitChk Error!!"},
        {"sensing_deviation.json", "Ref-Single", "Sensing Data Error"}};

    auto runFaults = [&](const std::string& config, const std::vector<Fault>& faults,
                         const std::string& tag) {
        std::vector<std::string> files;
        for (const Fault& fault : faults) {
            files.push_back(fault.strText.empty() ? e2e::ReadText(scenarios + fault.strScenario)
                                                  : fault.strText);
        }
        const auto outcomes = RunPanels(files, tag, true);
        for (std::size_t i = 0; i < faults.size(); ++i) {
            const Outcome& outcome = outcomes[i];
            Row row{config, faults[i].strScenario, 1};
            (outcome.strVerdict == "OK" ? row.nPass : row.nFail) += 1;
            row.strAs = outcome.strFailedStep + ": " + outcome.strComment;
            EXPECT_EQ(outcome.strVerdict, "NG") << faults[i].strScenario << outcome.strDetail;
            EXPECT_EQ(outcome.strFailedStep, faults[i].strStep) << faults[i].strScenario;
            EXPECT_EQ(outcome.strComment, faults[i].strComment) << faults[i].strScenario;
            table.push_back(row);
        }
    };

    {
        std::vector<std::string> fresh;
        for (int p = 0; p < checkPanels; ++p) {
            fresh.push_back(ReseededScenario(scenarios + "default.json", 5000 + p));
        }
        const auto outcomes = RunPanels(fresh, "FRESH", true);
        Row row{"learned files: [SENSING] 3, [SIGNATURE] 1", "fresh good (other seeds)"};
        for (const Outcome& outcome : outcomes) {
            ++row.nRuns;
            (outcome.strVerdict == "OK" ? row.nPass : row.nFail) += 1;
            if (outcome.strVerdict != "OK") {
                row.strAs = outcome.strFailedStep + ": " + outcome.strComment;
            }
            EXPECT_EQ(outcome.strVerdict, "OK")
                << outcome.strFailedStep << ": " << outcome.strComment << outcome.strDetail;
        }
        table.push_back(row);
    }
    runFaults("learned files: [SENSING] 3, [SIGNATURE] 1", nodeFaults, "NODE");
    SetKeys(station, {{"SIGNATURE", "0"}});
    runFaults("learned sensing files: [SENSING] 3, [SIGNATURE] 0", lineFaults, "LINE");

    std::cout << "\n| configuration | panels | runs | pass | fail | failed as |\n"
              << "|---|---|---|---|---|---|\n";
    for (const Row& row : table) {
        std::cout << "| " << row.strConfig << " | " << row.strPanels << " | " << row.nRuns << " | "
                  << row.nPass << " | " << row.nFail << " | " << row.strAs << " |\n";
    }
}

} // namespace
