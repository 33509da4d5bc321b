// Step-protocol helpers shared by the station steps (run thread).
#pragma once

#include <algorithm>
#include <string>

#include "link/records.h"
#include "station_model/main_window.h"
#include "station_model/run_state.h"
#include "station_model/step_ending.h"

inline bool StepListContains(int step) {
    return std::find(TestStepList.begin(), TestStepList.end(), step) != TestStepList.end();
}

// The version a check found when it scheduled the update that follows it (boot loader or
// firmware), so that the check can be judged again on the version read after the update.
inline std::string& VersionBeforeUpdate(bool boot) {
    static std::string bootVersion;
    static std::string fwVersion;
    return boot ? bootVersion : fwVersion;
}
