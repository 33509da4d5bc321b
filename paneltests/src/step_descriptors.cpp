#include "paneltests/step_descriptors.h"

#include <array>

#include "station_model/run_state.h"

namespace {

constexpr unsigned Values(std::initializer_list<int> values) {
    unsigned mask = 0;
    for (const int v : values) {
        mask |= 1u << v;
    }
    return mask;
}

constexpr unsigned kOne = Values({1});
constexpr unsigned kOneOrThree = Values({1, 3});
constexpr unsigned kTwoOrThree = Values({2, 3});

// The values each kind of step measures (a step records those of the variant that ran).
constexpr std::string_view kOpenShortValues[] = {"raw_avg",      "rx_dev_max", "tx_dev_max",
                                                 "rx_std_max",   "tx_std_max", "below_min_max",
                                                 "above_max_max"};
constexpr std::string_view kPreprocessingValues[] = {"read_diff_max_single", "read_diff_max_diff",
                                                     "read_diff_max_tdm"};
constexpr std::string_view kCellValues[] = {"rx_dev_max", "tx_dev_max"};
constexpr std::string_view kRangeValues[] = {"value_min", "value_max"};
constexpr std::string_view kSensingValues[] = {"ref_dev_max"};

using C = TestConfig;
using P = StepPicture;

// In run order. Preprocessing has no switch of its own: a panel test that needs it lists it.
const std::array<StepDescriptor, 19> kSteps = {{
    {ENUM_TEST_STEP_TEST_BARCODE, &C::nBARCODE, kOne, false, false, P::None, false, nullptr},
    {ENUM_TEST_STEP_TEST_FWRESET, &C::nFWRESET, kOne, false, false, P::None, false, nullptr},
    {ENUM_TEST_STEP_TEST_CHECK_BOOTVER, &C::nCHECKBOOTVER, kOne, false, false, P::None, false,
     nullptr},
    {ENUM_TEST_STEP_TEST_BOOTUPDATE, &C::nBOOTUPDATE, kOne, false, false, P::None, false, nullptr},
    {ENUM_TEST_STEP_TEST_CHECK_FWVER, &C::nCHECKFWVER, kOne, false, false, P::None, false, nullptr},
    {ENUM_TEST_STEP_TEST_FWUPDATE, &C::nFWUPDATE, kOne, false, false, P::None, false, nullptr},
    {ENUM_TEST_STEP_TEST_PREPROCESSING, nullptr, 0, false, false, P::Preprocessing, true,
     "unstable nodes", kPreprocessingValues},
    {ENUM_TEST_STEP_TEST_OS1, &C::nSENSING_OS, kOneOrThree, false, true, P::OpenShort, true,
     "open/short, single", kOpenShortValues},
    // OS Test 1 TDM runs between OS Test 1 and OS Test 2; the ended-run picture has nothing
    // for it.
    {ENUM_TEST_STEP_TEST_OS1_TDM, &C::nCHECK_TDM, kOne, false, false, P::OpenShort, false,
     "open/short, TDM", kOpenShortValues},
    {ENUM_TEST_STEP_TEST_OS2, &C::nSENSING_OS, kTwoOrThree, false, true, P::OpenShort, true,
     "open/short, diff", kOpenShortValues},
    {ENUM_TEST_STEP_TEST_CELL_SINGLE, &C::nCELL_TEST_LIMIT_SINGLE_CHK, 0, true, true, P::Cell, true,
     "cell limits, single", kCellValues},
    {ENUM_TEST_STEP_TEST_CELL_DIFF, &C::nCELL_TEST_LIMIT_DIFF_CHK, 0, true, true, P::Cell, true,
     "cell limits, diff", kCellValues},
    {ENUM_TEST_STEP_TEST_RANGE_SINGLE, &C::nRANGECHK_SINGLE, 0, true, true, P::Range, true,
     "range, single", kRangeValues},
    {ENUM_TEST_STEP_TEST_RANGE_DIFF, &C::nRANGECHK_DIFF, 0, true, true, P::Range, true,
     "range, diff", kRangeValues},
    {ENUM_TEST_STEP_TEST_REF_SINGLE, &C::nSENSING, kOneOrThree, false, true, P::Sensing, true,
     "deviation from the reference, single", kSensingValues},
    {ENUM_TEST_STEP_TEST_REF_DIFF, &C::nSENSING, kTwoOrThree, false, true, P::Sensing, true,
     "deviation from the reference, diff", kSensingValues},
    {ENUM_TEST_STEP_TEST_SHORT_EX_RX, &C::nDRAWING_SHORT_EX, kOneOrThree, false, false, P::Drawing,
     true, "drawing, Rx regions"},
    {ENUM_TEST_STEP_TEST_SHORT_EX_TX, &C::nDRAWING_SHORT_EX, kTwoOrThree, false, false, P::Drawing,
     true, "drawing, Tx regions"},
    {ENUM_TEST_STEP_TEST_END, nullptr, 0, false, false, P::None, false, nullptr},
}};

} // namespace

std::span<const StepDescriptor> StepDescriptors() {
    return kSteps;
}

const StepDescriptor* FindStepDescriptor(int id) {
    for (const StepDescriptor& step : kSteps) {
        if (step.nId == id) {
            return &step;
        }
    }
    return nullptr;
}

bool StepListed(const StepDescriptor& step, const TestConfig& config) {
    return StepListed(kSteps, step, config);
}

bool StepListed(std::span<const StepDescriptor> steps, const StepDescriptor& step,
                const TestConfig& config) {
    if (step.nId == ENUM_TEST_STEP_TEST_PREPROCESSING) {
        for (const StepDescriptor& other : steps) {
            if (other.bNeedsPreprocessing && other.pSwitch != nullptr &&
                config.*other.pSwitch != 0) {
                return true;
            }
        }
        return false;
    }
    if (step.pSwitch == nullptr) {
        return true;
    }
    const int value = config.*step.pSwitch;
    if (step.bAnyNonZero) {
        return value != 0;
    }
    return value >= 0 && value < 32 && (step.nListedValues & (1u << value)) != 0;
}
