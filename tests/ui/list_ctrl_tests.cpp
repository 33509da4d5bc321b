/*
 * Tests the list control by sending mouse events to its viewport and reading back ticks, part
 * rectangles and signals. The fixture fills 15 rows and takes click points from the list's own
 * geometry, so no row height is assumed. A click changes the ticks at once, while listNotify
 * arrives only when events are processed, so tests of the signal have to serve the event loop
 * before they count.
 */
#include "ui/my_list_ctrl.h"
#include "ui_test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The settings dialog's list: 15 rows, a tick in column 0, the test name in column 1.
class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        list.setColumnCount(3);
        list.setHorizontalHeaderLabels({"Chk", "Test Name", "SPEC"});
        list.setColumnWidth(0, 35);
        list.setColumnWidth(1, 150);
        list.setColumnWidth(2, 200);
        list.resize(420, 500);
        list.SetGridLines(true);
        for (int row = 0; row < 15; ++row) {
            list.AppendRow({QString(), QStringLiteral("Test %1").arg(row), QString()});
        }
        list.show();
        // The tests click rows 3 to 12. A row scrolled out of view would put its click point
        // outside the viewport.
        list.scrollToItem(list.item(12, 0));
    }
    // Both point helpers give viewport coordinates, which is why Click sends its event to
    // viewport() and not to the list itself.
    QPoint CheckPoint(int row) { return list.SubItemRect(row, CMyListCtrl::PartCheckBox).center(); }
    QPoint LabelPoint(int row) { return list.visualRect(list.model()->index(row, 1)).center(); }
    void Click(QPoint at) { QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at); }

    // 1042 is the control id that comes back as the first argument of listNotify.
    CMyListCtrl list{nullptr, 1042};
};

// Rows 11 and 12 are never both ticked. A click on row 11's label clears row 12 but does not tick
// row 11, so both end up off.
TEST_F(ListTest, RangeRowsExcludeEachOther) {
    Click(CheckPoint(11));
    EXPECT_TRUE(list.IsRowChecked(11));
    Click(CheckPoint(12)); // ticking Diff unticks Single
    EXPECT_TRUE(list.IsRowChecked(12));
    EXPECT_FALSE(list.IsRowChecked(11));
    Click(LabelPoint(11)); // a click anywhere on row 11 clears row 12
    EXPECT_FALSE(list.IsRowChecked(12));
    EXPECT_FALSE(list.IsRowChecked(11));

    // Other rows are independent.
    list.SetRowChecked(4, true);
    Click(CheckPoint(5));
    EXPECT_TRUE(list.IsRowChecked(4));
    EXPECT_TRUE(list.IsRowChecked(5));
}

TEST_F(ListTest, ClicksAreReportedAfterTheListsOwnHandling) {
    QSignalSpy spy(&list, &CMyListCtrl::listNotify);
    bool tickedWhenNotified = false;
    // Reads the tick while the signal is being emitted. A check after the wait could not tell
    // which of the two came first.
    QObject::connect(&list, &CMyListCtrl::listNotify,
                     [&] { tickedWhenNotified = list.IsRowChecked(3); });
    Click(CheckPoint(3));
    EXPECT_EQ(spy.count(), 0); // posted, not sent
    EXPECT_TRUE(ProcessUntil([&] { return spy.count() == 1; }));
    EXPECT_TRUE(tickedWhenNotified);
    EXPECT_EQ(spy[0][0].toInt(), 1042);
    EXPECT_EQ(spy[0][1].toInt(), WM_LBUTTONDOWN_CODE);
    EXPECT_EQ(spy[0][2].toPoint(), CheckPoint(3));
}

TEST_F(ListTest, DoubleClickOffTheTickRemembersTheRow) {
    QSignalSpy spy(&list, &CMyListCtrl::listNotify);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, LabelPoint(7));
    EXPECT_EQ(list.ClickedItemName(), QStringLiteral("Test 7"));
    // A double click also sends an ordinary press, so the reports are searched for the
    // double-click code and not just counted.
    ASSERT_TRUE(ProcessUntil([&] {
        for (const auto& args : spy) {
            if (args[1].toInt() == WM_LBUTTONDBLCLK_CODE) {
                return true;
            }
        }
        return false;
    }));

    // On a tick box: no name and no double-click report.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, CheckPoint(9));
    // Delivers reports that are still queued, so that an unwanted second double click would be
    // counted.
    QApplication::processEvents();
    EXPECT_EQ(list.ClickedItemName(), QStringLiteral("Test 7"));
    int doubles = 0;
    for (const auto& args : spy) {
        doubles += args[1].toInt() == WM_LBUTTONDBLCLK_CODE ? 1 : 0;
    }
    EXPECT_EQ(doubles, 1);
}

TEST_F(ListTest, SubItemRectangles) {
    const QRect bounds = list.SubItemRect(2, CMyListCtrl::PartBounds);
    const QRect check = list.SubItemRect(2, CMyListCtrl::PartCheckBox);
    const QRect label = list.SubItemRect(2, CMyListCtrl::PartLabel);
    EXPECT_EQ(check.left(), bounds.left());
    // QRect::right() is the last column inside, so a touching rectangle would start at right() +
    // 1. With right() at 33 the label starts at 35, leaving column 34 free.
    EXPECT_EQ(label.left(), check.right() + 2); // the check part is one pixel narrower
    EXPECT_EQ(label.right(), bounds.right());
    // A default QRect is null, and united() then returns the other rectangle, so the loop needs no
    // special first step.
    QRect cells;
    for (int column = 0; column < list.columnCount(); ++column) {
        cells = cells.united(list.visualRect(list.model()->index(2, column)));
    }
    EXPECT_EQ(bounds.right(), cells.right() - 1); // grid lines: one pixel narrower
    list.SetGridLines(false);
    QRect plainCells;
    for (int column = 0; column < list.columnCount(); ++column) {
        plainCells = plainCells.united(list.visualRect(list.model()->index(2, column)));
    }
    EXPECT_EQ(list.SubItemRect(2, CMyListCtrl::PartBounds), plainCells);
    // There are only 15 rows, so row 20 does not exist and gives an empty rectangle.
    EXPECT_TRUE(list.SubItemRect(20, CMyListCtrl::PartBounds).isEmpty());
}

} // namespace
