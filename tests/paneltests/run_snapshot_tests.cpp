// The run snapshot the log and the stored record are made from: the run's values copied, the
// configuration read where it lives.
#include <gtest/gtest.h>

#include "config/test_config.h"
#include "link/records.h"
#include "paneltests/cell_range_maps.h"
#include "paneltests/os_results.h"
#include "paneltests/panel_records.h"
#include "paneltests/run_snapshot.h"
#include "station_model/run_state.h"

namespace {

class RunSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        ResetPanelTestRecords();
        ResetLinkRecords();
        SetConfigDefaults();
        TestResults.Fill(-1);
        TestStepList.clear();
        strBarcode.clear();
    }
};

TEST_F(RunSnapshotTest, CopiesTheRunAndItsListsButNotTheConfiguration) {
    TestStepList = {ENUM_TEST_STEP_TEST_CELL_SINGLE, ENUM_TEST_STEP_TEST_END};
    TestResults[ENUM_TEST_STEP_TEST_CELL_SINGLE] = 1;
    strBarcode = "KV0001";
    ext_stPanelInfo.nXSize = 3;
    ext_stPanelInfo.nYSize = 2;
    ext_nCellFailSingle = {0, 1, 0, 0, 0, 1};
    ext_stOsSingle.vecRxResult = {0, -1, 0};
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX = 120;

    const RunSnapshot s = TakeRunSnapshot();

    // The next run's reset and resizes leave the snapshot as it was taken...
    TestResults.Fill(-1);
    TestStepList.clear();
    strBarcode = "other";
    ext_nCellFailSingle.assign(1, 0);
    ext_stOsSingle.vecRxResult.clear();
    EXPECT_EQ(s.nResults[ENUM_TEST_STEP_TEST_CELL_SINGLE], 1);
    EXPECT_EQ(s.nResults[ENUM_TEST_STEP_TEST_OS1], -1);
    EXPECT_EQ(s.vecStepList,
              (std::vector<int>{ENUM_TEST_STEP_TEST_CELL_SINGLE, ENUM_TEST_STEP_TEST_END}));
    EXPECT_EQ(s.strBarcode, "KV0001");
    EXPECT_EQ(s.nXSize, 3);
    EXPECT_EQ(s.nYSize, 2);
    EXPECT_EQ(s.nCellFailSingle, (ResultList{0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(s.vecRxSingle, (std::vector<std::int32_t>{0, -1, 0}));

    // ...while the configuration is the station's own record, every key of it.
    EXPECT_EQ(&s.config, &ext_stConfig);
    EXPECT_EQ(s.config.nCELL_TEST_LIMIT_SINGLE_RX, 120);
}

} // namespace
