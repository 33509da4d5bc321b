/*
 * Checks the readers of reference values against small files written by the tests.
 * ReadReferenceTable parses a table with two size lines, a column line and labelled rows, and
 * LoadOsReferenceMaps copies two such tables into the minimum and maximum maps of a mode.
 * ReadSensingReference reads a plain list of integers into the map of a mode;
 * MakeSensingReferenceNames must run before it, because it stores the file names in globals that
 * the reader uses. Table errors are checked through the texts in dialogs.boxes, list errors
 * through a result of -1.
 */
#include <random>

#include "fifo_guard.h"
#include "panel_fixture.h"
#include "paneltests/reference_files.h"

namespace {

using Values = std::vector<std::int32_t>;

class ReferenceTableTest : public PanelFixture {
protected:
    // Rewrites the same file but parses into the same table, so sizes from an earlier call in a
    // test are still there for the next one.
    int Read(const std::string& content) {
        return ReadReferenceTable(table, WriteFile("ref.csv", content));
    }
    ReferenceTable table;
};

struct TableCase {
    const char* name;
    // A std::string, so that a case can hold a NUL byte: TextEndsAtNul passes the length 23
    // explicitly, since construction from the bare literal would stop at the NUL and the parser
    // would never meet it.
    std::string content;
    int nResult;
    // Size as stated in the file, kept even when the read fails: -3 stays -3, and 99999999999 is
    // clamped to 2147483647.
    int nX;
    int nY;
    // Row values without their labels, one row after the other; empty in the failing cases.
    Values data;
    // Expected texts in order. Too few rows give two boxes, the second repeating the first with
    // the cell count of each row appended directly: the stated size 3 followed by "2 2 " therefore
    // reads "32 2 ".
    std::vector<std::string> boxes;
};

class ReferenceTableCases : public ReferenceTableTest,
                            public ::testing::WithParamInterface<TableCase> {};

TEST_P(ReferenceTableCases, ReadsAsTheFormatSays) {
    const TableCase& c = GetParam();
    EXPECT_EQ(Read(c.content), c.nResult);
    EXPECT_EQ(table.nTableXSize, c.nX);
    EXPECT_EQ(table.nTableYSize, c.nY);
    EXPECT_EQ(table.pnData, c.data);
    EXPECT_EQ(dialogs.boxes, c.boxes);
}

// Empty cells are skipped, but a lone carriage return is not empty: "R0,1,2,\r" yields 1, 2 and 0,
// three cells where two are stated. Without the trailing comma, "2\r" simply reads as 2. A line
// counts as a row only if a value follows its label, and reading stops at the stated number of
// rows, so the short R2 in MoreRowsThanStatedAreIgnored does no harm, and a size of -2 takes no
// rows at all.
INSTANTIATE_TEST_SUITE_P(
    Files, ReferenceTableCases,
    ::testing::Values(
        TableCase{"EmptyCellsInHeaderSkipped",
                  "Rx,4,,,\nTx,2\ncols,0,1,2,3\nR0,1,2,3,4\nR1,5,6,7,8\n",
                  1,
                  4,
                  2,
                  {1, 2, 3, 4, 5, 6, 7, 8},
                  {}},
        TableCase{
            "BlankLinesDoNotCount", "Rx,2\n\n\nTx,1\n\ncols\n\nR0,7,8\n\n", 1, 2, 1, {7, 8}, {}},
        TableCase{"CrLfWithoutTrailingComma",
                  "Rx,2\r\nTx,2\r\nc,0,1\r\nR0,1,2\r\nR1,3,4\r\n",
                  1,
                  2,
                  2,
                  {1, 2, 3, 4},
                  {}},
        TableCase{"CrLfWithTrailingCommaGivesAnExtraZero",
                  "Rx,2,\r\nTx,2,\r\nc,0,1,\r\nR0,1,2,\r\nR1,3,4,\r\n",
                  0,
                  2,
                  2,
                  {},
                  {"Wrong Reference :: vectorXSize = 3, TSP XSize = 2"}},
        TableCase{"MoreRowsThanStatedAreIgnored",
                  "Rx,2\nTx,1\nc\nR0,1,2\nR1,3,4\nR2,5\n",
                  1,
                  2,
                  1,
                  {1, 2},
                  {}},
        TableCase{"FewerRowsThanStated",
                  "Rx,2\nTx,3\nc\nR0,1,2\nR1,3,4\n",
                  0,
                  2,
                  3,
                  {},
                  {"Wrong Reference :: vectorYSize = 2, TSP YSize = 3",
                   "Wrong Reference :: vectorYSize = 2, TSP YSize = 3"
                   "2 2 "}},
        TableCase{
            "NonNumericCellReadsZero", "Rx,3\nTx,1\nc\nR0,5,abc,-7x\n", 1, 3, 1, {5, 0, -7}, {}},
        TableCase{
            "LabelOnlyLineIsNoRow", "Rx,1\nTx,1\nc\nlabel\nlabel,,,\nR0,9\n", 1, 1, 1, {9}, {}},
        TableCase{"HeaderWithoutSecondFieldKeepsSize",
                  "Rx\nTx,1\nc\nR0,4\n",
                  0,
                  0,
                  1,
                  {},
                  {"Wrong Reference :: vectorXSize = 1, TSP XSize = 0"}},
        TableCase{"NegativeSizes",
                  "Rx,-3\nTx,-2\nc\nR0,1\n",
                  0,
                  -3,
                  -2,
                  {},
                  {"Wrong Reference :: vectorYSize = 0, TSP YSize = -2",
                   "Wrong Reference :: vectorYSize = 0, TSP YSize = -2"}},
        TableCase{"HugeSizesSaturateAndFail",
                  "Rx,99999999999\nTx,2147483647\nc\nR0,1,2\n",
                  0,
                  2147483647,
                  2147483647,
                  {},
                  {"Wrong Reference :: vectorYSize = 1, TSP YSize = 2147483647",
                   "Wrong Reference :: vectorYSize = 1, TSP YSize = 2147483647"
                   "2 "}},
        TableCase{"TextEndsAtNul",
                  std::string("Rx,1\nTx,2\nc\nR0,3\n\0R1,4\n", 23),
                  0,
                  1,
                  2,
                  {},
                  {"Wrong Reference :: vectorYSize = 1, TSP YSize = 2",
                   "Wrong Reference :: vectorYSize = 1, TSP YSize = 2"
                   "1 "}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ReferenceTableTest, MissingFileIsWrongFilePath) {
    EXPECT_EQ(ReadReferenceTable(table, (folder / "absent.csv").string()), 0);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Wrong File Path"});
}

class MessageRecorder final : public QuietOperatorPanel {
public:
    // Keeps the text for comparison, because the message carries the path and the reason while the
    // dialog box shows just the short text.
    void AppendMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

// A FIFO at a reference path held the run thread in open() without bound.
TEST_F(ReferenceTableTest, FifoIsAWrongFilePathWithItsReason) {
    MessageRecorder panel;
    // Replaces the panel but keeps the fixture's dialogs. The panel is a local object, so it has
    // to stay alive while ReadReferenceTable reports to it.
    SetOperatorInterfaces(&panel, &dialogs);
    const std::string path = (folder / "ref.csv").string();
    ASSERT_TRUE(test_files::MakeFifo(path));
    // Starts at -1 so that the 0 expected below can only come from a finished call.
    int result = -1;
    EXPECT_TRUE(
        test_files::ReturnsWithoutAWriter(path, [&] { result = ReadReferenceTable(table, path); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Wrong File Path"});
    EXPECT_EQ(panel.messages, std::vector<std::string>{"Wrong File Path (" + path +
                                                       ": not a regular file (a FIFO))\r\n"});
}

TEST_F(ReferenceTableTest, SecondFileWithoutHeaderKeepsTheFirstSizes) {
    ASSERT_EQ(Read("Rx,2\nTx,1\nc\nR0,1,2\n"), 1);
    // None of the three leading lines has a second field, so the sizes 2 and 1 of the first read
    // stay and the new row is checked against them. The values themselves are replaced, not
    // appended.
    EXPECT_EQ(Read("x\ny\nz\nR0,5,6\n"), 1);
    EXPECT_EQ(table.nTableXSize, 2);
    EXPECT_EQ(table.nTableYSize, 1);
    EXPECT_EQ(table.pnData, (Values{5, 6}));
}

TEST_F(ReferenceTableTest, RandomBytesNeverCrash) {
    // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round) {
        // Lengths grow from 4096 to 4096 + 19 x 997 = 23039 bytes.
        std::string bytes(4096 + round * 997, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random() % 256);
        }
        // Bias some rounds toward the separators the parser cares about.
        if (round % 2 == 1) {
            for (std::size_t i = 0; i < bytes.size(); i += 3) {
                bytes[i] = ",\n\r0123-"[random() % 8];
            }
        }
        // Without this, a box from an earlier round would satisfy the check that a failed read
        // reports something.
        dialogs.boxes.clear();
        const int result = Read(bytes);
        if (result == 0) {
            EXPECT_FALSE(dialogs.boxes.empty());
        } else {
            // Both factors are widened before multiplying, since the sizes can be as large as
            // 2147483647 and an int product would overflow.
            EXPECT_EQ(table.pnData.size(), static_cast<std::size_t>(table.nTableXSize) *
                                               static_cast<std::size_t>(table.nTableYSize));
        }
    }
}

TEST_F(ReferenceTableTest, OversizedFileIsRefused) {
    const std::string path = WriteFile("big.csv", "Rx,1\n");
    // Grows the file with zero bytes to 10 past the limit. The text before the first NUL is tiny,
    // so the refusal has to come from the file size and not from what was parsed.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(kMaxReferenceFileBytes) + 10);
    EXPECT_EQ(ReadReferenceTable(table, path), 0);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Wrong Reference :: File Too Large"});
}

class OsReferenceMapsTest : public PanelFixture {};

TEST_F(OsReferenceMapsTest, LoadsBothMapsOfTheMode) {
    SetPanelSize(2, 2);
    const std::string minPath = WriteFile("min.csv", "Rx,2\nTx,2\nc,0,1\nR0,1,2\nR1,3,4\n");
    const std::string maxPath = WriteFile("max.csv", "Rx,2\nTx,2\nc,0,1\nR0,11,12\nR1,13,14\n");
    // Mode 2 fills the Diff maps; the Single maps used by mode 1 must stay untouched, which the
    // last check samples at node 0.
    EXPECT_NE(LoadOsReferenceMaps(2, minPath, maxPath, 2, 2), 0);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ((Values{ext_nRefMinDiff.begin(), ext_nRefMinDiff.begin() + 4}), (Values{1, 2, 3, 4}));
    EXPECT_EQ((Values{ext_nRefMaxDiff.begin(), ext_nRefMaxDiff.begin() + 4}),
              (Values{11, 12, 13, 14}));
    EXPECT_EQ(ext_nRefMinSingle[0], 0);
}

TEST_F(OsReferenceMapsTest, SizeMismatchWarnsAndCopiesInFileOrder) {
    const std::string minPath = WriteFile("min.csv", "Rx,3\nTx,1\nc\nR0,1,2,3\n");
    const std::string maxPath = WriteFile("max.csv", "Rx,3\nTx,1\nc\nR0,7,8,9\n");
    // A size that differs from the panel's is only a warning, one per file, and the load still
    // succeeds. The three values go to nodes 0 to 2 in file order, without being placed by row and
    // column, and node 3 stays 0.
    EXPECT_NE(LoadOsReferenceMaps(1, minPath, maxPath, 2, 2), 0);
    EXPECT_EQ(dialogs.boxes, (std::vector<std::string>{"TSP Size vs Ref Size not equal",
                                                       "TSP Size vs Ref Size not equal"}));
    EXPECT_EQ((Values{ext_nRefMinSingle.begin(), ext_nRefMinSingle.begin() + 4}),
              (Values{1, 2, 3, 0}));
    EXPECT_EQ((Values{ext_nRefMaxSingle.begin(), ext_nRefMaxSingle.begin() + 4}),
              (Values{7, 8, 9, 0}));
}

TEST_F(OsReferenceMapsTest, FailedMaximumKeepsTheMinimumCopy) {
    const std::string minPath = WriteFile("min.csv", "Rx,1\nTx,1\nc\nR0,5\n");
    // The minimum file is read and copied before the maximum file is opened, so a result of 0 does
    // not mean that the maps are unchanged.
    EXPECT_EQ(LoadOsReferenceMaps(1, minPath, (folder / "none.csv").string(), 1, 1), 0);
    EXPECT_EQ(ext_nRefMinSingle[0], 5);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Wrong File Path"});
}

TEST_F(OsReferenceMapsTest, TableLargerThanANodeMapIsRefused) {
    // 200 x 200 = 40000 values: the table agrees with its own header and with the panel size
    // passed in, so only the capacity of the node map can refuse it.
    std::string content = "Rx,200\nTx,200\nc\n";
    for (int y = 0; y < 200; ++y) {
        content += "R";
        for (int x = 0; x < 200; ++x) {
            content += ",1";
        }
        content += "\n";
    }
    const std::string path = WriteFile("big.csv", content);
    EXPECT_EQ(LoadOsReferenceMaps(1, path, path, 200, 200), 0);
    // One box although both paths name this file: the load stops at the minimum table. ASSERT
    // guards the index below.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0], "Wrong Reference :: 200 x 200 values do not fit a node map");
    EXPECT_EQ(ext_nRefMinSingle[0], 0);
}

TEST_F(OsReferenceMapsTest, UnknownModeLoadsNothing) {
    const std::string path = WriteFile("min.csv", "Rx,1\nTx,1\nc\nR0,5\n");
    // The file is valid and matches the 1 x 1 size, so the mode alone causes the 0.
    EXPECT_EQ(LoadOsReferenceMaps(3, path, path, 1, 1), 0);
}

struct PrefixCase {
    // One case splits its literal after \x01, because a hex escape takes in every hex digit that
    // follows and would swallow the C.
    std::string version;
    std::string prefix;
};

class SensingPrefixCases : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(SensingPrefixCases, DerivedFromTheVersionText) {
    EXPECT_EQ(SensingReferencePrefix(GetParam().version), GetParam().prefix);
}

// The text is cut at its last '_' and then at the last '.' before that: "ABC12_1a.2b_3.4_5.6"
// becomes "ABC12_1a.2b_3.4", then "ABC12_1a.2b_3". If either mark is missing the prefix is empty.
// A '_' left at the end is dropped, so "X_" gives "X", and a control character becomes '_'. With
// two leading blanks the '_' is at position 7; applied to the trimmed text this keeps "A_1.2_.",
// which ends as "A_1.2".
INSTANTIATE_TEST_SUITE_P(Versions, SensingPrefixCases,
                         ::testing::Values(PrefixCase{"ABC12_1a.2b_3.4_5.6", "ABC12_1a.2b_3"},
                                           PrefixCase{"ABC12_1a.2b_3.4.5_6.7.8", "ABC12_1a.2b_3.4"},
                                           PrefixCase{"ABC12_1a.2b_3.4_5.6 \r\n", "ABC12_1a.2b_3"},
                                           PrefixCase{"NOUNDERSCORE", ""}, PrefixCase{"AB_C", ""},
                                           PrefixCase{"X_.1_2", "X"},
                                           // the last '_' is found before the trim
                                           PrefixCase{"  A_1.2_.5", "A_1.2"},
                                           PrefixCase{"AB\x01"
                                                      "C_1.2_3",
                                                      "AB_C_1"},
                                           PrefixCase{"", ""}));

// The prefix becomes part of a path under Reference/, so neither kind of slash nor ".." may
// survive, whichever separator the platform uses.
TEST(SensingPrefix, NeverLeavesTheReferenceFolder) {
    for (const char* version : {"../../etc_1.2_3", "..\\..\\x_1.2_3", "a/b/.._1.2_3", "..._1._2"}) {
        const std::string prefix = SensingReferencePrefix(version);
        EXPECT_EQ(prefix.find('/'), std::string::npos) << version;
        EXPECT_EQ(prefix.find('\\'), std::string::npos) << version;
        EXPECT_EQ(prefix.find(".."), std::string::npos) << version;
    }
}

class SensingReferenceTest : public PanelFixture {
protected:
    // The sensing file names are relative, starting with "Reference/", so the test has to run with
    // its own folder as the working directory.
    void SetUp() override {
        PanelFixture::SetUp();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override {
        // The working directory belongs to the whole process; it is put back before the base
        // teardown so that later tests do not resolve relative paths in this folder.
        std::filesystem::current_path(previous);
        PanelFixture::TearDown();
    }
    std::filesystem::path previous;
};

TEST_F(SensingReferenceTest, NamesFollowTheVersionAndReportTheModesFile) {
    WriteFile("Reference/ABC12_1a.2b_3_Reference_Mode_S.csv", "1, 2, 3, 4, \n");
    // Both names are set whatever the mode, but the result tells only whether the file of the
    // given mode exists: true for mode 1, false for mode 2, whose file was not written, and false
    // for the unknown mode 3.
    EXPECT_TRUE(MakeSensingReferenceNames(1, "ABC12_1a.2b_3.4_5.6"));
    EXPECT_EQ(ext_strSensingRefSingleName, "Reference/ABC12_1a.2b_3_Reference_Mode_S.csv");
    EXPECT_EQ(ext_strSensingRefDiffName, "Reference/ABC12_1a.2b_3_Reference_Mode_D.csv");
    EXPECT_FALSE(MakeSensingReferenceNames(2, "ABC12_1a.2b_3.4_5.6"));
    EXPECT_FALSE(MakeSensingReferenceNames(3, "ABC12_1a.2b_3.4_5.6"));
}

struct SensingFileCase {
    const char* name;
    std::string content;
    // Count of integers read before the end, the first mismatch or the node limit; a short file is
    // not an error.
    int nRead;
    Values values;
};

class SensingFileCases : public SensingReferenceTest,
                         public ::testing::WithParamInterface<SensingFileCase> {};

TEST_P(SensingFileCases, ReadsIntegersAsTheScanPatternDoes) {
    const SensingFileCase& c = GetParam();
    // With 99 in each node, a reader that fills only what it finds would leave 99 behind, whereas
    // the cases expect 0 after the last value read.
    ext_nRefScratch.fill(99); // an earlier read's values must not show through
    WriteFile("Reference/V_1_Reference_Mode_S.csv", c.content);
    ASSERT_TRUE(MakeSensingReferenceNames(1, "V_1.2_3"));
    EXPECT_EQ(ReadSensingReference(1, 4), c.nRead);
    EXPECT_EQ((Values{ext_nRefSingle.begin(), ext_nRefSingle.begin() + 4}), c.values);
    EXPECT_EQ((Values{ext_nRefScratch.begin(), ext_nRefScratch.begin() + 4}), c.values);
    EXPECT_EQ(ext_nRefDiff[0], 0);
}

// Blanks and line ends are skipped before a number, and a comma is accepted only directly after
// one. In "1 ,2, 3, 4" the blank ends the first item, the next one starts at the comma, and
// reading stops with 1 value. The lowest int is written as -2147483647 - 1 because 2147483648 by
// itself does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Files, SensingFileCases,
    ::testing::Values(SensingFileCase{"OneLine", "1, 2, 3, 4, ", 4, {1, 2, 3, 4}},
                      SensingFileCase{"LinePerTxLine", "1, 2, \r\n3, 4, \r\n", 4, {1, 2, 3, 4}},
                      SensingFileCase{"BlanksOnly", "  1 2\n\t3\n\n-4", 4, {1, 2, 3, -4}},
                      SensingFileCase{"Short", "1, 2", 2, {1, 2, 0, 0}},
                      SensingFileCase{"NonNumericStops", "1, x, 3, 4", 1, {1, 0, 0, 0}},
                      SensingFileCase{"BlankBeforeCommaStops", "1 ,2, 3, 4", 1, {1, 0, 0, 0}},
                      SensingFileCase{"HugeValuesSaturate",
                                      "99999999999, -99999999999, 5, 6",
                                      4,
                                      {2147483647, -2147483647 - 1, 5, 6}},
                      SensingFileCase{"Empty", "", 0, {0, 0, 0, 0}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(SensingReferenceTest, DiffModeFillsTheDiffReference) {
    WriteFile("Reference/V_1_Reference_Mode_D.csv", "5, 6, 7, 8, ");
    ASSERT_TRUE(MakeSensingReferenceNames(2, "V_1.2_3"));
    EXPECT_EQ(ReadSensingReference(2, 4), 4);
    EXPECT_EQ((Values{ext_nRefDiff.begin(), ext_nRefDiff.begin() + 4}), (Values{5, 6, 7, 8}));
    // The Single map belongs to mode 1 and must not change here.
    EXPECT_EQ(ext_nRefSingle[0], 0);
}

TEST_F(SensingReferenceTest, MissingFileKeepsTheMaps) {
    ext_nRefSingle[0] = 42;
    MakeSensingReferenceNames(1, "V_1.2_3");
    // A missing file gives -1 and leaves the map alone, unlike an empty file, which gives 0 and
    // clears the nodes.
    EXPECT_EQ(ReadSensingReference(1, 4), -1);
    EXPECT_EQ(ext_nRefSingle[0], 42);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SensingReferenceTest, FifoCountsAsMissing) {
    ext_nRefSingle[0] = 42;
    MakeSensingReferenceNames(1, "V_1.2_3");
    // No file is written under Reference in this test, so the folder has to be made before the
    // FIFO can be placed in it.
    std::filesystem::create_directories("Reference");
    ASSERT_TRUE(test_files::MakeFifo(ext_strSensingRefSingleName));
    // Starts at 0, so the -1 below must come from the reader.
    int read = 0;
    EXPECT_TRUE(test_files::ReturnsWithoutAWriter(ext_strSensingRefSingleName,
                                                  [&] { read = ReadSensingReference(1, 4); }));
    EXPECT_EQ(read, -1);
    EXPECT_EQ(ext_nRefSingle[0], 42);
}

TEST_F(SensingReferenceTest, NodeCountsOutsideAMapReadNothing) {
    WriteFile("Reference/V_1_Reference_Mode_S.csv", "1, 2");
    MakeSensingReferenceNames(1, "V_1.2_3");
    // The file exists and is readable, so -1 here comes from the node count: below zero, or one
    // more than a map holds.
    EXPECT_EQ(ReadSensingReference(1, -4), -1);
    EXPECT_EQ(ReadSensingReference(1, kNodeMapCapacity + 1), -1);
    EXPECT_EQ(ext_nRefSingle[0], 0);
}

TEST_F(SensingReferenceTest, RandomBytesNeverCrash) {
    std::mt19937 random(99);
    for (int round = 0; round < 10; ++round) {
        std::string bytes(2048, '\0');
        for (char& c : bytes) {
            // 18 characters: ten digits, two signs, the separators and blanks the reader handles,
            // and an x to stop it.
            c = "0123456789-+, \r\n\tx"[random() % 18];
        }
        WriteFile("Reference/V_1_Reference_Mode_S.csv", bytes);
        MakeSensingReferenceNames(1, "V_1.2_3");
        const int read = ReadSensingReference(1, kNodeMapCapacity);
        // The file exists and the node count is allowed, so even text that starts with an x gives
        // 0 and not -1.
        EXPECT_GE(read, 0);
        EXPECT_LE(read, kNodeMapCapacity);
    }
}

TEST(ReferenceFolder, IsTheProgramFolderAndReference) {
    EXPECT_EQ(GetReferenceFolder("/opt/station"), "/opt/station/Reference");
    // A slash at the end of the program folder must not be doubled.
    EXPECT_EQ(GetReferenceFolder("/opt/station/"), "/opt/station/Reference");
}

} // namespace
