// Whole updates through kovrun against kovsim: a station folder with an image named in its
// configuration, one simulated controller, one run. The simulator's flashed bytes
// (flash.dump) must equal the image's data, and kovrun's rows and verdict tell the rest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_builder.h"

extern char** environ;

namespace fwtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string BinaryDir() {
    const char* dir = std::getenv("KOV_BINARY_DIR");
    return dir ? dir : KOV_TEST_BINARY_DIR;
}

std::string SourceDir() {
    const char* dir = std::getenv("KOV_SOURCE_DIR");
    return dir ? dir : KOV_TEST_SOURCE_DIR;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts argv with standard output and error into outPath; extra entries "NAME=value" are
// added to the environment.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outPath,
            const std::vector<std::string>& extraEnv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> env(extraEnv);
    for (char** entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Exit code, or -1 when it had to be killed after the time limit.
int WaitForExit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Sets "[KEY]=value" lines of a configuration file, keeping its CR LF line ends.
void SetConfigKeys(const std::string& path, const std::map<std::string, std::string>& keys) {
    std::string text = ReadText(path);
    for (const auto& [key, value] : keys) {
        const std::regex line("\\[" + key + "\\]=[^\\r\\n]*");
        ASSERT_TRUE(std::regex_search(text, line)) << key;
        text = std::regex_replace(text, line, "[" + key + "]=" + value);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The flashed runs the simulator reports in flash.dump.map: (address, bytes), device 0.
std::vector<std::pair<std::uint32_t, Bytes>> FlashedRuns(const std::string& dump) {
    std::vector<std::pair<std::uint32_t, Bytes>> runs;
    const Bytes span = ReadFile(dump);
    std::istringstream map(ReadText(dump + ".map"));
    std::string device, number, addressWord, lengthWord;
    std::string address;
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    bool first = true;
    while (map >> device >> number >> addressWord >> address >> lengthWord >> length) {
        const auto at = static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
        if (first)
            lowest = at;
        first = false;
        if (number != "0" || at - lowest + length > span.size())
            continue;
        runs.emplace_back(
            at, Bytes(span.begin() + (at - lowest), span.begin() + (at - lowest + length)));
    }
    return runs;
}

struct RunResult {
    int nExit = -1;
    std::string strOutput;
    std::string strSimLog;
    bool bSimRefusedScenario = false;
    std::string strSimOutput;
};

class FirmwareE2E : public ::testing::Test {
protected:
    void SetUp() override {
        station_ = folder_.File("station");
        simDir_ = folder_.File("bus");
        fs::create_directories(station_);
        fs::create_directory(simDir_);
        fs::permissions(simDir_, fs::perms::owner_all);
        fs::copy(SourceDir() + "/sim/station", station_, fs::copy_options::recursive);
        dump_ = folder_.File("flash.dump");
        // Quick runs: no firmware reset wait, no firmware version check (so the update
        // runs and the check leaves no verdict of its own).
        SetConfigKeys(Config(), {{"FWRESET", "0"}, {"CHECKFWVER", "0"}});
    }

    std::string Config() const { return station_ + "/Configs/Config_KovAutoTool.ini"; }

    std::string PutImage(const std::string& name, const Bytes& image) {
        const std::string path = station_ + "/" + name;
        WriteFile(path, image);
        return path;
    }

    // The default scenario with flash settings; flashExtra is appended inside "flash".
    void WriteScenario(const std::string& flashExtra) {
        std::string text = ReadText(SourceDir() + "/sim/scenarios/default.json");
        const std::string flash =
            "\"flash\": { \"dfu_enter_ms\": 200, \"dump\": \"" + dump_ + "\"" + flashExtra + " }";
        text = std::regex_replace(text, std::regex("\"flash\": \\{[^}]*\\}"), flash);
        scenario_ = folder_.File("scenario.json");
        std::ofstream(scenario_) << text;
    }

    RunResult Run() {
        RunResult result;
        const std::string simOut = folder_.File("kovsim.out");
        const std::string simLog = folder_.File("kovsim.log");
        const pid_t sim = Spawn({BinaryDir() + "/bin/kovsim", "--scenario", scenario_, "--sim-dir",
                                 simDir_, "--log", simLog},
                                simOut, {});
        EXPECT_GT(sim, 0);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (ReadText(simOut).find("ready ") == std::string::npos && Clock::now() < deadline) {
            if (::waitpid(sim, &status, WNOHANG) == sim) {
                result.bSimRefusedScenario = true;
                result.strSimOutput = ReadText(simOut);
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string runOut = folder_.File("kovrun.out");
        // --verbose: the station's trace joins the output the tests read.
        const pid_t run = Spawn({BinaryDir() + "/bin/kovrun", "--dir", station_, "--barcode", "E2E",
                                 "--wait-device", "10", "--run-timeout", "150", "--verbose"},
                                runOut, {"DEVGATE_SIM_DIR=" + simDir_});
        EXPECT_GT(run, 0);
        result.nExit = WaitForExit(run, std::chrono::seconds(180));
        ::kill(sim, SIGTERM); // the simulator writes flash.dump as it ends
        WaitForExit(sim, std::chrono::seconds(10));
        result.strOutput = ReadText(runOut);
        result.strSimLog = ReadText(simLog);
        return result;
    }

    static bool Has(const std::string& text, const std::string& pattern) {
        return std::regex_search(text, std::regex(pattern));
    }

    TempFolder folder_;
    std::string station_;
    std::string simDir_;
    std::string scenario_;
    std::string dump_;
};

// Firmware version text after the update: ver_ex with the last field 1.0.4 (was 1.0.3), so
// that the sensing references named after "KTC20_12.34_2.1" still apply.
const char* kVersionsAfter =
    ", \"versions_after\": { \"ver_ex\": [75, 84, 67, 20, 0, 0, 18, 52, 2, 1, 0, 1, 0, 4] }";
const char* kNewFwVersion = "KTC20_12.34_2.1.0_1.0.4";

TEST_F(FirmwareE2E, TableImageWithTwoTablesAndARemainderPacket) {
    std::vector<TableSpec> tables(2);
    tables[0] = {0x00, 6, 5, 0x00001000, Pattern(1000, 1)}; // 16 packets + 40 bytes
    tables[1] = {0x00, 5, 0, 0x00008000, Pattern(300, 2)};  // 5 packets, no erase
    const std::string image = PutImage("fw_table.bin", BuildTableImage(1, tables));
    SetConfigKeys(Config(), {{"FWUPDATE", "1"}, {"FWFILE", "fw_table.bin"}, {"FWFILEPATH", image}});
    WriteScenario(kVersionsAfter);

    const RunResult run = Run();

    ASSERT_FALSE(run.bSimRefusedScenario) << run.strSimOutput;
    EXPECT_EQ(run.nExit, 0) << run.strOutput;
    EXPECT_TRUE(Has(run.strOutput, "\\n *\\d+ +FW Update +OK")) << run.strOutput;
    EXPECT_TRUE(Has(run.strOutput, "\\[fw\\] " + std::string(kNewFwVersion)));
    EXPECT_TRUE(Has(run.strOutput, "\\[message\\] FW Update OK"));
    EXPECT_TRUE(Has(run.strOutput, "\\[update\\] 100\\.00%"));
    EXPECT_TRUE(Has(run.strOutput, "Total: OK"));
    const auto runs = FlashedRuns(dump_);
    ASSERT_EQ(runs.size(), 2u) << run.strSimLog;
    EXPECT_EQ(runs[0].first, 0x1000u);
    EXPECT_EQ(runs[0].second, tables[0].data);
    EXPECT_EQ(runs[1].first, 0x8000u);
    EXPECT_EQ(runs[1].second, tables[1].data);
}

TEST_F(FirmwareE2E, LegacyImage) {
    const Bytes data = Pattern(1000, 3);
    const std::string image = PutImage("fw_legacy.bin", BuildLegacyImage(data));
    SetConfigKeys(Config(),
                  {{"FWUPDATE", "1"}, {"FWFILE", "fw_legacy.bin"}, {"FWFILEPATH", image}});
    WriteScenario(kVersionsAfter);

    const RunResult run = Run();

    ASSERT_FALSE(run.bSimRefusedScenario) << run.strSimOutput;
    EXPECT_EQ(run.nExit, 0) << run.strOutput;
    EXPECT_TRUE(Has(run.strOutput, "\\n *\\d+ +FW Update +OK")) << run.strOutput;
    EXPECT_TRUE(Has(run.strOutput, "\\[fw\\] " + std::string(kNewFwVersion)));
    EXPECT_TRUE(Has(run.strOutput, "Total: OK"));
    const auto runs = FlashedRuns(dump_);
    ASSERT_EQ(runs.size(), 1u) << run.strSimLog;
    EXPECT_EQ(runs[0].first, 0u);
    EXPECT_EQ(runs[0].second, data);
}

// Refusals of FLASH_WRITE: each fails one whole attempt.
TEST_F(FirmwareE2E, FourRefusalsThenSuccessPassSilently) {
    std::vector<TableSpec> tables(1);
    tables[0] = {0x00, 6, 1, 0x2000, Pattern(250, 4)};
    const std::string image = PutImage("fw_table.bin", BuildTableImage(1, tables));
    SetConfigKeys(Config(), {{"FWUPDATE", "1"}, {"FWFILE", "fw_table.bin"}, {"FWFILEPATH", image}});
    WriteScenario(std::string(kVersionsAfter) + ", \"fail\": [{\"command\": 185, \"times\": 4}]");

    const RunResult run = Run();

    ASSERT_FALSE(run.bSimRefusedScenario) << run.strSimOutput;
    EXPECT_EQ(run.nExit, 0) << run.strOutput;
    EXPECT_FALSE(Has(run.strOutput, "\\[message\\] USB_CMD_FLASH_WRITE Error")) << run.strOutput;
    EXPECT_TRUE(Has(run.strOutput, "Update retry 4 after: USB_CMD_FLASH_WRITE Error"));
    EXPECT_TRUE(Has(run.strOutput, "\\n *\\d+ +FW Update +OK"));
    const auto runs = FlashedRuns(dump_);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].second, tables[0].data);
}

TEST_F(FirmwareE2E, SixRefusalsFailTheStepWithTheLastCode) {
    std::vector<TableSpec> tables(1);
    tables[0] = {0x00, 6, 1, 0x2000, Pattern(250, 4)};
    const std::string image = PutImage("fw_table.bin", BuildTableImage(1, tables));
    SetConfigKeys(Config(), {{"FWUPDATE", "1"}, {"FWFILE", "fw_table.bin"}, {"FWFILEPATH", image}});
    WriteScenario(", \"fail\": [{\"command\": 185, \"times\": 6}]");

    const RunResult run = Run();

    ASSERT_FALSE(run.bSimRefusedScenario) << run.strSimOutput;
    EXPECT_EQ(run.nExit, 1) << run.strOutput;
    EXPECT_TRUE(Has(run.strOutput, "\\[message\\] USB_CMD_FLASH_WRITE Error")) << run.strOutput;
    EXPECT_TRUE(Has(run.strOutput, "\\n *\\d+ +FW Update +NG +FW Update Fail"));
    EXPECT_TRUE(Has(run.strOutput, "Total: NG"));
    // The code shows once: the five failures before it stayed silent.
    const std::regex code("\\[message\\] USB_CMD_FLASH_WRITE Error");
    EXPECT_EQ(std::distance(std::sregex_iterator(run.strOutput.begin(), run.strOutput.end(), code),
                            std::sregex_iterator()),
              1);
}

// The controller leaves the bus in the middle of the transfer and never comes back: the
// attempt fails, the next ones find no controller in DFU mode, and the step fails after
// the bounded number of tries instead of waiting for ever.
TEST_F(FirmwareE2E, ControllerGoneMidUpdateEndsTheRunNg) {
    std::vector<TableSpec> tables(1);
    tables[0] = {0x00, 5, 0, 0x0, Pattern(3000, 6)}; // 50 packets
    const std::string image = PutImage("fw_table.bin", BuildTableImage(1, tables));
    SetConfigKeys(Config(), {{"FWUPDATE", "1"}, {"FWFILE", "fw_table.bin"}, {"FWFILEPATH", image}});
    WriteScenario("");
    // Identification and the steps before the update take fewer than 20 commands.
    std::string text = ReadText(scenario_);
    text = std::regex_replace(text, std::regex("\"faults\": \\{"),
                              "\"faults\": { \"unplug_after\": 40, ");
    std::ofstream(scenario_) << text;

    const auto start = Clock::now();
    const RunResult run = Run();

    ASSERT_FALSE(run.bSimRefusedScenario) << run.strSimOutput;
    EXPECT_EQ(run.nExit, 1) << run.strOutput;
    EXPECT_TRUE(Has(run.strSimLog, "unplugged after 40 commands")) << run.strSimLog;
    EXPECT_TRUE(Has(run.strOutput, "\\n *\\d+ +FW Update +NG +Enter DFU Mode Fail"))
        << run.strOutput;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
}

// A boot loader update after a failed boot loader version check: the update succeeds, and
// the check is judged again on the version after it, so the check, the label, the log and
// the exit code all say OK. The controller must come back in download mode after a boot
// loader update.
TEST_F(FirmwareE2E, BootLoaderUpdateAfterFailedCheckJudgesTheCheckAgain) {
    std::vector<TableSpec> tables(1);
    tables[0] = {0x00, 6, 2, 0x0, Pattern(200, 5)};
    const std::string image = PutImage("boot_table.bin", BuildTableImage(1, tables));
    SetConfigKeys(Config(), {{"CHECKBOOTVER", "1"},
                             {"TARGETBOOTVER", "KBLD_01_v1.3.0"},
                             {"BOOTUPDATE", "1"},
                             {"BOOTFILE", "boot_table.bin"},
                             {"BOOTFILEPATH", image},
                             {"CHECK_OS", "0"},
                             {"CHECK_TDM", "0"},
                             {"TDM", "0"},
                             {"SENSING", "0"},
                             {"CELL_TEST_LIMIT_SINGLE_CHK", "0"},
                             {"CELL_TEST_LIMIT_DIFF_CHK", "0"},
                             {"RANGECHK_SINGLE", "0"},
                             {"RANGECHK_DIFF", "0"}});
    WriteScenario(", \"mode_after\": \"dfu\", \"versions_after\": "
                  "{ \"boot\": [75, 66, 76, 68, 1, 1, 3, 0] }");

    const RunResult run = Run();

    if (run.bSimRefusedScenario && Has(run.strSimOutput, "mode_after")) {
        GTEST_SKIP() << "kovsim has no flash.mode_after (download mode after a boot loader "
                        "update): "
                     << run.strSimOutput;
    }
    ASSERT_FALSE(run.bSimRefusedScenario) << run.strSimOutput;
    EXPECT_TRUE(Has(run.strOutput, "\\n *\\d+ +Check Bootloader Version +OK +KBLD_01_v1\\.2\\.0 != "
                                   "KBLD_01_v1\\.3\\.0, updated to KBLD_01_v1\\.3\\.0"))
        << run.strOutput;
    EXPECT_TRUE(Has(run.strOutput, "\\n *\\d+ +Bootloader Update +OK")) << run.strOutput;
    EXPECT_TRUE(Has(run.strOutput, "\\[status\\] OK\\n")) << run.strOutput;
    EXPECT_TRUE(Has(run.strOutput, "_OK\\.csv")) << "the log's verdict";
    EXPECT_EQ(run.nExit, 0);
    const auto runs = FlashedRuns(dump_);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].second, tables[0].data);
}

} // namespace
} // namespace fwtest
