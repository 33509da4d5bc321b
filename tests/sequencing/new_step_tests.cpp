// A step added through its descriptor alone: a table of the station's steps and one more,
// made here, with its measure and mark functions beside it. The step list, the run's stored
// node failures and measurements, and the log's result list are built from that table with no
// other code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "config/test_config.h"
#include "logging/test_log.h"
#include "paneltests/step_descriptors.h"
#include "paneltests/step_records.h"
#include "results/capture/run_capture.h"
#include "sequencing/step_list.h"
#include "station_model/run_state.h"

namespace {

// An identifier with a result slot and no step of its own. A key no step is listed by stands
// in for the new step's own switch.
constexpr int kTouchCheck = 13;
constexpr std::string_view kTouchCheckValues[] = {"touch_max"};

// The touch check judges the raw single map: a node above [RANGECHK_MAXIMUM] fails, and it
// measures the largest value against that limit.
void MeasureTouch(const StepRecords& in, int, MeasureSink& sink) {
    if (const auto most = LargestOver(in, in.nRawSingle, false, [](double v) { return v; })) {
        sink.Measured("touch_max", *most, std::nullopt,
                      static_cast<double>(in.Config().nRANGECHK_MAXIMUM));
    }
}

void MarkTouchNodes(const StepRecords& in, int, NodeMarkSink& sink) {
    MarkNodes(in, sink, [&](std::size_t i, int, int, std::int64_t& value) {
        if (!HasEntry(in.nRawSingle, i)) {
            return false;
        }
        value = in.nRawSingle[i];
        return value > in.Config().nRANGECHK_MAXIMUM;
    });
}

const StepDescriptor kTouchCheckStep{.nId = kTouchCheck,
                                     .szName = "Touch Check",
                                     .pSwitch = &TestConfig::nFWRESETWAIT,
                                     .bAnyNonZero = true,
                                     .bNeedsPreprocessing = true,
                                     .picture = StepPicture::Range,
                                     .bPictureAfterRun = true,
                                     .szPictureName = "touch",
                                     .measures = kTouchCheckValues,
                                     .measure = MeasureTouch,
                                     .markNodes = MarkTouchNodes,
                                     .szResultLogName = "Touch"};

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

// The run's stored record takes the new step's failing nodes and measured value from its row,
// named after it; the station's table, which has no row for it, records nothing of it.
TEST(NewStepRecordsTest, CaptureRecordsItsNodesAndMeasurementThroughItsRow) {
    TestConfig c;
    c.nRANGECHK_MAXIMUM = 100;
    std::vector<std::int32_t> results(kTestSlotCount, -1);
    results[ENUM_TEST_STEP_TEST_PREPROCESSING] = 0;
    results[kTouchCheck] = 1;
    const std::vector<int> order = {ENUM_TEST_STEP_TEST_PREPROCESSING, kTouchCheck,
                                    ENUM_TEST_STEP_TEST_END};
    const std::vector<std::int32_t> raw = {10, 101, 100, 250, 7, 99};
    StepRecords in;
    in.nX = 3;
    in.nY = 2;
    in.pConfig = &c;
    in.TestResults = results;
    in.vecStepOrder = order;
    in.nRawSingle = raw;
    const std::vector<StepDescriptor> steps = StepsWithTouchCheck();

    const std::vector<NodeFailure> failures = CollectNodeFailures(in, steps);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].strStep, "Touch Check");
    EXPECT_EQ(std::tie(failures[0].nX, failures[0].nY, failures[0].nValue),
              std::make_tuple(1, 0, std::int64_t{101}));
    EXPECT_EQ(std::tie(failures[1].nX, failures[1].nY, failures[1].nValue),
              std::make_tuple(0, 1, std::int64_t{250}));

    const std::vector<MeasurementRecord> measured = CollectMeasurements(in, steps);
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0].strStep, "Touch Check");
    EXPECT_EQ(measured[0].strName, "touch_max");
    EXPECT_EQ(measured[0].fValue, 250.0);
    EXPECT_EQ(measured[0].fHigh, std::optional<double>(100.0));
    EXPECT_FALSE(measured[0].bOk);
    EXPECT_TRUE(std::find(kTouchCheckStep.measures.begin(), kTouchCheckStep.measures.end(),
                          measured[0].strName) != kTouchCheckStep.measures.end());

    EXPECT_TRUE(CollectNodeFailures(in).empty());
    EXPECT_TRUE(CollectMeasurements(in).empty());
}

// The log writes the new step's result line from its row, in table order, and its sections in
// the order of the rows' log places.
TEST(NewStepRecordsTest, LogTakesItsResultLineAndSectionOrderFromTheTable) {
    TestConfig c;
    std::vector<std::int32_t> results(kTestSlotCount, -1);
    results[ENUM_TEST_STEP_TEST_FWRESET] = 0;
    results[kTouchCheck] = 1;
    results[ENUM_TEST_STEP_TEST_RANGE_SINGLE] = 0;
    results[ENUM_TEST_STEP_TEST_RANGE_DIFF] = 0;
    TestLogRecords r;
    r.pConfig = &c;
    r.TestResults = results;
    r.nX = 2;
    r.nY = 1;
    const LogTime now{2024, 5, 1, 12, 0, 0};

    std::vector<StepDescriptor> steps = StepsWithTouchCheck();
    const std::string log = FormatTestLog(r, now, steps);
    EXPECT_NE(log.find("TSP Reset, OK\r\nTouch, NG\r\n\r\nTotal, NG"), std::string::npos) << log;
    // The station's own order: the diff range check first.
    EXPECT_LT(log.find("Range Check Diff"), log.find("Range Check Single"));
    const std::string station = FormatTestLog(r, now);
    EXPECT_EQ(station.find("Touch,"), std::string::npos);
    EXPECT_EQ(log.size(), station.size() + std::string("Touch, NG\r\n").size());

    for (StepDescriptor& step : steps) {
        if (step.nId == ENUM_TEST_STEP_TEST_RANGE_SINGLE) {
            step.nLogPlace = 0;
        }
    }
    const std::string reordered = FormatTestLog(r, now, steps);
    EXPECT_LT(reordered.find("Range Check Single"), reordered.find("Range Check Diff"));
}

} // namespace
