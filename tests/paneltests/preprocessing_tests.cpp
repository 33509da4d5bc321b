/*
 * Drives PreprocessCheck with a scripted device instead of hardware: each read copies the next
 * frame of script into the shared ext_nRawFrame and logs its arguments, and pauses are logged
 * rather than waited for. A test fills script, calls Check, then compares the result with the
 * logs, the difference map, the raw frame and the unstable flags. An attempt takes two reads, or
 * one if the first returns zeros, and the check gives up after three attempts.
 */
#include <deque>

#include "panel_fixture.h"
#include "paneltests/preprocessing.h"

namespace {

using Frame = std::vector<std::int32_t>;

// A controller that answers each read with the next frame of a script.
class PreprocessingTest : public PanelFixture {
protected:
    // The lambdas capture this, so the device must not outlive the fixture. Reads and pauses go to
    // separate lists, so tests fix the order within each list but not how the two interleave.
    PreprocessDevice Device() {
        return PreprocessDevice{[this](int option, bool wait) {
                                    reads.push_back({option, wait});
                                    // ASSERT returns from the lambda only: the test is marked as
                                    // failed, but PreprocessCheck carries on with ext_nRawFrame as
                                    // it stands.
                                    ASSERT_FALSE(script.empty()) << "more reads than scripted";
                                    std::copy(script.front().begin(), script.front().end(),
                                              ext_nRawFrame.begin());
                                    script.pop_front();
                                },
                                [this](int ms) { pauses.push_back(ms); }};
    }
    bool Check(int& threshold, int delay = 7) {
        return PreprocessCheck(Device(), 2, 2, threshold, delay, diffMap);
    }
    Frame FrameNow(const NodeMap& map) const { return Frame(map.begin(), map.begin() + 4); }

    std::deque<Frame> script;
    std::vector<std::pair<int, bool>> reads;
    std::vector<int> pauses;
    NodeMap diffMap{};
};

TEST_F(PreprocessingTest, TwoAgreeingReadsPassAtOnce) {
    script = {{100, 200, 300, 400}, {101, 198, 300, 400}};
    int threshold = 200;
    EXPECT_TRUE(Check(threshold));
    EXPECT_EQ(reads, (std::vector<std::pair<int, bool>>{{1, false}, {0, true}}));
    EXPECT_EQ(pauses, std::vector<int>{7});
    // Differences are absolute: 100 against 101 gives 1, and 200 against 198 gives 2.
    EXPECT_EQ(FrameNow(diffMap), (Frame{1, 2, 0, 0}));
    EXPECT_EQ(FrameNow(ext_nRawFrame), (Frame{100, 200, 300, 400})); // the first read
}

struct ThresholdCase {
    const char* name;
    int nThreshold;
    int nDifference;
    bool bPasses;
    // Value left in the caller's variable, which Check takes by reference: a threshold of 0 comes
    // back as 200.
    int nThresholdAfter;
};

class PreprocessingThresholds : public PreprocessingTest,
                                public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(PreprocessingThresholds, StrictlyAboveFails) {
    const ThresholdCase& c = GetParam();
    // Three pairs cover the failing cases, 3 x 2 = 6 reads; a passing case uses the first pair and
    // leaves the rest in script.
    for (int attempt = 0; attempt < 3; ++attempt) {
        script.push_back({1000, 1000, 1000, 1000});
        script.push_back({1000, 1000, 1000 + c.nDifference, 1000});
    }
    int threshold = c.nThreshold;
    EXPECT_EQ(Check(threshold), c.bPasses);
    EXPECT_EQ(threshold, c.nThresholdAfter);
    EXPECT_EQ(ext_nPreUnstable[2], c.bPasses ? 0 : 1);
    EXPECT_EQ(diffMap[2], c.nDifference);
    EXPECT_EQ(reads.size(), c.bPasses ? 2u : 6u);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, PreprocessingThresholds,
                         ::testing::Values(ThresholdCase{"EqualPasses", 50, 50, true, 50},
                                           ThresholdCase{"OneMoreFails", 50, 51, false, 50},
                                           ThresholdCase{"ZeroActsAs200", 0, 200, true, 200},
                                           ThresholdCase{"ZeroActsAs200AndFailsAbove", 0, 201,
                                                         false, 200}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(PreprocessingTest, ThreeFailedAttemptsPauseBeforeAndAfterEach) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The 10 keeps this first read from being all zeros, which would end the attempt after one
        // read.
        script.push_back({0, 10, 0, 0});
        script.push_back({500, 10, 0, 0});
    }
    int threshold = 200;
    EXPECT_FALSE(Check(threshold, 30));
    // One pause belongs to each attempt and one more follows each failed comparison, so 3 x 2 = 6.
    EXPECT_EQ(pauses, (std::vector<int>{30, 30, 30, 30, 30, 30}));
    EXPECT_EQ(FrameNow(ext_nRawFrame), (Frame{0, 10, 0, 0}));
}

TEST_F(PreprocessingTest, UnstableFlagStaysForGood) {
    script = {{0, 10, 0, 0}, {500, 10, 0, 0}, {1, 10, 0, 0}, {1, 10, 0, 0}};
    int threshold = 200;
    EXPECT_TRUE(Check(threshold));
    // Attempt 1 set the flag with a difference of 500; the agreeing attempt 2 rewrites the map but
    // does not clear the flag.
    EXPECT_EQ(ext_nPreUnstable[0], 1);
    EXPECT_EQ(FrameNow(diffMap), (Frame{0, 0, 0, 0}));
}

TEST_F(PreprocessingTest, ZeroFirstReadCostsAnAttemptWithoutPause) {
    script = {{0, 0, 0, 0}, {5, 5, 5, 5}, {5, 5, 5, 5}};
    int threshold = 200;
    EXPECT_TRUE(Check(threshold));
    EXPECT_EQ(reads.size(), 3u);
    EXPECT_EQ(pauses, (std::vector<int>{7, 7}));
}

TEST_F(PreprocessingTest, ZeroReadsLeaveNoEarlierDifferences) {
    // Attempt 1 differs at node 0; attempts 2 and 3 read zeros: the map of the last attempt
    // shows nothing of attempt 1, and the frame holds zeros.
    script = {{0, 10, 0, 0}, {500, 10, 0, 0}, {3, 3, 3, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    int threshold = 200;
    // In attempt 2 the frames differ by only 3, far below 200, so a plain comparison would pass;
    // the failure shows that a zero second read spoils an attempt too.
    EXPECT_FALSE(Check(threshold));
    EXPECT_EQ(FrameNow(diffMap), (Frame{0, 0, 0, 0}));
    EXPECT_EQ(FrameNow(ext_nRawFrame), (Frame{0, 0, 0, 0}));
    EXPECT_EQ(ext_nPreUnstable[0], 1);
    EXPECT_EQ(pauses, (std::vector<int>{7, 7, 7, 7})); // before each attempt, after the first
}

TEST_F(PreprocessingTest, UnusableSizeReadsNothing) {
    int threshold = 0;
    EXPECT_FALSE(PreprocessCheck(Device(), 0, 4, threshold, 5, diffMap));
    EXPECT_FALSE(PreprocessCheck(Device(), 200, 200, threshold, 5, diffMap));
    EXPECT_TRUE(reads.empty());
    // Still 0 and not 200, so the size is refused before the default threshold is put in.
    EXPECT_EQ(threshold, 0);
}

} // namespace
