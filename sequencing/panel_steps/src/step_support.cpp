/*
 * Implements the step protocol: entering clears bTestNext, a pass sets it and dispatches the wait
 * step, a failure dispatches the error step.
 */
#include "step_support.h"

#include <chrono>
#include <thread>

#include "paneltests/panel_size.h"
#include "sequencing/panel_steps/panel_steps.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"
#include "station_model/step_ending.h"

void PanelStepPause(int milliseconds) {
    StationSleep(milliseconds);
}

void EnterPanelStep() {
    ext_stTestPara.bTestNext = false;
    ext_stTestPara.bShowRunData = true;
}

void PassPanelStep(MainWindow& wnd, int nSlot) {
    RecordStep(nSlot, 0);
    SetDispatch(wnd, ENUM_TEST_STEP_TEST_WAIT);
    // Set last, when the slot and the dispatch already hold the outcome.
    ext_stTestPara.bTestNext = true;
}

// Leaves bTestNext untouched, so it is false only if EnterPanelStep ran before.
void FailPanelStep(MainWindow& wnd, int nSlot, const std::string& comment) {
    RecordStep(nSlot, 1, comment);
    SetDispatch(wnd, ENUM_TEST_STEP_TEST_ERROR);
}

bool PanelSizeUsable() {
    return PanelSizeFits(CurrentPanelSize());
}
