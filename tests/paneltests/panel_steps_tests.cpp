/*
 * Runs panel test steps one at a time against fakes and checks what a step leaves behind: result,
 * comment, next sequence state, label, messages and serial commands. A test fills a raw map and
 * the configuration, calls Run, which looks the step up and calls it directly, then passes the
 * slot to ExpectPassed or ExpectFailed. Much of that state is global, so SetUp brings it to known
 * values and TearDown puts back the directory, link and clock. Only the last test goes through the
 * driver, TestRunThread, instead of Run.
 */
#include <unistd.h>

#include "panel_fixture.h"
#include "sequencing/panel_steps/panel_steps.h"
#include "sequencing/run_driver.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"

namespace {

// Keeps the calls the tests assert on and swallows the rest. Texts are stored exactly as passed,
// so expected messages must include their "\r\n".
class RecordingPanel final : public OperatorPanel {
public:
    struct Label {
        std::string text;
        Rgb colour;
        int points;
    };
    void SetStatusLabel(const std::string& text, Rgb colour, int pointSize) override {
        labels.push_back({text, colour, pointSize});
    }
    void AppendMessage(const std::string& text) override { messages.push_back(text); }
    void ShowStepResults() override { ++shown; }
    void FillTestList() override {}
    void SetDeviceIds(const std::string&) override {}
    void SetDeviceSize(int, int) override {}
    void SetFwVersionText(const std::string& text) override { fwText = text; }
    void SetBootVersionText(const std::string& text) override { bootText = text; }
    void SetFwFileText(const std::string&) override {}
    void SetProgress(int) override {}
    void SetBarcodeText(const std::string&) override {}
    void SetUpdateProgressText(const std::string&) override {}
    void RepaintRawDataView() override { ++repaints; }

    // In call order: ExpectLabel reads the newest entry, so a step that sets several labels is
    // judged by its last one.
    std::vector<Label> labels;
    std::vector<std::string> messages;
    std::string fwText;
    std::string bootText;
    // Checked only as "at least one", which leaves a step free to refresh more than once.
    int shown = 0;
    int repaints = 0;
};

// Timers and closing do nothing, so a step runs to its end inside the call. Link returns the
// member itself, which lets a test preset the ring and see afterwards what the step reset.
class FakeWindow final : public MainWindow {
public:
    void SetTimer(int, int) override {}
    void KillTimer(int) override {}
    LinkContext& Link() override { return link; }
    // Paths built from "." resolve against the current directory, which SetUp moves into the test
    // folder.
    std::string ProgramFolder() const override { return "."; }
    void CloseProgram() override {}
    LinkContext link;
};

struct SentCommand {
    int command;
    std::vector<std::uint8_t> payload;
    // EXPECT_EQ on whole command lists needs this; it makes order, count and payload bytes all
    // part of the comparison.
    bool operator==(const SentCommand&) const = default;
};
// At namespace scope because the link lambdas capture nothing and can reach only such variables.
// They outlive a test, so SetUp has to reset them.
std::vector<SentCommand> sentCommands;
std::string bridgeVersion;

class PanelStepsTest : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        SetOperatorInterfaces(&panel, &dialogs);
        // Waits return at once, so the steps' delays cost the tests no time.
        SetStationClock({.sleep = [](int) {}});
        // -1 is neither the 0 of a pass nor the 1 of a failure, so a step that never stores its
        // result fails both checks.
        TestResults.Fill(-1);
        TestComments.Clear();
        // bTestNext starts true and bShowRunData false. The false that ExpectFailed wants and the
        // true that ExpectPassed wants for them must therefore come from a step.
        ext_stTestPara.bTestNext = true;
        ext_stTestPara.bShowRunData = false;
        ext_stTestPara.nTestStep = 7777;
        nDeviceState = DEVICE_STATE_RUNNING;
        sentCommands.clear();
        // The reference file names used below start with the leading part of this text,
        // "ABC12_1a.2b_3"; changing it means renaming those files too.
        bridgeVersion = "ABC12_1a.2b_3.4_5.6";
        ext_stPanelInfo.strBootVersion.clear();
        // The link is a set of callbacks. This one records each command and reports success; the
        // third stores bridgeVersion as the firmware version, as if it had been read from the
        // device.
        SetPanelSerialLink(PanelSerialLink{
            [](LinkContext&, std::uint8_t command, const std::uint8_t* payload, int length) {
                // The payload is copied because the pointer need not stay valid after the call. A
                // length of 0 gives an empty vector.
                sentCommands.push_back(
                    {command, std::vector<std::uint8_t>(payload, payload + length)});
                return true;
            },
            nullptr, [](MainWindow&) { ext_stPanelInfo.strFwVersion = bridgeVersion; },
            [](MainWindow&) {}});
        // The current directory belongs to the whole process, so it is saved here and restored in
        // TearDown; otherwise later tests would resolve relative paths in this test's folder.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override {
        // Leave the test folder before the base class tears down.
        std::filesystem::current_path(previous);
        SetPanelSerialLink(PanelSerialLink{});
        SetStationClock({});
        PanelFixture::TearDown();
    }
    // A flat 4 x 3 panel of 5000, inside every default limit.
    static void FlatPanel(NodeMap& map) {
        SetPanelSize(4, 3);
        // 12 is 4 x 3: nodes lie row by row, so node (x, y) is at y * 4 + x. The rest of the map
        // is left as it was.
        std::fill_n(map.begin(), 12, 5000);
    }
    // Also expects an empty comment. A test that runs the same slot again after a failure has to
    // clear TestComments first, since the passing step does not remove the old text.
    void ExpectPassed(int slot) {
        EXPECT_EQ(TestResults.Get(slot), 0);
        EXPECT_TRUE(ext_stTestPara.bTestNext);
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_WAIT);
        EXPECT_EQ(TestComments.Get(slot), "");
        EXPECT_EQ(ext_stTestPara.nRunningStep, slot);
        EXPECT_TRUE(ext_stTestPara.bShowRunData);
        EXPECT_GE(panel.shown, 1);
        EXPECT_GE(panel.repaints, 1);
    }
    // A failure must show in both the shared nTestStep and the window's own m_nCurrentTest.
    // Repaints are not checked here, unlike in ExpectPassed.
    void ExpectFailed(int slot, const std::string& comment) {
        EXPECT_EQ(TestResults.Get(slot), 1);
        EXPECT_FALSE(ext_stTestPara.bTestNext);
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
        EXPECT_EQ(wnd.m_nCurrentTest, ENUM_TEST_STEP_TEST_ERROR);
        EXPECT_EQ(TestComments.Get(slot), comment);
        EXPECT_EQ(ext_stTestPara.nRunningStep, slot);
        EXPECT_GE(panel.shown, 1);
    }
    void ExpectLabel(const std::string& text, int points) {
        // ASSERT leaves this helper before back() is called on an empty vector, which would be
        // undefined. It ends only the helper, not the calling test.
        ASSERT_FALSE(panel.labels.empty());
        EXPECT_EQ(panel.labels.back().text, text);
        EXPECT_EQ(panel.labels.back().colour, (Rgb{70, 70, 70}));
        EXPECT_EQ(panel.labels.back().points, points);
    }

    // The panel step registered for an identifier, run by itself.
    int Run(int id, StepVariant variant = StepVariant::Plain) {
        const StepFunction step = FindPanelStep(id, variant);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function returning int. An unregistered step is reported with its id and gives 0
        // instead of a call through null.
        EXPECT_NE(step, nullptr) << id;
        return step == nullptr ? 0 : step(wnd);
    }

    RecordingPanel panel;
    FakeWindow wnd;
    std::filesystem::path previous;
};

using Messages = std::vector<std::string>;

TEST_F(PanelStepsTest, OsTest1PassesAFlatPanel) {
    FlatPanel(ext_nRawSingle);
    // The step raises this to 1 in the configuration itself, as checked below.
    ext_stConfig.nOS_TEST_WAIT = 0;
    EXPECT_EQ(Run(ENUM_TEST_STEP_TEST_OS1), 1);
    ExpectPassed(ENUM_TEST_STEP_TEST_OS1);
    ExpectLabel("OS Test 1 Start", 30);
    EXPECT_EQ(panel.messages, (Messages{"OS Test 1 Start\r\n", "OS Test 1 OK\r\n"}));
    EXPECT_EQ(ext_nScanMode, 1);
    EXPECT_EQ(ext_stConfig.nOS_TEST_WAIT, 1);
    EXPECT_TRUE(sentCommands.empty()); // USB: no serial tail
}

TEST_F(PanelStepsTest, OsTest1NamesShortedRxLines) {
    FlatPanel(ext_nRawSingle);
    for (int y = 0; y < 3; ++y) {
        ext_nRawSingle[y * 4 + 2] = 4000; // Rx lines 2 and 3 1000 below the reference
        ext_nRawSingle[y * 4 + 3] = 4000;
    }
    ext_stConfig.nSENSING1_REF = 5000; // Tx means 4500: exactly the limit away, passing
    Run(ENUM_TEST_STEP_TEST_OS1);
    ExpectFailed(ENUM_TEST_STEP_TEST_OS1, "Rx Short 2, Short 3 Line Error!");
    EXPECT_EQ(panel.messages.back(), "Rx Short 2, Short 3 Line Error!\r\n");
}

TEST_F(PanelStepsTest, OsTest1TdmUsesItsSlotAndTexts) {
    FlatPanel(ext_nRawTdm);
    ext_stConfig.nSENSING1_OS_TDM_RX = 300;
    ext_stConfig.nSENSING1_OS_TDM_TX = 300;
    // -1 is not used as a level: a flat 5000 would lie 5001 from it, far beyond the limit of 300,
    // yet the step passes.
    ext_stConfig.nSENSING1_OS_TDM_Ref = -1;
    Run(ENUM_TEST_STEP_TEST_OS1_TDM);
    ExpectPassed(ENUM_TEST_STEP_TEST_OS1_TDM);
    // The label is the same as in the plain test; only the message lines carry "TDM".
    ExpectLabel("OS Test 1 Start", 30);
    EXPECT_EQ(panel.messages, (Messages{"OS Test 1 TDM Start\r\n", "OS Test 1 TDM OK\r\n"}));
    EXPECT_EQ(ext_nScanMode, 3);
}

TEST_F(PanelStepsTest, OpenPanelTexts) {
    SetPanelSize(4, 3);
    std::fill_n(ext_nRawSingle.begin(), 12, 100);
    std::fill_n(ext_nRawDiff.begin(), 12, 100);
    // The two steps share the comment for an open panel but write different message lines, so each
    // text is checked separately. Run ignores bTestNext, so the second step runs although the
    // first one failed.
    Run(ENUM_TEST_STEP_TEST_OS1);
    ExpectFailed(ENUM_TEST_STEP_TEST_OS1, "TSP Open Error!");
    EXPECT_EQ(panel.messages.back(), "TSP Open Error, Pleae Connect TSP\r\n");
    Run(ENUM_TEST_STEP_TEST_OS2);
    ExpectFailed(ENUM_TEST_STEP_TEST_OS2, "TSP Open Error!");
    EXPECT_EQ(panel.messages.back(), "TSP Open Error!\r\n");
    // The last of the four Rx columns is not judged in the difference data and keeps 0 while the
    // others get -1.
    EXPECT_EQ(ext_stOsDiff.vecRxResult, (std::vector<std::int32_t>{-1, -1, -1, 0}));
}

TEST_F(PanelStepsTest, OsTest2LabelComesBeforeItsStartLine) {
    FlatPanel(ext_nRawDiff);
    Run(ENUM_TEST_STEP_TEST_OS2);
    ExpectPassed(ENUM_TEST_STEP_TEST_OS2);
    ExpectLabel("OS Test 2 Start", 30);
    EXPECT_EQ(panel.messages, (Messages{"OS Test 2 Start\r\n", "OS Test 2 OK\r\n"}));
    EXPECT_EQ(ext_nScanMode, 2);
}

TEST_F(PanelStepsTest, NoPanelSizeFailsTheLineTest) {
    // One zero dimension is enough to refuse the test.
    SetPanelSize(0, 3);
    Run(ENUM_TEST_STEP_TEST_OS1);
    ExpectFailed(ENUM_TEST_STEP_TEST_OS1, kPanelSizeErrorText);
}

TEST_F(PanelStepsTest, ReferenceFileStepsListNodes) {
    SetPanelSize(2, 2);
    ext_stConfig.strSENSING1_OS_MIN_Path =
        WriteFile("min.csv", "Rx,2\nTx,2\nc\nR0,10,10\nR1,10,10\n");
    ext_stConfig.strSENSING1_OS_MAX_Path =
        WriteFile("max.csv", "Rx,2\nTx,2\nc\nR0,20,20\nR1,20,20\n");
    // The bounds are 10 and 20, both inclusive: 10, 20 and 15 pass, and the 5 at index 2 is below
    // the minimum, which gives "Node Open 2".
    FillMap(ext_nRawSingle, {10, 20, 5, 15});
    Run(ENUM_TEST_STEP_TEST_OS1, StepVariant::Signature);
    ExpectFailed(ENUM_TEST_STEP_TEST_OS1, "Node Open 2 Error!");
    EXPECT_TRUE(panel.messages.empty());
    EXPECT_EQ(ext_stOsNodeSingle.nNodeMap[2], 5);
    // Raising node 2 to the minimum makes the panel pass. The step sets bTestNext back to true
    // itself, since nothing here resets it after the failure.
    ext_nRawSingle[2] = 10;
    TestComments.Clear(); // the driver's run start
    Run(ENUM_TEST_STEP_TEST_OS1, StepVariant::Signature);
    ExpectPassed(ENUM_TEST_STEP_TEST_OS1);
}

TEST_F(PanelStepsTest, ReferenceFileStepWithoutFiles) {
    SetPanelSize(2, 2);
    ext_stConfig.strSENSING2_OS_MIN_Path = "absent.csv";
    Run(ENUM_TEST_STEP_TEST_OS2, StepVariant::Signature);
    ExpectFailed(ENUM_TEST_STEP_TEST_OS2, kReferenceFileErrorText);
    // Exactly one dialog for the whole step, not one for each of the two files.
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Wrong File Path"});
    // The scan mode is set even though the step fails for lack of a file.
    EXPECT_EQ(ext_nScanMode, 2);
}

class SerialPanelStepsTest : public PanelStepsTest {
protected:
    void SetUp() override {
        PanelStepsTest::SetUp();
        // Set after the base SetUp so that it is the last word on the protocol. With it the steps
        // use the serial link; under the base fixture's setting nothing is sent.
        ext_stConfig.nPROTOCOL = 1;
    }
    // The exact commands expected from a sensing step, in order and once each, whether it passes
    // or finds no reference.
    const std::vector<SentCommand> kTestModeZero{{0x2F, {}}, {0xE8, {5, 0, 0, 0, 0}}};
};

TEST_F(SerialPanelStepsTest, SensingPassesWithinTheLimit) {
    SetPanelSize(2, 2);
    WriteFile("Reference/ABC12_1a.2b_3_Reference_Mode_S.csv", "1000, 1000,\n1000, 1000,\n");
    // Deviations are +300 and -300 from 1000, both exactly at the limit, so this covers the
    // passing edge in both directions.
    FillMap(ext_nRawSingle, {1300, 700, 1000, 1000});
    // Leftovers in the receive ring from before the step; it must clear the contents as well as
    // the write position.
    wnd.link.dwRing[5] = 9;
    wnd.link.nRingWrite = 6;
    EXPECT_EQ(Run(ENUM_TEST_STEP_TEST_REF_SINGLE), 1);
    ExpectPassed(ENUM_TEST_STEP_TEST_REF_SINGLE);
    ExpectLabel("Sensing Test 1 Start", 30);
    EXPECT_EQ(panel.fwText, "ABC12_1a.2b_3.4_5.6");
    // SetUp clears the boot version, and an empty one is displayed as this text.
    EXPECT_EQ(panel.bootText, "Device Empty");
    EXPECT_EQ(ext_nSenseDevSingle[0], 300);
    EXPECT_EQ(ext_nSenseSingle[1], 700);
    EXPECT_EQ(sentCommands, kTestModeZero);
    EXPECT_EQ(wnd.link.dwRing[5], 0u);
    EXPECT_EQ(wnd.link.nRingWrite, 0);
}

TEST_F(SerialPanelStepsTest, SensingBeyondTheLimitFails) {
    SetPanelSize(2, 2);
    WriteFile("Reference/ABC12_1a.2b_3_Reference_Mode_S.csv", "1000, 1000, 1000, 1000");
    // 1301 - 1000 = 301, one over the limit that the previous test just meets.
    FillMap(ext_nRawSingle, {1301, 1000, 1000, 1000});
    Run(ENUM_TEST_STEP_TEST_REF_SINGLE);
    ExpectFailed(ENUM_TEST_STEP_TEST_REF_SINGLE, "Sensing Data Error");
}

TEST_F(SerialPanelStepsTest, ShortSensingReferenceIsReported) {
    SetPanelSize(2, 2);
    WriteFile("Reference/ABC12_1a.2b_3_Reference_Mode_S.csv", "1000, 1000, 1000");
    // The data equals the three values present, so the failure comes from the missing fourth one
    // and not from a real deviation.
    FillMap(ext_nRawSingle, {1000, 1000, 1000, 1000});
    Run(ENUM_TEST_STEP_TEST_REF_SINGLE);
    ExpectFailed(ENUM_TEST_STEP_TEST_REF_SINGLE, "Sensing Data Error");
    EXPECT_EQ(panel.messages, (Messages{"Reference file holds 3 of 4 values\r\n"}));
}

TEST_F(SerialPanelStepsTest, MissingReferenceIsReferenceEmpty) {
    SetPanelSize(2, 2);
    // A deviation left by an earlier panel; it must not survive into a run that ends before
    // comparing anything.
    ext_nSenseDevDiff[0] = 55;
    ext_stPanelInfo.strBootVersion = "KBLD_01";
    Run(ENUM_TEST_STEP_TEST_REF_DIFF);
    ExpectFailed(ENUM_TEST_STEP_TEST_REF_DIFF, "Reference Empty");
    ExpectLabel("Sensing Test 2 Start", 30);
    EXPECT_EQ(panel.bootText, "KBLD_01");
    EXPECT_EQ(ext_nSenseDevDiff[0], 0); // zeroed on entry
    EXPECT_EQ(ext_nSenseDiff[0], 0);    // no data read
    EXPECT_EQ(sentCommands, kTestModeZero);
}

TEST_F(SerialPanelStepsTest, SensingDiffSkipsTheLastRxColumn) {
    SetPanelSize(2, 1);
    WriteFile("Reference/ABC12_1a.2b_3_Reference_Mode_D.csv", "1000, 1000");
    // In a panel two columns wide, node 1 is the last Rx column. It is 8000 from its reference and
    // would fail if it were judged.
    FillMap(ext_nRawDiff, {1000, 9000});
    Run(ENUM_TEST_STEP_TEST_REF_DIFF);
    ExpectPassed(ENUM_TEST_STEP_TEST_REF_DIFF);
    EXPECT_EQ(ext_nScanMode, 2);
}

TEST_F(SerialPanelStepsTest, WithoutTheBridgeTheStepsSayWhy) {
    // An empty link replaces the one from SetUp. The missing bridge adds a message but does not
    // change the verdict.
    SetPanelSerialLink(PanelSerialLink{});
    FlatPanel(ext_nRawSingle);
    Run(ENUM_TEST_STEP_TEST_OS1);
    ExpectPassed(ENUM_TEST_STEP_TEST_OS1);
    EXPECT_EQ(panel.messages.back(), "Serial Bridge Not Ready\r\n");
}

TEST_F(PanelStepsTest, CellSingleSubstitutesMinusOneForTheStep) {
    // One Rx line {0, 0, v, 0, 0}: position 2 deviates by v - v / 5.
    SetPanelSize(1, 5);
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX = -1;
    ext_stConfig.nSENSING1_OS_LIMIT_RX = 500;
    // The mean is 625 / 5 = 125 and 625 - 125 = 500, equal to the substituted limit, so it passes.
    FillMap(ext_nRawSingle, {0, 0, 625, 0, 0}); // 500
    Run(ENUM_TEST_STEP_TEST_CELL_SINGLE);
    ExpectPassed(ENUM_TEST_STEP_TEST_CELL_SINGLE);
    // The substitute is used for the run only; the configured -1 must stay, or later changes to
    // the OS limit would no longer reach this step.
    EXPECT_EQ(ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX, -1);
    EXPECT_EQ(panel.messages,
              (Messages{"Cell Pass/Fail Test Start\r\n", "Cell Pass/Fail Test OK\r\n"}));
    ExpectLabel("Cell pass/fail test Start...", 25);

    panel.messages.clear();
    // 626 / 5 is 125 in whole numbers, leaving 501, one above the limit.
    FillMap(ext_nRawSingle, {0, 0, 626, 0, 0}); // 501
    Run(ENUM_TEST_STEP_TEST_CELL_SINGLE);
    ExpectFailed(ENUM_TEST_STEP_TEST_CELL_SINGLE, "LimitChk Error!!");
    EXPECT_EQ(ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX, -1);
    EXPECT_EQ(panel.messages,
              (Messages{"Cell Pass/Fail Test Start\r\n", "Cell Pass/Fail Test Error\r\n"}));
}

TEST_F(PanelStepsTest, CellDiffHasNoMessageLines) {
    SetPanelSize(3, 1);
    ext_stConfig.nCELL_TEST_LIMIT_DIFF_RX = 100;
    ext_stConfig.nCELL_TEST_LIMIT_DIFF_TX = -1;
    ext_stConfig.nSENSING2_OS_LIMIT_TX = 100;
    ext_stConfig.nOS_TEST_WAIT = -3;
    // With one node in each Rx line there is nothing for it to deviate from, so the failure comes
    // from the Tx direction, where the limit is the substituted 100.
    FillMap(ext_nRawDiff, {0, 301, 0});
    Run(ENUM_TEST_STEP_TEST_CELL_DIFF);
    ExpectFailed(ENUM_TEST_STEP_TEST_CELL_DIFF, "LimitChk Error!!");
    EXPECT_TRUE(panel.messages.empty());
    EXPECT_EQ(ext_stConfig.nCELL_TEST_LIMIT_DIFF_TX, -1);
    // A negative wait is raised to 1 just as 0 is in the OS test, and the change stays in the
    // configuration.
    EXPECT_EQ(ext_stConfig.nOS_TEST_WAIT, 1);
    EXPECT_EQ(ext_nScanMode, 2);
}

TEST_F(PanelStepsTest, RangeSteps) {
    SetPanelSize(2, 1);
    ext_stConfig.nOS_TEST_WAIT = 0;
    FillMap(ext_nRawSingle, {749, 1000});
    Run(ENUM_TEST_STEP_TEST_RANGE_SINGLE);
    ExpectFailed(ENUM_TEST_STEP_TEST_RANGE_SINGLE, "RangeChk Single Error!!");
    ExpectLabel("Range Check Single Test...", 25);
    EXPECT_TRUE(panel.messages.empty());
    EXPECT_EQ(ext_stConfig.nOS_TEST_WAIT, 0); // the range steps leave it

    // 99999 sits in the last Rx column, which the difference check skips, so only the 1000 counts.
    FillMap(ext_nRawDiff, {1000, 99999});
    Run(ENUM_TEST_STEP_TEST_RANGE_DIFF);
    ExpectPassed(ENUM_TEST_STEP_TEST_RANGE_DIFF);
    ExpectLabel("Range Check Diff Test...", 25);
    EXPECT_EQ(panel.messages,
              (Messages{"Range Check Diff Test Start\r\n", "Range Check Diff Test OK\r\n"}));
    // Now the out-of-range value is in node 0, which is judged.
    FillMap(ext_nRawDiff, {4000, 0});
    panel.messages.clear();
    Run(ENUM_TEST_STEP_TEST_RANGE_DIFF);
    ExpectFailed(ENUM_TEST_STEP_TEST_RANGE_DIFF, "RangeChk Diff Error!!");
    EXPECT_EQ(panel.messages,
              (Messages{"Range Check Diff Test Start\r\n", "Range Check Diff Test Error\r\n"}));
}

TEST_F(PanelStepsTest, NoPanelSizeFailsCellAndRangeSteps) {
    SetPanelSize(0, 0);
    Run(ENUM_TEST_STEP_TEST_CELL_SINGLE);
    ExpectFailed(ENUM_TEST_STEP_TEST_CELL_SINGLE, kPanelSizeErrorText);
    Run(ENUM_TEST_STEP_TEST_RANGE_DIFF);
    ExpectFailed(ENUM_TEST_STEP_TEST_RANGE_DIFF, kPanelSizeErrorText);
}

TEST_F(PanelStepsTest, PreprocessingRefusesAControllerInDfuMode) {
    nDeviceState = DEVICE_STATE_DFU;
    Run(ENUM_TEST_STEP_TEST_PREPROCESSING);
    ExpectFailed(ENUM_TEST_STEP_TEST_PREPROCESSING, "DFU Mode Error");
    ExpectLabel("Now PreProcessing...", 30);
    EXPECT_EQ(panel.messages, (Messages{"PreProcessing Start\r\n", "DFU Mode Error\r\n"}));
}

TEST_F(PanelStepsTest, PreprocessingWithEveryModeOffReadsNothing) {
    ext_stConfig.nIsSINGLE = 0;
    ext_stConfig.nIsDIFF = 0;
    ext_stConfig.nIsTDM = 0;
    // A marker: a read without a controller would overwrite it with zero, as the next test shows,
    // so finding 5 afterwards means that no read took place.
    ext_nRawSingle[0] = 5;
    Run(ENUM_TEST_STEP_TEST_PREPROCESSING);
    ExpectPassed(ENUM_TEST_STEP_TEST_PREPROCESSING);
    EXPECT_EQ(panel.messages, (Messages{"PreProcessing Start\r\n", "Preprocessing OK\r\n"}));
    EXPECT_EQ(ext_nRawSingle[0], 5);
}

TEST_F(PanelStepsTest, PreprocessingStopsAtTheFirstFailedMode) {
    // No controller: every read stays zero, so the single check fails and diff is not read.
    ext_stConfig.nIsSINGLE = 1;
    ext_stConfig.nIsDIFF = 1;
    ext_stConfig.nPRETHRES = 0;
    ext_nRawSingle[0] = 5;
    // Still 6 at the end only if the difference data was not read after the single mode failed.
    ext_nRawDiff[0] = 6;
    Run(ENUM_TEST_STEP_TEST_PREPROCESSING);
    ExpectFailed(ENUM_TEST_STEP_TEST_PREPROCESSING, "Preprocessing Error - Single");
    EXPECT_EQ(panel.messages.back(), "Preprocessing Error - Single\r\n");
    EXPECT_EQ(ext_nRawSingle[0], 0); // the failed mode's last attempt is kept
    EXPECT_EQ(ext_nRawDiff[0], 6);
    EXPECT_EQ(ext_nScanMode, 1);
}

// A node that was unstable on an earlier panel is not painted as failed on the next one:
// each run starts with an empty preprocessing fail map.
TEST_F(PanelStepsTest, EveryRunStartsWithAnEmptyPreprocessingFailMap) {
    ext_nPreUnstable.fill(0);
    ext_nPreUnstable[10 * 20 + 10] = 1; // node (10, 10) of the last panel
    RegisterPanelSteps();
    // Ends the run: the driver needs a step for the one entry in the list, and this one resets the
    // test parameters and reports success.
    RegisterStep(ENUM_TEST_STEP_TEST_END, [](MainWindow&) {
        ResetTestPara();
        return 1;
    });
    SetStationClock({.sleep = [](int) {}});
    // No preprocessing step is listed, so the map can only be emptied by the run itself.
    TestStepList = {ENUM_TEST_STEP_TEST_END};
    ext_stTestPara.bTestNext = true;
    EXPECT_EQ(TestRunThread(wnd), 0);
    SetStationClock({});
    // The step table is shared, so the registrations made here are removed before other tests run.
    ClearStepTable();
    // count returns a signed number and size an unsigned one; the cast avoids comparing across
    // signs.
    EXPECT_EQ(std::count(ext_nPreUnstable.begin(), ext_nPreUnstable.end(), 0),
              static_cast<long>(ext_nPreUnstable.size()));
}

} // namespace
