// The station window without a controller: start-up placement and layout, keys, system
// menu and About box, the title-bar minimise rectangle, the Operation Settings path and the
// shutdown.
#include "app/window/window_options.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

#include "../e2e/e2e_harness.h"
#include "config/test_config.h"
#include "station_model/run_state.h"
#include "ui/about_dialog.h"
#include "ui/barcode_dialog.h"
#include "ui/control_panel.h"
#include "ui/password_dialog.h"
#include "ui/raw_data_view.h"
#include "ui/settings_dialog.h"
#include "window_fixture.h"

namespace {

using namespace std::chrono_literals;
using window_test::Messages;
using window_test::Pump;
using window_test::WaitUntil;

// One probe of the title bar: a point in the window's client coordinates, where a negative y lies
// above the client area, and whether it must count as a hit.
struct HitCase {
    QPoint point;
    bool hit;
};

// The cases pin each edge from both sides. x 1813 hits and 1812 misses, 1837 hits and 1838 misses;
// y -29 hits and -30 misses, -11 hits and -10 misses. That makes a rectangle of 25 x 19 pixels
// whose right and bottom edges are outside.
TEST(TitleBarMinimise, RectangleIncludesLeftAndTopOnly) {
    const HitCase cases[] = {
        {{1813, -29}, true},  {{1837, -11}, true},  {{1825, -20}, true},  {{1838, -20}, false},
        {{1812, -20}, false}, {{1825, -10}, false}, {{1825, -30}, false}, {{1825, 5}, false},
    };
    // The point is printed on failure because the cases share one check and would look alike in
    // the log.
    for (const HitCase& c : cases) {
        EXPECT_EQ(IsTitleBarMinimiseHit(c.point), c.hit) << c.point.x() << "," << c.point.y();
    }
}

TEST(PaneLayout, RawDataViewFillsTheRestOfTheWindow) {
    // The second argument is the control panel's width. The view starts there, 5 down, and gives
    // up 15 in width and 40 in height: 1920 - 560 - 15 = 1345 and 1080 - 40 = 1040. In the second
    // case both results would be negative (-275 and -10) and are held at 0, while the position
    // stays the same.
    EXPECT_EQ(RawDataViewGeometry(QSize(1920, 1080), 560), QRect(560, 5, 1345, 1040));
    // A window narrower than the panel leaves the view empty rather than negative.
    EXPECT_EQ(RawDataViewGeometry(QSize(300, 30), 560), QRect(560, 5, 0, 0));
}

// Adds nothing to the fixture; it only gives these tests their own suite name, since TEST_F takes
// the suite's name from the class.
class Window : public window_test::WindowTest {};

TEST_F(Window, StartUpPlacesTheWindowOnTheWholeScreenWithTwoPanes) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();

    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("KovAutoTool, v1.2.0"));
    // The whole window, frame included, covers the screen.
    EXPECT_TRUE(WaitUntil([&] { return dlg.frameGeometry() == QRect(0, 0, 1920, 1080); }, 1000ms))
        << dlg.frameGeometry().width() << " x " << dlg.frameGeometry().height();
    EXPECT_TRUE(dlg.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(dlg.windowIcon().isNull());

    CDlg_Control* panel = dlg.ControlPanel();
    EXPECT_EQ(panel->pos(), QPoint(0, 0));
    EXPECT_TRUE(panel->isVisible());
    // The expected rectangle is computed from the window's current client size, because the frame
    // takes part of the 1920 x 1080 and fixed numbers would depend on its thickness.
    EXPECT_EQ(dlg.RawDataView()->geometry(), RawDataViewGeometry(dlg.size(), panel->width()));
    EXPECT_TRUE(dlg.RawDataView()->isVisible());
    EXPECT_NE(qobject_cast<CDlg_RawDataView*>(dlg.RawDataView()), nullptr);
    // The message box takes the hidden legend's place.
    EXPECT_FALSE(panel->LegendPicture()->isVisible());
    EXPECT_EQ(panel->MessageBox()->geometry().top(), panel->LegendPicture()->geometry().top());

    // Start-up must leave these folders in the station folder, which is a fresh one for each test.
    for (const char* folder : {"Reference", "Log", "Configs"}) {
        EXPECT_TRUE(std::filesystem::is_directory(station + "/" + folder)) << folder;
    }
    // The configured step list is shown from the start: one row per step but the end.
    EXPECT_EQ(panel->ResultList()->rowCount(), static_cast<int>(TestStepList.size()) - 1);
    // Holds without a wait because OpenWindow returns only after the first paint, and that paint
    // sets the link up.
    EXPECT_TRUE(dlg.IsDeviceLinkSetUp());
    EXPECT_FALSE(dlg.BarcodeDialog()->isVisible());
}

TEST_F(Window, TestWithoutControllerSaysDeviceEmptyFromButtonAndSpace) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    // Waits until the search for a controller has come to its result, so that the presses below
    // meet a settled state.
    ASSERT_TRUE(WaitUntil([] { return nDeviceState == DEVICE_STATE_NONE; }, 2000ms));

    QTest::mouseClick(dlg.ControlPanel()->TestButton(), Qt::LeftButton);
    EXPECT_EQ(Messages(dlg), QStringLiteral("Device Empty\n"));

    // Space reaching the main window is the TEST button.
    QTest::keyClick(&dlg, Qt::Key_Space);
    EXPECT_EQ(Messages(dlg), QStringLiteral("Device Empty\nDevice Empty\n"));
    // The raw data view does not keep Space for itself, so a press there counts like one on the
    // window and adds the third line.
    QTest::keyClick(dlg.RawDataView(), Qt::Key_Space);
    EXPECT_EQ(Messages(dlg).count(QStringLiteral("Device Empty")), 3);

    // A held Space repeats: only the press counts.
    QTest::keyPress(&dlg, Qt::Key_Space);
    // Built by hand because the last argument marks the event as an auto-repeat, which
    // QTest::keyPress has no parameter for. The count goes from 3 to 4 for the whole hold: the
    // press adds one line, the repeat and the release none.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(&dlg, &repeat);
    QTest::keyRelease(&dlg, Qt::Key_Space);
    EXPECT_EQ(Messages(dlg).count(QStringLiteral("Device Empty")), 4);

    // Typed inside the control panel it is the panel's, and nothing happens.
    QTest::keyClick(dlg.ControlPanel()->TestButton(), Qt::Key_Space);
    // A push button normally clicks on Space, so an unchanged count shows that the key did not
    // press TEST through the button either.
    EXPECT_EQ(Messages(dlg).count(QStringLiteral("Device Empty")), 4);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
}

TEST_F(Window, EscAndEnterNeverCloseTheWindow) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    // Keys go to the window, both panes and two buttons, since Qt offers a key to the target
    // widget first and each of them could react differently. In a Qt dialog Esc normally rejects
    // and Enter presses a default button.
    QWidget* targets[] = {&dlg, dlg.RawDataView(), dlg.ControlPanel(),
                          dlg.ControlPanel()->TestButton(), dlg.ControlPanel()->SettingsButton()};
    for (QWidget* target : targets) {
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            // Gives a close that was only queued by the key the time to take effect before the
            // checks.
            Pump(20ms);
            EXPECT_TRUE(dlg.isVisible()) << target->metaObject()->className() << " " << key;
            // Checked beside visibility because a window can still be on the screen while its
            // shutdown has already begun.
            EXPECT_FALSE(dlg.IsShutDown());
        }
    }
    // Enter on the Operation Settings button opened nothing either.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(Window, F5CancelsAutoCloseAndF6DropsTheRunRequest) {
    MakeStation({{"AUTOCLOSE", "1"}});
    CKovAutoToolDlg& dlg = OpenWindow();
    // Makes sure that the override reached the configuration; otherwise the 0 after F5 would prove
    // nothing.
    ASSERT_EQ(ext_stConfig.nAUTOCLOSE, 1);
    QTest::keyClick(&dlg, Qt::Key_F5);
    EXPECT_EQ(ext_stConfig.nAUTOCLOSE, 0);
    // F5 keeps it off; it is not a toggle. The message list says so once.
    QTest::keyClick(dlg.ControlPanel()->TestButton(), Qt::Key_F5);
    EXPECT_EQ(ext_stConfig.nAUTOCLOSE, 0);
    EXPECT_EQ(window_test::Messages(dlg), QStringLiteral("Auto close cancelled (F5)\n"));

    // A request that timer 1005 has not picked up yet (the controller is missing, so the
    // timer would refuse it anyway).
    ext_stTestPara.bTestStart = true;
    // Sent to a button inside the control panel on purpose: F5 and F6 work from there too, unlike
    // Space, which the panel keeps.
    QTest::keyClick(dlg.ControlPanel()->TestButton(), Qt::Key_F6);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    EXPECT_FALSE(dlg.GetStation().IsTimerActive(ENUM_TIMER_FW_RESET_WAIT));
}

TEST_F(Window, SystemMenuLosesMoveDuringARunAndKeepsOneAboutItem) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    QMenu* menu = dlg.SystemMenu();
    // Counts occurrences instead of asking whether the action is present, so an item added twice
    // shows up as 2.
    auto count = [menu](QAction* action) {
        return static_cast<int>(menu->actions().count(action));
    };
    ASSERT_EQ(dlg.AboutAction()->text(), QString::fromUtf8("KovAutoTool 정보(&A)..."));
    EXPECT_EQ(count(dlg.MoveAction()), 1);
    EXPECT_EQ(count(dlg.AboutAction()), 1);

    // Two rounds, because an item that is added again at the end of each run would only pile up
    // after repeated changes between running and idle.
    for (int run = 0; run < 2; ++run) {
        dlg.SetRunMenuState(false);
        EXPECT_EQ(count(dlg.MoveAction()), 0);
        EXPECT_EQ(count(dlg.AboutAction()), 1);
        dlg.SetRunMenuState(true);
    }
    // Idle twice in a row adds nothing.
    dlg.SetRunMenuState(true);
    EXPECT_EQ(count(dlg.MoveAction()), 1);
    EXPECT_EQ(count(dlg.AboutAction()), 1);
    // Move has to return to the top of the menu and not merely be appended, and About has to stay
    // last.
    EXPECT_EQ(menu->actions().first(), dlg.MoveAction());
    EXPECT_EQ(menu->actions().last(), dlg.AboutAction());
}

TEST_F(Window, WindowStaysPutDuringARun) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    const QPoint home = dlg.pos();
    // False means that a run is on. The same call that takes Move off the menu also pins the
    // window to its place.
    dlg.SetRunMenuState(false);
    dlg.move(home + QPoint(120, 80));
    // Polled, because the window may be put back only after the move itself has been processed.
    EXPECT_TRUE(WaitUntil([&] { return dlg.pos() == home; }, 1000ms));

    dlg.SetRunMenuState(true);
    dlg.move(home + QPoint(40, 30));
    // Time for a wrong jump back to happen; without it the check could pass before the window had
    // reacted.
    Pump(50ms);
    EXPECT_EQ(dlg.pos(), home + QPoint(40, 30));
}

TEST_F(Window, AboutItemOpensTheAboutBoxFromTheContextMenu) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    QString title;
    QString version;
    // The runner takes the place of the dialog's own modal loop: it receives the finished box,
    // reads it and returns the result, so the test never blocks on an open dialog.
    dlg.SetDialogRunner([&](QDialog& box) {
        title = box.windowTitle();
        if (auto* about = dynamic_cast<CAboutDlg*>(&box)) {
            version = about->VersionLabel()->text();
            // Its Hangul texts, to look at.
            EXPECT_FALSE(window_test::SaveScreenshot(box, "about_box").empty());
        }
        return int(QDialog::Accepted);
    });

    // A right click on the window's own area opens the system menu.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(1910, 1070),
                            dlg.mapToGlobal(QPoint(1910, 1070)));
    // Delivered straight to the window, so neither pane gets the right click first.
    QApplication::sendEvent(&dlg, &click);
    ASSERT_TRUE(dlg.SystemMenu()->isVisible());
    dlg.AboutAction()->trigger();
    dlg.SystemMenu()->close();
    // Waits for the runner to have filled in the title, as the box need not open within the
    // trigger call itself.
    ASSERT_TRUE(WaitUntil([&] { return !title.isEmpty(); }, 1000ms));
    EXPECT_EQ(title, QString::fromUtf8("KovAutoTool 정보"));
    // The About box has its own version text, separate from the "v1.2.0" in the window title; a
    // change to one does not change what is expected of the other.
    EXPECT_EQ(version, QString::fromUtf8("KovAutoTool, 버전 1.0"));

    // Alt+Space opens it too.
    QTest::keyPress(&dlg, Qt::Key_Space, Qt::AltModifier);
    EXPECT_TRUE(dlg.SystemMenu()->isVisible());
    QTest::keyRelease(&dlg, Qt::Key_Space, Qt::AltModifier);
    dlg.SystemMenu()->close();
    EXPECT_EQ(Messages(dlg), QString()); // not a TEST press
}

TEST_F(Window, TitleBarClickInTheMinimiseRectangleMinimises) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    // Sends a press on the frame at a point given in client coordinates. The real cursor is moved
    // there as well, so the event and QCursor::pos() agree whichever of them the window reads.
    auto clickTitleBar = [&](QPoint client) {
        QCursor::setPos(dlg.mapToGlobal(client));
        QMouseEvent press(QEvent::NonClientAreaMouseButtonPress, client, dlg.mapToGlobal(client),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &press);
        Pump(50ms);
    };
    // Probes whether the cursor can be placed at all: it is moved only if it is not already there
    // and then read back. Where that fails the test is skipped, since a missing minimise would say
    // nothing about the window.
    if (QCursor::pos() != dlg.mapToGlobal(QPoint(100, -20))) {
        QCursor::setPos(dlg.mapToGlobal(QPoint(100, -20)));
        if (QCursor::pos() != dlg.mapToGlobal(QPoint(100, -20))) {
            GTEST_SKIP() << "this platform does not let the cursor be placed";
        }
    }
    // Same height as the hit below but left of the rectangle, which spans x 1813 to 1837; 1820
    // lies inside it.
    clickTitleBar(QPoint(1700, -20));
    EXPECT_FALSE(dlg.isMinimized());
    clickTitleBar(QPoint(1820, -20));
    EXPECT_TRUE(WaitUntil([&] { return dlg.isMinimized(); }, 1000ms));
}

TEST_F(Window, OperationSettingsAcceptedPutsTheCopyInForceAndAsksForTheApply) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    ASSERT_EQ(ext_stConfig.nAUTOCLOSE, 0);
    // -1 means that no changed settings are waiting; an accepted dialog sets 0, which asks the
    // station to apply and save them.
    ASSERT_EQ(ext_stTestPara.nSettingState, -1);

    struct Case {
        bool accept;
        int autoCloseAfter;
        int settingStateAfter;
    };
    // The rejected round has to come first: it expects the untouched values 0 and -1, and the
    // accepted round changes both for good.
    for (const Case c : {Case{false, 0, -1}, Case{true, 1, 0}}) {
        int shown = 0;
        // Installed anew in each round because it refers to that round's counter and case.
        dlg.SetDialogRunner([&](QDialog& dialog) {
            ++shown;
            auto* settings = dynamic_cast<CDlg_OperationSettingEx*>(&dialog);
            EXPECT_NE(settings, nullptr);
            if (settings == nullptr) {
                return int(QDialog::Rejected);
            }
            // Ticked in both rounds, so the rejected one shows that an edit is really thrown away.
            settings->AutoCloseBox()->setChecked(true);
            // The dialog edits a copy: nothing is in force while it is open.
            EXPECT_EQ(ext_stConfig.nAUTOCLOSE, 0);
            if (c.accept) {
                settings->accept();
            } else {
                settings->reject();
            }
            return settings->result();
        });
        QTest::mouseClick(dlg.ControlPanel()->SettingsButton(), Qt::LeftButton);
        // Can be checked at once, because the click runs the dialog runner before it returns.
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(ext_stConfig.nAUTOCLOSE, c.autoCloseAfter) << "accept " << c.accept;
        EXPECT_EQ(ext_stTestPara.nSettingState, c.settingStateAfter) << "accept " << c.accept;
    }
    // Timer 1009 writes the accepted settings to the file.
    EXPECT_TRUE(WaitUntil(
        [&] {
            // The file is read afresh at every poll, since the write happens later from a timer
            // and not when the dialog is accepted.
            return e2e::ReadText(station + "/Configs/Config_KovAutoTool.ini")
                       .find("[AUTOCLOSE]=1") != std::string::npos;
        },
        3000ms));
    EXPECT_TRUE(WaitUntil([&] { return !boxTexts.empty(); }, 2000ms));
    // Exactly one text: the rejected round must not have announced anything. The fixture
    // acknowledges the box and keeps what it said.
    EXPECT_EQ(boxTexts, QStringList{QStringLiteral("Setting Updated!\nPlease Re Connect Device")});
}

TEST_F(Window, OperationSettingsAreIgnoredWhileARunIsRequested) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    int shown = 0;
    dlg.SetDialogRunner([&](QDialog&) {
        ++shown;
        return int(QDialog::Rejected);
    });
    // Raised only around the call and dropped straight after it, so that the request does not go
    // on to start a run.
    ext_stTestPara.bTestStart = true;
    dlg.OnOperationSettings();
    ext_stTestPara.bTestStart = false;
    EXPECT_EQ(shown, 0);
}

TEST_F(Window, OperationSettingsBehindAPasswordOpenOnlyWithTheRightNumber) {
    // The configuration holds a digest of the number, not the number itself, so the station folder
    // is prepared with one made here.
    const std::string digest = MakePasswordDigest(4321);
    ASSERT_FALSE(digest.empty());
    MakeStation({{"PASSWORD", digest}});
    CKovAutoToolDlg& dlg = OpenWindow();
    // With no password set the dialog would open without asking, and the prompt would never be
    // exercised.
    ASSERT_NE(ext_stConfig.strPASSWORD, kNoPassword);

    int shown = 0;
    // Only the settings dialog comes through this runner, so the counter tells whether the
    // password step let the operator pass.
    dlg.SetDialogRunner([&](QDialog&) {
        ++shown;
        return int(QDialog::Rejected);
    });
    // The password dialog is modal with its own loop: answer it from a timer.
    auto answerPassword = [](const char* typed, bool ok) {
        // On the heap because it has to outlive this lambda: it is started here, but the dialog it
        // answers opens only later.
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [poll, typed, ok] {
            // Null until the password dialog is up; the timer then simply tries again at its next
            // tick.
            auto* password = qobject_cast<CDlg_Password*>(QApplication::activeModalWidget());
            if (password == nullptr) {
                return;
            }
            // Stopped before typing so that no further tick answers a second time. deleteLater is
            // needed because the timer is still inside its own signal here.
            poll->stop();
            poll->deleteLater();
            QTest::keyClicks(password->PasswordBox(), QString::fromUtf8(typed));
            QTest::mouseClick(ok ? password->OkButton() : password->CancelButton(), Qt::LeftButton);
        });
        poll->start();
    };

    // Armed before the call, which does not return until the password dialog is closed. The right
    // number with Cancel must still open nothing.
    answerPassword("4321", false);
    dlg.OnOperationSettings();
    EXPECT_EQ(shown, 0);

    // The same number confirmed with OK lets the settings dialog through, so the counter moves
    // from 0 to 1.
    answerPassword("4321", true);
    dlg.OnOperationSettings();
    EXPECT_EQ(shown, 1);
}

TEST(WindowOptions, EveryOptionAndItsRefusals) {
    std::string error;
    const auto none = ParseWindowOptions({}, error);
    ASSERT_TRUE(none);
    // These three are optional values: the test is that they are absent, not that they are empty
    // strings.
    EXPECT_FALSE(none->strDir || none->strPort || none->strSocket);
    EXPECT_EQ(none->nTiles, 0);

    const auto all = ParseWindowOptions(
        {"--dir", "/srv/s2", "--port", "1-2.3:1.0", "--socket", "S2", "--tile", "2/4"}, error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->strDir, "/srv/s2");
    EXPECT_EQ(all->strPort, "1-2.3:1.0");
    EXPECT_EQ(all->strSocket, "S2");
    // "2/4" is split into the tile's number, counted from 1, and the number of tiles. A count of
    // 0, as above, means that no tile was asked for.
    EXPECT_EQ(all->nTile, 2);
    EXPECT_EQ(all->nTiles, 4);

    // In order: a value missing, empty or blank; a tile number above the count; one below 1; no
    // count; text after the count; and an argument that is no option.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--port"},
                                               {"--port", ""},
                                               {"--dir", " "},
                                               {"--tile", "5/4"},
                                               {"--tile", "0/4"},
                                               {"--tile", "2"},
                                               {"--tile", "1/4x"},
                                               {"stray"}}) {
        EXPECT_FALSE(ParseWindowOptions(bad, error)) << bad.front();
        EXPECT_FALSE(error.empty());
    }
}

TEST(WindowOptions, CaptionNamesTheSocketAndItsPort) {
    // The port goes in brackets only behind a socket name. Without a name it stands alone after
    // "port", without a port the name stands alone, and with neither the caption is empty.
    EXPECT_EQ(SocketCaption(std::string("S2"), "1-2.3:1.0"), "S2 (port 1-2.3:1.0)");
    EXPECT_EQ(SocketCaption(std::nullopt, "SIM-3"), "port SIM-3");
    EXPECT_EQ(SocketCaption(std::string("S1"), ""), "S1");
    EXPECT_EQ(SocketCaption(std::nullopt, ""), "");
}

TEST(WindowOptions, TilesCoverTheScreenWithoutOverlap) {
    struct Case {
        int index, count;
        ScreenTile tile;
    };
    // Tiles count from 1. Two share the screen as left and right halves (1920 / 2 = 960, full
    // height); with three or four each shown tile is a quarter, 960 x 540, number 3 at the lower
    // left and number 4 at the lower right. 0 of 0, no tiling, gives the whole screen.
    const Case cases[] = {
        {1, 1, {0, 0, 1920, 1080}}, {1, 2, {0, 0, 960, 1080}},    {2, 2, {960, 0, 960, 1080}},
        {3, 3, {0, 540, 960, 540}}, {4, 4, {960, 540, 960, 540}}, {0, 0, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        const ScreenTile tile = TileOfScreen(c.index, c.count, 1920, 1080);
        EXPECT_EQ(tile.nX, c.tile.nX) << c.index << "/" << c.count;
        EXPECT_EQ(tile.nY, c.tile.nY) << c.index << "/" << c.count;
        EXPECT_EQ(tile.nWidth, c.tile.nWidth) << c.index << "/" << c.count;
        EXPECT_EQ(tile.nHeight, c.tile.nHeight) << c.index << "/" << c.count;
    }
}

} // namespace

namespace {

// A window smaller than the screen (here 1024 x 700): the message box keeps a few lines in
// view and the last log's line stays inside the window, with the legend hidden and shown,
// and again when the window grows.
TEST_F(Window, MessageBoxAndLastLogFitAWindowSmallerThanTheScreen) {
    MakeStation();
    CKovAutoToolDlg& dlg = OpenWindow();
    CDlg_Control* panel = dlg.ControlPanel();
    // The height of three text lines in the box's own font, the least that must stay readable at
    // every size.
    const int lines = 3 * QFontMetrics(panel->MessageBox()->font()).height();
    // The small size comes twice because the legend is toggled after each pass: hidden at 1024 x
    // 700, shown at 1024 x 700, hidden again at 1600 x 900.
    const QSize sizes[] = {{1024, 700}, {1024, 700}, {1600, 900}};
    bool legendShown = false;
    for (const QSize& size : sizes) {
        dlg.resize(size);
        // Lets the layout settle after the resize and after the legend change made at the end of
        // the previous pass.
        Pump(50ms);
        // Mapped into the window's coordinates, because a widget's own geometry is relative to its
        // parent and could not be compared with dlg.rect().
        const QRect box(panel->MessageBox()->mapTo(&dlg, QPoint(0, 0)),
                        panel->MessageBox()->size());
        const QRect lastLog(panel->LastLogLabel()->mapTo(&dlg, QPoint(0, 0)),
                            panel->LastLogLabel()->size());
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()) +
                     (legendShown ? ", legend shown" : ""));
        EXPECT_TRUE(dlg.rect().contains(box)) << box.bottom();
        EXPECT_TRUE(dlg.rect().contains(lastLog)) << lastLog.bottom();
        EXPECT_GE(box.height(), lines);
        // QRect::bottom() is top + height - 1, the last row inside the box, so this rules out an
        // overlap of more than that one row.
        EXPECT_GE(lastLog.top(), box.bottom());
        // The box ends with the raw data view, not far above the window's bottom.
        EXPECT_GE(lastLog.bottom(), dlg.RawDataView()->geometry().bottom() - 4);
        if (legendShown) {
            EXPECT_GE(box.top(), panel->LegendPicture()->geometry().bottom());
        }
        legendShown = !legendShown;
        panel->SetLegendShown(legendShown);
    }
}

// A message box is wide enough for the window manager to show its whole title, however
// short its text ("Test Fail!!" gave a box whose title read "Ko…ool").
TEST_F(Window, AMessageBoxShowsItsWholeTitle) {
    MakeStation();
    // The returned reference is not needed; the fixture owns the window and keeps it alive.
    OpenWindow();
    // Otherwise the fixture would close the box as soon as it opened, perhaps before it had been
    // measured.
    StopAcknowledgingBoxes();
    int width = 0;
    QString title;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Width and title are taken before accept(), while the box is still on the screen.
            width = box->width();
            title = box->windowTitle();
            box->accept();
        }
    });
    // Has to run before the box opens, as the call below returns only once the box is closed.
    watch.start();
    Dialogs().MessageBox("Test Fail!!");
    // Also shows that the watcher saw the box; if it had not, the title would be empty and the
    // width still 0.
    ASSERT_EQ(title, QStringLiteral("KovAutoTool"));
    // The title in a title bar's bold face, beside an icon and three buttons of about 20
    // pixels each.
    QFont bold = QApplication::font();
    bold.setBold(true);
    bold.setPointSize(10);
    EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(title) + 4 * 20) << width;
}

} // namespace
