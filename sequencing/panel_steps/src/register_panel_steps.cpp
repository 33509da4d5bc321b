/*
 * Joins the group tables to the run driver and looks single steps up in the same tables, so a step
 * run by itself is the function the driver runs.
 */
#include "panel_step_table.h"
#include "sequencing/run_driver.h"
#include "station_model/run_state.h"

namespace {

// The group files, each with its own table of steps.
constexpr PanelStepGroup (*kGroups[])() = {&PreprocessingSteps, &OsSteps, &SensingSteps,
                                           &CellRangeSteps};

} // namespace

void RegisterPanelSteps() {
    for (const auto group : kGroups) {
        const PanelStepGroup steps = group();
        for (const PanelStep& step : steps.steps) {
            // The two variants of one identifier go to separate registrations and so do not
            // replace each other.
            if (step.variant == StepVariant::Signature) {
                RegisterSignatureStep(step.nId, step.step);
            } else {
                RegisterStep(step.nId, step.step);
            }
        }
        RegisterRunDataReset(steps.runDataReset); // each ignores a null one
        RegisterRunStartClear(steps.runStartClear);
    }
}

StepFunction FindPanelStep(int id, StepVariant variant) {
    for (const auto group : kGroups) {
        // The span refers to a table with static storage, so it stays valid after the group object
        // is gone.
        for (const PanelStep& step : group().steps) {
            if (step.nId == id && step.variant == variant) {
                return step.step;
            }
        }
    }
    // Also reached for a known identifier without the requested variant, such as 9 with Signature.
    return nullptr;
}
