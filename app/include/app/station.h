// The station object: the "main window" that the steps, the timers and the flash
// programming thread are handed. It owns the window timers (one single-shot QTimer per
// identifier, re-armed by its handler), the LinkContext and the device link; it receives
// Devgate's messages and the device-change notices as Qt events, starts the run thread and
// offers the TEST button's action. QtCore only: the Qt main window (CKovAutoToolDlg) and
// kovrun each own one and give it their operator panel and dialogs.
//
// Threading: the object lives on the window thread (the thread that created it). SetTimer,
// KillTimer, CloseProgram and PostMessage are safe from any thread; everything else is
// called on the window thread.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devgate/devgate.h"
#include "devgate/window_sink.h"
#include "link/records.h"
#include "link/run_controller.h"
#include "sequencing/run_control/run_control.h"
#include "station_model/main_window.h"

class QTimer;
class StationResults;
struct StationResultsTiming;

struct StationFolders {
    // The folder of the program file: Configs/Config_KovAutoTool.ini and Log/ live here.
    std::string strProgramFolder;
    // The working folder: Configs/VID&PID.ini, Reference/ and Log/Result.txt live here.
    std::string strWorkingFolder = ".";
};

// The start-up check's verdict.
enum class StartupCheck {
    Ok,
    BlockingProcess, // "KovDaemon.exe" or a "KovScope..." process runs
    NoProcessTable,  // the process table could not be read: the program exits with 1
};

class Station : public QObject, public MainWindow, public devgate::WindowSink {
    Q_OBJECT

public:
    explicit Station(StationFolders folders, QObject* parent = nullptr);
    ~Station() override;

    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The port given on the command line (--port): the station sees only the controller whose
    // instance text it is, and it wins over [PORT] of Line.ini. Before Initialise.
    void SetPortOption(std::optional<std::string> port) { m_optPortOption = std::move(port); }
    // The instance text of the port the station is bound to (after Initialise); empty when it
    // sees every controller.
    const std::string& BoundPort() const { return m_strBoundPort; }

    // Start-up, in the order of the main window's initialisation: work folders, the
    // configuration defaults and then the configuration file (read once here, so that
    // [PROTOCOL], [AUTOSTART] and the step list are in force from the start), the device
    // and run state, the step table, the process check, the start-up timers. Anything but
    // Ok means the station must not run (the window closes, kovrun exits).
    StartupCheck Initialise();

    // The device-link set-up of the first paint: identifier list, device-change
    // registration and DG_Open over USB, or the bridge's port over the serial link. Only
    // the first call acts.
    void SetupDeviceLink();

    // The TEST button and the Space key. A look at the bus that a run's end asked for and
    // that has not been made yet is made first, so TEST never starts a run on a controller
    // that left during the last one.
    TestButtonResult TestButton();
    // F5: no auto close for the rest of this program run ("Auto close cancelled (F5)" in
    // the message list when it was on).
    void CancelAutoClose();

    // After a run: looks at the bus again and shows what it finds (ShowControllerAfterRun).
    // Over USB a controller counts as gone when the device link has no device open; one
    // that the run lost (an open during the run found none) and that is open again has
    // returned. OnRunEnded asks for this on the window thread; it may also be called
    // directly (window thread), and does nothing over the serial link.
    ControllerAfterRun RecheckControllerAfterRun();
    // The run that just ended lost its controller to its firmware reset only, took the same
    // controller (instance and serial number) up again and went on with it past the reset.
    bool RunKnowsItsReturnedController() const;
    // True from a run's end until RecheckControllerAfterRun has run for it.
    bool IsRunEndCheckPending() const { return m_bRunEndCheckPending; }
    // F6: drops the run request and the firmware-reset wait.
    void ClearRunRequest();

    // The flash programming thread (timer 1010): StartFlashProgrammingThread when the
    // station is built with the firmware module. Without one the update fails
    // with "Create Thread Fail!". The starter runs on the window thread and returns false
    // when it could not start the thread.
    using FlashThreadStarter = std::function<bool(MainWindow& window, bool tableImage)>;
    void SetFlashThreadStarter(FlashThreadStarter starter);

    // How many runs' logs could not be written since the station started.
    int TestLogFailures() const { return m_nTestLogFailures.load(); }

    // The line database of Configs/Line.ini: whether it is on, and its backlog (runs of the
    // local store not sent yet; -1 before it is known).
    bool LineDbConfigured() const;
    long long LineDbWaiting() const;
    // Gives the uploader up to the limit to send the backlog while the server answers (a
    // program about to exit); true when nothing is left.
    bool FinishLineDbUploads(int milliseconds);
    // The uploader's back-off (tests; before Initialise).
    void SetResultsTiming(const StationResultsTiming& timing);

    // --- MainWindow ---
    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;
    LinkContext& Link() override { return m_stLink; }
    std::string ProgramFolder() const override { return m_stFolders.strProgramFolder; }
    void CloseProgram() override;
    void UpdateDeviceIds() override;
    void SetRunMenuState(bool idle) override;
    void RepaintWindow() override;
    bool StartRunThread() override;
    bool StartFlashThread(bool tableImage) override;
    void OnControllerIdentified() override;
    // Closes the current device and selects the next device of the last listing that was
    // not tried yet (DG_Close, DG_SelectDevice).
    bool SelectNextDevice() override;
    bool IsTimerActive(int id) const override;
    void OnTestLogWriting() override;
    void OnTestLogWritten(const std::string& path) override;
    void OnRunEnded() override;
    // Counts the failure and, on the window thread, shows a box the operator acknowledges.
    void OnTestLogFailed() override;

    // --- devgate::WindowSink ---
    bool IsWindow() const override { return m_bAlive; }
    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;

signals:
    // CloseProgram was called (auto close): the owner closes the program.
    void closeRequested();
    // SetRunMenuState: the window takes the Move command off its menu during a run.
    void runMenuStateChanged(bool idle);
    // The main window should repaint (after an identification).
    void repaintRequested();
    // A controller was identified and the configuration read.
    void controllerIdentified();
    // A run wrote its CSV log.
    void testLogWritten(const QString& path);
    // A run has ended and the bus has been looked at: its verdict (NG when any step
    // recorded NG, as its log is named) and its cycle time from the TEST press (or from its
    // start, for a run that no press started) to the verdict.
    void runFinished(bool ok, qint64 cycleMs);
    // A run's CSV log could not be written (its box has been acknowledged).
    void testLogFailed();
    // The line database's backlog changed (window thread).
    void lineDbWaitingChanged(long long waiting);

protected:
    bool event(QEvent* event) override;

private:
    // The port of --port or [PORT] becomes Devgate's instance filter; [RESET_SETTLE_MS] is
    // taken too.
    void BindToPort();
    void ArmTimer(int id, int periodMs);
    void StopTimer(int id);
    void OnTimerExpired(int id);
    void OnAddDevice(const char* hardwareId, const char* instanceId);
    void OnClearDevice();
    void OnDeviceChange(unsigned eventCode, const DG_DeviceChangeRecord* record);
    void OpenSerialAfterChange();
    // After a re-open (listed: DG_Open's result, ExchangeMutex() held). During a run, the
    // run stays on its controller, or learns that it left or that another one replaced it.
    // True when a controller of the run (outside a run: any controller) is open.
    bool KeepRunOnItsController(int listed);
    void WaitForRunThread(int milliseconds);
    void MarkCycleStart();
    void MakeResults(const StationResultsTiming& timing);

    // A device as WM_ADD_DEVICE named it.
    struct ListedDevice {
        std::string strHardwareId;
        std::string strInstanceId;
        bool bTried = false;    // identification was asked of it and it did not answer
        bool bSelected = false; // selected by SelectNextDevice: transfers go to it
    };

    StationFolders m_stFolders;
    std::optional<std::string> m_optPortOption;
    std::string m_strBoundPort;
    LinkContext m_stLink;
    // The devices of Devgate's list since its last WM_CLEAR_DEVICE, in listing order
    // (window thread only).
    std::vector<ListedDevice> m_vecListedDevices;
    std::map<int, QTimer*> m_mapTimers; // window thread only
    std::atomic<bool> m_bAlive{true};
    bool m_bSetupDone = false;
    bool m_bLinkSetUp = false;
    bool m_bIdle = true;
    FlashThreadStarter m_fnFlashStarter;
    // The controller the current (or last) run started with (window thread only).
    std::optional<ControllerIdentity> m_optRunController;

    // The bus was seen without a controller since the last run started, other than during
    // the run itself (window thread): a controller plugged in since may be another panel.
    bool m_bUnpluggedSinceRun = false;
    // The last device open found a controller (window thread).
    bool m_bControllerOpen = false;
    // A device open during a run found no controller (window thread).
    bool m_bControllerLostInRun = false;
    // After that, an open found the run's own controller again and the run kept it
    // (window thread).
    bool m_bRunControllerBack = false;
    // "Controller disconnected" was said for the run going on (window thread).
    bool m_bDisconnectSaid = false;
    std::atomic<bool> m_bRunEndCheckPending{false};
    // Steady-clock times in nanoseconds: the cycle's start (window thread) and its verdict
    // (run thread); 0 when not set.
    std::int64_t m_nCycleStartNs = 0;
    std::atomic<std::int64_t> m_nVerdictNs{0};

    std::atomic<int> m_nTestLogFailures{0};

    // Made at construction, started by Initialise; stopped first when the station goes.
    std::unique_ptr<StationResults> m_pResults;
};

// The start-up process check: 1 when a running process's executable name begins with name
// (case-sensitive), 0 when none does, -1 when the process table cannot be read. On a match
// the message box "<name> is Current Runnig" is shown.
int IsProcessRunning(const std::string& name);

// Creates Reference/, Log/ and Configs/ in the working folder, and Configs/ and Log/ beside
// the program file, where they are missing.
void CreateWorkFolders(const StationFolders& folders);

// Removes what writes killed before their rename left behind (the writer's own temporary
// files, older than a minute) from the folders the station writes: Configs/, Log/ and its
// log folders, in the working folder and beside the program file. Returns how many went.
int RemoveStaleWriteTemporariesOf(const StationFolders& folders);
