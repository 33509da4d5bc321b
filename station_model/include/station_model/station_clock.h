// The station's "now" and its pauses, read by the link, the firmware update, the run driver
// and every step, so that a test replaces both once for the whole station.
//
// Threading: a test installs its clock before it starts what pauses or reads the time, and
// restores the real one after that has ended; the calls themselves are safe on any thread.
#pragma once

#include <cstdint>

struct StationClock {
    // Pauses for the given milliseconds (zero or less: returns at once). nullptr: a real sleep.
    void (*sleep)(int milliseconds) = nullptr;
    // Steady milliseconds, any epoch. nullptr: the system's steady clock.
    long long (*nowMs)() = nullptr;
};

// Installs a clock; a default StationClock{} restores the real sleep and the real time.
void SetStationClock(const StationClock& clock);

// True while a test's sleep is in force (a waiting loop that slices a real sleep then hands
// the whole pause to the test's sleep instead).
bool StationSleepReplaced();

void StationSleep(int milliseconds);
long long StationNowMs();
