// kovrun against kovsim: exit codes, the printed rows, the JSON report of whole runs, and
// what goes to standard output on a terminal and elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "../devgate/fake_vbus_device.h"
#include "e2e_harness.h"
#include "kovrun_report_reader.h"

namespace {

using namespace std::chrono_literals;

// A pseudo-terminal for a child's standard output; everything written to it is collected.
class PtyCapture {
public:
    PtyCapture() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        path_ = ::ptsname(master_);
        // Held open so that the far side never hangs up; raw, so that "\n" arrives as written.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios settings{};
        if (slave_ < 0 || ::tcgetattr(slave_, &settings) != 0) {
            return;
        }
        ::cfmakeraw(&settings);
        if (::tcsetattr(slave_, TCSANOW, &settings) != 0) {
            return;
        }
        reader_ = std::thread([this] { Collect(); });
    }
    PtyCapture(const PtyCapture&) = delete;
    PtyCapture& operator=(const PtyCapture&) = delete;
    ~PtyCapture() { Stop(); }

    bool Ok() const { return reader_.joinable(); }
    const std::string& Path() const { return path_; }
    // Everything written so far; call once the writer has ended.
    std::string Collected() {
        Stop();
        return text_;
    }

private:
    void Collect() {
        char buffer[4096];
        for (;;) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, 50) > 0) {
                const ssize_t got = ::read(master_, buffer, sizeof buffer);
                if (got > 0) {
                    text_.append(buffer, static_cast<std::size_t>(got));
                } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
                    return;
                }
            } else if (bStop_) {
                return; // the writer is gone and nothing is left to read
            }
        }
    }
    void Stop() {
        bStop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        for (int* fd : {&slave_, &master_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> bStop_{false};
    std::thread reader_;
    std::string text_; // written by the reader thread until Stop() joins it
};

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class KovrunE2e : public ::testing::Test {
protected:
    void SetUp() override {
        root = e2e::MakeTempDir("kovrun");
        ASSERT_FALSE(root.empty());
        simDir = root + "/sim";
        station = root + "/station";
        std::filesystem::create_directories(simDir);
        std::filesystem::create_directories(station);
    }
    void TearDown() override {
        simulator.reset();
        e2e::RemoveTree(root);
    }

    bool StartSimulator(const std::string& scenario = "") {
        simulator = std::make_unique<e2e::Simulator>(simDir);
        return simulator->Start(scenario);
    }

    // Runs kovrun on the station folder; the exit code (nothing when it hung). --verbose puts
    // the station's trace among the output the tests read.
    std::optional<int> RunKovrun(std::vector<std::string> args) {
        args.insert(args.begin(), {"--dir", station, "--json", station + "/run.json", "--verbose"});
        e2e::Process kovrun;
        if (!kovrun.Start(e2e::BinaryDir() + "/bin/kovrun", args, {"DEVGATE_SIM_DIR=" + simDir},
                          root + "/kovrun.out")) {
            return std::nullopt;
        }
        const auto code = kovrun.Wait(90s);
        output = kovrun.Output();
        report = e2e::ReadKovrunReportFile(station + "/run.json", reportError);
        return code;
    }

    // Runs kovrun with its standard output to stdoutPath (a file or a terminal's device) and
    // its standard error to `output`; a file's standard output lands in `standardOutput`.
    std::optional<int> RunKovrunApart(std::vector<std::string> args,
                                      const std::string& stdoutPath) {
        args.insert(args.begin(), {"--dir", station, "--json", station + "/run.json"});
        const std::string errorFile = root + "/kovrun.err";
        e2e::Process kovrun;
        if (!kovrun.Start(e2e::BinaryDir() + "/bin/kovrun", args, {"DEVGATE_SIM_DIR=" + simDir},
                          stdoutPath, errorFile)) {
            return std::nullopt;
        }
        const auto code = kovrun.Wait(90s);
        output = e2e::ReadText(errorFile);
        if (std::filesystem::is_regular_file(stdoutPath)) {
            standardOutput = e2e::ReadText(stdoutPath);
        }
        report = e2e::ReadKovrunReportFile(station + "/run.json", reportError);
        return code;
    }

    std::string root;
    std::string simDir;
    std::string station;
    std::unique_ptr<e2e::Simulator> simulator;
    std::string output;
    std::string standardOutput;
    std::optional<e2e::KovrunReport> report;
    std::string reportError;
};

TEST_F(KovrunE2e, MatchingFirmwareVersionEndsOk) {
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(station,
                           {{"BARCODE", "1"},
                            {"CHECKFWVER", "1"},
                            {"TARGETFWVER", e2e::kScenarioFwVersion},
                            {"LOG", "1"}},
                           true);
    const auto code = RunKovrun({"--barcode", "SIM0000000001"});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    EXPECT_NE(output.find("Total: OK"), std::string::npos) << output;
    EXPECT_NE(output.find("  0  Check Barcode              OK"), std::string::npos) << output;
    EXPECT_NE(output.find("  1  Check FW Version           OK"), std::string::npos) << output;
    ASSERT_TRUE(report) << reportError;
    ASSERT_EQ(report->vecRuns.size(), 1u);
    EXPECT_EQ(report->vecRuns[0].strVerdict, "OK");
    EXPECT_EQ(report->nExitCode, 0);
    // The log named in the output exists and carries the barcode in its name.
    const auto logAt = output.find("Log: ");
    ASSERT_NE(logAt, std::string::npos) << output;
    const std::string logPath = output.substr(logAt + 5, output.find('\n', logAt) - logAt - 5);
    EXPECT_TRUE(std::filesystem::exists(logPath)) << logPath;
    EXPECT_NE(logPath.find("SIM0000000001_OK.csv"), std::string::npos) << logPath;
}

TEST_F(KovrunE2e, DifferentFirmwareVersionEndsNgWithBothTexts) {
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(
        station, {{"BARCODE", "1"}, {"CHECKFWVER", "1"}, {"TARGETFWVER", "KTC20_99.99"}}, true);
    const auto code = RunKovrun({});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 1) << output;
    EXPECT_NE(output.find("Total: NG"), std::string::npos) << output;
    const std::string comment = std::string(e2e::kScenarioFwVersion) + " != KTC20_99.99";
    EXPECT_NE(output.find("Check FW Version           NG    " + comment), std::string::npos)
        << output;
    ASSERT_TRUE(report) << reportError;
    ASSERT_EQ(report->vecRuns.size(), 1u);
    EXPECT_EQ(report->vecRuns[0].FailingStep().strName, "Check FW Version");
    EXPECT_EQ(report->vecRuns[0].FailingStep().strComment, comment);
    // Without --barcode and without a terminal the dialog's default is taken.
    EXPECT_NE(output.find("[barcode] DEFAULTBARCODE999999999"), std::string::npos) << output;
}

// A station set by hand to the per-node reference variant judges the same bad panel NG in
// every process: the rewrite at identification keeps [SIGNATURE], so the second process does
// not fall back to the line test (which passes a node only five counts low).
TEST_F(KovrunE2e, PerNodeReferenceVariantLastsIntoTheNextProcess) {
    const std::string scenario = root + "/node0.json";
    std::ofstream(scenario) << R"({"frames": {"single": {"base": 5000, "nodes": {"0": -5}},)"
                               R"( "diff": {"base": 4500}}})";
    ASSERT_TRUE(StartSimulator(scenario));
    e2e::MakeStationFolder(station,
                           {{"CHECK_OS", "1"},
                            {"SIGNATURE", "1"},
                            {"SENSING1_OS_MIN_Path", "Reference/Min.csv"},
                            {"SENSING1_OS_MAX_Path", "Reference/Max.csv"}},
                           true);
    auto table = [](int first, int rest) {
        std::string text = "Rx,20\r\nTx,20\r\n";
        for (int x = 0; x < 20; ++x) {
            text += "," + std::to_string(x);
        }
        text += "\r\n";
        for (int y = 0; y < 20; ++y) {
            text += std::to_string(y);
            for (int x = 0; x < 20; ++x) {
                text += "," + std::to_string(x == 0 && y == 0 ? first : rest);
            }
            text += "\r\n";
        }
        return text;
    };
    std::ofstream(station + "/Reference/Min.csv", std::ios::binary) << table(5000, 4990);
    std::ofstream(station + "/Reference/Max.csv", std::ios::binary) << table(5010, 5010);
    for (int process = 1; process <= 2; ++process) {
        SCOPED_TRACE("process " + std::to_string(process));
        const auto code = RunKovrun({"--barcode", "NODE0LOW"});
        ASSERT_TRUE(code.has_value()) << output;
        EXPECT_EQ(*code, 1) << output;
        ASSERT_TRUE(report) << reportError;
        ASSERT_EQ(report->vecRuns.size(), 1u);
        EXPECT_EQ(report->vecRuns[0].strVerdict, "NG");
        EXPECT_EQ(report->vecRuns[0].FailingStep().strName, "OS Test 1");
        EXPECT_EQ(report->vecRuns[0].FailingStep().strComment, "Node Open 0 Error!");
        EXPECT_NE(e2e::ReadText(station + "/Configs/Config_KovAutoTool.ini")
                      .find("\r\n[SIGNATURE]=1\r\n----------------------- END"),
                  std::string::npos);
    }
}

TEST_F(KovrunE2e, FirmwareResetSeesTheControllerComeBack) {
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(station,
                           {{"FWRESET", "1"},
                            {"FWRESETWAIT", "2"},
                            {"CHECKFWVER", "1"},
                            {"TARGETFWVER", e2e::kScenarioFwVersion}},
                           true);
    const auto code = RunKovrun({});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    EXPECT_NE(output.find("  0  Reset F/W                  OK"), std::string::npos) << output;
    // The reset made the simulator leave the bus and come back.
    const auto reset = output.find("[step]   0  Reset F/W");
    const auto before = output.rfind("m_nCurrentTest=1", reset);
    ASSERT_NE(before, std::string::npos) << output;
    EXPECT_NE(output.substr(before, reset - before).find("WM_ADD_DEVICE"), std::string::npos)
        << output;
}

TEST_F(KovrunE2e, RepeatCountTwoGivesThreeRunsForOnePress) {
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(
        station,
        {{"CHECKFWVER", "1"}, {"TARGETFWVER", e2e::kScenarioFwVersion}, {"REPEATCNT", "2"}}, true);
    const auto code = RunKovrun({});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n') > 0, true);
    EXPECT_NE(output.find("Run 3: OK"), std::string::npos) << output;
    EXPECT_EQ(output.find("Run 4:"), std::string::npos) << output;
    EXPECT_EQ(output.find("kovrun: TEST (2"), std::string::npos) << "one press only";
    ASSERT_TRUE(report) << reportError;
    ASSERT_EQ(report->vecRuns.size(), 3u);
    EXPECT_EQ(report->vecRuns[2].nRun, 3);
}

// A table image of one table: "KovF" header, one chip, one record at 72, data after it.
std::string WriteTableImage(const std::string& path, std::size_t dataBytes) {
    std::vector<unsigned char> image(88 + dataBytes, 0);
    const unsigned char signature[8] = {'K', 'o', 'v', 'F', 0, 0, 0, 0xA5};
    std::copy(std::begin(signature), std::end(signature), image.begin());
    image[64] = 1;  // chips
    image[65] = 1;  // tables
    image[68] = 72; // header length
    unsigned char* record = image.data() + 72;
    record[2] = 6;  // erase the table's flash
    record[3] = 1;  // 40 ms
    record[4] = 88; // data offset
    record[8] = static_cast<unsigned char>(dataBytes & 0xFF);
    record[9] = static_cast<unsigned char>(dataBytes >> 8);
    for (std::size_t i = 0; i < dataBytes; ++i) {
        image[88 + i] = static_cast<unsigned char>((i * 7 + 3) % 251);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file) {
        std::fwrite(image.data(), 1, image.size(), file);
        std::fclose(file);
    }
    return path;
}

TEST_F(KovrunE2e, FirmwareUpdateRunsThroughTheFlashThreadAndTheWaitStep) {
    // Download mode 200 ms after the request; afterwards the controller reports 2.2.0.
    const std::string scenario = root + "/update.json";
    std::FILE* file = std::fopen(scenario.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("{\"flash\": {\"dfu_enter_ms\": 200, \"versions_after\": {\"ver_ex\": "
               "[75, 84, 67, 20, 0, 0, 18, 52, 2, 2, 0, 1, 0, 3]}}}",
               file);
    std::fclose(file);
    ASSERT_TRUE(StartSimulator(scenario));
    const std::string image = WriteTableImage(root + "/fw_image.bin", 600);
    e2e::MakeStationFolder(
        station, {{"FWUPDATE", "1"}, {"FWFILE", "fw_image.bin"}, {"FWFILEPATH", image}}, true);
    const auto code = RunKovrun({});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    EXPECT_NE(output.find("[message] FW Update OK"), std::string::npos) << output;
    EXPECT_NE(output.find("  0  FW Update                  OK"), std::string::npos) << output;
    // The controller reports the version it has after the update.
    EXPECT_NE(output.find("[fw] KTC20_12.34_2.2.0_1.0.3"), std::string::npos) << output;
}

// A version check that found another version and scheduled the update is judged again on
// the version the controller reports after it: the label, the log's name and Total,
// Result.txt, the results store, the exit code and --json tell one verdict.
TEST_F(KovrunE2e, AVersionCheckIsJudgedAgainAfterTheUpdate) {
    const std::string target = "KTC20_12.34_2.2.0_1.0.3";
    struct Case {
        const char* pszName;
        const char* pszAfter; // ver_ex the controller reports after the update
        int nExit;
        std::string strVerdict;
        std::string strComment;
    };
    const Case cases[] = {
        {"UpdatedToTheTarget", "[75, 84, 67, 20, 0, 0, 18, 52, 2, 2, 0, 1, 0, 3]", 0, "OK",
         std::string(e2e::kScenarioFwVersion) + " != " + target + ", updated to " + target},
        {"UpdatedToAnotherVersion", "[75, 84, 67, 20, 0, 0, 18, 52, 2, 3, 0, 1, 0, 3]", 1, "NG",
         "KTC20_12.34_2.3.0_1.0.3 != " + target},
    };
    const std::string image = WriteTableImage(root + "/fw_image.bin", 600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string scenario = root + "/" + c.pszName + ".json";
        std::ofstream(scenario) << "{\"flash\": {\"dfu_enter_ms\": 200, \"versions_after\": "
                                   "{\"ver_ex\": "
                                << c.pszAfter << "}}}";
        ASSERT_TRUE(StartSimulator(scenario));
        std::filesystem::remove_all(station);
        e2e::MakeStationFolder(station,
                               {{"CHECKFWVER", "1"},
                                {"TARGETFWVER", target},
                                {"FWUPDATE", "1"},
                                {"FWFILE", "fw_image.bin"},
                                {"FWFILEPATH", image},
                                {"AUTOCLOSE", "1"}},
                               true);
        const auto code = RunKovrun({});
        simulator.reset();
        ASSERT_TRUE(code.has_value()) << output;
        EXPECT_EQ(*code, c.nExit) << output;
        EXPECT_NE(output.find("[message] FW Update OK"), std::string::npos) << output;
        // The last verdict on the label.
        const auto label = output.rfind("[status] ");
        ASSERT_NE(label, std::string::npos) << output;
        EXPECT_EQ(output.substr(label, output.find('\n', label) - label),
                  "[status] " + c.strVerdict)
            << output;
        EXPECT_NE(output.find("Total: " + c.strVerdict), std::string::npos) << output;
        ASSERT_TRUE(report) << reportError;
        ASSERT_EQ(report->vecRuns.size(), 1u);
        EXPECT_EQ(report->vecRuns[0].strVerdict, c.strVerdict);
        bool found = false;
        for (const e2e::KovrunStep& step : report->vecRuns[0].vecSteps) {
            if (step.strName == "Check FW Version") {
                found = true;
                EXPECT_EQ(step.strResult, c.strVerdict);
                EXPECT_EQ(step.strComment, c.strComment) << output;
            }
        }
        EXPECT_TRUE(found) << output;
        EXPECT_EQ(e2e::ReadText(station + "/Log/Result.txt").substr(0, 3), c.strVerdict + " ");
        std::vector<std::string> logs;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(station + "/Log")) {
            if (entry.path().extension() == ".csv") {
                logs.push_back(entry.path().string());
            }
        }
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(logs[0].ends_with("_" + c.strVerdict + ".csv")) << logs[0];
        const std::string log = e2e::ReadText(logs[0]);
        EXPECT_NE(log.find("Total, " + c.strVerdict), std::string::npos);
        EXPECT_NE(log.find("FW Version Check, " + c.strVerdict), std::string::npos);
        // The results store, as kovreport reads it.
        e2e::Process kovreport;
        ASSERT_TRUE(kovreport.Start(e2e::BinaryDir() + "/bin/kovreport",
                                    {"--dir", station, "--json", station + "/report.json"}, {},
                                    root + "/kovreport.out"));
        EXPECT_EQ(kovreport.Wait(60s), std::optional<int>(0)) << kovreport.Output();
        const std::string figures = e2e::ReadText(station + "/report.json");
        EXPECT_NE(figures.find(c.strVerdict == "OK" ? "\"ok\": 1" : "\"ng\": 1"), std::string::npos)
            << figures;
    }
}

TEST_F(KovrunE2e, AutoCloseLeavesTheResultSummary) {
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(
        station,
        {{"CHECKFWVER", "1"}, {"TARGETFWVER", e2e::kScenarioFwVersion}, {"AUTOCLOSE", "1"}}, true);
    const auto code = RunKovrun({});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    EXPECT_EQ(e2e::ReadText(station + "/Log/Result.txt"),
              "OK -1\r\n----------------------- END\r\n");
}

TEST_F(KovrunE2e, ARunPastItsBoundIsFailedAndKovrunEnds) {
    ASSERT_TRUE(StartSimulator());
    // The reset waits its full 8 s; kovrun allows the press 1 s.
    e2e::MakeStationFolder(station, {{"FWRESET", "1"}, {"FWRESETWAIT", "8"}}, true);
    const auto started = std::chrono::steady_clock::now();
    const auto code = RunKovrun({"--run-timeout", "1"});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 1) << output;
    EXPECT_NE(output.find("the run did not end within 1 s"), std::string::npos) << output;
    ASSERT_TRUE(report) << reportError;
    ASSERT_FALSE(report->vecRuns.empty());
    EXPECT_EQ(report->vecRuns.back().strLabel, "timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// A run cut short (here by kovrun's bound, in the window by a close) ends without its end or
// error step; its log must not call it OK: the step it was in is recorded NG.
TEST_F(KovrunE2e, ARunCutShortIsLoggedNg) {
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(
        station, {{"BARCODE", "1"}, {"FWRESET", "1"}, {"FWRESETWAIT", "8"}, {"LOG", "1"}}, true);
    const auto code = RunKovrun({"--barcode", "SIM0000000001", "--run-timeout", "1"});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 1) << output;
    const std::vector<std::string> logs = e2e::CsvLogsIn(station + "/Log");
    ASSERT_EQ(logs.size(), 1u) << output;
    EXPECT_NE(logs[0].find("_SIM0000000001_NG.csv"), std::string::npos) << logs[0];
    EXPECT_NE(e2e::ReadText(logs[0]).find("\r\nTotal, NG\r\n"), std::string::npos);
}

// A run whose log cannot be written keeps the verdict the panel earned, but kovrun exits 3
// so that the missing record never passes unseen; so does a --json file it cannot write.
TEST_F(KovrunE2e, ALostLogOrReportExitsThreeAndTheVerdictStays) {
    ASSERT_TRUE(StartSimulator());
    struct Case {
        const char* name;
        void (*spoil)(const std::string& station); // what stands in the log's way
        bool bReportLost;
    };
    const Case cases[] = {
        {"Log is a file",
         [](const std::string& at) {
             std::FILE* file = std::fopen((at + "/Log").c_str(), "wb");
             std::fclose(file);
         },
         false},
        {"Log/Result dangles",
         [](const std::string& at) {
             std::filesystem::create_directories(at + "/Log");
             std::filesystem::create_symlink(at + "/gone", at + "/Log/Result");
         },
         false},
        {"the report's folder is missing", [](const std::string&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(station);
        std::filesystem::create_directories(station);
        c.spoil(station);
        e2e::MakeStationFolder(station, {{"BARCODE", "1"}, {"LOG", "1"}}, true);
        std::vector<std::string> args = {"--barcode", "SIM0000000003"};
        if (c.bReportLost) {
            args.insert(args.end(), {"--json", station + "/no-such-folder/run.json"});
        }
        const auto code = RunKovrun(args);
        ASSERT_TRUE(code.has_value()) << output;
        EXPECT_EQ(*code, 3) << output;
        EXPECT_NE(output.find("Total: OK"), std::string::npos) << output;
        if (c.bReportLost) {
            EXPECT_NE(output.find("no-such-folder/run.json"), std::string::npos) << output;
            EXPECT_EQ(e2e::CsvLogsIn(station + "/Log").size(), 1u) << output;
            continue;
        }
        EXPECT_NE(output.find("[message] Log write failed: " + station + "/Log/Result/"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("[box] Log write failed!"), std::string::npos) << output;
        ASSERT_TRUE(report) << reportError;
        EXPECT_EQ(report->nExitCode, 3);
        ASSERT_EQ(report->vecRuns.size(), 1u);
        EXPECT_EQ(report->vecRuns[0].strVerdict, "OK");
        EXPECT_EQ(report->vecRuns[0].strLog, "");
        EXPECT_TRUE(report->vecRuns[0].bLogFailed);
    }
}

// A barcode of bytes that are no UTF-8: the CSV log keeps them (name and content), and the
// report that names the log stays valid JSON.
TEST_F(KovrunE2e, BarcodeOfInvalidUtf8KeepsItsBytesInTheLogAndTheReportStaysJson) {
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(station, {{"BARCODE", "1"}, {"LOG", "1"}}, true);
    const std::string barcode = "SN\xFF\xFE-0001";
    const auto code = RunKovrun({"--barcode", barcode});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    const std::vector<std::string> logs = e2e::CsvLogsIn(station + "/Log");
    ASSERT_EQ(logs.size(), 1u) << output;
    EXPECT_NE(logs[0].find("_" + barcode + "_OK.csv"), std::string::npos) << logs[0];
    EXPECT_NE(e2e::ReadText(logs[0]).find("Barcode, " + barcode + "\r\n"), std::string::npos);
    // The report is JSON a standard reader takes; the bytes come back escaped (as Latin-1).
    ASSERT_TRUE(report) << reportError;
    ASSERT_EQ(report->vecRuns.size(), 1u);
    const std::string read = report->vecRuns[0].strLog;
    const std::string escaped = "_SN\xC3\xBF\xC3\xBE-0001_OK.csv";
    EXPECT_EQ(read.substr(read.size() - std::min(read.size(), escaped.size())), escaped) << read;
}

// The bus folder holds, besides the simulated controller, five sockets that never answer
// and, listed before the controller, one that answers the identity request with the
// controller's identifiers and then nothing. The station does not hang on them: it says
// the first listed device does not answer, moves on to the next and runs on the controller.
TEST_F(KovrunE2e, SilentSocketsAndAMuteDeviceListedFirstDoNotKeepTheControllerAway) {
    std::vector<std::unique_ptr<fakevbus::FakeVbusDevice>> fakes;
    for (int i = 1; i <= 5; ++i) {
        fakes.push_back(std::make_unique<fakevbus::FakeVbusDevice>(
            simDir, "a-silent-" + std::to_string(i),
            vbus::DeviceInfo{0x2B47, 0x3010, "M", "P", "S", "SILENT-" + std::to_string(i)}));
        fakes.back()->SetSilent(true);
        ASSERT_TRUE(fakes.back()->Start());
    }
    fakes.push_back(std::make_unique<fakevbus::FakeVbusDevice>(
        simDir, "b-mute", vbus::DeviceInfo{0x2B47, 0x3010, "M", "P", "S", "MUTE-1"}));
    fakes.back()->SetSilentAfterInfo(true);
    ASSERT_TRUE(fakes.back()->Start());
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(station, {{"CHECKFWVER", "1"}, {"TARGETFWVER", e2e::kScenarioFwVersion}},
                           true);

    const auto code = RunKovrun({"--wait-device", "30"});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    EXPECT_NE(output.find("[message] controller does not answer (identification)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("  0  Check FW Version           OK"), std::string::npos) << output;
    EXPECT_GT(fakes.back()->Requests(), 1) << "the mute device was asked first";
}

TEST_F(KovrunE2e, OnlyTheEndStepRefusesToStart) {
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(station, {}, true);
    const auto code = RunKovrun({});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 2) << output;
    EXPECT_NE(output.find("[message] Please Select Test Item"), std::string::npos) << output;
}

// A station file that cannot be used: kovrun ends (a FIFO hung it in open() at start-up),
// says why, runs nothing and leaves the file as it was.
struct DamagedFileCase {
    const char* name;
    const char* file;
    bool fifo;        // else the file is cut short before its third section
    const char* said; // a line of the output
};

class KovrunDamagedFile : public KovrunE2e,
                          public ::testing::WithParamInterface<DamagedFileCase> {};

TEST_P(KovrunDamagedFile, EndsWithTwoAndLeavesTheFileAlone) {
    const DamagedFileCase& c = GetParam();
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(station, {{"CHECKFWVER", "1"}, {"LOG", "1"}}, true);
    const std::string path = station + "/Configs/" + c.file;
    std::string before;
    if (c.fifo) {
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
        const std::string whole = e2e::ReadText(path);
        before = whole.substr(0, whole.find("---2.Version"));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    }
    const auto code = RunKovrun({"--wait-device", "3"});
    ASSERT_TRUE(code.has_value()) << "kovrun hung: " << output;
    EXPECT_EQ(*code, 2) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_EQ(output.find("Total:"), std::string::npos) << output;
    EXPECT_TRUE(e2e::CsvLogsIn(station + "/Log").empty());
    if (c.fifo) {
        EXPECT_TRUE(std::filesystem::is_fifo(path));
    } else {
        EXPECT_EQ(e2e::ReadText(path), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, KovrunDamagedFile,
    ::testing::Values(DamagedFileCase{"ConfigurationCutShort", "Config_KovAutoTool.ini", false,
                                      "[message] Config file damaged: no END line"},
                      DamagedFileCase{"ConfigurationIsAFifo", "Config_KovAutoTool.ini", true,
                                      "[message] Config file damaged: not a regular file (a FIFO)"},
                      DamagedFileCase{"IdentifierListIsAFifo", "VID&PID.ini", true,
                                      "no controller identified within 3 s"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(KovrunE2e, NoControllerExitsWithTwo) {
    e2e::MakeStationFolder(station, {{"CHECKFWVER", "1"}}, true);
    const auto code = RunKovrun({"--wait-device", "1"});
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 2) << output;
    EXPECT_NE(output.find("no controller identified within 1 s"), std::string::npos) << output;
}

// A station set to search for the bridge with no bridge anywhere: the search takes no
// built-in port (this machine's ttyS ports included) and the station says "I2C Disconnect",
// so kovrun ends at once instead of starting a run that waits its whole run timeout.
TEST_F(KovrunE2e, NoBridgeIsI2CDisconnectAndNoRunStarts) {
    e2e::MakeStationFolder(station, {{"PROTOCOL", "1"}, {"SERIALPORT", "-1"}, {"CHECK_OS", "1"}},
                           true);
    const auto code = RunKovrun({"--wait-device", "1", "--run-timeout", "600"});
    ASSERT_TRUE(code.has_value()) << "kovrun waited for a run that never began\n" << output;
    EXPECT_EQ(*code, 2) << output;
    EXPECT_NE(output.find("[status] I2C Disconnect"), std::string::npos) << output;
    EXPECT_EQ(output.find("Serial port is connected"), std::string::npos) << output;
    EXPECT_EQ(output.find("kovrun: TEST"), std::string::npos) << output;
}

TEST_F(KovrunE2e, BadArgumentsExitWith64) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--runs", "0"},
                                                 {"--wait-device", "x"},
                                                 {"--frobnicate"},
                                                 {"--barcode", std::string(25, 'B')}}) {
        EXPECT_EQ(RunKovrun(args), 64) << args.front();
    }
}

// The default configuration as scripts/run.sh runs it, standard output not a terminal: it
// holds the run's lines only, a progress line per change; the notes are on standard error
// and the debugger trace is in the station folder's Log/trace.log, on neither stream.
TEST_F(KovrunE2e, FullDefaultConfigurationEndsOkWithOnlyTheRunsLinesOnStandardOutput) {
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(station, {}, false);
    const auto code = RunKovrunApart({"--barcode", "SIM0000000001"}, root + "/kovrun.out");
    ASSERT_TRUE(code.has_value()) << output;
    if (output.find("Step not available") != std::string::npos) {
        GTEST_SKIP() << "a step group of this configuration is not built into kovrun";
    }
    EXPECT_EQ(*code, 0) << standardOutput << output;
    EXPECT_NE(standardOutput.find("\nRun 1: OK\n"), std::string::npos) << standardOutput;
    EXPECT_NE(standardOutput.find("\nTotal: OK\nLog: "), std::string::npos) << standardOutput;
    EXPECT_EQ(standardOutput.find('\r'), std::string::npos) << standardOutput;

    static const std::regex runLine(R"(kovrun: station folder .+|\[(steps|status)\] .+)"
                                    R"(|\[progress\] \d{1,3}%|\[box[^\]]*\] .* \(acknowledged\))"
                                    R"(|Run \d+: (OK|NG)|  #  Operation {18}Result  Comment)"
                                    R"(|[ \d]{3}  \S.*|Total: (OK|NG)|Log: .+)");
    std::string previous;
    for (const std::string& line : LinesOf(standardOutput)) {
        EXPECT_TRUE(std::regex_match(line, runLine)) << "not a line of the run: " << line;
        EXPECT_NE(line, previous) << "a line per change";
        previous = line;
    }
    for (const char* traced : {"WM_ADD_DEVICE", "DeviceUpdateOrigin", "DG_Open", "bTestNext"}) {
        EXPECT_EQ(output.find(traced), std::string::npos) << traced << " on the terminal\n"
                                                          << output;
    }
    const std::string trace = e2e::ReadText(station + "/Log/trace.log");
    EXPECT_NE(trace.find("WM_ADD_DEVICE VID_"), std::string::npos) << trace;
    // The second figure is the step tick count, which load changes; the step is what counts.
    EXPECT_NE(trace.find("ext_stTestPara.bTestNext 13 "), std::string::npos) << trace;
    EXPECT_NE(output.find("\n[message] Start Test\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\n[step]  13  Ref-Diff                   OK\n"), std::string::npos)
        << output;
}

// On a terminal the progress is one bar rewritten in place, ended before the next line;
// --verbose echoes each debugger trace line on standard error as well, never among the
// run's lines.
TEST_F(KovrunE2e, ProgressBarOnATerminalAndTheTraceEchoedWithVerbose) {
    ASSERT_TRUE(StartSimulator());
    e2e::MakeStationFolder(
        station, {{"BARCODE", "1"}, {"CHECKFWVER", "1"}, {"TARGETFWVER", e2e::kScenarioFwVersion}},
        true);
    PtyCapture terminal;
    ASSERT_TRUE(terminal.Ok());
    const auto code = RunKovrunApart({"--barcode", "SIM0000000001", "--verbose"}, terminal.Path());
    const std::string shown = terminal.Collected();
    ASSERT_TRUE(code.has_value()) << shown;
    EXPECT_EQ(*code, 0) << shown;
    EXPECT_EQ(shown.find("[progress]"), std::string::npos) << shown;
    static const std::regex bar(R"(\r\[[#.]{40}\] {1,3}\d{1,3}%)");
    int bars = 0;
    for (auto it = std::sregex_iterator(shown.begin(), shown.end(), bar);
         it != std::sregex_iterator(); ++it) {
        const std::size_t after = static_cast<std::size_t>(it->position() + it->length());
        ASSERT_LT(after, shown.size());
        EXPECT_TRUE(shown[after] == '\r' || shown[after] == '\n')
            << "a line ran into the bar at " << after << ":\n"
            << shown;
        ++bars;
    }
    EXPECT_GT(bars, 1) << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\r'), bars) << "a \\r only to redraw\n"
                                                                  << shown;
    EXPECT_EQ(shown.find("trace: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nTotal: OK\n"), std::string::npos) << shown;
    EXPECT_NE(output.find("\ntrace: WM_ADD_DEVICE "), std::string::npos) << output;
    EXPECT_NE(e2e::ReadText(station + "/Log/trace.log").find("WM_ADD_DEVICE "), std::string::npos);
}

} // namespace
