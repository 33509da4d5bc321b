// What each step of a run is, described once: its identifier, the configuration switch that
// lists it (and whether listing it needs Preprocessing first), the picture the raw data view
// shows for it with the picture's name, and the values it measures. The step list is built from
// this table in its order; the view chooses and names its picture from it. Plain C++ over the
// configuration.
#pragma once

#include <span>
#include <string_view>

#include "config/test_config.h"

// The raw data view's picture of a step.
enum class StepPicture {
    None,          // the view stays white
    Preprocessing, // the unstable nodes, drawn whatever the run flags say
    OpenShort,     // the line or node verdicts of an open/short test ([SIGNATURE])
    Sensing,       // the deviations from the sensing reference
    Cell,          // the cell limit verdicts
    Range,         // the range verdicts
    Drawing,       // the drawing surface of a drawing short test
};

struct StepDescriptor {
    int nId = 0; // ENUM_TEST_STEP_*; its display name is TestStepDisplayName(nId)
    // The switch that lists the step (none: always listed) and the values of it that do:
    // bit v of nListedValues for the value v, or any value but 0 with bAnyNonZero.
    int TestConfig::*pSwitch = nullptr;
    unsigned nListedValues = 0;
    bool bAnyNonZero = false;
    // Any value but 0 of the switch lists Preprocessing before the panel tests.
    bool bNeedsPreprocessing = false;
    StepPicture picture = StepPicture::None;
    bool bPictureAfterRun = true;        // the ended-run picture shows it too
    const char* szPictureName = nullptr; // what the picture shows ("cell limits, single")
    // The names of the values the step measures into the run's record (the store's
    // measurements), each with the limits it is judged by; none for a step that measures
    // nothing. Every value the capture records for the step is one of these.
    std::span<const std::string_view> measures;
};

// Every step a run may list, in run order.
std::span<const StepDescriptor> StepDescriptors();
// The step's descriptor; nullptr for an identifier without one (wait, error, timers).
const StepDescriptor* FindStepDescriptor(int id);
// Whether the configuration lists the step.
bool StepListed(const StepDescriptor& step, const TestConfig& config);
// The same over another table of steps (a test's own): Preprocessing is listed when a step
// of that table that needs it is switched on.
bool StepListed(std::span<const StepDescriptor> steps, const StepDescriptor& step,
                const TestConfig& config);
