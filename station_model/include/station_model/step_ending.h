// How a step ends, for every step and every thread that ends one: its comment and result,
// and the driver's next dispatch value with its mirror in the main window.
#pragma once

#include <string>

#include "station_model/main_window.h"
#include "station_model/run_state.h"

// The driver's dispatch value and its mirror in the main window: every writer writes both.
inline void SetDispatch(MainWindow& wnd, int value) {
    ext_stTestPara.nTestStep = value;
    wnd.m_nCurrentTest = value;
}

// Writes the step's comment (when given) before its result, so that a thread polling the
// result finds the comment in place. A step without a result slot records nothing.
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

// The boot loader and firmware updates: steps that run on the flash programming thread,
// with no step time-out of the driver.
inline bool IsUpdateStep(int id) {
    return id == ENUM_TEST_STEP_TEST_BOOTUPDATE || id == ENUM_TEST_STEP_TEST_FWUPDATE;
}
