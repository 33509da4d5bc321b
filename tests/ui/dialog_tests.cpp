/*
 * Drives the barcode, password and about dialogs through real key presses, clicks and close
 * requests, then checks what an operator would see and what a caller would read back. The barcode
 * and password fixtures swap the message box for a recorder, so a refused entry shows up as text
 * in a list instead of a modal window that would block the run. Layouts are compared in dialog
 * units worked out from the dialog's own font, not in fixed pixels. Password tests write a digest
 * into the shared configuration before opening the dialog, and the fixture puts the old value back
 * afterwards.
 */
#include "config/test_config.h"
#include "ui/about_dialog.h"
#include "ui/barcode_dialog.h"
#include "ui/control_panel.h"
#include "ui/password_dialog.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A shown barcode dialog whose message boxes are recorded instead of shown.
class BarcodeTest : public ::testing::Test {
protected:
    // The recorder goes in before the dialog opens, so no message can appear as a real box. If the
    // dialog does not show, the fatal assertion keeps the test body from running.
    void SetUp() override {
        dialog.SetMessageBoxFunction(
            [this](QWidget*, const QString& text) { messages.push_back(text); });
        dialog.open();
        ASSERT_TRUE(dialog.isVisible());
    }
    QLineEdit* Box() { return dialog.BarcodeBox(); }
    // Closed means hidden, not destroyed, so result() and Barcode() can still be read afterwards.
    bool Closed() { return !dialog.isVisible(); }

    CDlg_Barcode dialog;
    QStringList messages;
};

// The horizontal units add up: the box spans 7 to 206, Apply 208 to 258, Default 259 to 309, and a
// right margin of 7 gives the width of 316. Moving one control means rechecking this sum.
TEST_F(BarcodeTest, LayoutFollowsTheTemplate) {
    const DialogUnits u = DialogUnits::ForFont(dialog.font());
    EXPECT_EQ(dialog.size(), QSize(u.X(316), u.Y(27)));
    EXPECT_EQ(Box()->geometry(), u.Rect(7, 7, 199, 14));
    EXPECT_EQ(dialog.ApplyButton()->geometry(), u.Rect(208, 7, 50, 14));
    EXPECT_EQ(dialog.DefaultButton()->geometry(), u.Rect(259, 7, 50, 14));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(dialog.ApplyButton()->isDefault());
}

// A to X is 24 characters, the longest entry taken. Typing them must not close the dialog or raise
// a message by itself; Enter does the accepting.
TEST_F(BarcodeTest, TwentyFourCharactersAndEnterAreTaken) {
    const QString barcode = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWX");
    QTest::keyClicks(Box(), barcode);
    QTest::keyClick(Box(), Qt::Key_Return);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Barcode(), barcode);
    EXPECT_TRUE(messages.isEmpty());
}

// The longest barcode the dialog takes, of the widest characters, is read whole in the
// box's own geometry: the font fits it, and the tooltip gives it too.
TEST_F(BarcodeTest, TheLongestBarcodeIsShownWhole) {
    const DialogUnits u = DialogUnits::ForFont(dialog.font());
    for (const QString& barcode :
         {QString(24, QLatin1Char('W')), QStringLiteral("MW8M0W8M0W8M0W8M0W8M0WM8")}) {
        Box()->clear();
        QTest::keyClicks(Box(), barcode);
        // Fatal on purpose: the width check below would pass for nothing if the box had been
        // emptied or cut short.
        ASSERT_EQ(Box()->text(), barcode);
        EXPECT_EQ(Box()->geometry(), u.Rect(7, 7, 199, 14));
        // The width left for text is the box less, on both sides, the style's frame and the 2
        // pixels a line edit keeps as its own margin.
        const int inner =
            Box()->width() -
            2 * (Box()->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Box()) + 2);
        EXPECT_LE(QFontMetrics(Box()->font()).horizontalAdvance(barcode), inner)
            << barcode.toStdString();
        EXPECT_GE(Box()->font().pointSize(), 5);
        EXPECT_EQ(Box()->toolTip(), barcode);
    }
    // A short barcode keeps the dialog's own size.
    Box()->clear();
    // This runs after the two long barcodes, so it also shows that the font size does not stay
    // reduced once the text is short.
    QTest::keyClicks(Box(), QStringLiteral("PANEL-01"));
    EXPECT_EQ(Box()->font().pointSize(), dialog.font().pointSize());
}

TEST_F(BarcodeTest, TheTwentyFifthCharacterEmptiesTheBox) {
    // A to Y is 25 characters, so only the last key crosses the limit, and one message is expected
    // rather than one per key.
    QTest::keyClicks(Box(), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY"));
    EXPECT_EQ(messages, QStringList({"Barcode Length(25) Over!!"}));
    EXPECT_EQ(Box()->text(), QString());
    EXPECT_FALSE(Closed());
    // A pasted text that is far too long gives the same message.
    Box()->setText(QString(40, QLatin1Char('9')));
    // The message says 25 although 40 characters were set: the number is not the length of the
    // pasted text.
    EXPECT_EQ(messages.last(), QStringLiteral("Barcode Length(25) Over!!"));
    EXPECT_EQ(Box()->text(), QString());
    // The operator starts again.
    QTest::keyClicks(Box(), QStringLiteral("PANEL-01"));
    dialog.ApplyButton()->click();
    EXPECT_EQ(dialog.Barcode(), QStringLiteral("PANEL-01"));
}

// Space before the first character (a double TEST press) does not enter the box; blanks
// after the scan are not taken either.
TEST_F(BarcodeTest, BlanksAroundAScanAreNotTheBarcode) {
    QTest::keyClick(Box(), Qt::Key_Space);
    QTest::keyClick(Box(), Qt::Key_Space);
    EXPECT_EQ(Box()->text(), QString());
    QTest::keyClicks(Box(), QStringLiteral("SNDBL 150  "));
    // Trailing blanks stay visible in the box and are dropped only when the barcode is taken; the
    // blank inside "SNDBL 150" is kept.
    EXPECT_EQ(Box()->text(), QStringLiteral("SNDBL 150  "));
    dialog.ApplyButton()->click();
    EXPECT_TRUE(Closed());
    EXPECT_EQ(dialog.Barcode(), QStringLiteral("SNDBL 150"));
}

TEST_F(BarcodeTest, ApplyOnAnEmptyBoxStaysOpen) {
    dialog.ApplyButton()->click();
    EXPECT_EQ(messages, QStringList({"Barcode Empty"}));
    EXPECT_FALSE(Closed());
}

TEST_F(BarcodeTest, DefaultOnAnEmptyBoxTakesTheDefaultBarcodeAfterThePause) {
    dialog.DefaultButton()->click();
    EXPECT_EQ(Box()->text(), QStringLiteral("DEFAULTBARCODE999999999"));
    EXPECT_FALSE(Closed());                          // the pause comes first
    QTest::keyClicks(Box(), QStringLiteral("late")); // typing in the pause changes nothing
    // The close comes from the event loop, so the test must keep it running; 2000 ms is a ceiling,
    // not the expected pause.
    EXPECT_TRUE(ProcessUntil([&] { return Closed(); }, 2000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Barcode(), QStringLiteral("DEFAULTBARCODE999999999"));
}

// Escape does not reject this dialog, unlike the password one: with nothing typed it takes the
// default barcode.
TEST_F(BarcodeTest, EscapeOnAnEmptyBoxActsAsDefault) {
    QTest::keyClick(Box(), Qt::Key_Escape);
    EXPECT_TRUE(ProcessUntil([&] { return Closed(); }, 2000));
    EXPECT_EQ(dialog.Barcode(), QStringLiteral("DEFAULTBARCODE999999999"));
}

TEST_F(BarcodeTest, DefaultEscapeOrCloseWithTextDoNothing) {
    QTest::keyClicks(Box(), QStringLiteral("X1"));
    dialog.DefaultButton()->click();
    QTest::keyClick(Box(), Qt::Key_Escape);
    dialog.close();
    // Waiting twice the pause gives a delayed close, had one been started, time to happen before
    // the checks.
    QTest::qWait(2 * CDlg_Barcode::kDefaultPauseMs);
    EXPECT_FALSE(Closed());
    EXPECT_EQ(Box()->text(), QStringLiteral("X1"));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(BarcodeTest, BlanksOnlyAreNoBarcode) {
    // The three blanks count as leading ones and never enter the box, so Apply meets an empty box.
    QTest::keyClicks(Box(), QStringLiteral("   "));
    EXPECT_EQ(Box()->text(), QString());
    dialog.ApplyButton()->click();
    EXPECT_EQ(messages, QStringList({"Barcode Empty"}));
    EXPECT_FALSE(Closed());
}

TEST_F(BarcodeTest, EveryShowingStartsEmpty) {
    QTest::keyClicks(Box(), QStringLiteral("RUN1"));
    dialog.ApplyButton()->click();
    ASSERT_TRUE(Closed());
    dialog.open();
    EXPECT_EQ(Box()->text(), QString());
    // Reopening clears the box but not the last accepted barcode, so a caller can still read RUN1
    // while the new entry is empty.
    EXPECT_EQ(dialog.Barcode(), QStringLiteral("RUN1")); // until the next one is taken
}

// The password dialog with the configuration's own check against a stored digest.
class PasswordTest : public ::testing::Test {
protected:
    // The configuration is global, so its digest is saved here and restored in TearDown; otherwise
    // a test's password would leak into later tests.
    void SetUp() override { saved = ext_stConfig.strPASSWORD; }
    void TearDown() override { ext_stConfig.strPASSWORD = saved; }

    void Configure(int number) {
        ext_stConfig.strPASSWORD = MakePasswordDigest(number);
        ASSERT_FALSE(ext_stConfig.strPASSWORD.empty());
    }
    // The recorder captures the fixture, so the returned dialog must not outlive it. Messages from
    // several dialogs opened in one test collect in the same list.
    std::unique_ptr<CDlg_Password> Open() {
        auto dialog = std::make_unique<CDlg_Password>(
            [](const std::string& typed) { return VerifyPassword(typed); });
        dialog->SetMessageBoxFunction(
            [this](QWidget*, const QString& text) { messages.push_back(text); });
        dialog->open();
        return dialog;
    }

    std::string saved;
    QStringList messages;
};

TEST_F(PasswordTest, LayoutAndMask) {
    auto dialog = Open();
    const DialogUnits u = DialogUnits::ForFont(dialog->font());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("PASSWORD"));
    EXPECT_EQ(dialog->size(), QSize(u.X(153), u.Y(30)));
    EXPECT_EQ(dialog->PasswordBox()->geometry(), u.Rect(7, 8, 69, 15));
    EXPECT_EQ(dialog->OkButton()->geometry(), u.Rect(80, 7, 31, 17));
    EXPECT_EQ(dialog->CancelButton()->geometry(), u.Rect(115, 7, 31, 17));
    EXPECT_EQ(dialog->PasswordBox()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QTest::keyClicks(dialog->PasswordBox(), QStringLiteral("1a2-b 3"));
    // Letters, the dash and the blank are dropped one by one while the digits around them stay, so
    // "1a2-b 3" becomes 123.
    EXPECT_EQ(dialog->PasswordBox()->text(), QStringLiteral("123")); // digits only
}

// The entry is compared as a number: 007 matches the digest made from 7.
TEST_F(PasswordTest, LeadingZerosAreTheSameNumber) {
    Configure(7);
    auto dialog = Open();
    QTest::keyClicks(dialog->PasswordBox(), QStringLiteral("007"));
    QTest::keyClick(dialog->PasswordBox(), Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(PasswordTest, EmptyBoxIsZero) {
    for (int configured : {0, 7}) {
        Configure(configured);
        auto dialog = Open();
        dialog->OkButton()->click();
        // An empty box opens when 0 is configured and is refused when 7 is, so the two rounds
        // together leave exactly one message.
        EXPECT_EQ(!dialog->isVisible(), configured == 0) << configured;
    }
    EXPECT_EQ(messages, QStringList({"Pass Word Error!!"}));
}

TEST_F(PasswordTest, WrongNumberStaysOpenUntilCancel) {
    Configure(1234);
    auto dialog = Open();
    QTest::keyClicks(dialog->PasswordBox(), QStringLiteral("4321"));
    // Each refusal adds one message, and three in a row neither close the dialog nor clear the
    // typed digits.
    for (int attempt = 0; attempt < 3; ++attempt) {
        dialog->OkButton()->click();
    }
    EXPECT_EQ(messages.size(), 3);
    EXPECT_EQ(messages.front(), QStringLiteral("Pass Word Error!!"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->PasswordBox()->text(), QStringLiteral("4321"));
    QTest::keyClick(dialog->PasswordBox(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(PasswordTest, RightNumberAfterWrongOnesOpens) {
    Configure(55);
    auto dialog = Open();
    QTest::keyClicks(dialog->PasswordBox(), QStringLiteral("5"));
    dialog->OkButton()->click();
    // The refused 5 is still in the box, so this second 5 makes it 55, the configured number.
    QTest::keyClicks(dialog->PasswordBox(), QStringLiteral("5"));
    dialog->OkButton()->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(messages.size(), 1);
}

// The expected texts are decoded from UTF-8, so this source must stay saved in that encoding for
// the comparison to hold.
TEST(AboutDialog, TextsStayKorean) {
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QString::fromUtf8("KovAutoTool 정보"));
    EXPECT_EQ(about.VersionLabel()->text(), QString::fromUtf8("KovAutoTool, 버전 1.0"));
    EXPECT_EQ(about.OkButton()->text(), QString::fromUtf8("확인"));
    about.open();
    about.OkButton()->click();
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

} // namespace
