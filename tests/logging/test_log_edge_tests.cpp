// The log's naming, gates, step results, early end, short tables and failed writes.
#include "log_fixtures.h"
#include "logging/result_summary.h"
#include "station_model/operator_iface.h"
#include "station_model/trace.h"

namespace {

// Fixed time for every log here; it becomes the stamp 20240102_030405 at the front of the expected
// file names.
const LogTime kNow{2024, 1, 2, 3, 4, 5};

// Records every message the writer leaves for the operator.
class MessageRecorder final : public QuietOperatorPanel {
public:
    // Registers itself as the operator panel on construction and clears the registration on
    // destruction, so a test must declare it before the write it watches, and two of them must not
    // overlap.
    MessageRecorder() { SetOperatorInterfaces(this, nullptr); }
    ~MessageRecorder() override { SetOperatorInterfaces(nullptr, nullptr); }
    void AppendMessage(const std::string& text) override { messages.push_back(text); }

    std::vector<std::string> messages;
};

// Text between the first occurrence of from and the next occurrence of to (to excluded),
// or to the end of the text when to is empty.
std::string Section(const std::string& text, const std::string& from, const std::string& to) {
    // A missing start returns a marker naming the text sought, so the failed comparison shows what
    // was absent instead of an empty string.
    const std::size_t begin = text.find(from);
    if (begin == std::string::npos) {
        return "<no " + from + ">";
    }
    // The search for the end begins behind the start text, because the start may contain the end
    // text itself: kResultHead is full of "===", yet a section from it up to "===" must run to the
    // next heading. An end that is not found gives the rest of the log.
    const std::size_t end = to.empty() ? std::string::npos : text.find(to, begin + from.size());
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

const std::string kResultHead = "===== Result log " + std::string(74, '=') + " \r\n";

// ---- File and folder names ----

struct NameCase {
    const char* pszBarcode;
    const char* pszFwVersion;
    const char* pszName;
};

class LogFileNameTest : public ::testing::TestWithParam<NameCase> {};

// The version stands before the barcode only when the barcode is short: nine characters still get
// it, ten do not.
TEST_P(LogFileNameTest, NamesTheFileByBarcodeLength) {
    const NameCase& c = GetParam();
    EXPECT_EQ(LogFileName(kNow, c.pszBarcode, c.pszFwVersion, "OK"), c.pszName);
}

// The first two cases sit on either side of the length limit. An empty barcode keeps its
// separators, hence the double underscore before OK. In the last case "../../fw" plus a tab
// becomes six underscores, fw and one more underscore; the field separator in front makes seven in
// a row.
INSTANTIATE_TEST_SUITE_P(
    Barcodes, LogFileNameTest,
    ::testing::Values(NameCase{"123456789", "V1.2", "20240102_030405_V1.2_123456789_OK.csv"},
                      NameCase{"1234567890", "V1.2", "20240102_030405_1234567890_OK.csv"},
                      NameCase{"", "V1.2", "20240102_030405_V1.2__OK.csv"},
                      NameCase{"AB/CD..EF\\G\x01H", "V1", "20240102_030405_AB_CD__EF_G_H_OK.csv"},
                      NameCase{"P1", "../../fw\t", "20240102_030405_______fw__P1_OK.csv"}));

// A dot standing alone is kept, so versions such as 1.2.3 stay readable, while a run of two or
// more is replaced dot by dot. Each replaced character gives one underscore, so the length stays
// the same. The byte 0x7f counts as a control character; bytes above it pass, which keeps UTF-8
// letters whole.
TEST(FileNameSafeTest, ReplacesSeparatorsDotRunsAndControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"..", "__"},
        {"x...y", "x___y"},
        {"1.2.3", "1.2.3"},
        {".hidden", ".hidden"},
        {"a\x01z\x7f", "a_z_"},
        {"\r\n", "__"},
        {"", ""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [text, safe] : cases) {
        EXPECT_EQ(FileNameSafe(text), safe) << text;
    }
}

TEST(LogWriteTest, UnsafeBarcodeStaysInsideTheLogFolderAndUnchangedInTheFile) {
    // Sixteen characters, so the version "../up" stays out of the name. The leading "../../" gives
    // six underscores, and the backslash, the two dots and the escape byte give four before "[2J".
    const std::string barcode = "../../x/y\\..\x1b[2J";
    LogRun run;
    run.r.strBarcode = barcode;
    run.r.strFwVersion = "../up";
    ScratchFolder program;

    const std::filesystem::path path = WriteTestLogFrom(run.r, program.path(), kNow);

    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.parent_path(), program.path() / "Log" / "Result");
    EXPECT_EQ(path.filename(), "20240102_030405_______x_y____[2J_OK.csv");
    EXPECT_EQ(FilesBelow(program.path()).size(), 1u);
    // Only the name is made safe; the barcode line inside the log must carry the scanned bytes as
    // they came.
    EXPECT_NE(ReadBytes(path).find("Barcode, " + barcode + "\r\n"), std::string::npos);
}

struct FormCase {
    int nForm;
    int nNgSlot; // -1: an OK run
    const char* pszFolder;
};

class LogFolderTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(LogFolderTest, PutsTheLogIntoTheFolderOfItsForm) {
    const FormCase& c = GetParam();
    LogRun run;
    run.config.nFORM = c.nForm;
    // Gives the OK runs one passing slot as well; the NG slot, if there is one, is set after it
    // and alone decides the verdict.
    run.SetResult(6, 0);
    if (c.nNgSlot >= 0) {
        run.SetResult(c.nNgSlot, 1);
    }
    run.r.strBarcode = "LONGBARCODE1";
    ScratchFolder program; // no Log folder yet: every level is created

    const std::filesystem::path path = WriteTestLogFrom(run.r, program.path(), kNow);

    const char* verdict = c.nNgSlot >= 0 ? "NG" : "OK";
    EXPECT_EQ(path, program.path() / c.pszFolder /
                        (std::string("20240102_030405_LONGBARCODE1_") + verdict + ".csv"));
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// Form 2 picks the folder by verdict, form 3 by date and form 4 by both. Values outside 0 to 4,
// here 5 and -1, fall back to the plain Log folder. The NG cases use different slots (7, 21 and
// 18), so the verdict cannot hang on a single step.
INSTANTIATE_TEST_SUITE_P(Forms, LogFolderTest,
                         ::testing::Values(FormCase{0, -1, "Log"}, FormCase{1, -1, "Log/Result"},
                                           FormCase{2, 7, "Log/Result_NG"},
                                           FormCase{2, -1, "Log/Result_OK"},
                                           FormCase{3, -1, "Log/Result_20240102"},
                                           FormCase{4, 21, "Log/Result_20240102_NG"},
                                           FormCase{5, -1, "Log"}, FormCase{-1, 18, "Log"}));

// ---- Gates ----

TEST(LogWriteTest, LogSwitchedOffWritesNoFileAndNoFolder) {
    LogRun run;
    run.config.nLOG = 0;
    // A failed step does not override the switch: with the log off, even an NG run returns an
    // empty path and creates no folder.
    run.SetResult(7, 1);
    ScratchFolder program;
    EXPECT_EQ(WriteTestLogFrom(run.r, program.path(), kNow), "");
    EXPECT_TRUE(std::filesystem::is_empty(program.path()));
}

TEST(LogWriteTest, NoResultSlotsWritesNothing) {
    LogRun run;
    // An empty result table ends the write as early as the switch does, before any folder is
    // created, although the log itself is on.
    run.SetResults({});
    ScratchFolder program;
    EXPECT_EQ(WriteTestLogFrom(run.r, program.path(), kNow), "");
    EXPECT_TRUE(std::filesystem::is_empty(program.path()));
}

// ---- Step results and version blocks ----

TEST(LogStepResultsTest, SlotHoldingTwoPrintsSkipAndLeavesTheVerdictOk) {
    LogRun run;
    run.SetResult(0, 0);
    // A slot value of 2 means skipped: it gets a line of its own but does not turn the total to
    // NG. The untouched slots at -1 print nothing, so just two lines are expected.
    run.SetResult(2, 2);
    const std::string log = FormatTestLog(run.r, kNow);
    EXPECT_EQ(Section(log, kResultHead, "\r\nTotal"),
              kResultHead + "Barcode, OK\r\nBootloader Version Check, SKIP\r\n");
    EXPECT_NE(log.find("\r\nTotal, OK\r\n"), std::string::npos);
    // The version block belongs to a failed check; a skipped one leaves it out.
    EXPECT_EQ(log.find("===== Bootloader Version "), std::string::npos);
}

TEST(LogStepResultsTest, OnlyNgInCellSlotShowsNgInTotalFolderAndName) {
    LogRun run;
    run.config.nFORM = 2;
    run.r.strBarcode = "SN00000000018";
    for (int slot : {0, 6, 7, 8, 11}) {
        run.SetResult(slot, 0);
    }
    // Slot 18 has no line in the step list, so the failure shows in none of the printed steps. It
    // must still reach the total, the folder and the file name, which is why all three are
    // compared. The five passing slots give four lines, so one of them is unlisted too.
    run.SetResult(18, 1);
    ScratchFolder program;

    const std::filesystem::path path = WriteTestLogFrom(run.r, program.path(), kNow);

    EXPECT_EQ(path, program.path() / "Log/Result_NG/20240102_030405_SN00000000018_NG.csv");
    const std::string log = ReadBytes(path);
    EXPECT_EQ(Section(log, kResultHead, "==="),
              kResultHead +
                  "Barcode, OK\r\nOS 1, OK\r\nOS 2, OK\r\nSensing 1, OK\r\n\r\nTotal, NG\r\n");
}

TEST(LogStepResultsTest, EveryListedSlotGetsItsLineInOrder) {
    LogRun run;
    for (int slot = 0; slot < 22; ++slot) {
        // All 22 slots are set but ten lines are expected, so the others must stay silent. The
        // single NG in slot 5 lands on the sixth line, which ties the lines to their slots and not
        // merely to their order.
        run.SetResult(slot, slot == 5 ? 1 : 0);
    }
    run.r.nX = 0; // no grids: only the lines matter here
    const std::string log = FormatTestLog(run.r, kNow);
    EXPECT_EQ(Section(log, kResultHead, "\r\nTotal"),
              kResultHead + "Barcode, OK\r\nTSP Reset, OK\r\nBootloader Version Check, OK\r\n"
                            "Bootloader Update, OK\r\nFW Version Check, OK\r\nFW Update, NG\r\n"
                            "OS 1, OK\r\nOS 2, OK\r\nSensing 1, OK\r\nSensing 2, OK\r\n");
}

TEST(LogVersionBlocksTest, FailedVersionChecksPrintTargetAndCurrentVersions) {
    LogRun run;
    run.SetResult(2, 1);
    run.SetResult(4, 1);
    run.config.strTARGETBOOTVER = "B9.9";
    run.r.strBootVersion = "B1.0";
    run.config.strTARGETFWVER = "F2.0";
    run.r.strFwVersion = "F1.5";
    const std::string log = FormatTestLog(run.r, kNow);
    // The empty end text takes the section to the end of the log, so this also checks that nothing
    // follows the two blocks and that the bootloader block comes first.
    EXPECT_EQ(Section(log, "===== Bootloader Version ", ""),
              "===== Bootloader Version " + std::string(73, '=') +
                  " \r\nTarget Version : B9.9\r\nCurrent Version : B1.0\r\n\r\n"
                  "===== FW Version " +
                  std::string(73, '=') +
                  " \r\nTarget Version : F2.0\r\nCurrent Version : F1.5\r\n\r\n");
}

// ---- Times and settings ----

TEST(LogTimesTest, TotalTimeIsTheUnsignedMillisecondDifference) {
    // The tick counter wraps at 2^32. From 4294967295 to 999 is 1000 ms, printed as 1.00s. An end
    // before its start wraps too instead of turning negative: from 1001 to 1 is 4294966296 ms,
    // which rounds to 4294966.30s.
    const struct {
        std::uint32_t dwStart;
        std::uint32_t dwEnd;
        const char* pszLine;
    } cases[] = {
        {0, 0, "Total Time,0.00s \r\n"},
        {0, 1500, "Total Time,1.50s \r\n"},
        {4294967295u, 999, "Total Time,1.00s \r\n"},
        {1001, 1, "Total Time,4294966.30s \r\n"},
    };
    for (const auto& c : cases) {
        LogRun run;
        run.r.dwStartTime = c.dwStart;
        run.r.dwEndTime = c.dwEnd;
        EXPECT_NE(FormatTestLog(run.r, kNow).find(c.pszLine), std::string::npos) << c.pszLine;
    }
}

TEST(LogSettingsTest, EmptyBarcodeLeavesOutTheBarcodeLine) {
    LogRun run;
    const std::string log = FormatTestLog(run.r, kNow);
    // The step list also has a line starting with "Barcode, ", but slot 0 is at -1 here, so the
    // search can only hit the settings line.
    EXPECT_EQ(log.find("Barcode, "), std::string::npos);
    EXPECT_NE(log.find("Total Time,0.00s \r\nBootloader Ver, \r\n"), std::string::npos);
}

TEST(LogSettingsTest, LineReferencesAreTruncatedTowardZero) {
    LogRun run;
    // Rounding down would give -8 here and rounding to nearest would give -8 and 8; cutting off
    // the fraction gives -7 and 7.
    run.r.stOsSingle.fRxRef = -7.9f;
    run.r.stOsSingle.fTxRef = 7.9f;
    run.r.stOsTdm.fRxRef = 3e12f; // beyond an int: clamped, never undefined
    const std::string log = FormatTestLog(run.r, kNow);
    EXPECT_NE(log.find("OS 1 Rx Ref,-7 \r\nOS 1 Tx Ref,7 \r\n"), std::string::npos);
    EXPECT_NE(log.find("OS 1 TDM Rx Ref,2147483647 \r\n"), std::string::npos);
}

// ---- Range and cell sections ----

TEST(LogRangeTest, MarginFollowsTheMaximum) {
    // The margin is tied to three exact maxima and is not scaled: 4095, just below the first, and
    // 10000, between two of them, both give 0.
    const std::pair<int, int> cases[] = {
        {4096, 250}, {8192, 500}, {16383, 1000}, {10000, 0}, {4095, 0}};
    for (const auto& [maximum, margin] : cases) {
        LogRun run;
        // Slot 21 opens the range section even when it passed; the strength of 500 in the expected
        // line is the LogRun default.
        run.SetResult(21, 0);
        run.config.nRANGECHK_MAXIMUM = maximum;
        const std::string line = ",Strength,500,,,Maximum," + std::to_string(maximum) +
                                 ",,,Margin," + std::to_string(margin) + "\r\n";
        EXPECT_NE(FormatTestLog(run.r, kNow).find(line), std::string::npos) << line;
    }
}

TEST(LogCellTest, SingleLimitOfMinusOnePrintsMinusOneAndJudgesWithTheOsLimit) {
    LogRun run;
    run.SetResult(18, 1);
    run.r.nX = 3;
    run.r.nY = 1;
    // The setting -1 is printed as it stands, while the judging takes the limit 50 from the next
    // line. The comparison is strict: 51 and 77 are marked F and 50 is not. The last column is
    // judged here, unlike in the difference grids.
    run.config.nCELL_TEST_LIMIT_SINGLE_RX = -1;
    run.config.nSENSING1_OS_LIMIT_RX = 50;
    run.r.nCellDevRxSingle = run.Keep({51, 50, 77});
    run.r.nCellDevTxSingle = run.Keep({0, 0, 0});
    const std::string log = FormatTestLog(run.r, kNow);
    EXPECT_NE(log.find("Cell Test RX Limit,-1\r\n"), std::string::npos);
    EXPECT_EQ(Section(log, ",0, 1, 2, ", "\r\n\r\n====="),
              ",0, 1, 2, \r\n\r\n0, F  51,   50, F  77, ");
}

TEST(LogCellTest, DiffGridsWithoutCountsMarkValuesAboveTheLimitButNeverTheLastColumn) {
    LogRun run;
    run.SetResult(19, 1);
    run.r.nX = 3;
    run.r.nY = 1;
    // RX judges with its own limit of 40: 41 is marked and 40 is not. TX is set to -1 and so falls
    // back to the limit 10: 10 passes and 11 is marked. The 99 in the last column exceeds both
    // limits and stays unmarked in both grids.
    run.config.nCELL_TEST_LIMIT_DIFF_RX = 40;
    run.config.nCELL_TEST_LIMIT_DIFF_TX = -1;
    run.config.nSENSING2_OS_LIMIT_TX = 10;
    run.r.nCellDevRxDiff = run.Keep({41, 40, 99});
    run.r.nCellDevTxDiff = run.Keep({10, 11, 99});
    const std::string log = FormatTestLog(run.r, kNow);
    EXPECT_EQ(Section(log, "Diff Limit Chk RX", ""),
              "Diff Limit Chk RX" + std::string(68, '=') +
                  " \r\n,0, 1, 2, \r\n0, F  41,   40,   99, \r\n"
                  "\r\n===== Cell Pass Fail Diff Limit Chk TX" +
                  std::string(68, '=') + " \r\n,0, 1, 2, \r\n0,   10, F  11,   99, \r\n");
}

// ---- Early end and short tables ----

TEST(LogEarlyEndTest, EmptyNodeResultsEndTheLogAfterTheirHead) {
    for (const int slot : {7, 8}) {
        LogRun run;
        run.config.nSIGNATURE = 1;
        run.r.nX = 1;
        run.r.nY = 1;
        run.SetResult(slot, 1);
        run.SetResult(9, 0);  // would follow OS 1
        run.SetResult(11, 0); // would follow both
        // Only the averages are filled in. The average grid can therefore be printed, but the
        // result grid has no entries, and the log stops right after its heading.
        run.r.stOsNodeSingle.nNodeMap = run.Keep({5});
        run.r.stOsNodeDiff.nNodeMap = run.Keep({5});
        ScratchFolder program;

        const std::filesystem::path path = WriteTestLogFrom(run.r, program.path(), kNow);

        const std::string log = ReadBytes(path);
        const std::string averages = ", , ===== Node Average Data " + std::string(24, '=') +
                                     " \r\n, 0, \r\n   5, \r\n, , \r\n";
        // The two sections differ in their heading: for slot 8 it starts with two empty fields,
        // for slot 7 it does not.
        const std::string tail = averages + (slot == 8 ? ", , " : "") + "===== Node Result Data " +
                                 std::string(24, '=') + " \r\n";
        // Stops the test when the log is too short; otherwise the unsigned subtraction below would
        // wrap and substr would throw.
        ASSERT_GE(log.size(), tail.size()) << slot;
        EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << slot;
        if (slot == 7) {
            EXPECT_EQ(log.find("TDM Data"), std::string::npos);
        }
        EXPECT_EQ(log.find("Ref-Single Data"), std::string::npos) << slot;
        // The early end is reported through the third argument and is not a failed write: the file
        // on disk holds the same shortened text the formatter returns.
        bool endedEarly = false;
        EXPECT_EQ(FormatTestLog(run.r, kNow, &endedEarly), log);
        EXPECT_TRUE(endedEarly);
    }
}

TEST(LogShortTableTest, MissingEntriesPrintNothingAndEveryStartedRowEndsItsLine) {
    LogRun run;
    run.r.nX = 4;
    run.r.nY = 3;
    run.config.nIsSINGLE = 1;
    run.SetResult(6, 0);
    run.SetResult(9, 0);
    run.SetResult(15, 0);
    run.SetResult(20, 0);
    // Six values for a panel of four columns and three rows: row 0 is full, row 1 stops after two
    // values but still ends its line, and row 2 never starts and prints nothing.
    run.r.nPreDiffSingle = run.Keep({1, 2, 3, 4, 5, 6});
    run.r.stOsTdm.nRawMap = run.Keep({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // One entry for three rows: row 0 ends in OPEN (-1) and rows 1 and 2 end without a word. The
    // two column results below give OK (0) and SHORT (1), and the last two columns stay empty.
    run.r.stOsTdm.vecTxResult = run.Keep({-1});
    run.r.stOsTdm.vecRxResult = run.Keep({0, 1});
    run.r.nRangeDataSingle = run.Keep({1, 2, 3, 4, 5});
    // Two flags for five values: the second value is marked F, and values without a flag print
    // unmarked.
    run.r.nRangeFail = run.Keep({0, 1});
    // Far more regions than the two set below, so the count must be bounded by the table and not
    // by the setting alone.
    run.config.nDRAWING_COUNT_RX = 1000000;
    run.SetRegions({{3}, {1, 4}});

    const std::string log = FormatTestLog(run.r, kNow);

    EXPECT_EQ(Section(log, ", , 0, 1, 2, 3, ", "\r\n\r\n\r\n"),
              ", , 0, 1, 2, 3, \r\n\r\n0, ,    1,    2,    3,    4, \r\n1, ,    5,    6, ");
    EXPECT_EQ(Section(log, "0, ,    1,    2,    3,    4, OPEN", "\r\n\r\n"),
              "0, ,    1,    2,    3,    4, OPEN, \r\n1, ,    5,    6,    7,    8, \r\n"
              "2, ,    9,   10,   11,   12, \r\n, , OK, SHORT, ");
    EXPECT_EQ(Section(log, ",Value\r\n", "\r\n\r\n\r\n"),
              ",Value\r\n,Strength,500,,,Maximum,4096,,,Margin,250\r\n,0, 1, 2, 3, \r\n"
              "0,   1, F   2,    3,    4, \r\n1,   5, ");
    EXPECT_EQ(Section(log, ",,RX Short", ""),
              ",,RX Short\r\n,,Region 0, ::Line=,1\r\n,,Region 1, ::Line=,2\r\n\r\n");
}

TEST(LogShortTableTest, NodeResultsShorterThanThePanelPrintWhatTheyHold) {
    LogRun run;
    run.config.nSIGNATURE = 1;
    run.r.nX = 2;
    run.r.nY = 2;
    run.SetResult(8, 1);
    // On the panel of two by two, node 0 lies within 0 to 100 and prints its average as "I 10".
    // Node 2 has the smallest 32-bit value, whose magnitude 2147483648 no longer fits the type, so
    // simply negating it would overflow. Node 3 has no result and prints nothing.
    run.r.stOsNodeDiff = OsNodeLog{run.Keep({10}), run.Keep({0, 0, -2147483647 - 1})};
    run.r.nRefMinDiff = run.Keep({0, 0, 0, 0});
    run.r.nRefMaxDiff = run.Keep({100, 100, 100, 100});
    const std::string log = FormatTestLog(run.r, kNow);
    // Node 1 has no average: within its references it cannot be printed; node 2 needs none.
    EXPECT_EQ(Section(log, ", , ===== Node Average Data", ""),
              ", , ===== Node Average Data " + std::string(24, '=') +
                  " \r\n, 0, 1, \r\n0,   10, \r\n, , \r\n"
                  ", , ===== Node Result Data " +
                  std::string(24, '=') +
                  " \r\n, 0, 1, \r\n0, I 10, \r\n1, - 2147483648, \r\n, , \r\n");
}

// ---- Writing ----

TEST(LogWriteTest, FolderThatCannotBeCreatedLeavesNothingAndTellsTheOperator) {
    MessageRecorder recorder;
    LogRun run;
    run.r.strBarcode = "BARCODE-0001";
    ScratchFolder program;
    // A regular file holds the name the folder needs, so creating Log/Result must fail. The
    // temporary stream closes at the end of the statement, so the file is complete before the
    // write starts.
    std::ofstream(program.path() / "Log") << "not a folder";

    EXPECT_EQ(WriteTestLogFrom(run.r, program.path(), kNow), "");

    EXPECT_EQ(FilesBelow(program.path()), std::vector<std::string>{"Log"});
    const std::string path =
        (program.path() / "Log/Result/20240102_030405_BARCODE-0001_OK.csv").string();
    // Exactly one message is expected, with the full path the log would have had, so the operator
    // can tell which run was lost.
    EXPECT_EQ(recorder.messages, std::vector<std::string>{"Log write failed: " + path + "\r\n"});
}

TEST(LogWriteTest, NameTooLongForTheSystemLeavesNoTemporaryFile) {
    MessageRecorder recorder;
    LogRun run;
    run.r.strBarcode = std::string(300, 'B'); // past the system's 255-byte name limit
    ScratchFolder program;

    EXPECT_EQ(WriteTestLogFrom(run.r, program.path(), kNow), "");

    // FilesBelow lists regular files only, so the Log folders may remain, but no partly written
    // log may.
    EXPECT_TRUE(FilesBelow(program.path()).empty());
    EXPECT_EQ(recorder.messages.size(), 1u);
}

// The trace lines of the writer, while the object lives.
class TraceRecorder {
public:
    // The list is static because the callback captures nothing, so it outlives the object;
    // clearing it here drops the lines of earlier tests.
    TraceRecorder() {
        lines().clear();
        SetTraceEcho([](const std::string& text) { lines().push_back(text); });
    }
    // Detaches the callback, so later tests do not add to the list.
    ~TraceRecorder() { SetTraceEcho(nullptr); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> recorded;
        return recorded;
    }
};

// Two runs that end in the same second with the same barcode and verdict: both logs stay,
// the later one with a copy number before its verdict, so that line tools that pick logs by
// "_OK.csv" / "_NG.csv" or read the verdict as the last field find it; a folder holding a
// log's name is passed over the same way. The trace names the file written.
TEST(LogWriteTest, LaterLogOfTheSameNameGetsACopyNumberBeforeTheVerdict) {
    TraceRecorder trace;
    LogRun run;
    run.r.strBarcode = "BARCODE-0003";
    ScratchFolder program;
    const std::filesystem::path folder = program.path() / "Log/Result";
    // Blocks copy number 2 with a folder and creates the log folder along the way. The first log
    // takes the plain name, so the second write finds that name and number 2 taken and must move
    // on to 3.
    std::filesystem::create_directories(folder / "20240102_030405_BARCODE-0003-2_OK.csv");

    const std::string first = WriteTestLogFrom(run.r, program.path(), kNow);
    // Makes the two logs differ in content (the default is 10), so the checks below can tell that
    // the second write left the first log alone.
    run.config.nFRAMENUMBER = 77;
    const std::string second = WriteTestLogFrom(run.r, program.path(), kNow);

    EXPECT_EQ(first, (folder / "20240102_030405_BARCODE-0003_OK.csv").string());
    EXPECT_EQ(second, (folder / "20240102_030405_BARCODE-0003-3_OK.csv").string());
    EXPECT_EQ(ReadBytes(first).find("Frame Number,77 \r\n"), std::string::npos);
    EXPECT_NE(ReadBytes(second).find("Frame Number,77 \r\n"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    // One line per log written: the names that were tried and found taken leave no trace.
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"strPath=" + first + "\r\n",
                                                       "strPath=" + second + "\r\n"}));
}

// The short-barcode form carries the firmware version first; the copy still follows the
// barcode, also an empty one.
TEST(LogFileNameCopyTest, CopyNumberFollowsTheBarcodeInEveryForm) {
    EXPECT_EQ(LogFileName(kNow, "SN0001", "V1.2", "NG", 2), "20240102_030405_V1.2_SN0001-2_NG.csv");
    EXPECT_EQ(LogFileName(kNow, "", "V1.2", "OK", 3), "20240102_030405_V1.2_-3_OK.csv");
    EXPECT_EQ(LogFileName(kNow, "1234567890", "V1.2", "OK", 12),
              "20240102_030405_1234567890-12_OK.csv");
    // Copy number 1 is the plain name, so numbering first shows at 2.
    EXPECT_EQ(LogFileName(kNow, "1234567890", "V1.2", "OK", 1),
              "20240102_030405_1234567890_OK.csv");
}

// Links planted in the log folders at every name a writer could have predicted (process
// number and a count) point at a file outside the station: the log and the summary are
// still written to their own names, and the file outside stays as it was.
TEST(LogWriteTest, PlantedLinksAtTemporaryNamesNeverRedirectTheWrite) {
    // Recorded so that the test can also show that the planted links caused no failure message.
    MessageRecorder recorder;
    LogRun run;
    run.r.strBarcode = "BARCODE-0004";
    ScratchFolder program;
    ScratchFolder outside;
    const std::filesystem::path victim = outside.path() / "victim.txt";
    std::ofstream(victim, std::ios::binary) << "precious";
    // Log/Result receives the log and Log the summary. Creating the first folder also makes the
    // second, for which create_directories then has nothing to do.
    const std::filesystem::path folders[] = {program.path() / "Log/Result", program.path() / "Log"};
    for (const std::filesystem::path& folder : folders) {
        std::filesystem::create_directories(folder);
        // The writer runs inside this process, so getpid gives the number it would use. The loop
        // plants 257 links in each folder, from 0 to 256.
        for (int n = 0; n <= 256; ++n) {
            const std::string name =
                ".kovwrite-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
            std::filesystem::create_symlink(victim, folder / name);
        }
    }

    const std::string log = WriteTestLogFrom(run.r, program.path(), kNow);
    const std::vector<std::int32_t> results(22, 0);
    EXPECT_TRUE(WriteResultSummaryFrom(results, program.path()));

    // Writing through any one of the links would have replaced or extended this text.
    EXPECT_EQ(ReadBytes(victim), "precious");
    EXPECT_EQ(log, (folders[0] / "20240102_030405_BARCODE-0004_OK.csv").string());
    // The same records and time format to the same text, so the file must match byte for byte.
    EXPECT_EQ(ReadBytes(log), FormatTestLog(run.r, kNow));
    EXPECT_EQ(ReadBytes(folders[1] / "Result.txt"), "OK -1\r\n----------------------- END\r\n");
    EXPECT_TRUE(recorder.messages.empty());
    // Nothing but the planted links and the two files: no temporary file is left behind.
    for (const std::filesystem::path& folder : folders) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // The folder case is needed because listing Log also returns its subfolder Result.
            EXPECT_TRUE(entry.is_symlink() || entry.path() == log ||
                        entry.path() == folders[1] / "Result.txt" || entry.is_directory())
                << entry.path();
        }
    }
}

} // namespace
