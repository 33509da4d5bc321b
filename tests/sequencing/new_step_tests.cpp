// A step added through its descriptor alone: a table of the station's steps and one more,
// made here, and the step list built from it with no other code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "config/test_config.h"
#include "paneltests/step_descriptors.h"
#include "sequencing/step_list.h"
#include "station_model/run_state.h"

namespace {

// An identifier with a result slot and no step of its own. A key no step is listed by stands
// in for the new step's own switch.
constexpr int kTouchCheck = 13;
constexpr std::string_view kTouchCheckValues[] = {"touch_max"};
const StepDescriptor kTouchCheckStep{
    kTouchCheck, &TestConfig::nFWRESETWAIT, 0, true, true, StepPicture::Range, true,
    "touch",     kTouchCheckValues};

// The station's steps with the new one after the cell tests.
std::vector<StepDescriptor> StepsWithTouchCheck() {
    const auto station = StepDescriptors();
    std::vector<StepDescriptor> steps(station.begin(), station.end());
    const auto rangeSingle = std::find_if(steps.begin(), steps.end(), [](const StepDescriptor& s) {
        return s.nId == ENUM_TEST_STEP_TEST_RANGE_SINGLE;
    });
    steps.insert(rangeSingle, kTouchCheckStep);
    return steps;
}

struct NewStepCase {
    const char* name;
    int nSwitch;
    int nCellSingle;
    int nRangeSingle;
    std::vector<int> expected;
};

class NewStepListTest : public ::testing::TestWithParam<NewStepCase> {};

TEST_P(NewStepListTest, ListedByItsSwitchInTableOrderAfterPreprocessing) {
    TestConfig c;
    c.nFWRESETWAIT = GetParam().nSwitch;
    c.nCELL_TEST_LIMIT_SINGLE_CHK = GetParam().nCellSingle;
    c.nRANGECHK_SINGLE = GetParam().nRangeSingle;
    const std::vector<StepDescriptor> steps = StepsWithTouchCheck();
    EXPECT_EQ(StepListOf(steps, c), GetParam().expected);
    // The station's own list never holds it.
    const std::vector<int> station = StepListOf(StepDescriptors(), c);
    EXPECT_EQ(std::count(station.begin(), station.end(), kTouchCheck), 0);
}

const NewStepCase kNewStepCases[] = {
    {"Off", 0, 0, 0, {ENUM_TEST_STEP_TEST_END}},
    // Its switch alone lists Preprocessing before it, as the panel tests' do.
    {"AloneNeedsPreprocessing",
     1,
     0,
     0,
     {ENUM_TEST_STEP_TEST_PREPROCESSING, kTouchCheck, ENUM_TEST_STEP_TEST_END}},
    {"BetweenCellAndRange",
     -1,
     1,
     1,
     {ENUM_TEST_STEP_TEST_PREPROCESSING, ENUM_TEST_STEP_TEST_CELL_SINGLE, kTouchCheck,
      ENUM_TEST_STEP_TEST_RANGE_SINGLE, ENUM_TEST_STEP_TEST_END}},
    {"OffBesideOthers",
     0,
     1,
     0,
     {ENUM_TEST_STEP_TEST_PREPROCESSING, ENUM_TEST_STEP_TEST_CELL_SINGLE, ENUM_TEST_STEP_TEST_END}},
};

INSTANTIATE_TEST_SUITE_P(Switch, NewStepListTest, ::testing::ValuesIn(kNewStepCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A descriptor that needs Preprocessing but has no switch of its own lists nothing extra and
// is not read through a missing switch.
TEST(NewStepListTest, NeedsPreprocessingWithoutASwitchIsAlwaysListedAlone) {
    StepDescriptor always = kTouchCheckStep;
    always.pSwitch = nullptr;
    std::vector<StepDescriptor> steps = {*FindStepDescriptor(ENUM_TEST_STEP_TEST_PREPROCESSING),
                                         always, *FindStepDescriptor(ENUM_TEST_STEP_TEST_END)};
    EXPECT_EQ(StepListOf(steps, TestConfig{}),
              (std::vector<int>{kTouchCheck, ENUM_TEST_STEP_TEST_END}));
}

} // namespace
