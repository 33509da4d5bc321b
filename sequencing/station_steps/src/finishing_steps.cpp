// The end step (23), the error step (11111) and the bookkeeping of a run whose controller
// was lost.
#include <cstdio>

#include "config/test_config.h"
#include "sequencing/run_control/run_control.h"
#include "sequencing/run_control/station_link.h"
#include "sequencing/station_steps/station_steps.h"
#include "station_model/run_state.h"
#include "step_helpers.h"

namespace {

// Over the bridge the controller gets no USB command and the station stays "serial". A
// controller known to have left the bus gets no command either: the screen says at once
// that it is gone (no ready lamp, no identifiers) instead of waiting for an exchange with
// nobody; the look at the bus after the run decides what comes next.
void LeaveTestMode() {
    if (ext_stConfig.nPROTOCOL == 1) {
        nDeviceState = DEVICE_STATE_SERIAL;
        return;
    }
    if (ext_stTestPara.bControllerLeft) {
        nDeviceState = DEVICE_STATE_NONE;
        Panel().SetDeviceIds("");
        return;
    }
    nDeviceState = DEVICE_STATE_READY;
    StationOps().SetTestMode(0, 1);
}

} // namespace

int EndStep(MainWindow& wnd) {
    ext_stTestPara.bTestNext = false;
    ext_stTestPara.dwEndTime = TickCountMs();
    const bool logLost = WriteTestLogIfConfigured(wnd);

    const int repeatCount = ext_stConfig.nREPEATCNT;
    const bool repeat = repeatCount > 1 && ext_stTestPara.nRepeatCount < repeatCount;
    // The program closes only after the last run of a repetition.
    if (ext_stConfig.nAUTOCLOSE == 1 && !repeat) {
        ArmAutoClose(wnd);
    }
    wnd.SetRunMenuState(true);
    wnd.m_nResetWaitCount = 0;
    wnd.KillTimer(ENUM_TIMER_FW_UPDATE);
    wnd.KillTimer(ENUM_TIMER_STEP_TICK);
    Panel().SetProgress(100);
    // The label tells the verdict the log and the records give: a step that recorded NG and
    // let the run go on makes the panel NG here too.
    if (AnyStepNg()) {
        Panel().SetStatusLabel("NG", kVerdictNgColour, kVerdictPoints);
    } else {
        Panel().SetStatusLabel("OK", kVerdictOkColour, kVerdictPoints);
    }
    if (logLost) {
        wnd.OnTestLogFailed();
    }
    LeaveTestMode();

    ResetTestPara();
    // The view shows the run's picture as the last run's from now on.
    Panel().RepaintRawDataView();
    wnd.SetTimer(ENUM_TIMER_START_RUN, 10);
    Panel().ShowStepResults();
    if (repeat) {
        ext_stTestPara.nRepeatCount = ext_stTestPara.nRepeatCount + 1;
        ext_stTestPara.bTestDone = false;
        ext_stTestPara.bTestStart = true;
    }
    wnd.OnRunEnded();
    return 1;
}

int ErrorStep(MainWindow& wnd) {
    ext_stTestPara.dwEndTime = TickCountMs();
    Panel().ShowStepResults();
    const bool logLost = WriteTestLogIfConfigured(wnd);
    if (ext_stConfig.nAUTOCLOSE == 1) {
        ArmAutoClose(wnd);
    }
    wnd.m_nResetWaitCount = 0;
    wnd.KillTimer(ENUM_TIMER_FW_UPDATE);
    wnd.KillTimer(ENUM_TIMER_STEP_TICK);
    wnd.SetRunMenuState(true);
    LeaveTestMode();
    Panel().SetStatusLabel("NG", kVerdictNgColour, kVerdictPoints);
    if (logLost) {
        wnd.OnTestLogFailed();
    }
    wnd.SetTimer(ENUM_TIMER_START_RUN, 10);
    ResetTestPara();
    // The view shows the run's picture as the last run's from now on (also behind the box).
    Panel().RepaintRawDataView();
    // Before the alert, which may stay open for long: the panel shows the bus as it is.
    wnd.OnRunEnded();
    // No repetition after an error.
    if (ext_stConfig.nALERT == 1) {
        Dialogs().MessageBox("Test Fail!!");
    }
    return 1;
}

void OnRunLost(MainWindow& wnd) {
    // The run driver puts "NG" on the label right after this returns.
    if (WriteTestLogIfConfigured(wnd)) {
        wnd.OnTestLogFailed();
    }
    if (ext_stConfig.nAUTOCLOSE == 1) {
        ArmAutoClose(wnd);
    }
    wnd.m_nResetWaitCount = 0;
    wnd.KillTimer(ENUM_TIMER_FW_UPDATE);
    wnd.KillTimer(ENUM_TIMER_FW_RESET_WAIT);
    wnd.KillTimer(ENUM_TIMER_STEP_TICK);
    wnd.SetRunMenuState(true);
}
