/*
 * Checks how the configuration becomes the list of steps to run, and how the shared run tables and
 * the reset behave at their edges. The list tests start from the defaults, change a few switches
 * and compare TestStepList with the exact identifiers in order, ending with 23. The other tests
 * work directly on the global result table, comment table and ext_stTestPara, so what they leave
 * there is seen by later tests.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

#include "config/test_config.h"
#include "paneltests/step_descriptors.h"
#include "sequencing/step_list.h"
#include "station_model/run_state.h"

namespace {

struct ListCase {
    const char* name;
    void (*configure)(TestConfig&);
    std::vector<int> expected;
};

class StepListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(StepListTest, Builds) {
    ext_stConfig = TestConfig{};
    SetConfigDefaults();
    GetParam().configure(ext_stConfig);
    BuildTestStepList();
    EXPECT_EQ(TestStepList, GetParam().expected);
}

// The switches do not share one rule. For nSENSING_OS, 3 lists both 7 and 8, 2 lists only 8, and 4
// lists neither but still brings in step 6 because it is not zero. nBARCODE and nCHECK_TDM list
// nothing at 2, while the cell and range switches accept values such as 2, 5 and -1.
const ListCase kListCases[] = {
    {"EverythingOff", [](TestConfig&) {}, {23}},
    {"OsBothTdmSensingBoth",
     [](TestConfig& c) {
         c.nSENSING_OS = 3;
         c.nCHECK_TDM = 1;
         c.nSENSING = 3;
     },
     {6, 7, 9, 8, 11, 12, 23}},
    {"RangeDiffAlone", [](TestConfig& c) { c.nRANGECHK_DIFF = 1; }, {6, 21, 23}},
    {"DrawingBothWithoutPreprocessing",
     [](TestConfig& c) { c.nDRAWING_SHORT_EX = 3; },
     {15, 16, 23}},
    {"BarcodeTwoSchedulesNothing", [](TestConfig& c) { c.nBARCODE = 2; }, {23}},
    {"CellSingleTwoCounts", [](TestConfig& c) { c.nCELL_TEST_LIMIT_SINGLE_CHK = 2; }, {6, 18, 23}},
    {"TdmAloneHasNoPreprocessing", [](TestConfig& c) { c.nCHECK_TDM = 1; }, {9, 23}},
    {"TdmTwoSchedulesNothing", [](TestConfig& c) { c.nCHECK_TDM = 2; }, {23}},
    {"OsTwoOnly", [](TestConfig& c) { c.nSENSING_OS = 2; }, {6, 8, 23}},
    {"OsFourOnlyPreprocesses", [](TestConfig& c) { c.nSENSING_OS = 4; }, {6, 23}},
    {"SensingFourOnlyPreprocesses", [](TestConfig& c) { c.nSENSING = 4; }, {6, 23}},
    {"TypicalRun",
     [](TestConfig& c) {
         c.nBARCODE = 1;
         c.nSENSING_OS = 3;
         c.nSENSING = 1;
         // Logging adds no step of its own, so the expected list has nothing for it.
         c.nLOG = 1;
     },
     {0, 6, 7, 8, 11, 23}},
    {"EveryStep",
     [](TestConfig& c) {
         // With everything on, the order is not numeric: 9 runs between 7 and 8, and the cell and
         // range steps 18 to 21 come before 11 and 12.
         c.nBARCODE = c.nFWRESET = c.nCHECKBOOTVER = c.nBOOTUPDATE = 1;
         c.nCHECKFWVER = c.nFWUPDATE = c.nCHECK_TDM = 1;
         c.nSENSING_OS = c.nSENSING = c.nDRAWING_SHORT_EX = 3;
         c.nCELL_TEST_LIMIT_SINGLE_CHK = c.nCELL_TEST_LIMIT_DIFF_CHK = -1;
         c.nRANGECHK_SINGLE = c.nRANGECHK_DIFF = 5;
     },
     {0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 18, 19, 20, 21, 11, 12, 15, 16, 23}},
};

INSTANTIATE_TEST_SUITE_P(Config, StepListTest, ::testing::ValuesIn(kListCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(StepListTest, ReadingTheConfigurationRebuildsTheList) {
    // mkdtemp rewrites the X characters in place, so the string must be writable and the folder
    // path is taken from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kovseq-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    std::filesystem::create_directory(folder / "Configs");
    ext_stConfig = TestConfig{};
    SetConfigDefaults();
    // A stale list that the configuration below cannot produce, so the final comparison proves
    // that reading the file rebuilt it.
    TestStepList = {1, 2, 3};
    {
        std::ofstream out(folder / "Configs/Config_KovAutoTool.ini", std::ios::binary);
        out << "[RANGECHK_SINGLE]=1\r\nEND\r\n";
    }
    InstallStepListHook();
    ReadConfigFile(folder.string());
    EXPECT_EQ(TestStepList, (std::vector<int>{6, 20, 23}));
    std::filesystem::remove_all(folder);
}

TEST(DisplayNameTest, NamesAndGaps) {
    EXPECT_STREQ(TestStepDisplayName(0), "Check Barcode");
    EXPECT_STREQ(TestStepDisplayName(9), "OS Test 1 TDM");
    EXPECT_STREQ(TestStepDisplayName(21), "Diff Range  Check");
    for (int id : {-1, 10, 13, 14, 17, 22, 23, 11111, 99999}) {
        EXPECT_STREQ(TestStepDisplayName(id), "") << id;
    }
}

// A write to -1 or 22 must not land in a real slot; 22 is one past the highest step, 21. Reading
// outside the table gives -1, the same as a slot without a result.
TEST(ResultTableTest, IndicesOutsideTheTableTouchNoSlot) {
    TestResults.Fill(0);
    TestResults[-1] = 1;
    TestResults[22] = 1;
    for (int id = 0; id < kTestSlotCount; ++id) {
        EXPECT_EQ(TestResults.Get(id), 0);
    }
    EXPECT_EQ(TestResults.Get(-1), -1);
    TestResults.Fill(-1);
}

TEST(CommentTableTest, SlotsReadAndWriteLikeAnArray) {
    TestComments.Clear();
    TestComments[4] = "FW Version NG";
    TestComments[-1] = "nowhere";
    const std::string text = TestComments[4];
    EXPECT_EQ(text, "FW Version NG");
    EXPECT_EQ(TestComments.Get(-1), "");
    TestComments.Clear();
    EXPECT_EQ(TestComments.Get(4), "");
}

int resetCalls = 0;
void CountReset() {
    ++resetCalls;
}

// Each field is first set to something other than its reset value, so an assignment left out of
// the reset would show.
TEST(ResetTestParaTest, PutsTheResetValuesAndRunsRegisteredResets) {
    TestPara& para = ext_stTestPara;
    para.bTestNext = para.bTestStart = para.bStopDrawing = para.bResetDone = true;
    para.bShowRunData = true;
    para.bTestDone = para.bDrawingEnd = false;
    para.nTestStep = 11111;
    para.nStepTick = 55;
    para.nSettingState = 1;
    para.nRunningStep = 7;
    para.nRepeatCount = 2;
    para.bI2CStart = 1;
    resetCalls = 0;
    RegisterRunDataReset(&CountReset);
    // Registered twice on purpose: the count of 1 below shows that a repeated registration does
    // not run twice.
    RegisterRunDataReset(&CountReset);
    ResetTestPara();
    EXPECT_FALSE(para.bTestNext);
    EXPECT_FALSE(para.bTestStart);
    EXPECT_TRUE(para.bTestDone);
    EXPECT_FALSE(para.bStopDrawing);
    EXPECT_TRUE(para.bDrawingEnd);
    EXPECT_FALSE(para.bResetDone);
    EXPECT_FALSE(para.bShowRunData);
    EXPECT_EQ(para.nTestStep, -1);
    EXPECT_EQ(para.nStepTick, 0);
    EXPECT_EQ(para.nSettingState, -1);
    // Fields the reset leaves alone.
    EXPECT_EQ(para.nRunningStep, 7);
    EXPECT_EQ(para.nRepeatCount, 2);
    EXPECT_EQ(para.bI2CStart, 1);
    EXPECT_EQ(resetCalls, 1);
}

} // namespace
