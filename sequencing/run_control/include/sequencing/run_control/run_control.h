// The run-control timer: the handlers of the main window's timers as plain functions on the
// MainWindow, the device-state reset and the TEST button's decision. The station object
// (app/) owns the QTimers and calls OnRunControlTimer when one expires; every handler runs
// on the window thread and re-arms its own timer when it wants to run again.
#pragma once

#include <string>

#include "link/records.h"
#include "station_model/main_window.h"
#include "station_model/operator_iface.h"

inline constexpr Rgb kCaptionColour{70, 70, 70};
inline constexpr int kCaptionPoints = 30;
inline constexpr Rgb kVerdictOkColour{0, 255, 0};
inline constexpr Rgb kVerdictNgColour{255, 0, 0};
inline constexpr int kVerdictPoints = 50;

// Optional operation of an operator panel: empties the message list (the TEST button does
// this before it requests a run). Panels that have a message list implement it beside
// OperatorPanel; the TEST button looks for it with dynamic_cast.
class OperatorMessageList {
public:
    virtual ~OperatorMessageList() = default;
    virtual void ClearMessages() = 0;
};

// Puts the device state back to "not yet known" and the per-controller data to their
// start values (panel size 20 x 20, frames and reference maps zeroed, versions emptied).
void ResetDeviceState();

// Dispatches one expired timer to its handler.
void OnRunControlTimer(MainWindow& wnd, int timerId);

void OnIdentifyUsbTimer(MainWindow& wnd);    // 1000
void OnNoDeviceTimer(MainWindow& wnd);       // 1001
void OnIdentifySerialTimer(MainWindow& wnd); // 1002
void OnStartRunTimer(MainWindow& wnd);       // 1005
void OnFwResetWaitTimer(MainWindow& wnd);    // 1006
void OnStepTickTimer(MainWindow& wnd);       // 1007
void OnApplySettingsTimer(MainWindow& wnd);  // 1009
void OnFwUpdateTimer(MainWindow& wnd);       // 1010
void OnSerialRestartTimer(MainWindow& wnd);  // 1011
void OnAutoCloseTimer(MainWindow& wnd);      // 1013

// Arms the timers that run from start-up on: 1009, 1011 and, when [AUTOSTART] is nonzero,
// the no-device watchdog 1001.
void ArmStartupTimers(MainWindow& wnd);

// Arms the auto-close timer with its counter at 0 (end and error steps; any thread). The
// message list counts down: "Auto close in 2 s (F5 cancels)", then "... 1 s ...".
void ArmAutoClose(MainWindow& wnd);
// The seconds from ArmAutoClose to the close.
inline constexpr int kAutoCloseSeconds = 2;
std::string AutoCloseCountdownLine(int secondsLeft);
// The line F5 adds when it turns the auto close off.
inline constexpr const char* kAutoCloseCancelledLine = "Auto close cancelled (F5)\r\n";

// The TEST button (and Space): refuses without a controller, while the configuration file
// is damaged (after reading it once more) or without a selected test, asks a running drawing
// step to give up, else requests a run.
enum class TestButtonResult {
    NoDevice,
    ConfigDamaged,
    NoTestItem,
    DrawingStopped,
    AlreadyRunning,
    SerialStartRequested,
    RunRequested,
};
TestButtonResult TestButton(MainWindow& wnd);

// What the bus shows once a run has ended (the device clears of the run were ignored).
enum class ControllerAfterRun {
    Present,  // the controller the run ended with is still there: nothing changes
    Gone,     // no controller: state 3 and "Device Empty", as after an unplug
    Returned, // it left during the run and a controller is there again: identify it
    // It left during the run (its firmware reset) and the run took it up again: the same
    // instance and serial number, its versions and size read by the run's own steps.
    BackAndKnown,
};
// Shows what the bus shows after a run (window thread). Gone: the device state 3, the
// controller's identifiers, versions and size cleared, a run still requested (a
// repetition) dropped, so TEST answers "Device Empty" and no run or log follows. Returned:
// the state "not yet known" until the identification (timer 1000) has read the controller
// again; that identification keeps the run's verdict, progress and step results on screen
// and starts no automatic run. BackAndKnown: ready at once, its arrival already handled
// (no identification, no settling). The label keeps the run's verdict in every case.
void ShowControllerAfterRun(MainWindow& wnd, ControllerAfterRun seen);

// The message list's line for a controller that left during a run.
inline constexpr const char* kControllerDisconnectedLine = "Controller disconnected\r\n";
// The run's controller is on the bus again after "Controller disconnected".
inline constexpr const char* kControllerBackLine = "Controller back\r\n";

// Builds "FW Reset Wait" followed by one dot per second waited (counter / 10).
std::string FwResetWaitCaption(int tickCount);
