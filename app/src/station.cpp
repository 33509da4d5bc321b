#include "app/station.h"
#include "app/station_results.h"
#include "station_model/trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config/test_config.h"
#include "firmware/flash_programming.h"
#include "link/run_controller.h"
#include "link/serial/serial_bridge.h"
#include "link/usb_protocol.h"
#include "sequencing/drawing_steps/drawing_steps.h"
#include "sequencing/panel_steps/panel_steps.h"
#include "sequencing/run_control/station_link.h"
#include "sequencing/run_driver.h"
#include "sequencing/station_steps/station_steps.h"
#include "sequencing/step_list.h"
#include "station_model/file_writer.h"
#include "station_model/run_state.h"

namespace {

const QEvent::Type kDeviceMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// One message of Devgate or of the device-change watcher. The texts of WM_ADD_DEVICE and
// the record of a device change belong to the receiver: an event that is dropped unhandled
// (the station went away first) frees them here.
class DeviceMessage final : public QEvent {
public:
    DeviceMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
        : QEvent(kDeviceMessageEvent), nMessage(message), wParam(wParam), lParam(lParam) {}
    ~DeviceMessage() override { Free(); }

    void Free() {
        if (nMessage == WM_ADD_DEVICE) {
            DG_FreeMessageParameter(reinterpret_cast<void*>(wParam));
            DG_FreeMessageParameter(reinterpret_cast<void*>(lParam));
        } else if (nMessage == WM_DEVICECHANGE) {
            DG_FreeMessageParameter(reinterpret_cast<void*>(lParam));
        }
        wParam = 0;
        lParam = 0;
    }

    const unsigned nMessage;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

constexpr int kTimerIds[] = {
    ENUM_TIMER_IDENTIFY_USB,   ENUM_TIMER_NO_DEVICE,     ENUM_TIMER_IDENTIFY_SERIAL,
    ENUM_TIMER_START_RUN,      ENUM_TIMER_FW_RESET_WAIT, ENUM_TIMER_STEP_TICK,
    ENUM_TIMER_APPLY_SETTINGS, ENUM_TIMER_FW_UPDATE,     ENUM_TIMER_SERIAL_RESTART,
    ENUM_TIMER_AUTO_CLOSE,
};

void PauseMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// PumpMessagesBriefly of the link: the window thread processes its events for the given
// time, every other thread pauses.
void PumpStationEvents(int ms) {
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        return;
    }
    PauseMs(ms);
}

// Every step group this station is built with.
void RegisterAllSteps() {
    RegisterStationSteps();
    RegisterPanelSteps();
    // The panel steps' serial tail and sensing refresh go through the bridge.
    PanelSerialLink bridge;
    bridge.sendCommand = [](LinkContext& link, std::uint8_t command, const std::uint8_t* payload,
                            int length) {
        return SendBridgeCommand(link, command, payload, length) == 1;
    };
    bridge.clearRing = ClearBridgeRing;
    bridge.readVersion = [](MainWindow& window) { DongleQuery(window.Link(), 0); };
    bridge.readPanelSize = [](MainWindow& window) { DongleQuery(window.Link(), 1); };
    SetPanelSerialLink(bridge);
    RegisterDrawingSteps();
}

std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Steps during which the controller leaves the bus on purpose (reset, update).
bool RestartsTheController(int step) {
    return step == ENUM_TEST_STEP_TEST_FWRESET || step == ENUM_TEST_STEP_TEST_FWUPDATE ||
           step == ENUM_TEST_STEP_TEST_BOOTUPDATE;
}

// Whether a controller of the identifiers the device link last opened is on the bus now:
// a handle of its own is opened and closed again, the device link's own is left alone.
bool ControllerOnBus() {
    std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
    const int vid = DG_GetVID();
    const int pid = DG_GetPID();
    if (vid == 0 && pid == 0) {
        return false;
    }
    DG_HANDLE handle = nullptr;
    if (OpenHidDevice(&handle, vid, pid) != 1 || handle == nullptr) {
        return false;
    }
    DG_CloseHandle(handle);
    return true;
}

// "[SERIALPORT]" names the port to open; -1 asks for a search.
int ConfiguredSerialPort() {
    return ext_stConfig.nSERIALPORT >= 0 ? ext_stConfig.nSERIALPORT : -1;
}

} // namespace

Station::Station(StationFolders folders, QObject* parent)
    : QObject(parent), m_stFolders(std::move(folders)) {
    if (m_stFolders.strProgramFolder.empty()) {
        m_stFolders.strProgramFolder = QCoreApplication::applicationDirPath().toStdString();
    }
    for (int id : kTimerIds) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimerExpired(id); });
        m_mapTimers[id] = timer;
    }
    m_fnFlashStarter = StartFlashProgrammingThread;
    MakeResults(StationResultsTiming{});
    SetIdentifierSink(DG_SetVID, DG_SetPID);
    SetMessagePump(PumpStationEvents);
    InstallStepListHook();
}

void Station::MakeResults(const StationResultsTiming& timing) {
    StationResultsHooks hooks;
    // Both hooks may be called on the uploader thread: they post to the window thread.
    hooks.message = [this](const std::string& text) {
        const std::string line = text + "\r\n";
        if (QThread::currentThread() == thread()) {
            Panel().AppendMessage(line);
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, line] {
                if (m_bAlive) {
                    Panel().AppendMessage(line);
                }
            },
            Qt::QueuedConnection);
    };
    hooks.waitingChanged = [this](long long waiting) {
        QMetaObject::invokeMethod(
            this, [this, waiting] { emit lineDbWaitingChanged(waiting); }, Qt::QueuedConnection);
    };
    m_pResults = std::make_unique<StationResults>(
        m_stFolders.strProgramFolder,
        m_stFolders.strWorkingFolder.empty() ? std::string(".") : m_stFolders.strWorkingFolder,
        std::move(hooks), timing);
}

void Station::SetResultsTiming(const StationResultsTiming& timing) {
    MakeResults(timing);
}

Station::~Station() {
    m_bAlive = false;
    // The uploader first: none of its calls may reach a station that is going.
    m_pResults->Stop();
    for (auto& [id, timer] : m_mapTimers) {
        timer->stop();
    }
    // A run still going would outlive the object it was handed: take its controller away
    // (the run loop ends when the state leaves 4) and give it a bounded time to finish.
    if (IsTestRunThreadActive()) {
        ext_stTestPara.bTestStart = false;
        nDeviceState = DEVICE_STATE_NONE;
        WaitForRunThread(5000);
    }
    if (!StopFlashThread(5000)) {
        std::fprintf(stderr, "station: the flash programming thread did not end\n");
    }
    // The bridge's receive thread is joined before the LinkContext it fills goes.
    CloseSerialBridge(m_stLink);
    SetMessagePump(nullptr);
    if (m_bLinkSetUp) {
        DG_UnRegHidDevNotify();
        std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
        DG_Close();
        // DG_Close ends only the current device; the other devices DG_Open listed (a second
        // controller, one never identified) are closed with the list.
        DG_CloseAll();
    }
}

void Station::WaitForRunThread(int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (IsTestRunThreadActive() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        PauseMs(5);
    }
    if (IsTestRunThreadActive()) {
        std::fprintf(stderr, "station: the run thread did not end within %d ms\n", milliseconds);
    }
}

StartupCheck Station::Initialise() {
    SetRunMenuState(true);
    CreateWorkFolders(m_stFolders);
    RemoveStaleWriteTemporariesOf(m_stFolders);
    SetConfigDefaults();
    // Read once now, so that the link set-up, [AUTOSTART] and the TEST button see the
    // configuration of this station from the start rather than the defaults.
    StationOps().ReadConfigFile(m_stFolders.strProgramFolder);
    m_pResults->Start();
    BindToPort();
    Panel().FillTestList();
    Panel().SetFwFileText(ext_stConfig.strFWFILE);
    ResetDeviceState();
    ResetTestPara();
    RegisterAllSteps();

    const int daemon = IsProcessRunning("KovDaemon.exe");
    const int scope = daemon == 1 ? 0 : IsProcessRunning("KovScope");
    if (daemon < 0 || scope < 0) {
        return StartupCheck::NoProcessTable;
    }
    if (daemon == 1 || scope == 1) {
        DebugTrace("KovDaemon or KovScope is running.\n");
        return StartupCheck::BlockingProcess;
    }
    ArmStartupTimers(*this);
    return StartupCheck::Ok;
}

void Station::BindToPort() {
    const LineConfig& line = m_pResults->Line();
    // The port as Devgate compares it (blanks around cut, upper-cased), so that the records of
    // one socket name it alike however it was typed.
    std::string port = m_optPortOption ? *m_optPortOption : line.strPort;
    port.erase(0, port.find_first_not_of(" \t\r\n"));
    port.erase(port.find_last_not_of(" \t\r\n") + 1);
    std::transform(port.begin(), port.end(), port.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    m_strBoundPort = port;
    // The library keeps the filter for the process: a station that is not bound must not
    // inherit an earlier one.
    DG_SetInstanceFilter(m_strBoundPort.empty() ? nullptr : m_strBoundPort.c_str());
    m_pResults->SetSocket(m_strBoundPort);
    m_nResetSettleMs = line.nResetSettleMs;
    if (!m_strBoundPort.empty()) {
        Panel().AppendMessage("Bound to port " + m_strBoundPort + "\r\n");
        DebugTrace("bound to port %s\n", m_strBoundPort.c_str());
    }
    if (m_nResetSettleMs >= 0) {
        Panel().AppendMessage("[RESET_SETTLE_MS] " + std::to_string(m_nResetSettleMs) +
                              ": the firmware-reset wait ends that long after the controller is "
                              "back\r\n");
    }
}

void Station::SetupDeviceLink() {
    // Once, at the first paint; later links come from device-change events.
    if (m_bSetupDone) {
        return;
    }
    m_bSetupDone = true;
    if (ext_stConfig.nPROTOCOL == 0) {
        DG_ResetVID();
        PauseMs(10);
        DG_ResetPID();
        PauseMs(10);
        ReadVidPidFile(m_stFolders.strWorkingFolder);
        if (DG_RegHidDevNotify(this) == 0) {
            DG_RegHidDevNotify(this);
            DebugTrace("DG_RegHidDevNotify( this->GetSafeHwnd() );\n");
        }
        m_bLinkSetUp = true;
        PauseMs(10);
        int opened = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
            opened = DG_Open(this, nullptr, 0, nullptr, 0);
        }
        m_bControllerOpen = opened == 1;
        if (opened == 0) {
            DebugTrace("DG_Open( this->GetSafeHwnd(), NULL, NULL );\n");
        }
    } else if (ext_stConfig.nPROTOCOL == 1) {
        // Serial ports come and go as device-change events too.
        if (DG_RegHidDevNotify(this) != 0) {
            m_bLinkSetUp = true;
        }
        if (StationOps().OpenSerialBridge(ConfiguredSerialPort(), m_stLink) != 0) {
            bDeviceArrived = true;
            KillTimer(ENUM_TIMER_IDENTIFY_SERIAL);
            SetTimer(ENUM_TIMER_IDENTIFY_SERIAL, 100);
        } else {
            // No bridge at start: the window says so rather than leaving its first state.
            Panel().SetStatusLabel("I2C Disconnect", kCaptionColour, kCaptionPoints);
        }
    }
}

TestButtonResult Station::TestButton() {
    if (m_bRunEndCheckPending) {
        RecheckControllerAfterRun();
    }
    const TestButtonResult result = ::TestButton(*this);
    if (result == TestButtonResult::RunRequested ||
        result == TestButtonResult::SerialStartRequested) {
        MarkCycleStart();
    }
    return result;
}

void Station::MarkCycleStart() {
    m_nCycleStartNs = SteadyNowNs();
}

void Station::CancelAutoClose() {
    if (ext_stConfig.nAUTOCLOSE == 1) {
        ext_stConfig.nAUTOCLOSE = 0;
        Panel().AppendMessage(kAutoCloseCancelledLine);
    }
}

void Station::OnRunEnded() {
    m_nVerdictNs = SteadyNowNs();
    m_bRunEndCheckPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_bAlive && m_bRunEndCheckPending) {
                RecheckControllerAfterRun();
            }
        },
        Qt::QueuedConnection);
}

ControllerAfterRun Station::RecheckControllerAfterRun() {
    const bool runEnded = m_bRunEndCheckPending.exchange(false);
    ControllerAfterRun seen = ControllerAfterRun::Present;
    if (ext_stConfig.nPROTOCOL == 0 && m_bLinkSetUp) {
        if (!ControllerOnBus()) {
            seen = ControllerAfterRun::Gone;
        } else if (m_bControllerLostInRun && RunKnowsItsReturnedController()) {
            seen = ControllerAfterRun::BackAndKnown;
        } else if (m_bControllerLostInRun) {
            seen = ControllerAfterRun::Returned;
            if (!m_bControllerOpen) {
                // Back on the bus before its arrival notice: open it as the notice would.
                std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
                m_bControllerOpen = DG_Open(this, nullptr, 0, nullptr, 0) == 1;
            }
        }
    }
    if (seen == ControllerAfterRun::Gone) {
        m_bUnpluggedSinceRun = true;
        if (!m_bDisconnectSaid) {
            Panel().AppendMessage(kControllerDisconnectedLine);
        }
    }
    m_bControllerLostInRun = false;
    m_bRunControllerBack = false;
    m_bDisconnectSaid = false;
    ShowControllerAfterRun(*this, seen);

    if (runEnded) {
        const bool ok = !AnyStepNg();
        const std::int64_t verdictNs = m_nVerdictNs.load();
        const qint64 cycleMs = m_nCycleStartNs != 0 && verdictNs > m_nCycleStartNs
                                   ? (verdictNs - m_nCycleStartNs) / 1000000
                                   : 0;
        m_nCycleStartNs = 0;
        emit runFinished(ok, cycleMs);
    }
    return seen;
}

bool Station::RunKnowsItsReturnedController() const {
    if (!m_bRunControllerBack || !m_bControllerOpen || !m_optRunController ||
        ext_stTestPara.bControllerChanged) {
        return false;
    }
    // The reset passed (timer 1006 saw the controller back); an update changes what the
    // controller reports, so after one it is identified afresh.
    if (TestResults.Get(ENUM_TEST_STEP_TEST_FWRESET) != 0 ||
        TestResults.Get(ENUM_TEST_STEP_TEST_BOOTUPDATE) != -1 ||
        TestResults.Get(ENUM_TEST_STEP_TEST_FWUPDATE) != -1) {
        return false;
    }
    // The device the transfers go to now is that controller: same instance, same serial.
    const std::optional<ControllerIdentity> current = TransferControllerIdentity();
    return current && current->strInstanceId == m_optRunController->strInstanceId &&
           current->strSerialNumber == m_optRunController->strSerialNumber;
}

void Station::ClearRunRequest() {
    ext_stTestPara.bTestStart = false;
    KillTimer(ENUM_TIMER_FW_RESET_WAIT);
}

void Station::SetFlashThreadStarter(FlashThreadStarter starter) {
    m_fnFlashStarter = std::move(starter);
}

void Station::SetTimer(int id, int periodMs) {
    if (QThread::currentThread() == thread()) {
        ArmTimer(id, periodMs);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, id, periodMs] { ArmTimer(id, periodMs); }, Qt::QueuedConnection);
}

void Station::KillTimer(int id) {
    if (QThread::currentThread() == thread()) {
        StopTimer(id);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, id] { StopTimer(id); }, Qt::QueuedConnection);
}

void Station::ArmTimer(int id, int periodMs) {
    if (!m_bAlive) {
        return;
    }
    auto found = m_mapTimers.find(id);
    if (found == m_mapTimers.end()) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimerExpired(id); });
        found = m_mapTimers.emplace(id, timer).first;
    }
    found->second->start(periodMs);
}

void Station::StopTimer(int id) {
    if (auto found = m_mapTimers.find(id); found != m_mapTimers.end()) {
        found->second->stop();
    }
}

bool Station::IsTimerActive(int id) const {
    const auto found = m_mapTimers.find(id);
    return found != m_mapTimers.end() && found->second->isActive();
}

void Station::OnTimerExpired(int id) {
    if (m_bAlive) {
        OnRunControlTimer(*this, id);
    }
}

void Station::CloseProgram() {
    QMetaObject::invokeMethod(
        this, [this] { emit closeRequested(); }, Qt::QueuedConnection);
}

void Station::UpdateDeviceIds() {
    // The identifier piece of "hardware : instance" is the one that names the vendor.
    std::string ids;
    std::size_t start = 0;
    const std::string& text = m_strLastDevice;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        std::string piece = text.substr(start, end - start);
        const auto first = piece.find_first_not_of(' ');
        const auto last = piece.find_last_not_of(' ');
        piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
        if (piece.find("VID") != std::string::npos) {
            ids = piece;
            break;
        }
        start = end + 1;
    }
    Panel().SetDeviceIds(ids);
}

void Station::SetRunMenuState(bool idle) {
    if (QThread::currentThread() == thread()) {
        m_bIdle = idle;
        emit runMenuStateChanged(idle);
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, idle] {
            m_bIdle = idle;
            emit runMenuStateChanged(idle);
        },
        Qt::QueuedConnection);
}

void Station::RepaintWindow() {
    emit repaintRequested();
}

bool Station::StartRunThread() {
    // A run that no press started (an automatic start, a repetition) counts from here.
    if (m_nCycleStartNs == 0) {
        MarkCycleStart();
    }
    // The run goes with the controller it starts with (none to keep over the serial link).
    ext_stTestPara.bControllerLeft = false;
    ext_stTestPara.bControllerChanged = false;
    m_bRunControllerBack = false;
    m_optRunController.reset();
    m_bUnpluggedSinceRun = false;
    if (ext_stConfig.nPROTOCOL == 0) {
        m_optRunController = TransferControllerIdentity();
    }
    return StartTestRunThread(*this) == 1;
}

bool Station::KeepRunOnItsController(int listed) {
    if (!m_optRunController || !IsTestRunThreadActive()) {
        return listed == 1;
    }
    switch (KeepRunController(*m_optRunController, listed)) {
    case RunControllerState::Present:
        ext_stTestPara.bControllerLeft = false;
        if (m_bControllerLostInRun) {
            // Back from the firmware reset, which is what the reset waits for; a controller
            // lost in any other step is identified again after the run.
            m_bRunControllerBack = ext_stTestPara.nRunningStep == ENUM_TEST_STEP_TEST_FWRESET;
        }
        return true;
    case RunControllerState::Away:
        ext_stTestPara.bControllerLeft = true;
        m_bRunControllerBack = false;
        return false;
    case RunControllerState::Replaced:
        // The other controller is no controller of this run; the look at the bus after
        // the run opens and identifies it.
        ext_stTestPara.bControllerLeft = true;
        ext_stTestPara.bControllerChanged = true;
        m_bRunControllerBack = false;
        return false;
    }
    return false;
}

bool Station::StartFlashThread(bool tableImage) {
    return m_fnFlashStarter ? m_fnFlashStarter(*this, tableImage) : false;
}

void Station::OnControllerIdentified() {
    // The picture the last run left belongs to its panel: another controller clears it (one
    // that cannot be told apart counts as another). The run's own controller keeps it.
    std::optional<ControllerIdentity> identified;
    if (ext_stConfig.nPROTOCOL == 0) {
        std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
        identified = TransferControllerIdentity();
    }
    if (m_bUnpluggedSinceRun || !m_optRunController || !identified ||
        !SameController(*m_optRunController, *identified)) {
        Panel().ClearRunPicture();
    }
    emit controllerIdentified();
}

bool Station::SelectNextDevice() {
    if (ext_stConfig.nPROTOCOL != 0 || m_vecListedDevices.empty()) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
    // The device that did not answer: the one selected here last, else the library's
    // current device, the first listed for the identifiers in force.
    auto silent = std::find_if(m_vecListedDevices.begin(), m_vecListedDevices.end(),
                               [](const ListedDevice& d) { return d.bSelected; });
    if (silent == m_vecListedDevices.end()) {
        char current[32];
        std::snprintf(current, sizeof current, "VID_%04X&PID_%04X", DG_GetVID() & 0xFFFF,
                      DG_GetPID() & 0xFFFF);
        silent = std::find_if(
            m_vecListedDevices.begin(), m_vecListedDevices.end(),
            [&](const ListedDevice& d) { return !d.bTried && d.strHardwareId == current; });
    }
    if (silent == m_vecListedDevices.end()) {
        silent = m_vecListedDevices.begin();
    }
    silent->bTried = true;
    silent->bSelected = false;
    // Without a current device every transfer goes to the selected list entry.
    DG_Close();
    for (ListedDevice& next : m_vecListedDevices) {
        if (next.bTried) {
            continue;
        }
        next.bTried = true;
        // A device gone since it was listed is not selected (0): the next one is tried.
        if (DG_SelectDevice(next.strHardwareId.c_str(), next.strInstanceId.c_str()) != 1) {
            DebugTrace("identification: %s : %s is gone, skipped\n", next.strHardwareId.c_str(),
                       next.strInstanceId.c_str());
            continue;
        }
        DebugTrace("identification: %s : %s does not answer, trying %s : %s\n",
                   silent->strHardwareId.c_str(), silent->strInstanceId.c_str(),
                   next.strHardwareId.c_str(), next.strInstanceId.c_str());
        next.bSelected = true;
        m_strLastDevice = next.strHardwareId + " : " + next.strInstanceId;
        return true;
    }
    return false;
}

bool Station::LineDbConfigured() const {
    return m_pResults->LineDbOn();
}

long long Station::LineDbWaiting() const {
    return m_pResults->Waiting();
}

bool Station::FinishLineDbUploads(int milliseconds) {
    return m_pResults->FinishUploads(std::chrono::milliseconds(milliseconds));
}

void Station::OnTestLogWriting() {
    m_pResults->BeforeLog();
}

void Station::OnTestLogWritten(const std::string& path) {
    // The local store's record of the run; the uploader is only woken, never waited for.
    m_pResults->AfterLog(path);
    const QString text = QString::fromStdString(path);
    QMetaObject::invokeMethod(
        this, [this, text] { emit testLogWritten(text); }, Qt::QueuedConnection);
}

void Station::OnTestLogFailed() {
    ++m_nTestLogFailures;
    // Queued also from the window thread (the no-device watchdog): the box opens once the
    // caller is done, never inside a timer handler or a panel call of the run thread.
    const std::string text =
        "Log write failed!\nThis run's log was not written below " +
        (std::filesystem::path(m_stFolders.strProgramFolder) / "Log").string() +
        "\n(see the message list).";
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            Dialogs().MessageBox(text);
            emit testLogFailed();
        },
        Qt::QueuedConnection);
}

void Station::PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    // postEvent takes ownership of the event, and is safe from any thread.
    QCoreApplication::postEvent(this, new DeviceMessage(message, wParam, lParam));
}

bool Station::event(QEvent* event) {
    if (event->type() != kDeviceMessageEvent) {
        return QObject::event(event);
    }
    auto* message = static_cast<DeviceMessage*>(event);
    if (!m_bAlive) {
        return true;
    }
    switch (message->nMessage) {
    case WM_ADD_DEVICE:
        if (message->wParam != 0 && message->lParam != 0) {
            m_vecListedDevices.push_back({reinterpret_cast<const char*>(message->wParam),
                                          reinterpret_cast<const char*>(message->lParam)});
        }
        OnAddDevice(reinterpret_cast<const char*>(message->wParam),
                    reinterpret_cast<const char*>(message->lParam));
        break;
    case WM_CLEAR_DEVICE:
        // A new listing: every device may be tried again, with a fresh bounded wait.
        m_vecListedDevices.clear();
        m_bIdentifyWaiting = false;
        m_bIdentifyUnansweredTold = false;
        OnClearDevice();
        break;
    case WM_DEVICECHANGE:
        OnDeviceChange(static_cast<unsigned>(message->wParam),
                       reinterpret_cast<const DG_DeviceChangeRecord*>(message->lParam));
        break;
    default:
        break;
    }
    message->Free();
    return true;
}

void Station::OnAddDevice(const char* hardwareId, const char* instanceId) {
    if (ext_stConfig.nPROTOCOL != 0) {
        return;
    }
    const std::string text =
        std::string(hardwareId ? hardwareId : "") + " : " + (instanceId ? instanceId : "");
    DebugTrace("WM_ADD_DEVICE %s\n", text.c_str());
    if (hardwareId && instanceId && text.size() > 16) {
        m_strLastDevice = text;
        bDeviceArrived = true;
        KillTimer(ENUM_TIMER_IDENTIFY_USB);
        SetTimer(ENUM_TIMER_IDENTIFY_USB, 100);
    }
}

void Station::OnClearDevice() {
    if (ext_stConfig.nPROTOCOL != 0 || ext_stTestPara.bTestStart) {
        return;
    }
    // The open of the look at the bus after a run clears the list too: the run's verdict
    // stays on the label while the controller found there is identified.
    if (!m_bKeepVerdictOnLabel) {
        Panel().SetStatusLabel("", kCaptionColour, kCaptionPoints);
    }
    nDeviceState = DEVICE_STATE_NONE;
    // Nothing of the controller that was there stays beside "Device Empty", as after a run
    // whose controller left.
    Panel().SetDeviceIds("");
    Panel().SetDeviceSize(0, 0);
    Panel().SetFwVersionText("");
    Panel().SetBootVersionText("");
    RepaintWindow();
}

void Station::OnDeviceChange(unsigned eventCode, const DG_DeviceChangeRecord* record) {
    if (eventCode == DBT_DEVICEARRIVAL) {
        DebugTrace("arrival\n");
    }
    if (ext_stConfig.nPROTOCOL == 1) {
        OpenSerialAfterChange();
        return;
    }
    const bool deviceEvent =
        eventCode == DBT_DEVICEARRIVAL || eventCode == DBT_DEVICEREMOVECOMPLETE;
    if (ext_stConfig.nPROTOCOL != 0 || !deviceEvent || record == nullptr ||
        record->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        return;
    }
    char hardwareId[DG_TEXT_MAX] = "";
    char instanceId[DG_TEXT_MAX] = "";
    const int changed =
        DG_DeviceCheck(record, hardwareId, sizeof hardwareId, instanceId, sizeof instanceId);
    DebugTrace("Device Check : %s\n", hardwareId);
    if (changed == 1) {
        DebugTrace("DG_Open\n");
        {
            std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
            m_bControllerOpen = KeepRunOnItsController(DG_Open(this, nullptr, 0, nullptr, 0));
        }
        if (!ext_stTestPara.bTestStart && !m_bControllerOpen) {
            m_bUnpluggedSinceRun = true;
        }
        // The clearing notice that follows is ignored during a run: the operator is told
        // here, unless the running step restarts the controller on purpose.
        if (ext_stTestPara.bTestStart && !m_bControllerOpen) {
            m_bControllerLostInRun = true;
            if (!m_bDisconnectSaid && !RestartsTheController(ext_stTestPara.nRunningStep)) {
                m_bDisconnectSaid = true;
                Panel().AppendMessage(kControllerDisconnectedLine);
            }
        }
        // Its return is said too, so the operator knows the run has its controller again
        // (a later loss is said again).
        if (ext_stTestPara.bTestStart && m_bControllerOpen && m_bDisconnectSaid) {
            m_bDisconnectSaid = false;
            Panel().AppendMessage(kControllerBackLine);
        }
    }
}

void Station::OpenSerialAfterChange() {
    // The bridge is never re-opened under a requested or running run.
    if (ext_stTestPara.bTestStart) {
        return;
    }
    if (StationOps().OpenSerialBridge(ConfiguredSerialPort(), m_stLink) != 0) {
        bDeviceArrived = true;
        KillTimer(ENUM_TIMER_IDENTIFY_SERIAL);
        SetTimer(ENUM_TIMER_IDENTIFY_SERIAL, 100);
        return;
    }
    Panel().SetStatusLabel("I2C Disconnect", kCaptionColour, kCaptionPoints);
    nDeviceState = DEVICE_STATE_NONE;
    Panel().SetDeviceIds("");
}

int IsProcessRunning(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator processes("/proc", error);
    if (error) {
        return -1;
    }
    for (const auto& entry : processes) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // The executable's file name; the short command name when the link is not ours
        // to read.
        std::string exe = fs::read_symlink(entry.path() / "exe", error).filename().string();
        if (error || exe.empty()) {
            error.clear();
            std::FILE* comm = std::fopen((entry.path() / "comm").c_str(), "r");
            if (!comm) {
                continue;
            }
            char buffer[64] = {};
            if (std::fgets(buffer, sizeof buffer, comm)) {
                exe = buffer;
            }
            std::fclose(comm);
            if (!exe.empty() && exe.back() == '\n') {
                exe.pop_back();
            }
        }
        if (exe.compare(0, name.size(), name) == 0 && exe.size() >= name.size()) {
            Dialogs().MessageBox(name + " is Current Runnig");
            return 1;
        }
    }
    return 0;
}

void CreateWorkFolders(const StationFolders& folders) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path working = folders.strWorkingFolder.empty() ? "." : folders.strWorkingFolder;
    for (const char* name : {"Reference", "Log", "Configs"}) {
        fs::create_directories(working / name, error);
    }
    if (!folders.strProgramFolder.empty()) {
        for (const char* name : {"Configs", "Log"}) {
            fs::create_directories(fs::path(folders.strProgramFolder) / name, error);
        }
    }
}

int RemoveStaleWriteTemporariesOf(const StationFolders& folders) {
    namespace fs = std::filesystem;
    // A write takes milliseconds: a temporary file a minute old belongs to a killed writer.
    constexpr std::chrono::seconds kStale(60);
    std::vector<fs::path> roots = {
        folders.strWorkingFolder.empty() ? fs::path(".") : fs::path(folders.strWorkingFolder)};
    if (!folders.strProgramFolder.empty()) {
        roots.emplace_back(folders.strProgramFolder);
    }
    int removed = 0;
    for (const fs::path& root : roots) {
        removed += RemoveStaleWriteTemporaries((root / "Configs").string(), kStale);
        removed += RemoveStaleWriteTemporaries((root / "Log").string(), kStale);
        std::error_code error;
        for (fs::directory_iterator entry(root / "Log", error), end; !error && entry != end;
             entry.increment(error)) {
            std::error_code typeError;
            if (entry->is_directory(typeError) && !entry->is_symlink(typeError)) {
                removed += RemoveStaleWriteTemporaries(entry->path().string(), kStale);
            }
        }
    }
    return removed;
}
