// WriteTestLog over the program-wide records: every setting and table reaches its line.
#include "config/test_config.h"
#include "paneltests/drawing_records.h"
#include "link/records.h"
#include "log_fixtures.h"
#include "logging/result_summary.h"
#include "paneltests/panel_records.h"
#include "station_model/run_state.h"

namespace {

// Fills the global settings, results and test records, calls the writers that take no records as
// arguments, and searches the files they produce. Because those globals outlive a test, the
// fixture puts them back to a known state before and after each one. The first test covers the
// settings block, the second the tables of the individual tests, and the third the short summary
// file.
class ProgramRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }

    // Leaves no test result (-1 in each slot), a 20 x 20 panel and empty version and barcode
    // texts, so a test has to set only what it checks.
    static void ResetAll() {
        SetConfigDefaults();
        TestResults.Fill(-1);
        ResetTestPara();
        ResetPanelTestRecords();
        ext_stPanelInfo.nXSize = 20;
        ext_stPanelInfo.nYSize = 20;
        ext_stPanelInfo.strFwVersion.clear();
        ext_stPanelInfo.strBootVersion.clear();
        strBarcode.clear();
        // Declared last, so the lock covers just the clearing of the region list and is released
        // when the function returns.
        std::lock_guard lock(ext_stDrawing.mtxLists);
        ext_stDrawing.vecRegionLine.clear();
    }
};

TEST_F(ProgramRecordsTest, EverySettingComesFromItsOwnField) {
    TestConfig& c = ext_stConfig;
    c.nLOG = 1;
    c.nFORM = 0;
    c.strBOOTFILE = "boot.bin";
    c.strFWFILE = "fw.bin";
    // From here each numeric setting gets its own number, 101 to 122, so a line that reads a
    // neighbouring field shows a wrong value instead of passing by chance.
    c.nSENSING1_OS_LIMIT_RX = 101;
    c.nSENSING1_OS_LIMIT_TX = 102;
    c.nSENSING1_OS_LIMIT_RX_STD = 103;
    c.nSENSING1_OS_LIMIT_TX_STD = 104;
    c.nSENSING1_OS_OPEN = 105;
    c.nSENSING2_OS_LIMIT_RX = 106;
    c.nSENSING2_OS_LIMIT_TX = 107;
    c.nSENSING2_OS_OPEN = 108;
    c.nSENSING1_OS_TDM_RX = 109;
    c.nSENSING1_OS_TDM_TX = 110;
    c.nSENSING1_OS_TDM_RX_STD = 111;
    c.nSENSING1_OS_TDM_TX_STD = 112;
    c.nSENSING1_OS_TDM_OPEN = 113;
    c.nSENSING1_LIMIT = 114;
    c.nSENSING2_LIMIT = 115;
    c.nCELL_TEST_LIMIT_SINGLE_RX = 116;
    c.nCELL_TEST_LIMIT_SINGLE_TX = 117;
    c.nRANGECHK_STRENGTH = 118;
    c.nRANGECHK_MAXIMUM = 119;
    c.nDRAWING_COUNT_RX = 120;
    c.nDRAWING_COUNT_TX = 121;
    c.nFRAMENUMBER = 122;
    // The references end in .5 to show that the log cuts the fraction off: 201.5 is expected as
    // 201, where rounding would give 202.
    ext_stOsSingle.fRxRef = 201.5f;
    ext_stOsSingle.fTxRef = 202.5f;
    ext_stOsDiff.fRxRef = 203.5f;
    ext_stOsDiff.fTxRef = 204.5f;
    ext_stOsTdm.fRxRef = 205.5f;
    ext_stOsTdm.fTxRef = 206.5f;
    ext_stPanelInfo.strFwVersion = "FW-9";
    ext_stPanelInfo.strBootVersion = "BL-8";
    strBarcode = "PROGRAMWIDE01";
    // 2100 - 100 = 2000 ms, printed as 2.00s.
    ext_stTestPara.dwStartTime = 100;
    ext_stTestPara.dwEndTime = 2100;
    // A single passing slot gives OK. The slots still at -1 do not count against it.
    TestResults[0] = 0;
    ScratchFolder program;

    const std::string path = WriteTestLog(program.path(), LogTime{2024, 5, 6, 7, 8, 9});

    // With nFORM at 0 the file lies directly in Log, without a result folder.
    EXPECT_EQ(path, (program.path() / "Log/20240506_070809_PROGRAMWIDE01_OK.csv").string());
    const std::string log = ReadBytes(path);
    // One unbroken block, so a missing, extra or moved line fails the search. The spacing is part
    // of the format and not uniform: most lines have a space before the line break, but the cell
    // test and range check lines do not.
    const std::string settings =
        "Total Time,2.00s \r\n"
        "Barcode, PROGRAMWIDE01\r\nBootloader Ver,BL-8 \r\nBootloader File,boot.bin \r\n"
        "FW Ver,FW-9 \r\nFW File,fw.bin \r\nOS 1 Rx Ref,201 \r\nOS 1 Tx Ref,202 \r\n"
        "OS 1 Rx Limit,101 \r\nOS 1 Tx Limit,102 \r\nOS 1 STD Rx Limit,103 \r\n"
        "OS 1 STD Tx Limit,104 \r\nOS 1 TSP Open,105 \r\nOS 2 Rx Ref,203 \r\n"
        "OS 2 Tx Ref,204 \r\nOS 2 Rx Limit,106 \r\nOS 2 Tx Limit,107 \r\nOS 2 TSP Open,108 \r\n"
        "OS 1 TDM Rx Ref,205 \r\nOS 1 TDM Tx Ref,206 \r\nOS 1 TDM Rx Limit,109 \r\n"
        "OS 1 TDM Tx Limit,110 \r\nOS 1 TDM STD Rx Limit,111 \r\nOS 1 TDM STD Tx Limit,112 \r\n"
        "OS 1 TDM TSP Open,113 \r\nRef-Single Limit,114 \r\nRef-Diff Limit,115 \r\n"
        "Cell Test RX Limit,116\r\nCell Test TX Limit,117\r\nRange Check Strength,118\r\n"
        "Range Check Maximum, 119\r\nDrawing Short Rx Count,120 \r\n"
        "Drawing Short Tx Count,121 \r\nFrame Number,122 \r\n===== Result log";
    EXPECT_NE(log.find(settings), std::string::npos) << log;
}

TEST_F(ProgramRecordsTest, TablesOfThePanelTestsReachTheirSections) {
    TestConfig& c = ext_stConfig;
    c.nLOG = 1;
    c.nFORM = 1;
    c.nIsTDM = 1;
    c.nCELL_TEST_LIMIT_DIFF_RX = 10;
    c.nCELL_TEST_LIMIT_DIFF_TX = 10;
    c.nDRAWING_COUNT_TX = 1;
    ext_stPanelInfo.nXSize = 2;
    ext_stPanelInfo.nYSize = 1;
    strBarcode = "SHORT";
    // The slash may not reach the file name, where it would start a new folder. The expected path
    // has FW_1 instead.
    ext_stPanelInfo.strFwVersion = "FW/1";
    for (int slot : {6, 9, 19, 21, 16}) {
        TestResults[slot] = 0;
    }
    // Must follow the loop, which has just set slot 19 to 0. This one failure turns the file name
    // to NG.
    TestResults[19] = 1;
    ext_nPreDiffTdm[0] = 31;
    ext_nPreDiffTdm[1] = 32;
    // The raw map is written by element. On this 2 x 1 panel, entries 0 and 1 are the whole first
    // row.
    ext_stOsTdm.nRawMap[0] = 41;
    ext_stOsTdm.nRawMap[1] = 42;
    // -1 is expected as OPEN and 0 as OK under the columns, and the Tx result 1 as SHORT at the
    // end of its row.
    ext_stOsTdm.vecRxResult = {0, -1};
    ext_stOsTdm.vecTxResult = {1};
    ext_nCellDevRxDiff = {10, 0};
    ext_nCellDevTxDiff = {0, 0};
    ext_nCellFailDiff = {1, 0}; // over the limit by a fraction
    ext_nRangeDataDiff = {51, 52};
    ext_nRangeFail = {0, 1};
    ext_stDrawing.vecRegionLine = {{1, 3}};
    ScratchFolder program;

    const std::string path = WriteTestLog(program.path(), LogTime{2024, 5, 6, 7, 8, 9});

    EXPECT_EQ(path, (program.path() / "Log/Result/20240506_070809_FW_1_SHORT_NG.csv").string());
    const std::string log = ReadBytes(path);
    // One fragment per section, in this order: TDM preprocessing, OS 1 TDM, diff cell test, diff
    // range check and Tx drawing. Each includes its line breaks, so the blank lines around a table
    // are checked as well.
    for (const char* text : {
             ", , 0, 1, \r\n\r\n0, ,   31,   32, \r\n\r\n\r\n",
             ", , 0, 1, \r\n\r\n0, ,   41,   42, SHORT, \r\n, , OK, OPEN, \r\n\r\n",
             " \r\n,0, 1, \r\n0, F  10,    0, \r\n",
             ",0, 1, \r\n0,  51, F  52, \r\n",
             ",,TX Short\r\n,,Region 0, ::Line=,2\r\n\r\n",
         }) {
        EXPECT_NE(log.find(text), std::string::npos) << text;
    }
}

TEST_F(ProgramRecordsTest, SummaryReadsTheResultTable) {
    TestResults[3] = 1;
    TestResults[7] = 1;
    ScratchFolder working;
    // WriteResultSummary takes no folder and writes below the current directory, so the test moves
    // into the scratch folder for the call.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(working.path());
    const bool written = WriteResultSummary();
    // The current directory belongs to the whole process, so it is restored before anything is
    // checked.
    std::filesystem::current_path(previous);

    EXPECT_TRUE(written);
    EXPECT_EQ(ReadBytes(working.path() / "Log/Result.txt"),
              "NG 7\r\n----------------------- END\r\n");
}

} // namespace
