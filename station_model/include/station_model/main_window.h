// The "main window" that steps, timers and the flash programming thread are handed: in
// code, the station object of app/ (one per program; the window and kovrun each own one).
// Declared in the ground module so that no layer below app/ includes app/ or a widget.
#pragma once

#include <atomic>
#include <string>

struct LinkContext;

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

    // --- Services of the station object; the defaults do nothing, for test doubles. ---

    // Hands the identifier piece of the last device text to the control panel (window
    // thread).
    virtual void UpdateDeviceIds() {}
    // System menu: idle puts the Move command back, not idle removes it for the run.
    virtual void SetRunMenuState(bool idle) { (void)idle; }
    // Repaints the main window after an identification (window thread).
    virtual void RepaintWindow() {}
    // Starts the run thread (TestRunThread with this window); false when the thread could
    // not be created (window thread).
    virtual bool StartRunThread() { return false; }
    // Starts the flash programming thread for the running update: the table-based one when
    // tableImage is set, else the legacy one; false when it could not be created or when
    // this station has no flash programming (window thread).
    virtual bool StartFlashThread(bool tableImage) {
        (void)tableImage;
        return false;
    }
    // A controller was identified and the configuration read (timers 1000 and 1002).
    virtual void OnControllerIdentified() {}
    // The device that transfers use did not answer its identification within the bound:
    // makes the next device the last enumeration listed the one transfers use. False when
    // no other listed device is left to try (window thread).
    virtual bool SelectNextDevice() { return false; }
    // True while the timer is armed (window thread).
    virtual bool IsTimerActive(int id) const {
        (void)id;
        return false;
    }
    // A run's CSV log is about to be written (run thread or window thread): the run's
    // records are complete. OnTestLogWritten follows when the log was written.
    virtual void OnTestLogWriting() {}
    // A run's CSV log was written to path (run thread or window thread).
    virtual void OnTestLogWritten(const std::string& path) { (void)path; }
    // A run has ended with its verdict on the label (end step, error step, or a run that
    // lost its controller); called on the run thread. The station looks at the bus again.
    virtual void OnRunEnded() {}
    // A run's CSV log was due ([LOG] 1) but could not be written; the message list names the
    // path (run thread or window thread).
    virtual void OnTestLogFailed() {}

    // Mirrors ext_stTestPara.nTestStep; written with it, read by nothing.
    std::atomic<int> m_nCurrentTest{-1};
    // Set by the driver before it runs an update step: true for the boot loader (3).
    std::atomic<bool> m_bBootUpdate{false};
    // A flash programming thread was started for the running update attempt.
    std::atomic<bool> m_bFlashRunning{false};
    std::atomic<int> m_nDfuRetry{0};

    // Counters of the run-control timers. The identification counter (1000, 1002) and the
    // no-device counter (1001) are used on the window thread only; the firmware-reset wait
    // counter (1006) and the auto-close counter (1013) are also zeroed by the end and error
    // steps on the run thread.
    int m_nIdentifyCount = 0;
    int m_nNoDeviceSeconds = 0;
    // Timer 1000's wait for the controller's first answer: running since the system
    // millisecond time m_dwIdentifyWaitStart, and whether "does not answer" was said
    // (window thread only).
    bool m_bIdentifyWaiting = false;
    unsigned m_dwIdentifyWaitStart = 0;
    bool m_bIdentifyUnansweredTold = false;
    std::atomic<int> m_nResetWaitCount{0};
    // [RESET_SETTLE_MS]: the firmware-reset wait (1006) ends this many milliseconds after the
    // controller is back on its port, never later than [FWRESETWAIT]; -1 for the full wait.
    // Set at start-up; read on the window thread.
    int m_nResetSettleMs = -1;
    // Every newly identified controller starts a run, as [AUTOSTART] does but without its
    // no-device watchdog: a socket of a line whose operator only loads panels. Set at start-up.
    bool m_bAutoStartOnArrival = false;
    // The system millisecond time the controller came back during the run (window thread).
    unsigned m_dwResetDoneAt = 0;
    std::atomic<int> m_nAutoCloseCount{0};

    // The next identification keeps the label, the progress and the step results on the
    // screen: it is the one that follows a run whose controller came back during the run, so
    // that run's verdict stays what the operator sees.
    std::atomic<bool> m_bKeepVerdictOnLabel{false};

    // "%s : %s" of the last accepted WM_ADD_DEVICE (window thread only).
    std::string m_strLastDevice;
};
