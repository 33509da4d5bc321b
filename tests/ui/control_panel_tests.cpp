/*
 * Drives the control panel and some small helpers without a device: the tests write the shared
 * step list, results, comments and device state, call the panel and read back cells, texts,
 * geometry or pixels. Step data reaches the list in two stages: FillTestList makes the rows from
 * TestStepList, then ShowStepResults fills them from TestResults and TestComments, so the calls
 * come in that order. The shared records outlive a test, so the fixture saves or clears them.
 * Painting is mostly checked on a grabbed image, but on the real screen where a missed repaint
 * would otherwise go unseen.
 */
#include "config/test_config.h"
#include "link/records.h"
#include "station_model/run_state.h"
#include "ui/control_panel.h"
#include "ui/label.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Puts the shared records the panel shows back to a known state around each test.
class PanelTest : public ::testing::Test {
protected:
    // The panel is a member and already constructed when this runs, so its constructor still sees
    // the records as they were before.
    void SetUp() override {
        savedSteps = TestStepList;
        savedState = nDeviceState.load();
        savedProtocol = ext_stConfig.nPROTOCOL;
        // -1 stands for a step without a result; 0 is OK and 1 is NG.
        TestResults.Fill(-1);
        TestComments.Clear();
        nDeviceState = DEVICE_STATE_UNKNOWN;
        ext_stConfig.nPROTOCOL = 0;
    }
    void TearDown() override {
        TestStepList = savedSteps;
        nDeviceState = savedState;
        ext_stConfig.nPROTOCOL = savedProtocol;
        TestResults.Fill(-1);
        TestComments.Clear();
    }
    QString Cell(int row, int column) const {
        const QTableWidgetItem* item = panel.ResultList()->item(row, column);
        return item != nullptr ? item->text() : QStringLiteral("<none>");
    }

    CDlg_Control panel;
    std::vector<int> savedSteps;
    int savedState = 0;
    int savedProtocol = 0;
};

// Converting edges differs from converting sizes. Top 35 gives 56.875, so 57, and bottom 111 gives
// 180.375, so 180, which leaves a height of 123; converting the height 76 alone gives 123.5 and
// would round to 124.
TEST(DialogUnits, ConvertWithTheFontsBaseUnits) {
    DialogUnits units;
    units.nBaseX = 6;
    units.nBaseY = 13;
    // x * 6 / 4 and y * 13 / 8, rounded; both edges converted.
    EXPECT_EQ(units.Rect(257, 35, 46, 76), QRect(386, 57, 69, 123));
    // 310 * 6 / 4 is exactly 465, and 634 * 13 / 8 is 1030.25, which rounds down. In the point
    // below, 19.5 rounds up to 20 and 21.125 down to 21.
    EXPECT_EQ(units.X(310), 465);
    EXPECT_EQ(units.Y(634), 1030);
    EXPECT_EQ(units.Point(13, 13), QPoint(20, 21));
}

TEST_F(PanelTest, ControlsSitAtTheirTemplatePositions) {
    // Expected positions go through the panel's own units, so the test does not depend on the size
    // of the font in use.
    const DialogUnits& u = panel.Units();
    EXPECT_EQ(panel.size(), QSize(u.X(310), u.Y(634)));
    EXPECT_EQ(panel.TestButton()->geometry(), u.Rect(257, 35, 46, 76));
    EXPECT_EQ(panel.TestButton()->text(), QStringLiteral("T E S T"));
    EXPECT_EQ(panel.SettingsButton()->geometry(), u.Rect(162, 11, 82, 14));
    EXPECT_EQ(panel.SettingsButton()->text(), QStringLiteral("Operation Settings"));
    EXPECT_EQ(panel.BarcodeBox()->geometry(), u.Rect(43, 11, 114, 14));
    EXPECT_EQ(panel.StatusLabel()->geometry(), u.Rect(14, 121, 279, 39));
    EXPECT_EQ(panel.StatusLabel()->StaticStyle(), SS_CENTER | SS_CENTERIMAGE);
    EXPECT_EQ(panel.PowerIndicatorRect(), u.Rect(280, 12, 23, 18));
    EXPECT_EQ(panel.DeviceBoxRect(), u.Rect(6, 169, 85, 33));
    EXPECT_EQ(panel.ProgressBar()->geometry(), u.Rect(105, 181, 191, 14));
    EXPECT_EQ(panel.ResultList()->geometry(), u.Rect(7, 209, 296, 106));
    EXPECT_EQ(panel.FwVersionBox()->geometry(), u.Rect(116, 43, 125, 14));
    EXPECT_EQ(panel.UpdateProgressBox()->geometry(), u.Rect(55, 91, 37, 14));
    EXPECT_EQ(panel.FwFileBox()->geometry(), u.Rect(103, 91, 138, 14));
    EXPECT_EQ(panel.ShowLegendCheck()->geometry(), u.Rect(7, 321, 59, 10));
    EXPECT_EQ(panel.LegendPicture()->geometry(), u.Rect(7, 334, 295, 174));

    const QStringList headers = {"#", "Operation", "Result", "Comment"};
    // Column widths are plain pixels and are not converted from dialog units like the positions
    // above.
    const int widths[4] = {25, 140, 50, 225};
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(panel.ResultList()->horizontalHeaderItem(column)->text(), headers[column]);
        EXPECT_EQ(panel.ResultList()->columnWidth(column), widths[column]);
    }
    EXPECT_EQ(panel.ProgressBar()->minimum(), 0);
    EXPECT_EQ(panel.ProgressBar()->maximum(), 100);
}

// Step 23 ends the list and gets no row, so three ids make two rows and a list holding only 23
// makes none. Each fill replaces the rows of the one before.
TEST_F(PanelTest, FillTestListNumbersEveryStepButTheEnd) {
    TestStepList = {0, 1, 23};
    panel.FillTestList();
    ASSERT_EQ(panel.ResultList()->rowCount(), 2);
    EXPECT_EQ(Cell(0, 0), QStringLiteral("0"));
    EXPECT_EQ(Cell(0, 1), QStringLiteral("Check Barcode"));
    EXPECT_EQ(Cell(1, 0), QStringLiteral("1"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("Reset F/W"));

    TestStepList = {10, 21, 23}; // 10 has no display name
    panel.FillTestList();
    ASSERT_EQ(panel.ResultList()->rowCount(), 2);
    EXPECT_EQ(Cell(0, 1), QString());
    EXPECT_EQ(Cell(1, 1), QStringLiteral("Diff Range  Check"));

    TestStepList = {23};
    panel.FillTestList();
    EXPECT_EQ(panel.ResultList()->rowCount(), 0);
}

// Results and comments are indexed by step id and rows by position in the step list, so step 6 is
// row 1 and step 7 is row 2.
TEST_F(PanelTest, StepResultsFillResultAndCommentCells) {
    TestStepList = {0, 6, 7, 23};
    panel.FillTestList();
    // An OK row keeps its earlier comment; a skipped row shows its note; NG its reason.
    TestComments.Set(0, "Skipped..");
    TestResults[6] = -1;
    TestComments.Set(6, "first");
    // The first pass puts "first" into the row while the step has no result yet. The second pass
    // finds it OK and must not replace that text with "second".
    panel.ShowStepResults();
    TestResults[6] = 0;
    TestComments.Set(6, "second");
    TestResults[7] = 1;
    TestComments.Set(7, "Rx 3 open");
    panel.ShowStepResults();
    EXPECT_EQ(Cell(0, 2), QString());
    EXPECT_EQ(Cell(0, 3), QStringLiteral("Skipped.."));
    EXPECT_EQ(Cell(1, 2), QStringLiteral("OK"));
    EXPECT_EQ(Cell(1, 3), QStringLiteral("first"));
    EXPECT_EQ(Cell(2, 2), QStringLiteral("NG"));
    EXPECT_EQ(Cell(2, 3), QStringLiteral("Rx 3 open"));
}

// The colour belongs to the list as a whole: a single NG changes the rows that passed as well,
// until the list is filled again.
TEST_F(PanelTest, OneNgRowTurnsEveryRowRed) {
    TestStepList = {0, 6, 7, 23};
    panel.FillTestList();
    TestResults[0] = 0;
    TestResults[6] = 0;
    panel.ShowStepResults();
    EXPECT_EQ(panel.ResultRowColour(), QColor(0, 0, 0));
    // Shown before grabbing, so that the list has its final layout.
    panel.show();
    EXPECT_TRUE(PixelsNear(Grab(*panel.ResultList()), QColor(255, 0, 0), 30).isEmpty());

    TestResults[7] = 1;
    panel.ShowStepResults();
    EXPECT_EQ(panel.ResultRowColour(), QColor(255, 0, 0));
    // Row 0's "OK" is drawn in red too.
    const QImage list = Grab(*panel.ResultList());
    // visualItemRect counts from the viewport, whereas the grabbed image starts at the list's own
    // corner, so the header and frame have to be added.
    const QRect firstRow = panel.ResultList()->visualItemRect(panel.ResultList()->item(0, 2));
    const QPoint offset = panel.ResultList()->viewport()->pos();
    // The tolerance is wider than above because thin letter strokes blend with the background and
    // hardly reach pure red.
    EXPECT_FALSE(
        PixelsNear(list.copy(firstRow.translated(offset)), QColor(255, 0, 0), 90).isEmpty());

    // A new run's list is black again.
    panel.FillTestList();
    EXPECT_EQ(panel.ResultRowColour(), QColor(0, 0, 0));
}

// A size of 0 shows as an empty box, not as "0", while an empty version text shows "Device Empty".
TEST_F(PanelTest, IdentityBoxes) {
    panel.SetDeviceSize(0, 0);
    EXPECT_EQ(panel.WidthBox()->text(), QString());
    EXPECT_EQ(panel.HeightBox()->text(), QString());
    panel.SetDeviceSize(20, 36);
    EXPECT_EQ(panel.WidthBox()->text(), QStringLiteral("20"));
    EXPECT_EQ(panel.HeightBox()->text(), QStringLiteral("36"));
    panel.SetFwVersionText(QString());
    panel.SetBootVersionText(QString());
    EXPECT_EQ(panel.FwVersionBox()->text(), QStringLiteral("Device Empty"));
    EXPECT_EQ(panel.BootVersionBox()->text(), QStringLiteral("Device Empty"));
    panel.SetFwVersionText(QStringLiteral("1.2.3"));
    EXPECT_EQ(panel.FwVersionBox()->text(), QStringLiteral("1.2.3"));
    panel.SetFwFileText(QStringLiteral("fw.kov"));
    EXPECT_EQ(panel.FwFileBox()->text(), QStringLiteral("fw.kov"));
    panel.SetUpdateProgressText(QStringLiteral("12.50%"));
    EXPECT_EQ(panel.UpdateProgressBox()->text(), QStringLiteral("12.50%"));
}

TEST_F(PanelTest, ProgressIsKeptInRange) {
    // Only the first pair names its type; the bare braces after it take theirs from it. 120 is cut
    // to 100 and -5 raised to 0.
    for (auto [in, out] : {std::pair{0, 0}, {48, 48}, {100, 100}, {120, 100}, {-5, 0}}) {
        panel.SetProgress(in);
        EXPECT_EQ(panel.Progress(), out) << in;
    }
}

struct IdCase {
    const char* text;
    const char* vid;
    const char* pid;
};

// Incomplete texts must give what is there and not read past the end: "VID_2B" yields "2B" and no
// PID, and "VID" yields nothing at all.
TEST(DeviceIds, VidAndPidAreCutFromTheHardwareText) {
    for (const IdCase& c : {IdCase{"VID_2B4C&PID_0101", "2B4C", "0101"}, IdCase{"", "", ""},
                            IdCase{"VID", "", ""}, IdCase{"VID_2B", "2B", ""},
                            IdCase{"VID_2B4C&PID_", "2B4C", ""}, IdCase{"VID_2B4C", "2B4C", ""}}) {
        EXPECT_EQ(ExtractVidText(c.text), c.vid) << c.text;
        EXPECT_EQ(ExtractPidText(c.text), c.pid) << c.text;
    }
}

// The lines are worked out from the current state and protocol at each call, so no refresh is
// needed between the checks.
TEST_F(PanelTest, DeviceBoxFollowsTheDeviceState) {
    panel.SetDeviceIds("VID_2B4C&PID_0101");
    nDeviceState = DEVICE_STATE_READY;
    EXPECT_EQ(panel.DeviceBoxLines(), QStringList({"VID : 0x2B4C", "PID : 0x0101"}));
    panel.SetDeviceIds("");
    // Without ids the two lines stay and only the digits are missing.
    EXPECT_EQ(panel.DeviceBoxLines(), QStringList({"VID : 0x", "PID : 0x"}));
    // The state is still READY here: VID and PID are shown for protocol 0 only, and protocol 1
    // leaves the box empty.
    ext_stConfig.nPROTOCOL = 1;
    EXPECT_TRUE(panel.DeviceBoxLines().isEmpty());
    nDeviceState = DEVICE_STATE_SERIAL;
    EXPECT_EQ(panel.DeviceBoxLines(), QStringList({"I2C Device"}));
    nDeviceState = DEVICE_STATE_NONE;
    EXPECT_EQ(panel.DeviceBoxLines(), QStringList({"Device Empty"}));
    nDeviceState = DEVICE_STATE_RUNNING;
    EXPECT_TRUE(panel.DeviceBoxLines().isEmpty());
}

TEST_F(PanelTest, PowerIndicatorIsPaintedInTheStateColour) {
    // States 1 and 5 share a colour, and 0 and 7 both get the plain grey used for values without a
    // colour of their own.
    const std::pair<int, QColor> cases[] = {{1, QColor(100, 255, 100)}, {5, QColor(100, 255, 100)},
                                            {2, QColor(255, 255, 100)}, {3, QColor(50, 50, 50)},
                                            {4, QColor(255, 128, 64)},  {0, QColor(150, 150, 150)},
                                            {7, QColor(150, 150, 150)}};
    panel.show();
    for (const auto& [state, colour] : cases) {
        EXPECT_EQ(PowerIndicatorColour(state), colour) << state;
        nDeviceState = state;
        const QImage img = Grab(panel);
        // The centre pixel must match exactly, so the indicator has to be filled flat there,
        // without shading.
        EXPECT_EQ(img.pixelColor(panel.PowerIndicatorRect().center()), colour) << state;
    }
}

// What the screen shows (the window's backing store), not a fresh rendering: a paint of
// another part of the panel first must not stop the indicator and the device box from
// following the state.
TEST_F(PanelTest, IndicatorAndDeviceBoxFollowTheStateAfterAPartialRepaint) {
    panel.SetDeviceIds("VID_2B4C&PID_0101");
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Cuts a part, given in panel coordinates, out of the window as displayed. The conversion
    // matters because images of different formats never compare equal.
    auto onScreen = [&](const QRect& part) {
        return panel.screen()
            ->grabWindow(panel.winId(), part.x(), part.y(), part.width(), part.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // Both areas are checked together: the indicator by its centre pixel, and the device box
    // against a new rendering of the same rectangle.
    auto shows = [&](int state) {
        const QRect power = panel.PowerIndicatorRect();
        return onScreen(power).pixelColor(power.width() / 2, power.height() / 2) ==
                   PowerIndicatorColour(state) &&
               onScreen(panel.DeviceBoxRect()) == Grab(panel).copy(panel.DeviceBoxRect());
    };
    // READY comes up twice, so going back to an earlier state is covered too.
    const int states[] = {DEVICE_STATE_READY, DEVICE_STATE_RUNNING, DEVICE_STATE_READY,
                          DEVICE_STATE_NONE, DEVICE_STATE_UNKNOWN};
    for (const int state : states) {
        nDeviceState = state;
        // Another region is painted before the state poll comes round: the status label's
        // and the result list's, as a step's texts repaint them.
        panel.repaint(panel.StatusLabel()->geometry());
        // repaint paints at once, where update would wait for the event loop, so these areas are
        // done before the state change can be noticed.
        panel.repaint(panel.ResultList()->geometry());
        // The event loop has to run here for the panel to notice the change; up to 2 s are allowed
        // for it.
        EXPECT_TRUE(ProcessUntil([&] { return shows(state); }, 2000)) << "state " << state;
    }
}

TEST_F(PanelTest, NgRowIsBroughtIntoViewSelectedAndItsCommentReadable) {
    // 15 steps: more rows than the list shows at once.
    TestStepList = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 18, 20, 23};
    panel.show();
    panel.FillTestList();
    // The end step 23 has no row, which leaves 14.
    ASSERT_EQ(panel.ResultList()->rowCount(), 14);
    // Every step but the end passes first; step 20 alone is turned to NG below, so exactly one row
    // can be selected.
    for (const int id : TestStepList) {
        TestResults[id] = id == 23 ? -1 : 0;
    }
    const QString comment = QStringLiteral("KTC20_12.34_2.0.9_1.0.3 != KTC20_12.34_2.1.0_1.0.3");
    TestResults[20] = 1; // row 13, the last
    TestComments.Set(20, comment.toStdString());
    panel.ShowStepResults();
    // Lets pending layout and scrolling finish before rectangles are read.
    QApplication::processEvents();

    QTableWidget* list = panel.ResultList();
    EXPECT_EQ(panel.FirstNgRow(), 13);
    const QRect viewport = list->viewport()->rect();
    const QRect ngRow = list->visualItemRect(list->item(13, CDlg_Control::kColumnResult));
    // contains needs the whole row inside, so a row cut off at the lower edge fails.
    EXPECT_TRUE(viewport.contains(ngRow))
        << "NG row at " << ngRow.y() << " of " << viewport.height();
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows().front().row(), 13);
    // The whole comment fits its cell as the cell wraps it.
    QTableWidgetItem* cell = list->item(13, CDlg_Control::kColumnComment);
    const QRect commentRect = list->visualItemRect(cell);
    EXPECT_TRUE(viewport.contains(commentRect))
        << commentRect.x() << "," << commentRect.y() << " " << commentRect.width() << "x"
        << commentRect.height() << " in " << viewport.width() << "x" << viewport.height();
    // Measures the wrapped comment in the list's own font, with 8 pixels of the cell's width left
    // free for margins. The height of 1000 is just ample room, so only the width limits the
    // wrapping.
    const QRect needed = QFontMetrics(list->font())
                             .boundingRect(QRect(0, 0, commentRect.width() - 8, 1000),
                                           Qt::AlignCenter | Qt::TextWordWrap, comment);
    EXPECT_LE(needed.height(), commentRect.height());
    EXPECT_LE(needed.width(), commentRect.width() - 8);
    EXPECT_EQ(cell->toolTip(), comment);

    // A new run's results without NG leave nothing selected.
    TestResults[20] = 0;
    // Selection and first NG row follow the latest results, so the selection of the earlier NG
    // must be cleared as well.
    panel.ShowStepResults();
    EXPECT_EQ(panel.FirstNgRow(), -1);
    EXPECT_TRUE(list->selectionModel()->selectedRows().isEmpty());
}

// Two OK out of three runs is 66.7 %, and the last duration of 9900 ms shows as 9.9 s. With no
// runs the yield and the duration are dashes, which avoids a division by zero.
TEST_F(PanelTest, RunCounterCountsVerdictsUntilReset) {
    EXPECT_EQ(panel.RunCounterLabel()->text(),
              QStringLiteral("Runs 0  OK 0  NG 0  Yield -  Last -"));
    panel.RecordRun(true, 12340);
    panel.RecordRun(false, 8000);
    panel.RecordRun(true, 9900);
    EXPECT_EQ(panel.RunCounterLabel()->text(),
              QStringLiteral("Runs 3  OK 2  NG 1  Yield 66.7 %  Last 9.9 s"));
    EXPECT_EQ(panel.Tally().nNg, 1);
    panel.show();
    // Goes through the real button, so its connection to the counter is tested too.
    QTest::mouseClick(panel.ResetCounterButton(), Qt::LeftButton);
    EXPECT_EQ(panel.RunCounterLabel()->text(),
              QStringLiteral("Runs 0  OK 0  NG 0  Yield -  Last -"));
    // The counter line fits its place beside "Show Legend".
    const QLabel* line = panel.RunCounterLabel();
    // A duration in three-digit seconds makes the text longer than the runs above did.
    panel.RecordRun(false, 123456);
    EXPECT_LE(QFontMetrics(line->font()).horizontalAdvance(line->text()), line->width());
    EXPECT_FALSE(line->geometry().intersects(panel.ShowLegendCheck()->geometry()));
    EXPECT_FALSE(panel.ResetCounterButton()->geometry().intersects(line->geometry()));
}

// Only the file name is shown, and the tool tip keeps the full path. The bounds at the end keep
// the label below the message box and inside the panel.
TEST_F(PanelTest, LastLogNameSitsUnderTheMessageBox) {
    panel.show();
    EXPECT_EQ(panel.LastLogLabel()->text(), QStringLiteral("Last log: -"));
    const QString path = QStringLiteral("/station/Log/20240102/20240102_101112_PANEL-01_NG.csv");
    panel.SetLastLogPath(path);
    EXPECT_EQ(panel.LastLogLabel()->text(),
              QStringLiteral("Last log: 20240102_101112_PANEL-01_NG.csv"));
    EXPECT_EQ(panel.LastLogLabel()->toolTip(), path);
    EXPECT_GE(panel.LastLogLabel()->geometry().top(), panel.MessageBox()->geometry().bottom());
    EXPECT_LE(panel.LastLogLabel()->geometry().bottom(), panel.height());
}

TEST_F(PanelTest, AClickInThePanelLeavesTheKeyboardFocusWhereItWas) {
    QWidget outside;
    panel.show();
    outside.show();
    // Showing a window may itself give the focus to a control, which would spoil the last check.
    panel.TestButton()->clearFocus();
    QTest::mouseClick(panel.TestButton(), Qt::LeftButton);
    QTest::mouseClick(panel.SettingsButton(), Qt::LeftButton);
    // Lists and text boxes take mouse events on their viewport, not on the outer widget.
    QTest::mouseClick(panel.ResultList()->viewport(), Qt::LeftButton);
    QTest::mouseClick(panel.MessageBox()->viewport(), Qt::LeftButton);
    // Covers children at any depth, inner widgets such as viewports included. The ClickFocus bit
    // is also part of StrongFocus and WheelFocus, so those policies fail as well.
    for (QWidget* child : panel.findChildren<QWidget*>()) {
        EXPECT_FALSE(child->focusPolicy() & Qt::ClickFocus) << child->metaObject()->className();
    }
    EXPECT_FALSE(panel.TestButton()->hasFocus());
}

// Appending adds no line break of its own: "a" and "b" join into one line, and a CR LF pair reads
// back as a single line end.
TEST_F(PanelTest, MessagesAreAppendedAsGiven) {
    panel.AppendMessage(QStringLiteral("Device Empty\r\n"));
    panel.AppendMessage(QStringLiteral("a"));
    panel.AppendMessage(QStringLiteral("b\r\n"));
    EXPECT_EQ(panel.MessageText(), QStringLiteral("Device Empty\nab\n"));
    panel.ClearMessages();
    EXPECT_EQ(panel.MessageText(), QString());
}

TEST_F(PanelTest, StatusLabelTakesSizeColourAndText) {
    panel.SetStatusLabel(QStringLiteral("NG"), QColor(255, 0, 0), 60);
    EXPECT_EQ(panel.StatusLabelText(), QStringLiteral("NG"));
    EXPECT_EQ(panel.StatusLabelPointSize(), 60);
    EXPECT_EQ(panel.StatusLabel()->Caption(), QStringLiteral("NG"));
    EXPECT_EQ(panel.StatusLabel()->ForeColor(), QColor(255, 0, 0));
    // The font record holds a height, not points, so the 60 points are converted with the label's
    // own resolution.
    EXPECT_EQ(panel.StatusLabel()->FontRecord().lfHeight,
              CLabel::PointSizeToHeight(60, panel.StatusLabel()->logicalDpiY()));
}

// Space normally presses a focused push button. Both counts staying at 1 shows that the panel
// takes the key away, so a test run cannot be started by it.
TEST_F(PanelTest, ButtonsSignalAndSpaceOrEscAreSwallowed) {
    QSignalSpy test(&panel, &CDlg_Control::testClicked);
    QSignalSpy settings(&panel, &CDlg_Control::settingsClicked);
    panel.show();
    QTest::mouseClick(panel.TestButton(), Qt::LeftButton);
    QTest::mouseClick(panel.SettingsButton(), Qt::LeftButton);
    EXPECT_EQ(test.count(), 1);
    EXPECT_EQ(settings.count(), 1);

    // Focus is set by hand because a click does not give it to these buttons.
    panel.TestButton()->setFocus();
    QTest::keyClick(panel.TestButton(), Qt::Key_Space);
    QTest::keyClick(panel.TestButton(), Qt::Key_Escape);
    QTest::keyClick(panel.SettingsButton(), Qt::Key_Space);
    EXPECT_EQ(test.count(), 1);
    EXPECT_EQ(settings.count(), 1);
}

// The message box takes the legend's place while the legend is hidden and moves 10 pixels below it
// when it is shown, still ending inside the panel.
TEST_F(PanelTest, ShowLegendMovesTheMessageBox) {
    // isVisible is false for every child of a window not yet shown, so the checks need this.
    panel.show();
    const QRect legend = panel.LegendPicture()->geometry();
    EXPECT_FALSE(panel.LegendPicture()->isVisible()); // hidden at start
    EXPECT_EQ(panel.MessageBox()->geometry().topLeft(), legend.topLeft());
    EXPECT_EQ(panel.MessageBox()->width(), legend.width());

    panel.ShowLegendCheck()->click();
    EXPECT_TRUE(panel.LegendPicture()->isVisible());
    EXPECT_EQ(panel.MessageBox()->geometry().top(), legend.y() + legend.height() + 10);
    EXPECT_LE(panel.MessageBox()->geometry().bottom(), panel.height());

    panel.ShowLegendCheck()->click();
    EXPECT_FALSE(panel.LegendPicture()->isVisible());
    EXPECT_EQ(panel.MessageBox()->geometry().top(), legend.top());
}

// Runs started without an operator never empty the message box: it keeps its newest lines
// only, however many runs add to it, so the window's memory stays level over a long shift.
TEST_F(PanelTest, MessageBoxKeepsItsNewestLinesOnly) {
    constexpr int kept = CDlg_Control::kMessageLinesKept;
    const int appended = 3 * kept;
    // Each line is built from two appends, the first without a line end, so the limit has to count
    // lines and not calls.
    for (int i = 0; i < appended; ++i) {
        panel.AppendMessage(QStringLiteral("run %1 ").arg(i / 5));
        panel.AppendMessage(QStringLiteral("line %1\r\n").arg(i));
    }
    QTextDocument* document = panel.MessageBox()->document();
    // The lines kept and the empty one the last line end opens.
    EXPECT_EQ(document->blockCount(), kept);
    // Block kept - 1 is the empty one at the end, so the newest message is in block kept - 2.
    EXPECT_EQ(document->findBlockByNumber(kept - 2).text(),
              QStringLiteral("run %1 line %2").arg((appended - 1) / 5).arg(appended - 1));
    EXPECT_EQ(
        document->firstBlock().text(),
        QStringLiteral("run %1 line %2").arg((appended - kept + 1) / 5).arg(appended - kept + 1));
    // An undo history would hold on to the removed text and let the memory grow in spite of the
    // limit.
    EXPECT_FALSE(document->isUndoAvailable()); // no history of the removed lines either
}

// The legend shown or hidden, the newest messages stay in view (they used to scroll away
// to the oldest lines).
TEST_F(PanelTest, ShowLegendKeepsTheNewestMessagesInView) {
    panel.show();
    for (int i = 0; i < 200; ++i) {
        panel.AppendMessage(QStringLiteral("message %1\r\n").arg(i));
    }
    QScrollBar* bar = panel.MessageBox()->verticalScrollBar();
    // Shown, hidden and shown again, so the view is checked after the box shrinks and after it
    // grows.
    for (bool shown : {true, false, true}) {
        panel.ShowLegendCheck()->setChecked(shown);
        // Gives the event loop time for the new layout and the scrolling that follows it.
        QTest::qWait(20);
        // If all lines fitted, value and maximum would both be 0 and the next check would prove
        // nothing.
        ASSERT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum()) << (shown ? "shown" : "hidden");
        // The last line is the one at the bottom of the box.
        const QTextCursor bottom = panel.MessageBox()->cursorForPosition(
            QPoint(4, panel.MessageBox()->viewport()->height() - 4));
        // Messages 0 to 199 are followed by an empty block 200, so anything from the last but one
        // message on is accepted. Block numbers match message numbers only while the box has not
        // started to drop old lines.
        EXPECT_GE(bottom.blockNumber(), 198) << (shown ? "shown" : "hidden");
    }
}

// Versions and the yield are read with their periods: in the texts' face at its size the
// period's ink lies above the baseline, where a comma's tail does not.
TEST_F(PanelTest, PeriodsOfVersionsAndYieldReadAsPeriods) {
    // Draws a single period in black on white and looks at where its ink falls. The font passes if
    // there is ink and none of it lies on or below the baseline row.
    auto periodAboveBaseline = [](const QFont& font) {
        const QFontMetrics metrics(font);
        QImage probe(metrics.horizontalAdvance(QLatin1Char('.')) + 8, metrics.height() + 8,
                     QImage::Format_RGB32);
        probe.fill(Qt::white);
        // drawText takes the baseline as its y, so the 4 pixel margin plus the ascent puts the
        // glyph's top inside the image.
        const int baseline = 4 + metrics.ascent();
        {
            // The inner block ends the painter before the pixels are read.
            QPainter painter(&probe);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(4, baseline, QStringLiteral("."));
        }
        int above = 0;
        for (int y = 0; y < probe.height(); ++y) {
            for (int x = 0; x < probe.width(); ++x) {
                // Only pixels darker than mid grey count as ink, so faint smoothing at the edges
                // does not decide the result.
                if (qGray(probe.pixel(x, y)) < 128) {
                    if (y >= baseline) {
                        return false;
                    }
                    ++above;
                }
            }
        }
        // A font that draws nothing for the period must not pass.
        return above > 0;
    };
    const struct {
        const char* what;
        QFont font;
    } texts[] = {
        {"FW Version", panel.FwVersionBox()->font()},
        {"BL Version", panel.BootVersionBox()->font()},
        {"run counter", panel.RunCounterLabel()->font()},
        {"message box", panel.MessageBox()->font()},
        {"step list", panel.ResultList()->font()},
    };
    for (const auto& text : texts) {
        EXPECT_TRUE(periodAboveBaseline(text.font))
            << text.what << ": " << text.font.family().toStdString() << " " << text.font.pointSize()
            << " pt";
        // pointSize is -1 for a font set in pixels, so this also catches a font given that way.
        EXPECT_EQ(text.font.pointSize(), 8) << text.what;
    }
}

// 1000 requests pass without an erase; request 1001 erases and sets the count to 0, so the next
// one starts a new round.
TEST(EraseRequestCounter, OnlyEveryThousandAndFirstRequestErases) {
    EraseRequestCounter counter;
    int erases = 0;
    for (int i = 0; i < 1000; ++i) {
        erases += counter.Request() ? 1 : 0;
    }
    EXPECT_EQ(erases, 0);
    EXPECT_TRUE(counter.Request());
    EXPECT_EQ(counter.Count(), 0);
    EXPECT_FALSE(counter.Request());
}

// A filled-in panel, saved as a picture to look at (build folder, ui_control_panel.png).
TEST_F(PanelTest, Screenshot) {
    TestStepList = {0, 6, 7, 8, 11, 23};
    // The rows must exist before ShowStepResults can fill them. The list mixes OK, NG, skipped and
    // untouched steps, so the picture shows each kind of row.
    panel.FillTestList();
    TestResults[0] = 0;
    TestResults[6] = 0;
    TestResults[7] = 1;
    TestComments.Set(7, "Rx 3 Open");
    TestComments.Set(8, "Skipped..");
    panel.ShowStepResults();
    nDeviceState = DEVICE_STATE_READY;
    panel.SetDeviceIds("VID_2B4C&PID_0101");
    panel.SetDeviceSize(20, 20);
    panel.SetFwVersionText(QStringLiteral("KOV 1.02.03"));
    panel.SetBootVersionText(QStringLiteral("BL 0.9"));
    panel.SetFwFileText(QStringLiteral("KOV_FW_1_02_03.kov"));
    panel.SetBarcodeText(QStringLiteral("DEFAULTBARCODE999999999"));
    panel.SetProgress(60);
    panel.SetStatusLabel(QStringLiteral("NG"), QColor(255, 0, 0), 30);
    // Hangul beside Latin text shows in the picture whether the message font copes with both.
    panel.AppendMessage(QString::fromUtf8("OS Test 1 NG\r\n한글 메시지\r\n"));
    panel.SetLegendShown(true);
    panel.show();
    const QImage img = Grab(panel);
    // Without the variable the picture goes to the current folder.
    const char* dir = std::getenv("KOV_BINARY_DIR");
    const QString path = QDir(dir != nullptr ? QString::fromUtf8(dir) : QDir::currentPath())
                             .filePath(QStringLiteral("ui_control_panel.png"));
    // Fails when the target folder does not exist or cannot be written, as save creates no
    // folders.
    EXPECT_TRUE(img.save(path));
    // The status label shows the verdict in red.
    const QRect label = panel.StatusLabel()->geometry();
    EXPECT_FALSE(PixelsNear(img.copy(label), QColor(255, 0, 0), 30).isEmpty());
}

} // namespace
