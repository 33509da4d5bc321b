// How a group file of panel steps hands its steps to the run driver: each group file
// (preprocessing_step.cpp, os_steps.cpp, sensing_steps.cpp, cell_range_steps.cpp) keeps its
// step functions to itself and lists them here once, with what it empties at each run's start.
// RegisterPanelSteps walks the groups; a step added to a group is registered by its row alone.
#pragma once

#include <span>

#include "sequencing/panel_steps/panel_steps.h"
#include "sequencing/run_driver.h"

// One step function of a group: the identifier the run driver dispatches it for, and for 7
// and 8 whether it is the variant run when [SIGNATURE] is 0 or the one run when it is not.
struct PanelStep {
    int nId;
    StepFunction step;
    StepVariant variant = StepVariant::Plain;
};

// A group's steps, and the records of it the run start empties (RegisterRunStartClear) and
// ResetTestPara empties (RegisterRunDataReset); null where a group has none.
struct PanelStepGroup {
    std::span<const PanelStep> steps;
    void (*runStartClear)() = nullptr;
    void (*runDataReset)() = nullptr;
};

// Each group's table, defined in its own file.
PanelStepGroup PreprocessingSteps();
PanelStepGroup OsSteps();
PanelStepGroup SensingSteps();
PanelStepGroup CellRangeSteps();
