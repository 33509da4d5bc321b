// The station object's look at the bus after a run, against kovsim on the virtual bus: a
// controller still there changes nothing, one gone is shown as unplugged, one that left
// during the run and came back is identified again with the run's verdict kept.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../e2e/e2e_harness.h"
#include "app/station.h"
#include "config/test_config.h"
#include "sequencing/run_driver.h"
#include "station_model/run_state.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RecordingPanel final : public QuietOperatorPanel {
public:
    void SetStatusLabel(const std::string& text, Rgb, int) override { labels.push_back(text); }
    void AppendMessage(const std::string& text) override { messages.push_back(text); }
    void SetFwVersionText(const std::string& text) override { fwVersions.push_back(text); }
    void SetBootVersionText(const std::string& text) override { bootVersions.push_back(text); }
    void SetDeviceSize(int x, int y) override { sizes.emplace_back(x, y); }
    void KeepRunPicture(int) override { ++kept; }
    void ClearRunPicture() override { ++cleared; }
    std::atomic<int> kept{0};
    std::atomic<int> cleared{0};
    std::vector<std::string> labels;
    std::vector<std::string> messages;
    std::vector<std::string> fwVersions;
    std::vector<std::string> bootVersions;
    std::vector<std::pair<int, int>> sizes;
};

class QuietDialogs final : public OperatorDialogs {
public:
    void MessageBox(const std::string&, const std::string&) override {}
    bool AskBarcode(std::string&) override { return false; }
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }
};

bool ProcessUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

class StationBus : public ::testing::Test {
protected:
    void SetUp() override {
        root = e2e::MakeTempDir("station-bus");
        ASSERT_FALSE(root.empty());
        simDir = root + "/sim";
        station = root + "/station";
        std::filesystem::create_directories(simDir);
        e2e::MakeStationFolder(station, {{"BARCODE", "0"}}, false);
        ::setenv("DEVGATE_SIM_DIR", simDir.c_str(), 1);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(station);
        SetOperatorInterfaces(&panel, &dialogs);
    }
    void TearDown() override {
        SetOperatorInterfaces(nullptr, nullptr);
        std::filesystem::current_path(previous);
        e2e::RemoveTree(root);
    }
    // A run's end as the end or error step reports it, from a thread of its own.
    static void EndRun(Station& object) {
        std::thread run([&] { object.OnRunEnded(); });
        run.join();
    }

    std::string root;
    std::string simDir;
    std::string station;
    std::filesystem::path previous;
    RecordingPanel panel;
    QuietDialogs dialogs;
};

TEST_F(StationBus, TheBusDecidesWhatTheRunsEndShows) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    Station object(StationFolders{station, "."});
    ASSERT_EQ(object.Initialise(), StartupCheck::Ok);
    object.SetupDeviceLink();
    ASSERT_TRUE(ProcessUntil([] { return nDeviceState == DEVICE_STATE_READY; }, 5000ms));
    int finished = 0;
    QObject::connect(&object, &Station::runFinished, [&](bool, qint64) { ++finished; });

    // Still there: nothing changes, the run is counted once.
    EndRun(object);
    EXPECT_TRUE(object.IsRunEndCheckPending());
    ASSERT_TRUE(ProcessUntil([&] { return !object.IsRunEndCheckPending(); }, 2000ms));
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(object.RecheckControllerAfterRun(), ControllerAfterRun::Present);
    EXPECT_EQ(finished, 1); // a direct look is not a run

    // Leaves during a run and comes back before it ends: identified again, the label kept.
    // The run is only requested (timer 1005 is stopped, so no run thread starts): device
    // notices are handled as during a run.
    object.KillTimer(ENUM_TIMER_START_RUN);
    ext_stTestPara.bTestStart = true;
    simulator.Stop();
    ASSERT_TRUE(ProcessUntil(
        [&] {
            return std::find(panel.messages.begin(), panel.messages.end(),
                             "Controller disconnected\r\n") != panel.messages.end();
        },
        5000ms));
    bDeviceArrived = false;
    ASSERT_TRUE(simulator.Start());
    ASSERT_TRUE(ProcessUntil([] { return bDeviceArrived.load(); }, 5000ms)); // its arrival
    // Its return is said, once.
    EXPECT_TRUE(ProcessUntil(
        [&] {
            return std::count(panel.messages.begin(), panel.messages.end(),
                              "Controller back\r\n") == 1;
        },
        2000ms));
    ext_stTestPara.bTestStart = false;
    const std::size_t labelsBefore = panel.labels.size();
    panel.fwVersions.clear();
    EXPECT_EQ(object.RecheckControllerAfterRun(), ControllerAfterRun::Returned);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_UNKNOWN);
    ASSERT_TRUE(ProcessUntil([] { return nDeviceState == DEVICE_STATE_READY; }, 5000ms));
    EXPECT_EQ(panel.labels.size(), labelsBefore);
    EXPECT_EQ(panel.fwVersions, std::vector<std::string>{e2e::kScenarioFwVersion});

    // Gone for good: state 3, and TEST answers "Device Empty".
    simulator.Stop();
    ProcessUntil([] { return nDeviceState == DEVICE_STATE_NONE; }, 5000ms);
    nDeviceState = DEVICE_STATE_READY; // as the error step would leave it
    EndRun(object);
    EXPECT_EQ(object.TestButton(), TestButtonResult::NoDevice); // looks first
    EXPECT_FALSE(object.IsRunEndCheckPending());
    EXPECT_EQ(nDeviceState, DEVICE_STATE_NONE);
    EXPECT_EQ(finished, 2);
}

// Unplugged between runs: nothing of the controller stays beside "Device Empty".
TEST_F(StationBus, AnIdleUnplugClearsSizeAndVersions) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    Station object(StationFolders{station, "."});
    ASSERT_EQ(object.Initialise(), StartupCheck::Ok);
    object.SetupDeviceLink();
    ASSERT_TRUE(ProcessUntil(
        [&] { return nDeviceState == DEVICE_STATE_READY && !panel.sizes.empty(); }, 5000ms));
    ASSERT_EQ(panel.sizes.back(), std::make_pair(20, 20));
    ASSERT_EQ(panel.fwVersions.back(), e2e::kScenarioFwVersion);

    simulator.Stop();
    ASSERT_TRUE(ProcessUntil([] { return nDeviceState == DEVICE_STATE_NONE; }, 5000ms));
    EXPECT_EQ(panel.sizes.back(), std::make_pair(0, 0));
    EXPECT_EQ(panel.fwVersions.back(), "");
    ASSERT_FALSE(panel.bootVersions.empty());
    EXPECT_EQ(panel.bootVersions.back(), "");
}

// The picture a run leaves belongs to its panel: the run's own controller identified again
// keeps it; another controller clears it.
TEST_F(StationBus, OnlyAnotherControllerClearsTheLastRunsPicture) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    Station object(StationFolders{station, "."});
    ASSERT_EQ(object.Initialise(), StartupCheck::Ok);
    int identified = 0;
    QObject::connect(&object, &Station::controllerIdentified, [&] { ++identified; });
    object.SetupDeviceLink();
    ASSERT_TRUE(ProcessUntil([&] { return identified == 1; }, 5000ms));
    const int clearedAtStart = panel.cleared;

    ASSERT_EQ(object.TestButton(), TestButtonResult::RunRequested);
    ASSERT_TRUE(ProcessUntil(
        [&] {
            return panel.kept == 1 && !IsTestRunThreadActive() && !object.IsRunEndCheckPending();
        },
        30000ms));
    // Identified again while it stayed on the bus (as after any device notice).
    bDeviceArrived = true;
    object.SetTimer(ENUM_TIMER_IDENTIFY_USB, 100);
    ASSERT_TRUE(ProcessUntil([&] { return identified == 2; }, 5000ms));
    EXPECT_EQ(panel.cleared, clearedAtStart);

    // Another panel plugged in after this one was pulled.
    simulator.Stop();
    ASSERT_TRUE(ProcessUntil([] { return nDeviceState == DEVICE_STATE_NONE; }, 5000ms));
    const std::string other = root + "/other_panel.json";
    std::ofstream(other, std::ios::binary) << R"({"usb": {"serial": "SIM0002"}})";
    ASSERT_TRUE(simulator.Start(other));
    ASSERT_TRUE(ProcessUntil([&] { return identified == 3; }, 8000ms));
    EXPECT_EQ(panel.cleared, clearedAtStart + 1);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
