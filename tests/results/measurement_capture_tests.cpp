// The measured values of a run: each test's headline figures from hand-made 4 x 3 maps, with
// the limits of the configuration, and whether each is within them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "paneltests/cell_test.h"
#include "paneltests/step_descriptors.h"
#include "results/capture/run_capture.h"
#include "station_model/run_state.h"

namespace {

constexpr int kX = 4;
constexpr int kY = 3;

struct Expected {
    const char* step;
    const char* name;
    double value;
    std::optional<double> low;
    std::optional<double> high;
    bool ok;
};

// Whether the step named step (its display name) declares name among what it measures.
bool Declared(const std::string& step, const std::string& name) {
    for (const StepDescriptor& d : StepDescriptors()) {
        if (step == TestStepDisplayName(d.nId)) {
            return std::find(d.measures.begin(), d.measures.end(), name) != d.measures.end();
        }
    }
    return false;
}

void ExpectMeasurements(const std::vector<MeasurementRecord>& got,
                        const std::vector<Expected>& expected, const char* what) {
    for (const MeasurementRecord& m : got) {
        EXPECT_TRUE(Declared(m.strStep, m.strName))
            << what << ": " << m.strStep << " records " << m.strName
            << ", which its step descriptor does not declare";
    }
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const MeasurementRecord& m = got[i];
        const Expected& e = expected[i];
        EXPECT_EQ(m.strStep, e.step) << what << " #" << i;
        EXPECT_EQ(m.strName, e.name) << what << " #" << i;
        EXPECT_NEAR(m.fValue, e.value, 1e-4) << what << " " << e.name;
        EXPECT_EQ(m.fLow, e.low) << what << " " << e.name;
        EXPECT_EQ(m.fHigh, e.high) << what << " " << e.name;
        EXPECT_EQ(m.bOk, e.ok) << what << " " << e.name;
    }
}

struct Fixture {
    std::array<std::int32_t, kTestSlotCount> results{};
    std::vector<int> order;
    TestConfig config;
    StepRecords in;

    explicit Fixture(std::vector<int> steps) : order(std::move(steps)) {
        results.fill(-1);
        for (const int id : order) {
            results[static_cast<std::size_t>(id)] = 0;
        }
        in.pConfig = &config;
        in.nX = kX;
        in.nY = kY;
        in.TestResults = results;
        in.vecStepOrder = order;
    }
};

TEST(Measurements, OpenShortLineTestsPerMode) {
    Fixture f({ENUM_TEST_STEP_TEST_OS1, ENUM_TEST_STEP_TEST_OS2, ENUM_TEST_STEP_TEST_OS1_TDM});
    // Mode 1: Rx lines up to 40 from the reference, Tx up to 10; neighbour check on.
    f.in.osSingle = {1005, 1000, 1000, 40, 10, 12.5, 3, 300, 30, 30, true, 10, 10};
    // Mode 2: a judged Rx line 60 from the reference, beyond the limit of 50.
    f.in.osDiff = {200, 210, 205, 60, 1, 0, 0, 100, 50, 50, false, 0, 0};
    // Mode 3: open panel (average under the open limit), neighbour check off.
    f.in.osTdm = {40, 500, 500, 480, 475, 1, 1, 100, 20, 20, false, 5, 5};
    ExpectMeasurements(CollectMeasurements(f.in),
                       {
                           {"OS Test 1", "raw_avg", 1005, 300.0, std::nullopt, true},
                           {"OS Test 1", "rx_dev_max", 40, std::nullopt, 30.0, false},
                           {"OS Test 1", "tx_dev_max", 10, std::nullopt, 30.0, true},
                           {"OS Test 1", "rx_std_max", 12.5, std::nullopt, 10.0, false},
                           {"OS Test 1", "tx_std_max", 3, std::nullopt, 10.0, true},
                           {"OS Test 2", "raw_avg", 200, 100.0, std::nullopt, true},
                           {"OS Test 2", "rx_dev_max", 60, std::nullopt, 50.0, false},
                           {"OS Test 2", "tx_dev_max", 1, std::nullopt, 50.0, true},
                           {"OS Test 1 TDM", "raw_avg", 40, 100.0, std::nullopt, false},
                           {"OS Test 1 TDM", "rx_dev_max", 480, std::nullopt, 20.0, false},
                           {"OS Test 1 TDM", "tx_dev_max", 475, std::nullopt, 20.0, false},
                           // The neighbour check is off: no spread figures.
                       },
                       "line tests");
}

TEST(Measurements, NodeMapsOfTheOtherTests) {
    Fixture f({ENUM_TEST_STEP_TEST_PREPROCESSING, ENUM_TEST_STEP_TEST_OS1, ENUM_TEST_STEP_TEST_OS2,
               ENUM_TEST_STEP_TEST_CELL_SINGLE, ENUM_TEST_STEP_TEST_CELL_DIFF,
               ENUM_TEST_STEP_TEST_RANGE_SINGLE, ENUM_TEST_STEP_TEST_RANGE_DIFF,
               ENUM_TEST_STEP_TEST_REF_SINGLE, ENUM_TEST_STEP_TEST_REF_DIFF});
    StepRecords& n = f.in;
    f.config.nSIGNATURE = 1; // the reference-file variant of the OS tests
    f.config.nIsSINGLE = 1;
    f.config.nIsDIFF = 1;
    f.config.nIsTDM = 0;
    f.in.nPreThreshold = 200;
    // Each map: node (x, y) at y * 4 + x; the last column (x = 3) of a diff map is never
    // judged, so its extremes there are left out.
    const std::vector<std::int32_t> preSingle = {1, 2, 3, 4, 5, -250, 7, 8, 9, 10, 11, 12};
    const std::vector<std::int32_t> preDiff = {0, 0, 0, 0, 0, 0, 0, 90, 0, 0, 0, 0};
    const std::vector<std::int32_t> preTdm = {999, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    n.nPreDiffSingle = preSingle;
    n.nPreDiffDiff = preDiff;
    n.nPreDiffTdm = preTdm; // TDM is off: not measured
    const std::vector<std::int32_t> nodeSingle = {0, 0, -7, 0, 0, 0, 0, 0, 0, 3, 0, 0};
    const std::vector<std::int32_t> nodeDiff(12, 0);
    n.vecNodeSingle = nodeSingle;
    n.vecNodeDiff = nodeDiff;
    f.config.nCELL_TEST_LIMIT_SINGLE_RX = -1; // -1: the OS line limit of the mode
    f.config.nSENSING1_OS_LIMIT_RX = 40;
    f.config.nCELL_TEST_LIMIT_SINGLE_TX = 25;
    f.config.nCELL_TEST_LIMIT_DIFF_RX = 30;
    f.config.nCELL_TEST_LIMIT_DIFF_TX = 30;
    const std::vector<std::int32_t> cellRxS = {1, 2, 3, 4, 5, 6, 41, 8, 9, 10, 11, 12};
    const std::vector<std::int32_t> cellTxS = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<std::int32_t> cellRxD = {1, 2, 3, 99, 5, 6, 7, 99, 9, 10, 11, 99};
    const std::vector<std::int32_t> cellTxD = {31, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    n.nCellDevRxSingle = cellRxS;
    n.nCellDevTxSingle = cellTxS;
    n.nCellDevRxDiff = cellRxD;
    n.nCellDevTxDiff = cellTxD;
    // Range: maximum 4096 (margin 250), strength 100: single passes 350..3846, diff
    // 350..3746.
    f.config.nRANGECHK_MAXIMUM = 4096;
    f.config.nRANGECHK_STRENGTH = 100;
    const std::vector<std::int32_t> rangeS = {400, 500,  600,  3900, 700,  800,
                                              900, 1000, 1100, 1200, 1300, 1400};
    const std::vector<std::int32_t> rangeD = {400, 500, 600,  9000, 700,  800,
                                              10,  20,  1100, 1200, 3000, 5};
    n.nRangeDataSingle = rangeS;
    n.nRangeDataDiff = rangeD;
    f.config.nSENSING1_LIMIT = 50;
    f.config.nSENSING2_LIMIT = 50;
    const std::vector<std::int32_t> senseS = {0, 0, 0, 0, -60, 0, 0, 0, 0, 0, 0, 10};
    const std::vector<std::int32_t> senseD = {0, 0, 0, 500, 0, 20, 0, 0, 0, -30, 0, 0};
    n.nSenseDevSingle = senseS;
    n.nSenseDevDiff = senseD;
    ExpectMeasurements(
        CollectMeasurements(f.in),
        {
            {"Preprocessing", "read_diff_max_single", 250, std::nullopt, 200.0, false},
            {"Preprocessing", "read_diff_max_diff", 90, std::nullopt, 200.0, true},
            {"OS Test 1", "below_min_max", 7, std::nullopt, 0.0, false},
            {"OS Test 1", "above_max_max", 3, std::nullopt, 0.0, false},
            {"OS Test 2", "below_min_max", 0, std::nullopt, 0.0, true},
            {"OS Test 2", "above_max_max", 0, std::nullopt, 0.0, true},
            {"Cell Single Limit Test", "rx_dev_max", 41, std::nullopt, 40.0, false},
            {"Cell Single Limit Test", "tx_dev_max", 12, std::nullopt, 25.0, true},
            {"Cell Diff Limit Test", "rx_dev_max", 11, std::nullopt, 30.0, true},
            {"Cell Diff Limit Test", "tx_dev_max", 31, std::nullopt, 30.0, false},
            {"Single Range Check", "value_min", 400, 350.0, 3846.0, true},
            {"Single Range Check", "value_max", 3900, 350.0, 3846.0, false},
            // The station's own name of the step has two blanks.
            {"Diff Range  Check", "value_min", 10, 350.0, 3746.0, false},
            {"Diff Range  Check", "value_max", 3000, 350.0, 3746.0, true},
            {"Ref-Single", "ref_dev_max", 60, std::nullopt, 50.0, false},
            {"Ref-Diff", "ref_dev_max", 30, std::nullopt, 50.0, true},
        },
        "node maps");
}

TEST(Measurements, OnlyTestsThatRanAndReadNodesMeasure) {
    Fixture f(
        {ENUM_TEST_STEP_TEST_OS1, ENUM_TEST_STEP_TEST_CELL_SINGLE, ENUM_TEST_STEP_TEST_REF_SINGLE});
    f.results[ENUM_TEST_STEP_TEST_OS1] = -1; // listed but never reached
    // The cell test stopped before it filled its maps; Ref-Single's map is shorter than the
    // grid: what is there counts, nothing beyond it is read.
    const std::vector<std::int32_t> shortMap = {5, -9};
    f.in.nSenseDevSingle = shortMap;
    f.config.nSENSING1_LIMIT = 8;
    ExpectMeasurements(CollectMeasurements(f.in),
                       {{"Ref-Single", "ref_dev_max", 9, std::nullopt, 8.0, false}}, "short");
    f.in.nX = 0;
    EXPECT_TRUE(CollectMeasurements(f.in).empty()) << "no grid, no figures";
    f.in.nX = 100000;
    f.in.nY = 100000;
    EXPECT_TRUE(CollectMeasurements(f.in).empty()) << "a size that fits no node map";
}

} // namespace
