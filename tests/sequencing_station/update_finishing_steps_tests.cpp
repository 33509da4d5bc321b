// The update step, the update wait step, the end step and the error step.
#include <algorithm>

#include "station_fakes.h"

namespace {

using UpdateSteps = StationFixture;
using FinishingSteps = StationFixture;

// The first four fields set the scene and the rest are expectations. The result and comment are
// those of the update's own slot, while next is the step the run moves to.
struct UpdateCase {
    const char* name;
    bool boot;
    int checkSlotResult; // the version check's result (-1: it did not run)
    std::string imageName;
    int result;
    std::string comment;
    int next;
    bool armsFlashTimer;
    std::string label;
};

class UpdateStepCases : public StationFixture, public ::testing::WithParamInterface<UpdateCase> {};

// Runs one update decision per case. A check result of 0 skips the update, and any other result
// leads on to the image name, which decides between starting the transfer and going to the error
// step.
TEST_P(UpdateStepCases, DecidesWhetherToUpdate) {
    const UpdateCase& c = GetParam();
    const int slot = c.boot ? ENUM_TEST_STEP_TEST_BOOTUPDATE : ENUM_TEST_STEP_TEST_FWUPDATE;
    window.m_bBootUpdate = c.boot;
    // Starts as true so that the later check can tell a step that clears the flag from one that
    // leaves it alone.
    window.m_bFlashRunning = true; // left from an earlier attempt
    TestResults[c.boot ? ENUM_TEST_STEP_TEST_CHECK_BOOTVER : ENUM_TEST_STEP_TEST_CHECK_FWVER] =
        c.checkSlotResult;
    (c.boot ? ext_stConfig.strBOOTFILE : ext_stConfig.strFWFILE) = c.imageName;

    // The return value is 1 for a skip, a start and a missing image alike, so the outcome has to
    // be read from the slot and the next step.
    EXPECT_EQ(UpdateStep(window), 1);
    // The running step is the update slot even when the next step is the wait or error step, which
    // keeps the outcome tied to the update.
    EXPECT_EQ(ext_stTestPara.nRunningStep, slot);
    EXPECT_EQ(TestResults.Get(slot), c.result);
    EXPECT_EQ(TestComments.Get(slot), c.comment);
    EXPECT_EQ(ext_stTestPara.nTestStep, c.next);
    EXPECT_EQ(window.m_nCurrentTest, c.next);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_FW_UPDATE, 100), c.armsFlashTimer ? 1 : 0);
    // The retry counter is reset only together with arming the timer; a skipped or refused update
    // leaves it untouched.
    EXPECT_EQ(Controller().updateRetryResets, c.armsFlashTimer ? 1 : 0);
    // Only a fresh attempt clears the running flag.
    EXPECT_EQ(window.m_bFlashRunning.load(), !c.armsFlashTimer);
    // A missing image sets no label in this step, so the panel must have received none at all.
    if (c.label.empty()) {
        EXPECT_TRUE(panel.labels.empty());
    } else {
        ASSERT_EQ(panel.labels.size(), 1u);
        EXPECT_EQ(panel.labels[0], (StatusLabel{c.label, {70, 70, 70}, 30}));
    }
}

// BootThreeCharacters has check result -1, so nothing allows a skip, and "abc" is then refused
// just like "#", giving result 1 and the error step. BootUpdates has result 1 and a usable name,
// so the timer is armed and the slot stays at -1 with no comment, since the verdict comes after
// the transfer. A skip also keeps -1 and is told apart by its comment.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateStepCases,
    ::testing::Values(UpdateCase{"BootCheckMatched", true, 0, "boot.bin", -1, "Skipped..",
                                 ENUM_TEST_STEP_TEST_WAIT, false, "Skip BootLoader Update"},
                      UpdateCase{"BootNoImage", true, 1, "#", 1, "Bootloader is not Available",
                                 ENUM_TEST_STEP_TEST_ERROR, false, ""},
                      UpdateCase{"BootThreeCharacters", true, -1, "abc", 1,
                                 "Bootloader is not Available", ENUM_TEST_STEP_TEST_ERROR, false,
                                 ""},
                      UpdateCase{"BootUpdates", true, 1, "boot.bin", -1, "",
                                 ENUM_TEST_STEP_TEST_WAIT, true, "Bootloader Update"},
                      UpdateCase{"FwCheckMatched", false, 0, "fw.bin", -1, "Skipped..",
                                 ENUM_TEST_STEP_TEST_WAIT, false, "Skip FW Update"},
                      UpdateCase{"FwNoImage", false, -1, "#", 1, "FW File is not Available",
                                 ENUM_TEST_STEP_TEST_ERROR, false, ""},
                      UpdateCase{"FwUpdates", false, 1, "fw.bin", -1, "", ENUM_TEST_STEP_TEST_WAIT,
                                 true, "FW Update"}),
    CaseName());

// With nPROTOCOL at 1 the step returns 0 and sets bTestNext itself instead of naming the wait
// step. No flash timer may be armed, whatever its period.
TEST_F(UpdateSteps, SerialLinkSkipsEveryUpdate) {
    ext_stConfig.nPROTOCOL = 1;
    window.m_bBootUpdate = false;
    EXPECT_EQ(UpdateStep(window), 0);
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_FWUPDATE), "Skipped..");
    EXPECT_TRUE(ext_stTestPara.bTestNext);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_FW_UPDATE), 0);
}

// Describes one controller behaviour after a transfer and the verdict it should lead to. The
// fields from expectedReturn on are expectations.
struct WaitCase {
    const char* name;
    bool boot;
    std::deque<std::pair<int, int>> answers; // GetDeviceMode result, reported mode
    bool bootCheckScheduled;
    // The text the fake hands out when the boot version is read again; it matters only when the
    // boot check is scheduled.
    std::string bootVersionAfter;
    int expectedReturn;
    int result;
    std::string comment;
    std::string message;
    // How many mode requests the step should make before it decides; 50 is the count when no
    // usable reply comes.
    int attempts;
};

class UpdateWaitCases : public StationFixture, public ::testing::WithParamInterface<WaitCase> {};

// Calls the wait step directly with scripted mode replies, so no transfer has to run first. The
// verdict goes to the slot of the update that was made, not to a slot for waiting.
TEST_P(UpdateWaitCases, ChecksTheControllerAfterTheTransfer) {
    const WaitCase& c = GetParam();
    const int slot = c.boot ? ENUM_TEST_STEP_TEST_BOOTUPDATE : ENUM_TEST_STEP_TEST_FWUPDATE;
    window.m_bBootUpdate = c.boot;
    ext_stConfig.nCHECKBOOTVER = c.bootCheckScheduled ? 1 : 0;
    ext_stConfig.strTARGETBOOTVER = "KBLD_01_v1.3.0";
    // Has to follow the nCHECKBOOTVER assignment: the list made in SetUp still reflects the
    // default switches.
    BuildList();
    Controller().modeAnswers = c.answers;
    Controller().bootVersionText = c.bootVersionAfter;
    ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_FWUPDATE_WAIT;

    EXPECT_EQ(UpdateWaitStep(window), c.expectedReturn);
    EXPECT_EQ(TestResults.Get(slot), c.result);
    EXPECT_EQ(TestComments.Get(slot), c.comment);
    EXPECT_TRUE(panel.HasMessage(c.message)) << c.message;
    EXPECT_EQ(Controller().modeCalls, c.attempts);
    if (c.expectedReturn == 1) {
        EXPECT_TRUE(ext_stTestPara.bTestNext);
        // The fake sets the state to ready or DFU whenever a reply names a mode, so the step must
        // set it back to running before the run goes on.
        EXPECT_EQ(nDeviceState, DEVICE_STATE_RUNNING);
    } else {
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
        // On failure the running step names the update slot, so the error is charged to the update
        // although the wait step found it.
        EXPECT_EQ(ext_stTestPara.nRunningStep, slot);
    }
}

// The fake changes neither the mode nor the device state for this answer, as if nobody were on the
// bus.
const std::pair<int, int> kNoReply{-1, 0};
const std::pair<int, int> kRom{1, 1};
const std::pair<int, int> kDfu{1, 2};
// The first number is the return value and only -1 means no reply, so 68 counts as an answer; the
// second number is the mode that decides.
const std::pair<int, int> kSlaveDfu{68, 3};
// The call succeeds but names no mode, so LinkContext.nMode keeps what it held before.
const std::pair<int, int> kUnknownReply{1, 0};

INSTANTIATE_TEST_SUITE_P(Cases, UpdateWaitCases,
                         ::testing::Values(WaitCase{"FirmwareBack",
                                                    false,
                                                    {kNoReply, kNoReply, kRom},
                                                    false,
                                                    "",
                                                    1,
                                                    0,
                                                    "",
                                                    "FW Update OK\r\n",
                                                    3},
                                           WaitCase{"FirmwareStillInDfu",
                                                    false,
                                                    {kDfu},
                                                    false,
                                                    "",
                                                    0,
                                                    1,
                                                    "DFU Mode Error",
                                                    "DFU Mode Error\r\n",
                                                    1},
                                           WaitCase{"FirmwareNeverAnswers",
                                                    false,
                                                    {kNoReply},
                                                    false,
                                                    "",
                                                    0,
                                                    1,
                                                    "FW Update Get Mode Error",
                                                    "FW Update Get Mode Error\r\n",
                                                    50},
                                           WaitCase{"UnrecognisedReplyIsNoReply",
                                                    false,
                                                    {kUnknownReply},
                                                    false,
                                                    "",
                                                    0,
                                                    1,
                                                    "FW Update Get Mode Error",
                                                    "FW Update Get Mode Error\r\n",
                                                    50},
                                           WaitCase{"BootInDownloadMode",
                                                    true,
                                                    {kSlaveDfu},
                                                    true,
                                                    "KBLD_01_v1.3.0",
                                                    1,
                                                    0,
                                                    "OK",
                                                    "Bootloader Update OK\r\n",
                                                    1},
                                           WaitCase{"BootVersionNotChecked",
                                                    true,
                                                    {kDfu},
                                                    false,
                                                    "KBLD_01_v1.0.0",
                                                    1,
                                                    0,
                                                    "OK",
                                                    "Bootloader Update OK\r\n",
                                                    1},
                                           WaitCase{"BootWrongVersion",
                                                    true,
                                                    {kDfu},
                                                    true,
                                                    "KBLD_01_v1.2.0",
                                                    0,
                                                    1,
                                                    "Bootloader Update NG",
                                                    "Bootloader Update NG\r\n",
                                                    1},
                                           WaitCase{"BootCameBackInFirmware",
                                                    true,
                                                    {kRom},
                                                    false,
                                                    "",
                                                    0,
                                                    1,
                                                    "Bootloader Update NG",
                                                    "Bootloader Update NG\r\n",
                                                    1},
                                           WaitCase{"BootNeverAnswers",
                                                    true,
                                                    {kNoReply},
                                                    false,
                                                    "",
                                                    0,
                                                    1,
                                                    "Bootloader Update Get Mode Error",
                                                    "Bootloader Update Get Mode Error\r\n",
                                                    50}),
                         CaseName());

TEST_F(UpdateSteps, WaitPausesBetweenAttemptsWithoutRealTime) {
    Controller().modeAnswers = {kNoReply};
    UpdateWaitStep(window);
    // Fifty attempts give fifty pauses of 100 ms, so a pause goes with the last attempt too. That
    // is 5000 ms of waiting, all of it only recorded.
    EXPECT_EQ(Controller().pauses, std::vector<int>(50, 100));
}

// A version check that found another version and scheduled the update is judged again on
// the version the controller reports after a good update.
struct JudgedAgainCase {
    const char* name;
    bool boot;
    // The version the controller reports once the transfer is over; the version before it is fixed
    // in the test body.
    std::string versionAfter;
    int expectedReturn;
    // The expected result of the version check's slot, not of the update's slot.
    int checkResult;
    std::string checkComment;
};

class JudgedAgainCases : public StationFixture,
                         public ::testing::WithParamInterface<JudgedAgainCase> {};

// Runs the real check step on the old version first, which records NG, then the wait step, which
// must read the version again and overwrite that entry. Writing the slot by hand would not do,
// because the final comment can quote the version found before the update.
TEST_P(JudgedAgainCases, TheCheckTellsTheVersionAfterTheUpdate) {
    const JudgedAgainCase& c = GetParam();
    const int check = c.boot ? ENUM_TEST_STEP_TEST_CHECK_BOOTVER : ENUM_TEST_STEP_TEST_CHECK_FWVER;
    (c.boot ? ext_stConfig.nCHECKBOOTVER : ext_stConfig.nCHECKFWVER) = 1;
    (c.boot ? ext_stConfig.nBOOTUPDATE : ext_stConfig.nFWUPDATE) = 1;
    ext_stConfig.strTARGETBOOTVER = "KBLD_01_v1.3.0";
    ext_stConfig.strTARGETFWVER = "KTC20_2.2";
    // Both the check and the update switch must be set before this call, so that the list holds
    // the two steps together.
    BuildList();
    (c.boot ? ext_stPanelInfo.strBootVersion : ext_stPanelInfo.strFwVersion) =
        c.boot ? "KBLD_01_v1.2.0" : "KTC20_2.1";
    c.boot ? BootVersionCheckStep(window) : FwVersionCheckStep(window);
    // Stops the case here if the first check did not record NG, since there would then be nothing
    // to judge again.
    ASSERT_EQ(TestResults.Get(check), 1);
    window.m_bBootUpdate = c.boot;
    // Each update gets the mode that counts as success for it, 2 for the bootloader and 1 for
    // firmware, so that only the version can decide the outcome.
    Controller().modeAnswers = {c.boot ? std::pair<int, int>{1, 2} : std::pair<int, int>{1, 1}};
    (c.boot ? Controller().bootVersionText : Controller().fwVersionText) = c.versionAfter;
    ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_FWUPDATE_WAIT;

    EXPECT_EQ(UpdateWaitStep(window), c.expectedReturn);
    EXPECT_EQ(TestResults.Get(check), c.checkResult);
    EXPECT_EQ(TestComments.Get(check), c.checkComment);
    // A wrong version after a good transfer ends the run through the error step, although the
    // first NG from the same check had let it go on.
    if (c.checkResult == 1) {
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
    } else {
        EXPECT_TRUE(ext_stTestPara.bTestNext);
    }
}

// From 2.1 with target 2.2, an update that reports 2.2 turns the check to 0 and the comment keeps
// both the old mismatch and the new version. If 2.3 is reported, the check stays at 1 and the
// comment is written afresh with 2.3, so the old 2.1 no longer appears.
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgedAgainCases,
    ::testing::Values(JudgedAgainCase{"FirmwareUpdatedToTheTarget", false, "KTC20_2.2", 1, 0,
                                      "KTC20_2.1 != KTC20_2.2, updated to KTC20_2.2"},
                      JudgedAgainCase{"FirmwareUpdatedToAnother", false, "KTC20_2.3", 0, 1,
                                      "KTC20_2.3 != KTC20_2.2"},
                      JudgedAgainCase{
                          "BootUpdatedToTheTarget", true, "KBLD_01_v1.3.0", 1, 0,
                          "KBLD_01_v1.2.0 != KBLD_01_v1.3.0, updated to KBLD_01_v1.3.0"},
                      JudgedAgainCase{"BootUpdatedToAnother", true, "KBLD_01_v1.2.5", 0, 1,
                                      "KBLD_01_v1.2.5 != KBLD_01_v1.3.0"}),
    CaseName());

// The end step's label tells the verdict the log gives: NG when a step recorded NG and let the
// run go on.
TEST_F(FinishingSteps, EndStepLabelIsNgWhenAStepHoldsNg) {
    // Every other slot is still at -1 from SetUp, so this single NG must be enough to turn the
    // label.
    TestResults[ENUM_TEST_STEP_TEST_CHECK_FWVER] = 1;
    EXPECT_EQ(EndStep(window), 1);
    ASSERT_FALSE(panel.labels.empty());
    EXPECT_EQ(panel.labels.back(), (StatusLabel{"NG", {255, 0, 0}, 50}));
}

// Follows a good run through its whole ending: time stamp, log, label, leaving test mode, then the
// return to idle polling.
TEST_F(FinishingSteps, EndStepShowsOkLeavesTestModeAndPolls) {
    ext_stConfig.nLOG = 1;
    ext_stTestPara.bTestStart = true;
    // Any value other than 0 would do; it shows that the step restarts this count.
    window.m_nResetWaitCount = 7;
    // Differs from the starting tick of 1000, so the end time can only match if the step reads the
    // clock.
    Controller().tick = 9000;
    EXPECT_EQ(EndStep(window), 1);
    EXPECT_EQ(ext_stTestPara.dwEndTime, 9000u);
    EXPECT_EQ(Controller().testLogs, 1);
    EXPECT_EQ(window.logs.size(), 1u);
    ASSERT_FALSE(panel.labels.empty());
    EXPECT_EQ(panel.labels.back(), (StatusLabel{"OK", {0, 255, 0}, 50}));
    EXPECT_EQ(Controller().testModes, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    // The step index goes back to -1, so no step is current while the station is idle.
    EXPECT_EQ(ext_stTestPara.nTestStep, -1);
    // The start-run timer is armed again here, so the station goes back to polling after the run.
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_START_RUN, 10), 1);
    EXPECT_EQ(window.m_nResetWaitCount, 0);
    EXPECT_EQ(panel.progress, std::vector<int>{100});
    EXPECT_EQ(window.menuStates, std::vector<bool>{true});
    // This test does not switch nAUTOCLOSE on, so finishing a run must not start closing the
    // program.
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_AUTO_CLOSE), 0);
}

// The failure counterpart of the good ending. Logging is off to show that the log depends on nLOG,
// while leaving test mode, the ready state and renewed polling are the same as after a pass.
TEST_F(FinishingSteps, ErrorStepShowsNgAndAlerts) {
    ext_stConfig.nALERT = 1;
    ext_stConfig.nLOG = 0;
    ext_stTestPara.bTestStart = true;
    EXPECT_EQ(ErrorStep(window), 1);
    EXPECT_EQ(Controller().testLogs, 0);
    ASSERT_FALSE(panel.labels.empty());
    EXPECT_EQ(panel.labels.back(), (StatusLabel{"NG", {255, 0, 0}, 50}));
    EXPECT_EQ(Controller().testModes, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Test Fail!!"});
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_START_RUN, 10), 1);
}

// A run whose controller has left the bus (and is not back): the end and the error step send
// it nothing and show it gone at once, not ready while an exchange with nobody times out.
TEST_F(FinishingSteps, AControllerKnownGoneGetsNoCommandAndIsShownGone) {
    for (auto finish : {&EndStep, &ErrorStep}) {
        // Both steps share one fixture, so the records are emptied and the run state is set again
        // on each pass; otherwise the second step could pass on what the first one left.
        Controller().testModes.clear();
        panel.deviceIds.clear();
        nDeviceState = DEVICE_STATE_RUNNING;
        ext_stTestPara.bTestStart = true;
        ext_stTestPara.bControllerLeft = true;
        finish(window);
        EXPECT_TRUE(Controller().testModes.empty());
        EXPECT_EQ(nDeviceState, DEVICE_STATE_NONE);
        // Exactly one update of the device IDs, with empty text, takes the controller off the
        // display.
        EXPECT_EQ(panel.deviceIds, std::vector<std::string>{""});
    }
    // A controller that came back before the end gets its command as always.
    ext_stTestPara.bControllerLeft = false;
    // The command record is still empty after the loop, so the single entry checked next must come
    // from this call.
    EndStep(window);
    EXPECT_EQ(Controller().testModes, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
}

// With nPROTOCOL at 1 both endings must leave the serial state, not the ready state used over USB,
// and neither may call SetTestMode.
TEST_F(FinishingSteps, OverTheBridgeNoUsbCommandAndSerialStateStays) {
    ext_stConfig.nPROTOCOL = 1;
    EndStep(window);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_SERIAL);
    ErrorStep(window);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_SERIAL);
    EXPECT_TRUE(Controller().testModes.empty());
}

// The end step, the error step and the bookkeeping of a lost run each stop the update timer
// and the step-tick timer, which otherwise would tick for the rest of the program.
TEST_F(FinishingSteps, EveryEndOfARunStopsTheUpdateAndStepTickTimers) {
    // The plus sign turns the lambda into a plain function pointer. The braced list needs one
    // common type for its three elements, and OnRunLost is wrapped because it has no int result to
    // return.
    for (auto finish : {&EndStep, &ErrorStep, +[](MainWindow& wnd) {
                            OnRunLost(wnd);
                            return 1;
                        }}) {
        window.killed.clear();
        // Arms the step-tick timer before each ending, so that finding it inactive afterwards
        // proves it was stopped and not merely never started.
        window.SetTimer(ENUM_TIMER_STEP_TICK, 100);
        finish(window);
        // The count must be exactly 1, so an ending that stops the same timer twice fails as well.
        EXPECT_EQ(std::count(window.killed.begin(), window.killed.end(), ENUM_TIMER_FW_UPDATE), 1);
        EXPECT_EQ(std::count(window.killed.begin(), window.killed.end(), ENUM_TIMER_STEP_TICK), 1);
        EXPECT_FALSE(window.IsTimerActive(ENUM_TIMER_STEP_TICK));
    }
}

// Pairs the configured repeat count with the total number of runs expected from one press, the
// first run included.
struct RepeatCase {
    int repeatCount;
    int runs;
};

class Repetition : public StationFixture, public ::testing::WithParamInterface<RepeatCase> {};

// Plays the run loop with the end step alone: bTestStart still being set after EndStep means
// another run follows. The repeat counter is cleared once, before the loop, because it has to
// carry over from one run to the next.
TEST_P(Repetition, OnePressGivesTheRunsOfRepeatCount) {
    ext_stConfig.nREPEATCNT = GetParam().repeatCount;
    ext_stConfig.nAUTOCLOSE = 1;
    ext_stTestPara.nRepeatCount = 0; // the TEST button
    ext_stTestPara.bTestStart = true;
    int runs = 0;
    int autoCloseArmedOnRun = 0;
    // The limit of 20 keeps the test from looping for ever if the end step never clears
    // bTestStart.
    while (ext_stTestPara.bTestStart && runs < 20) {
        ++runs;
        // Comparing the count before and after the call tells on which run the auto-close timer
        // was armed.
        const int before = window.TimesArmed(ENUM_TIMER_AUTO_CLOSE);
        EndStep(window);
        if (window.TimesArmed(ENUM_TIMER_AUTO_CLOSE) > before) {
            autoCloseArmedOnRun = runs;
        }
    }
    EXPECT_EQ(runs, GetParam().runs);
    // The program closes only after the last run.
    EXPECT_EQ(autoCloseArmedOnRun, GetParam().runs);
    // The variable above keeps only the latest arming, so the total of 1 is needed to rule out an
    // earlier one as well.
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_AUTO_CLOSE), 1);
}

// Counts 0 and 1 both give a single run, while 2 gives 3 and 3 gives 4. For 2, EndStep leaves
// bTestStart set twice, clears it on the third call and arms auto-close on that call only.
INSTANTIATE_TEST_SUITE_P(Counts, Repetition,
                         ::testing::Values(RepeatCase{0, 1}, RepeatCase{1, 1}, RepeatCase{2, 3},
                                           RepeatCase{3, 4}));

// A repeat count of 3 would give four runs after passes, but the error step ends the series at
// once and leaves the repeat counter at 0.
TEST_F(FinishingSteps, NoRepetitionAfterAnError) {
    ext_stConfig.nREPEATCNT = 3;
    ext_stTestPara.bTestStart = true;
    ErrorStep(window);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    EXPECT_EQ(ext_stTestPara.nRepeatCount, 0);
}

// A lost run still writes its log and makes the menu idle, but no test-mode command is sent,
// unlike at a normal end.
TEST_F(FinishingSteps, LostRunWritesTheLogAndPutsTheMenuBack) {
    ext_stConfig.nLOG = 1;
    OnRunLost(window);
    EXPECT_EQ(Controller().testLogs, 1);
    EXPECT_EQ(window.menuStates, std::vector<bool>{true});
    EXPECT_TRUE(Controller().testModes.empty()) << "no controller command";
}

// Every caller of the log tells the station when the log was due and could not be written,
// and the verdict on the label stays what the panel measured.
TEST_F(FinishingSteps, ALogThatCannotBeWrittenIsReportedByEveryCaller) {
    // A plain function pointer is enough because none of the lambdas captures anything; those
    // around EndStep and ErrorStep drop the int result.
    struct Case {
        const char* name;
        void (*finish)(MainWindow&);
        const char* label; // the verdict the label shows afterwards ("" when none is set)
    };
    const Case cases[] = {
        {"end step", [](MainWindow& wnd) { EndStep(wnd); }, "OK"},
        {"error step", [](MainWindow& wnd) { ErrorStep(wnd); }, "NG"},
        {"lost run", OnRunLost, ""},
        {"no-device watchdog",
         [](MainWindow& wnd) {
             // The watchdog's conditions are set inside the lambda because finish runs three times
             // per case and each call must find no device and six seconds counted.
             nDeviceState = DEVICE_STATE_NONE;
             wnd.m_nNoDeviceSeconds = 6;
             OnNoDeviceTimer(wnd);
         },
         "NG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window and the controller are shared by all cases, so their counters keep growing
        // and only the difference can be checked.
        const int logsBefore = Controller().testLogs;
        const int failuresBefore = window.logFailures;
        ext_stConfig.nLOG = 1;
        Controller().testLogFails = true;
        c.finish(window);
        EXPECT_EQ(Controller().testLogs, logsBefore + 1);
        EXPECT_EQ(window.logFailures, failuresBefore + 1);
        // A failed log must be reported through OnTestLogFailed alone, with no path passed to
        // OnTestLogWritten.
        EXPECT_TRUE(window.logs.empty());
        // The lost run sets no label, and the panel still holds the one from the error step before
        // it, so there is nothing to compare for that case.
        if (*c.label != '\0') {
            ASSERT_FALSE(panel.labels.empty());
            EXPECT_EQ(panel.labels.back().text, c.label);
        }

        // Written, or not due: nothing to report.
        Controller().testLogFails = false;
        // The first of two further calls writes the log and the second has logging switched off;
        // neither may add to the failure count.
        c.finish(window);
        ext_stConfig.nLOG = 0;
        c.finish(window);
        EXPECT_EQ(window.logFailures, failuresBefore + 1);
        // The successful call stored a path, which would break the check for an empty list in the
        // next case.
        window.logs.clear();
    }
}

} // namespace
