#include "sequencing/run_control/run_control.h"
#include "station_model/trace.h"

#include <cstdio>

#include "config/test_config.h"
#include "firmware/image_file.h"
#include "link/usb_protocol.h"
#include "paneltests/panel_records.h"
#include "sequencing/run_control/station_link.h"
#include "sequencing/run_driver.h"
#include "station_model/run_state.h"
#include "station_model/station_files.h"
#include "station_model/step_ending.h"

namespace {

// Seconds without a controller after which an automatic station fails the panel.
constexpr int kNoDeviceFailSeconds = 7;
// Seconds without a controller after which the no-device wait stops (and [AUTOCLOSE] 1
// closes the station).
constexpr int kNoDeviceGiveUpSeconds = 10;
// The bridge's command that restarts its link to the controller.
constexpr std::uint8_t kBridgeRestartLink = 0xC8;

void FailRunningStep(MainWindow& wnd, const std::string& comment) {
    RecordStep(ext_stTestPara.nRunningStep, 1, &comment);
    SetDispatch(wnd, ENUM_TEST_STEP_TEST_ERROR);
}

void ShowIdentity() {
    if (!ext_stPanelInfo.strFwVersion.empty()) {
        Panel().SetFwVersionText(ext_stPanelInfo.strFwVersion);
    }
    if (!ext_stPanelInfo.strBootVersion.empty()) {
        Panel().SetBootVersionText(ext_stPanelInfo.strBootVersion);
    }
}

void ShowPanelSize() {
    const int x = ext_stPanelInfo.nXSize;
    const int y = ext_stPanelInfo.nYSize;
    if (x != 0 && y != 0) {
        Panel().SetDeviceSize(x, y);
    }
}

// Read (unless the caller just did), then write the configuration, and show what it
// schedules.
void RefreshConfiguration(MainWindow& wnd, bool read = true) {
    const std::string folder = wnd.ProgramFolder();
    if (read) {
        StationOps().ReadConfigFile(folder);
    }
    StationOps().WriteConfigFile(folder);
    Panel().FillTestList();
    Panel().SetFwFileText(ext_stConfig.strFWFILE);
    wnd.RepaintWindow();
}

// Tells the operator once per watch (run or identification) that the controller replies
// slowly. Window thread: no exchange is under way here.
void ReportSlowReplies() {
    int milliseconds = 0;
    if (StationOps().TakeSlowReplyNotice && StationOps().TakeSlowReplyNotice(milliseconds)) {
        Panel().AppendMessage(SlowReplyMessage(milliseconds));
    }
}

// A controller listed on the bus that gives no answer to its identification: after the
// bound the operator is told once, and the next listed device, when there is one, gets its
// own wait. Without one the station keeps asking, as it always has.
constexpr unsigned kIdentifyAnswerBoundMs = 5000;

void WaitForIdentifyAnswer(MainWindow& wnd, unsigned askedAt) {
    if (!wnd.m_bIdentifyWaiting) {
        wnd.m_bIdentifyWaiting = true;
        wnd.m_dwIdentifyWaitStart = askedAt;
    }
    if (wnd.m_bIdentifyUnansweredTold ||
        TickCountMs() - wnd.m_dwIdentifyWaitStart < kIdentifyAnswerBoundMs) {
        return;
    }
    Panel().AppendMessage("controller does not answer (identification)\r\n");
    wnd.m_bIdentifyUnansweredTold = true;
    if (wnd.SelectNextDevice()) {
        DebugTrace("identification: trying the next listed device\n");
        wnd.UpdateDeviceIds();
        wnd.m_bIdentifyWaiting = false;
        wnd.m_bIdentifyUnansweredTold = false;
    }
}

void EndIdentifyWait(MainWindow& wnd) {
    wnd.m_bIdentifyWaiting = false;
    wnd.m_bIdentifyUnansweredTold = false;
}

// The slot of the first step the list holds; slot 0 when the list names none.
int FirstListedSlot() {
    for (int id : TestStepList) {
        if (IsTestSlot(id)) {
            return id;
        }
    }
    return 0;
}

// A run request that is not a repetition starts the repetition count afresh.
void RequestRun() {
    ext_stTestPara.nRepeatCount = 0;
    ext_stTestPara.bTestStart = true;
}

} // namespace

void ResetDeviceState() {
    bDeviceArrived = false;
    ext_stPanelInfo.nXSize = 20;
    ext_stPanelInfo.nYSize = 20;
    ext_stPanelInfo.nPanelParams = {};
    // The size just reset is the one in force: an earlier controller's oversized panel must
    // not keep refusing the next controller's frames.
    ext_stPanelInfo.bPanelTooLarge = false;
    nDeviceState = DEVICE_STATE_UNKNOWN;
    ext_nRawFrame.fill(0);
    ext_stPanelInfo.strFwVersion.clear();
    // Reference and deviation maps, the stored reference names and the scan mode.
    ResetSensingReferenceState();
    ext_stTestPara.bI2CStart = false;
    ext_stTestPara.bI2CStartPending = false;
}

std::string FwResetWaitCaption(int tickCount) {
    return "FW Reset Wait" + std::string(static_cast<std::size_t>(tickCount / 10), '.');
}

void ArmStartupTimers(MainWindow& wnd) {
    wnd.SetTimer(ENUM_TIMER_APPLY_SETTINGS, 100);
    wnd.SetTimer(ENUM_TIMER_SERIAL_RESTART, 10);
    if (ext_stConfig.nAUTOSTART != 0) {
        wnd.m_nNoDeviceSeconds = 0;
        wnd.SetTimer(ENUM_TIMER_NO_DEVICE, 1000);
    }
}

std::string AutoCloseCountdownLine(int secondsLeft) {
    return "Auto close in " + std::to_string(secondsLeft) + " s (F5 cancels)\r\n";
}

void ArmAutoClose(MainWindow& wnd) {
    wnd.m_nAutoCloseCount = 0;
    wnd.SetTimer(ENUM_TIMER_AUTO_CLOSE, 1000);
    Panel().AppendMessage(AutoCloseCountdownLine(kAutoCloseSeconds));
}

void OnIdentifyUsbTimer(MainWindow& wnd) {
    DebugTrace("DeviceUpdateOrigin\n");
    if (!bDeviceArrived || ext_stTestPara.bTestStart) {
        // The controller came back during a run (firmware reset): timer 1006 decides.
        if (!ext_stTestPara.bResetDone) {
            wnd.m_dwResetDoneAt = TickCountMs();
        }
        ext_stTestPara.bResetDone = true;
        StationOps().NotifyHostOs();
        return;
    }
    if (IsUpdateStep(ext_stTestPara.nRunningStep)) {
        return;
    }
    ext_stPanelInfo.strStatus.clear();
    wnd.UpdateDeviceIds();
    if (++wnd.m_nIdentifyCount == 1) {
        // A new identification: its own watch over slow replies and its own bounded wait.
        if (StationOps().RearmSlowReplyWatch) {
            StationOps().RearmSlowReplyWatch();
        }
        EndIdentifyWait(wnd);
    }
    // About 1.1 s for the controller to settle, then until it answers.
    if (wnd.m_nIdentifyCount <= 10) {
        wnd.SetTimer(ENUM_TIMER_IDENTIFY_USB, 100);
        return;
    }
    const unsigned askedAt = TickCountMs();
    if (StationOps().GetDeviceMode(wnd.Link(), 0) == -1) {
        WaitForIdentifyAnswer(wnd, askedAt);
        ReportSlowReplies();
        wnd.SetTimer(ENUM_TIMER_IDENTIFY_USB, 100);
        return;
    }
    EndIdentifyWait(wnd);

    // After a run whose controller came back, that run's verdict stays on the screen.
    const bool keepVerdict = wnd.m_bKeepVerdictOnLabel.exchange(false);
    ResetDeviceState();
    if (StationOps().GetDeviceMode(wnd.Link(), 0) != -1 && !keepVerdict) {
        Panel().SetStatusLabel(ext_stPanelInfo.strStatus, kCaptionColour, kCaptionPoints);
        Panel().SetProgress(0);
    }
    if (nDeviceState == DEVICE_STATE_READY) {
        StationOps().NotifyHostOs();
        StationOps().ReadFwVersion();
        ShowIdentity();
        StationOps().GetPanelInfo();
        ShowPanelSize();
    } else if (nDeviceState == DEVICE_STATE_DFU) {
        StationOps().GetBootVersion(true);
        if (!ext_stPanelInfo.strBootVersion.empty()) {
            Panel().SetBootVersionText(ext_stPanelInfo.strBootVersion);
        }
    }

    // [AUTOSTART] is looked at before the file is read below: the previous read decides.
    // The panel that just ran is not started again on its own.
    if (!ext_stTestPara.bTestStart) {
        if ((ext_stConfig.nAUTOSTART != 0 || wnd.m_bAutoStartOnArrival) && !keepVerdict) {
            RequestRun();
        }
        wnd.SetTimer(ENUM_TIMER_START_RUN, 10);
    }
    wnd.m_nIdentifyCount = 0;
    RefreshConfiguration(wnd);
    if (keepVerdict) {
        // The list was rebuilt: the run's results go back into it.
        Panel().ShowStepResults();
    }
    ReportSlowReplies();
    wnd.OnControllerIdentified();
}

void ShowControllerAfterRun(MainWindow& wnd, ControllerAfterRun seen) {
    switch (seen) {
    case ControllerAfterRun::Present:
        return;
    case ControllerAfterRun::Gone:
        // A repetition must not start on a controller that is not there.
        ext_stTestPara.bTestStart = false;
        wnd.m_bKeepVerdictOnLabel = false;
        wnd.KillTimer(ENUM_TIMER_IDENTIFY_USB);
        ResetDeviceState();
        nDeviceState = DEVICE_STATE_NONE;
        Panel().SetDeviceIds("");
        Panel().SetFwVersionText("");
        Panel().SetBootVersionText("");
        Panel().SetDeviceSize(0, 0);
        break;
    case ControllerAfterRun::Returned:
        // TEST waits for the identification: until then the controller is not known.
        nDeviceState = DEVICE_STATE_UNKNOWN;
        bDeviceArrived = true;
        wnd.m_bKeepVerdictOnLabel = true;
        wnd.m_nIdentifyCount = 0;
        wnd.KillTimer(ENUM_TIMER_IDENTIFY_USB);
        wnd.SetTimer(ENUM_TIMER_IDENTIFY_USB, 100);
        break;
    case ControllerAfterRun::BackAndKnown:
        // The run identified it after its reset: no second settle for a controller that has
        // been back for seconds, so TEST right after the verdict starts the next run.
        bDeviceArrived = false;
        wnd.m_nIdentifyCount = 0;
        wnd.KillTimer(ENUM_TIMER_IDENTIFY_USB);
        break;
    }
    wnd.RepaintWindow();
}

void OnNoDeviceTimer(MainWindow& wnd) {
    const int state = nDeviceState;
    // A controller behind the bridge is as present as one on USB.
    if (state == DEVICE_STATE_READY || state == DEVICE_STATE_DFU || state == DEVICE_STATE_SERIAL) {
        return;
    }
    if (ext_stTestPara.bTestStart) {
        wnd.SetTimer(ENUM_TIMER_NO_DEVICE, 1000);
        return;
    }
    const int seconds = ++wnd.m_nNoDeviceSeconds;
    if (seconds == kNoDeviceFailSeconds) {
        // That long without a controller on an automatic station: the panel fails.
        DebugTrace("2\n");
        ext_stTestPara.dwStartTime = 0;
        ext_stTestPara.dwEndTime = 0;
        // No panel was tested: the step list and the log say NG "No Device" in the first
        // listed step, so the log is named and totalled NG. The slot is given back after,
        // and Result.txt still tells a disconnected station from a failed panel.
        const int slot = FirstListedSlot();
        const int heldResult = TestResults.Get(slot);
        const std::string heldComment = TestComments.Get(slot);
        TestResults[slot] = 1;
        TestComments[slot] = "No Device";
        Panel().ShowStepResults();
        const bool logLost = WriteTestLogIfConfigured(wnd);
        TestResults[slot] = heldResult;
        TestComments[slot] = heldComment;
        wnd.SetRunMenuState(true);
        Panel().SetStatusLabel("NG", kVerdictNgColour, kVerdictPoints);
        if (logLost) {
            wnd.OnTestLogFailed();
        }
        ResetTestPara();
        if (ext_stConfig.nALERT == 1) {
            Dialogs().MessageBox("Test Fail!!");
        }
    } else if (seconds >= kNoDeviceGiveUpSeconds) {
        DebugTrace("3\n");
        if (ext_stConfig.nAUTOCLOSE == 1) {
            ArmAutoClose(wnd);
        }
        return;
    } else {
        DebugTrace("1\n");
    }
    wnd.SetTimer(ENUM_TIMER_NO_DEVICE, 1000);
}

void OnIdentifySerialTimer(MainWindow& wnd) {
    DebugTrace("Timer In %d\n", wnd.m_nIdentifyCount);
    if (ext_stTestPara.bTestStart) {
        ext_stTestPara.bResetDone = true;
        return;
    }
    ++wnd.m_nIdentifyCount;
    if (wnd.m_nIdentifyCount <= 5) {
        wnd.SetTimer(ENUM_TIMER_IDENTIFY_SERIAL, 100);
        return;
    }
    if (!ext_stPanelInfo.strStatus.empty()) {
        Panel().SetStatusLabel(ext_stPanelInfo.strStatus, kCaptionColour, kCaptionPoints);
        Panel().SetProgress(0);
    }
    StationOps().DongleQuery(wnd.Link(), 0);
    ShowIdentity();
    StationOps().DongleQuery(wnd.Link(), 1);
    ShowPanelSize();
    if (!ext_stTestPara.bTestStart) {
        wnd.SetTimer(ENUM_TIMER_START_RUN, 10);
    }
    wnd.m_nIdentifyCount = 0;
    if (ext_stTestPara.bI2CStartPending) {
        // The run the TEST button asked for starts now that the link is back.
        ext_stTestPara.bI2CStartPending = false;
        RequestRun();
    }
    RefreshConfiguration(wnd);
    wnd.OnControllerIdentified();
}

void OnStartRunTimer(MainWindow& wnd) {
    if (!ext_stTestPara.bTestStart) {
        wnd.SetTimer(ENUM_TIMER_START_RUN, 10);
        return;
    }
    // An automatic start asks for a run without the TEST button: it is refused as TEST is
    // while the configuration file is damaged.
    if (!ConfigFileDamage().empty()) {
        ext_stTestPara.bTestStart = false;
        Panel().AppendMessage("Config file damaged: " + ConfigFileDamage() + "\r\n");
        wnd.SetTimer(ENUM_TIMER_START_RUN, 10);
        return;
    }
    // After a creation attempt the timer stays off: a failure is not retried until the
    // request is cleared (F6) and a later identification re-arms it.
    const bool started = wnd.StartRunThread();
    Panel().AppendMessage("Start Test\r\n");
    if (!started) {
        Panel().AppendMessage("Start Test Failed\r\n");
    }
}

void OnFwResetWaitTimer(MainWindow& wnd) {
    const int ticks = ++wnd.m_nResetWaitCount;
    if (ticks % 10 == 0) {
        Panel().SetStatusLabel(FwResetWaitCaption(ticks), kCaptionColour, kCaptionPoints);
    }
    // The wait lasts the full time, even when the controller came back earlier, unless the
    // line set a settle time after the controller's return.
    const bool settled =
        wnd.m_nResetSettleMs >= 0 && ext_stTestPara.bResetDone &&
        TickCountMs() - wnd.m_dwResetDoneAt >= static_cast<unsigned>(wnd.m_nResetSettleMs);
    if (!settled && ticks <= static_cast<long long>(ext_stConfig.nFWRESETWAIT) * 10) {
        wnd.SetTimer(ENUM_TIMER_FW_RESET_WAIT, 100);
        return;
    }
    wnd.m_nResetWaitCount = 0;
    if (ext_stTestPara.bResetDone) {
        RecordStep(ext_stTestPara.nRunningStep, 0);
        ext_stTestPara.bTestNext = true;
    } else {
        FailRunningStep(wnd, "FW Reset Fail");
    }
}

void OnStepTickTimer(MainWindow& wnd) {
    // The firmware reset has its own bound ([FWRESETWAIT], timer 1006) while it waits.
    OnStepTickTimer(wnd.IsTimerActive(ENUM_TIMER_FW_RESET_WAIT));
    // The run thread's exchanges are told from here, on the window thread, never from
    // inside an exchange.
    ReportSlowReplies();
    // The ticks count only during runs: a tick that fired while the end or error step's
    // stop was on its way does not start it again.
    if (ext_stTestPara.bTestStart) {
        wnd.SetTimer(ENUM_TIMER_STEP_TICK, 100);
    }
}

void OnApplySettingsTimer(MainWindow& wnd) {
    const int state = ext_stTestPara.nSettingState;
    if (state == 0) {
        ext_stTestPara.nSettingState = 1;
    } else if (state == 1) {
        const std::string folder = wnd.ProgramFolder();
        ResetDeviceState();
        // Until the controller is reconnected and identified it is not shown as ready.
        Panel().SetDeviceIds("");
        wnd.RepaintWindow();
        ResetTestPara();
        StationOps().WriteConfigFile(folder);
        StationOps().ReadConfigFile(folder);
        Panel().SetFwFileText(ext_stConfig.strFWFILE);
        Panel().FillTestList();
        ext_stTestPara.nSettingState = -1;
        Dialogs().MessageBox("Setting Updated!\nPlease Re Connect Device");
    }
    wnd.SetTimer(ENUM_TIMER_APPLY_SETTINGS, 100);
}

void OnFwUpdateTimer(MainWindow& wnd) {
    if (wnd.m_bFlashRunning) {
        // The thread handed over or failed finally, or the run moved on: nothing to watch.
        const int next = ext_stTestPara.nTestStep;
        if (next == ENUM_TEST_STEP_TEST_FWUPDATE_WAIT || next == ENUM_TEST_STEP_TEST_ERROR ||
            !IsUpdateStep(ext_stTestPara.nRunningStep)) {
            return;
        }
        wnd.SetTimer(ENUM_TIMER_FW_UPDATE, 100);
        return;
    }
    DebugTrace("Open Fw File\n");
    wnd.m_bFlashRunning = true;
    const bool boot = wnd.m_bBootUpdate;
    const std::string& path = boot ? ext_stConfig.strBOOTFILEPATH : ext_stConfig.strFWFILEPATH;
    // A FIFO or a device at the path would hold the window thread: refused like a
    // missing file, with the reason in the message list.
    const OpenedStationFile image = OpenRegularFile(path);
    if (!image.file) {
        const std::string text = boot ? "Bootloader File Empty!" : "F/W File Empty!";
        Panel().AppendMessage(FileRefusalText(text, path, image.strReason) + "\r\n");
        FailRunningStep(wnd, text);
        return;
    }
    std::uint8_t header[kImageSignatureBytes] = {};
    const std::size_t got = std::fread(header, 1, sizeof header, image.file.get());
    if (!wnd.StartFlashThread(IsTableImageSignature(header, got))) {
        Dialogs().MessageBox("쓰레드 생성 실패!");
        FailRunningStep(wnd, "Create Thread Fail!");
        return;
    }
    wnd.SetTimer(ENUM_TIMER_FW_UPDATE, 100);
}

void OnSerialRestartTimer(MainWindow& wnd) {
    if (ext_stTestPara.bI2CStart) {
        StationOps().SendBridgeCommand(wnd.Link(), kBridgeRestartLink, nullptr, 0);
        ext_stTestPara.bI2CStart = false;
    }
    wnd.SetTimer(ENUM_TIMER_SERIAL_RESTART, 10);
}

void OnAutoCloseTimer(MainWindow& wnd) {
    // F5 cancels a pending close.
    if (ext_stConfig.nAUTOCLOSE != 1) {
        return;
    }
    const int count = ++wnd.m_nAutoCloseCount;
    if (count >= kAutoCloseSeconds) {
        StationOps().WriteResultSummary();
        wnd.CloseProgram();
        return;
    }
    Panel().AppendMessage(AutoCloseCountdownLine(kAutoCloseSeconds - count));
    wnd.SetTimer(ENUM_TIMER_AUTO_CLOSE, 1000);
}

void OnRunControlTimer(MainWindow& wnd, int timerId) {
    switch (timerId) {
    case ENUM_TIMER_IDENTIFY_USB:
        OnIdentifyUsbTimer(wnd);
        break;
    case ENUM_TIMER_NO_DEVICE:
        OnNoDeviceTimer(wnd);
        break;
    case ENUM_TIMER_IDENTIFY_SERIAL:
        OnIdentifySerialTimer(wnd);
        break;
    case ENUM_TIMER_START_RUN:
        OnStartRunTimer(wnd);
        break;
    case ENUM_TIMER_FW_RESET_WAIT:
        OnFwResetWaitTimer(wnd);
        break;
    case ENUM_TIMER_STEP_TICK:
        OnStepTickTimer(wnd);
        break;
    case ENUM_TIMER_APPLY_SETTINGS:
        OnApplySettingsTimer(wnd);
        break;
    case ENUM_TIMER_FW_UPDATE:
        OnFwUpdateTimer(wnd);
        break;
    case ENUM_TIMER_SERIAL_RESTART:
        OnSerialRestartTimer(wnd);
        break;
    case ENUM_TIMER_AUTO_CLOSE:
        OnAutoCloseTimer(wnd);
        break;
    default:
        break;
    }
}

TestButtonResult TestButton(MainWindow& wnd) {
    const int state = nDeviceState;
    // State 0 is the state after accepted settings: the controller must be reconnected.
    if (state == DEVICE_STATE_NONE || state == DEVICE_STATE_UNKNOWN) {
        // Over the bridge the missing piece is the bridge (no adapter, or its port failed).
        Panel().AppendMessage(ext_stConfig.nPROTOCOL == 1 ? "I2C Disconnect\r\n"
                                                          : "Device Empty\r\n");
        return TestButtonResult::NoDevice;
    }
    if (!ext_stTestPara.bTestStart && !ConfigFileDamage().empty()) {
        // The operator may have put a whole file back since: look again (a damaged file
        // says so once more).
        StationOps().ReadConfigFile(wnd.ProgramFolder());
        if (!ConfigFileDamage().empty()) {
            Panel().AppendMessage("Config file damaged: " + ConfigFileDamage() + "\r\n");
            return TestButtonResult::ConfigDamaged;
        }
        RefreshConfiguration(wnd, false);
    }
    if (TestStepList.size() < 2) {
        Panel().AppendMessage("Please Select Test Item\r\n");
        return TestButtonResult::NoTestItem;
    }
    if (ext_stTestPara.bTestStart) {
        const int step = ext_stTestPara.nTestStep;
        if (step == ENUM_TEST_STEP_TEST_SHORT_EX_RX || step == ENUM_TEST_STEP_TEST_SHORT_EX_TX) {
            ext_stTestPara.bStopDrawing = true;
            return TestButtonResult::DrawingStopped;
        }
        return TestButtonResult::AlreadyRunning;
    }
    if (auto* list = dynamic_cast<OperatorMessageList*>(&Panel())) {
        list->ClearMessages();
    }
    if (ext_stConfig.nPROTOCOL == 1) {
        DebugTrace("I2C Test Start!\n");
        ext_stTestPara.bI2CStartPending = true;
        ext_stTestPara.bI2CStart = true;
        return TestButtonResult::SerialStartRequested;
    }
    DebugTrace("USB Test Start!\n");
    ext_stTestPara.bTestDone = false;
    RequestRun();
    return TestButtonResult::RunRequested;
}
