// The limit input dialogs on their own: title, fields, spin ranges, the reference box, OK
// and Cancel, with real key and mouse events.
#include "settings_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QStyleOptionSpinBox>

namespace {

// Opens a dialog the way the settings dialog does (filled members, then shown).
template <typename Dialog> void Show(Dialog& dialog) {
    // show() only asks for the window. The wait below makes sure it is exposed before a test sends
    // mouse or key events to it.
    dialog.show();
    // A fatal assertion returns only from this helper, not from the test that called it, so after
    // a timeout the caller's next lines still run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
}

// Sends real key events, so the spin's own stepping and clamping decide the result. Nothing is set
// directly.
void PressUp(CSpinEdit* spin, int times = 1) {
    spin->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < times; ++i) {
        QTest::keyClick(spin, Qt::Key_Up);
    }
}

void PressDown(CSpinEdit* spin, int times = 1) {
    spin->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < times; ++i) {
        QTest::keyClick(spin, Qt::Key_Down);
    }
}

// One row of the range table. The spin pointer is borrowed from a dialog, so that dialog must
// outlive the row; the label is used only in failure messages.
struct SpinRange {
    const char* label;
    CSpinEdit* spin;
    int minimum;
    int maximum;
    int step;
};

// The arrows stay within the range; the range does not bind a typed number.
void ExpectRange(const SpinRange& r) {
    // All rows run through the same lines, so without the label a failure would not tell which
    // field broke.
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.spin->Minimum(), r.minimum);
    EXPECT_EQ(r.spin->Maximum(), r.maximum);
    EXPECT_EQ(r.spin->Step(), r.step);
    // At the top edge an up press must change nothing, and a down press must move one whole step.
    // With maximum 9999 and step 5 that reads 9999, then 9994.
    r.spin->SetValue(r.maximum);
    PressUp(r.spin);
    EXPECT_EQ(r.spin->Value(), r.maximum);
    PressDown(r.spin);
    EXPECT_EQ(r.spin->Value(), r.maximum - r.step);
    r.spin->SetValue(r.minimum);
    PressDown(r.spin);
    EXPECT_EQ(r.spin->Value(), r.minimum);
    // Two presses need a range at least two steps wide. The narrowest row, 1 to 10, ends at 3.
    PressUp(r.spin, 2);
    EXPECT_EQ(r.spin->Value(), r.minimum + 2 * r.step);
    // Typed beyond the range: kept; the next arrow starts from the range's edge.
    TypeInto(r.spin, QString::number(r.maximum + 7));
    EXPECT_EQ(r.spin->Value(), r.maximum + 7);
    // The typed number is pulled back to the maximum before the step is taken. With maximum 10000,
    // typed 10007 goes to 9999, not to 10006.
    PressDown(r.spin);
    EXPECT_EQ(r.spin->Value(), r.maximum - r.step);
}

TEST(SpecDialogs, EveryDialogIsTitledInputAndHasItsCaptions) {
    CDlgSpecInputType1 t1;
    CDlgSpecInputType2 t2;
    CDlgSpecInputType3 t3;
    CDlgSpecInputType4 t4;
    CDlgSpecInputType5 t5;
    CDlgSpecInputType6 t6;
    CDlgSpecInputType8 t8;
    CDlgSpecInputType9 t9;
    // The dialogs are separate types, so the table holds them through QDialog pointers. It does
    // not own them.
    struct Expected {
        QDialog* dialog;
        QStringList captions; // group titles, labels, buttons and check boxes
    };
    const Expected all[] = {
        {&t1, {"Ref.", "Limit", "RX", "TX", "OK", "Cancel"}},
        {&t2, {"Limit", "OK", "Cancel"}},
        {&t3, {"Limit", "RX", "TX", "OK", "Cancel"}},
        {&t4, {"Strength", "Value", "Maximum", "OK", "Cancel"}},
        {&t5, {"Ref.", "Limit", "Stdevp Limit", "Use STD Chk", "RX", "TX", "OK", "Cancel"}},
        {&t6, {"Line Count", "ThresHold", "Normal", "First", "Last", "OK", "Cancel"}},
        {&t8, {"Frame Count", "TH", "Ref.", "Min", "Max", "...", "OK", "Cancel"}},
        {&t9, {"OK"}},
    };
    for (const Expected& e : all) {
        e.dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(e.dialog));
        EXPECT_EQ(e.dialog->windowTitle(), QStringLiteral("Input"));
        QStringList shown;
        // findChildren searches all descendants, so captions inside nested widgets are collected
        // too.
        for (const QWidget* child : e.dialog->findChildren<QWidget*>()) {
            QString text;
            // QAbstractButton covers both push buttons and check boxes. Any other widget leaves
            // the text empty and is skipped below.
            if (const auto* group = qobject_cast<const QGroupBox*>(child)) {
                text = group->title();
            } else if (const auto* label = qobject_cast<const QLabel*>(child)) {
                text = label->text();
            } else if (const auto* button = qobject_cast<const QAbstractButton*>(child)) {
                text = button->text();
            }
            if (text.isEmpty()) {
                continue;
            }
            shown << text;
            // Every caption fits the control it is in, and the control the window.
            if (qobject_cast<const QPushButton*>(child) != nullptr) {
                // Push buttons are measured by their text plus 8 pixels, because their size hint
                // also counts the style's padding. A 40 pixel caption thus needs a button at least
                // 48 pixels wide.
                EXPECT_LE(child->fontMetrics().horizontalAdvance(text) + 8, child->width())
                    << text.toStdString() << " in " << e.captions.join(',').toStdString();
            } else if (qobject_cast<const QGroupBox*>(child) == nullptr) {
                // Labels and check boxes must get their full size hint, which for a check box
                // includes the tick square. Group boxes get no width check.
                EXPECT_LE(child->sizeHint().width(), child->width())
                    << text.toStdString() << " in " << e.captions.join(',').toStdString();
            }
            EXPECT_TRUE(e.dialog->rect().contains(child->geometry())) << text.toStdString();
        }
        // This checks one direction only: each listed caption must be present, while an extra
        // caption on the dialog does not fail the test.
        for (const QString& caption : e.captions) {
            EXPECT_TRUE(shown.contains(caption))
                << caption.toStdString() << " in " << e.captions.join(',').toStdString();
        }
        e.dialog->hide();
    }
}

TEST(SpecDialogs, SpinRangesOfEveryNumberField) {
    CDlgSpecInputType1 t1;
    CDlgSpecInputType2 t2;
    CDlgSpecInputType3 t3;
    CDlgSpecInputType4 t4;
    CDlgSpecInputType5 t5;
    CDlgSpecInputType6 t6;
    CDlgSpecInputType8 t8;
    // The windows are all shown first and stay open, since the range checks below send key presses
    // to their fields.
    for (QDialog* d : std::initializer_list<QDialog*>{&t1, &t2, &t3, &t4, &t5, &t6, &t8}) {
        d->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    }
    // Columns are label, field, minimum, maximum and step. Only the type 4 strength steps by 5, so
    // a wrong step there would not be noticed through the other rows.
    const SpinRange ranges[] = {
        {"type 1 ref", t1.RefField(), 0, 10000, 1},
        {"type 1 rx", t1.RxField(), 0, 10000, 1},
        {"type 1 tx", t1.TxField(), 0, 10000, 1},
        {"type 2 limit", t2.LimitField(), 1, 10000, 1},
        {"type 3 rx", t3.RxField(), 1, 10000, 1},
        {"type 3 tx", t3.TxField(), 1, 10000, 1},
        {"type 4 strength", t4.StrengthField(), 0, 9999, 5},
        {"type 5 ref", t5.RefField(), 0, 10000, 1},
        {"type 5 rx std", t5.RxStdField(), 0, 10000, 1},
        {"type 5 tx std", t5.TxStdField(), 0, 10000, 1},
        {"type 6 count", t6.CountField(), 1, 10, 1},
        {"type 6 normal", t6.NormalField(), 10, 90, 1},
        {"type 6 first", t6.FirstField(), 10, 90, 1},
        {"type 6 last", t6.LastField(), 10, 90, 1},
        {"type 8 frame count", t8.FrameCountField(), 1, 1000, 1},
        {"type 8 threshold", t8.ThresholdField(), 1, 100, 1},
    };
    for (const SpinRange& r : ranges) {
        ExpectRange(r);
    }
}

TEST(SpecDialogs, TheSpinArrowsStepTheNumber) {
    CDlgSpecInputType4 dialog;
    // 12 is deliberately not a multiple of 5: the arrow must add to the current number and give
    // 17, not round to 15.
    dialog.m_nStrength = 12;
    Show(dialog);
    CSpinEdit* strength = dialog.StrengthField();
    // A click on the up arrow, as the operator does it.
    QStyleOptionSpinBox option;
    // The style decides where the arrow sits, so its rectangle is asked for rather than assumed.
    option.initFrom(strength);
    option.subControls = QStyle::SC_SpinBoxUp;
    const QRect up = strength->style()->subControlRect(QStyle::CC_SpinBox, &option,
                                                       QStyle::SC_SpinBoxUp, strength);
    ASSERT_FALSE(up.isEmpty());
    QTest::mouseClick(strength, Qt::LeftButton, {}, up.center());
    EXPECT_EQ(strength->Value(), 17);
    // From 17 the presses give 12, 7, 2 and then 0: the last step is cut short at the minimum
    // instead of reaching -3.
    PressDown(strength, 4);
    EXPECT_EQ(strength->Value(), 0);
}

TEST(SpecDialogs, ReferenceBoxTicksToMinusOneAndUnticksToTen) {
    CDlgSpecInputType5 dialog;
    dialog.m_nRef = 250;
    Show(dialog);
    EXPECT_FALSE(dialog.NoReferenceBox()->isChecked());
    EXPECT_TRUE(dialog.RefField()->isEnabled());
    EXPECT_EQ(dialog.RefField()->text(), QStringLiteral("250"));
    // The arrows cannot reach -1, as their range for this field starts at 0; ticking the box is
    // what puts it there.
    QTest::mouseClick(dialog.NoReferenceBox(), Qt::LeftButton);
    EXPECT_EQ(dialog.RefField()->text(), QStringLiteral("-1"));
    EXPECT_FALSE(dialog.RefField()->isEnabled());
    // The disabled spin produces nothing.
    QTest::keyClick(dialog.RefField(), Qt::Key_Up);
    EXPECT_EQ(dialog.RefField()->text(), QStringLiteral("-1"));
    // OK must store the field's number even though the field is disabled.
    ClickOk(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_nRef, -1);

    // Shown again with -1: disabled and ticked; unticking gives 10.
    Show(dialog);
    EXPECT_TRUE(dialog.NoReferenceBox()->isChecked());
    EXPECT_FALSE(dialog.RefField()->isEnabled());
    // The space key covers the keyboard way of toggling, as the mouse was used above. The earlier
    // 250 does not come back.
    dialog.NoReferenceBox()->setFocus();
    QTest::keyClick(dialog.NoReferenceBox(), Qt::Key_Space);
    EXPECT_EQ(dialog.RefField()->text(), QStringLiteral("10"));
    EXPECT_TRUE(dialog.RefField()->isEnabled());
    ClickOk(dialog);
    EXPECT_EQ(dialog.m_nRef, 10);
}

TEST(SpecDialogs, StdCheckStartsTickedOnlyForOne) {
    // A 2 shows as unticked and is stored as 0 on OK, so only 0 and 1 come out of the dialog.
    for (int value : {0, 1, 2}) {
        CDlgSpecInputType5 dialog;
        dialog.m_nStdCheck = value;
        Show(dialog);
        EXPECT_EQ(dialog.StdCheckBox()->isChecked(), value == 1) << value;
        ClickOk(dialog);
        EXPECT_EQ(dialog.m_nStdCheck, value == 1 ? 1 : 0) << value;
    }
}

TEST(SpecDialogs, CancelAndClosingReadNothing) {
    CDlgSpecInputType3 dialog;
    dialog.m_nRxLimit = 5;
    dialog.m_nTxLimit = 6;
    Show(dialog);
    TypeInto(dialog.RxField(), QStringLiteral("99"));
    ClickCancel(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.m_nRxLimit, 5);

    // Shown again: the fields show the members, not what was typed last time.
    Show(dialog);
    EXPECT_EQ(dialog.RxField()->text(), QStringLiteral("5"));
    TypeInto(dialog.TxField(), QStringLiteral("77"));
    // Escape goes to the dialog itself and rejects it, so the typed 77 must not reach the member.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.m_nTxLimit, 6);

    // Enter in a field is OK.
    Show(dialog);
    TypeInto(dialog.TxField(), QStringLiteral("78"));
    QTest::keyClick(dialog.TxField(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_nTxLimit, 78);
}

TEST(SpecDialogs, RangeMaximumEntries) {
    struct Case {
        int maximum;
        const char* shown;
    };
    // 0 and 16384 are not in the list, so the dialog falls back to 4096, and OK then stores 4096
    // in place of the original number.
    for (const Case& c : {Case{4096, "4096"}, Case{8192, "8192"}, Case{16383, "16383"},
                          Case{0, "4096"}, Case{16384, "4096"}}) {
        CDlgSpecInputType4 dialog;
        dialog.m_nMaximum = c.maximum;
        Show(dialog);
        // The count stays at three for the unlisted values as well: they are not added as an extra
        // entry.
        ASSERT_EQ(dialog.MaximumList()->count(), 3);
        EXPECT_EQ(dialog.MaximumList()->currentText(), QString::fromLatin1(c.shown));
        ClickOk(dialog);
        EXPECT_EQ(dialog.m_nMaximum, QString::fromLatin1(c.shown).toInt()) << c.maximum;
    }
}

TEST(SpecDialogs, TypeEightChoosesCsvFiles) {
    CDlgSpecInputType8 dialog;
    QStringList asked;
    QString answer = QStringLiteral("/data/min.csv");
    // The lambda captures answer by reference, so changing it between the two clicks changes what
    // the next call returns.
    dialog.SetFileChooser([&](QWidget* parent, const QString& filter) {
        EXPECT_EQ(parent, &dialog);
        asked << filter;
        return answer;
    });
    dialog.m_strMinPath = "old-min";
    dialog.m_strMaxPath = "old-max";
    dialog.m_nFrameCount = 3;
    dialog.m_nThreshold = 4;
    Show(dialog);
    QTest::mouseClick(dialog.MinBrowseButton(), Qt::LeftButton);
    answer.clear(); // cancelled
    QTest::mouseClick(dialog.MaxBrowseButton(), Qt::LeftButton);
    // Each button asks exactly once with the same filter, and the empty answer leaves the old
    // maximum path in place.
    EXPECT_EQ(asked, QStringList({"CSV Files (*.csv)", "CSV Files (*.csv)"}));
    EXPECT_EQ(dialog.MinPathField()->text(), QStringLiteral("/data/min.csv"));
    EXPECT_EQ(dialog.MaxPathField()->text(), QStringLiteral("old-max"));
    ClickOk(dialog);
    EXPECT_EQ(dialog.m_strMinPath, "/data/min.csv");
    EXPECT_EQ(dialog.m_strMaxPath, "old-max");
    // The numbers were not touched, so OK must write them back unchanged along with the paths.
    EXPECT_EQ(dialog.m_nFrameCount, 3);
    EXPECT_EQ(dialog.m_nThreshold, 4);
}

} // namespace
