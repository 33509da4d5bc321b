// The station window against kovsim, each test with its own simulator folder: the
// identification shown in the panel, losing and finding the controller, a full default
// run driven by Qt Test events with screenshots, the TEST texts and a window that keeps
// running while the run thread waits.
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../e2e/e2e_harness.h"
#include "config/test_config.h"
#include "paneltests/step_descriptors.h"
#include "sequencing/run_driver.h"
#include "station_model/run_state.h"
#include "ui/barcode_dialog.h"
#include "ui/control_panel.h"
#include "ui/label.h"
#include "ui/raw_data_view.h"
#include "window_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using window_test::Messages;
using window_test::SaveScreenshot;
using window_test::WaitUntil;

class WindowE2e : public window_test::WindowTest {
protected:
    bool Identified() const {
        return nDeviceState == DEVICE_STATE_READY &&
               window->ControlPanel()->StatusLabelText() == QStringLiteral("Test Ready");
    }

    // What the panel shows for the default scenario's controller.
    void ExpectControllerShown() const {
        CDlg_Control* panel = window->ControlPanel();
        EXPECT_EQ(panel->StatusLabelText(), QStringLiteral("Test Ready"));
        EXPECT_EQ(panel->FwVersionBox()->text(), QString::fromUtf8(e2e::kScenarioFwVersion));
        EXPECT_EQ(panel->BootVersionBox()->text(), QString::fromUtf8(e2e::kScenarioBootVersion));
        EXPECT_EQ(panel->WidthBox()->text(), QStringLiteral("20"));
        EXPECT_EQ(panel->HeightBox()->text(), QStringLiteral("20"));
        EXPECT_EQ(panel->DeviceBoxLines(),
                  (QStringList{QStringLiteral("VID : 0x2B47"), QStringLiteral("PID : 0x3010")}));
        EXPECT_EQ(PowerIndicatorColour(nDeviceState), QColor(100, 255, 100));
    }

    // The step list as shown: "Operation" and "Result" of every row.
    std::vector<std::pair<QString, QString>> Rows() const {
        QTableWidget* list = window->ControlPanel()->ResultList();
        std::vector<std::pair<QString, QString>> rows;
        for (int row = 0; row < list->rowCount(); ++row) {
            auto text = [&](int column) {
                const QTableWidgetItem* cell = list->item(row, column);
                return cell != nullptr ? cell->text() : QString();
            };
            rows.emplace_back(text(CDlg_Control::kColumnOperation),
                              text(CDlg_Control::kColumnResult));
        }
        return rows;
    }
};

TEST_F(WindowE2e, IdentifiesTheControllerLosesItAndFindsItAgain) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    MakeStation();
    const auto start = Clock::now();
    OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms))
        << window->ControlPanel()->StatusLabelText().toStdString();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("identified after %lld ms\n", static_cast<long long>(took.count()));
    // About 1.1 s of settling after the first paint; room for a loaded machine.
    EXPECT_LT(took, 3000ms);
    ExpectControllerShown();

    simulator.Stop();
    ASSERT_TRUE(WaitUntil([] { return nDeviceState == DEVICE_STATE_NONE; }, 5000ms))
        << "state " << nDeviceState;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return window->ControlPanel()->DeviceBoxLines() ==
                   QStringList{QStringLiteral("Device Empty")};
        },
        1000ms));
    QTest::mouseClick(window->ControlPanel()->TestButton(), Qt::LeftButton);
    EXPECT_EQ(Messages(*window), QStringLiteral("Device Empty\n"));

    ASSERT_TRUE(simulator.Start());
    EXPECT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));
    ExpectControllerShown();
}

// After Apply and Save the controller must be reconnected: the power indicator and the
// device box on the screen show "not known" (state 0) until it is identified again.
TEST_F(WindowE2e, AppliedSettingsShowNoReadyControllerUntilReconnected) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));
    CDlg_Control* panel = dlg.ControlPanel();
    ext_stTestPara.nSettingState = 0; // as an accepted Operation Settings dialog leaves it
    ASSERT_TRUE(WaitUntil(
        [&] {
            return boxTexts.contains(QStringLiteral("Setting Updated!\nPlease Re Connect Device"));
        },
        3000ms));
    EXPECT_EQ(nDeviceState, DEVICE_STATE_UNKNOWN);
    const QRect power = panel->PowerIndicatorRect().translated(panel->pos());
    auto lampOnScreen = [&] {
        return dlg.screen()
            ->grabWindow(dlg.winId(), power.x(), power.y(), power.width(), power.height())
            .toImage()
            .pixelColor(power.width() / 2, power.height() / 2);
    };
    EXPECT_TRUE(WaitUntil([&] { return lampOnScreen() == QColor(150, 150, 150); }, 2000ms))
        << lampOnScreen().name().toStdString();
    EXPECT_TRUE(panel->DeviceBoxLines().isEmpty());
    EXPECT_TRUE(panel->VidText().isEmpty());
    QTest::mouseClick(panel->TestButton(), Qt::LeftButton);
    EXPECT_TRUE(Messages(dlg).endsWith(QStringLiteral("Device Empty\n")));
    EXPECT_FALSE(ext_stTestPara.bTestStart);
}

TEST_F(WindowE2e, ScreenshotAfterIdentification) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));
    window_test::Pump(300ms); // let the panel's state poll repaint the device box

    // The station PC's screen: the window's client area at 1920 x 1080.
    dlg.resize(1920, 1080);
    window_test::Pump(100ms);
    ASSERT_EQ(dlg.size(), QSize(1920, 1080));
    const std::string path = SaveScreenshot(dlg, "window_identified");
    ASSERT_FALSE(path.empty());
    const QImage shot(QString::fromStdString(path));
    EXPECT_EQ(shot.size(), QSize(1920, 1080));

    ExpectControllerShown();
    // The configured steps, in order, none run yet.
    const std::vector<int> steps = TestStepList;
    const auto rows = Rows();
    ASSERT_EQ(rows.size() + 1, steps.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, QString::fromUtf8(TestStepDisplayName(steps[i]))) << i;
        EXPECT_EQ(rows[i].second, QString()) << i;
    }
    EXPECT_EQ(rows.front().first, QString::fromUtf8(TestStepDisplayName(0)));
    // The status text fits its label at its size.
    CLabel* label = dlg.ControlPanel()->StatusLabel();
    EXPECT_LE(QFontMetrics(label->LabelFont()).horizontalAdvance(label->Caption()), label->width());
}

TEST_F(WindowE2e, FullDefaultRunDrivenByTheOperator) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));
    ASSERT_EQ(ext_stConfig.nBARCODE, 1);
    dlg.resize(1920, 1080); // the client area of the station PC's screen, for the pictures
    window_test::Pump(300ms);
    EXPECT_FALSE(SaveScreenshot(dlg, "run_1_identified").empty());
    QString logPath;
    QObject::connect(&dlg.GetStation(), &Station::testLogWritten,
                     [&](const QString& path) { logPath = path; });

    // The operator: types the barcode into the dialog when it shows, and the run is
    // photographed while preprocessing paints its node grid. Both happen inside the
    // barcode dialog's own loop or the run's, so a timer does them.
    const QString barcode = QStringLiteral("KOVPANEL0001");
    bool barcodeTyped = false;
    bool preprocessingShot = false;
    bool moveOffDuringRun = false;
    QTimer operatorTimer;
    operatorTimer.setInterval(10);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        CDlg_Barcode* dialog = dlg.BarcodeDialog();
        if (!barcodeTyped && dialog->isVisible()) {
            barcodeTyped = true;
            QTest::keyClicks(dialog->BarcodeBox(), barcode);
            QTest::mouseClick(dialog->ApplyButton(), Qt::LeftButton);
        }
        const int running = ext_stTestPara.nRunningStep;
        if (IsTestRunThreadActive() && running >= ENUM_TEST_STEP_TEST_BARCODE &&
            !dlg.SystemMenu()->actions().contains(dlg.MoveAction())) {
            moveOffDuringRun = true;
        }
        if (!preprocessingShot &&
            (running == ENUM_TEST_STEP_TEST_PREPROCESSING || running == ENUM_TEST_STEP_TEST_OS1)) {
            preprocessingShot = true;
            dlg.RawDataView()->repaint();
            EXPECT_FALSE(SaveScreenshot(dlg, "run_2_preprocessing").empty());
        }
    });
    operatorTimer.start();

    QTest::mouseClick(dlg.ControlPanel()->TestButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([] { return IsTestRunThreadActive(); }, 2000ms));
    const bool ended = WaitUntil(
        [&] {
            const QString label = dlg.ControlPanel()->StatusLabelText();
            return !IsTestRunThreadActive() && !ext_stTestPara.bTestStart &&
                   (label == QStringLiteral("OK") || label == QStringLiteral("NG"));
        },
        60000ms);
    operatorTimer.stop();
    window_test::Pump(200ms);
    EXPECT_FALSE(SaveScreenshot(dlg, "run_3_verdict").empty());
    ASSERT_TRUE(ended) << Messages(dlg).toStdString();

    EXPECT_TRUE(barcodeTyped);
    EXPECT_TRUE(preprocessingShot);
    EXPECT_TRUE(moveOffDuringRun);
    EXPECT_EQ(dlg.ControlPanel()->StatusLabelText(), QStringLiteral("OK"))
        << Messages(dlg).toStdString();
    EXPECT_EQ(dlg.ControlPanel()->StatusLabel()->ForeColor(), QColor(0, 255, 0));
    EXPECT_EQ(dlg.ControlPanel()->BarcodeBox()->text(), barcode);
    QTableWidget* list = dlg.ControlPanel()->ResultList();
    for (int row = 0; row < list->rowCount(); ++row) {
        EXPECT_EQ(list->item(row, CDlg_Control::kColumnResult)->text(), QStringLiteral("OK"))
            << list->item(row, CDlg_Control::kColumnOperation)->text().toStdString() << ": "
            << list->item(row, CDlg_Control::kColumnComment)->text().toStdString();
    }
    EXPECT_EQ(dlg.ControlPanel()->ResultRowColour(), QColor(0, 0, 0));
    EXPECT_EQ(dlg.ControlPanel()->Progress(), 100);
    // The log of the run, named with the barcode and the verdict.
    ASSERT_FALSE(logPath.isEmpty());
    EXPECT_TRUE(std::filesystem::exists(logPath.toStdString()));
    EXPECT_TRUE(logPath.contains(barcode)) << logPath.toStdString();
    // The window is idle again: Move is back on the system menu.
    EXPECT_TRUE(WaitUntil([&] { return dlg.IsRunMenuIdle(); }, 1000ms));
    EXPECT_EQ(dlg.SystemMenu()->actions().count(dlg.MoveAction()), 1);
}

TEST_F(WindowE2e, WindowKeepsRunningWhileTheRunThreadWaitsInAStep) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));

    // A window-thread timer that asks for a repaint at every tick, and counts its ticks
    // while the run thread waits in the barcode step (the operator has not typed yet).
    int ticksWhileWaiting = 0;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (IsTestRunThreadActive() && ext_stTestPara.nRunningStep == ENUM_TEST_STEP_TEST_BARCODE &&
            dlg.BarcodeDialog()->isVisible()) {
            ++ticksWhileWaiting;
        }
        dlg.update();
    });
    tick.start();

    int paintsWhileWaiting = -1;
    QTimer operatorTimer;
    operatorTimer.setInterval(10);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        CDlg_Barcode* dialog = dlg.BarcodeDialog();
        if (!dialog->isVisible()) {
            return;
        }
        if (paintsWhileWaiting < 0) {
            paintsWhileWaiting = dlg.PaintCount();
            return;
        }
        // Typed only after the window has shown it keeps working: ten ticks and ten paints
        // of its own while the run thread is held.
        if (ticksWhileWaiting >= 10 && dlg.PaintCount() >= paintsWhileWaiting + 10) {
            operatorTimer.stop();
            QTest::keyClicks(dialog->BarcodeBox(), QStringLiteral("HELD"));
            QTest::mouseClick(dialog->ApplyButton(), Qt::LeftButton);
        }
    });
    operatorTimer.start();

    QTest::mouseClick(dlg.ControlPanel()->TestButton(), Qt::LeftButton);
    const bool ended = WaitUntil(
        [&] { return ext_stTestPara.nRunningStep > ENUM_TEST_STEP_TEST_BARCODE; }, 20000ms);
    tick.stop();
    operatorTimer.stop();
    EXPECT_TRUE(ended) << "ticks " << ticksWhileWaiting << ", paints "
                       << dlg.PaintCount() - paintsWhileWaiting;
    EXPECT_GE(ticksWhileWaiting, 10);
    // The run goes on once the operator has answered.
    EXPECT_TRUE(WaitUntil([] { return !IsTestRunThreadActive(); }, 60000ms));
    EXPECT_EQ(dlg.ControlPanel()->BarcodeBox()->text(), QStringLiteral("HELD"));
}

TEST_F(WindowE2e, ClosingDuringARunEndsTheRunFirstAndThenTheWindow) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));

    // The close comes while the run thread waits on the barcode dialog, from inside the
    // dialog's own loop (as an automatic close would).
    bool closeAsked = false;
    Clock::time_point closedAt;
    QTimer operatorTimer;
    operatorTimer.setInterval(10);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (!closeAsked && dlg.BarcodeDialog()->isVisible()) {
            closeAsked = true;
            closedAt = Clock::now();
            dlg.close();
        }
    });
    operatorTimer.start();
    QTest::mouseClick(dlg.ControlPanel()->TestButton(), Qt::LeftButton);

    ASSERT_TRUE(WaitUntil([&] { return dlg.IsShutDown(); }, 15000ms));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closedAt);
    operatorTimer.stop();
    EXPECT_TRUE(closeAsked);
    EXPECT_FALSE(IsTestRunThreadActive());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.BarcodeDialog()->isVisible());
    // Not the station's last-resort waits (5 s each).
    EXPECT_LT(took, 4000ms);
}

// A run whose controller restarts in its firmware reset ends with that same controller
// already back and read by the run: Space right after the verdict starts the retest (no
// "Device Empty", no second settling of the controller).
TEST_F(WindowE2e, SpaceRightAfterAVerdictStartsTheRetest) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    MakeStation({{"FWRESET", "1"}, {"FWRESETWAIT", "1"}, {"CHECKFWVER", "1"}}, true);
    CKovAutoToolDlg& dlg = OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));
    int finished = 0;
    QObject::connect(&dlg.GetStation(), &Station::runFinished, [&](bool, qint64) { ++finished; });

    QTest::keyClick(&dlg, Qt::Key_Space);
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }, 30000ms)) << Messages(dlg).toStdString();
    ASSERT_EQ(dlg.ControlPanel()->StatusLabelText(), QStringLiteral("OK"))
        << Messages(dlg).toStdString();
    ASSERT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_FWRESET), 0);

    // At once, as an operator who has the next panel ready.
    QTest::keyClick(&dlg, Qt::Key_Space);
    EXPECT_FALSE(Messages(dlg).contains(QStringLiteral("Device Empty")))
        << Messages(dlg).toStdString();
    EXPECT_TRUE(ext_stTestPara.bTestStart);
    ASSERT_TRUE(WaitUntil([&] { return finished == 2; }, 30000ms)) << Messages(dlg).toStdString();
    EXPECT_EQ(dlg.ControlPanel()->StatusLabelText(), QStringLiteral("OK"));
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_FWRESET), 0);
}

TEST_F(WindowE2e, TestWithOnlyTheEndStepAsksForATestItem) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    MakeStation({}, true);
    CKovAutoToolDlg& dlg = OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));
    ASSERT_EQ(TestStepList.size(), 1u);
    EXPECT_EQ(dlg.ControlPanel()->ResultList()->rowCount(), 0);

    QTest::mouseClick(dlg.ControlPanel()->TestButton(), Qt::LeftButton);
    EXPECT_EQ(Messages(dlg), QStringLiteral("Please Select Test Item\n"));
    QTest::keyClick(&dlg, Qt::Key_Space);
    EXPECT_EQ(Messages(dlg), QStringLiteral("Please Select Test Item\nPlease Select Test Item\n"));
    window_test::Pump(100ms);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    EXPECT_FALSE(IsTestRunThreadActive());
}

// A run whose log cannot be written (here Log/Result is a link to nothing): the verdict stays
// on the label, the message list names the file, and a box the operator must acknowledge
// says the record is missing.
TEST_F(WindowE2e, ALostLogIsABoxToAcknowledgeAndTheVerdictStays) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    MakeStation({{"CHECKFWVER", "1"}, {"TARGETFWVER", e2e::kScenarioFwVersion}, {"LOG", "1"}},
                true);
    std::filesystem::create_directories(station + "/Log");
    std::filesystem::create_symlink(station + "/gone", station + "/Log/Result");
    CKovAutoToolDlg& dlg = OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));
    bool failed = false;
    QObject::connect(&dlg.GetStation(), &Station::testLogFailed, [&] { failed = true; });

    QTest::mouseClick(dlg.ControlPanel()->TestButton(), Qt::LeftButton);
    // The station says so once the box has been acknowledged.
    ASSERT_TRUE(WaitUntil([&] { return failed; }, 20000ms)) << Messages(dlg).toStdString();
    ASSERT_EQ(boxTexts.size(), 1) << boxTexts.join("|").toStdString();
    EXPECT_TRUE(boxTexts[0].startsWith(QStringLiteral("Log write failed!")))
        << boxTexts[0].toStdString();
    EXPECT_EQ(dlg.ControlPanel()->StatusLabelText(), QStringLiteral("OK"));
    EXPECT_TRUE(Messages(dlg).contains(
        QString::fromStdString("Log write failed: " + station + "/Log/Result/")))
        << Messages(dlg).toStdString();
    EXPECT_EQ(dlg.GetStation().TestLogFailures(), 1);
}

} // namespace

namespace {

// The open line's failure picture of an NG run: it stays, named as the last run's, after
// "Test Fail!!" is closed, after a resize and while the controller is unplugged, and a new
// panel plugged in after it is shown on a white view.
class LastRunPicture : public WindowE2e {
protected:
    CDlg_RawDataView* View() const {
        return dynamic_cast<CDlg_RawDataView*>(window->RawDataView());
    }
    // The colour of node (x, y) of a 20 x 20 panel as the view paints it now, taken in the
    // lower half of the node, clear of the caption and the name plate.
    QColor NodeColour(int x, int y) const {
        const QImage shot = View()->grab().toImage();
        return shot.pixelColor(static_cast<int>((x + 0.5) * shot.width() / 20),
                               static_cast<int>((y + 0.7) * shot.height() / 20));
    }
    bool ViewIsWhite() const {
        const QImage shot = View()->grab().toImage();
        for (int y = 0; y < shot.height(); y += 7) {
            for (int x = 0; x < shot.width(); x += 7) {
                if (shot.pixelColor(x, y) != QColor(Qt::white)) {
                    return false;
                }
            }
        }
        return true;
    }
};

TEST_F(LastRunPicture, StaysUntilAnotherPanelIsIdentified) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start(e2e::SourceDir() + "/sim/scenarios/open_line.json"));
    MakeStation({{"BARCODE", "0"}, {"FWRESET", "0"}, {"ALERT", "1"}});
    CKovAutoToolDlg& dlg = OpenWindow();
    ASSERT_NE(View(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 5000ms));
    QTest::mouseClick(dlg.ControlPanel()->TestButton(), Qt::LeftButton);
    // The fixture closes "Test Fail!!" as soon as it opens.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return boxTexts.contains(QStringLiteral("Test Fail!!")) && !IsTestRunThreadActive() &&
                   !dlg.GetStation().IsRunEndCheckPending();
        },
        30000ms))
        << Messages(dlg).toStdString();
    window_test::Pump(200ms);
    ASSERT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_OS1), 1);
    EXPECT_EQ(ext_stTestPara.nRunningStep, -1);

    const QColor fail(255, 128, 255);
    const QColor pass(0, 182, 192);
    const QString name = QStringLiteral("OS Test 1: open/short, single (last run)");
    struct Moment {
        const char* what;
        std::function<void()> fnBefore;
    };
    const Moment moments[] = {
        {"after Test Fail!! was closed", [] {}},
        {"after a resize", [&] { dlg.resize(1200, 800); }},
        {"after the settings were applied",
         [&] {
             ext_stTestPara.nSettingState = 0; // as the dialog's Apply and Save
             WaitUntil(
                 [&] {
                     return boxTexts.contains(
                         QStringLiteral("Setting Updated!\nPlease Re Connect Device"));
                 },
                 3000ms);
         }},
        {"while the controller is unplugged",
         [&] {
             simulator.Stop();
             WaitUntil([] { return nDeviceState == DEVICE_STATE_NONE; }, 5000ms);
         }},
    };
    for (const Moment& moment : moments) {
        moment.fnBefore();
        window_test::Pump(100ms);
        View()->repaint();
        EXPECT_EQ(View()->PictureName(), name) << moment.what;
        EXPECT_EQ(NodeColour(5, 10), fail) << moment.what << ": the open Rx line 5";
        EXPECT_EQ(NodeColour(9, 10), pass) << moment.what;
    }
    EXPECT_FALSE(SaveScreenshot(dlg, "last_run_picture_kept").empty());

    // Another panel: no picture of the one that went.
    const std::string other = root + "/other_panel.json";
    std::ofstream(other, std::ios::binary) << R"({"usb": {"serial": "SIM0002"}})";
    ASSERT_TRUE(simulator.Start(other));
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 8000ms));
    window_test::Pump(100ms);
    EXPECT_EQ(View()->PictureName(), QString());
    EXPECT_TRUE(ViewIsWhite());
    EXPECT_FALSE(SaveScreenshot(dlg, "new_panel_after_replug").empty());
}

} // namespace
