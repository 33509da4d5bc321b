// The run-control timers, the device-state reset and the TEST button.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fifo_guard.h"
#include "paneltests/panel_records.h"
#include "sequencing/step_list.h"
#include "station_fakes.h"

namespace {

using RunControl = StationFixture;

// The fields are first given values that differ from the reset state, so an unchanged one would
// show. The size returns to 20 by 20, not to zero. Boot version, status text and barcode must
// survive the reset.
TEST_F(RunControl, ResetDeviceStateKeepsTheBootVersionAndBarcode) {
    ext_stPanelInfo.nXSize = 32;
    ext_stPanelInfo.nYSize = 18;
    ext_stPanelInfo.strFwVersion = "fw";
    ext_stPanelInfo.strBootVersion = "boot";
    ext_stPanelInfo.strStatus = "Test Ready";
    ext_nRawFrame[5] = 9;
    ext_nRefSingle[3] = 4;
    ext_nScanMode = 2;
    bDeviceArrived = true;
    nDeviceState = DEVICE_STATE_READY;
    ext_stTestPara.bI2CStart = 1;
    ext_stPanelInfo.bPanelTooLarge = true; // an earlier controller's oversized panel
    strBarcode = "SN1";
    ResetDeviceState();
    EXPECT_EQ(ext_stPanelInfo.nXSize, 20);
    EXPECT_EQ(ext_stPanelInfo.nYSize, 20);
    EXPECT_EQ(ext_stPanelInfo.strFwVersion, "");
    EXPECT_EQ(ext_stPanelInfo.strBootVersion, "boot");
    EXPECT_EQ(ext_stPanelInfo.strStatus, "Test Ready");
    EXPECT_EQ(ext_nRawFrame[5], 0);
    EXPECT_EQ(ext_nRefSingle[3], 0);
    EXPECT_EQ(ext_nScanMode, 0);
    EXPECT_FALSE(bDeviceArrived);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_UNKNOWN);
    EXPECT_EQ(ext_stTestPara.bI2CStart, 0);
    EXPECT_FALSE(ext_stPanelInfo.bPanelTooLarge);
    EXPECT_EQ(strBarcode, "SN1");
}

TEST_F(RunControl, IdentificationSettlesThenReadsTheControllerAndTheConfiguration) {
    bDeviceArrived = true;
    // The first value of a pair is -1 for no answer; {1, 1} is a controller that ends up ready.
    // The last pair keeps being returned once the list is used up, which other tests here rely on.
    Controller().modeAnswers = {{-1, 0}, {-1, 0}, {1, 1}};
    // Ten settling ticks, two without an answer, then the answer.
    for (int tick = 0; tick < 12; ++tick) {
        window.Expire(ENUM_TIMER_IDENTIFY_USB);
        ASSERT_EQ(window.TimesArmed(ENUM_TIMER_IDENTIFY_USB, 100), tick + 1);
    }
    EXPECT_EQ(Controller().configReads, 0);
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    // Still 12: the thirteenth tick got the answer, so it must not arm the timer again.
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_IDENTIFY_USB, 100), 12);
    EXPECT_EQ(window.m_nIdentifyCount, 0);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    ASSERT_FALSE(panel.labels.empty());
    EXPECT_EQ(panel.labels.back(), (StatusLabel{"Test Ready", {70, 70, 70}, 30}));
    EXPECT_EQ(panel.fwVersions, std::vector<std::string>{"KTC20_12.34_2.1.0_1.0.3"});
    EXPECT_EQ(panel.bootVersions, std::vector<std::string>{"KBLD_01_v1.2.0"});
    EXPECT_EQ(panel.sizes, (std::vector<std::pair<int, int>>{{20, 20}}));
    // Identification reads the configuration before writing it back. Applying accepted settings
    // uses the opposite order.
    EXPECT_EQ(Controller().configOrder, (std::vector<std::string>{"read", "write"}));
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_START_RUN, 10), 1);
    EXPECT_EQ(window.identified, 1);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    // The device id is refreshed on all 13 ticks, including the settling ones and those without an
    // answer.
    EXPECT_EQ(window.deviceIdUpdates, 13);
}

// A listed controller that never answers its identification (silent, or slower than the
// bus's time-out): after 5 s of asking the operator is told once, and the next listed
// device gets its own 5 s; with none left the station keeps asking every 100 ms.
TEST_F(RunControl, UnansweredIdentificationIsToldAndMovesToTheNextListedDevice) {
    bDeviceArrived = true;
    window.nextDevicesLeft = 1;
    Controller().modeAnswers = {{-1, 0}};
    // The fake clock jumps 2000 ms during a mode call, so the 5 s bound is reached without real
    // waiting.
    Controller().tickPerModeCall = 2000; // each attempt waits the bus time-out
    const std::string told = "controller does not answer (identification)\r\n";
    auto toldCount = [&] { return std::count(panel.messages.begin(), panel.messages.end(), told); };
    for (int tick = 0; tick < 10; ++tick) {
        window.Expire(ENUM_TIMER_IDENTIFY_USB);
    }
    // Waiting for the device to settle must not eat into the time it has to answer, so no question
    // has been put after ten ticks.
    ASSERT_EQ(Controller().modeCalls, 0) << "the settling ticks ask nothing";

    // Attempts end at 2, 4 and 6 s: the third is past the bound.
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    EXPECT_EQ(toldCount(), 0);
    EXPECT_EQ(window.nextDeviceSelections, 0);
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    EXPECT_EQ(toldCount(), 1);
    EXPECT_EQ(window.nextDeviceSelections, 1);

    // The next device does not answer either: told again after its own bound; nothing is
    // left to move to, so the station keeps asking and says nothing more.
    for (int attempt = 0; attempt < 10; ++attempt) {
        window.Expire(ENUM_TIMER_IDENTIFY_USB);
    }
    EXPECT_EQ(toldCount(), 2);
    // This counts the requests for a next device, not the successful moves. The second request
    // finds nothing left, as nextDevicesLeft was 1.
    EXPECT_EQ(window.nextDeviceSelections, 2);
    EXPECT_EQ(window.armed.back(), std::make_pair(int{ENUM_TIMER_IDENTIFY_USB}, 100));
    EXPECT_EQ(window.identified, 0);

    // It answers at last: identified; the next identification has a fresh bound.
    Controller().modeAnswers = {{1, 1}};
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    EXPECT_EQ(window.identified, 1);
    // Both flags must fall back on success. If they stayed set, the next identification would
    // begin with an old waiting time or keep quiet about a silent controller.
    EXPECT_FALSE(window.m_bIdentifyWaiting);
    EXPECT_FALSE(window.m_bIdentifyUnansweredTold);
}

// Replies slower than 500 ms: one line per identification and one per run, whatever the
// number of slow exchanges; the watch is re-armed when each begins.
TEST_F(RunControl, SlowRepliesAreToldOncePerIdentificationAndOncePerRun) {
    bDeviceArrived = true;
    Controller().slowReplyMs = 1503;
    // Eleven ticks are ten to settle and one that asks and is answered.
    for (int tick = 0; tick < 11; ++tick) {
        window.Expire(ENUM_TIMER_IDENTIFY_USB);
    }
    ASSERT_EQ(window.identified, 1);
    const std::string line = "controller replies slowly: 1503 ms (over 500 ms)\r\n";
    EXPECT_EQ(std::count(panel.messages.begin(), panel.messages.end(), line), 1);
    EXPECT_EQ(Controller().slowReplyRearms, 1);

    // The run begins (its start step re-arms the watch); the step ticks tell it once.
    RunStartStep(window);
    EXPECT_EQ(Controller().slowReplyRearms, 2);
    // The fake stays slow for five step ticks, yet the total rises only from 1 to 2, because the
    // watch reports once until it is armed again.
    for (int tick = 0; tick < 5; ++tick) {
        window.Expire(ENUM_TIMER_STEP_TICK);
    }
    EXPECT_EQ(std::count(panel.messages.begin(), panel.messages.end(), line), 2);
}

// While a run is active, an arrival is taken as the controller's return from its firmware reset.
// It sets bResetDone for the reset wait and notifies the host OS, but asks for no mode and arms no
// timer, so the run keeps the controller to itself.
TEST_F(RunControl, ArrivalDuringARunOnlyMarksTheResetDone) {
    bDeviceArrived = true;
    ext_stTestPara.bTestStart = true;
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    EXPECT_TRUE(ext_stTestPara.bResetDone);
    EXPECT_EQ(Controller().hostOsNotices, 1);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_IDENTIFY_USB), 0);
    EXPECT_EQ(Controller().modeCalls, 0);
}

// Automatic start also sets the repeat count back to 0, as a press of TEST does; the 2 set here
// would otherwise carry over into the new run.
TEST_F(RunControl, AutoStartUsesTheValueFromBeforeTheRead) {
    ext_stConfig.nAUTOSTART = 1;
    ext_stTestPara.nRepeatCount = 2;
    bDeviceArrived = true;
    // Starting the count at 10 skips the settling ticks, so the next expiry asks the controller at
    // once.
    window.m_nIdentifyCount = 10;
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    EXPECT_TRUE(ext_stTestPara.bTestStart);
    EXPECT_EQ(ext_stTestPara.nRepeatCount, 0);
}

// The second value 2 in the answer leads to the DFU state. There the boot version is read and
// kept, unlike in the boot version check step, and the firmware version is not asked for.
TEST_F(RunControl, DfuControllerShowsItsBootVersion) {
    Controller().modeAnswers = {{1, 2}};
    bDeviceArrived = true;
    window.m_nIdentifyCount = 10;
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_DFU);
    EXPECT_EQ(Controller().bootVersionKeeps, (std::vector<bool>{true}));
    EXPECT_EQ(Controller().readFwVersions, 0);
}

// Without a request the timer arms itself again after 10 ms and does nothing else. Once the thread
// has started, the count stays at 1, so polling ends and a second thread cannot be started from
// here.
TEST_F(RunControl, StartRunPollsUntilARunIsRequested) {
    window.Expire(ENUM_TIMER_START_RUN);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_START_RUN, 10), 1);
    EXPECT_EQ(window.runThreadStarts, 0);
    ext_stTestPara.bTestStart = true;
    window.Expire(ENUM_TIMER_START_RUN);
    EXPECT_EQ(window.runThreadStarts, 1);
    EXPECT_EQ(panel.messages, std::vector<std::string>{"Start Test\r\n"});
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_START_RUN), 1);
}

// The start message is printed before the thread is tried, so a failure leaves both lines. The
// timer is not armed again, otherwise the same failure would repeat every 10 ms.
TEST_F(RunControl, FailedRunThreadIsReportedAndNotRetried) {
    ext_stTestPara.bTestStart = true;
    window.runThreadStarts_ok = false;
    window.Expire(ENUM_TIMER_START_RUN);
    EXPECT_EQ(panel.messages,
              (std::vector<std::string>{"Start Test\r\n", "Start Test Failed\r\n"}));
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_START_RUN), 0);
}

// The wait is counted in ticks of 100 ms: 5 s is 50 ticks, and the one after them decides. The
// label changes once a second and gains a dot each time, which gives five labels with one to five
// dots.
TEST_F(RunControl, FwResetWaitCountsTheFullTimeThenDecides) {
    ext_stConfig.nFWRESETWAIT = 5;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_FWRESET;
    ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_WAIT;
    ext_stTestPara.bResetDone = true; // came back early: the wait still lasts 5 s
    for (int tick = 1; tick <= 50; ++tick) {
        window.Expire(ENUM_TIMER_FW_RESET_WAIT);
        ASSERT_FALSE(ext_stTestPara.bTestNext) << tick;
    }
    ASSERT_EQ(panel.labels.size(), 5u);
    EXPECT_EQ(panel.labels[0].text, "FW Reset Wait.");
    EXPECT_EQ(panel.labels[4].text, "FW Reset Wait.....");
    window.Expire(ENUM_TIMER_FW_RESET_WAIT); // the 51st tick
    EXPECT_TRUE(ext_stTestPara.bTestNext);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_FWRESET), 0);
    EXPECT_EQ(window.m_nResetWaitCount, 0);
    // The 50 waiting ticks armed the timer again; the deciding tick did not.
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_FW_RESET_WAIT, 100), 50);
}

// A wait of 1 s takes ten ticks, and the eleventh decides. bResetDone was not set by then, so the
// step fails and both the run's step and the window's current test go to the error step.
TEST_F(RunControl, FwResetWithoutReturnFails) {
    ext_stConfig.nFWRESETWAIT = 1;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_FWRESET;
    for (int tick = 0; tick < 11; ++tick) {
        window.Expire(ENUM_TIMER_FW_RESET_WAIT);
    }
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
    EXPECT_EQ(window.m_nCurrentTest, ENUM_TEST_STEP_TEST_ERROR);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_FWRESET), 1);
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_FWRESET), "FW Reset Fail");
}

// [RESET_SETTLE_MS]: the wait ends that long after the controller is back on its port, and
// never later than [FWRESETWAIT]; a controller that never comes back still fails it then.
TEST_F(RunControl, ResetSettleEndsTheWaitAfterTheControllerIsBack) {
    ext_stConfig.nFWRESETWAIT = 5;
    window.m_nResetSettleMs = 300;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_FWRESET;
    ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_WAIT;
    // An arrival is treated as the end of a reset only during a run, so this flag is needed for
    // the identify timer to set bResetDone below.
    ext_stTestPara.bTestStart = true;
    for (int tick = 1; tick <= 5; ++tick) { // gone for half a second
        // The settle time is measured on the controller's clock, which the fake does not advance
        // by itself when a timer expires. The full reset wait counts ticks instead.
        Controller().tick += 100;
        window.Expire(ENUM_TIMER_FW_RESET_WAIT);
    }
    ASSERT_FALSE(ext_stTestPara.bTestNext);
    window.Expire(ENUM_TIMER_IDENTIFY_USB); // back on its port
    ASSERT_TRUE(ext_stTestPara.bResetDone);
    // The controller came back at 500 ms, so these ticks are 100 and 200 ms after its return,
    // still short of the 300 ms set.
    for (int tick = 1; tick <= 2; ++tick) {
        Controller().tick += 100;
        window.Expire(ENUM_TIMER_FW_RESET_WAIT);
        ASSERT_FALSE(ext_stTestPara.bTestNext) << tick;
    }
    // A second arrival notice does not move the moment it came back.
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    // Now 300 ms have passed since the return at 500 ms, and the wait ends. Had the second notice
    // at 700 ms restarted the settle time, the end would come only at 1000 ms.
    Controller().tick += 100;
    window.Expire(ENUM_TIMER_FW_RESET_WAIT);
    EXPECT_TRUE(ext_stTestPara.bTestNext);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_FWRESET), 0);
    EXPECT_EQ(window.m_nResetWaitCount, 0);
    // Five ticks while the controller was gone and two while it settled armed the timer; the
    // eighth ended the wait.
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_FW_RESET_WAIT, 100), 7);
}

TEST_F(RunControl, ResetSettleNeverWaitsPastTheResetWait) {
    struct Case {
        int settleMs;
        bool comesBack;
        int result;
    };
    // A settle time of 60000 ms is cut off by the 1 s reset wait and still passes, because the
    // controller is back. The two cases without a return fail at the same tick, whether or not a
    // settle time is set.
    for (const Case c : {Case{60000, true, 0}, Case{0, false, 1}, Case{300, false, 1}}) {
        SCOPED_TRACE(std::to_string(c.settleMs) + (c.comesBack ? " back" : " gone"));
        ext_stConfig.nFWRESETWAIT = 1;
        window.m_nResetSettleMs = c.settleMs;
        // One fixture serves all three cases, so the counter, flags, steps and result are put back
        // by hand. Without that, a later case would start from the verdict of the one before.
        window.m_nResetWaitCount = 0;
        ext_stTestPara.bResetDone = false;
        ext_stTestPara.bTestNext = false;
        ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_FWRESET;
        ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_WAIT;
        ext_stTestPara.bTestStart = true;
        // The value -1 lets the loop below notice a decision that comes too early, be it a pass or
        // a failure.
        TestResults[ENUM_TEST_STEP_TEST_FWRESET] = -1;
        if (c.comesBack) {
            window.Expire(ENUM_TIMER_IDENTIFY_USB);
        }
        for (int tick = 1; tick <= 10; ++tick) {
            Controller().tick += 100;
            window.Expire(ENUM_TIMER_FW_RESET_WAIT);
            ASSERT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_FWRESET), -1) << tick;
        }
        Controller().tick += 100;
        window.Expire(ENUM_TIMER_FW_RESET_WAIT); // the 11th tick: [FWRESETWAIT] is over
        EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_FWRESET), c.result);
    }
}

// During the reset wait the step tick must not count, as the wait has its own timer and its own
// label. It still arms itself again both times, so counting resumes as soon as the wait timer is
// inactive.
TEST_F(RunControl, StepTicksSkipTheResetWhileItsOwnTimerRuns) {
    ext_stTestPara.bTestStart = true;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_FWRESET;
    // The active state is set directly, so no arming is recorded for the wait timer.
    window.active[ENUM_TIMER_FW_RESET_WAIT] = true;
    window.Expire(ENUM_TIMER_STEP_TICK);
    EXPECT_EQ(ext_stTestPara.nStepTick, 0);
    window.active[ENUM_TIMER_FW_RESET_WAIT] = false;
    window.Expire(ENUM_TIMER_STEP_TICK);
    EXPECT_EQ(ext_stTestPara.nStepTick, 1);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_STEP_TICK, 100), 2);
}

// Timer 1007 runs during runs only: a tick after the run has ended is not re-armed.
TEST_F(RunControl, StepTickAfterTheRunIsNotArmedAgain) {
    ext_stTestPara.bTestStart = false;
    // A step is still named as running, which shows that bTestStart alone decides whether the tick
    // goes on.
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_OS1;
    window.Expire(ENUM_TIMER_STEP_TICK);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_STEP_TICK), 0);
}

// nSettingState steps from 0 (accepted) to 1 (apply on the next tick) to -1 (nothing to do). The
// first tick must leave the configuration alone, the second applies it, and the third only arms
// the timer again.
TEST_F(RunControl, AcceptedSettingsAreAppliedOnTheNextTick) {
    nDeviceState = DEVICE_STATE_READY;
    ext_stTestPara.nSettingState = 0;
    window.Expire(ENUM_TIMER_APPLY_SETTINGS);
    EXPECT_EQ(ext_stTestPara.nSettingState, 1);
    EXPECT_TRUE(Controller().configOrder.empty());
    window.Expire(ENUM_TIMER_APPLY_SETTINGS);
    EXPECT_EQ(ext_stTestPara.nSettingState, -1);
    // Writing comes first so that the accepted settings are in the file when it is read back.
    // Reading first would load the old file over them.
    EXPECT_EQ(Controller().configOrder, (std::vector<std::string>{"write", "read"}));
    EXPECT_EQ(nDeviceState, DEVICE_STATE_UNKNOWN);
    EXPECT_EQ(dialogs.boxes,
              std::vector<std::string>{"Setting Updated!\nPlease Re Connect Device"});
    window.Expire(ENUM_TIMER_APPLY_SETTINGS);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_APPLY_SETTINGS, 100), 3);
    EXPECT_EQ(Controller().configOrder.size(), 2u);
}

// Starting at state 1 goes straight to the tick that applies the settings. Afterwards the device
// is unknown and its id is blank, so TEST is refused until an identification has run again.
TEST_F(RunControl, AcceptedSettingsShowNoControllerUntilItIsIdentifiedAgain) {
    nDeviceState = DEVICE_STATE_READY;
    ext_stTestPara.nSettingState = 1;
    window.Expire(ENUM_TIMER_APPLY_SETTINGS);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_UNKNOWN);
    EXPECT_EQ(panel.deviceIds, std::vector<std::string>{""});
    EXPECT_EQ(TestButton(window), TestButtonResult::NoDevice);
    EXPECT_TRUE(panel.HasMessage("Device Empty\r\n"));
}

// After a run the bus decides what the panel shows.
TEST_F(RunControl, ControllerGoneAfterTheRunIsShownAsAnUnplug) {
    nDeviceState = DEVICE_STATE_READY; // as the error step leaves it
    ext_stPanelInfo.strFwVersion = "KTC20_12.34_2.1.0_1.0.3";
    ext_stTestPara.bTestStart = true; // a repetition was requested
    // Logging is switched on so that the zero log count at the end means something.
    ext_stConfig.nLOG = 1;
    ShowControllerAfterRun(window, ControllerAfterRun::Gone);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_NONE);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    EXPECT_EQ(panel.deviceIds, std::vector<std::string>{""});
    EXPECT_EQ(panel.fwVersions, std::vector<std::string>{""});
    EXPECT_EQ(panel.bootVersions, std::vector<std::string>{""});
    // The panel is shown a size of 0 by 0, the sign of no controller, and not the 20 by 20 that a
    // state reset stores.
    EXPECT_EQ(panel.sizes, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_TRUE(panel.labels.empty()); // the run's verdict stays
    EXPECT_EQ(ext_stPanelInfo.strFwVersion, "");
    // TEST answers "Device Empty", starts no run and writes no log.
    EXPECT_EQ(TestButton(window), TestButtonResult::NoDevice);
    EXPECT_TRUE(panel.HasMessage("Device Empty\r\n"));
    // Letting the start timer expire proves that the requested repetition was really dropped: a
    // request left standing would start the run thread here.
    window.Expire(ENUM_TIMER_START_RUN);
    EXPECT_EQ(window.runThreadStarts, 0);
    EXPECT_EQ(Controller().testLogs, 0);
}

// Returned is a controller that is back but not yet known. Its state becomes unknown and the
// normal identification is scheduled, with a mark that keeps the verdict on the label.
TEST_F(RunControl, ControllerBackAfterTheRunIsIdentifiedKeepingTheVerdict) {
    nDeviceState = DEVICE_STATE_READY;
    // Automatic start is switched on so that the later check for no start shows it is held back
    // for this identification.
    ext_stConfig.nAUTOSTART = 1;
    TestResults[ENUM_TEST_STEP_TEST_PREPROCESSING] = 1;
    ShowControllerAfterRun(window, ControllerAfterRun::Returned);
    // Not known until identified: TEST waits.
    EXPECT_EQ(nDeviceState, DEVICE_STATE_UNKNOWN);
    EXPECT_EQ(TestButton(window), TestButtonResult::NoDevice);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_IDENTIFY_USB, 100), 1);
    for (int tick = 0; tick < 11; ++tick) {
        window.Expire(ENUM_TIMER_IDENTIFY_USB);
    }
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    EXPECT_EQ(panel.fwVersions, std::vector<std::string>{"KTC20_12.34_2.1.0_1.0.3"});
    EXPECT_EQ(panel.sizes, (std::vector<std::pair<int, int>>{{20, 20}}));
    EXPECT_EQ(window.identified, 1);
    // The verdict, the progress and the step results stay; the panel that ran is not
    // started again on its own.
    EXPECT_TRUE(panel.labels.empty());
    EXPECT_TRUE(panel.progress.empty());
    EXPECT_GE(panel.showResults, 1);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    // The mark serves one identification only. If it stayed, the next panel would show the old
    // verdict instead of "Test Ready" and would not start automatically.
    EXPECT_FALSE(window.m_bKeepVerdictOnLabel);
    // The next identification is an ordinary one again.
    bDeviceArrived = true;
    window.m_nIdentifyCount = 10;
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    ASSERT_FALSE(panel.labels.empty());
    EXPECT_EQ(panel.labels.back().text, "Test Ready");
}

// With the controller still present there is nothing to correct, so neither the panel nor the
// timers may be touched.
TEST_F(RunControl, ControllerStillThereAfterTheRunChangesNothing) {
    nDeviceState = DEVICE_STATE_READY;
    ShowControllerAfterRun(window, ControllerAfterRun::Present);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    EXPECT_TRUE(panel.deviceIds.empty());
    EXPECT_TRUE(window.armed.empty());
}

// The run's own controller, back from its firmware reset and taken up again by the run:
// ready at once. Its arrival (noticed during the run) is not identified a second time.
TEST_F(RunControl, RunsOwnControllerBackFromItsResetIsReadyAtOnce) {
    nDeviceState = DEVICE_STATE_READY; // as the end step leaves it
    ext_stConfig.nAUTOSTART = 1;
    bDeviceArrived = true;
    window.SetTimer(ENUM_TIMER_IDENTIFY_USB, 100);
    // Clearing the record leaves the timer itself active. The checks below can then tell that the
    // call stopped the pending identification and armed nothing new.
    window.armed.clear();
    ShowControllerAfterRun(window, ControllerAfterRun::BackAndKnown);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    EXPECT_FALSE(bDeviceArrived);
    EXPECT_FALSE(window.IsTimerActive(ENUM_TIMER_IDENTIFY_USB));
    EXPECT_TRUE(window.armed.empty());
    EXPECT_TRUE(panel.labels.empty());       // the verdict stays
    EXPECT_FALSE(ext_stTestPara.bTestStart); // no automatic start of the panel that ran
    // No step list is built in this test, so the press may end in another refusal. What counts is
    // that the controller is not reported as missing.
    EXPECT_NE(TestButton(window), TestButtonResult::NoDevice);
    EXPECT_FALSE(panel.HasMessage("Device Empty\r\n"));
}

class FlashTimer : public StationFixture {
protected:
    // The test name in the folder path keeps the tests of this class out of one another's files.
    // The step is put where the update timer expects it: the firmware update is running and the
    // dispatcher is waiting.
    void SetUp() override {
        StationFixture::SetUp();
        folder =
            std::filesystem::temp_directory_path() /
            ("station_flash_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_FWUPDATE;
        ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_WAIT;
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        StationFixture::TearDown();
    }
    // Binary mode keeps the bytes exactly as given. The temporary stream is closed at the end of
    // its statement, so the file is complete before the path is handed back.
    std::string WriteImage(const std::string& name, const std::string& bytes) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::filesystem::path folder;
};

// The legacy image shares its first seven bytes with the table image and differs in the eighth,
// 0xA4 instead of 0xA5, so a near match is not enough. A file of three bytes is too short to
// compare and also counts as legacy, not as an error.
TEST_F(FlashTimer, TellsATableImageFromALegacyOne) {
    ext_stConfig.strFWFILEPATH =
        WriteImage("table.bin", std::string("KovF\x01\x02\x03\xA5rest", 12));
    window.Expire(ENUM_TIMER_FW_UPDATE);
    ext_stConfig.strFWFILEPATH = WriteImage("legacy.bin", std::string("KovF\x01\x02\x03\xA4", 8));
    // While this flag is set the timer only watches a transfer, so it has to be cleared before
    // another image can be started.
    window.m_bFlashRunning = false;
    window.Expire(ENUM_TIMER_FW_UPDATE);
    ext_stConfig.strFWFILEPATH = WriteImage("short.bin", "Kov");
    window.m_bFlashRunning = false;
    window.Expire(ENUM_TIMER_FW_UPDATE);
    EXPECT_EQ(window.flashStarts, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(window.m_bFlashRunning);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_FW_UPDATE, 100), 3);
}

// m_bBootUpdate makes the timer take the bootloader path and wording. The step comment stays
// short, while the message line adds the path and the system's reason. No flash thread may be
// started without an image.
TEST_F(FlashTimer, MissingImageFailsTheStep) {
    window.m_bBootUpdate = true;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_BOOTUPDATE;
    ext_stConfig.strBOOTFILEPATH = (folder / "absent.bin").string();
    window.Expire(ENUM_TIMER_FW_UPDATE);
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_BOOTUPDATE), "Bootloader File Empty!");
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_BOOTUPDATE), 1);
    EXPECT_TRUE(panel.HasMessage("Bootloader File Empty! (" + ext_stConfig.strBOOTFILEPATH +
                                 ": No such file or directory)\r\n"));
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
    EXPECT_TRUE(window.flashStarts.empty());
}

// A FIFO at the image path held the window thread in the update timer for good.
TEST_F(FlashTimer, FifoImageFailsTheStepWithoutWaiting) {
    const std::string path = (folder / "fw.bin").string();
    ASSERT_TRUE(test_files::MakeFifo(path));
    ext_stConfig.strFWFILEPATH = path;
    // A plain open of a FIFO for reading blocks until some process opens it for writing. The
    // helper checks that the timer comes back although nobody does, so the file's kind has to be
    // noticed without such an open.
    EXPECT_TRUE(
        test_files::ReturnsWithoutAWriter(path, [this] { window.Expire(ENUM_TIMER_FW_UPDATE); }));
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_FWUPDATE), "F/W File Empty!");
    EXPECT_TRUE(
        panel.HasMessage("F/W File Empty! (" + path + ": not a regular file (a FIFO))\r\n"));
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
    EXPECT_TRUE(window.flashStarts.empty());
}

// The image is readable, so the thread is the sole cause of the failure. The operator gets a box,
// and the step ends in the error step with its own comment, since no thread exists that could
// report later.
TEST_F(FlashTimer, ThreadThatCannotStartFailsTheStep) {
    ext_stConfig.strFWFILEPATH = WriteImage("fw.bin", "12345678");
    window.flashThreadStarts_ok = false;
    window.Expire(ENUM_TIMER_FW_UPDATE);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"쓰레드 생성 실패!"});
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_FWUPDATE), "Create Thread Fail!");
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
}

// The timer arms itself again only while the step is still waiting. Once the thread has moved
// nTestStep on, to the update wait or to the error step, another arming would leave a watcher with
// nothing to watch, so the count stays at 1.
TEST_F(FlashTimer, StopsWatchingOnceTheThreadHandedOverOrFailed) {
    window.m_bFlashRunning = true;
    window.Expire(ENUM_TIMER_FW_UPDATE);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_FW_UPDATE, 100), 1) << "still transferring";
    for (int next : {ENUM_TEST_STEP_TEST_FWUPDATE_WAIT, ENUM_TEST_STEP_TEST_ERROR}) {
        ext_stTestPara.nTestStep = next;
        window.Expire(ENUM_TIMER_FW_UPDATE);
        EXPECT_EQ(window.TimesArmed(ENUM_TIMER_FW_UPDATE, 100), 1) << next;
    }
    EXPECT_TRUE(window.flashStarts.empty());
}

// The station's own configuration file, read and written by the configuration module.
class DamagedConfiguration : public StationFixture {
protected:
    // The real configuration functions replace the fakes here, working on a folder of the test's
    // own. The count of 10 makes the first identify tick ask the controller at once.
    void SetUp() override {
        StationFixture::SetUp();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kovdamaged-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given, so pattern holds the real folder
        // name afterwards and must be writable.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        window.folder = pattern;
        std::filesystem::create_directory(window.folder + "/Configs");
        StationOps().ReadConfigFile = ReadConfigFile;
        StationOps().WriteConfigFile = WriteConfigFile;
        // The hook rebuilds the step list when a configuration is read. The tests of this class
        // rely on it, since they do not call BuildList themselves.
        InstallStepListHook();
        bDeviceArrived = true;
        window.m_nIdentifyCount = 10;
    }
    void TearDown() override {
        // The hook is global and outlives the fixture, so it is removed here; otherwise it would
        // also run in later tests that read a configuration.
        SetConfigReadHook(nullptr);
        std::filesystem::remove_all(window.folder);
        StationFixture::TearDown();
    }
    std::string ConfigPath() const { return window.folder + "/Configs/Config_KovAutoTool.ini"; }
    void WriteConfig(const std::string& text) {
        // Truncating matters because the tests replace a longer file with a shorter one. Binary
        // mode keeps the \r\n line ends as written.
        std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc) << text;
    }
    // The bytes are returned unchanged, so a comparison with the written text shows even a small
    // rewrite. A file that cannot be opened gives an empty string.
    std::string ReadConfig() const {
        std::ifstream in(ConfigPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// A file cut short used to be read as far as it went and rewritten with the defaults, and
// panels passed untested. TEST is refused until a whole file is back.
TEST_F(DamagedConfiguration, TestIsRefusedUntilAWholeFileIsThere) {
    // The text breaks off inside a key and has no END line. The two complete settings before the
    // break must not be used on their own.
    const std::string cut = "[CHECKFWVER]=1\r\n[CHECK_OS]=3\r\n[SENS";
    WriteConfig(cut);
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    // The controller itself is identified as usual; only the configuration is refused. That way
    // the refusal of TEST below comes from the file and not from a missing device.
    ASSERT_EQ(nDeviceState, DEVICE_STATE_READY);
    EXPECT_EQ(ReadConfig(), cut) << "identification rewrote a damaged file";
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Config file damaged: no END line"});

    // Identification has already reported the damage, so the list is emptied to make sure that the
    // next message comes from the button.
    panel.messages.clear();
    EXPECT_EQ(TestButton(window), TestButtonResult::ConfigDamaged);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    EXPECT_TRUE(panel.HasMessage("Config file damaged: no END line\r\n"));
    EXPECT_EQ(ReadConfig(), cut);

    // The END line is what makes this short file whole. TEST reads the file again at the press, so
    // no new identification is needed after the repair.
    WriteConfig("[CHECKFWVER]=1\r\nEND\r\n");
    EXPECT_EQ(TestButton(window), TestButtonResult::RunRequested);
    EXPECT_TRUE(ext_stTestPara.bTestStart);
    EXPECT_EQ(TestStepList,
              (std::vector<int>{ENUM_TEST_STEP_TEST_CHECK_FWVER, ENUM_TEST_STEP_TEST_END}));
    // The dashes before END were not in the text written above, so finding them proves that the
    // accepted file was written back in its full form.
    EXPECT_NE(ReadConfig().find("----------------------- END"), std::string::npos);
}

// Identification still sets the start request from the earlier value of nAUTOSTART. The refusal
// happens when the start timer expires: it drops the request, prints the reason and starts no
// thread.
TEST_F(DamagedConfiguration, AutomaticStartIsRefusedToo) {
    ext_stConfig.nAUTOSTART = 1; // from the last whole file
    WriteConfig("[AUTOSTART]=1\r\n");
    window.Expire(ENUM_TIMER_IDENTIFY_USB);
    ASSERT_TRUE(ext_stTestPara.bTestStart);
    panel.messages.clear();
    window.Expire(ENUM_TIMER_START_RUN);
    EXPECT_EQ(window.runThreadStarts, 0);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    EXPECT_EQ(panel.messages, std::vector<std::string>{"Config file damaged: no END line\r\n"});
}

// The first tick only counts. The second writes the summary and then asks the window to close, so
// an operator has time to cancel.
TEST_F(RunControl, AutoCloseWritesTheSummaryOnTheSecondTick) {
    ext_stConfig.nAUTOCLOSE = 1;
    ArmAutoClose(window);
    window.Expire(ENUM_TIMER_AUTO_CLOSE);
    EXPECT_EQ(window.closeRequests, 0);
    window.Expire(ENUM_TIMER_AUTO_CLOSE);
    EXPECT_EQ(Controller().summaries, 1);
    EXPECT_EQ(window.closeRequests, 1);
}

// Each tick announces the seconds left before it acts, so the last line reads 1 s and appears in
// the same tick that requests the close.
TEST_F(RunControl, AutoCloseCountsDownInTheMessageList) {
    ext_stConfig.nAUTOCLOSE = 1;
    ArmAutoClose(window);
    window.Expire(ENUM_TIMER_AUTO_CLOSE);
    window.Expire(ENUM_TIMER_AUTO_CLOSE);
    EXPECT_EQ(panel.messages, (std::vector<std::string>{"Auto close in 2 s (F5 cancels)\r\n",
                                                        "Auto close in 1 s (F5 cancels)\r\n"}));
    EXPECT_EQ(window.closeRequests, 1);
}

// Setting nAUTOCLOSE to 0 between two ticks stands for the key. The total of 2 comes from the
// first arming and the first tick; the tick after the cancel neither closes nor arms again.
TEST_F(RunControl, F5CancelsAPendingAutoClose) {
    ext_stConfig.nAUTOCLOSE = 1;
    ArmAutoClose(window);
    window.Expire(ENUM_TIMER_AUTO_CLOSE);
    ext_stConfig.nAUTOCLOSE = 0;
    window.Expire(ENUM_TIMER_AUTO_CLOSE);
    window.Expire(ENUM_TIMER_AUTO_CLOSE);
    EXPECT_EQ(Controller().summaries, 0);
    EXPECT_EQ(window.closeRequests, 0);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_AUTO_CLOSE, 1000), 2);
}

TEST_F(RunControl, AutoCloseCounterStartsAtZeroWhenArmed) {
    ext_stConfig.nAUTOCLOSE = 1;
    // A count of 5 is left from an earlier countdown. If arming did not clear it, the first tick
    // would already close the window.
    window.m_nAutoCloseCount = 5;
    ArmAutoClose(window);
    window.Expire(ENUM_TIMER_AUTO_CLOSE);
    EXPECT_EQ(window.closeRequests, 0);
}

// bI2CStart works as a one-time request. The first tick sends the command and clears it, so the
// second sends nothing, while the timer keeps polling every 10 ms.
TEST_F(RunControl, SerialRestartSendsTheDongleCommandOnce) {
    ext_stTestPara.bI2CStart = 1;
    window.Expire(ENUM_TIMER_SERIAL_RESTART);
    window.Expire(ENUM_TIMER_SERIAL_RESTART);
    EXPECT_EQ(Controller().bridgeCommands, std::vector<int>{0xC8});
    EXPECT_EQ(ext_stTestPara.bI2CStart, 0);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_SERIAL_RESTART, 10), 2);
}

// Five ticks let the bridge settle, and the sixth queries the dongle, reads and writes the
// configuration and turns the pending request into a run. The request is cleared so that a later
// identification does not start another run.
TEST_F(RunControl, SerialIdentificationStartsThePendingRun) {
    ext_stTestPara.bI2CStartPending = 1;
    ext_stTestPara.nRepeatCount = 3;
    for (int tick = 0; tick < 6; ++tick) {
        window.Expire(ENUM_TIMER_IDENTIFY_SERIAL);
    }
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_IDENTIFY_SERIAL, 100), 5);
    EXPECT_EQ(Controller().dongleQueries, (std::vector<int>{0, 1}));
    EXPECT_TRUE(ext_stTestPara.bTestStart);
    EXPECT_EQ(ext_stTestPara.bI2CStartPending, 0);
    EXPECT_EQ(ext_stTestPara.nRepeatCount, 0);
    EXPECT_EQ(Controller().configOrder, (std::vector<std::string>{"read", "write"}));
}

// The watchdog acts twice: at the seventh second it fails the station with label, log and box, and
// at the tenth it arms the automatic close.
TEST_F(RunControl, NoDeviceWatchdogFailsAfterSevenSecondsAndClosesAfterTen) {
    ext_stConfig.nAUTOSTART = 1;
    ext_stConfig.nALERT = 1;
    ext_stConfig.nLOG = 1;
    ext_stConfig.nAUTOCLOSE = 1;
    ArmStartupTimers(window);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_NO_DEVICE, 1000), 1);
    for (int second = 1; second <= 6; ++second) {
        window.Expire(ENUM_TIMER_NO_DEVICE);
    }
    EXPECT_TRUE(panel.labels.empty());
    window.Expire(ENUM_TIMER_NO_DEVICE);
    ASSERT_EQ(panel.labels.size(), 1u);
    EXPECT_EQ(panel.labels[0], (StatusLabel{"NG", {255, 0, 0}, 50}));
    EXPECT_EQ(Controller().testLogs, 1);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Test Fail!!"});
    window.Expire(ENUM_TIMER_NO_DEVICE);
    window.Expire(ENUM_TIMER_NO_DEVICE);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_AUTO_CLOSE), 0);
    window.Expire(ENUM_TIMER_NO_DEVICE);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_AUTO_CLOSE, 1000), 1);
    // One arming at startup and nine by the first nine ticks make 10; the tenth tick does not arm
    // it again.
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_NO_DEVICE, 1000), 10) << "stops after 10 s";
}

// The watchdog's log, written by the real log writer: no panel was tested, so the log is
// named and totalled NG with "No Device" in the first listed step, while Result.txt's
// reading of the slots still says the station was disconnected.
TEST_F(RunControl, NoDeviceWatchdogLogIsNgWithNoDeviceInTheFirstListedStep) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("station_watchdog_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // A folder left by an earlier run with the same seed is removed first, so that old logs cannot
    // mix with the one under test.
    std::filesystem::remove_all(folder);
    window.folder = folder.string();
    // Only the log writer is the real one; the other station operations stay as the fixture set
    // them.
    StationOps().WriteTestLog = StationLinkDefaults().WriteTestLog;
    ext_stConfig.nAUTOSTART = 1;
    ext_stConfig.nLOG = 1;
    ext_stConfig.nBARCODE = 0;
    ext_stConfig.nFWRESET = 1;
    BuildList();
    ASSERT_FALSE(TestStepList.empty());
    // The step that will carry "No Device" is taken from the list instead of being named. It must
    // be a test slot, as the log takes results and comments from there.
    const int first = TestStepList.front();
    ASSERT_TRUE(IsTestSlot(first));
    ArmStartupTimers(window);
    for (int second = 1; second <= 7; ++second) {
        window.Expire(ENUM_TIMER_NO_DEVICE);
    }

    ASSERT_EQ(window.logs.size(), 1u);
    const std::filesystem::path log(window.logs[0]);
    EXPECT_EQ(log.parent_path(), folder / "Log" / "Result");
    EXPECT_TRUE(log.filename().string().ends_with("___NG.csv")) << log.filename();
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line ends on both sides make this match the whole total line, not a part of a longer
    // one.
    EXPECT_NE(text.find("\r\nTotal, NG\r\n"), std::string::npos) << text.substr(0, 3000);
    EXPECT_EQ(text.find("Total, OK"), std::string::npos);
    EXPECT_EQ(panel.labels.back(), (StatusLabel{"NG", {255, 0, 0}, 50}));
    // The failure is put into the slot just for writing the log. Leaving it there would make the
    // station look as if this step had been tested.
    EXPECT_EQ(TestResults.Get(first), -1) << "the slot is given back";
    EXPECT_EQ(TestComments.Get(first), "");
    std::filesystem::remove_all(folder);
}

// A controller ready over USB, in download mode, or behind the bridge is a controller: the
// watchdog stops and never fails the station.
class NoDeviceWatchdogStops : public StationFixture, public ::testing::WithParamInterface<int> {};

// The state changes after the watchdog is armed, so the first tick meets a controller and stops.
// Eight ticks go past the seventh, where the failure would have come.
TEST_P(NoDeviceWatchdogStops, OnceAControllerIsThere) {
    ext_stConfig.nAUTOSTART = 1;
    ext_stConfig.nLOG = 1;
    ArmStartupTimers(window);
    nDeviceState = GetParam();
    for (int second = 1; second <= 8; ++second) {
        window.Expire(ENUM_TIMER_NO_DEVICE);
    }
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_NO_DEVICE), 1);
    EXPECT_TRUE(panel.labels.empty());
    EXPECT_EQ(Controller().testLogs, 0);
}

INSTANTIATE_TEST_SUITE_P(RunControl, NoDeviceWatchdogStops,
                         ::testing::Values(DEVICE_STATE_READY, DEVICE_STATE_DFU,
                                           DEVICE_STATE_SERIAL));

// Without automatic start an empty station is normal, so no watchdog is armed. The timers for
// settings and serial restart are needed either way.
TEST_F(RunControl, WithoutAutoStartNoWatchdog) {
    ArmStartupTimers(window);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_NO_DEVICE), 0);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_APPLY_SETTINGS, 100), 1);
    EXPECT_EQ(window.TimesArmed(ENUM_TIMER_SERIAL_RESTART, 10), 1);
}

// dispatch is the value of nTestStep at the press, with -1 for no step. An empty message means
// that the press must print nothing at all.
struct ButtonCase {
    const char* name;
    int deviceState;
    bool testsSelected;
    bool running;
    int dispatch;
    int protocol;
    TestButtonResult expected;
    std::string message;
};

class TestButtonCases : public StationFixture, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(TestButtonCases, DecidesWhatThePressDoes) {
    const ButtonCase& c = GetParam();
    nDeviceState = c.deviceState;
    ext_stConfig.nCHECKFWVER = c.testsSelected ? 1 : 0;
    ext_stConfig.nPROTOCOL = c.protocol;
    // The list is built after the configuration is set, because the button judges the selected
    // tests by that list.
    BuildList();
    ext_stTestPara.bTestStart = c.running;
    ext_stTestPara.nTestStep = c.dispatch;
    // A leftover count of 4 shows that an accepted press starts the repetitions from 0 again.
    ext_stTestPara.nRepeatCount = 4;
    EXPECT_EQ(TestButton(window), c.expected);
    if (c.message.empty()) {
        EXPECT_TRUE(panel.messages.empty());
    } else {
        EXPECT_EQ(panel.messages, std::vector<std::string>{c.message});
    }
    // Checked for every outcome, so a refused press or one during another test must leave the
    // drawing flag false.
    EXPECT_EQ(ext_stTestPara.bStopDrawing, c.expected == TestButtonResult::DrawingStopped);
    if (c.expected == TestButtonResult::RunRequested) {
        EXPECT_TRUE(ext_stTestPara.bTestStart);
        EXPECT_FALSE(ext_stTestPara.bTestDone);
        EXPECT_EQ(ext_stTestPara.nRepeatCount, 0);
        EXPECT_EQ(panel.clears, 1);
    }
    // Over the bridge the press does not start the run itself. It leaves two requests: bI2CStart
    // makes the serial restart timer send the dongle command, and bI2CStartPending lets the serial
    // identification start the run afterwards.
    if (c.expected == TestButtonResult::SerialStartRequested) {
        EXPECT_EQ(ext_stTestPara.bI2CStart, 1);
        EXPECT_EQ(ext_stTestPara.bI2CStartPending, 1);
        EXPECT_FALSE(ext_stTestPara.bTestStart);
    }
}

// During a run the current step decides: in the two drawing steps the press ends the drawing, in
// the OS test it does nothing. With no device, the protocol chooses the wording, "Device Empty"
// for USB and "I2C Disconnect" for the bridge. A list holding only the end step counts as no test
// selected.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestButtonCases,
    ::testing::Values(ButtonCase{"NoController", DEVICE_STATE_NONE, true, false, -1, 0,
                                 TestButtonResult::NoDevice, "Device Empty\r\n"},
                      ButtonCase{"AfterSettings", DEVICE_STATE_UNKNOWN, true, false, -1, 0,
                                 TestButtonResult::NoDevice, "Device Empty\r\n"},
                      ButtonCase{"OnlyTheEndStep", DEVICE_STATE_READY, false, false, -1, 0,
                                 TestButtonResult::NoTestItem, "Please Select Test Item\r\n"},
                      ButtonCase{"DuringDrawingRx", DEVICE_STATE_RUNNING, true, true,
                                 ENUM_TEST_STEP_TEST_SHORT_EX_RX, 0,
                                 TestButtonResult::DrawingStopped, ""},
                      ButtonCase{"DuringDrawingTx", DEVICE_STATE_RUNNING, true, true,
                                 ENUM_TEST_STEP_TEST_SHORT_EX_TX, 0,
                                 TestButtonResult::DrawingStopped, ""},
                      ButtonCase{"DuringOsTest", DEVICE_STATE_RUNNING, true, true,
                                 ENUM_TEST_STEP_TEST_OS1, 0, TestButtonResult::AlreadyRunning, ""},
                      ButtonCase{"UsbReady", DEVICE_STATE_READY, true, false, -1, 0,
                                 TestButtonResult::RunRequested, ""},
                      ButtonCase{"Serial", DEVICE_STATE_SERIAL, true, false, -1, 1,
                                 TestButtonResult::SerialStartRequested, ""},
                      ButtonCase{"NoBridge", DEVICE_STATE_NONE, true, false, -1, 1,
                                 TestButtonResult::NoDevice, "I2C Disconnect\r\n"}),
    CaseName());

} // namespace
