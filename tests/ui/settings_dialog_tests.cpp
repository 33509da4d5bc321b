// The Operation Setting dialog: layout, the list's rows and texts, ticks and their keys,
// "Apply and Save", and each row's editor, driven with real mouse and key events.
#include "settings_test_support.h"
#include "ui/label.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QScrollBar>

namespace {

using Dlg = CDlg_OperationSettingEx;

// The SPEC column's versions and limits read with their periods (the template's 8-point face
// draws a period like a comma).
TEST_F(SettingsDialogTest, VersionsAndLimitsReadWithPeriods) {
    Open();
    // The family is printed on failure because the font actually used depends on what is installed
    // on the machine.
    EXPECT_TRUE(PeriodReadsAsPeriod(dialog->font())) << dialog->font().family().toStdString();
    EXPECT_EQ(dialog->font().pointSize(), 8);
}

// Checks positions relative to each other rather than as fixed pixels, so it holds for different
// font metrics. Sizes are the exception, and they are converted from dialog units.
TEST_F(SettingsDialogTest, LayoutFollowsTheTemplate) {
    Open();
    // Dialog units depend on the font, so 351 by 303 units are converted with the dialog's own
    // font before comparing with the pixel size.
    const DialogUnits u = DialogUnits::ForFont(DialogFont());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Operation Setting"));
    EXPECT_EQ(dialog->size(), QSize(u.X(351), u.Y(303)));
    // The trailing blank here and the leading blanks in the captions below are part of the texts
    // and are compared as they stand.
    EXPECT_EQ(dialog->OptionsGroup()->title(), QStringLiteral("Test Setting "));
    EXPECT_EQ(dialog->ListGroup()->title(), QStringLiteral("Test List"));

    // The five options in one row, left to right, inside the options group.
    const QCheckBox* boxes[] = {dialog->AutoStartBox(), dialog->AutoCloseBox(),
                                dialog->BarcodeBox(), dialog->FwResetBox(), dialog->SaveLogBox()};
    const char* captions[] = {" Auto Test Start", " Auto Close", " Barcode Check", " FW Reset",
                              "Save Log"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(boxes[i]->text(), QString::fromLatin1(captions[i]));
        EXPECT_TRUE(dialog->OptionsGroup()->geometry().contains(boxes[i]->geometry()));
        EXPECT_EQ(boxes[i]->y(), boxes[0]->y());
        if (i > 0) {
            // QRect's right() is the last pixel inside the box, so a greater x means that
            // neighbouring boxes do not overlap.
            EXPECT_GT(boxes[i]->x(), boxes[i - 1]->geometry().right());
        }
        // The caption fits its box.
        EXPECT_LE(boxes[i]->sizeHint().width(), boxes[i]->width()) << captions[i];
    }

    // The list fills the list group; the buttons sit at the bottom right, Apply the default.
    EXPECT_TRUE(dialog->ListGroup()->geometry().contains(List().geometry()));
    EXPECT_GT(dialog->ListGroup()->y(), dialog->OptionsGroup()->geometry().bottom());
    EXPECT_EQ(dialog->ApplyButton()->text(), QStringLiteral("Apply and Save"));
    EXPECT_EQ(dialog->CancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(dialog->ApplyButton()->isDefault());
    EXPECT_GT(dialog->ApplyButton()->y(), dialog->ListGroup()->geometry().bottom());
    EXPECT_GT(dialog->CancelButton()->x(), dialog->ApplyButton()->geometry().right());
    EXPECT_LE(dialog->CancelButton()->geometry().right(), dialog->width());
    // Eight pixels beyond the bare text width are required, so that the caption is not cut off by
    // the button's border.
    EXPECT_LE(
        dialog->ApplyButton()->fontMetrics().horizontalAdvance(QStringLiteral("Apply and Save")) +
            8,
        dialog->ApplyButton()->width());

    EXPECT_TRUE(List().HasGridLines());
    EXPECT_TRUE(List().HasCheckBoxes());
    EXPECT_EQ(List().selectionBehavior(), QAbstractItemView::SelectRows);
}

// The row numbers fixed here are the ones the other tests click on. Inserting or reordering a row
// shifts the meaning of the numbers throughout these tests.
TEST_F(SettingsDialogTest, FifteenFixedRowsAndTheOpeningColumnWidths) {
    Open();
    ASSERT_EQ(List().columnCount(), 3);
    EXPECT_EQ(List().horizontalHeaderItem(0)->text(), QStringLiteral("Chk"));
    EXPECT_EQ(List().horizontalHeaderItem(1)->text(), QStringLiteral("Test Name"));
    EXPECT_EQ(List().horizontalHeaderItem(2)->text(), QStringLiteral("SPEC"));
    const char* names[] = {"Bootloader Version Check",
                           "Bootloader Upgrade",
                           "FW Version Check",
                           "FW Upgrade",
                           "OS-Single",
                           "OS-Diff",
                           "OS-Single(TDM)",
                           "Ref-Single",
                           "Ref-Diff",
                           "CellPassFail-Single",
                           "CellPassFail-Diff",
                           "RangeChk-Single",
                           "RangeChk-Diff",
                           "DrawingTest_RX",
                           "DrawingTest_TX"};
    ASSERT_EQ(List().rowCount(), 15);
    for (int row = 0; row < 15; ++row) {
        EXPECT_EQ(List().item(row, 1)->text(), QString::fromLatin1(names[row]));
        // The first column holds the tick and no text.
        EXPECT_EQ(List().item(row, 0)->text(), QString());
        EXPECT_EQ(List().item(row, 1)->textAlignment(), int(Qt::AlignCenter));
        EXPECT_FALSE(Ticked(row)) << row; // defaults schedule nothing
    }
    // What is left after both frame edges and the 35-pixel tick column is split one to two. With a
    // list 635 wide and a frame of 1, rest is 598 and the columns are 199 and 398. Integer
    // division drops the odd pixel, so the columns may end just short of the edge.
    const int rest = List().width() - 2 * List().frameWidth() - 35;
    EXPECT_EQ(List().columnWidth(0), 35);
    EXPECT_EQ(List().columnWidth(1), rest / 3);
    EXPECT_EQ(List().columnWidth(2), rest * 2 / 3);
    // All fifteen rows are in view without scrolling.
    EXPECT_FALSE(List().verticalScrollBar()->isVisible());
}

// After a resize another rule applies than on opening: the tick column is 25 wide instead of 35,
// and the shares come from the viewport's width instead of the list's.
TEST_F(SettingsDialogTest, ResizingGivesTheColumnsTheirShareOfTheListWidth) {
    Open();
    const QSize start = dialog->size();
    const int listWidth = List().width();
    // Measured before resizing, so that the later check compares distances from the right edge and
    // not absolute positions.
    const int cancelMargin = start.width() - dialog->CancelButton()->geometry().right();
    dialog->resize(start.width() + 120, start.height() + 40);
    QApplication::processEvents();
    const int w = List().viewport()->width();
    EXPECT_EQ(List().columnWidth(0), 25);
    // With w = 600 the columns are 25, 191 and 383, which add up to 599. The rounding is
    // downwards, so the columns cannot grow wider than the viewport and force a horizontal scroll
    // bar.
    EXPECT_EQ(List().columnWidth(1), (w - 25) / 3);
    EXPECT_EQ(List().columnWidth(2), (2 * w - 50) / 3);
    // The extra room goes to the list; the buttons stay at the bottom right.
    EXPECT_EQ(List().width(), listWidth + 120);
    EXPECT_EQ(dialog->width() - dialog->CancelButton()->geometry().right(), cancelMargin);
    EXPECT_GT(dialog->CancelButton()->y(), List().geometry().bottom());
}

// Pairs a row number with the exact SPEC text expected there.
struct SpecCase {
    int row;
    const char* expected;
};

// Every value set here is different, apart from the two -1 entries, so a text built from the wrong
// key shows up as a mismatch. Rows 7, 8, 11 and 12 are left at their defaults. The values are set
// before Open() because the texts are built from the copy while the dialog opens.
TEST_F(SettingsDialogTest, SpecTextsOfEveryRow) {
    working.strTARGETBOOTVER = "B1.02";
    working.strBOOTFILE = "boot.kov";
    working.strTARGETFWVER = "F3.04";
    working.strFWFILE = "fw.bin";
    working.nSENSING1_REF = -1;
    working.nSENSING1_OS_LIMIT_RX = 11;
    working.nSENSING1_OS_LIMIT_TX = 12;
    working.nSENSING2_REF = 21;
    working.nSENSING2_OS_LIMIT_RX = 22;
    working.nSENSING2_OS_LIMIT_TX = 23;
    working.nSENSING1_OS_TDM_Ref = 31;
    working.nSENSING1_OS_TDM_RX = 32;
    working.nSENSING1_OS_TDM_TX = 33;
    working.nCELL_TEST_LIMIT_SINGLE_RX = 41;
    working.nCELL_TEST_LIMIT_SINGLE_TX = 42;
    working.nCELL_TEST_LIMIT_DIFF_RX = -1;
    working.nCELL_TEST_LIMIT_DIFF_TX = 44;
    working.nDRAWING_COUNT_RX = 3;
    working.nDRAWING_SHORT_RX_FIRST_TH = 51;
    working.nDRAWING_SHORT_RX_NORMAL_TH = 52;
    working.nDRAWING_SHORT_RX_LAST_TH = 53;
    working.nDRAWING_COUNT_TX = 4;
    working.nDRAWING_SHORT_TX_FIRST_TH = 61;
    working.nDRAWING_SHORT_TX_NORMAL_TH = 62;
    working.nDRAWING_SHORT_TX_LAST_TH = 63;
    Open();
    // The comparison is literal: rows 4 to 6 separate their parts with a comma and a tab, while
    // the later rows use a comma and a blank. A -1 is printed as a number and not replaced by a
    // word.
    const SpecCase cases[] = {
        {0, "B1.02"},
        {1, "boot.kov"},
        {2, "F3.04"},
        {3, "fw.bin"},
        {4, "Ref = -1,\tRX_LIMIT = 11,\tTX_Limit = 12"},
        {5, "Ref = 21,\tRX_LIMIT = 22,\tTX_Limit = 23"},
        {6, "Ref = 31,\tRX_LIMIT = 32,\tTX_Limit = 33"},
        {7, "LIMIT = 300"},
        {8, "LIMIT = 400"},
        {9, "RX_LIMIT = 41, TX_LIMIT = 42"},
        {10, "RX_LIMIT = -1, TX_LIMIT = 44"},
        {11, "STRENGTH = 500, MAXIMUM = 4096"},
        {12, "STRENGTH = 500, MAXIMUM = 4096"},
        {13, "COUNT = 3, FIRST = 51, NORMAL = 52, LAST = 53"},
        {14, "COUNT = 4, FIRST = 61, NORMAL = 62, LAST = 63"},
    };
    for (const SpecCase& c : cases) {
        EXPECT_EQ(Spec(c.row), QString::fromLatin1(c.expected)) << c.row;
    }
}

TEST_F(SettingsDialogTest, WithASignatureTheOsRowsShowFrameCountAndThreshold) {
    ext_stConfig.nSIGNATURE = 1; // read from the program-wide record, not the copy
    working.nSENSING1_OS_FRAME_CNT = 7;
    working.nSENSING1_OS_TH = 8;
    working.nSENSING2_OS_FRAME_CNT = 9;
    working.nSENSING2_OS_TH = 10;
    Open();
    EXPECT_EQ(Spec(4), QStringLiteral("FrameCnt = 7, Node Threshold = 8"));
    EXPECT_EQ(Spec(5), QStringLiteral("FrameCnt = 9, Node Threshold = 10"));
    // The signature changes the texts of rows 4 and 5 only. The TDM row keeps its reference and
    // limits form, here with the default zeros.
    EXPECT_EQ(Spec(6), QStringLiteral("Ref = 0,\tRX_LIMIT = 0,\tTX_Limit = 0"));
}

// set edits a configuration that starts from the defaults, and ticked lists the rows that must
// then be on. A row not listed must be off.
struct TickCase {
    const char* label;
    std::function<void(TestConfig&)> set;
    std::vector<int> ticked;
};

// The OS, Ref and drawing keys each serve two rows as a pair of bits: 1 is the first row, 2 the
// second, 3 both. For nSENSING_OS = 2 that means row 5 is ticked and row 4 is not. The other
// scheduling keys belong to one row each.
TEST_F(SettingsDialogTest, OpeningTicksTheRowsTheKeysSchedule) {
    const TickCase cases[] = {
        {"single keys",
         [](TestConfig& c) {
             c.nCHECKBOOTVER = 1;
             c.nBOOTUPDATE = 1;
             c.nCHECKFWVER = 2; // any non-zero value schedules
             c.nFWUPDATE = 1;
             c.nCHECK_TDM = 1;
             c.nCELL_TEST_LIMIT_SINGLE_CHK = 1;
             c.nCELL_TEST_LIMIT_DIFF_CHK = 1;
             c.nRANGECHK_DIFF = 1;
         },
         {0, 1, 2, 3, 6, 9, 10, 12}},
        {"first of each pair",
         [](TestConfig& c) {
             c.nSENSING_OS = 1;
             c.nSENSING = 1;
             c.nDRAWING_SHORT_EX = 1;
         },
         {4, 7, 13}},
        {"second of each pair",
         [](TestConfig& c) {
             c.nSENSING_OS = 2;
             c.nSENSING = 2;
             c.nDRAWING_SHORT_EX = 2;
         },
         {5, 8, 14}},
        {"both of each pair",
         [](TestConfig& c) {
             c.nSENSING_OS = 3;
             c.nSENSING = 3;
             c.nDRAWING_SHORT_EX = 3;
             c.nRANGECHK_SINGLE = 1;
         },
         {4, 5, 7, 8, 11, 13, 14}},
    };
    for (const TickCase& c : cases) {
        // Each case starts again from the defaults, otherwise keys set by the case before would
        // tick extra rows.
        SetConfigDefaults();
        working = ext_stConfig;
        c.set(working);
        Open();
        for (int row = 0; row < 15; ++row) {
            const bool expected =
                std::find(c.ticked.begin(), c.ticked.end(), row) != c.ticked.end();
            EXPECT_EQ(Ticked(row), expected) << c.label << ", row " << row;
        }
        // The dialog works on the shared copy, so it is destroyed before the next case overwrites
        // that copy.
        dialog.reset();
    }
}

// Option boxes write their key on the click itself, without waiting for "Apply and Save". Two keys
// start at 1 and three at 0, so both directions are covered.
TEST_F(SettingsDialogTest, OptionBoxesShowAndSetTheirKeysAtOnce) {
    working.nAUTOSTART = 1;
    working.nLOG = 1;
    Open();
    EXPECT_TRUE(dialog->AutoStartBox()->isChecked());
    EXPECT_FALSE(dialog->AutoCloseBox()->isChecked());
    EXPECT_FALSE(dialog->BarcodeBox()->isChecked());
    EXPECT_FALSE(dialog->FwResetBox()->isChecked());
    EXPECT_TRUE(dialog->SaveLogBox()->isChecked());

    struct Box {
        QCheckBox* box;
        // A pointer to member ties a box to its key, so the loop can read the same key before and
        // after the click.
        int TestConfig::*key;
    };
    const Box boxes[] = {{dialog->AutoStartBox(), &TestConfig::nAUTOSTART},
                         {dialog->AutoCloseBox(), &TestConfig::nAUTOCLOSE},
                         {dialog->BarcodeBox(), &TestConfig::nBARCODE},
                         {dialog->FwResetBox(), &TestConfig::nFWRESET},
                         {dialog->SaveLogBox(), &TestConfig::nLOG}};
    for (const Box& b : boxes) {
        // Read before the click because the expected value is its opposite: nAUTOSTART goes from 1
        // to 0, nAUTOCLOSE from 0 to 1.
        const int before = working.*b.key;
        QTest::mouseClick(b.box, Qt::LeftButton);
        EXPECT_EQ(working.*b.key, before == 0 ? 1 : 0) << b.box->text().toStdString();
    }
    // [FORM] is left to "Apply and Save".
    EXPECT_EQ(working.nFORM, 1);
}

// Unticking a row, then editing another row's spec, keeps the row unticked.
TEST_F(SettingsDialogTest, AnUntickedRowStaysUntickedAfterASpecEdit) {
    working.nCHECKBOOTVER = 1;
    Open();
    ASSERT_TRUE(Ticked(0));
    ClickTick(0);
    EXPECT_FALSE(Ticked(0));
    EXPECT_EQ(working.nCHECKBOOTVER, 0);

    // OK without an edit is enough here, since closing the editor refreshes the list from the
    // copy. If the untick had changed the list but not the copy, row 0 would come back ticked at
    // this point.
    OnSpecDialog<CDlgSpecInputType2>([](CDlgSpecInputType2& d) { ClickOk(d); });
    ASSERT_TRUE(DoubleClickName(7));
    EXPECT_FALSE(Ticked(0));
    // Apply reads the ticks once more, so the key has to stay 0 after this step as well.
    ClickApply();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(working.nCHECKBOOTVER, 0);
}

TEST_F(SettingsDialogTest, UntickingOsSingleLeavesOsDiff) {
    // Value 3 has both OS rows on. Unticking row 4 takes away bit 1 and must leave bit 2, giving 2
    // and not 0.
    working.nSENSING_OS = 3;
    Open();
    ClickTick(4);
    EXPECT_EQ(working.nSENSING_OS, 2); // the copy follows the click
    ClickApply();
    EXPECT_EQ(working.nSENSING_OS, 2);
    // The three flags are worked out from the rows still ticked at Apply. With OS-Diff alone that
    // gives only nIsDIFF.
    EXPECT_EQ(working.nIsSINGLE, 0);
    EXPECT_EQ(working.nIsDIFF, 1);
    EXPECT_EQ(working.nIsTDM, 0);
}

// Ticking one range row clears the other, in the list and in the copy. Both keys are checked
// before and after Apply, because Apply recomputes them from the ticks and could hide a copy that
// was wrong until then.
TEST_F(SettingsDialogTest, RangeChecksExcludeEachOther) {
    working.nRANGECHK_SINGLE = 1;
    Open();
    ASSERT_TRUE(Ticked(11));
    ClickTick(12);
    EXPECT_TRUE(Ticked(12));
    EXPECT_FALSE(Ticked(11));
    EXPECT_EQ(working.nRANGECHK_SINGLE, 0);
    EXPECT_EQ(working.nRANGECHK_DIFF, 1);
    ClickApply();
    EXPECT_EQ(working.nRANGECHK_SINGLE, 0);
    EXPECT_EQ(working.nRANGECHK_DIFF, 1);
    EXPECT_EQ(working.nIsSINGLE, 0);
    EXPECT_EQ(working.nIsDIFF, 1);
}

// A click on the unticked "RangeChk-Single" clears "RangeChk-Diff" too; the copy must
// follow, or the next refresh would tick "RangeChk-Diff" again.
TEST_F(SettingsDialogTest, ARangeRowClearedByItsPartnerStaysClearedAfterASpecEdit) {
    working.nRANGECHK_DIFF = 1;
    Open();
    // The click lands on the name and not on the tick box, so row 11 itself stays off while its
    // partner is cleared.
    ClickName(11);
    EXPECT_FALSE(Ticked(11));
    EXPECT_FALSE(Ticked(12));
    EXPECT_EQ(working.nRANGECHK_DIFF, 0);
    // Accepting the editor refreshes the ticks from the copy, which is the moment a stale
    // nRANGECHK_DIFF would show.
    OnSpecDialog<CDlgSpecInputType4>([](CDlgSpecInputType4& d) { ClickOk(d); });
    ASSERT_TRUE(DoubleClickName(12));
    EXPECT_FALSE(Ticked(12));
    EXPECT_FALSE(Ticked(11));
}

TEST_F(SettingsDialogTest, KeyboardTicksAreFollowedToo) {
    Open();
    // The space key acts on the current cell of the focused list, so both are set first. No mouse
    // event takes part, which shows that the copy follows the tick itself and not just clicks.
    List().setFocus();
    List().setCurrentCell(9, 0);
    QTest::keyClick(&List(), Qt::Key_Space);
    ASSERT_TRUE(Ticked(9));
    EXPECT_EQ(working.nCELL_TEST_LIMIT_SINGLE_CHK, 1);
}

TEST_F(SettingsDialogTest, AClickOutsideTheRowsChangesNothing) {
    working.nSENSING = 1;
    Open();
    // The whole copy is kept for comparison, so a change to a key unrelated to the clicked place
    // is noticed too.
    const TestConfig before = working;
    const QRect last = List().SubItemRect(14, CMyListCtrl::PartBounds);
    // Eight pixels under the last row. The two checks that follow make sure the point is still
    // inside the viewport and belongs to no row, as otherwise the test would pass without testing
    // the empty area.
    const QPoint below(last.center().x(), last.bottom() + 8);
    ASSERT_LT(below.y(), List().viewport()->height());
    ASSERT_EQ(List().HitTestRow(below), -1);
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, below);
    QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, below);
    QApplication::processEvents();
    EXPECT_EQ(working, before);
    EXPECT_EQ(specDialogsShown, 0);
}

// The drawing rows set none of the single, diff or TDM flags. The flags start at 1 here so that a
// 0 afterwards proves that Apply cleared them and did not just leave them alone.
TEST_F(SettingsDialogTest, ApplyingOnlyTheDrawingTestsSetsNoPreprocessing) {
    working.nIsSINGLE = 1;
    working.nIsDIFF = 1;
    working.nIsTDM = 1;
    Open();
    ClickTick(13);
    ClickTick(14);
    ClickApply();
    // Rows 13 and 14 together give 1 + 2 = 3.
    EXPECT_EQ(working.nDRAWING_SHORT_EX, 3);
    EXPECT_EQ(working.nIsSINGLE, 0);
    EXPECT_EQ(working.nIsDIFF, 0);
    EXPECT_EQ(working.nIsTDM, 0);
    EXPECT_EQ(working.nSENSING_OS, 0);
    EXPECT_EQ(working.nSENSING, 0);
}

// Lists the rows to tick from an empty list and the checks to make on the copy after Apply.
struct ApplyCase {
    const char* label;
    std::vector<int> rows;
    std::function<void(const TestConfig&)> check;
};

// Shows for each group of rows which keys Apply writes and which of the three type flags follow.
// The single, diff and TDM rows raise their own flag, while version checks and updates raise none.
TEST_F(SettingsDialogTest, ApplyRecomputesEverySchedulingKeyFromTheTicks) {
    const ApplyCase cases[] = {
        {"versions and updates",
         {0, 1, 2, 3},
         [](const TestConfig& c) {
             EXPECT_EQ(c.nCHECKBOOTVER, 1);
             EXPECT_EQ(c.nBOOTUPDATE, 1);
             EXPECT_EQ(c.nCHECKFWVER, 1);
             EXPECT_EQ(c.nFWUPDATE, 1);
             // The flags are 0 or 1, so a sum of 0 shows in one line that none is set.
             EXPECT_EQ(c.nIsSINGLE + c.nIsDIFF + c.nIsTDM, 0);
         }},
        {"TDM",
         {6},
         [](const TestConfig& c) {
             EXPECT_EQ(c.nCHECK_TDM, 1);
             EXPECT_EQ(c.nIsTDM, 1);
             EXPECT_EQ(c.nIsSINGLE + c.nIsDIFF, 0);
         }},
        {"Ref-Diff",
         {8},
         [](const TestConfig& c) {
             EXPECT_EQ(c.nSENSING, 2);
             EXPECT_EQ(c.nIsDIFF, 1);
             EXPECT_EQ(c.nIsSINGLE, 0);
         }},
        {"cell single, range single",
         {9, 11},
         [](const TestConfig& c) {
             EXPECT_EQ(c.nCELL_TEST_LIMIT_SINGLE_CHK, 1);
             EXPECT_EQ(c.nRANGECHK_SINGLE, 1);
             EXPECT_EQ(c.nIsSINGLE, 1);
             EXPECT_EQ(c.nIsDIFF, 0);
         }},
        {"cell diff",
         {10},
         [](const TestConfig& c) {
             EXPECT_EQ(c.nCELL_TEST_LIMIT_DIFF_CHK, 1);
             EXPECT_EQ(c.nIsDIFF, 1);
             EXPECT_EQ(c.nIsSINGLE, 0);
         }},
        {"both OS and both Ref",
         {4, 5, 7, 8},
         [](const TestConfig& c) {
             EXPECT_EQ(c.nSENSING_OS, 3);
             EXPECT_EQ(c.nSENSING, 3);
             EXPECT_EQ(c.nIsSINGLE, 1);
             EXPECT_EQ(c.nIsDIFF, 1);
             EXPECT_EQ(c.nIsTDM, 0);
         }},
    };
    for (const ApplyCase& c : cases) {
        // With the defaults no row is ticked, so one click per listed row turns it on. Left-over
        // ticks from the case before would be turned off instead.
        SetConfigDefaults();
        working = ext_stConfig;
        Open();
        for (int row : c.rows) {
            ClickTick(row);
        }
        ClickApply();
        ASSERT_EQ(dialog->result(), QDialog::Accepted) << c.label;
        // The checks are in lambdas, so a failure there would not say which case it belongs to
        // without this label.
        SCOPED_TRACE(c.label);
        c.check(working);
        dialog.reset();
    }
}

TEST_F(SettingsDialogTest, SaveLogOnSetsFormOne) {
    // Starts at a value other than 1, so that the change made by switching the log on can be seen.
    working.nFORM = 3;
    Open();
    QTest::mouseClick(dialog->SaveLogBox(), Qt::LeftButton);
    QTest::mouseClick(dialog->FwResetBox(), Qt::LeftButton);
    ClickApply();
    EXPECT_EQ(working.nLOG, 1);
    EXPECT_EQ(working.nFORM, 1);
    EXPECT_EQ(working.nFWRESET, 1);

    // Without a log the naming form is left alone.
    SetConfigDefaults();
    working = ext_stConfig;
    working.nFORM = 3;
    Open();
    ClickApply();
    EXPECT_EQ(working.nLOG, 0);
    EXPECT_EQ(working.nFORM, 3);
}

// The dialog is opened anew for each way of closing it, so a result left by the step before cannot
// satisfy the next check.
TEST_F(SettingsDialogTest, CancelAndEscapeReject) {
    Open();
    QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    Open();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    Open();
    QTest::keyClick(dialog->ApplyButton(), Qt::Key_Return); // Enter applies
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// --- the editors behind the rows ---

TEST_F(SettingsDialogTest, TargetVersionTextEditor) {
    // The two versions differ so that an editor opened with the other row's key would show the
    // wrong text.
    working.strTARGETBOOTVER = "B1.00";
    working.strTARGETFWVER = "F1.00";
    Open();
    OnSpecDialog<CDlgSpecInputType9>([](CDlgSpecInputType9& d) {
        EXPECT_EQ(d.TextField()->text(), QStringLiteral("B1.00"));
        // This editor has no Cancel button, which is why the second half leaves it with Escape.
        EXPECT_EQ(d.CancelButton(), nullptr);
        TypeInto(d.TextField(), QStringLiteral("B2.17"));
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(0));
    EXPECT_EQ(working.strTARGETBOOTVER, "B2.17");
    EXPECT_EQ(Spec(0), QStringLiteral("B2.17"));

    // Closed without OK: the text stays.
    OnSpecDialog<CDlgSpecInputType9>([](CDlgSpecInputType9& d) {
        EXPECT_EQ(d.TextField()->text(), QStringLiteral("F1.00"));
        TypeInto(d.TextField(), QStringLiteral("junk"));
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    // The text typed in the handler must reach neither the key nor the SPEC column, as both are
    // written on OK alone.
    ASSERT_TRUE(DoubleClickName(2));
    EXPECT_EQ(working.strTARGETFWVER, "F1.00");
    EXPECT_EQ(Spec(2), QStringLiteral("F1.00"));
}

TEST_F(SettingsDialogTest, UpdateFileChoosers) {
    Open();
    // The file chooser is replaced in these tests: it returns chosenFile, and filters records the
    // filter it was asked for.
    chosenFile = QStringLiteral("/images/boot/BL_1.2.kov");
    ASSERT_TRUE(DoubleClickFileRow(1));
    EXPECT_EQ(filters.back(), QString::fromLatin1(Dlg::kBootFileFilter));
    // The choice fills two keys, the full path and the bare file name. The row shows the name
    // only.
    EXPECT_EQ(working.strBOOTFILEPATH, "/images/boot/BL_1.2.kov");
    EXPECT_EQ(working.strBOOTFILE, "BL_1.2.kov");
    EXPECT_EQ(Spec(1), QStringLiteral("BL_1.2.kov"));

    // A Windows-style path gives the name after the last backslash.
    chosenFile = QStringLiteral("C:\\fw\\v3\\FW_3.bin");
    ASSERT_TRUE(DoubleClickFileRow(3));
    EXPECT_EQ(filters.back(), QString::fromLatin1(Dlg::kFwFileFilter));
    // The path is stored with its backslashes unchanged. Only the name is cut out, and that must
    // not depend on the separator of the system the test runs on.
    EXPECT_EQ(working.strFWFILEPATH, "C:\\fw\\v3\\FW_3.bin");
    EXPECT_EQ(working.strFWFILE, "FW_3.bin");
    EXPECT_EQ(Spec(3), QStringLiteral("FW_3.bin"));

    // Cancelled: nothing changes.
    chosenFile.clear();
    ASSERT_TRUE(DoubleClickFileRow(3));
    EXPECT_EQ(working.strFWFILEPATH, "C:\\fw\\v3\\FW_3.bin");
    EXPECT_EQ(working.strFWFILE, "FW_3.bin");
    // The update rows open a file chooser directly, so no limit editor may have appeared.
    EXPECT_EQ(specDialogsShown, 0);
}

TEST_F(SettingsDialogTest, OsSingleEditorWithoutSignatureIsTypeFive) {
    // A reference of -1 opens the editor with the no-reference box ticked and the reference field
    // disabled.
    working.nSENSING1_REF = -1;
    working.nSENSING1_OS_STD_CHK = 1;
    working.nSENSING1_OS_LIMIT_RX_STD = 40;
    Open();
    OnSpecDialog<CDlgSpecInputType5>([](CDlgSpecInputType5& d) {
        EXPECT_TRUE(d.NoReferenceBox()->isChecked());
        EXPECT_FALSE(d.RefField()->isEnabled());
        EXPECT_EQ(SpinText(d.RxField()), QStringLiteral("500"));
        EXPECT_TRUE(d.StdCheckBox()->isChecked());
        EXPECT_EQ(SpinText(d.RxStdField()), QStringLiteral("40"));
        QTest::mouseClick(d.NoReferenceBox(), Qt::LeftButton); // untick: "10", enabled
        EXPECT_TRUE(d.RefField()->isEnabled());
        EXPECT_EQ(SpinText(d.RefField()), QStringLiteral("10"));
        TypeInto(d.TxField(), QStringLiteral("650"));
        // Unticking the deviation check does not discard its limits. The Rx value of 40 is kept
        // and the 33 typed for Tx is still stored, so both are there if the check is turned on
        // again.
        QTest::mouseClick(d.StdCheckBox(), Qt::LeftButton);
        TypeInto(d.TxStdField(), QStringLiteral("33"));
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(4));
    // The 10 was put in by unticking the box and was not typed. It is stored on OK like an entered
    // value.
    EXPECT_EQ(working.nSENSING1_REF, 10);
    EXPECT_EQ(working.nSENSING1_OS_LIMIT_RX, 500);
    EXPECT_EQ(working.nSENSING1_OS_LIMIT_TX, 650);
    EXPECT_EQ(working.nSENSING1_OS_STD_CHK, 0);
    EXPECT_EQ(working.nSENSING1_OS_LIMIT_RX_STD, 40);
    EXPECT_EQ(working.nSENSING1_OS_LIMIT_TX_STD, 33);
    EXPECT_EQ(Spec(4), QStringLiteral("Ref = 10,\tRX_LIMIT = 500,\tTX_Limit = 650"));
}

TEST_F(SettingsDialogTest, OsDiffEditorWithoutSignatureIsTypeOne) {
    // The opposite start to the OS-Single test: a real reference of 120, which ticking the box
    // replaces with -1.
    working.nSENSING2_REF = 120;
    Open();
    OnSpecDialog<CDlgSpecInputType1>([](CDlgSpecInputType1& d) {
        EXPECT_FALSE(d.NoReferenceBox()->isChecked());
        EXPECT_TRUE(d.RefField()->isEnabled());
        EXPECT_EQ(SpinText(d.RefField()), QStringLiteral("120"));
        QTest::mouseClick(d.NoReferenceBox(), Qt::LeftButton); // tick: "-1", disabled
        EXPECT_FALSE(d.RefField()->isEnabled());
        EXPECT_EQ(SpinText(d.RefField()), QStringLiteral("-1"));
        TypeInto(d.RxField(), QStringLiteral("20000")); // beyond the spin range: kept
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(5));
    EXPECT_EQ(working.nSENSING2_REF, -1);
    EXPECT_EQ(working.nSENSING2_OS_LIMIT_RX, 20000);
    // The Tx field was not touched, so OK writes back the default it was showing.
    EXPECT_EQ(working.nSENSING2_OS_LIMIT_TX, 500);
}

// The TDM row shares its editor type with OS-Single but must be bound to the TDM keys. The OS Test
// 1 reference is checked at the end to show that the two sets are not mixed up.
TEST_F(SettingsDialogTest, TdmEditorIsTypeFiveOnTheTdmKeys) {
    working.nSENSING1_OS_TDM_Ref = 5;
    working.nSENSING1_OS_TDM_RX = 6;
    working.nSENSING1_OS_TDM_TX = 7;
    Open();
    OnSpecDialog<CDlgSpecInputType5>([](CDlgSpecInputType5& d) {
        EXPECT_EQ(SpinText(d.RefField()), QStringLiteral("5"));
        EXPECT_FALSE(d.StdCheckBox()->isChecked());
        TypeInto(d.RxField(), QStringLiteral("60"));
        QTest::mouseClick(d.StdCheckBox(), Qt::LeftButton);
        TypeInto(d.RxStdField(), QStringLiteral("8"));
        TypeInto(d.TxStdField(), QStringLiteral("9"));
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(6));
    EXPECT_EQ(working.nSENSING1_OS_TDM_Ref, 5);
    EXPECT_EQ(working.nSENSING1_OS_TDM_RX, 60);
    // Shown as 7 and not edited, so it comes back unchanged on OK.
    EXPECT_EQ(working.nSENSING1_OS_TDM_TX, 7);
    EXPECT_EQ(working.nSENSING1_OS_TDM_STD_CHK, 1);
    EXPECT_EQ(working.nSENSING1_OS_TDM_RX_STD, 8);
    EXPECT_EQ(working.nSENSING1_OS_TDM_TX_STD, 9);
    EXPECT_EQ(working.nSENSING1_REF, -1); // OS Test 1 keys untouched
}

// Shows how typed text becomes a number: digits are read up to the first other character, so
// "450x" gives 450, and a text without leading digits gives 0. A minus sign is accepted.
TEST_F(SettingsDialogTest, ReferenceAndCellLimitEditors) {
    Open();
    OnSpecDialog<CDlgSpecInputType2>([](CDlgSpecInputType2& d) {
        EXPECT_EQ(SpinText(d.LimitField()), QStringLiteral("400"));
        TypeInto(d.LimitField(), QStringLiteral("450x")); // leading digits
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(8));
    // Rows 7 and 8 use the same editor type on different keys. Row 8 must change the second limit
    // and leave the first at its default of 300.
    EXPECT_EQ(working.nSENSING2_LIMIT, 450);
    EXPECT_EQ(working.nSENSING1_LIMIT, 300);
    EXPECT_EQ(Spec(8), QStringLiteral("LIMIT = 450"));

    OnSpecDialog<CDlgSpecInputType3>([](CDlgSpecInputType3& d) {
        EXPECT_EQ(SpinText(d.RxField()), QStringLiteral("500"));
        TypeInto(d.RxField(), QStringLiteral("abc")); // no digits: 0
        TypeInto(d.TxField(), QStringLiteral("-1"));
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(9));
    EXPECT_EQ(working.nCELL_TEST_LIMIT_SINGLE_RX, 0);
    EXPECT_EQ(working.nCELL_TEST_LIMIT_SINGLE_TX, -1);
    EXPECT_EQ(Spec(9), QStringLiteral("RX_LIMIT = 0, TX_LIMIT = -1"));

    // Cancel stores nothing.
    OnSpecDialog<CDlgSpecInputType3>([](CDlgSpecInputType3& d) {
        TypeInto(d.RxField(), QStringLiteral("77"));
        ClickCancel(d);
    });
    ASSERT_TRUE(DoubleClickName(10));
    // The key still has its default 0 and not the 77 typed before Cancel.
    EXPECT_EQ(working.nCELL_TEST_LIMIT_DIFF_RX, 0);
}

TEST_F(SettingsDialogTest, RangeEditorShowsAKnownMaximumAndStoresTheEntry) {
    // 5000 is not one of the list's entries. The editor falls back to 4096, and OK then stores
    // that, although the user changed nothing.
    working.nRANGECHK_MAXIMUM = 5000;
    Open();
    OnSpecDialog<CDlgSpecInputType4>([](CDlgSpecInputType4& d) {
        EXPECT_EQ(d.MaximumList()->currentText(), QStringLiteral("4096"));
        EXPECT_EQ(SpinText(d.StrengthField()), QStringLiteral("500"));
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(11));
    EXPECT_EQ(working.nRANGECHK_MAXIMUM, 4096);
    EXPECT_EQ(Spec(11), QStringLiteral("STRENGTH = 500, MAXIMUM = 4096"));

    // The entry's value is stored, not its position in the list.
    OnSpecDialog<CDlgSpecInputType4>([](CDlgSpecInputType4& d) {
        d.MaximumList()->setFocus();
        // From 4096 one step down gives 8192 and the second gives 16383. Had the position been
        // stored, the key would hold a small index instead.
        QTest::keyClick(d.MaximumList(), Qt::Key_Down);
        QTest::keyClick(d.MaximumList(), Qt::Key_Down);
        EXPECT_EQ(d.MaximumList()->currentText(), QStringLiteral("16383"));
        TypeInto(d.StrengthField(), QStringLiteral("735"));
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(12));
    EXPECT_EQ(working.nRANGECHK_MAXIMUM, 16383);
    EXPECT_EQ(working.nRANGECHK_STRENGTH, 735);
    // Both range rows read the same strength and maximum, so an edit made through row 12 must
    // refresh the text of row 11 too.
    EXPECT_EQ(Spec(11), QStringLiteral("STRENGTH = 735, MAXIMUM = 16383"));
    EXPECT_EQ(Spec(12), Spec(11));

    // Opened from the other range row, the editor must find the maximum that was stored through
    // row 12.
    OnSpecDialog<CDlgSpecInputType4>([](CDlgSpecInputType4& d) {
        EXPECT_EQ(d.MaximumList()->currentText(), QStringLiteral("16383"));
        ClickCancel(d);
    });
    ASSERT_TRUE(DoubleClickName(11));
}

// Counts are held to 1 to 10 and thresholds to 10 to 90. The count is also corrected in the copy
// before the editor opens, while typed values are corrected on OK.
TEST_F(SettingsDialogTest, DrawingCountsAndThresholdsAreClamped) {
    working.nDRAWING_COUNT_TX = 20;
    Open();
    // The stored 20 is beyond the upper limit, so the field already shows 10 when the editor
    // appears.
    OnSpecDialog<CDlgSpecInputType6>([](CDlgSpecInputType6& d) {
        EXPECT_EQ(SpinText(d.CountField()), QStringLiteral("10"));
        ClickCancel(d);
    });
    ASSERT_TRUE(DoubleClickName(14));
    EXPECT_EQ(working.nDRAWING_COUNT_TX, 10); // clamped even though cancelled

    OnSpecDialog<CDlgSpecInputType6>([](CDlgSpecInputType6& d) {
        TypeInto(d.NormalField(), QStringLiteral("95"));
        TypeInto(d.FirstField(), QStringLiteral("5"));
        TypeInto(d.LastField(), QStringLiteral("42"));
        TypeInto(d.CountField(), QStringLiteral("0"));
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(14));
    // The typed 95 is lowered to 90 and the 5 for the first threshold is raised to 10. The 42 lies
    // inside the range and is kept, and the count of 0 becomes 1.
    EXPECT_EQ(working.nDRAWING_SHORT_TX_NORMAL_TH, 90);
    EXPECT_EQ(working.nDRAWING_SHORT_TX_FIRST_TH, 10);
    EXPECT_EQ(working.nDRAWING_SHORT_TX_LAST_TH, 42);
    EXPECT_EQ(working.nDRAWING_COUNT_TX, 1);
    EXPECT_EQ(Spec(14), QStringLiteral("COUNT = 1, FIRST = 10, NORMAL = 90, LAST = 42"));

    // The Rx row edits the Rx keys only; a count of 0 is raised to 1 before it opens.
    working.nDRAWING_COUNT_RX = 0;
    OnSpecDialog<CDlgSpecInputType6>([](CDlgSpecInputType6& d) {
        EXPECT_EQ(SpinText(d.CountField()), QStringLiteral("1"));
        TypeInto(d.CountField(), QStringLiteral("12"));
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(13));
    // The typed 12 is cut to 10. The threshold below was not typed and keeps its default of 75.
    EXPECT_EQ(working.nDRAWING_COUNT_RX, 10);
    EXPECT_EQ(working.nDRAWING_SHORT_RX_NORMAL_TH, 75);
    EXPECT_EQ(working.nDRAWING_COUNT_TX, 1);
}

TEST_F(SettingsDialogTest, WithASignatureTheOsEditorsAreTypeEightWithDefaultPaths) {
    ext_stConfig.nSIGNATURE = 1;
    working.nSENSING2_OS_FRAME_CNT = 4;
    working.nSENSING2_OS_TH = 6;
    // One path is set in advance to show that opening fills in the missing paths and does not
    // overwrite one already chosen.
    working.strSENSING1_OS_MAX_Path = "/kept/max.csv";
    Open();
    const std::string reference = ProgramFolder() + "/Reference";
    // Empty paths get the Reference folder's files as soon as the dialog opens.
    EXPECT_EQ(working.strSENSING1_OS_MIN_Path, reference + "/OS_Single_Min_Ref.csv");
    EXPECT_EQ(working.strSENSING1_OS_MAX_Path, "/kept/max.csv");
    EXPECT_EQ(working.strSENSING2_OS_MIN_Path, reference + "/OS_Single_Min_Ref.csv");
    EXPECT_EQ(working.strSENSING2_OS_MAX_Path, reference + "/OS_Single_Max_Ref.csv");

    // This is what the browse button will receive. It has to be set before the double click, since
    // the editor is opened and worked during that call.
    chosenFile = QStringLiteral("/refs/diff_max.csv");
    OnSpecDialog<CDlgSpecInputType8>([&](CDlgSpecInputType8& d) {
        EXPECT_EQ(SpinText(d.FrameCountField()), QStringLiteral("4"));
        EXPECT_EQ(SpinText(d.ThresholdField()), QStringLiteral("6"));
        EXPECT_EQ(d.MinPathField()->text().toStdString(), reference + "/OS_Single_Min_Ref.csv");
        EXPECT_EQ(d.MaxPathField()->text().toStdString(), reference + "/OS_Single_Max_Ref.csv");
        QTest::mouseClick(d.MaxBrowseButton(), Qt::LeftButton);
        // Browsing changes the field in the editor. The key follows on OK, as the checks after the
        // double click show.
        EXPECT_EQ(d.MaxPathField()->text(), QStringLiteral("/refs/diff_max.csv"));
        TypeInto(d.FrameCountField(), QStringLiteral("12"));
        TypeInto(d.ThresholdField(), QStringLiteral("30"));
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(5));
    EXPECT_EQ(filters.back(), QStringLiteral("CSV Files (*.csv)"));
    EXPECT_EQ(working.nSENSING2_OS_FRAME_CNT, 12);
    EXPECT_EQ(working.nSENSING2_OS_TH, 30);
    EXPECT_EQ(working.strSENSING2_OS_MAX_Path, "/refs/diff_max.csv");
    EXPECT_EQ(working.strSENSING2_OS_MIN_Path, reference + "/OS_Single_Min_Ref.csv");
    // The OS-Diff editor must not reach the OS Test 1 path, although both rows use the same editor
    // type.
    EXPECT_EQ(working.strSENSING1_OS_MAX_Path, "/kept/max.csv");
    EXPECT_EQ(Spec(5), QStringLiteral("FrameCnt = 12, Node Threshold = 30"));

    // A cancelled chooser leaves the field; the OS-Single editor edits the OS Test 1 keys.
    chosenFile.clear();
    OnSpecDialog<CDlgSpecInputType8>([](CDlgSpecInputType8& d) {
        QTest::mouseClick(d.MinBrowseButton(), Qt::LeftButton);
        // With the chooser cancelled, the empty name it returns must not wipe the path already in
        // the field.
        EXPECT_FALSE(d.MinPathField()->text().isEmpty());
        TypeInto(d.MinPathField(), QStringLiteral("/typed/min.csv")); // stored as entered
        ClickOk(d);
    });
    ASSERT_TRUE(DoubleClickName(4));
    EXPECT_EQ(working.strSENSING1_OS_MIN_Path, "/typed/min.csv");
    // The Test 2 path still has the default, so the text typed for Test 1 went to its own key.
    EXPECT_EQ(working.strSENSING2_OS_MIN_Path, reference + "/OS_Single_Min_Ref.csv");
}

// Each row's editor shows the row's keys, each in its own control, and "OK" after every
// value was changed brings each change into its own key and touches no other key.
struct EditedValue {
    const char* control; // its object name
    // Exactly one of number and text is set. A null number means that the key is a string and that
    // shownText and storedText are used.
    int TestConfig::*number = nullptr;
    std::string TestConfig::*text = nullptr;
    int shown = 0;
    int stored = 0; // a number field is typed, a check box clicked, a list stepped down
    const char* shownText = "";
    const char* storedText = "";
};

// Builds an entry for an integer key, leaving text null. It serves check boxes and lists as well
// as number fields, because their keys are integers too.
EditedValue Number(const char* control, int TestConfig::*key, int shown, int stored) {
    return {control, key, nullptr, shown, stored};
}

// Builds an entry for a string key. The null in second place is what the test uses to tell the two
// kinds apart.
EditedValue Text(const char* control, std::string TestConfig::*key, const char* shown,
                 const char* stored) {
    return {control, nullptr, key, 0, 0, shown, stored};
}

// One editor opened from one row. The signature is part of the case because rows 4 and 5 open a
// different editor with it, so both of them appear twice in the table.
struct RoundTripCase {
    int row;
    int signature;
    const char* editor;
    std::vector<EditedValue> values;
};

// How many controls of a limit input dialog hold a value (the reference's box serves its
// number field and holds none of its own).
std::size_t ValueControlCount(QDialog& shown) {
    std::size_t count = 0;
    // Looks at direct children only, so that parts inside a compound control are not counted as
    // controls of their own.
    for (QWidget* widget : shown.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The tests are joined with "or", so a widget that matches more than one of these types is
        // still counted once.
        const bool input = qobject_cast<CSpinEdit*>(widget) != nullptr ||
                           qobject_cast<QLineEdit*>(widget) != nullptr ||
                           qobject_cast<QComboBox*>(widget) != nullptr ||
                           qobject_cast<QCheckBox*>(widget) != nullptr;
        if (input && widget->objectName() != QStringLiteral("noReferenceBox")) {
            ++count;
        }
    }
    return count;
}

TEST_F(SettingsDialogTest, EveryEditorShowsAndStoresTheKeysOfItsRow) {
    using C = TestConfig;
    // Shown and stored values differ within a row and between its controls, so a swapped pair of
    // keys fails. Stored drawing values stay inside the clamping limits, as a corrected value
    // would not match. Rows 1 and 3 are absent because they open a file chooser instead of an
    // editor.
    const RoundTripCase cases[] = {
        {0, 0, "CDlgSpecInputType9", {Text("textField", &C::strTARGETBOOTVER, "B1.00", "B1.01")}},
        {2, 0, "CDlgSpecInputType9", {Text("textField", &C::strTARGETFWVER, "F1.00", "F1.01")}},
        {4,
         0,
         "CDlgSpecInputType5",
         {Number("refField", &C::nSENSING1_REF, 11, 12),
          Number("rxField", &C::nSENSING1_OS_LIMIT_RX, 21, 22),
          Number("txField", &C::nSENSING1_OS_LIMIT_TX, 31, 32),
          Number("stdCheckBox", &C::nSENSING1_OS_STD_CHK, 1, 0),
          Number("rxStdField", &C::nSENSING1_OS_LIMIT_RX_STD, 41, 42),
          Number("txStdField", &C::nSENSING1_OS_LIMIT_TX_STD, 51, 52)}},
        {5,
         0,
         "CDlgSpecInputType1",
         {Number("refField", &C::nSENSING2_REF, 13, 14),
          Number("rxField", &C::nSENSING2_OS_LIMIT_RX, 23, 24),
          Number("txField", &C::nSENSING2_OS_LIMIT_TX, 33, 34)}},
        {4,
         1,
         "CDlgSpecInputType8",
         {Number("frameCountField", &C::nSENSING1_OS_FRAME_CNT, 2, 3),
          Number("thresholdField", &C::nSENSING1_OS_TH, 4, 5),
          Text("minPathField", &C::strSENSING1_OS_MIN_Path, "/a/min1.csv", "/b/min1.csv"),
          Text("maxPathField", &C::strSENSING1_OS_MAX_Path, "/a/max1.csv", "/b/max1.csv")}},
        {5,
         1,
         "CDlgSpecInputType8",
         {Number("frameCountField", &C::nSENSING2_OS_FRAME_CNT, 6, 7),
          Number("thresholdField", &C::nSENSING2_OS_TH, 8, 9),
          Text("minPathField", &C::strSENSING2_OS_MIN_Path, "/a/min2.csv", "/b/min2.csv"),
          Text("maxPathField", &C::strSENSING2_OS_MAX_Path, "/a/max2.csv", "/b/max2.csv")}},
        {6,
         0,
         "CDlgSpecInputType5",
         {Number("refField", &C::nSENSING1_OS_TDM_Ref, 15, 16),
          Number("rxField", &C::nSENSING1_OS_TDM_RX, 25, 26),
          Number("txField", &C::nSENSING1_OS_TDM_TX, 35, 36),
          Number("stdCheckBox", &C::nSENSING1_OS_TDM_STD_CHK, 0, 1),
          Number("rxStdField", &C::nSENSING1_OS_TDM_RX_STD, 45, 46),
          Number("txStdField", &C::nSENSING1_OS_TDM_TX_STD, 55, 56)}},
        {7, 0, "CDlgSpecInputType2", {Number("limitField", &C::nSENSING1_LIMIT, 61, 62)}},
        {8, 0, "CDlgSpecInputType2", {Number("limitField", &C::nSENSING2_LIMIT, 63, 64)}},
        {9,
         0,
         "CDlgSpecInputType3",
         {Number("rxField", &C::nCELL_TEST_LIMIT_SINGLE_RX, 71, 72),
          Number("txField", &C::nCELL_TEST_LIMIT_SINGLE_TX, 73, 74)}},
        {10,
         0,
         "CDlgSpecInputType3",
         {Number("rxField", &C::nCELL_TEST_LIMIT_DIFF_RX, 75, 76),
          Number("txField", &C::nCELL_TEST_LIMIT_DIFF_TX, 77, 78)}},
        {11,
         0,
         "CDlgSpecInputType4",
         {Number("strengthField", &C::nRANGECHK_STRENGTH, 100, 105),
          Number("maximumList", &C::nRANGECHK_MAXIMUM, 4096, 8192)}},
        {12,
         0,
         "CDlgSpecInputType4",
         {Number("strengthField", &C::nRANGECHK_STRENGTH, 110, 115),
          Number("maximumList", &C::nRANGECHK_MAXIMUM, 8192, 16383)}},
        {13,
         0,
         "CDlgSpecInputType6",
         {Number("countField", &C::nDRAWING_COUNT_RX, 2, 3),
          Number("normalField", &C::nDRAWING_SHORT_RX_NORMAL_TH, 20, 21),
          Number("firstField", &C::nDRAWING_SHORT_RX_FIRST_TH, 30, 31),
          Number("lastField", &C::nDRAWING_SHORT_RX_LAST_TH, 40, 41)}},
        {14,
         0,
         "CDlgSpecInputType6",
         {Number("countField", &C::nDRAWING_COUNT_TX, 4, 5),
          Number("normalField", &C::nDRAWING_SHORT_TX_NORMAL_TH, 50, 51),
          Number("firstField", &C::nDRAWING_SHORT_TX_FIRST_TH, 60, 61),
          Number("lastField", &C::nDRAWING_SHORT_TX_LAST_TH, 70, 71)}},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << ", signature " << c.signature);
        // The order matters: the reset would wipe the signature if it came later, and the copy has
        // to be taken once the signature is in place.
        SetConfigDefaults();
        ext_stConfig.nSIGNATURE = c.signature;
        working = ext_stConfig;
        for (const EditedValue& v : c.values) {
            if (v.number != nullptr) {
                working.*v.number = v.shown;
            } else {
                working.*v.text = v.shownText;
            }
        }
        Open();
        // Copied after Open(), because opening with a signature fills in empty reference paths.
        // For row 4 the case sets only the Test 1 paths, so the Test 2 paths are filled by the
        // dialog. A copy taken earlier would lack them and the final comparison would fail.
        TestConfig expected = working;
        for (const EditedValue& v : c.values) {
            if (v.number != nullptr) {
                expected.*v.number = v.stored;
            } else {
                expected.*v.text = v.storedText;
            }
        }
        // Runs while the double click below is being handled. The reference to c is valid then, as
        // the loop has not moved on.
        script = [&c](QDialog& shown) {
            EXPECT_STREQ(shown.metaObject()->className(), c.editor);
            // Compares the number of controls with the number of table entries, so a control added
            // to an editor but not to the table is reported.
            ASSERT_EQ(ValueControlCount(shown), c.values.size());
            for (const EditedValue& v : c.values) {
                SCOPED_TRACE(v.control);
                QWidget* control = shown.findChild<QWidget*>(QLatin1String(v.control));
                // A wrong object name in the table ends the script here. The editor is then not
                // confirmed, and the comparison at the end fails as well.
                ASSERT_NE(control, nullptr);
                // The number field is tried before the plain line edit because the two kinds of
                // field are checked against different members: shown for a number, shownText for a
                // text.
                if (auto* spin = qobject_cast<CSpinEdit*>(control)) {
                    EXPECT_EQ(spin->text(), QString::number(v.shown));
                    TypeInto(spin, QString::number(v.stored));
                } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
                    EXPECT_EQ(edit->text(), QString::fromLatin1(v.shownText));
                    TypeInto(edit, QString::fromLatin1(v.storedText));
                } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
                    EXPECT_EQ(box->isChecked(), v.shown == 1);
                    // A click can only invert the box, so the stored value in the table has to be
                    // the opposite of the shown one, 1 to 0 or 0 to 1.
                    QTest::mouseClick(box, Qt::LeftButton);
                } else if (auto* list = qobject_cast<QComboBox*>(control)) {
                    EXPECT_EQ(list->currentText(), QString::number(v.shown));
                    // The list needs the focus for the key to reach it. One step down selects the
                    // following entry, so stored must be the neighbour of shown, as with 4096 and
                    // 8192.
                    list->setFocus(Qt::OtherFocusReason);
                    QTest::keyClick(list, Qt::Key_Down);
                }
            }
            ClickOk(dynamic_cast<CDlgSpecInput&>(shown));
        };
        ASSERT_TRUE(DoubleClickName(c.row));
        // Compares the complete record, which checks two things at once: every edited key has its
        // new value, and no key outside the row was touched.
        EXPECT_EQ(working, expected);
        // Closes this case's dialog before the next round replaces the copy it works on.
        dialog.reset();
    }
}

} // namespace
