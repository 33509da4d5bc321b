// The station object against kovsim in this process: identification, the configuration's
// read and rewrite, losing the controller and finding it again.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

#include "app/station.h"
#include "config/test_config.h"
#include "e2e_harness.h"
#include "link/usb_protocol.h"
#include "sequencing/run_driver.h"
#include "station_model/run_state.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

class RecordingPanel final : public QuietOperatorPanel {
public:
    void SetStatusLabel(const std::string& text, Rgb, int) override { Add(labels, text); }
    void AppendMessage(const std::string& text) override { Add(messages, text); }
    void SetDeviceIds(const std::string& text) override { Add(deviceIds, text); }
    void SetDeviceSize(int x, int y) override {
        Add(sizes, std::to_string(x) + " x " + std::to_string(y));
    }
    void SetFwVersionText(const std::string& text) override { Add(fwVersions, text); }
    void SetBootVersionText(const std::string& text) override { Add(bootVersions, text); }

    std::string Last(const std::vector<std::string>& list) const {
        std::lock_guard<std::mutex> lock(mutex);
        return list.empty() ? std::string("(none)") : list.back();
    }

    mutable std::mutex mutex; //!< Protects the lists
    std::vector<std::string> labels, messages, deviceIds, sizes, fwVersions, bootVersions;

private:
    void Add(std::vector<std::string>& list, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(text);
    }
};

class QuietDialogs final : public OperatorDialogs {
public:
    void MessageBox(const std::string&, const std::string&) override {}
    bool AskBarcode(std::string&) override { return false; }
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }
};

class StationE2e : public ::testing::Test {
protected:
    void SetUp() override {
        root = e2e::MakeTempDir("station");
        ASSERT_FALSE(root.empty());
        simDir = root + "/sim";
        station = root + "/station";
        std::filesystem::create_directories(simDir);
        std::filesystem::create_directories(station);
        // The virtual bus looks here for this test's simulator only.
        ::setenv("DEVGATE_SIM_DIR", simDir.c_str(), 1);
        SetOperatorInterfaces(&panel, &dialogs);
    }
    void TearDown() override {
        SetOperatorInterfaces(nullptr, nullptr);
        e2e::RemoveTree(root);
    }

    std::string root;
    std::string simDir;
    std::string station;
    RecordingPanel panel;
    QuietDialogs dialogs;
};

TEST_F(StationE2e, IdentifiesTheControllerAndRewritesTheConfiguration) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    e2e::MakeStationFolder(station, {}, false);
    const std::string configPath = station + "/Configs/Config_KovAutoTool.ini";
    {
        // A key the station does not know: the rewrite after identification drops it.
        std::FILE* file = std::fopen(configPath.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fputs("[NOT_A_KEY]=1\r\n", file);
        std::fclose(file);
    }

    Station object({station, station});
    int identified = 0;
    QObject::connect(&object, &Station::controllerIdentified, [&identified] { ++identified; });
    ASSERT_EQ(object.Initialise(), StartupCheck::Ok);
    const auto start = Clock::now();
    object.SetupDeviceLink();
    ASSERT_TRUE(WaitUntil([&] { return identified == 1; }, 5s)) << panel.Last(panel.labels);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // About 1.1 s of settling; allow for a loaded machine.
    EXPECT_LT(took, 3000ms);

    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    EXPECT_EQ(panel.Last(panel.labels), "Test Ready");
    EXPECT_EQ(panel.Last(panel.fwVersions), e2e::kScenarioFwVersion);
    EXPECT_EQ(panel.Last(panel.bootVersions), e2e::kScenarioBootVersion);
    EXPECT_EQ(panel.Last(panel.sizes), "20 x 20");
    // The hardware text of the simulated controller: "VID_xxxx&PID_yyyy".
    const std::string ids = panel.Last(panel.deviceIds);
    EXPECT_EQ(ids.size(), 17u) << ids;
    EXPECT_EQ(ids.rfind("VID_", 0), 0u) << ids;
    EXPECT_EQ(ids.find("&PID_"), 8u) << ids;
    const std::string config = e2e::ReadText(configPath);
    EXPECT_EQ(config.find("[NOT_A_KEY]"), std::string::npos);
    EXPECT_NE(config.find("[TARGETFWVER]=KTC20_12.34_2.1.0_1.0.3\r\n"), std::string::npos);
    EXPECT_NE(config.find("----------------------- END"), std::string::npos);
    EXPECT_GE(TestStepList.size(), 2u);
}

TEST_F(StationE2e, LosingTheControllerGivesNoControllerAndItsReturnIdentifiesAgain) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    e2e::MakeStationFolder(station, {}, false);
    Station object({station, station});
    int identified = 0;
    QObject::connect(&object, &Station::controllerIdentified, [&identified] { ++identified; });
    ASSERT_EQ(object.Initialise(), StartupCheck::Ok);
    object.SetupDeviceLink();
    ASSERT_TRUE(WaitUntil([&] { return identified == 1; }, 5s));

    simulator.Stop();
    EXPECT_TRUE(WaitUntil([] { return nDeviceState == DEVICE_STATE_NONE; }, 5s))
        << "state " << nDeviceState;
    // The TEST button now refuses.
    EXPECT_EQ(object.TestButton(), TestButtonResult::NoDevice);

    ASSERT_TRUE(simulator.Start());
    EXPECT_TRUE(WaitUntil([&] { return identified == 2; }, 5s));
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    EXPECT_EQ(panel.Last(panel.labels), "Test Ready");
}

// The operator's barcode dialog, asked on the run thread: while it is open, the test
// plays with the controllers.
class ScriptedBarcodeDialogs final : public OperatorDialogs {
public:
    void MessageBox(const std::string&, const std::string&) override {}
    bool AskBarcode(std::string& barcode) override {
        if (whileOpen) {
            whileOpen();
        }
        barcode = "SN-CHANGE-01";
        return true;
    }
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }

    std::function<void()> whileOpen;
};

// Waits on the run thread for a flag the window thread sets; the main thread keeps the
// station's events going meanwhile.
bool WaitForFlag(const std::atomic<bool>& flag) {
    const auto deadline = Clock::now() + 10s;
    while (!flag && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    return flag;
}

bool WaitForLine(const std::string& file, const std::string& text) {
    const auto deadline = Clock::now() + 10s;
    while (e2e::ReadText(file).find(text) == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    return e2e::ReadText(file).find(text) != std::string::npos;
}

struct ChangeCase {
    const char* name;
    bool bOtherFirst;       // the other controller arrives before the run's controller leaves
    const char* szInstance; // the other controller's instance text
    const char* szSerial;   // and its serial number
};

void PrintTo(const ChangeCase& changeCase, std::ostream* out) {
    *out << changeCase.name;
}

class ControllerChange : public StationE2e, public ::testing::WithParamInterface<ChangeCase> {};

// The run's controller leaves and another one arrives while the run goes (the barcode dialog
// is open): the run ends NG "Controller changed during the run" with one log, and the other
// controller gets nothing of it.
TEST_P(ControllerChange, EndsTheRunNgAndTheOtherControllerGetsNothing) {
    const ChangeCase& c = GetParam();
    const std::string otherScenario = root + "/other.json";
    std::ofstream(otherScenario) << "{\"usb\": {\"instance\": \"" << c.szInstance
                                 << "\", \"serial\": \"" << c.szSerial << "\"}}\n";
    const std::string runsLog = root + "/runs-controller.log";
    const std::string otherLog = root + "/other-controller.log";
    e2e::Simulator runs(simDir);
    e2e::Simulator other(simDir);
    ASSERT_TRUE(runs.Start("", runsLog));
    e2e::MakeStationFolder(station, {{"LOG", "1"}}, false);

    std::atomic<bool> scripted{false};
    ScriptedBarcodeDialogs scriptedDialogs;
    scriptedDialogs.whileOpen = [&] {
        if (c.bOtherFirst) {
            // The other controller is listed beside the run's; the exchange lock is free
            // again once the station has looked at the list.
            ASSERT_TRUE(other.Start(otherScenario, otherLog));
            ASSERT_TRUE(WaitForLine(otherLog, "bus: station connected"));
            { std::lock_guard<std::recursive_mutex> lock(ExchangeMutex()); }
            runs.Stop();
        } else {
            runs.Stop();
            ASSERT_TRUE(WaitForFlag(ext_stTestPara.bControllerLeft));
            ASSERT_TRUE(other.Start(otherScenario, otherLog));
        }
        EXPECT_TRUE(WaitForFlag(ext_stTestPara.bControllerChanged));
        scripted = true;
    };
    SetOperatorInterfaces(&panel, &scriptedDialogs);

    Station object({station, station});
    int identified = 0;
    std::vector<std::string> logs;
    QObject::connect(&object, &Station::controllerIdentified, [&identified] { ++identified; });
    QObject::connect(&object, &Station::testLogWritten,
                     [&logs](const QString& path) { logs.push_back(path.toStdString()); });
    ASSERT_EQ(object.Initialise(), StartupCheck::Ok);
    object.SetupDeviceLink();
    ASSERT_TRUE(WaitUntil([&] { return identified == 1; }, 5s));
    ASSERT_EQ(object.TestButton(), TestButtonResult::RunRequested);
    ASSERT_TRUE(WaitUntil([&] { return !logs.empty() && !IsTestRunThreadActive(); }, 20s))
        << panel.Last(panel.labels);
    WaitUntil([] { return false; }, 300ms); // a second log would be written by now

    EXPECT_TRUE(scripted);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_BARCODE), 1);
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_BARCODE), "Controller changed during the run");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].ends_with("_SN-CHANGE-01_NG.csv")) << logs[0];
    EXPECT_NE(e2e::ReadText(logs[0]).find("\r\nTotal, NG\r\n"), std::string::npos);
    EXPECT_EQ(panel.Last(panel.labels), "NG");
    // The rest of the run would have switched the other controller's test modes.
    EXPECT_EQ(e2e::ReadText(otherLog).find("test mode"), std::string::npos)
        << e2e::ReadText(otherLog);
    // After the run the station looks at the bus and identifies the controller it finds
    // there as a controller of its own, the run's verdict staying on the label.
    EXPECT_TRUE(WaitUntil([&] { return identified == 2; }, 10s));
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    EXPECT_EQ(panel.Last(panel.labels), "NG");
    SetOperatorInterfaces(&panel, &dialogs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerChange,
    ::testing::Values(
        ChangeCase{"AnotherArrivesThenTheRunsControllerLeaves", true, "SIM-2", "SIM0002"},
        ChangeCase{"TheRunsControllerLeavesThenAnotherArrives", false, "SIM-2", "SIM0002"},
        ChangeCase{"AnotherPanelOnTheSamePort", false, "SIM-1", "SIM0002"}),
    [](const ::testing::TestParamInfo<ChangeCase>& changeCase) { return changeCase.param.name; });

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
