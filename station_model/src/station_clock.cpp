/*
 * Supplies sleeping and a millisecond clock, either of which can be replaced by a hook. The hooks
 * are atomics, so threads may read them while SetStationClock changes them.
 */
#include "station_model/station_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<void (*)(int)> sleepHook{nullptr};
std::atomic<long long (*)()> nowHook{nullptr};

} // namespace

void SetStationClock(const StationClock& clock) {
    // Two separate stores: a thread may briefly see the new sleep with the old clock. A null
    // member brings back the real function.
    sleepHook = clock.sleep;
    nowHook = clock.nowMs;
}

bool StationSleepReplaced() {
    return sleepHook.load() != nullptr;
}

void StationSleep(int milliseconds) {
    if (const auto sleep = sleepHook.load()) {
        sleep(milliseconds);
        return;
    }
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

long long StationNowMs() {
    if (const auto now = nowHook.load()) {
        return now();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
