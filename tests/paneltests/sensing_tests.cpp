/*
 * Checks the comparison of sensing data with its reference: how many nodes fail, which deviations
 * are stored and which nodes are left out. Tests fill the global maps, then call
 * CompareSensingData either with mode, width, height and limit or without arguments, when these
 * come from the scan mode, panel size and configuration.
 */
#include "panel_fixture.h"
#include "paneltests/sensing_test.h"

namespace {

class SensingTest : public PanelFixture {};

struct SensingCase {
    const char* name;
    std::int32_t nData;
    std::int32_t nReference;
    int nFailing;
};

class SensingLimitCases : public SensingTest, public ::testing::WithParamInterface<SensingCase> {};

TEST_P(SensingLimitCases, BeyondTheLimitFails) {
    const SensingCase& c = GetParam();
    // Node 0 matches its reference, so the count depends on node 1 alone.
    FillMap(ext_nSenseSingle, {1000, c.nData});
    FillMap(ext_nRefSingle, {1000, c.nReference});
    EXPECT_EQ(CompareSensingData(1, 2, 1, 300), c.nFailing);
    // The deviation keeps its sign, 700 - 1000 = -300, although the limit applies in both
    // directions.
    EXPECT_EQ(ext_nSenseDevSingle[1], c.nData - c.nReference);
}

INSTANTIATE_TEST_SUITE_P(Limits, SensingLimitCases,
                         ::testing::Values(SensingCase{"ExactlyTheLimitPasses", 1300, 1000, 0},
                                           SensingCase{"OneMoreFails", 1301, 1000, 1},
                                           SensingCase{"BelowByTheLimitPasses", 700, 1000, 0},
                                           SensingCase{"BelowByMoreFails", 699, 1000, 1}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(SensingTest, DiffSkipsTheLastRxColumn) {
    // X = 5: nodes 4 and 9 are the last Rx column; they would fail and keep their deviation.
    FillMap(ext_nSenseDiff, {10, 10, 10, 10, 9000, 10, 10, 10, 10, 9000});
    // A marker: skipped nodes are not even written, so 77 must survive.
    ext_nSenseDevDiff[4] = 77;
    EXPECT_EQ(CompareSensingData(2, 5, 2, 400), 0);
    EXPECT_EQ(ext_nSenseDevDiff[0], 10);
    EXPECT_EQ(ext_nSenseDevDiff[4], 77);
    EXPECT_EQ(ext_nSenseDevDiff[9], 0);
    // The reference is 0 here, so node 3 deviates by 411, over 400, and is the only failure.
    ext_nSenseDiff[3] = 411;
    EXPECT_EQ(CompareSensingData(2, 5, 2, 400), 1);
}

TEST_F(SensingTest, DiffWithOneRxLineJudgesNothing) {
    // With X = 1 the only column is also the last one, so nothing is left to judge.
    FillMap(ext_nSenseDiff, {9000, 9000});
    EXPECT_EQ(CompareSensingData(2, 1, 2, 400), 0);
    EXPECT_EQ(ext_nSenseDevDiff[0], 0);
}

TEST_F(SensingTest, OtherModesAndUnusableSizesJudgeNothing) {
    FillMap(ext_nSenseSingle, {9000});
    // With a limit of 0, the 9000 would fail if it were compared at all; 0 therefore means the
    // call was refused.
    EXPECT_EQ(CompareSensingData(3, 1, 1, 0), 0);
    EXPECT_EQ(CompareSensingData(1, 0, 1, 0), 0);
    EXPECT_EQ(CompareSensingData(1, 300, 300, 0), 0);
    EXPECT_EQ(ext_nSenseDevSingle[0], 0);
}

TEST_F(SensingTest, ConfigurationLimitsAndScanMode) {
    SetPanelSize(1, 1);
    FillMap(ext_nSenseSingle, {301});
    FillMap(ext_nSenseDiff, {5000});
    ext_nScanMode = 1;
    EXPECT_EQ(CompareSensingData(), 1); // [SENSING1_LIMIT] 300 by default
    ext_stConfig.nSENSING1_LIMIT = 301;
    EXPECT_EQ(CompareSensingData(), 0);
    // Two columns are needed now, because with one the difference mode would judge nothing; node 0
    // then gives 401 against 400.
    SetPanelSize(2, 1);
    FillMap(ext_nSenseDiff, {401, 0});
    ext_nScanMode = 2;
    EXPECT_EQ(CompareSensingData(), 1); // [SENSING2_LIMIT] 400 by default
}

} // namespace
