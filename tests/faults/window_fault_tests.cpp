// The station window against a controller that leaves the bus during preprocessing: while the
// run thread waits on the dead controller, a timer of the window thread keeps firing; the run
// ends NG within its bound, and once the controller is back and identified the next TEST
// passes.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../e2e/e2e_harness.h"
#include "../window/window_fixture.h"
#include "fault_run.h"
#include "paneltests/step_descriptors.h"
#include "sequencing/run_driver.h"
#include "station_model/run_state.h"
#include "ui/control_panel.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using window_test::WaitUntil;

class WindowFaults : public window_test::WindowTest {
protected:
    bool Identified() const {
        return nDeviceState == DEVICE_STATE_READY &&
               window->ControlPanel()->StatusLabelText() == QStringLiteral("Test Ready");
    }
    // Identified after a run: ready, with the controller's version read again.
    bool IdentifiedAgain() const {
        return nDeviceState == DEVICE_STATE_READY && !IsTestRunThreadActive() &&
               !window->GetStation().IsRunEndCheckPending() &&
               window->ControlPanel()->FwVersionBox()->text() ==
                   QString::fromUtf8(e2e::kScenarioFwVersion);
    }
    bool ControllerOnBus() const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(simDir, error)) {
            if (entry.path().extension() == ".hid") {
                return true;
            }
        }
        return false;
    }
    bool RunEnded() const {
        const QString label = window->ControlPanel()->StatusLabelText();
        return !IsTestRunThreadActive() && !ext_stTestPara.bTestStart &&
               (label == QStringLiteral("OK") || label == QStringLiteral("NG"));
    }
    // Every text put on the status label, in order: a verdict shown for a moment (then
    // replaced by the identification that follows) is still seen.
    void RecordStatusLabels(CKovAutoToolDlg& dlg) {
        QObject::connect(dlg.ControlPanel(), &CDlg_Control::statusLabelSet,
                         [this](const QString& text) { labels << text; });
    }
    // The first verdict ("OK" or "NG") shown from label index from on, or "" when none was.
    QString VerdictSince(qsizetype from) const {
        for (qsizetype i = from; i < labels.size(); ++i) {
            if (labels[i] == QStringLiteral("OK") || labels[i] == QStringLiteral("NG")) {
                return labels[i];
            }
        }
        return {};
    }
    // A run was started after label index from: its thread put "Test Start!!" up.
    bool RunStartedSince(qsizetype from) const {
        return labels.indexOf(QStringLiteral("Test Start!!"), from) >= 0;
    }
    static bool StationIdle() { return !IsTestRunThreadActive() && !ext_stTestPara.bTestStart; }

    QStringList labels;
};

TEST_F(WindowFaults, WindowKeepsTickingWhileTheRunWaitsOnALostController) {
    // Leaves after 150 commands, in the reads of preprocessing, and is away for 6 s: longer
    // than the step's attempts.
    const std::string scenario = root + "/scenario.json";
    std::ofstream(scenario, std::ios::binary)
        << faults::ScenarioWithFaults(R"("unplug_after": 150, "replug_ms": 6000)", "");
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start(scenario));
    MakeStation({{"BARCODE", "0"}});
    CKovAutoToolDlg& dlg = OpenWindow();
    RecordStatusLabels(dlg);
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));

    // The window thread's timer: its ticks, and the longest gap between two of them, while
    // the run thread is at work and the controller is gone.
    int ticksWhileLost = 0;
    Clock::duration longestGap{0};
    Clock::time_point lastTick = Clock::now();
    bool sawLost = false;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (IsTestRunThreadActive() && !ControllerOnBus()) {
            sawLost = true;
            ++ticksWhileLost;
            longestGap = std::max(longestGap, now - lastTick);
        }
        lastTick = now;
        dlg.update();
    });
    tick.start();

    const auto pressed = Clock::now();
    const qsizetype firstPress = labels.size();
    QTest::mouseClick(dlg.ControlPanel()->TestButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return RunStartedSince(firstPress); }, 5000ms))
        << labels.join("|").toStdString();
    // The controller comes back while the run ends, so the identification that follows may
    // replace the verdict on the label at once: the verdict is taken from the labels shown.
    const bool ended =
        WaitUntil([&] { return !VerdictSince(firstPress).isEmpty() && StationIdle(); }, 60000ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
    tick.stop();
    const auto gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(longestGap);
    std::printf("fault matrix | WindowUnplugDuringPreprocessing | run 1 | %s | %s | %s | %lld ms "
                "| %d ticks while lost, longest gap %lld ms\n",
                VerdictSince(firstPress).toStdString().c_str(),
                TestStepDisplayName(ENUM_TEST_STEP_TEST_PREPROCESSING),
                TestComments.Get(ENUM_TEST_STEP_TEST_PREPROCESSING).c_str(),
                static_cast<long long>(took.count()), ticksWhileLost,
                static_cast<long long>(gapMs.count()));
    ASSERT_TRUE(ended) << window_test::Messages(dlg).toStdString()
                       << "\nlabels: " << labels.join("|").toStdString();
    EXPECT_EQ(VerdictSince(firstPress), QStringLiteral("NG"));
    EXPECT_LT(took, 30000ms);

    EXPECT_TRUE(sawLost) << "the controller never left during the run";
    // Ticks every 20 ms for as long as the run waited on the gone controller. The test
    // mode reply wait lets go of the exchange lock between its reads, so the device
    // notice's open on the window thread never waits behind it (it used to stall the window
    // for about a second). The bound leaves room for a loaded machine. The run lets go of
    // the gone controller within a few hundred milliseconds (its waits end at the first
    // failed read once it has left), so the window is watched for that long: some ticks.
    EXPECT_GE(ticksWhileLost, 5);
    EXPECT_LT(gapMs, 750ms);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_PREPROCESSING), 1);
    EXPECT_TRUE(
        dlg.ControlPanel()->MessageText().contains(QStringLiteral("Controller disconnected")))
        << window_test::Messages(dlg).toStdString();

    // The controller comes back and the window identifies it: after the run, keeping the
    // run's verdict on the label, when it was back before the run ended; as a new arrival
    // otherwise. Then the next run passes.
    ASSERT_TRUE(WaitUntil([&] { return IdentifiedAgain(); }, 15000ms))
        << dlg.ControlPanel()->StatusLabelText().toStdString();
    const QString label = dlg.ControlPanel()->StatusLabelText();
    EXPECT_TRUE(label == QStringLiteral("NG") || label == QStringLiteral("Test Ready"))
        << label.toStdString();
    const qsizetype secondPress = labels.size();
    QTest::mouseClick(dlg.ControlPanel()->TestButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return RunStartedSince(secondPress); }, 5000ms))
        << labels.join("|").toStdString();
    ASSERT_TRUE(
        WaitUntil([&] { return !VerdictSince(secondPress).isEmpty() && StationIdle(); }, 60000ms))
        << labels.join("|").toStdString();
    EXPECT_EQ(VerdictSince(secondPress), QStringLiteral("OK"))
        << window_test::Messages(dlg).toStdString();
}

// A controller that leaves during a run and never comes back: once the run has ended NG the
// window shows no controller (state 3, a dark indicator, "Device Empty" in the device box
// and the version boxes), keeps the verdict on the label, and TEST answers "Device Empty"
// without starting a run or writing a log.
TEST_F(WindowFaults, ControllerGoneForGoodIsShownAsGoneAfterTheRun) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start(e2e::SourceDir() + "/sim/scenarios/unplug_forever.json"));
    MakeStation({{"BARCODE", "0"}});
    CKovAutoToolDlg& dlg = OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));
    CDlg_Control* panel = dlg.ControlPanel();
    // Once "Controller disconnected" is in the list the state never says ready again (the
    // lamp would be green and the device box show the identifiers).
    int readyAfterLoss = 0;
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (nDeviceState == DEVICE_STATE_READY &&
            panel->MessageText().contains(QStringLiteral("Controller disconnected"))) {
            ++readyAfterLoss;
        }
    });
    watch.start();
    QTest::mouseClick(panel->TestButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([] { return IsTestRunThreadActive(); }, 2000ms));
    ASSERT_TRUE(
        WaitUntil([&] { return RunEnded() && !dlg.GetStation().IsRunEndCheckPending(); }, 60000ms))
        << window_test::Messages(dlg).toStdString();
    watch.stop();
    EXPECT_EQ(readyAfterLoss, 0);

    EXPECT_EQ(panel->StatusLabelText(), QStringLiteral("NG"));
    EXPECT_EQ(nDeviceState, DEVICE_STATE_NONE);
    EXPECT_EQ(panel->DeviceBoxLines(), QStringList{QStringLiteral("Device Empty")});
    EXPECT_EQ(panel->FwVersionBox()->text(), QStringLiteral("Device Empty"));
    EXPECT_EQ(panel->BootVersionBox()->text(), QStringLiteral("Device Empty"));
    EXPECT_EQ(panel->WidthBox()->text(), QString());
    EXPECT_EQ(panel->Tally().nNg, 1);
    EXPECT_EQ(panel->Tally().nTotal, 1);
    const QRect power = panel->PowerIndicatorRect().translated(panel->pos());
    auto lampOnScreen = [&] {
        return dlg.screen()
            ->grabWindow(dlg.winId(), power.x(), power.y(), power.width(), power.height())
            .toImage()
            .pixelColor(power.width() / 2, power.height() / 2);
    };
    EXPECT_TRUE(WaitUntil([&] { return lampOnScreen() == QColor(50, 50, 50); }, 2000ms))
        << lampOnScreen().name().toStdString();
    EXPECT_EQ(panel->MessageText().count(QStringLiteral("Controller disconnected")), 1)
        << panel->MessageText().toStdString();
    EXPECT_FALSE(panel->LastLogLabel()->text().endsWith(QStringLiteral("-")));

    const auto logs = e2e::CsvLogsIn(station + "/Log");
    ASSERT_EQ(logs.size(), 1u);
    QTest::mouseClick(panel->TestButton(), Qt::LeftButton);
    EXPECT_TRUE(window_test::Messages(dlg).endsWith(QStringLiteral("Device Empty\n")))
        << window_test::Messages(dlg).toStdString();
    window_test::Pump(300ms);
    EXPECT_FALSE(IsTestRunThreadActive());
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    EXPECT_EQ(e2e::CsvLogsIn(station + "/Log").size(), 1u);
    EXPECT_EQ(panel->StatusLabelText(), QStringLiteral("NG"));
}

} // namespace
