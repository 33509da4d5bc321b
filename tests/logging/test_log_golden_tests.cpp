// Whole logs compared byte for byte with logs written by hand from the format (data/).
#include <functional>

#include "log_fixtures.h"

namespace {

// Passing run on a 4 x 3 panel: preprocessing (single, diff), OS 1 and OS 2 line tests,
// Ref-Single and the single range check.
void PassingLimitRun(LogRun& run) {
    TestLogRecords& r = run.r;
    run.config.nIsSINGLE = 1;
    run.config.nIsDIFF = 1;
    run.config.nSENSING2_OS_LIMIT_RX = 450;
    run.config.nSENSING2_OS_LIMIT_TX = 460;
    r.strBarcode = "KV2024000123";
    // The two stamps give an elapsed time of 17340 - 5000 = 12340 ms.
    r.dwStartTime = 5000;
    r.dwEndTime = 17340;
    r.nX = 4;
    r.nY = 3;
    r.strFwVersion = "V1.3.07";
    r.strBootVersion = "B1.02";
    for (int slot : {0, 6, 7, 8, 11, 20}) {
        run.SetResult(slot, 0);
    }
    // Node maps here hold nX * nY = 12 entries, so a change of nX or nY means resizing all of
    // them, as well as the two verdict lists in each OsLineLog.
    r.nPreDiffSingle = run.Keep({3, 0, 12, 5, 1, 7, 2, 0, 9, 4, 6, 11});
    r.nPreDiffDiff = run.Keep({0, 1, 0, 2, 1, 0, 0, 1, 3, 0, 1, 0});
    // One map feeds the OS line record, nSenseSingle and nRangeDataSingle, so changing a value
    // here changes three inputs of the log at once.
    const auto single =
        run.Keep({1510, 1525, 1498, 1502, 1490, 1530, 1507, 1511, 1488, 1520, 1499, 1515});
    // The record is filled by position: nine floats, then the verdicts of the four X lines and the
    // three Y lines, then the node map. Two swapped floats would still compile and only show up as
    // a difference from the golden file.
    r.stOsSingle = OsLineLog{1505.25f,
                             1510.5f,
                             1498.75f,
                             1530.0f,
                             1490.5f,
                             1520.25f,
                             1480.0f,
                             12.5f,
                             8.25f,
                             run.Keep({0, 0, 0, 0}),
                             run.Keep({0, 0, 0}),
                             single};
    r.stOsDiff = OsLineLog{400.5f,
                           -3.75f,
                           402.5f,
                           410.0f,
                           390.25f,
                           405.5f,
                           395.0f,
                           0.0f,
                           0.0f,
                           run.Keep({0, 0, 0, 0}),
                           run.Keep({0, 0, 0}),
                           run.Keep({401, -12, 399, 405, 398, 402, -5, 400, 10000, 397, 403, 396})};
    r.nSenseSingle = single;
    r.nSenseDevSingle = run.Keep({10, -5, 2, 0, -20, 15, 7, -1, 3, 0, -9, 12});
    r.nRangeDataSingle = single;
    // The parentheses matter: they give twelve zeros, while braces would give a list of the two
    // values 12 and 0.
    r.nRangeFail = run.Keep(std::vector<std::int32_t>(12, 0));
}

// Failing run on a 3 x 2 panel with the reference-file OS variant: OS 1 passes, OS 2 fails;
// preprocessing of diff and TDM only; the cell Rx limit left to its fallback (-1).
void FailingRefFileRun(LogRun& run) {
    TestLogRecords& r = run.r;
    run.config.nFORM = 2;
    run.config.nSIGNATURE = 1;
    run.config.nIsDIFF = 1;
    run.config.nIsTDM = 1;
    run.config.strBOOTFILE = "boot_b100.bin";
    run.config.strFWFILE = "fw_v201.bin";
    run.config.nSENSING1_OS_FRAME_CNT = 8;
    run.config.nSENSING2_OS_FRAME_CNT = 16;
    run.config.strSENSING1_OS_MIN_Path = "Reference\\os1_min.csv";
    run.config.strSENSING1_OS_MAX_Path = "Reference\\os1_max.csv";
    run.config.strSENSING2_OS_MIN_Path = "Reference\\os2_min.csv";
    run.config.strSENSING2_OS_MAX_Path = "Reference\\os2_max.csv";
    run.config.nCELL_TEST_LIMIT_SINGLE_RX = -1;
    r.strBarcode = "PNL000042";
    r.nX = 3;
    r.nY = 2;
    r.strFwVersion = "V2.0.1";
    r.strBootVersion = "B1.00";
    for (int slot : {0, 6, 7}) {
        run.SetResult(slot, 0);
    }
    // Slot 8 is the one result set to 1, and the expected path of this run carries NG in both the
    // folder and the file name.
    run.SetResult(8, 1);
    r.nPreDiffDiff = run.Keep({0, 2, 1, 4, 0, 3});
    r.nPreDiffTdm = run.Keep({5, 5, 5, 0, 0, 0});
    r.stOsNodeSingle =
        OsNodeLog{run.Keep({1500, 1620, 1410, 1555, 1580, 1450}), run.Keep({0, 0, 0, 0, 0, 0})};
    r.nRefMinSingle = run.Keep({1400, 1400, 1400, 1400, 1500, 1400});
    r.nRefMaxSingle = run.Keep({1600, 1700, 1600, 1700, 1700, 1500});
    // A node result is the signed distance to the bound it breaks: -50 against the minimum 0 gives
    // -50, 620 against the maximum 600 gives 20, and 100 against the minimum 200 gives -100.
    // Change values, results and both reference maps together.
    r.stOsNodeDiff =
        OsNodeLog{run.Keep({300, -50, 620, 410, 635, 100}), run.Keep({0, -50, 20, 0, 35, -100})};
    r.nRefMinDiff = run.Keep({200, 0, 200, 200, 200, 200});
    r.nRefMaxDiff = run.Keep({600, 600, 600, 600, 600, 600});
}

// A 5 x 4 run with OS 1 TDM (open and short lines), both cell tests, the diff range check
// and both drawing tests; no barcode; the millisecond clock wrapped during the run.
void DrawingAndCellRun(LogRun& run) {
    TestLogRecords& r = run.r;
    run.config.nFORM = 4;
    run.config.nIsSINGLE = 1;
    run.config.strFWFILE = "fw31.bin";
    run.config.nSENSING2_OS_LIMIT_RX = 50;
    run.config.nSENSING1_OS_TDM_RX = 80;
    run.config.nSENSING1_OS_TDM_TX = 90;
    run.config.nSENSING1_OS_TDM_RX_STD = 5;
    run.config.nSENSING1_OS_TDM_TX_STD = 6;
    run.config.nCELL_TEST_LIMIT_SINGLE_RX = 100;
    run.config.nCELL_TEST_LIMIT_SINGLE_TX = 120;
    run.config.nCELL_TEST_LIMIT_DIFF_RX = -1;
    run.config.nCELL_TEST_LIMIT_DIFF_TX = 60;
    run.config.nRANGECHK_STRENGTH = 300;
    run.config.nRANGECHK_MAXIMUM = 16383;
    run.config.nDRAWING_COUNT_RX = 3;
    run.config.nDRAWING_COUNT_TX = 2;
    run.config.nFRAMENUMBER = 7;
    // The end stamp is smaller than the start stamp. Unsigned 32-bit subtraction still gives the
    // span: 296 ms up to the wrap at 4294967296 plus 704 ms after it, 1000 ms in total.
    r.dwStartTime = 4294967000u;
    r.dwEndTime = 704;
    r.nX = 5;
    r.nY = 4;
    r.strFwVersion = "V3.1";
    r.strBootVersion = "B2";
    for (int slot : {6, 15}) {
        run.SetResult(slot, 0);
    }
    for (int slot : {9, 16, 18, 19, 21}) {
        run.SetResult(slot, 1);
    }
    r.nPreDiffSingle =
        run.Keep({1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 10, 20, 30, 40, 50, 100, 200, 300, 400, 500});
    // The verdicts agree with the map read as four rows of five: column 1 drops to 15, 12 and 18
    // and is marked -1, while the adjacent columns 3 and 4 sit near 900 in the first three rows
    // and are marked 1.
    r.stOsTdm = OsLineLog{820.5f,
                          830.25f,
                          815.75f,
                          900.0f,
                          12.5f,
                          880.0f,
                          700.25f,
                          3.5f,
                          0.0f,
                          run.Keep({0, -1, 0, 1, 1}),
                          run.Keep({0, 0, 2, -1}),
                          run.Keep({820, 15, 830, 900, 890, 810, 12,  825, 905, 895,
                                    815, 18, 828, 898, 888, 700, 705, 710, 715, 720})};
    // Both single cell maps hold values at the limit and just above it: 100 and 101 against the Rx
    // limit 100, 120 and 121 against the Tx limit 120.
    r.nCellDevRxSingle =
        run.Keep({5, 101, 100, 0, 3, 2, 2, 2, 2, 2, 0, 0, 150, 0, 250, 99, 100, 101, 7, 8});
    r.nCellDevTxSingle = run.Keep({0, 0, 0, 0, 121, 120, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5});
    // Nodes 4 and 9 deviate by 99 (Rx) and 200 (Tx), yet nCellFailDiff holds 0 for both. With five
    // values per row they lie in the last column; only nodes 1, 2 and 5 are flagged.
    r.nCellDevRxDiff = run.Keep({10, 50, 51, 0, 99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    r.nCellDevTxDiff = run.Keep({0, 0, 0, 0, 0, 61, 0, 60, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Node 1 went over the Rx limit by a fraction (its truncated deviation equals the limit).
    r.nCellFailDiff = run.Keep({0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    r.nRangeDataDiff = run.Keep({1500, 1200, 15383, 1400, 16000, 1450, 1460, 1470, 1480, 1490,
                                 1300, 1301, 1302,  1303, 1304,  2000, 2100, 2200, 2300, 2400});
    r.nRangeFail = run.Keep({0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    run.SetRegions({{1, 1, 3, 1}, {-1, -1, -1, -1}, {3, 5, 1, 2}});
}

// X = 1: every layout prints one value per line and no row labels.
void SingleColumnRun(LogRun& run) {
    TestLogRecords& r = run.r;
    run.config.nFORM = 3;
    run.config.nSIGNATURE = 1;
    run.config.nIsSINGLE = 1;
    run.config.nSENSING1_OS_FRAME_CNT = 3;
    run.config.nSENSING2_OS_FRAME_CNT = 4;
    r.strBarcode = "ABCDEFGHIJ";
    r.dwStartTime = 1000;
    r.dwEndTime = 3500;
    r.nX = 1;
    r.nY = 2;
    // These results are all 0 and the expected name ends in OK, although node 1 breaks its
    // references, a Tx line is marked -1 and a range flag is set below. Those entries alone must
    // not turn the name into NG.
    for (int slot : {6, 7, 8, 9, 11, 19, 20}) {
        run.SetResult(slot, 0);
    }
    r.nPreDiffSingle = run.Keep({7, 8});
    r.stOsNodeSingle = OsNodeLog{run.Keep({1450, 1700}), run.Keep({0, 100})};
    r.nRefMinSingle = run.Keep({1400, 1400});
    r.nRefMaxSingle = run.Keep({1600, 1600});
    r.stOsTdm = OsLineLog{40.5f,
                          40.5f,
                          40.5f,
                          41.0f,
                          40.0f,
                          41.0f,
                          40.0f,
                          0.25f,
                          0.5f,
                          run.Keep({0}),
                          run.Keep({0, -1}),
                          run.Keep({40, 41})};
    r.stOsNodeDiff = OsNodeLog{run.Keep({250, 90}), run.Keep({0, -10})};
    r.nRefMinDiff = run.Keep({100, 100});
    r.nRefMaxDiff = run.Keep({300, 300});
    r.nSenseSingle = run.Keep({1500, 1700});
    r.nSenseDevSingle = run.Keep({-3, 4});
    r.nCellDevRxDiff = run.Keep({12, 70});
    r.nCellDevTxDiff = run.Keep({0, 0});
    r.nRangeDataSingle = run.Keep({1500, 4000});
    r.nRangeFail = run.Keep({0, 1});
}

// pszName is both the test name and the stem of the golden file, so it must be unique and use only
// letters, digits and underscores.
struct GoldenCase {
    const char* pszName;
    std::function<void(LogRun&)> build;
    LogTime now;
    const char* pszRelativePath; // where the log lands below the program folder
    // GoogleTest finds this function by argument-dependent lookup when it prints a parameter;
    // without it a case would appear as raw bytes.
    friend void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.pszName; }
};

class GoldenLogTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenLogTest, WritesTheHandWrittenLogByteForByte) {
    const GoldenCase& c = GetParam();
    LogRun run;
    c.build(run);
    ScratchFolder program;

    const std::string path = WriteTestLogFrom(run.r, program.path(), c.now);

    EXPECT_EQ(path, (program.path() / c.pszRelativePath).string());
    // Comparing the whole list also catches an extra file written beside the log.
    EXPECT_EQ(FilesBelow(program.path()), std::vector<std::string>{c.pszRelativePath});
    const std::string expected = ReadBytes(GoldenPath(std::string(c.pszName) + ".csv"));
    // An empty golden text would equal an empty log, so the test stops here rather than pass
    // without comparing anything.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadBytes(program.path() / c.pszRelativePath), expected);
}

// The runs with nFORM 3 and 4 expect a dated folder, the run with nFORM 2 and the one that leaves
// it unset do not. Time parts are padded with zeros, so 9, 5, 2 becomes 090502. The empty barcode
// keeps its separator, hence the double underscore after V3.1.
INSTANTIATE_TEST_SUITE_P(
    Runs, GoldenLogTest,
    ::testing::Values(
        GoldenCase{"pass_limit_4x3", PassingLimitRun, LogTime{2024, 3, 7, 9, 5, 2},
                   "Log/Result/20240307_090502_KV2024000123_OK.csv"},
        GoldenCase{"fail_reffile_3x2", FailingRefFileRun, LogTime{2024, 12, 31, 23, 59, 59},
                   "Log/Result_NG/20241231_235959_V2.0.1_PNL000042_NG.csv"},
        GoldenCase{"drawing_cells_5x4", DrawingAndCellRun, LogTime{2025, 1, 2, 3, 4, 5},
                   "Log/Result_20250102_NG/20250102_030405_V3.1__NG.csv"},
        GoldenCase{"single_column_1x2", SingleColumnRun, LogTime{2023, 6, 15, 14, 30, 0},
                   "Log/Result_20230615/20230615_143000_ABCDEFGHIJ_OK.csv"}),
    [](const ::testing::TestParamInfo<GoldenCase>& param) {
        return std::string(param.param.pszName);
    });

} // namespace
