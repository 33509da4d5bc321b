// Flash programming: the two programming threads that write a table image or a legacy
// image into the controller, their common retry handling UpdateFailed, and the thread
// starter that timer 1010 (ENUM_TIMER_FW_UPDATE) calls through the station.
//
// A thread run ends in one of three ways: the handover (nTestStep = 99998, picked up by
// the update wait step), a new attempt (m_bFlashRunning cleared, so that timer 1010 starts
// the thread again at its next tick), or the final failure (nTestStep = 11111 with the
// verdict of step 3 or 5 recorded).
//
// Threading: at most one programming thread runs. It writes the run state (nTestStep,
// nRunningStep, TestResults, TestComments) and the main window's update members, which
// are atomic; it takes ExchangeMutex() around each write and its acknowledgement reads
// and never holds it while it calls the operator panel (the panel waits for the window
// thread). Every wait is bounded: a controller that goes away ends the attempt with a
// failure code.
#pragma once

#include <atomic>
#include <string>

#include "link/records.h"
#include "station_model/main_window.h"

// Automatic retries used so far for the running update (0 to 5); the update step sets it
// to 0 through ResetUpdateRetry. Written by the programming thread and the run thread,
// never at the same time (the run thread waits while a thread runs).
extern std::atomic<int> nUpdateRetry;
inline constexpr int kMaxUpdateRetries = 5;
void ResetUpdateRetry();

// Attempts to find the controller in DFU mode before the update fails with
// "Enter DFU Mode Fail" (both threads).
inline constexpr int kMaxDfuRetries = 10;

// Handles a failed attempt with its failure code: while retries are left, counts one and
// clears m_bFlashRunning (result 1, the operator sees nothing); otherwise shows the code in
// the message list, fails step 3 ("Bootloader Update Fail") or 5 ("FW Update Fail") and
// sets nTestStep to 11111 (result 0). nUpdateRetry is 0 again after the final failure.
int UpdateFailed(MainWindow& wnd, const std::string& code);

// The programming thread's wait: the thread has no window messages of its own, so this is
// a pause of ms milliseconds (through the flash sleep hook). It ends early when the
// thread is asked to stop; false then.
bool PumpMessagesFor(int ms);

// The thread routines (one attempt each); both return 0.
int UpdateTableImage(MainWindow& wnd);
int UpdateLegacyImage(MainWindow& wnd);

// Starts UpdateTableImage (tableImage true) or UpdateLegacyImage on a new thread with the
// window. False when the thread could not be created. A thread of an earlier attempt that
// is still finishing is joined first. Matches Station::FlashThreadStarter.
bool StartFlashProgrammingThread(MainWindow& wnd, bool tableImage);

// True while a programming thread started here runs.
bool IsFlashThreadActive();

// Asks a running programming thread to stop at its next wait and waits up to waitMs for it
// (pumping the station's events meanwhile, so that a panel call of the thread completes).
// True when no thread runs any more. For the station's shutdown, on the window thread.
bool StopFlashThread(int waitMs);

// The firmware-update progress text: "%.2f%%".
std::string FormatUpdateProgress(double percent);
