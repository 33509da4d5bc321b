/*
 * Puts the link code on test hooks before each test and takes them off afterwards. SetUp resets
 * the records and the configuration, then routes sleeps, pumps and debug lines into counters and a
 * list that share one mutex. Connect starts a scripted device under a fresh name, sets Devgate's
 * identifier filters to match it and opens it through DG_Open. TearDown closes Devgate first, then
 * destroys the device and clears the hooks.
 */
#include "link_fixture.h"

#include <atomic>

#include "config/test_config.h"
#include "devgate/devgate.h"
#include "devgate/window_sink.h"
#include "link/records.h"
#include "link/usb_protocol.h"
#include "station_model/station_clock.h"

namespace linktest {

namespace {

std::mutex waitMutex;
WaitCounts waitCounts;
std::vector<std::string> debugLines;

void CountSleep(int ms) {
    std::lock_guard lock(waitMutex);
    ++waitCounts.sleeps;
    waitCounts.sleptMs += ms;
}

void CountPump(int) {
    std::lock_guard lock(waitMutex);
    ++waitCounts.pumps;
}

void KeepDebugLine(const std::string& line) {
    std::lock_guard lock(waitMutex);
    debugLines.push_back(line);
}

// DG_Open posts a WM_ADD_DEVICE per device with texts the receiver frees.
class FreeingSink final : public devgate::WindowSink {
public:
    bool IsWindow() const override { return true; }
    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message == WM_ADD_DEVICE) {
            DG_FreeMessageParameter(reinterpret_cast<void*>(wParam));
            DG_FreeMessageParameter(reinterpret_cast<void*>(lParam));
        } else if (message == WM_DEVICECHANGE) {
            DG_FreeMessageParameter(reinterpret_cast<void*>(lParam));
        }
    }
};

FreeingSink sink;

std::atomic<int> clockStepMs{0};
std::atomic<int> clockLooks{0};
std::atomic<long long> clockNowMs{0};

// Advances before it returns: after UseSteppingClock(100) the first look gives 1000100 and the
// second 1000200.
long long SteppingNow() {
    ++clockLooks;
    return clockNowMs += clockStepMs;
}
// Runs on across the tests of the process, so that no two devices share a socket name.
std::atomic<int> deviceSerial{0};

} // namespace

void RecordingOperator::AppendMessage(const std::string& text) {
    std::lock_guard lock(mutex_);
    messages_.push_back(text);
}

void RecordingOperator::MessageBox(const std::string& text, const std::string&) {
    std::lock_guard lock(mutex_);
    boxes_.push_back(text);
}

std::vector<std::string> RecordingOperator::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> RecordingOperator::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

void UseSteppingClock(int stepMs) {
    clockStepMs = stepMs;
    clockLooks = 0;
    clockNowMs = 1'000'000;
    // The sleep hook is named again because a member left out here would be passed as its default.
    SetStationClock({.sleep = CountSleep, .nowMs = SteppingNow});
}

int ClockLooks() {
    return clockLooks;
}

WaitCounts& Waits() {
    return waitCounts;
}

std::vector<std::string> DebugLines() {
    std::lock_guard lock(waitMutex);
    return debugLines;
}

void LinkTest::SetUp() {
    ResetLinkRecords();
    SetConfigDefaults();
    SetOperatorInterfaces(&operator_, &operator_);
    {
        // These records outlive a test; without the clearing, a test would start with the counts
        // of the one before.
        std::lock_guard lock(waitMutex);
        waitCounts = {};
        debugLines.clear();
    }
    SetStationClock({.sleep = CountSleep});
    SetMessagePump(CountPump);
    SetLinkDebugSink(KeepDebugLine);
}

void LinkTest::TearDown() {
    {
        // Devgate is closed while the device still serves its socket, under the mutex that Connect
        // holds when opening.
        std::lock_guard lock(ExchangeMutex());
        DG_Close();
        DG_CloseAll();
    }
    device_.reset();
    SetStationClock({});
    SetMessagePump(nullptr);
    SetLinkDebugSink(nullptr);
    SetOperatorInterfaces(nullptr, nullptr);
}

ScriptedDevice& LinkTest::Connect(std::uint16_t pid) {
    // On a second call the new device is built before the old one is destroyed; the serial number
    // keeps their sockets apart.
    device_ = std::make_unique<ScriptedDevice>(
        SimFolder(), "controller" + std::to_string(deviceSerial++), kTestVid, pid);
    std::lock_guard lock(ExchangeMutex());
    DG_ResetVID();
    DG_ResetPID();
    DG_SetVID(kTestVid);
    DG_SetPID(pid);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(DG_Open(&sink, nullptr, 0, nullptr, 0), 1)
        << "Devgate did not list " << device_->SocketPath();
    EXPECT_EQ(DG_GetPID(), pid);
    return *device_;
}

void LinkTest::SetFirmware(int major, int minor, bool twoChip) {
    ext_stPanelInfo.nFwMajor = major;
    ext_stPanelInfo.nFwMinor = minor;
    ext_stPanelInfo.bTwoChip = twoChip;
}

} // namespace linktest
