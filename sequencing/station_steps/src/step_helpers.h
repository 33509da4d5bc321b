// Step-protocol helpers shared by the station steps (run thread).
#pragma once

#include <algorithm>
#include <string>

#include "link/records.h"
#include "station_model/main_window.h"
#include "station_model/run_state.h"

// Writes the step's comment (when given) before its result, so that a thread polling the
// result finds the comment in place.
inline void RecordStep(int step, int result, const std::string* comment = nullptr) {
    if (step < 0 || step >= kTestSlotCount) {
        return;
    }
    if (comment) {
        TestComments[step] = *comment;
    }
    TestResults[step] = result;
}
inline void RecordStep(int step, int result, const std::string& comment) {
    RecordStep(step, result, &comment);
}
inline void RecordStep(int step, int result, const char* comment) {
    const std::string text(comment);
    RecordStep(step, result, &text);
}

// The driver's dispatch value and its mirror in the main window.
inline void SetNextStep(MainWindow& wnd, int next) {
    ext_stTestPara.nTestStep = next;
    wnd.m_nCurrentTest = next;
}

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
