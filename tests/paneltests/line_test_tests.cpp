/*
 * Checks the open and short tests of a panel, by line and by node, from the statistics helpers up
 * to the failure texts. Parameter lists drive GetMedianMinMax and JudgeLines with plain vectors,
 * while the fixture tests fill global ext_ maps, call a run or compare function and read the
 * verdicts back from global records. The mode argument picks map and record: 1 for single, 2 for
 * diff, 3 for TDM. Line verdicts are 0 for a pass, -1 for open and 1 for short; node verdicts hold
 * the signed distance to the broken bound. Maps and limits must be set before the call, and a
 * repeated call overwrites the same record.
 */
#include <cmath>

#include "panel_fixture.h"
#include "paneltests/line_test.h"

namespace {

using Verdicts = std::vector<std::int32_t>;

// nIndex is the position in the sorted list, not in the input: {40, 10, 30, 20} sorts to {10, 20,
// 30, 40}, and the median 20 has index 1. With n values the index is (n - 1) / 2 rounded down, so
// an even count takes the lower middle value and never an average.
struct MedianCase {
    std::vector<float> values;
    float fMedian;
    int nIndex;
    float fMax;
    float fMin;
};

class MedianCases : public ::testing::TestWithParam<MedianCase> {};

TEST_P(MedianCases, LowerMiddleOfTheSortedCopy) {
    const MedianCase& c = GetParam();
    // None of the cases expects -1 in an output, so one that is left unwritten fails.
    float median = -1;
    int index = -1;
    float largest = -1;
    float smallest = -1;
    const std::vector<float> original = c.values;
    EXPECT_EQ(GetMedianMinMax(c.values, median, index, largest, smallest), 1);
    EXPECT_EQ(median, c.fMedian);
    EXPECT_EQ(index, c.nIndex);
    EXPECT_EQ(largest, c.fMax);
    EXPECT_EQ(smallest, c.fMin);
    EXPECT_EQ(c.values, original); // sorts its own copy
}

INSTANTIATE_TEST_SUITE_P(Lists, MedianCases,
                         ::testing::Values(MedianCase{{10, 20, 30, 40}, 20, 1, 40, 10},
                                           MedianCase{{40, 10, 30, 20}, 20, 1, 40, 10},
                                           MedianCase{{3, 1, 2}, 2, 1, 3, 1},
                                           MedianCase{{5}, 5, 0, 5, 5},
                                           MedianCase{{2, 2, 1, 1}, 1, 1, 2, 1},
                                           MedianCase{{-3, 7, 0, 7, -3, 1}, 0, 2, 7, -3}));

// An empty list is reported by the return value -1 alone. The caller's variables keep what they
// held, so they must not be read as results.
TEST(MedianMinMax, EmptyListLeavesOutputs) {
    float median = 7;
    int index = 8;
    float largest = 9;
    float smallest = 10;
    EXPECT_EQ(GetMedianMinMax({}, median, index, largest, smallest), -1);
    EXPECT_EQ(median, 7);
    EXPECT_EQ(index, 8);
    EXPECT_EQ(largest, 9);
    EXPECT_EQ(smallest, 10);
}

TEST(LineStatistics, MeanSumsInSinglePrecisionInIndexOrder) {
    // 2^24 + 1 rounds back to 2^24 in single precision; the order of the sum therefore shows.
    EXPECT_EQ(LineMean({16777216.0f, 1.0f, 1.0f}), 5592405.5f);
    // Here 1 + 1 = 2 is summed first and 2^24 + 2 is exact, so the mean is 16777218 / 3 = 5592406.
    // In the order above both ones are lost, and 16777216 / 3 = 5592405.33 rounds to 5592405.5,
    // because floats of that size are 0.5 apart.
    EXPECT_EQ(LineMean({1.0f, 1.0f, 16777216.0f}), 5592406.0f);
    EXPECT_EQ(LineMean({}), 0.0f);
}

TEST(LineStatistics, PopulationStd) {
    EXPECT_FLOAT_EQ(GetPopulationStd({2, 4, 4, 4, 5, 5, 7, 9}), 2.0f);
    EXPECT_FLOAT_EQ(GetPopulationStd({0, 10}), 5.0f);
    EXPECT_FLOAT_EQ(GetPopulationStd({1, 1}), 0.0f);
    // The mean is 104, the squared deviations 16 + 64 + 16 = 96, and 96 / 3 = 32. Dividing by n -
    // 1 would give 48 under the root.
    EXPECT_FLOAT_EQ(GetPopulationStd({100, 112, 100}), std::sqrt(32.0f));
    EXPECT_EQ(GetPopulationStd({}), 0.0f);
}

// Lines from index nJudged on keep the verdict 0 whatever their mean. nFailing is the expected
// return value and counts the lines that break a limit; it need not match the marks in verdicts,
// because bNotConnected marks each judged line -1 and leaves the count alone.
struct JudgeCase {
    const char* name;
    std::vector<float> means;
    int nJudged;
    float fRef;
    int nLimit;
    bool bStdCheck;
    int nStdLimit;
    bool bNotConnected;
    int nFailing;
    Verdicts verdicts;
};

class JudgeCases : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeCases, MarksOpenAndShortLines) {
    const JudgeCase& c = GetParam();
    // The list starts with two stale entries, so the function has to resize and overwrite it; the
    // cases expect between none and six.
    Verdicts verdicts{9, 9};
    float stdMax = -1;
    EXPECT_EQ(JudgeLines(c.means, c.nJudged, c.fRef, c.nLimit, c.bStdCheck, c.nStdLimit,
                         c.bNotConnected, verdicts, stdMax),
              c.nFailing);
    EXPECT_EQ(verdicts, c.verdicts);
}

// A line fails when its deviation from fRef is strictly above nLimit, in either direction and
// without rounding, so 5.5 fails against 5. A failing line beside another failing one is short
// (1), otherwise open (-1). With bStdCheck a line also fails if its deviation exceeds a third of
// nLimit and the sigma of the line and its direct neighbours exceeds nStdLimit. For {100, 112,
// 100} with limit 30, 12 is above 10 and sigma is 5.66: it fails against 5 and passes against 6. A
// single line has sigma 0, so only the full limit can fail it.
INSTANTIATE_TEST_SUITE_P(
    Lines, JudgeCases,
    ::testing::Values(
        JudgeCase{"DevEqualToLimitPasses", {0, 5, 0}, 3, 0, 5, false, 0, false, 0, {0, 0, 0}},
        JudgeCase{"HalfAboveLimitFails", {0, 5.5f, 0}, 3, 0, 5, false, 0, false, 1, {0, -1, 0}},
        JudgeCase{
            "BelowTheReferenceCountsToo", {0, -6, 0}, 3, 0, 5, false, 0, false, 1, {0, -1, 0}},
        JudgeCase{"TwoIsolatedLinesAreOpen",
                  {0, 0, 10, 0, 10, 0},
                  6,
                  0,
                  5,
                  false,
                  0,
                  false,
                  2,
                  {0, 0, -1, 0, -1, 0}},
        JudgeCase{"AdjacentLinesAreShort",
                  {0, 0, 10, 10, 10, 0},
                  6,
                  0,
                  5,
                  false,
                  0,
                  false,
                  3,
                  {0, 0, 1, 1, 1, 0}},
        JudgeCase{
            "LineZeroThenOneTurnShort", {10, 10, 0, 0}, 4, 0, 5, false, 0, false, 2, {1, 1, 0, 0}},
        JudgeCase{"LineZeroAloneIsOpen", {10, 0, 0}, 3, 0, 5, false, 0, false, 1, {-1, 0, 0}},
        JudgeCase{"LastLineAloneIsOpen", {0, 0, 10}, 3, 0, 5, false, 0, false, 1, {0, 0, -1}},
        JudgeCase{"UnjudgedLastLineKeepsOk", {0, 0, 10}, 2, 0, 5, false, 0, false, 0, {0, 0, 0}},
        JudgeCase{"NotConnectedMarksJudgedLinesOpen",
                  {0, 10, 10, 0},
                  4,
                  0,
                  5,
                  false,
                  0,
                  true,
                  2,
                  {-1, -1, -1, -1}},
        JudgeCase{"NotConnectedLeavesUnjudgedLine",
                  {0, 10, 10, 0},
                  3,
                  0,
                  5,
                  false,
                  0,
                  true,
                  2,
                  {-1, -1, -1, 0}},
        // neighbour check: limit 30, so dev must exceed 10 and sigma the neighbour limit
        JudgeCase{
            "NeighbourFourTenthsFails", {100, 112, 100}, 3, 100, 30, true, 5, false, 1, {0, -1, 0}},
        JudgeCase{"NeighbourFourTenthsSigmaNotAbove",
                  {100, 112, 100},
                  3,
                  100,
                  30,
                  true,
                  6,
                  false,
                  0,
                  {0, 0, 0}},
        JudgeCase{"NeighbourThreeTenthsPasses",
                  {100, 109, 100},
                  3,
                  100,
                  30,
                  true,
                  0,
                  false,
                  0,
                  {0, 0, 0}},
        JudgeCase{"NeighbourExactlyThirdPasses",
                  {100, 110, 100},
                  3,
                  100,
                  30,
                  true,
                  0,
                  false,
                  0,
                  {0, 0, 0}},
        // 31 / 3 is 10.33 in double precision; an integer third (10) would fail this line
        JudgeCase{"NeighbourThirdInDouble",
                  {100, 110.25f, 100},
                  3,
                  100,
                  31,
                  true,
                  0,
                  false,
                  0,
                  {0, 0, 0}},
        JudgeCase{"NeighbourCheckOffIgnoresSigma",
                  {100, 112, 100},
                  3,
                  100,
                  30,
                  false,
                  0,
                  false,
                  0,
                  {0, 0, 0}},
        // sigma of {200, 100} is 50, of {200, 100, 100} 47.1: the end lines take one neighbour
        JudgeCase{"FirstLineNeighbourhoodIsTwoLines",
                  {200, 100, 100, 100},
                  4,
                  100,
                  150,
                  true,
                  48,
                  false,
                  1,
                  {-1, 0, 0, 0}},
        JudgeCase{"LastLineNeighbourhoodIsTwoLines",
                  {100, 100, 100, 200},
                  4,
                  100,
                  150,
                  true,
                  48,
                  false,
                  1,
                  {0, 0, 0, -1}},
        JudgeCase{"SingleLineWithNeighbourCheck", {111}, 1, 100, 30, true, 0, false, 0, {0}},
        JudgeCase{"SingleLineBeyondLimit", {150}, 1, 100, 30, true, 0, false, 1, {-1}},
        JudgeCase{"NothingJudged", {150}, 0, 100, 30, true, 0, false, 0, {0}},
        JudgeCase{"EmptyDirection", {}, 0, 100, 30, true, 0, false, 0, {}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(JudgeLines, RemembersTheLargestNeighbourDeviation) {
    Verdicts verdicts;
    float stdMax = -1;
    JudgeLines({100, 112, 100}, 3, 100, 30, true, 100, false, verdicts, stdMax);
    // {100, 112}: sigma 6; {100, 112, 100}: sqrt(32) = 5.66; {112, 100}: 6
    EXPECT_FLOAT_EQ(stdMax, 6.0f);
    // With the check off the maximum is written as 0; the 6 from the previous call must not
    // survive.
    JudgeLines({100, 112, 100}, 3, 100, 30, false, 100, false, verdicts, stdMax);
    EXPECT_EQ(stdMax, 0.0f);
}

class OsLineTest : public PanelFixture {
protected:
    // Column x of a 4 x 2 single map holds 10 (x + 1) in both rows.
    void FourRxLines() { FillMap(ext_nRawSingle, {10, 20, 30, 40, 10, 20, 30, 40}); }
    LinkContext link;
    // In order: reference, open limit, Rx and Tx limit, neighbour check, then its Rx and Tx sigma
    // limits. A reference of -1 selects the median of the line means, whereas 0 is a real
    // reference. The open limit 0 lets any map with a non-negative average count as connected.
    OsLineLimits limits{-1, 0, 20, 20, false, 0, 0};
};

TEST_F(OsLineTest, MedianReferenceAndStatistics) {
    FourRxLines();
    EXPECT_EQ(RunOsLineTest(link, 1, limits, 4, 2), 0);
    EXPECT_EQ(ext_stOsSingle.fRxRef, 20.0f);
    EXPECT_EQ(ext_stOsSingle.fRxMin, 10.0f);
    EXPECT_EQ(ext_stOsSingle.fRxMax, 40.0f);
    EXPECT_EQ(ext_stOsSingle.fRxDevMax, 20.0f); // line 3, 40 against the median 20
    EXPECT_EQ(ext_stOsSingle.fTxDevMax, 0.0f);
    EXPECT_EQ(ext_stOsSingle.fTxRef, 25.0f);
    EXPECT_EQ(ext_stOsSingle.fRawAvg, 25.0f);
    EXPECT_EQ(ext_stOsSingle.vecRxResult, (Verdicts{0, 0, 0, 0}));
    EXPECT_EQ(ext_stOsSingle.vecTxResult, (Verdicts{0, 0}));
    // The run also leaves the raw samples of each line in the link context: vecRxLine[x] holds
    // column x, vecTxLine[y] holds row y.
    EXPECT_EQ(link.vecRxLine.size(), 4u);
    EXPECT_EQ(link.vecRxLine[3], (std::vector<float>{40, 40}));
    EXPECT_EQ(link.vecTxLine[1], (std::vector<float>{10, 20, 30, 40}));
    EXPECT_EQ(ext_stOsSingle.nRawMap[3], 40);
}

TEST_F(OsLineTest, ConfiguredReferenceReplacesTheMedian) {
    FourRxLines();
    limits.nRef = 25;
    EXPECT_EQ(RunOsLineTest(link, 1, limits, 4, 2), 0); // devs 15, 5, 5, 15
    EXPECT_EQ(ext_stOsSingle.fRxRef, 25.0f);
    EXPECT_EQ(ext_stOsSingle.fTxRef, 25.0f);
    limits.nRef = 24;
    EXPECT_EQ(RunOsLineTest(link, 1, limits, 4, 2), 0); // dev 16 of line 3 within 20
    // The Rx deviations become 51, 41, 31 and 21 and both Tx deviations 36. All exceed 20, so the
    // result is 4 + 2 = 6, and as each line has a failing neighbour they are all short.
    limits.nRef = 61;
    EXPECT_EQ(RunOsLineTest(link, 1, limits, 4, 2), 6); // every Rx and Tx line beyond 20
    EXPECT_EQ(ext_stOsSingle.vecRxResult, (Verdicts{1, 1, 1, 1}));
    EXPECT_EQ(ext_stOsSingle.vecTxResult, (Verdicts{1, 1}));
}

TEST_F(OsLineTest, HalfAboveTheLimitFailsTheLine) {
    FillMap(ext_nRawSingle, {10, 20, 30, 40, 10, 20, 30, 41}); // Rx line 3 mean 40.5
    limits.nTxLimit = 1000;
    EXPECT_EQ(RunOsLineTest(link, 1, limits, 4, 2), 1);
    EXPECT_EQ(ext_stOsSingle.vecRxResult, (Verdicts{0, 0, 0, -1}));
    EXPECT_EQ(OsLineFailureText(ext_stOsSingle), "Rx Open 3 Line Error!");
}

TEST_F(OsLineTest, StdCheckOffLeavesNeighbourMaximaZero) {
    FourRxLines();
    // The 7s stand for values of an earlier run; mode 1 must replace them with 0 even when the
    // check is off.
    ext_stOsSingle.fStdRxMax = 7;
    ext_stOsSingle.fStdTxMax = 7;
    RunOsLineTest(link, 1, limits, 4, 2);
    EXPECT_EQ(ext_stOsSingle.fStdRxMax, 0.0f);
    EXPECT_EQ(ext_stOsSingle.fStdTxMax, 0.0f);
}

TEST_F(OsLineTest, DiffModeNeverJudgesTheLastRxLine) {
    FillMap(ext_nRawDiff, {0, 0, 5000});
    limits.nRxLimit = 100;
    ext_stOsDiff.fStdRxMax = 3; // mode 2 does not write the neighbour maxima
    EXPECT_EQ(RunOsLineTest(link, 2, limits, 3, 1), 0);
    EXPECT_EQ(ext_stOsDiff.vecRxResult, (Verdicts{0, 0, 0}));
    EXPECT_EQ(ext_stOsDiff.fStdRxMax, 3.0f);
    // The largest deviation is that of the judged lines (median reference 0): not 5000.
    EXPECT_EQ(ext_stOsDiff.fRxDevMax, 0.0f);
    EXPECT_EQ(ext_stOsDiff.fTxDevMax, 0.0f); // the one Tx line is its own median
}

TEST_F(OsLineTest, DiffModeWithOneRxLineJudgesOnlyTx) {
    FillMap(ext_nRawDiff, {5000, 5000});
    // The fixed reference 0 is needed here. With -1 the median of the two Tx means would be 5000
    // itself, and neither line would deviate.
    limits = {0, 0, 100, 100, false, 0, 0};
    EXPECT_EQ(RunOsLineTest(link, 2, limits, 1, 2), 2);
    EXPECT_EQ(ext_stOsDiff.vecRxResult, (Verdicts{0}));
    EXPECT_EQ(ext_stOsDiff.vecTxResult, (Verdicts{1, 1}));
}

// The raw average 100 is below the open limit 4000, so the special code is returned instead of a
// count. The lines are marked open although each one equals the median and would pass the line
// limits.
TEST_F(OsLineTest, PanelBelowTheOpenLimitIsNotConnected) {
    FillMap(ext_nRawSingle, {100, 100, 100, 100});
    limits.nOpenLimit = 4000;
    EXPECT_EQ(RunOsLineTest(link, 1, limits, 2, 2), kOsPanelNotConnected);
    EXPECT_EQ(ext_stOsSingle.vecRxResult, (Verdicts{-1, -1}));
    EXPECT_EQ(ext_stOsSingle.vecTxResult, (Verdicts{-1, -1}));
    EXPECT_EQ(ext_stOsSingle.fRawAvg, 100.0f);
}

TEST_F(OsLineTest, OpenLimitComparisonIsStrict) {
    FillMap(ext_nRawSingle, {4000, 4000});
    limits.nOpenLimit = 4000;
    EXPECT_EQ(RunOsLineTest(link, 1, limits, 2, 1), 0); // not below: connected
    limits.nOpenLimit = 4001;
    EXPECT_EQ(RunOsLineTest(link, 1, limits, 2, 1), kOsPanelNotConnected);
}

TEST_F(OsLineTest, NotConnectedDiffKeepsTheLastRxLineOk) {
    FillMap(ext_nRawDiff, {1, 1, 1, 1, 1, 1});
    limits.nOpenLimit = 4000;
    EXPECT_EQ(RunOsLineTest(link, 2, limits, 3, 2), kOsPanelNotConnected);
    EXPECT_EQ(ext_stOsDiff.vecRxResult, (Verdicts{-1, -1, 0}));
    EXPECT_EQ(ext_stOsDiff.vecTxResult, (Verdicts{-1, -1}));
}

TEST_F(OsLineTest, TdmUsesItsOwnMapAndRecord) {
    FillMap(ext_nRawTdm, {10, 10, 10, 90});
    // Rx line 1: mean 50, dev 40 within 50 but above 50 / 3, sigma of {10, 50} 20 above 19
    limits = {10, 0, 50, 1000, true, 19, 1000};
    EXPECT_EQ(RunOsLineTest(link, 3, limits, 2, 2), 1);
    EXPECT_EQ(ext_stOsTdm.vecRxResult, (Verdicts{0, -1}));
    EXPECT_EQ(ext_stOsTdm.vecTxResult, (Verdicts{0, 0}));
    EXPECT_FLOAT_EQ(ext_stOsTdm.fStdRxMax, 20.0f);
    // The largest sigma is recorded even though no Tx line fails: the Tx means 10 and 50 give
    // sigma 20, while the deviation 40 stays far below a third of the Tx limit 1000.
    EXPECT_FLOAT_EQ(ext_stOsTdm.fStdTxMax, 20.0f);
    EXPECT_EQ(ext_stOsTdm.nRawMap[3], 90);
    EXPECT_EQ(ext_stOsSingle.nRawMap[3], 0);
}

// A zero or negative size, a panel of 200 x 200 nodes and an unknown mode each return -1 before
// the record is touched, so the old verdict 5 is still there.
TEST_F(OsLineTest, UnusableSizesDoNothing) {
    ext_stOsSingle.vecRxResult = {5};
    for (auto [x, y] : {std::pair{0, 20}, {20, 0}, {-1, 5}, {200, 200}}) {
        EXPECT_EQ(RunOsLineTest(link, 1, limits, x, y), -1) << x << " x " << y;
    }
    EXPECT_EQ(RunOsLineTest(link, 4, limits, 2, 2), -1);
    EXPECT_EQ(ext_stOsSingle.vecRxResult, (Verdicts{5}));
}

// A verdict of 1 prints as Short and -1 as Open, each with its line index. A direction without
// failures is left out, but the space before Tx and before Error! stays, so a text can begin with
// a blank.
TEST(OsFailureText, ListsLinesInOrder) {
    OsLineResult result;
    result.vecRxResult = {0, 0, 0, 1, 1};
    result.vecTxResult = {-1, 0};
    EXPECT_EQ(OsLineFailureText(result), "Rx Short 3, Short 4 Line Tx Open 0 Line Error!");
    result.vecTxResult = {0, 0};
    EXPECT_EQ(OsLineFailureText(result), "Rx Short 3, Short 4 Line Error!");
    result.vecRxResult = {0};
    result.vecTxResult = {0, -1, 0, -1};
    EXPECT_EQ(OsLineFailureText(result), " Tx Open 1, Open 3 Line Error!");
    EXPECT_EQ(OsLineFailureText(OsLineResult{}), " Error!");
}

TEST(OsFailureText, NodesByIndex) {
    // Only the sign of a node verdict picks the word, positive for Short and negative for Open;
    // the distance itself is not printed.
    EXPECT_EQ(OsNodeFailureText({0, 5, -5, 0}), "Node Short 1, Open 2 Error!");
    EXPECT_EQ(OsNodeFailureText({0, 0}), " Error!");
}

class OsNodeTest : public PanelFixture {};

// Nodes 0 and 1 sit exactly on their minimum and maximum and pass. Node 2 gives 5 - 10 = -5 and
// node 3 gives 30 - 20 = 10.
TEST_F(OsNodeTest, LimitsAreInclusive) {
    FillMap(ext_stOsNodeSingle.nNodeMap, {10, 20, 5, 30});
    FillMap(ext_nRefMinSingle, {10, 10, 10, 10});
    FillMap(ext_nRefMaxSingle, {20, 20, 20, 20});
    EXPECT_EQ(CompareOsNodes(1, 4), 2);
    EXPECT_EQ(ext_stOsNodeSingle.vecNodeResult, (Verdicts{0, 0, -5, 10}));
    EXPECT_EQ(OsNodeFailureText(ext_stOsNodeSingle.vecNodeResult), "Node Open 2, Short 3 Error!");
}

// INT32_MIN - INT32_MAX does not fit in 32 bits, and a wrapped difference would be 1, turning an
// open node into a short one. The distance is clamped to the end of the range, which keeps its
// sign.
TEST_F(OsNodeTest, ExtremeReferencesSaturate) {
    FillMap(ext_stOsNodeDiff.nNodeMap, {INT32_MIN, INT32_MAX});
    FillMap(ext_nRefMinDiff, {INT32_MAX, INT32_MIN});
    FillMap(ext_nRefMaxDiff, {INT32_MAX, INT32_MIN});
    EXPECT_EQ(CompareOsNodes(2, 2), 2);
    EXPECT_EQ(ext_stOsNodeDiff.vecNodeResult, (Verdicts{INT32_MIN, INT32_MAX}));
}

// Mode 1 takes its bounds from the two SENSING1 paths. Both files state the same 2 x 1 size as the
// panel; node 0 equals the minimum 10 and passes, node 1 gives 21 - 20 = 1.
TEST_F(OsNodeTest, RunsFromTheConfiguredFiles) {
    SetPanelSize(2, 1);
    ext_stConfig.strSENSING1_OS_MIN_Path = WriteFile("min.csv", "Rx,2\nTx,1\nc\nR0,10,10\n");
    ext_stConfig.strSENSING1_OS_MAX_Path = WriteFile("max.csv", "Rx,2\nTx,1\nc\nR0,20,20\n");
    FillMap(ext_stOsNodeSingle.nNodeMap, {10, 21});
    EXPECT_EQ(RunOsNodeTest(1), 1);
    EXPECT_EQ(ext_stOsNodeSingle.vecNodeResult, (Verdicts{0, 1}));
}

TEST_F(OsNodeTest, UnloadableReferencesGiveMinusOne) {
    SetPanelSize(2, 1);
    ext_stConfig.strSENSING2_OS_MIN_Path = (folder / "none.csv").string();
    // Mode 2 reads the SENSING2 paths. A missing minimum file gives -1 and exactly one message
    // box, so -1 must not be taken for a count of failing nodes.
    EXPECT_EQ(RunOsNodeTest(2), -1);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Wrong File Path"});
    SetPanelSize(0, 1);
    EXPECT_EQ(RunOsNodeTest(1), -1);
}

} // namespace
