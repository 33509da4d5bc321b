// What each step of a run is, described once: its identifier and display name, the
// configuration switch that lists it (and whether listing it needs Preprocessing first), the
// picture the raw data view shows for it with the picture's name, what it measures and which
// nodes it marks failed (functions beside its algorithm), and its place in the CSV log. The
// step list is built from this table in its order; the view chooses and names its picture
// from it; the run's stored record calls its functions; the log writes its sections in the
// rows' log order. Plain C++ over the configuration.
#pragma once

#include <span>
#include <string_view>

#include "config/test_config.h"
#include "paneltests/step_records.h"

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

// The CSV log's section of a step; the log writes each kind its own way.
enum class StepLogSection {
    None,
    Version,       // target and current version, only where the check failed
    Preprocessing, // the difference maps of the modes switched on
    OpenShort,     // line statistics and verdicts, or with [SIGNATURE] the node results
    Sensing,       // data and deviation from the reference
    Cell,          // the Rx and Tx limit grids
    Range,         // the values judged with their fail flags
    Drawing,       // the short lines of each region
};

struct StepDescriptor {
    int nId = 0;                  // ENUM_TEST_STEP_*
    const char* szName = nullptr; // the display name (TestStepDisplayName); none: ""
    // The switch that lists the step (none: always listed) and the values of it that do:
    // bit v of nListedValues for the value v, or any value but 0 with bAnyNonZero.
    int TestConfig::*pSwitch = nullptr;
    unsigned nListedValues = 0;
    bool bAnyNonZero = false;
    // Any value but 0 of the switch lists Preprocessing before the panel tests.
    bool bNeedsPreprocessing = false;
    StepPicture picture = StepPicture::None;
    bool bPictureAfterRun = false;       // the ended-run picture shows it too
    const char* szPictureName = nullptr; // what the picture shows ("cell limits, single")
    // The names of the values the step measures into the run's record (the store's
    // measurements), each with the limits it is judged by; none for a step that measures
    // nothing. Every value the capture records for the step is one of these.
    std::span<const std::string_view> measures;
    // What the step measured and which nodes it failed, read from the run's records (none for
    // a step that has none); each writes only values its `measures` names.
    MeasureFn measure = nullptr;
    MarkNodesFn markNodes = nullptr;
    // Its section of the CSV log and the section's place there (the log's order is its own:
    // the sections are written by ascending place, which is not the run order), and its line
    // in the log's "Result log" list (none: not listed there).
    StepLogSection logSection = StepLogSection::None;
    int nLogPlace = 0;
    const char* szResultLogName = nullptr;
};

// Every step a run may list, in run order.
std::span<const StepDescriptor> StepDescriptors();
// The step's descriptor; nullptr for an identifier without one (wait, error, timers).
const StepDescriptor* FindStepDescriptor(int id);
// The same in another table of steps (a test's own).
const StepDescriptor* FindStepDescriptor(std::span<const StepDescriptor> steps, int id);
// The Operation column text of a step, its row's szName; "" for identifiers without one (10,
// 13, 14, 17, 22, -1, 23 and the dispatch values).
const char* TestStepDisplayName(int id);
// Whether the configuration lists the step.
bool StepListed(const StepDescriptor& step, const TestConfig& config);
// The same over another table of steps (a test's own): Preprocessing is listed when a step
// of that table that needs it is switched on.
bool StepListed(std::span<const StepDescriptor> steps, const StepDescriptor& step,
                const TestConfig& config);
