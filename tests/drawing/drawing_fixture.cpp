/*
 * Sets the station's shared records to a known start before each drawing test and removes the
 * hooks afterwards, and runs a kovsim process for the tests that need a controller. Diagnostic
 * lines arrive through a hook and are kept behind a mutex, as steps and helper threads may run
 * beside the test. A Kovsim is usable once its constructor has seen the ready line; Open then
 * connects to it through Devgate. TearDown closes that connection before the fixture's members are
 * destroyed.
 */
#include "drawing_fixture.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/test_config.h"
#include "devgate/devgate.h"
#include "link/usb_protocol.h"
#include "paneltests/drawing_records.h"
#include "paneltests/panel_records.h"
#include "sequencing/drawing_steps/drawing_steps.h"
#include "sequencing/run_driver.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"

namespace drawingtest {

namespace {

std::mutex debugMutex;
std::vector<std::string> debugLines;

void KeepDebugLine(bool toDebugger, const std::string& line) {
    std::lock_guard lock(debugMutex);
    debugLines.push_back((toDebugger ? "dbg: " : "") + line);
}

// Makes the steps poll without waiting, so a drawing of many polls takes little real time.
void NoSleep(int) {}

} // namespace

std::vector<std::string> DebugLines() {
    std::lock_guard lock(debugMutex);
    return debugLines;
}

void DrawingFixture::SetUp() {
    SetConfigDefaults();
    ResetLinkRecords();
    ResetPanelTestRecords();
    ResetTestPara();
    ResetDrawingState();
    ClearStepTable();
    TestResults.Fill(-1);
    TestComments.Clear();
    nDeviceState = DEVICE_STATE_READY;
    {
        // The kept lines are global and would otherwise carry over from the test before.
        std::lock_guard lock(debugMutex);
        debugLines.clear();
    }
    // The same object serves as panel and as dialogs, since RecordingPanel implements both
    // interfaces.
    SetOperatorInterfaces(&panel, &panel);
    SetDrawingDebugSink(KeepDebugLine);
    SetStationClock({.sleep = NoSleep});
}

void DrawingFixture::TearDown() {
    {
        // Devgate calls are made under the exchange mutex, here as in Kovsim::Open.
        std::lock_guard lock(ExchangeMutex());
        DG_Close();
        DG_CloseAll();
    }
    // The panel is a member of the fixture and is destroyed after TearDown, so the station must
    // not keep pointers to it.
    SetOperatorInterfaces(nullptr, nullptr);
    SetDrawingDebugSink(nullptr);
    // SetUp does not touch the poll limits, so this is what keeps one test's limit of 20 out of
    // the next test.
    SetDrawingPollLimits(0, 0);
    SetStationClock({});
    ClearStepTable();
    ResetTestPara();
    ext_stTestPara.nRunningStep = -1;
}

Kovsim::Kovsim(const std::string& scenarioJson) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kov-drawing-XXXXXX";
    const char* made = ::mkdtemp(pattern); // mode 0700, as the virtual bus wants
    // Each early return leaves bReady_ false, which the caller sees through Ready().
    if (made == nullptr) {
        return;
    }
    strFolder_ = made;
    ::setenv("DEVGATE_SIM_DIR", made, 1);
    const std::string scenario = strFolder_ + "/scenario.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // kovsim starts.
    std::ofstream(scenario) << scenarioJson;
    strLog_ = strFolder_ + "/kovsim.log";

    const char* binaryDir = std::getenv("KOV_BINARY_DIR");
    const std::string program =
        std::string(binaryDir ? binaryDir : KOV_TEST_BINARY_DIR) + "/bin/kovsim";
    int out[2];
    if (::pipe(out) != 0) {
        return;
    }
    pid_ = ::fork();
    // If the exec fails the child leaves with _exit, which skips the exit handlers copied from the
    // test process. Its end of the pipe closes and the parent stops reading without a ready line.
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(program.c_str(), program.c_str(), "--scenario", scenario.c_str(), "--sim-dir",
                strFolder_.c_str(), "--log", strLog_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (strOutput_.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        // Waits in slices of 100 ms so that the ten second deadline is checked even while kovsim
        // stays silent.
        if (::poll(&fd, 1, 100) <= 0) {
            continue;
        }
        char chunk[256];
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        strOutput_.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    bReady_ = strOutput_.rfind("ready ", 0) == 0;
}

Kovsim::~Kovsim() {
    // Also guards the kill: a pid of -1 would signal every process this user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        bool reaped = false;
        for (int i = 0; i < 100 && !reaped; ++i) {
            // With WNOHANG the call returns 0 while the child still runs. 100 tries of 20 ms give
            // it about 2 s before it is killed.
            reaped = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!reaped) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!reaped) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Removed after the process has been reaped, so nothing writes into the folder any more. The
    // error code form does not throw, as a destructor requires.
    if (!strFolder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(strFolder_, ignored);
    }
}

std::vector<std::string> Kovsim::LogLines(const std::string& text) const {
    // Read afresh on each call; a log that does not exist gives an empty list.
    std::ifstream file(strLog_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (line.find(text) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool Kovsim::Open(std::uint16_t vid, std::uint16_t pid) const {
    std::lock_guard lock(ExchangeMutex());
    DG_ResetVID();
    DG_ResetPID();
    DG_SetVID(vid);
    DG_SetPID(pid);
    // The product id is compared too, so opening some other device does not count as success.
    return DG_OpenNoHWnd(nullptr, 0, nullptr, 0) == 1 && DG_GetPID() == pid;
}

} // namespace drawingtest
