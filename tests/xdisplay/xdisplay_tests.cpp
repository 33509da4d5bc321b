// The station window under a window manager, typed at and clicked with xdotool: where the
// keyboard focus goes after clicks in the control panel and on the raw data view and when a
// message box closes (Space must stay TEST), the barcode dialog owning the keyboard for a
// keyboard-wedge scanner, and screenshots of the whole X screen at 1920 x 1080 after runs
// against kovsim (an NG row in view, a controller that left for good, the run counter).
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/e2e_harness.h"
#include "../window/window_fixture.h"
#include "sequencing/run_driver.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"
#include "ui/barcode_dialog.h"
#include "ui/control_panel.h"
#include "ui/raw_data_view.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using window_test::Messages;
using window_test::WaitUntil;
using xdisplay::XdoTool;

// Where the shots go: the artefact folder, and KOV_SHOTS_DIR as well when it is set.
std::string SaveScreen(const std::string& name) {
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const std::string dir = window_test::ArtefactDir() + "/xdisplay";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + name + ".png";
    if (!screen.save(QString::fromStdString(path), "PNG")) {
        return {};
    }
    if (const char* shots = std::getenv("KOV_SHOTS_DIR"); shots != nullptr && *shots != '\0') {
        std::filesystem::create_directories(shots);
        screen.save(QString::fromStdString(std::string(shots) + "/" + name + ".png"), "PNG");
    }
    return path;
}

// Steps of an operator that wait for a condition and then act, run from a timer: they go
// on while a modal box or dialog runs its own event loop (the run thread waits on it), when
// the test's own code does not get control back.
class OperatorScript {
public:
    struct Step {
        std::string strWhat;
        std::function<bool()> fnReady;
        std::function<void()> fnAct;
    };
    explicit OperatorScript(std::vector<Step> steps) : m_vecSteps(std::move(steps)) {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_nNext >= m_vecSteps.size()) {
                m_timer.stop();
                return;
            }
            Step& step = m_vecSteps[m_nNext];
            if (step.fnReady()) {
                ++m_nNext; // before the action, which may run a nested loop itself
                step.fnAct();
            }
        });
        m_timer.start();
    }
    bool Done() const { return m_nNext >= m_vecSteps.size(); }
    std::string Waiting() const { return Done() ? "" : m_vecSteps[m_nNext].strWhat; }

private:
    std::vector<Step> m_vecSteps;
    std::size_t m_nNext = 0;
    QTimer m_timer;
};

// The X window that has the keyboard focus, as the X server says.
unsigned long XFocusWindow() {
    std::FILE* pipe = ::popen("xdotool getwindowfocus 2>/dev/null", "r");
    if (pipe == nullptr) {
        return 0;
    }
    unsigned long id = 0;
    if (std::fscanf(pipe, "%lu", &id) != 1) {
        id = 0;
    }
    ::pclose(pipe);
    return id;
}

// The modal widget on top, when the X server has given it the keyboard focus (xdotool
// types into the focused window).
QWidget* ActiveModal() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isActiveWindow()) {
        return nullptr;
    }
    return XFocusWindow() == static_cast<unsigned long>(modal->winId()) ? modal : nullptr;
}

class XDisplayWindow : public window_test::WindowTest {
protected:
    CKovAutoToolDlg& OpenActiveWindow() {
        CKovAutoToolDlg& dlg = OpenWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg, 5000));
        window_test::Pump(200ms); // the window manager's placement and the first paints
        return dlg;
    }
    // A mouse click of the X server at the centre of the widget.
    static void ClickOn(QWidget* widget) {
        QApplication::processEvents();
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        ASSERT_TRUE(XdoTool("mousemove --sync " + std::to_string(at.x()) + " " +
                            std::to_string(at.y()) + " click 1"));
        window_test::Pump(150ms);
    }
    static void Key(const std::string& keys) {
        ASSERT_TRUE(XdoTool("key --delay 30 " + keys));
        window_test::Pump(150ms);
    }
    int DeviceEmptyAnswers() const {
        return static_cast<int>(Messages(*window).count(QStringLiteral("Device Empty")));
    }
    bool Identified() const {
        return nDeviceState == DEVICE_STATE_READY &&
               window->ControlPanel()->StatusLabelText() == QStringLiteral("Test Ready");
    }
    bool RunOver() const {
        return !IsTestRunThreadActive() && !ext_stTestPara.bTestStart &&
               !window->GetStation().IsRunEndCheckPending();
    }
};

// Space is TEST: after the mouse was used in the control panel, and after a click on the
// raw data view. Without a controller every TEST answers "Device Empty".
TEST_F(XDisplayWindow, SpaceStaysTestAfterClicksInThePanelAndOnTheView) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenActiveWindow();
    CDlg_Control* panel = dlg.ControlPanel();

    Key("space");
    ASSERT_TRUE(WaitUntil([&] { return DeviceEmptyAnswers() == 1; }, 2000ms))
        << Messages(dlg).toStdString();
    ClickOn(panel->TestButton());
    ASSERT_TRUE(WaitUntil([&] { return DeviceEmptyAnswers() == 2; }, 2000ms));
    Key("space");
    EXPECT_TRUE(WaitUntil([&] { return DeviceEmptyAnswers() == 3; }, 2000ms))
        << "Space after a click on TEST; focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "nothing");
    ClickOn(panel->ResultList()->viewport());
    ClickOn(panel->MessageBox()->viewport());
    Key("space");
    EXPECT_TRUE(WaitUntil([&] { return DeviceEmptyAnswers() == 4; }, 2000ms))
        << "Space after clicks on the list and the message box";

    // Tab takes the focus into the panel, where Space stays the panel's (consumed) ...
    panel->SettingsButton()->setFocus(Qt::TabFocusReason);
    Key("space");
    window_test::Pump(200ms);
    EXPECT_EQ(DeviceEmptyAnswers(), 4);
    // ... until a click on the raw data view takes it back out.
    ClickOn(dlg.RawDataView());
    Key("space");
    EXPECT_TRUE(WaitUntil([&] { return DeviceEmptyAnswers() == 5; }, 2000ms))
        << "Space after a click on the raw data view";
}

// A message box of the run closes: Space reaches TEST again, wherever the focus was before.
TEST_F(XDisplayWindow, SpaceIsTestAgainOnceAMessageBoxCloses) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenActiveWindow();
    StopAcknowledgingBoxes();
    dlg.ControlPanel()->SettingsButton()->setFocus(Qt::TabFocusReason);

    // The box's OK, typed into the box once the window manager has focused it.
    OperatorScript script({{"the box active", [] { return ActiveModal() != nullptr; },
                            [] { XdoTool("key Return"); }}});
    std::atomic<bool> closed{false};
    std::thread run([&] {
        Dialogs().MessageBox("Test Fail!!");
        closed = true;
    });
    const bool done = WaitUntil([&] { return closed.load(); }, 10000ms);
    if (!done) {
        QApplication::activeModalWidget()->close();
    }
    run.join();
    ASSERT_TRUE(done) << "waiting for " << script.Waiting();
    window_test::Pump(200ms);
    Key("space");
    EXPECT_TRUE(WaitUntil([&] { return DeviceEmptyAnswers() == 1; }, 2000ms))
        << "focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "nothing");
}

// A keyboard-wedge scanner types wherever the focus is: the barcode dialog has it when it
// opens, again after "Barcode Empty", and again after a click on the main window; the
// longest barcode is shown whole in its box.
TEST_F(XDisplayWindow, BarcodeDialogOwnsTheKeyboardWhileItIsShown) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenActiveWindow();
    StopAcknowledgingBoxes();
    CDlg_Barcode* barcodeDialog = dlg.BarcodeDialog();
    auto dialogActive = [barcodeDialog] { return ActiveModal() == barcodeDialog; };
    auto otherBoxActive = [barcodeDialog] {
        QWidget* modal = ActiveModal();
        return modal != nullptr && modal != barcodeDialog;
    };
    QWidget* view = dlg.RawDataView();
    const std::string longest = "WM8W0MW8M0WM8W0MW8M0WMW8";
    bool longestShownWhole = false;

    struct Case {
        std::string strName;
        std::vector<OperatorScript::Step> vecSteps;
        std::string strBarcode;
    };
    std::vector<Case> cases;
    cases.push_back({"typed at once",
                     {{"the dialog active", dialogActive,
                       [] {
                           XdoTool("type --delay 30 PANEL-0001");
                           XdoTool("key Return");
                       }}},
                     "PANEL-0001"});
    cases.push_back({"after Barcode Empty and a click on the window",
                     {{"the dialog active", dialogActive, [] { XdoTool("key Return"); }},
                      {"the Barcode Empty box", otherBoxActive, [] { XdoTool("key Return"); }},
                      {"the dialog active again", dialogActive,
                       [view] {
                           // Away from the dialog, which sits in the middle of the screen.
                           const QPoint at = view->mapToGlobal(QPoint(60, 60));
                           XdoTool("mousemove --sync " + std::to_string(at.x()) + " " +
                                   std::to_string(at.y()) + " click 1");
                       }},
                      {"the dialog active after the click", dialogActive,
                       [] {
                           XdoTool("type --delay 30 SN42");
                           XdoTool("key Return");
                       }}},
                     "SN42"});
    cases.push_back({"the longest barcode",
                     {{"the dialog active", dialogActive,
                       [&] {
                           XdoTool("type --delay 20 " + longest);
                           for (int i = 0; i < 10; ++i) {
                               QApplication::processEvents();
                               std::this_thread::sleep_for(20ms);
                           }
                           QLineEdit* box = barcodeDialog->BarcodeBox();
                           longestShownWhole =
                               box->text().toStdString() == longest &&
                               QFontMetrics(box->font()).horizontalAdvance(box->text()) <=
                                   box->width() - 8 &&
                               box->toolTip().toStdString() == longest;
                           SaveScreen("barcode_24_characters");
                           XdoTool("key Return");
                       }}},
                     longest});

    for (Case& c : cases) {
        OperatorScript script(std::move(c.vecSteps));
        std::string barcode;
        std::atomic<bool> answered{false};
        bool accepted = false;
        std::thread run([&] {
            accepted = Dialogs().AskBarcode(barcode);
            answered = true;
        });
        const bool done = WaitUntil([&] { return answered.load(); }, 15000ms);
        const QString held = barcodeDialog->BarcodeBox()->text();
        if (!done) {
            barcodeDialog->BarcodeBox()->setText(QStringLiteral("GIVE-UP"));
            barcodeDialog->OnApply();
        }
        run.join();
        ASSERT_TRUE(done) << c.strName << ": waiting for " << script.Waiting()
                          << "; the box held \"" << held.toStdString() << "\"";
        EXPECT_TRUE(accepted) << c.strName;
        EXPECT_EQ(barcode, c.strBarcode) << c.strName;
    }
    EXPECT_TRUE(longestShownWhole);
}

// A late step NG: the list has scrolled to it and selected it. Screenshot of the X screen.
TEST_F(XDisplayWindow, ScreenshotOfARunWithTheNgRowInView) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start(e2e::SourceDir() + "/sim/scenarios/out_of_range_node.json"));
    // Without the single cell and range checks, Ref-Single, near the end of the list, finds
    // the node.
    MakeStation({{"BARCODE", "0"},
                 {"FWRESET", "0"},
                 {"CELL_TEST_LIMIT_SINGLE_CHK", "0"},
                 {"RANGECHK_SINGLE", "0"}});
    CKovAutoToolDlg& dlg = OpenActiveWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 6000ms));
    Key("space");
    ASSERT_TRUE(WaitUntil([] { return IsTestRunThreadActive(); }, 3000ms));
    ASSERT_TRUE(WaitUntil([&] { return RunOver(); }, 60000ms)) << Messages(dlg).toStdString();
    window_test::Pump(500ms);

    CDlg_Control* panel = dlg.ControlPanel();
    EXPECT_EQ(panel->StatusLabelText(), QStringLiteral("NG"));
    const int ng = panel->FirstNgRow();
    ASSERT_GE(ng, 8) << "the NG row is one the list did not show without scrolling";
    QTableWidget* list = panel->ResultList();
    EXPECT_TRUE(list->viewport()->rect().contains(
        list->visualItemRect(list->item(ng, CDlg_Control::kColumnComment))));
    EXPECT_EQ(list->selectionModel()->selectedRows().front().row(), ng);
    const std::string path = SaveScreen("run_with_ng_row_in_view");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), QSize(1920, 1080));
}

// The controller left during the run and never came back: after the run the indicator is
// dark and the device box says "Device Empty"; the label keeps the verdict.
TEST_F(XDisplayWindow, ScreenshotOfAControllerGoneAfterTheRun) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start(e2e::SourceDir() + "/sim/scenarios/unplug_forever.json"));
    MakeStation({{"BARCODE", "0"}, {"FWRESET", "0"}});
    CKovAutoToolDlg& dlg = OpenActiveWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 6000ms));
    Key("space");
    ASSERT_TRUE(WaitUntil([] { return IsTestRunThreadActive(); }, 3000ms));
    ASSERT_TRUE(WaitUntil([&] { return RunOver(); }, 60000ms)) << Messages(dlg).toStdString();
    window_test::Pump(500ms);
    CDlg_Control* panel = dlg.ControlPanel();
    EXPECT_EQ(nDeviceState, DEVICE_STATE_NONE);
    EXPECT_EQ(panel->DeviceBoxLines(), QStringList{QStringLiteral("Device Empty")});
    // The view has painted itself since the run ended (no box, no resize asked it to): its
    // name says the picture is the last run's.
    auto* view = dynamic_cast<CDlg_RawDataView*>(dlg.RawDataView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->PictureName(), QStringLiteral("Preprocessing: unstable nodes (last run)"));
    const std::string path = SaveScreen("controller_gone_after_the_run");
    ASSERT_FALSE(path.empty());
    const QImage shot(QString::fromStdString(path));
    const QPoint lamp = panel->mapToGlobal(panel->PowerIndicatorRect().center());
    EXPECT_EQ(shot.pixelColor(lamp), QColor(50, 50, 50));
    // TEST now answers "Device Empty".
    Key("space");
    EXPECT_TRUE(WaitUntil([&] { return DeviceEmptyAnswers() == 1; }, 2000ms));
    EXPECT_FALSE(ext_stTestPara.bTestStart);
}

// Three runs started with Space: the counter beside "Show Legend" says so.
TEST_F(XDisplayWindow, ScreenshotOfTheRunCounterAfterThreeRuns) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    MakeStation({{"CHECKBOOTVER", "1"}, {"CHECKFWVER", "1"}}, true);
    CKovAutoToolDlg& dlg = OpenActiveWindow();
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 6000ms));
    for (int run = 1; run <= 3; ++run) {
        Key("space");
        ASSERT_TRUE(WaitUntil([&] { return dlg.ControlPanel()->Tally().nTotal == run; }, 30000ms))
            << "run " << run << "\n"
            << Messages(dlg).toStdString();
        ASSERT_TRUE(WaitUntil([&] { return RunOver(); }, 10000ms));
    }
    window_test::Pump(300ms);
    const RunTally& tally = dlg.ControlPanel()->Tally();
    EXPECT_EQ(tally.nOk, 3);
    EXPECT_EQ(tally.nNg, 0);
    EXPECT_GE(tally.nLastCycleMs, 0);
    EXPECT_TRUE(dlg.ControlPanel()->RunCounterLabel()->text().startsWith(
        QStringLiteral("Runs 3  OK 3  NG 0  Yield 100.0 %  Last ")));
    ASSERT_FALSE(SaveScreen("run_counter_after_three_runs").empty());
}

// Under a window manager the frame (title bar included) lies on the screen's available area,
// not 25 pixels below the screen's bottom.
TEST_F(XDisplayWindow, TheFrameFitsTheScreensAvailableArea) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenActiveWindow();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(WaitUntil([&] { return dlg.frameGeometry() == area; }, 5000ms))
        << "frame " << dlg.frameGeometry().x() << "," << dlg.frameGeometry().y() << " "
        << dlg.frameGeometry().width() << " x " << dlg.frameGeometry().height();
    // The client area's bottom is on the screen.
    EXPECT_LE(dlg.mapToGlobal(QPoint(0, dlg.height() - 1)).y(), area.bottom());
    EXPECT_GT(dlg.frameGeometry().height(), dlg.height()) << "the frame has a title bar";
}

// An NG panel's picture: with "Test Fail!!" open, after it is closed, after a resize and in a
// window of 1024 x 700 (legend hidden and shown); then a new panel plugged in shows a white
// view. Screenshots of each, to look at.
TEST_F(XDisplayWindow, ScreenshotsOfTheLastRunsPictureAndOfASmallWindow) {
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start(e2e::SourceDir() + "/sim/scenarios/open_line.json"));
    MakeStation({{"BARCODE", "0"}, {"FWRESET", "0"}, {"ALERT", "1"}});
    CKovAutoToolDlg& dlg = OpenActiveWindow();
    StopAcknowledgingBoxes();
    auto* view = dynamic_cast<CDlg_RawDataView*>(dlg.RawDataView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 6000ms));
    const QString name = QStringLiteral("OS Test 1: open/short, single (last run)");
    QString nameWithBox;
    OperatorScript script({{"the Test Fail!! box", [] { return ActiveModal() != nullptr; },
                            [&] {
                                window_test::Pump(300ms);
                                nameWithBox = view->PictureName();
                                SaveScreen("ng_picture_with_test_fail_open");
                                XdoTool("key Return");
                            }}});
    Key("space");
    ASSERT_TRUE(WaitUntil([&] { return script.Done() && RunOver(); }, 60000ms))
        << "waiting for " << script.Waiting() << "\n"
        << Messages(dlg).toStdString();
    window_test::Pump(500ms);
    EXPECT_EQ(nameWithBox, name);
    EXPECT_EQ(view->PictureName(), name);
    ASSERT_FALSE(SaveScreen("ng_picture_after_test_fail_closed").empty());

    dlg.resize(1400, 850);
    window_test::Pump(500ms);
    EXPECT_EQ(view->PictureName(), name);
    ASSERT_FALSE(SaveScreen("ng_picture_after_resize").empty());

    CDlg_Control* panel = dlg.ControlPanel();
    for (bool legend : {false, true}) {
        panel->SetLegendShown(legend);
        dlg.resize(1024, 700);
        window_test::Pump(500ms);
        const QPoint lastLogBottom =
            panel->LastLogLabel()->mapTo(&dlg, QPoint(0, panel->LastLogLabel()->height()));
        EXPECT_LE(lastLogBottom.y(), dlg.height()) << (legend ? "legend shown" : "legend hidden");
        ASSERT_FALSE(
            SaveScreen(legend ? "small_window_1024x700_legend" : "small_window_1024x700").empty());
    }
    panel->SetLegendShown(false);

    // A new panel: the old one's failure is not shown beside it.
    simulator.Stop();
    ASSERT_TRUE(WaitUntil([] { return nDeviceState == DEVICE_STATE_NONE; }, 5000ms));
    const std::string other = root + "/other_panel.json";
    std::ofstream(other, std::ios::binary) << R"({"usb": {"serial": "SIM0002"}})";
    ASSERT_TRUE(simulator.Start(other));
    ASSERT_TRUE(WaitUntil([&] { return Identified(); }, 8000ms));
    window_test::Pump(500ms);
    EXPECT_EQ(view->PictureName(), QString());
    ASSERT_FALSE(SaveScreen("new_panel_after_replug").empty());
}

} // namespace
