// kovrun against kovsim --dongle with [PROTOCOL] 1: the dongle found by search, version and
// panel size through the bridge, TEST through the bridge restart (0xC8), the re-open and
// timer 1002, and the panel tests on frames that came through the bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "e2e_harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The version the dongle reports for the scenario's ver1 bytes, and the prefix of the
// reference files named after it.
constexpr const char* kBridgeFwVersion = "KTC20_12.34_1.5_0.3";
constexpr const char* kBridgeReferencePrefix = "KTC20_12.34_1";

int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class SerialBridgeE2e : public ::testing::Test {
protected:
    void SetUp() override {
        root = e2e::MakeTempDir("serial-e2e");
        simDir = root + "/sim";
        station = root + "/station";
        fs::create_directories(simDir);
        fs::permissions(simDir, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        if (kovsim)
            kovsim->Stop();
        if (HasFailure()) {
            std::printf("--- kovrun ---\n%s\n--- kovsim ---\n%s\n", output.c_str(),
                        kovsim ? kovsim->Output().c_str() : "");
        }
        e2e::RemoveTree(root);
    }

    // A station on the bridge: search for the port, the bridge's version as the target, the
    // references under the names that version gives. The boot loader is not asked through
    // the bridge, so its check is off.
    void MakeBridgeStation(std::map<std::string, std::string> overrides = {}) {
        overrides.emplace("PROTOCOL", "1");
        overrides.emplace("SERIALPORT", "-1");
        overrides.emplace("CHECKBOOTVER", "0");
        overrides.emplace("TARGETFWVER", kBridgeFwVersion);
        e2e::MakeStationFolder(station, overrides, false);
        for (const char* mode : {"S", "D"}) {
            fs::copy_file(station + "/Reference/KTC20_12.34_2.1_Reference_Mode_" +
                              std::string(mode) + ".csv",
                          station + "/Reference/" + kBridgeReferencePrefix + "_Reference_Mode_" +
                              mode + ".csv");
        }
    }

    bool StartDongle(const std::string& scenario) {
        kovsim = std::make_unique<e2e::Process>();
        const std::string file = e2e::SourceDir() + "/sim/scenarios/" + scenario;
        if (!kovsim->Start(e2e::BinaryDir() + "/bin/kovsim",
                           {"--scenario", file, "--sim-dir", simDir, "--dongle", "--log",
                            root + "/kovsim.log"},
                           {}, root + "/kovsim.out"))
            return false;
        return kovsim->WaitForOutput("dongle ", 5s);
    }

    std::optional<int> RunKovrun() {
        e2e::Process kovrun;
        // --verbose: the station's trace joins the output the tests read.
        if (!kovrun.Start(
                e2e::BinaryDir() + "/bin/kovrun",
                {"--dir", station, "--barcode", "SERIAL-1", "--wait-device", "10", "--verbose"},
                {"DEVGATE_SIM_DIR=" + simDir}, root + "/kovrun.out"))
            return std::nullopt;
        const auto code = kovrun.Wait(120s);
        output = kovrun.Output();
        return code;
    }

    std::string SimLog() const { return e2e::ReadText(root + "/kovsim.log"); }

    std::string root, simDir, station, output;
    std::unique_ptr<e2e::Process> kovsim;
};

TEST_F(SerialBridgeE2e, RunThroughTheBridgeEndsOk) {
    MakeBridgeStation();
    ASSERT_TRUE(StartDongle("default.json"));
    const auto code = RunKovrun();
    ASSERT_TRUE(code.has_value()) << "kovrun hung";
    EXPECT_EQ(*code, 0);
    EXPECT_NE(output.find("Total: OK"), std::string::npos);

    // Found by search, identified through the bridge (timer 1002) before TEST and again
    // after the restart that TEST asked for (0xC8), on a re-opened port.
    EXPECT_GE(CountOf(output, "Serial port is connected sucessfully! (115200-n-8-1) Com9"), 2);
    EXPECT_GE(CountOf(output, std::string("current F/W version is ") + kBridgeFwVersion), 2);
    EXPECT_GE(CountOf(output, "X : 20, Y : 20"), 2);
    EXPECT_NE(output.find("I2C Test Start!"), std::string::npos);
    EXPECT_NE(SimLog().find("dongle: restart"), std::string::npos);

    // The panel tests ran on frames that came through the bridge, in each scan mode.
    for (const char* row : {"Check FW Version           OK", "Preprocessing              OK",
                            "OS Test 1                  OK", "OS Test 2                  OK",
                            "Ref-Single                 OK", "Ref-Diff                   OK"})
        EXPECT_NE(output.find(row), std::string::npos) << row;
    EXPECT_NE(output.find("Skipped.."), std::string::npos) << "no firmware reset on the bridge";
    for (const char* mode : {"dongle: scan mode 1", "dongle: scan mode 2", "dongle: scan mode 3"})
        EXPECT_NE(SimLog().find(mode), std::string::npos) << mode;
    EXPECT_EQ(output.find("Enter Test Mode Fail!"), std::string::npos);
    // The panel steps' serial tail went through the bridge.
    EXPECT_EQ(output.find("Serial Bridge Not Ready"), std::string::npos);
}

TEST_F(SerialBridgeE2e, NoiseFramesBetweenRealFramesChangeNothing) {
    MakeBridgeStation();
    ASSERT_TRUE(StartDongle("dongle_noise.json"));
    const auto code = RunKovrun();
    ASSERT_TRUE(code.has_value()) << "kovrun hung";
    EXPECT_EQ(*code, 0);
    EXPECT_NE(output.find("Total: OK"), std::string::npos);
}

TEST_F(SerialBridgeE2e, OpenLineThroughTheBridgeEndsNg) {
    MakeBridgeStation();
    ASSERT_TRUE(StartDongle("open_line.json"));
    const auto code = RunKovrun();
    ASSERT_TRUE(code.has_value()) << "kovrun hung";
    EXPECT_EQ(*code, 1);
    EXPECT_NE(output.find("Total: NG"), std::string::npos);
    EXPECT_NE(output.find("OS Test 1                  NG    Rx Open"), std::string::npos);
}

TEST_F(SerialBridgeE2e, ControllerSilentBehindTheDongleEndsNg) {
    MakeBridgeStation();
    ASSERT_TRUE(StartDongle("dongle_no_controller.json"));
    const auto code = RunKovrun();
    ASSERT_TRUE(code.has_value()) << "kovrun hung";
    EXPECT_EQ(*code, 1);
    // Status 0xFFFF: no version, so the version check fails against the target.
    EXPECT_EQ(output.find("current F/W version is"), std::string::npos);
    EXPECT_NE(output.find("FW Version Check NG"), std::string::npos);
}

} // namespace
