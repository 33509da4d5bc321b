/*
 * Checks the per-node deviation tests and the range check against numbers worked out by hand. Raw
 * values go into a global map, one check runs with an explicit or a configured panel size, and its
 * return value and the global result maps are then compared. Maps are stored row by row, node (x,
 * y) at y * X + x, so an Rx line is a column and a Tx line is a row. The single cell test compares
 * a node with a local average along each line, the diff cell test with the mean of the whole line.
 * Diff data leave the last Rx column unjudged.
 */
#include "panel_fixture.h"
#include "paneltests/cell_test.h"

namespace {

using Values = std::vector<std::int32_t>;

// The average is a whole number cut toward zero, and the deviation is the distance of the value
// from that cut average, not from the exact mean.
struct AverageCase {
    const char* name;
    std::vector<float> line;
    int nPosition;
    long long nAverage;
    float fDeviation;
};

class LocalAverageCases : public ::testing::TestWithParam<AverageCase> {};

TEST_P(LocalAverageCases, WindowByPosition) {
    const AverageCase& c = GetParam();
    EXPECT_EQ(LocalLineAverage(c.line, c.nPosition), c.nAverage);
    EXPECT_EQ(LocalLineDeviation(c.line, c.nPosition), c.fDeviation);
}

const std::vector<float> kFive{100, 100, 100, 100, 160};
const std::vector<float> kSix{10, 20, 30, 40, 50, 60};

// The window reaches two positions to each side and is clipped at the ends. On {100, 100, 100,
// 100, 160} position 4 averages 360 / 3 = 120, position 3 460 / 4 = 115 and position 2 560 / 5 =
// 112. The sum -7 over three values gives -2, where flooring would give -3. A position past the
// end yields 0 for both results.
INSTANTIATE_TEST_SUITE_P(
    Lines, LocalAverageCases,
    ::testing::Values(
        AverageCase{"FiveLastPosition", kFive, 4, 120, 40},
        AverageCase{"FiveMiddle", kFive, 2, 112, 12}, AverageCase{"FiveFirst", kFive, 0, 100, 0},
        AverageCase{"FiveSecond", kFive, 1, 100, 0},
        AverageCase{"FiveSecondLast", kFive, 3, 115, 15},
        AverageCase{"NegativeSumTowardZero", {-7, 0, 0, 0, 0}, 0, -2, 5},
        AverageCase{"SixSecondInner", kSix, 2, 30, 0}, AverageCase{"SixThirdInner", kSix, 3, 40, 0},
        AverageCase{"SixSecondLast", kSix, 4, 45, 5}, AverageCase{"SixLast", kSix, 5, 50, 10},
        AverageCase{"FourSecondLast", {1, 2, 3, 4}, 2, 2, 1},
        AverageCase{"FourLast", {1, 2, 3, 4}, 3, 3, 1},
        AverageCase{"FourSecond", {1, 2, 3, 5}, 1, 2, 0},
        // fewer than four values: the window keeps the values that exist
        AverageCase{"ThreeFirst", {3, 6, 10}, 0, 6, 3},
        AverageCase{"ThreeSecond", {3, 6, 10}, 1, 6, 0},
        AverageCase{"ThreeLast", {3, 6, 10}, 2, 6, 4}, AverageCase{"TwoFirst", {4, 9}, 0, 6, 2},
        AverageCase{"TwoSecond", {4, 9}, 1, 6, 3}, AverageCase{"One", {5}, 0, 5, 0},
        AverageCase{"OutsideTheLine", {5}, 3, 0, 0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class CellTest : public PanelFixture {
protected:
    LinkContext link;
};

TEST_F(CellTest, SingleDeviationsAlongBothLines) {
    // X = 5, Y = 4, all 100 but node (4, 0) = 160.
    std::vector<std::int32_t> map(20, 100);
    map[4] = 160;
    FillMap(ext_nRawSingle, map);
    EXPECT_EQ(CellSingleLimitTest(link, 5, 4, 100, 100), 0);
    ASSERT_EQ(ext_nCellDevRxSingle.size(), 20u);
    EXPECT_EQ(ext_nCellDevRxSingle[4], 40); // Rx line 4 {160, 100, 100, 100}, position 0: 120
    EXPECT_EQ(ext_nCellDevTxSingle[4], 40); // Tx line 0, position 4: 120
    EXPECT_EQ(ext_nCellDevRxSingle[9], 15); // Rx line 4, position 1: 460 / 4 = 115
    EXPECT_EQ(ext_nCellDevTxSingle[3], 15); // Tx line 0, position 3: 460 / 4 = 115
    EXPECT_EQ(ext_nCellDevTxSingle[2], 12); // Tx line 0, position 2: 560 / 5 = 112
    EXPECT_EQ(ext_nCellDevTxSingle[7], 0);
    // The largest deviation here is 40, under two thirds of the limit 100, so the nodes keep -1,
    // the value for "not near the limit".
    EXPECT_EQ(ext_nCellNearLimit, Values(20, -1));
    EXPECT_EQ(ext_nCellFailSingle, Values(20, 0));
    EXPECT_TRUE(ext_nCellDevRxDiff.empty());
}

// The average of 83 / 5 is cut to 16, which leaves 67, just above two thirds of 100; 126 / 5 is
// cut to 25, which leaves 101, above the limit. With X = 1 each Tx line holds one value and
// deviates by 0, so the Rx line alone decides.
TEST_F(CellTest, NearLimitAtTwoThirdsAndFailureAboveTheLimit) {
    // One Rx line of five values {0, 0, v, 0, 0}: position 2 deviates by v - v / 5.
    FillMap(ext_nRawSingle, {0, 0, 83, 0, 0});
    EXPECT_EQ(CellSingleLimitTest(link, 1, 5, 100, 100), 0); // 67: flagged, not failing
    EXPECT_EQ(ext_nCellDevRxSingle[2], 67);
    EXPECT_EQ(ext_nCellNearLimit, (Values{-1, -1, 1, -1, -1}));
    FillMap(ext_nRawSingle, {0, 0, 126, 0, 0});
    EXPECT_EQ(CellSingleLimitTest(link, 1, 5, 100, 100), 1); // 101 fails
    EXPECT_EQ(ext_nCellFailSingle, (Values{0, 0, 1, 0, 0}));
    // A failing node carries the near-limit flag as well; its neighbours deviate by 42 at most
    // (126 / 3).
    EXPECT_EQ(ext_nCellNearLimit, (Values{-1, -1, 1, -1, -1}));
}

TEST_F(CellTest, SingleCountsANodeOnce) {
    FillMap(ext_nRawSingle,
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 900, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // node (2, 2) of 5 x 5 deviates 720 along both lines
    EXPECT_EQ(CellSingleLimitTest(link, 5, 5, 100, 100), 9);
    EXPECT_EQ(ext_nCellFailSingle[12], 1);
    EXPECT_EQ(ext_nCellDevRxSingle[12], 720);
    EXPECT_EQ(ext_nCellDevTxSingle[12], 720);
}

TEST_F(CellTest, DiffDeviatesFromTheLineMeans) {
    // X = 3, Y = 2; Rx means 10, 10, 500; Tx means 173.33.
    FillMap(ext_nRawDiff, {10, 10, 500, 10, 10, 500});
    EXPECT_EQ(CellDiffLimitTest(link, 3, 2, 100, 100), 4);
    EXPECT_EQ(ext_nCellDevRxDiff, (Values{0, 0, 0, 0, 0, 0}));
    // The Tx mean 520 / 3 = 173.33 lies 163.33 from 10 and 326.67 from 500; the stored deviations
    // drop the fraction.
    EXPECT_EQ(ext_nCellDevTxDiff, (Values{163, 163, 326, 163, 163, 326}));
    EXPECT_EQ(ext_nCellFailDiff, (Values{1, 1, 0, 1, 1, 0})); // last Rx column never judged
    EXPECT_EQ(ext_nCellNearLimit, (Values{1, 1, -1, 1, 1, -1}));
}

TEST_F(CellTest, DiffCountsADeviationThatTruncatesToTheLimit) {
    // Tx mean 100.33: node 0 deviates by 100.33, stored as 100, and fails the limit 100.
    FillMap(ext_nRawDiff, {0, 301, 0});
    // Node 1 deviates by 200.67 and fails too, while node 2 is the last Rx column, hence 2. The
    // verdict comes from the deviation before its fraction is dropped, so it cannot be rebuilt
    // from the stored map.
    EXPECT_EQ(CellDiffLimitTest(link, 3, 1, 100, 100), 2);
    EXPECT_EQ(ext_nCellDevTxDiff[0], 100);
    EXPECT_EQ(ext_nCellFailDiff[0], 1);
}

// With X = 1 the only Rx column is also the last one, so nothing fails even though both nodes lie
// 4500 from the Rx mean. The deviations are stored all the same.
TEST_F(CellTest, DiffWithOneRxLineJudgesNothing) {
    FillMap(ext_nRawDiff, {0, 9000});
    EXPECT_EQ(CellDiffLimitTest(link, 1, 2, 1, 1), 0);
    EXPECT_EQ(ext_nCellDevTxDiff.size(), 2u);
}

TEST_F(CellTest, UnusableSizeEmptiesTheMaps) {
    FillMap(ext_nRawSingle, {1, 2, 3, 4});
    // A valid run fills the maps first, so finding them empty below is the work of the rejected
    // sizes. Those return 0, the same as a pass, and a caller has to check the size itself.
    CellSingleLimitTest(link, 2, 2, 1, 1);
    EXPECT_EQ(CellSingleLimitTest(link, 0, 2, 1, 1), 0);
    EXPECT_EQ(CellSingleLimitTest(link, 200, 200, 1, 1), 0);
    EXPECT_TRUE(ext_nCellDevRxSingle.empty());
    EXPECT_TRUE(ext_nCellNearLimit.empty());
    EXPECT_TRUE(link.vecRxLine.empty());
}

// The short overload takes the size from the panel record and the limits from the configuration.
// The node deviates by 101, so a limit of 101 passes and 100 fails.
TEST_F(CellTest, ConfiguredLimits) {
    SetPanelSize(1, 5);
    FillMap(ext_nRawSingle, {0, 0, 126, 0, 0});
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX = 101;
    EXPECT_EQ(CellSingleLimitTest(link), 0);
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX = 100;
    EXPECT_EQ(CellSingleLimitTest(link), 1);
}

// The margin belongs to three exact maxima; a neighbour such as 4095 or 16384 gets none.
TEST(RangeMargin, ByMaximum) {
    EXPECT_EQ(RangeMargin(4096), 250);
    EXPECT_EQ(RangeMargin(8192), 500);
    EXPECT_EQ(RangeMargin(16383), 1000);
    EXPECT_EQ(RangeMargin(4095), 0);
    EXPECT_EQ(RangeMargin(16384), 0);
    EXPECT_EQ(RangeMargin(0), 0);
}

struct RangeCase {
    const char* name;
    int nMode;
    int nMaximum;
    std::int32_t nValue;
    bool bFails;
    std::int32_t nRangeValue;
};

class RangeCases : public PanelFixture, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeCases, WindowOfStrengthMaximumAndMargin) {
    const RangeCase& c = GetParam();
    // Node 0 is judged; in mode 2 node 1 is the last Rx column.
    FillMap(c.nMode == 1 ? ext_nRawSingle : ext_nRawDiff, {c.nValue, 2000});
    EXPECT_EQ(RangeCheck(c.nMode, 2, 1, 500, c.nMaximum), c.bFails ? 1 : 0);
    EXPECT_EQ(ext_nRangeValue[0], c.nRangeValue);
    EXPECT_EQ(ext_nRangeFail[0], c.bFails ? 1 : 0);
    EXPECT_EQ((c.nMode == 1 ? ext_nRangeDataSingle : ext_nRangeDataDiff)[0], c.nValue);
}

// The bottom of the window is strength + margin, for 4096 500 + 250 = 750. The top is maximum -
// margin in mode 1 (3846) and lower by the strength in mode 2 (3346). A passing node stores its
// height above the bottom, 3846 - 750 = 3096, and a low one goes negative, 749 - 750 = -1. A high
// one has the distance between top and maximum added, so it lands above the maximum: 3847 + 250 or
// 3347 + 750, both 4097.
INSTANTIATE_TEST_SUITE_P(
    Windows, RangeCases,
    ::testing::Values(RangeCase{"S4096TopPasses", 1, 4096, 3846, false, 3096},
                      RangeCase{"S4096AboveTopFails", 1, 4096, 3847, true, 4097},
                      RangeCase{"S4096BelowBottomFails", 1, 4096, 749, true, -1},
                      RangeCase{"S4096BottomPasses", 1, 4096, 750, false, 0},
                      RangeCase{"S8192TopPasses", 1, 8192, 7692, false, 6692},
                      RangeCase{"S8192AboveTopFails", 1, 8192, 7693, true, 8193},
                      RangeCase{"S16383TopPasses", 1, 16383, 15383, false, 13883},
                      RangeCase{"S16383AboveTopFails", 1, 16383, 15384, true, 16384},
                      RangeCase{"S16383BelowBottomFails", 1, 16383, 1499, true, -1},
                      RangeCase{"S4095NoMarginTop", 1, 4095, 4095, false, 3595},
                      RangeCase{"S4095NoMarginAbove", 1, 4095, 4096, true, 4096},
                      RangeCase{"S4095NoMarginBottom", 1, 4095, 500, false, 0},
                      RangeCase{"S4095NoMarginBelow", 1, 4095, 499, true, -1},
                      RangeCase{"D4096TopPasses", 2, 4096, 3346, false, 2596},
                      RangeCase{"D4096AboveTopFails", 2, 4096, 3347, true, 4097},
                      RangeCase{"D4096BelowBottomFails", 2, 4096, 749, true, -1},
                      RangeCase{"D8192TopPasses", 2, 8192, 7192, false, 6192},
                      RangeCase{"D8192AboveTopFails", 2, 8192, 7193, true, 8193}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class RangeTest : public PanelFixture {};

TEST_F(RangeTest, DiffLastRxColumnIsNeverJudged) {
    FillMap(ext_nRawDiff, {1000, 100000, 1000, -5});
    EXPECT_EQ(RangeCheck(2, 2, 2, 500, 4096), 0);
    // The unjudged column gets 750 added whatever its value, so even -5 becomes 745.
    EXPECT_EQ(ext_nRangeValue, (Values{250, 100750, 250, 745}));
    EXPECT_EQ(ext_nRangeFail, (Values{0, 0, 0, 0}));
    EXPECT_EQ(ext_nRangeDataDiff, (Values{1000, 100000, 1000, -5}));
}

TEST_F(RangeTest, MapsBelongToTheLastCheck) {
    FillMap(ext_nRawSingle, {0, 0, 0, 0});
    // All four zeros lie below the bottom of 750.
    EXPECT_EQ(RangeCheck(1, 2, 2, 500, 4096), 4);
    EXPECT_EQ(ext_nRangeDataSingle.size(), 4u);
    FillMap(ext_nRawDiff, {1000, 1000});
    EXPECT_EQ(RangeCheck(2, 2, 1, 500, 4096), 0);
    EXPECT_EQ(ext_nRangeFail, (Values{0, 0}));
    EXPECT_EQ(ext_nRangeDataSingle.size(), 4u); // the single data stay
}

TEST_F(RangeTest, ExtremeSettingsDoNotOverflow) {
    FillMap(ext_nRawSingle, {INT32_MAX, INT32_MIN});
    // Strength plus margin no longer fits 32 bits here, and the stored values stop at the type's
    // ends instead of wrapping. INT32_MAX is above the top and below the bottom at once, and the
    // top decides its stored value.
    EXPECT_EQ(RangeCheck(1, 2, 1, INT32_MAX, 4096), 2);
    EXPECT_EQ(ext_nRangeValue, (Values{INT32_MAX, INT32_MIN}));
}

TEST_F(RangeTest, OtherModesAndSizesCheckNothing) {
    EXPECT_EQ(RangeCheck(3, 2, 1, 500, 4096), 0);
    EXPECT_EQ(RangeCheck(1, 0, 1, 500, 4096), 0);
    EXPECT_EQ(RangeCheck(1, 300, 300, 500, 4096), 0);
    EXPECT_TRUE(ext_nRangeValue.empty());
}

TEST_F(RangeTest, ConfigurationAndScanMode) {
    SetPanelSize(1, 1);
    FillMap(ext_nRawSingle, {749});
    ext_nScanMode = 1;
    // The bottom is 750, so 749 fails; strength 499 moves the bottom to 749 and the same value
    // passes.
    EXPECT_EQ(RangeCheck(), 1); // defaults: strength 500, maximum 4096
    ext_stConfig.nRANGECHK_STRENGTH = 499;
    EXPECT_EQ(RangeCheck(), 0);
}

} // namespace
