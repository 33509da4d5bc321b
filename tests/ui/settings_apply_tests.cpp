// The Operation Settings button from the password to the file on disk: the dialogs are
// driven with real events, timer 1009 writes and re-reads the configuration, and the step
// list rebuilt from the file shows the new steps. Also the screenshots of the dialogs.
#include "settings_test_support.h"

#include "link/records.h"
#include "sequencing/run_control/run_control.h"
#include "sequencing/step_list.h"
#include "station_model/main_window.h"
#include "station_model/operator_iface.h"
#include "ui/password_dialog.h"

#include <QCheckBox>
#include <QFile>

#include <fstream>
#include <sstream>

namespace {

// Takes the operator panel's place and counts list refills instead of drawing anything. With a
// counter rather than a flag, a test can tell one refill from two: after the two timer ticks
// nFills must be exactly 1.
class RecordingPanel : public QuietOperatorPanel {
public:
    void FillTestList() override { ++nFills; }
    void SetFwFileText(const std::string& text) override { strFwFile = text; }

    int nFills = 0;
    std::string strFwFile;
};

// Collects message texts in order and drops the caption. Both questions are answered with false,
// so code that asks for a barcode or password through this interface sees a refusal and cannot
// wait for input.
class RecordingDialogs : public OperatorDialogs {
public:
    void MessageBox(const std::string& text, const std::string&) override {
        messages.push_back(text);
    }
    bool AskBarcode(std::string&) override { return false; }
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }

    std::vector<std::string> messages;
};

// A main window without a running clock. SetTimer merely notes the id and period, so nothing fires
// by itself and a test has to call the timer's handler directly. The folder passed in decides
// which configuration file the handler works on, so it has to be the fixture's ProgramFolder().
class SettingsWindow : public MainWindow {
public:
    explicit SettingsWindow(std::string folder) : m_strFolder(std::move(folder)) {}
    void SetTimer(int id, int periodMs) override { timers.push_back({id, periodMs}); }
    // Leaves the record alone, so timers.back() is the last timer that was set, even if it was
    // killed afterwards.
    void KillTimer(int) override {}
    LinkContext& Link() override { return m_link; }
    std::string ProgramFolder() const override { return m_strFolder; }
    void CloseProgram() override {}

    std::vector<std::pair<int, int>> timers;

private:
    std::string m_strFolder;
    LinkContext m_link;
};

// Reads in binary mode so that the "\r\n" line ends survive on every platform, because one test
// searches for them. A file that cannot be opened gives an empty string, so a check that some text
// is absent means something only when the file is known to exist, as SetUp asserts.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the whole button sequence without modal loops. Dialogs reach hooks.runDialog, which hands
// them to a callback that clicks and types. A test sets onPassword, onSettings or script first,
// then calls OperationSettingsButton, and where it needs the file written it runs the timer last.
class SettingsApplyTest : public SettingsDialogTest {
protected:
    // The base fixture goes first because the steps after it use its folder and configuration. The
    // file is written from the configuration as it stands then, before a test changes
    // ext_stConfig, so a value set later in a test is not in the file until the timer writes it.
    void SetUp() override {
        SettingsDialogTest::SetUp();
        InstallStepListHook();
        // These are pointers to members of this fixture, so they must be withdrawn in TearDown
        // before the fixture is destroyed.
        SetOperatorInterfaces(&panel, &operatorDialogs);
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Configs")));
        WriteConfigFile(ProgramFolder()); // the station's file as it was before
        ASSERT_TRUE(QFile::exists(QString::fromStdString(ConfigFilePath(ProgramFolder()))));
        // Replaces a blocking dialog run: the dialog is shown, its callback works it, and the
        // result is returned at once. The class name is stored before the callback runs, so an
        // editor opened from inside the settings dialog lands after it in shownDialogs.
        hooks.runDialog = [this](QDialog& shown) {
            shown.show();
            shownDialogs.push_back(shown.metaObject()->className());
            if (auto* password = dynamic_cast<CDlg_Password*>(&shown)) {
                // Catches the error text in a list, so that a wrong password can be tested without
                // a message box to dismiss.
                password->SetMessageBoxFunction(
                    [this](QWidget*, const QString& text) { passwordMessages << text; });
                if (onPassword) {
                    onPassword(*password);
                }
            } else if (auto* settings = dynamic_cast<CDlg_OperationSettingEx*>(&shown)) {
                if (onSettings) {
                    onSettings(*settings);
                }
            } else if (script) {
                script(shown);
            }
            // A callback that is missing, or that ends early on a failed ASSERT, leaves the dialog
            // open. Rejecting it here makes that count as a cancel and keeps the dialog from
            // staying on screen.
            if (shown.isVisible()) {
                shown.reject();
            }
            return shown.result();
        };
        // An empty file name is what a cancelled file chooser returns.
        hooks.chooseFile = [](QWidget*, const QString&) { return QString(); };
    }
    void TearDown() override {
        SetOperatorInterfaces(nullptr, nullptr);
        SettingsDialogTest::TearDown();
    }

    // Timer 1009 as the station runs it: one tick to arm, one to apply.
    void RunApplyTimer(SettingsWindow& window) {
        // The button leaves nSettingState at 0. The first tick raises it to 1, the second does the
        // work and returns it to -1. A single tick would therefore leave the file as it was.
        OnApplySettingsTimer(window);
        EXPECT_EQ(ext_stTestPara.nSettingState, 1);
        OnApplySettingsTimer(window);
    }

    RecordingPanel panel;
    RecordingDialogs operatorDialogs;
    OperationSettingsHooks hooks;
    std::function<void(CDlg_Password&)> onPassword;
    std::function<void(CDlg_OperationSettingEx&)> onSettings;
    std::vector<std::string> shownDialogs;
    QStringList passwordMessages;
};

// The tick's rectangle is in viewport coordinates, so the row is scrolled into view before its
// position is asked for. Pending events are processed afterwards so that the dialog has reacted
// before the next click.
void ClickRowTick(CDlg_OperationSettingEx& d, int row) {
    CMyListCtrl& list = *d.List();
    list.scrollToItem(list.item(row, 0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      list.SubItemRect(row, CMyListCtrl::PartCheckBox).center());
    QApplication::processEvents();
}

// Follows one set of edits through each stage: wrong then right password, ticks and a limit in the
// dialog, the accepted copy in memory, the file after the timer, and the step list rebuilt from
// that file.
TEST_F(SettingsApplyTest, AcceptedSettingsReachTheFileAndTheStepList) {
    // A stored digest is what makes the button ask for a password. The digest is made from the
    // number 4321, while the dialog is given the same digits as text.
    ext_stConfig.strPASSWORD = MakePasswordDigest(4321);
    ASSERT_TRUE(IsPasswordDigest(ext_stConfig.strPASSWORD));
    onPassword = [](CDlg_Password& d) {
        QTest::keyClicks(d.PasswordBox(), QStringLiteral("1111"));
        QTest::mouseClick(d.OkButton(), Qt::LeftButton);
        ASSERT_TRUE(d.isVisible()); // wrong: the dialog stays
        d.PasswordBox()->clear();
        QTest::keyClicks(d.PasswordBox(), QStringLiteral("4321"));
        QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    };
    // Answers the limit editor that the double click on row 7 opens from within onSettings, so it
    // has to be set before the button is pressed.
    script = [](QDialog& shown) {
        auto* limit = dynamic_cast<CDlgSpecInputType2*>(&shown);
        ASSERT_NE(limit, nullptr);
        TypeInto(limit->LimitField(), QStringLiteral("250"));
        ClickOk(*limit);
    };
    onSettings = [this](CDlg_OperationSettingEx& d) {
        ClickRowTick(d, 4);  // OS-Single
        ClickRowTick(d, 7);  // Ref-Single
        ClickRowTick(d, 13); // DrawingTest_RX
        QTest::mouseClick(d.BarcodeBox(), Qt::LeftButton);
        QTest::mouseClick(d.SaveLogBox(), Qt::LeftButton);
        CMyListCtrl& list = *d.List();
        // The editor may open only once events are processed, after the double click has returned.
        // Waiting for shownDialogs to grow past this count keeps "Apply and Save" from being
        // clicked before the editor has been shown.
        const std::size_t before = shownDialogs.size();
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {},
                           list.visualRect(list.model()->index(7, 1)).center());
        ASSERT_TRUE(ProcessUntil([&] { return shownDialogs.size() > before; }));
        QTest::mouseClick(d.ApplyButton(), Qt::LeftButton);
    };

    ASSERT_TRUE(OperationSettingsButton(nullptr, ProgramFolder(), hooks));
    EXPECT_EQ(passwordMessages, QStringList({"Pass Word Error!!"}));
    // Three dialogs and not four: the wrong password was retried in the same password dialog, and
    // the third entry is the limit editor nested in the settings dialog.
    ASSERT_EQ(shownDialogs.size(), 3u);
    EXPECT_EQ(shownDialogs[0], "CDlg_Password");
    EXPECT_EQ(shownDialogs[1], "CDlg_OperationSettingEx");
    EXPECT_EQ(shownDialogs[2], "CDlgSpecInputType2");
    // The accepted copy is in force and waits for timer 1009.
    EXPECT_EQ(ext_stConfig.nSENSING_OS, 1);
    EXPECT_EQ(ext_stConfig.nSENSING1_LIMIT, 250);
    EXPECT_EQ(ext_stTestPara.nSettingState, 0);
    // Nothing reached the file yet.
    EXPECT_EQ(ReadText(ConfigFilePath(ProgramFolder())).find("[SENSING1_LIMIT]=250"),
              std::string::npos);

    // Uses the same folder as the button did, so the timer writes the file that SetUp created.
    SettingsWindow window(ProgramFolder());
    RunApplyTimer(window);
    EXPECT_EQ(ext_stTestPara.nSettingState, -1);
    EXPECT_EQ(operatorDialogs.messages,
              std::vector<std::string>({"Setting Updated!\nPlease Re Connect Device"}));
    EXPECT_EQ(panel.nFills, 1);
    ASSERT_FALSE(window.timers.empty());
    // The last timer set during the two ticks carries the apply timer's id and a period of 100 ms.
    EXPECT_EQ(window.timers.back(), std::make_pair(int(ENUM_TIMER_APPLY_SETTINGS), 100));

    // The file read back by the configuration reader holds the new values.
    const std::string digest = ext_stConfig.strPASSWORD;
    // Memory already holds the accepted values, so the record and the step list are reset first.
    // Whatever matches below must then have come from the file. The digest was copied out
    // beforehand because the reset would lose it.
    SetConfigDefaults();
    TestStepList.clear();
    ReadConfigFile(ProgramFolder());
    EXPECT_EQ(ext_stConfig.nSENSING_OS, 1);
    EXPECT_EQ(ext_stConfig.nSENSING, 1);
    EXPECT_EQ(ext_stConfig.nSENSING1_LIMIT, 250);
    EXPECT_EQ(ext_stConfig.nDRAWING_SHORT_EX, 1);
    EXPECT_EQ(ext_stConfig.nBARCODE, 1);
    EXPECT_EQ(ext_stConfig.nLOG, 1);
    // Form 1 comes with the log having been switched on in the dialog.
    EXPECT_EQ(ext_stConfig.nFORM, 1);
    EXPECT_EQ(ext_stConfig.nIsSINGLE, 1);
    EXPECT_EQ(ext_stConfig.nIsDIFF, 0);
    EXPECT_EQ(ext_stConfig.strPASSWORD, digest);
    EXPECT_TRUE(VerifyPassword("4321"));
    // The barcode step comes from the option box and the next three tests from rows 4, 7 and 13.
    // Preprocessing was not ticked anywhere: it follows from the single-type rows, which set
    // nIsSINGLE. The order is part of the check.
    EXPECT_EQ(TestStepList,
              std::vector<int>({ENUM_TEST_STEP_TEST_BARCODE, ENUM_TEST_STEP_TEST_PREPROCESSING,
                                ENUM_TEST_STEP_TEST_OS1, ENUM_TEST_STEP_TEST_REF_SINGLE,
                                ENUM_TEST_STEP_TEST_SHORT_EX_RX, ENUM_TEST_STEP_TEST_END}));
}

TEST_F(SettingsApplyTest, WithASignatureTheDefaultReferencePathsAreStored) {
    // Set in the program-wide record before the button is pressed, as the dialog fills in the
    // paths while opening. The callback then applies without touching anything, so the paths in
    // the file are the defaults.
    ext_stConfig.nSIGNATURE = 1;
    onSettings = [](CDlg_OperationSettingEx& d) {
        QTest::mouseClick(d.ApplyButton(), Qt::LeftButton);
    };
    ASSERT_TRUE(OperationSettingsButton(nullptr, ProgramFolder(), hooks));
    EXPECT_EQ(shownDialogs, std::vector<std::string>({"CDlg_OperationSettingEx"})); // no password
    SettingsWindow window(ProgramFolder());
    RunApplyTimer(window);
    const std::string text = ReadText(ConfigFilePath(ProgramFolder()));
    const std::string reference = ProgramFolder() + "/Reference";
    // Including the line end in the search proves that the path stops there. Both OS tests are
    // given the same OS_Single pair of files.
    EXPECT_NE(text.find("[SENSING1_OS_MIN_Path]=" + reference + "/OS_Single_Min_Ref.csv\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("[SENSING1_OS_MAX_Path]=" + reference + "/OS_Single_Max_Ref.csv\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("[SENSING2_OS_MIN_Path]=" + reference + "/OS_Single_Min_Ref.csv\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("[SENSING2_OS_MAX_Path]=" + reference + "/OS_Single_Max_Ref.csv\r\n"),
              std::string::npos);
}

// Covers three ways to leave without a change: cancelling the settings, cancelling the password,
// and pressing the button during a run. The whole record is compared, so a stray change to a key
// not named here fails too.
TEST_F(SettingsApplyTest, NothingChangesUnlessAccepted) {
    const TestConfig before = ext_stConfig;

    // Cancelled settings dialog, after edits in it.
    onSettings = [](CDlg_OperationSettingEx& d) {
        // These clicks do change the dialog's own copy. The comparison below shows that the copy
        // is dropped on Cancel.
        ClickRowTick(d, 0);
        QTest::mouseClick(d.AutoCloseBox(), Qt::LeftButton);
        QTest::mouseClick(d.CancelButton(), Qt::LeftButton);
    };
    EXPECT_FALSE(OperationSettingsButton(nullptr, ProgramFolder(), hooks));
    EXPECT_EQ(ext_stConfig, before);
    // The state is still -1, not 0, so the timer has nothing waiting to be applied.
    EXPECT_EQ(ext_stTestPara.nSettingState, -1);

    // A password asked for and cancelled: the settings never open.
    ext_stConfig.strPASSWORD = MakePasswordDigest(7);
    // Copied after the digest is set, since the comparison is about what the button changes and
    // not about the line above.
    const TestConfig guarded = ext_stConfig;
    shownDialogs.clear();
    onPassword = [](CDlg_Password& d) { QTest::mouseClick(d.CancelButton(), Qt::LeftButton); };
    EXPECT_FALSE(OperationSettingsButton(nullptr, ProgramFolder(), hooks));
    EXPECT_EQ(shownDialogs, std::vector<std::string>({"CDlg_Password"}));
    EXPECT_EQ(ext_stConfig, guarded);

    // While a run is requested the button does nothing at all.
    shownDialogs.clear();
    ext_stTestPara.bTestStart = true;
    EXPECT_FALSE(OperationSettingsButton(nullptr, ProgramFolder(), hooks));
    EXPECT_TRUE(shownDialogs.empty());
    // The request flag is global, so it is put back here for the tests that follow.
    ext_stTestPara.bTestStart = false;
    EXPECT_EQ(ext_stTestPara.nSettingState, -1);
}

// Screenshots for a person to look at: the settings dialog with a realistic configuration
// and the largest limit dialog. Written to <build>/settings_artifacts/.
TEST_F(SettingsDialogTest, ScreenshotsOfTheDialogs) {
    // Without the variable the pictures go under the current directory. mkpath creates missing
    // parent folders and also succeeds when the folder already exists, so repeated runs work.
    const char* binaryDir = std::getenv("KOV_BINARY_DIR");
    const QString outDir = QString::fromLocal8Bit(binaryDir != nullptr ? binaryDir : ".") +
                           QStringLiteral("/settings_artifacts");
    ASSERT_TRUE(QDir().mkpath(outDir));

    working.nCHECKFWVER = 1;
    working.strTARGETFWVER = "KV1.07.22";
    working.strFWFILE = "KV_TSP_1_07_22.kov";
    working.nSENSING_OS = 3;
    working.nSENSING = 1;
    working.nRANGECHK_SINGLE = 1;
    working.nDRAWING_SHORT_EX = 3;
    working.nBARCODE = 1;
    working.nLOG = 1;
    Open();
    // Every row's texts fit their cells as the list shows them (tabs as short gaps): the
    // style elides a text wider than the cell less its two text margins.
    const QFontMetrics metrics(List().font());
    // The style's margin plus one pixel is kept free on both sides of the text. With a style
    // margin of 2, textMargin is 3 and a text may be at most the column width less 6.
    const int textMargin = List().style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    for (int row = 0; row < List().rowCount(); ++row) {
        for (int column = 1; column <= 2; ++column) {
            QString shown = List().item(row, column)->text();
            shown.replace(QLatin1Char('\t'), QStringLiteral("   "));
            EXPECT_LE(metrics.horizontalAdvance(shown) + 2 * textMargin, List().columnWidth(column))
                << shown.toStdString();
        }
    }
    const QImage settings = Grab(*dialog);
    EXPECT_TRUE(settings.save(outDir + QStringLiteral("/operation_setting.png")));

    CDlgSpecInputType5 limits(dialog.get());
    // A reference of -1 stands for no reference. The members are filled before show() so that the
    // fields have their values when the picture is taken.
    limits.m_nRef = -1;
    limits.m_nRxLimit = 500;
    limits.m_nTxLimit = 500;
    limits.m_nStdCheck = 1;
    limits.m_nRxStdLimit = 40;
    limits.m_nTxStdLimit = 45;
    limits.show();
    // Grabbing before the window is exposed could save an unpainted picture.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&limits));
    EXPECT_TRUE(Grab(limits).save(outDir + QStringLiteral("/limit_input_type5.png")));

    CDlgSpecInputType8 type8(dialog.get());
    type8.m_nFrameCount = 10;
    type8.m_nThreshold = 30;
    type8.m_strMinPath = ProgramFolder() + "/Reference/OS_Single_Min_Ref.csv";
    type8.m_strMaxPath = ProgramFolder() + "/Reference/OS_Single_Max_Ref.csv";
    type8.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&type8));
    EXPECT_TRUE(Grab(type8).save(outDir + QStringLiteral("/limit_input_type8.png")));
}

} // namespace
