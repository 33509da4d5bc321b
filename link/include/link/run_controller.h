// The controller a run goes with. Every device notice re-opens Devgate's device list, and
// the first device listed becomes the current one; a run must never go on with another
// controller that appeared meanwhile, or one log would hold two panels under one barcode.
// The station notes the run's controller when the run starts and, after each re-open
// during the run, keeps the transfers on it or learns that it is away or was replaced.
//
// Threading: the callers hold ExchangeMutex(); the functions take it themselves as well.
#pragma once

#include <optional>
#include <string>

struct ControllerIdentity {
    std::string strHardwareId;   // "VID_XXXX&PID_YYYY" of the list entry
    std::string strInstanceId;   // the physical connection
    std::string strSerialNumber; // empty when the device gives none
};

// One controller or another: the instance texts differ, or both serial numbers are known
// and differ. The hardware text is not compared: a controller in download mode may
// enumerate with another product identifier.
bool SameController(const ControllerIdentity& a, const ControllerIdentity& b);

// The listed device the transfers go to now (the current device, else the selected one),
// with its serial number; nullopt when there is none or it is not a listed device.
std::optional<ControllerIdentity> TransferControllerIdentity();

enum class RunControllerState {
    Present,  // transfers go to the run's controller
    Away,     // nothing is listed: the run's controller has left
    Replaced, // the run's controller is not listed, another one is: nothing goes to it
};

// After a DG_Open during a run (listed: its result). When the current device is not the
// run's controller, it is closed as the current device (no exchange of the run reaches
// it); the run's controller, when listed, is selected, so the transfers go to it.
RunControllerState KeepRunController(const ControllerIdentity& run, int listed);
