// Run start, barcode, firmware reset and the version checks.
#include "station_fakes.h"

namespace {

using IdentitySteps = StationFixture;

// The odd tick value 4242 shows that the start time is taken from the controller's clock. The
// one-element menuStates list demands exactly one menu change, to false.
TEST_F(IdentitySteps, RunStartRecordsTheStartAndLocksTheWindow) {
    Controller().tick = 4242;
    RunStartStep(window);
    EXPECT_TRUE(ext_stTestPara.bTestNext);
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_WAIT);
    EXPECT_EQ(window.m_nCurrentTest, ENUM_TEST_STEP_TEST_WAIT);
    EXPECT_EQ(ext_stTestPara.dwStartTime, 4242u);
    EXPECT_EQ(window.menuStates, std::vector<bool>{false});
}

// An answer of std::nullopt stands for a cancelled dialog, while an empty string is a dialog
// accepted with nothing typed. The step must cope with both, so they are separate cases.
struct BarcodeCase {
    const char* name;
    std::optional<std::string> answer;
    std::string expected;
};

class BarcodeStepCases : public StationFixture,
                         public ::testing::WithParamInterface<BarcodeCase> {};

// nStepTick begins at 57 so that the later check for 0 proves the step cleared it. The barcode is
// checked twice, in the global and on the panel, because the step has to update both.
TEST_P(BarcodeStepCases, AlwaysPassesWithTheEnteredOrDefaultBarcode) {
    dialogs.barcodeAnswer = GetParam().answer;
    ext_stTestPara.nStepTick = 57;
    BarcodeStep(window);
    EXPECT_EQ(strBarcode, GetParam().expected);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_BARCODE), 0);
    EXPECT_TRUE(ext_stTestPara.bTestNext);
    EXPECT_EQ(ext_stTestPara.nRunningStep, ENUM_TEST_STEP_TEST_BARCODE);
    EXPECT_EQ(ext_stTestPara.nStepTick, 0);
    EXPECT_EQ(panel.barcodes, std::vector<std::string>{GetParam().expected});
    ASSERT_FALSE(panel.labels.empty());
    EXPECT_EQ(panel.labels.front(), (StatusLabel{"Barcode Check", {70, 70, 70}, 30}));
    EXPECT_TRUE(panel.HasMessage("Barcode Check\r\n"));
}

// Blanks are trimmed at both ends before the text is cut to 24 characters. Two blanks and 30 B's
// therefore give 24 B's; cutting first would leave only 22. The blank inside "SN 12" survives, and
// text that is empty after trimming falls back to the default barcode.
INSTANTIATE_TEST_SUITE_P(
    Answers, BarcodeStepCases,
    ::testing::Values(BarcodeCase{"Typed", "SN123", "SN123"},
                      BarcodeCase{"LeadingSpace", " SNDBL150", "SNDBL150"},
                      BarcodeCase{"BlanksAroundAndInside", " \tSN 12 \r\n", "SN 12"},
                      BarcodeCase{"OnlyBlanks", "   ", "DEFAULTBARCODE999999999"},
                      BarcodeCase{"BlanksBeforeTooLong", "  " + std::string(30, 'B'),
                                  std::string(24, 'B')},
                      BarcodeCase{"Cancelled", std::nullopt, "DEFAULTBARCODE999999999"},
                      BarcodeCase{"Empty", "", "DEFAULTBARCODE999999999"},
                      BarcodeCase{"TooLong", std::string(30, 'A'), std::string(24, 'A')}),
    CaseName());

// The reset is switched on in both cases, and one condition alone is enough to skip it: protocol
// 1, or a firmware update that is scheduled.
struct ResetSkipCase {
    const char* name;
    int protocol;
    int fwUpdate;
};

class FwResetSkips : public StationFixture, public ::testing::WithParamInterface<ResetSkipCase> {};

TEST_P(FwResetSkips, SendsNoResetAndShowsSkipped) {
    ext_stConfig.nFWRESET = 1;
    ext_stConfig.nPROTOCOL = GetParam().protocol;
    ext_stConfig.nFWUPDATE = GetParam().fwUpdate;
    BuildList();
    FwResetStep(window);
    EXPECT_EQ(Controller().resets, 0);
    // A skipped reset keeps the result -1, neither pass (0) nor fail (1), and is recognised by its
    // comment. bTestNext must still be set, since no wait timer is armed that could move the run
    // on.
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_FWRESET), -1);
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_FWRESET), "Skipped..");
    EXPECT_TRUE(ext_stTestPara.bTestNext);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_FW_RESET_WAIT), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FwResetSkips,
                         ::testing::Values(ResetSkipCase{"SerialLink", 1, 0},
                                           ResetSkipCase{"FirmwareUpdateScheduled", 0, 1}),
                         CaseName());

TEST_F(IdentitySteps, FwResetSendsTheResetAndWaitsForTimer1006) {
    ext_stConfig.nFWRESET = 1;
    BuildList();
    ext_stTestPara.bResetDone = true; // left over from an earlier arrival
    // Set to true beforehand so that the later check for false proves the step holds the run back
    // until the wait timer decides.
    ext_stTestPara.bTestNext = true;
    FwResetStep(window);
    EXPECT_EQ(Controller().resets, 1);
    // The fake notes the flag at the moment of the reset. Clearing it after the command instead
    // could wipe out the arrival that this very reset causes.
    EXPECT_FALSE(Controller().resetDoneWhenReset) << "bResetDone must be cleared before";
    EXPECT_FALSE(ext_stTestPara.bTestNext);
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_WAIT);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_FW_RESET_WAIT, 100), 1);
    EXPECT_EQ(ext_stTestPara.nRunningStep, ENUM_TEST_STEP_TEST_FWRESET);
}

// One table serves both version steps, with boot choosing between them. The fields result, comment
// and next are expectations; the others are set up before the step runs.
struct VersionCase {
    const char* name;
    bool boot;
    std::string actual;
    std::string expected;
    bool updateScheduled;
    int result;
    std::string comment;
    int next;
};

class VersionChecks : public StationFixture, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionChecks, CompareTheControllerTextWithTheTarget) {
    const VersionCase& c = GetParam();
    const int slot = c.boot ? ENUM_TEST_STEP_TEST_CHECK_BOOTVER : ENUM_TEST_STEP_TEST_CHECK_FWVER;
    if (c.boot) {
        ext_stConfig.nCHECKBOOTVER = 1;
        ext_stConfig.nBOOTUPDATE = c.updateScheduled ? 1 : 0;
        ext_stConfig.strTARGETBOOTVER = c.expected;
        ext_stPanelInfo.strBootVersion = c.actual;
    } else {
        ext_stConfig.nCHECKFWVER = 1;
        ext_stConfig.nFWUPDATE = c.updateScheduled ? 1 : 0;
        ext_stConfig.strTARGETFWVER = c.expected;
        ext_stPanelInfo.strFwVersion = c.actual;
    }
    BuildList();
    c.boot ? BootVersionCheckStep(window) : FwVersionCheckStep(window);

    EXPECT_EQ(TestResults.Get(slot), c.result);
    EXPECT_EQ(TestComments.Get(slot), c.comment);
    EXPECT_EQ(ext_stTestPara.nTestStep, c.next);
    EXPECT_EQ(window.m_nCurrentTest, c.next);
    // The run goes on by bTestNext when the check passes or an update follows. On a real failure
    // the flag stays false and nTestStep holds the error step.
    EXPECT_EQ(ext_stTestPara.bTestNext, c.next == ENUM_TEST_STEP_TEST_WAIT);
    EXPECT_EQ(ext_stTestPara.nRunningStep, slot);
    const std::string what = c.boot ? "Bootloader Version Check" : "FW Version Check";
    EXPECT_TRUE(panel.HasMessage(what + "\r\n"));
    // The NG line depends on the comparison alone, so it is also printed when a scheduled update
    // lets the run continue.
    EXPECT_TRUE(panel.HasMessage(what + (c.result == 0 ? " OK\r\n" : " NG\r\n")));
    ASSERT_FALSE(panel.labels.empty());
    EXPECT_EQ(panel.labels.front().text, c.boot ? "Boot Version Check" : "FW Version Check");
}

// A difference gives result 1 in both situations. With an update scheduled, the comment stays
// empty and the run goes on; without one, the comment shows "actual != expected" and the run goes
// to the error step. The target "#" is compared like other text, so it fails unless an update
// follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionChecks,
    ::testing::Values(VersionCase{"BootEqual", true, "KBLD_01_v1.2.0", "KBLD_01_v1.2.0", false, 0,
                                  "", ENUM_TEST_STEP_TEST_WAIT},
                      VersionCase{"BootDifferent", true, "KBLD_01_v1.2.0", "KBLD_01_v1.3.0", false,
                                  1, "KBLD_01_v1.2.0 != KBLD_01_v1.3.0", ENUM_TEST_STEP_TEST_ERROR},
                      VersionCase{"BootDifferentUpdateFollows", true, "KBLD_01_v1.2.0",
                                  "KBLD_01_v1.3.0", true, 1, "", ENUM_TEST_STEP_TEST_WAIT},
                      VersionCase{"BootCaseMatters", true, "kbld", "KBLD", false, 1, "kbld != KBLD",
                                  ENUM_TEST_STEP_TEST_ERROR},
                      VersionCase{"FwEqual", false, "KTC20_12.34_2.1.0_1.0.3",
                                  "KTC20_12.34_2.1.0_1.0.3", false, 0, "",
                                  ENUM_TEST_STEP_TEST_WAIT},
                      VersionCase{"FwTargetNotSet", false, "KTC20_12.34_2.1.0_1.0.3", "#", false, 1,
                                  "KTC20_12.34_2.1.0_1.0.3 != #", ENUM_TEST_STEP_TEST_ERROR},
                      VersionCase{"FwDifferentUpdateFollows", false, "KTC20_12.34_2.1.0_1.0.3", "#",
                                  true, 1, "", ENUM_TEST_STEP_TEST_WAIT}),
    CaseName());

// With no boot version stored, the step asks the controller once, passing false for keeping the
// answer. The mismatch comment then shows "-" in place of the version.
TEST_F(IdentitySteps, BootCheckAsksAnEmptyVersionWithoutKeepingIt) {
    ext_stConfig.nCHECKBOOTVER = 1;
    ext_stConfig.strTARGETBOOTVER = "KBLD_01_v1.2.0";
    BuildList();
    BootVersionCheckStep(window);
    EXPECT_EQ(Controller().bootVersionKeeps, std::vector<bool>{false});
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_CHECK_BOOTVER), "- != KBLD_01_v1.2.0");
}

// Failure of both version queries opens one box but does not end the step. The panel information
// is still read and the comparison still made, with empty text on the left, hence the leading
// blank in " != X".
TEST_F(IdentitySteps, FwCheckReadsAnEmptyVersionAndReportsWhenBothQueriesFail) {
    ext_stConfig.nCHECKFWVER = 1;
    ext_stConfig.strTARGETFWVER = "X";
    BuildList();
    Controller().fwVersionEx = false;
    Controller().fwVersion1 = false;
    FwVersionCheckStep(window);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Get Version Failed!!"});
    EXPECT_EQ(Controller().panelInfos, 1);
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_CHECK_FWVER), " != X");
}

// Protocol 1 changes the source of the version: the dongle is queried with 0 and then 1, and the
// panel information read used over USB must not happen.
TEST_F(IdentitySteps, FwCheckOverTheBridgeQueriesTheDongle) {
    ext_stConfig.nPROTOCOL = 1;
    ext_stConfig.nCHECKFWVER = 1;
    BuildList();
    FwVersionCheckStep(window);
    EXPECT_EQ(Controller().dongleQueries, (std::vector<int>{0, 1}));
    EXPECT_EQ(Controller().panelInfos, 0);
}

} // namespace
