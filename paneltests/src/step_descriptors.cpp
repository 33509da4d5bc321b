/*
 * Describes the station's test steps in one table and answers questions about it. A row ties a
 * step id to its name, its switch in TestConfig, its picture and log place, and the functions that
 * measure it and mark its nodes. StepListed decides from the switches whether a step belongs to a
 * run, and FindStepDescriptor leads from an id to its row, through which callers reach the step's
 * functions. The overloads that take a table work on the caller's rows; the others pass kSteps to
 * them.
 */
#include "paneltests/step_descriptors.h"

#include "paneltests/cell_test.h"
#include "paneltests/line_test.h"
#include "paneltests/preprocessing.h"
#include "paneltests/sensing_test.h"
#include "station_model/run_state.h"

namespace {

// Builds a bit mask in which bit v stands for the switch value v: Values({1, 3}) gives 2 + 8 = 10.
// StepListed tests a configured value against it.
constexpr unsigned Values(std::initializer_list<int> values) {
    unsigned mask = 0;
    for (const int v : values) {
        // The value must lie in 0 to 31. A larger or negative one is an invalid shift, which stops
        // the build for the constexpr masks below.
        mask |= 1u << v;
    }
    return mask;
}

// Mask 2: the switch must be exactly 1, so a 2 or 3 does not list the step.
constexpr unsigned kOne = Values({1});
// Mask 10, for the first step of a pair that shares one switch. With nSENSING_OS, 1 lists OS Test
// 1 alone, 2 lists OS Test 2 alone and 3 lists both.
constexpr unsigned kOneOrThree = Values({1, 3});
// Mask 12, the counterpart for the second step of such a pair. The value 3 is in both masks, which
// is how one switch turns on both steps.
constexpr unsigned kTwoOrThree = Values({2, 3});

// The values each kind of step measures (a step records those of the variant that ran).
constexpr std::string_view kOpenShortValues[] = {"raw_avg",      "rx_dev_max", "tx_dev_max",
                                                 "rx_std_max",   "tx_std_max", "below_min_max",
                                                 "above_max_max"};
constexpr std::string_view kPreprocessingValues[] = {"read_diff_max_single", "read_diff_max_diff",
                                                     "read_diff_max_tdm"};
// These names also occur among the open/short values, so a measurement is identified by its step
// and name together.
constexpr std::string_view kCellValues[] = {"rx_dev_max", "tx_dev_max"};
// Shared by the single and the diff range check; the step's name tells their rows apart.
constexpr std::string_view kRangeValues[] = {"value_min", "value_max"};
// MeasureSensing sends this same name to its sink, so the two have to be changed together.
constexpr std::string_view kSensingValues[] = {"ref_dev_max"};

using C = TestConfig;
using P = StepPicture;
using L = StepLogSection;

// In run order. Preprocessing has no switch of its own: a panel test that needs it lists it.
// The log's places: the version blocks, Preprocessing, the open/short tests, the sensing
// tests, the cell tests, the diff range check before the single one, the drawing tests.
const StepDescriptor kSteps[] = {
    {.nId = ENUM_TEST_STEP_TEST_BARCODE,
     .szName = "Check Barcode",
     .pSwitch = &C::nBARCODE,
     .nListedValues = kOne,
     .szResultLogName = "Barcode"},
    {.nId = ENUM_TEST_STEP_TEST_FWRESET,
     .szName = "Reset F/W",
     .pSwitch = &C::nFWRESET,
     .nListedValues = kOne,
     .szResultLogName = "TSP Reset"},
    {.nId = ENUM_TEST_STEP_TEST_CHECK_BOOTVER,
     .szName = "Check Bootloader Version",
     .pSwitch = &C::nCHECKBOOTVER,
     .nListedValues = kOne,
     .logSection = L::Version,
     .nLogPlace = 1,
     .szResultLogName = "Bootloader Version Check"},
    {.nId = ENUM_TEST_STEP_TEST_BOOTUPDATE,
     .szName = "Bootloader Update",
     .pSwitch = &C::nBOOTUPDATE,
     .nListedValues = kOne,
     .szResultLogName = "Bootloader Update"},
    {.nId = ENUM_TEST_STEP_TEST_CHECK_FWVER,
     .szName = "Check FW Version",
     .pSwitch = &C::nCHECKFWVER,
     .nListedValues = kOne,
     .logSection = L::Version,
     .nLogPlace = 2,
     .szResultLogName = "FW Version Check"},
    {.nId = ENUM_TEST_STEP_TEST_FWUPDATE,
     .szName = "FW Update",
     .pSwitch = &C::nFWUPDATE,
     .nListedValues = kOne,
     .szResultLogName = "FW Update"},
    {.nId = ENUM_TEST_STEP_TEST_PREPROCESSING,
     .szName = "Preprocessing",
     .picture = P::Preprocessing,
     .bPictureAfterRun = true,
     .szPictureName = "unstable nodes",
     .measures = kPreprocessingValues,
     .measure = MeasurePreprocessing,
     .markNodes = MarkPreprocessingNodes,
     .logSection = L::Preprocessing,
     .nLogPlace = 3},
    {.nId = ENUM_TEST_STEP_TEST_OS1,
     .szName = "OS Test 1",
     .pSwitch = &C::nSENSING_OS,
     .nListedValues = kOneOrThree,
     .bNeedsPreprocessing = true,
     .picture = P::OpenShort,
     .bPictureAfterRun = true,
     .szPictureName = "open/short, single",
     .measures = kOpenShortValues,
     .measure = MeasureOpenShort,
     .markNodes = MarkOpenShortNodes,
     .logSection = L::OpenShort,
     .nLogPlace = 4,
     .szResultLogName = "OS 1"},
    // OS Test 1 TDM runs between OS Test 1 and OS Test 2; the ended-run picture has nothing
    // for it.
    {.nId = ENUM_TEST_STEP_TEST_OS1_TDM,
     .szName = "OS Test 1 TDM",
     .pSwitch = &C::nCHECK_TDM,
     .nListedValues = kOne,
     .picture = P::OpenShort,
     .szPictureName = "open/short, TDM",
     .measures = kOpenShortValues,
     .measure = MeasureOpenShort,
     .markNodes = MarkOpenShortNodes,
     .logSection = L::OpenShort,
     .nLogPlace = 5},
    {.nId = ENUM_TEST_STEP_TEST_OS2,
     .szName = "OS Test 2",
     .pSwitch = &C::nSENSING_OS,
     .nListedValues = kTwoOrThree,
     .bNeedsPreprocessing = true,
     .picture = P::OpenShort,
     .bPictureAfterRun = true,
     .szPictureName = "open/short, diff",
     .measures = kOpenShortValues,
     .measure = MeasureOpenShort,
     .markNodes = MarkOpenShortNodes,
     .logSection = L::OpenShort,
     .nLogPlace = 6,
     .szResultLogName = "OS 2"},
    {.nId = ENUM_TEST_STEP_TEST_CELL_SINGLE,
     .szName = "Cell Single Limit Test",
     .pSwitch = &C::nCELL_TEST_LIMIT_SINGLE_CHK,
     .bAnyNonZero = true,
     .bNeedsPreprocessing = true,
     .picture = P::Cell,
     .bPictureAfterRun = true,
     .szPictureName = "cell limits, single",
     .measures = kCellValues,
     .measure = MeasureCell,
     .markNodes = MarkCellNodes,
     .logSection = L::Cell,
     .nLogPlace = 9},
    {.nId = ENUM_TEST_STEP_TEST_CELL_DIFF,
     .szName = "Cell Diff Limit Test",
     .pSwitch = &C::nCELL_TEST_LIMIT_DIFF_CHK,
     .bAnyNonZero = true,
     .bNeedsPreprocessing = true,
     .picture = P::Cell,
     .bPictureAfterRun = true,
     .szPictureName = "cell limits, diff",
     .measures = kCellValues,
     .measure = MeasureCell,
     .markNodes = MarkCellNodes,
     .logSection = L::Cell,
     .nLogPlace = 10},
    {.nId = ENUM_TEST_STEP_TEST_RANGE_SINGLE,
     .szName = "Single Range Check",
     .pSwitch = &C::nRANGECHK_SINGLE,
     .bAnyNonZero = true,
     .bNeedsPreprocessing = true,
     .picture = P::Range,
     .bPictureAfterRun = true,
     .szPictureName = "range, single",
     .measures = kRangeValues,
     .measure = MeasureRange,
     .markNodes = MarkRangeNodes,
     .logSection = L::Range,
     .nLogPlace = 12},
    // The station's own name of the step has two blanks.
    {.nId = ENUM_TEST_STEP_TEST_RANGE_DIFF,
     .szName = "Diff Range  Check",
     .pSwitch = &C::nRANGECHK_DIFF,
     .bAnyNonZero = true,
     .bNeedsPreprocessing = true,
     .picture = P::Range,
     .bPictureAfterRun = true,
     .szPictureName = "range, diff",
     .measures = kRangeValues,
     .measure = MeasureRange,
     .markNodes = MarkRangeNodes,
     .logSection = L::Range,
     .nLogPlace = 11},
    {.nId = ENUM_TEST_STEP_TEST_REF_SINGLE,
     .szName = "Ref-Single",
     .pSwitch = &C::nSENSING,
     .nListedValues = kOneOrThree,
     .bNeedsPreprocessing = true,
     .picture = P::Sensing,
     .bPictureAfterRun = true,
     .szPictureName = "deviation from the reference, single",
     .measures = kSensingValues,
     .measure = MeasureSensing,
     .markNodes = MarkSensingNodes,
     .logSection = L::Sensing,
     .nLogPlace = 7,
     .szResultLogName = "Sensing 1"},
    {.nId = ENUM_TEST_STEP_TEST_REF_DIFF,
     .szName = "Ref-Diff",
     .pSwitch = &C::nSENSING,
     .nListedValues = kTwoOrThree,
     .bNeedsPreprocessing = true,
     .picture = P::Sensing,
     .bPictureAfterRun = true,
     .szPictureName = "deviation from the reference, diff",
     .measures = kSensingValues,
     .measure = MeasureSensing,
     .markNodes = MarkSensingNodes,
     .logSection = L::Sensing,
     .nLogPlace = 8,
     .szResultLogName = "Sensing 2"},
    {.nId = ENUM_TEST_STEP_TEST_SHORT_EX_RX,
     .szName = "Short_Ex Rx",
     .pSwitch = &C::nDRAWING_SHORT_EX,
     .nListedValues = kOneOrThree,
     .picture = P::Drawing,
     .bPictureAfterRun = true,
     .szPictureName = "drawing, Rx regions",
     .logSection = L::Drawing,
     .nLogPlace = 13},
    {.nId = ENUM_TEST_STEP_TEST_SHORT_EX_TX,
     .szName = "Short_Ex Tx",
     .pSwitch = &C::nDRAWING_SHORT_EX,
     .nListedValues = kTwoOrThree,
     .picture = P::Drawing,
     .bPictureAfterRun = true,
     .szPictureName = "drawing, Tx regions",
     .logSection = L::Drawing,
     .nLogPlace = 14},
    {.nId = ENUM_TEST_STEP_TEST_END},
};

} // namespace

// The span covers the closing end row too, so a caller that walks it meets a row without name,
// switch or functions.
std::span<const StepDescriptor> StepDescriptors() {
    return kSteps;
}

// Searches the station's own table. The row has static storage, so the pointer stays valid for the
// whole program.
const StepDescriptor* FindStepDescriptor(int id) {
    return FindStepDescriptor(kSteps, id);
}

// Walks the table from the front, so the first row wins if an id occurs twice. The pointer leads
// into the caller's table and is good for as long as that table exists.
const StepDescriptor* FindStepDescriptor(std::span<const StepDescriptor> steps, int id) {
    for (const StepDescriptor& step : steps) {
        if (step.nId == id) {
            return &step;
        }
    }
    // An unknown id is an expected outcome, so callers have to check for null before using the
    // row.
    return nullptr;
}

// Returns an empty string, not null, both for an id without a row and for a row without a name
// such as the end row. CaptureRunRecord relies on this when it reads the first character to leave
// such steps out.
const char* TestStepDisplayName(int id) {
    const StepDescriptor* step = FindStepDescriptor(id);
    return step != nullptr && step->szName != nullptr ? step->szName : "";
}

bool StepListed(const StepDescriptor& step, const TestConfig& config) {
    return StepListed(kSteps, step, config);
}

// Decides in a fixed order: Preprocessing by the needs of the other rows, a row without a switch
// as listed, then the switch value by either of two rules, nonzero or contained in the row's mask.
bool StepListed(std::span<const StepDescriptor> steps, const StepDescriptor& step,
                const TestConfig& config) {
    // Has to come before the check for a missing switch: Preprocessing has none and would
    // otherwise be listed in each run.
    if (step.nId == ENUM_TEST_STEP_TEST_PREPROCESSING) {
        for (const StepDescriptor& other : steps) {
            // Here a nonzero switch is enough, whatever the row's mask says: nSENSING_OS at 1 or
            // at 2 lists Preprocessing alike. OS Test 1 TDM and the drawing tests do not set
            // bNeedsPreprocessing, so their switches alone do not bring it in.
            if (other.bNeedsPreprocessing && other.pSwitch != nullptr &&
                config.*other.pSwitch != 0) {
                return true;
            }
        }
        return false;
    }
    // Such a row does not depend on the configuration; in kSteps this applies to the end row,
    // which closes the list.
    if (step.pSwitch == nullptr) {
        return true;
    }
    // The row stores a pointer to a TestConfig member, so the same line reads a different field
    // for each step.
    const int value = config.*step.pSwitch;
    // Checked before the mask, because the rows with bAnyNonZero set no nListedValues. A negative
    // switch value counts as on here.
    if (step.bAnyNonZero) {
        return value != 0;
    }
    // The range is tested first because shifting by a negative count or by 32 is undefined; such
    // values list nothing. For Ref-Diff with mask 12, nSENSING = 3 gives 12 & 8 = 8 and is listed,
    // while 1 gives 12 & 2 = 0 and is not.
    return value >= 0 && value < 32 && (step.nListedValues & (1u << value)) != 0;
}
