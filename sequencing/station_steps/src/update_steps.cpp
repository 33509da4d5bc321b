// The update step (boot loader 3, firmware 5) and the update wait step (99998).
#include <cstdio>

#include "config/test_config.h"
#include "sequencing/run_control/run_control.h"
#include "sequencing/run_control/station_link.h"
#include "sequencing/station_steps/station_steps.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"
#include "station_model/trace.h"
#include "step_helpers.h"

namespace {

// An image name of 3 characters or fewer ("#" when not set) names no image.
bool ImageNameAvailable(const std::string& name) {
    // Looks at the length alone: "a.b" is refused, "a.bin" passes. Whether the file exists is not
    // tested here.
    return name.size() > 3;
}

void ArmFlashTimer(MainWindow& wnd) {
    DebugTrace("SetTimer(ENUM_TIMER_FW_UPDATE, 100, NULL)\n");
    // The retry state and m_bFlashRunning are reset before the timer is set, so the first tick
    // already finds a fresh attempt.
    StationOps().ResetUpdateRetry();
    // A fresh attempt: timer 1010 starts the flash programming thread.
    wnd.m_bFlashRunning = false;
    wnd.SetTimer(ENUM_TIMER_FW_UPDATE, 100);
}

// Records -1, which is neither OK (0) nor NG (1), and lets the run advance without touching the
// flash.
void SkipUpdate(MainWindow& wnd, int step) {
    DebugTrace("Skipped..\n");
    RecordStep(step, -1, "Skipped..");
    ext_stTestPara.bTestNext = true;
    SetDispatch(wnd, ENUM_TEST_STEP_TEST_WAIT);
}

// The texts of one failure: messageLine ends in \r\n for the message box of the panel, comment
// goes into the result row, consoleLine goes to the debug trace.
struct UpdateFailure {
    const char* messageLine;
    const char* comment;
    const char* consoleLine;
};

constexpr UpdateFailure kBootUpdateNg{"Bootloader Update NG\r\n", "Bootloader Update NG",
                                      "Bootloader Update NG!\n"};
// Used when a firmware update ends with the controller reporting mode 2 or 3 instead of 1.
constexpr UpdateFailure kDfuModeError{"DFU Mode Error\r\n", "DFU Mode Error", "FW Update NG!\n"};
constexpr UpdateFailure kFwGetModeError{"FW Update Get Mode Error\r\n", "FW Update Get Mode Error",
                                        "FW Update Get Mode Error\n"};
constexpr UpdateFailure kBootGetModeError{"Bootloader Update Get Mode Error\r\n",
                                          "Bootloader Update Get Mode Error",
                                          "Bootloader Update Get Mode Error\n"};

// Called while the wait step runs, but books the failure on the update's own slot. It does not set
// bTestNext, so the run goes to the error step; the result is 0 in each case.
int FailUpdate(MainWindow& wnd, bool boot, const UpdateFailure& failure) {
    const int step = boot ? ENUM_TEST_STEP_TEST_BOOTUPDATE : ENUM_TEST_STEP_TEST_FWUPDATE;
    Panel().AppendMessage(failure.messageLine);
    ext_stTestPara.nRunningStep = step;
    RecordStep(step, 1, failure.comment);
    SetDispatch(wnd, ENUM_TEST_STEP_TEST_ERROR);
    DebugTrace("%s", failure.consoleLine);
    return 0;
}

// After a good update the version check that scheduled it (it found another version) is
// judged again on the version the controller reports now, so that the run's verdict is the
// panel's: the new version equal to the target turns the check OK, another one keeps it NG
// and ends the run. False when the check stays NG.
bool JudgeCheckAgain(MainWindow& wnd, bool boot, const std::string& now) {
    const int check = boot ? ENUM_TEST_STEP_TEST_CHECK_BOOTVER : ENUM_TEST_STEP_TEST_CHECK_FWVER;
    // A check that is not in the list, or that was not NG, has nothing to be judged again and does
    // not hold up the run.
    if (!StepListContains(check) || TestResults[check] != 1) {
        return true;
    }
    const std::string& target = boot ? ext_stConfig.strTARGETBOOTVER : ext_stConfig.strTARGETFWVER;
    if (now == target) {
        // The result list shows a row's comment while it is not OK and keeps it once OK: the
        // row shows what was found before it turns OK.
        RecordStep(check, -1, VersionBeforeUpdate(boot) + " != " + target + ", updated to " + now);
        // Must run between the two records, or the comment would never be shown. With 1.02 found
        // and 1.03 as target it reads "1.02 != 1.03, updated to 1.03".
        Panel().ShowStepResults();
        RecordStep(check, 0);
        Panel().AppendMessage(boot ? "Bootloader Version Check OK\r\n" : "FW Version Check OK\r\n");
        return true;
    }
    // The comment now names the version read after the update, replacing the one found before it.
    RecordStep(check, 1, now + " != " + target);
    Panel().AppendMessage(boot ? "Bootloader Version Check NG\r\n" : "FW Version Check NG\r\n");
    SetDispatch(wnd, ENUM_TEST_STEP_TEST_ERROR);
    return false;
}

// Reads size and versions afresh, because the values stored before the update may no longer hold,
// then closes the update step and the check that led to it.
int FirmwareCameBack(MainWindow& wnd) {
    StationOps().GetPanelInfo();
    const int x = ext_stPanelInfo.nXSize;
    const int y = ext_stPanelInfo.nYSize;
    // A zero in either direction is not a usable size, so the panel keeps the one it shows.
    if (x != 0 && y != 0) {
        Panel().SetDeviceSize(x, y);
    }
    if (!StationOps().GetFwVersionEx() && !StationOps().GetFwVersion1()) {
        Dialogs().MessageBox("Get Version Failed!!");
    }
    if (!ext_stPanelInfo.strFwVersion.empty()) {
        Panel().SetFwVersionText(ext_stPanelInfo.strFwVersion);
    }
    if (!ext_stPanelInfo.strBootVersion.empty()) {
        Panel().SetBootVersionText(ext_stPanelInfo.strBootVersion);
    }
    DebugTrace("ENUM_TEST_STEP_TEST_FWUPDATE_WAIT\n");
    Panel().AppendMessage("FW Update OK\r\n");
    // The update itself counts as OK before the version is judged. A wrong version therefore shows
    // as an NG of the check, not of the update.
    RecordStep(ENUM_TEST_STEP_TEST_FWUPDATE, 0);
    nDeviceState = DEVICE_STATE_RUNNING;
    // On false the error step is already dispatched, so bTestNext must stay false.
    if (!JudgeCheckAgain(wnd, false, ext_stPanelInfo.strFwVersion)) {
        Panel().ShowStepResults();
        return 0;
    }
    ext_stTestPara.bTestNext = true;
    Panel().ShowStepResults();
    return 1;
}

int BootLoaderCameBack(MainWindow& wnd) {
    StationOps().GetBootVersion(true);
    StationSleep(50);
    // Without the boot version check in the list there is no target to meet, and whatever version
    // is reported is accepted.
    if (StepListContains(ENUM_TEST_STEP_TEST_CHECK_BOOTVER) &&
        ext_stPanelInfo.strBootVersion != ext_stConfig.strTARGETBOOTVER) {
        // Only a check that is already NG gets the new version in its comment; another result is
        // left as it is.
        if (TestResults[ENUM_TEST_STEP_TEST_CHECK_BOOTVER] == 1) {
            RecordStep(ENUM_TEST_STEP_TEST_CHECK_BOOTVER, 1,
                       ext_stPanelInfo.strBootVersion + " != " + ext_stConfig.strTARGETBOOTVER);
        }
        return FailUpdate(wnd, true, kBootUpdateNg);
    }
    // The result can be ignored: a listed check with a wrong version has returned above, so only
    // true is possible here.
    JudgeCheckAgain(wnd, true, ext_stPanelInfo.strBootVersion);
    Panel().AppendMessage("Bootloader Update OK\r\n");
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_BOOTUPDATE;
    RecordStep(ENUM_TEST_STEP_TEST_BOOTUPDATE, 0, "OK");
    nDeviceState = DEVICE_STATE_RUNNING;
    ext_stTestPara.bTestNext = true;
    Panel().ShowStepResults();
    DebugTrace("Bootloader Update OK!\n");
    return 1;
}

} // namespace

// Decides and arms, but does not flash: the work starts from the timer after this returns, and
// UpdateWaitStep judges the outcome.
int UpdateStep(MainWindow& wnd) {
    const bool boot = wnd.m_bBootUpdate;
    const int step = boot ? ENUM_TEST_STEP_TEST_BOOTUPDATE : ENUM_TEST_STEP_TEST_FWUPDATE;
    ext_stTestPara.bTestNext = false;
    if (ext_stConfig.nPROTOCOL == 1) {
        // No update over the bridge.
        ext_stTestPara.nRunningStep = step;
        RecordStep(step, -1, "Skipped..");
        DebugTrace("Skipped..\n");
        ext_stTestPara.bTestNext = true;
        return 0;
    }
    ext_stTestPara.nRunningStep = step;
    if (boot) {
        // A 0 means that the check found the target version already in place. Other values, NG
        // included, let the update go ahead.
        if (TestResults[ENUM_TEST_STEP_TEST_CHECK_BOOTVER] == 0) {
            Panel().SetStatusLabel("Skip BootLoader Update", kCaptionColour, kCaptionPoints);
            Panel().AppendMessage("Skip BootLoader Update\r\n");
            SkipUpdate(wnd, step);
        } else if (!ImageNameAvailable(ext_stConfig.strBOOTFILE)) {
            RecordStep(step, 1, "Bootloader is not Available");
            Panel().AppendMessage("Bootloader is not Available\r\n");
            SetDispatch(wnd, ENUM_TEST_STEP_TEST_ERROR);
        } else {
            Panel().SetStatusLabel("Bootloader Update", kCaptionColour, kCaptionPoints);
            // bTestNext was cleared above and stays so, which holds the run on the wait step while
            // the flash is programmed.
            SetDispatch(wnd, ENUM_TEST_STEP_TEST_WAIT);
            ArmFlashTimer(wnd);
        }
    } else {
        if (TestResults[ENUM_TEST_STEP_TEST_CHECK_FWVER] == 0) {
            Panel().SetStatusLabel("Skip FW Update", kCaptionColour, kCaptionPoints);
            SkipUpdate(wnd, step);
        } else if (!ImageNameAvailable(ext_stConfig.strFWFILE)) {
            DebugTrace("FW File is not Available\n");
            RecordStep(step, 1, "FW File is not Available");
            SetDispatch(wnd, ENUM_TEST_STEP_TEST_ERROR);
        } else {
            Panel().SetStatusLabel("FW Update", kCaptionColour, kCaptionPoints);
            SetDispatch(wnd, ENUM_TEST_STEP_TEST_WAIT);
            ArmFlashTimer(wnd);
        }
    }
    Panel().ShowStepResults();
    return 1;
}

// Polls up to 50 times with a 100 ms pause before each query, so a silent controller fails after
// at least 5 seconds. The first valid mode ends the loop.
int UpdateWaitStep(MainWindow& wnd) {
    const bool boot = wnd.m_bBootUpdate;
    LinkContext& link = wnd.Link();
    for (int attempt = 0; attempt < 50; ++attempt) {
        StationSleep(100);
        // The mode the controller reports decides, not the call's result; a reply that
        // names no mode leaves nMode at 0 and counts as no reply.
        link.nMode = 0;
        const int answer = StationOps().GetDeviceMode(link, 0);
        const int mode = link.nMode;
        if (answer == -1 || (mode != 1 && mode != 2 && mode != 3)) {
            continue;
        }
        // Mode 1 is what a firmware update should end in. After a boot loader update it is a
        // failure, since modes 2 and 3 are expected there.
        if (mode == 1) {
            nDeviceState = DEVICE_STATE_READY;
            if (boot) {
                return FailUpdate(wnd, true, kBootUpdateNg);
            }
            return FirmwareCameBack(wnd);
        }
        // Modes 2 and 3 are treated alike: good after a boot loader update, an error after a
        // firmware update.
        nDeviceState = DEVICE_STATE_DFU;
        if (!boot) {
            return FailUpdate(wnd, false, kDfuModeError);
        }
        return BootLoaderCameBack(wnd);
    }
    // Reached only when none of the 50 queries gave a mode from 1 to 3.
    return FailUpdate(wnd, boot, boot ? kBootGetModeError : kFwGetModeError);
}
