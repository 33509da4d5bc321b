// UpdateFailed, the programming threads' waits, their common start and the thread starter.
#include "firmware/flash_programming.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "flash_internal.h"
#include "link/records.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"
#include "station_model/step_ending.h"

std::atomic<int> nUpdateRetry{0};

namespace {

std::atomic<bool> stopRequested{false};

// Sleeps in short slices so that a stop request ends a long wait (an erase of up to 10 s)
// promptly.
void DefaultSleep(int ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopRequested) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10)));
    }
}

// The one programming thread and its state.
struct FlashThread {
    std::mutex mutex; //!< Protects thread (starts and stops come from the window thread)
    std::thread thread;
    std::atomic<bool> bActive{false};

    ~FlashThread() {
        // Program exit: a thread still running must not outlive the process's records.
        stopRequested = true;
        std::lock_guard lock(mutex);
        if (!thread.joinable()) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (bActive && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (bActive) {
            thread.detach(); // blocked in a panel call whose window is gone
        } else {
            thread.join();
        }
    }
};

FlashThread& Holder() {
    static FlashThread holder;
    return holder;
}

// Waits, pumping the station's events, until the thread has left its routine.
bool WaitForThreadEnd(FlashThread& holder, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (holder.bActive && std::chrono::steady_clock::now() < deadline) {
        PumpMessagesBriefly();
    }
    if (holder.bActive) {
        return false;
    }
    if (holder.thread.joinable()) {
        holder.thread.join();
    }
    return true;
}

} // namespace

namespace flash {

UsbRequest MakeRequest(std::uint8_t code) {
    UsbRequest request{};
    request[0] = code;
    return request;
}

UsbReply SeedReply(const UsbRequest& request) {
    UsbReply reply{};
    std::copy(request.begin(), request.end(), reply.begin());
    return reply;
}

bool StopRequested() {
    return stopRequested;
}

bool Pause(int ms) {
    if (stopRequested) {
        return false;
    }
    if (ms > 0) {
        // A test's sleep takes the whole pause; the real one is sliced to notice a stop.
        if (StationSleepReplaced()) {
            StationSleep(ms);
        } else {
            DefaultSleep(ms);
        }
    }
    return !stopRequested;
}

void DebugLine(const std::string& line) {
    LinkDebugLine(line);
}

std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void ShowProgress(double percent) {
    if (!stopRequested) {
        Panel().SetUpdateProgressText(FormatUpdateProgress(percent));
    }
}

int UpdateStepOf(const MainWindow& wnd) {
    return wnd.m_bBootUpdate ? ENUM_TEST_STEP_TEST_BOOTUPDATE : ENUM_TEST_STEP_TEST_FWUPDATE;
}

void FinishUpdateStep(MainWindow& wnd, int result, const std::string* comment, int next) {
    const int step = UpdateStepOf(wnd);
    ext_stTestPara.nRunningStep = step;
    RecordStep(step, result, comment);
    SetDispatch(wnd, next);
}

bool EnterDfuMode(MainWindow& wnd) {
    if (nDeviceState != DEVICE_STATE_NONE) {
        const UsbRequest request = MakeRequest(USB_CMD_ENTER_DFU);
        WriteRequest(request.data(), true);
    }
    if (!PumpMessagesFor(500)) {
        return false;
    }
    // A mode left from an earlier answer does not count when the controller is silent now.
    const int answer = GetDeviceMode(wnd.Link(), 0);
    const int mode = wnd.Link().nMode;
    return answer != -1 && (mode == 2 || mode == 3);
}

void DfuModeNotFound(MainWindow& wnd) {
    if (stopRequested) {
        return;
    }
    const int tries = ++wnd.m_nDfuRetry;
    if (tries > kMaxDfuRetries) {
        Panel().AppendMessage("Enter DFU Mode Fail\r\n");
        wnd.m_nDfuRetry = 0;
        const std::string comment = "Enter DFU Mode Fail";
        FinishUpdateStep(wnd, 1, &comment, ENUM_TEST_STEP_TEST_ERROR);
        return;
    }
    DebugLine(Format("Please, Change DFU Mode!(%d , %d)\n", wnd.Link().nMode.load(), tries));
    wnd.SetTimer(ENUM_TIMER_FW_UPDATE, 100);
    // Last: timer 1010 may start the next attempt as soon as this is clear.
    wnd.m_bFlashRunning = false;
}

} // namespace flash

void ResetUpdateRetry() {
    nUpdateRetry = 0;
}

int UpdateFailed(MainWindow& wnd, const std::string& code) {
    if (stopRequested) {
        return 0;
    }
    if (nUpdateRetry < kMaxUpdateRetries) {
        const int retry = ++nUpdateRetry;
        flash::DebugLine(flash::Format("Update retry %d after: %s\n", retry, code.c_str()));
        // Last: timer 1010 starts the next attempt as soon as this is clear.
        wnd.m_bFlashRunning = false;
        return 1;
    }
    Panel().AppendMessage(code + "\r\n");
    const std::string comment = wnd.m_bBootUpdate ? "Bootloader Update Fail" : "FW Update Fail";
    nUpdateRetry = 0;
    flash::FinishUpdateStep(wnd, 1, &comment, ENUM_TEST_STEP_TEST_ERROR);
    return 0;
}

bool PumpMessagesFor(int ms) {
    return flash::Pause(ms);
}

std::string FormatUpdateProgress(double percent) {
    return flash::Format("%.2f%%", percent);
}

bool StartFlashProgrammingThread(MainWindow& wnd, bool tableImage) {
    FlashThread& holder = Holder();
    std::lock_guard lock(holder.mutex);
    // The previous attempt cleared m_bFlashRunning as its last act and is leaving now.
    if (!WaitForThreadEnd(holder, 5000)) {
        flash::DebugLine("The previous flash programming thread is still running\n");
        return false;
    }
    stopRequested = false;
    holder.bActive = true;
    try {
        holder.thread = std::thread([&wnd, tableImage] {
            if (tableImage) {
                UpdateTableImage(wnd);
            } else {
                UpdateLegacyImage(wnd);
            }
            Holder().bActive = false;
        });
    } catch (const std::system_error&) {
        holder.bActive = false;
        return false;
    }
    return true;
}

bool IsFlashThreadActive() {
    return Holder().bActive;
}

bool StopFlashThread(int waitMs) {
    FlashThread& holder = Holder();
    std::lock_guard lock(holder.mutex);
    stopRequested = true;
    const bool ended = WaitForThreadEnd(holder, waitMs);
    // A thread that did not end yet keeps the request; the next start clears it anyway.
    if (ended) {
        stopRequested = false;
    }
    return ended;
}
