// The "main window" that steps, timers and the flash programming thread are handed: in
// code, the station object of app/ (one per program; the window and kovrun each own one).
// Declared here so that sequencing never includes app/ or a widget.
#pragma once

#include <atomic>
#include <string>

#include "link/records.h"

// Timer identifiers of the main window.
enum : int {
    ENUM_TIMER_IDENTIFY_USB = 1000,
    ENUM_TIMER_NO_DEVICE = 1001,
    ENUM_TIMER_IDENTIFY_SERIAL = 1002,
    ENUM_TIMER_START_RUN = 1005,
    ENUM_TIMER_FW_RESET_WAIT = 1006,
    ENUM_TIMER_STEP_TICK = 1007,
    ENUM_TIMER_APPLY_SETTINGS = 1009,
    ENUM_TIMER_FW_UPDATE = 1010,
    ENUM_TIMER_SERIAL_RESTART = 1011,
    ENUM_TIMER_AUTO_CLOSE = 1013,
};

class MainWindow {
public:
    virtual ~MainWindow() = default;

    // Window timers: one-shot, re-armed by their handlers. Safe from any thread (queued to
    // the window thread when called elsewhere).
    virtual void SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;

    virtual LinkContext& Link() = 0;

    // The folder of the program file (Configs/, Reference/, Log/ live beside it).
    virtual std::string ProgramFolder() const = 0;

    // Closes the program (auto close); safe from any thread.
    virtual void CloseProgram() = 0;

    // Mirrors ext_stTestPara.nTestStep; written with it, read by nothing.
    std::atomic<int> m_nCurrentTest{-1};
    // Set by the driver before it runs an update step: true for the boot loader (3).
    std::atomic<bool> m_bBootUpdate{false};
    // A flash programming thread was started for the running update attempt.
    std::atomic<bool> m_bFlashRunning{false};
    std::atomic<int> m_nDfuRetry{0};
};
