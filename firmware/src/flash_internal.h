// Helpers shared by the two programming threads.
#pragma once

#include <cstdint>
#include <string>

#include "link/records.h"
#include "link/usb_protocol.h"
#include "station_model/main_window.h"

namespace flash {

// A request with its code in [0] and every other byte 0.
UsbRequest MakeRequest(std::uint8_t code);
// The reply buffer of an exchange starts as a copy of the request, as the station's one
// report buffer does: an acknowledgement wait that looks at it after a failed read sees
// the request's bytes, never a fresh zero buffer.
UsbReply SeedReply(const UsbRequest& request);

// The pause of the programming threads; false when the thread was asked to stop.
bool Pause(int ms);
bool StopRequested();

void DebugLine(const std::string& line);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

void ShowProgress(double percent);

// The step the running update owns: 3 for the boot loader, 5 for the firmware.
int UpdateStepOf(const MainWindow& wnd);
// Records result and comment of the update's step and makes the driver dispatch next.
void FinishUpdateStep(MainWindow& wnd, int result, const std::string* comment, int next);

// Common start of both threads: ENTER_DFU unless no device, a 500 ms pump, then the mode
// of target 0. True when the controller answered and is in DFU mode (nMode 2 or 3).
bool EnterDfuMode(MainWindow& wnd);

// The controller did not show DFU mode: counts m_nDfuRetry and asks timer 1010 for a new
// attempt, or, past kMaxDfuRetries, fails the step with "Enter DFU Mode Fail".
void DfuModeNotFound(MainWindow& wnd);

} // namespace flash
