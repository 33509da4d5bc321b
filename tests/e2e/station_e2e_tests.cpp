// The station object against kovsim in this process: identification, the configuration's
// read and rewrite, losing the controller and finding it again.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "app/station.h"
#include "config/test_config.h"
#include "e2e_harness.h"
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

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
