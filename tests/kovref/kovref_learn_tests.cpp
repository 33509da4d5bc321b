// kovref learn: reference files learned from a station folder's good runs, compared byte for
// byte with files written by hand for a 4 x 3 panel and read back through the station's own
// readers; bad input ends with a clear reason and nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/kovref/kovref.h"
#include "kovref_fixture.h"
#include "paneltests/reference_files.h"
#include "paneltests/reference_maps.h"
#include "station_model/operator_iface.h"

namespace {

using namespace kovref_test;

// One value for each node of the 4 x 3 panel, row after row. No value appears twice within a map,
// so a swapped row or column shows up in the files.
const std::vector<std::int32_t> kSingleBase = {1510, 1525, 1498, 1502, 1490, 1530,
                                               1507, 1511, 1488, 1520, 1499, 1515};
const std::vector<std::int32_t> kDiffBase = {401, 412, 399, 405, 398, 402,
                                             395, 400, 404, 397, 403, 396};

// Written by hand from the formats: the medians are the bases, the MAD of the offsets
// {0, 1, -1, 2, -2} is 1, so the window is median -/+ ceil(6 x 1.4826) = 9.
const char* const kExpectedSingleRef = "1510, 1525, 1498, 1502, \r\n"
                                       "1490, 1530, 1507, 1511, \r\n"
                                       "1488, 1520, 1499, 1515, \r\n";
// The median of the offsets is 0, so the sensing reference is the base map itself, four values a
// line with a separator after each one.
const char* const kExpectedDiffRef = "401, 412, 399, 405, \r\n"
                                     "398, 402, 395, 400, \r\n"
                                     "404, 397, 403, 396, \r\n";
// Each value is the base less 9: node 0 has 1510 - 9 = 1501. Columns are the Rx numbers and rows
// the Tx numbers, so the second value of row 1 is node 5, 1530 - 9 = 1521.
const char* const kExpectedOs1Min = "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n"
                                    "0,1501,1516,1489,1493\r\n"
                                    "1,1481,1521,1498,1502\r\n"
                                    "2,1479,1511,1490,1506\r\n";
const char* const kExpectedOs1Max = "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n"
                                    "0,1519,1534,1507,1511\r\n"
                                    "1,1499,1539,1516,1520\r\n"
                                    "2,1497,1529,1508,1524\r\n";
// The diff mode's window is as wide as the single mode's but lies about 1100 lower: 401 - 9 = 392
// up to 401 + 9 = 410 for node 0. The two windows do not overlap at any node.
const char* const kExpectedOs2Min = "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n"
                                    "0,392,403,390,396\r\n"
                                    "1,389,393,386,391\r\n"
                                    "2,395,388,394,387\r\n";
const char* const kExpectedOs2Max = "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n"
                                    "0,410,421,408,414\r\n"
                                    "1,407,411,404,409\r\n"
                                    "2,413,406,412,405\r\n";

// Every node moves by the same amount, so all nodes have the same spread and one half-width of 9
// holds for the whole map.
std::vector<std::int32_t> Offset(const std::vector<std::int32_t>& base, int offset) {
    std::vector<std::int32_t> values = base;
    for (auto& value : values) {
        value += offset;
    }
    return values;
}

// Five good panels, each of its maps printed by another section of the log (one kept only by
// the results store); an older run of the first panel that a retest replaced; and a panel
// with one node far out.
void AddGoodPanels(StationFolder& station) {
    // This run must come first, because the run of PANEL0 added later is its retest. If it still
    // counted, a panel 300 counts off at every node would be in the data.
    station.AddRun({"PANEL0", Offset(kSingleBase, 300), Offset(kDiffBase, 300)});
    const int offsets[] = {0, 1, -1, 2, -2};
    const MapSource sources[] = {MapSource::Sensing, MapSource::OsLine, MapSource::OsNode,
                                 MapSource::RangeCheck, MapSource::StoreOnly};
    // Panel p takes its offset and its map source from the same position, so PANEL3 lies 2 above
    // the base and is read from the range check section. Losing any one source would leave four
    // panels, fewer than the 5 the tests ask for.
    for (int p = 0; p < 5; ++p) {
        station.AddRun({"PANEL" + std::to_string(p), Offset(kSingleBase, offsets[p]),
                        Offset(kDiffBase, offsets[p]), sources[p]});
    }
    std::vector<std::int32_t> odd = kSingleBase;
    // Node 5 reads 2030 where its median is 1530, far beyond the limit of 9. All other nodes and
    // the diff map sit on the base, so one bad node is enough to leave out the panel. That gives
    // six OK panels, of which five are used.
    odd[5] += 500;
    station.AddRun({"ODDPANEL", odd, kDiffBase, MapSource::Sensing});
}

class KovrefLearn : public ::testing::Test {
protected:
    // Each test starts from a fresh folder with the good panels and no reference files, so
    // whatever lies in Reference afterwards was written by the learning.
    void SetUp() override {
        station.WriteConfig(LearningConfig());
        AddGoodPanels(station);
    }
    // The five panels meet the minimum exactly. The floor of 5 stays below the learned 9 and so
    // does not shape the expected files. Further arguments go to the end, where a test can add
    // options such as --sigma.
    int Learn(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {
            "learn", "--dir", station.Dir().string(), "--min-panels", "5", "--floor", "5"};
        args.insert(args.end(), more.begin(), more.end());
        return RunKovrefArgs(args, out, err);
    }
    StationFolder station;
    std::string out;
    std::string err;
};

// Checks all six reference files, then the report and the picture. The files are compared whole,
// so a changed separator, line end or rounding fails here even if the numbers would still read
// back the same.
TEST_F(KovrefLearn, WritesTheFilesTheStationLooksForByteForByte) {
    ASSERT_EQ(Learn(), kKovrefOk) << out << err;
    const std::string s = std::string("Reference/") + kPrefix + "_Reference_Mode_S.csv";
    const std::string d = std::string("Reference/") + kPrefix + "_Reference_Mode_D.csv";
    EXPECT_EQ(station.Read(s), kExpectedSingleRef);
    EXPECT_EQ(station.Read(d), kExpectedDiffRef);
    EXPECT_EQ(station.Read("Reference/OS1_Min.csv"), kExpectedOs1Min);
    EXPECT_EQ(station.Read("Reference/OS1_Max.csv"), kExpectedOs1Max);
    EXPECT_EQ(station.Read("Reference/OS2_Min.csv"), kExpectedOs2Min);
    EXPECT_EQ(station.Read("Reference/OS2_Max.csv"), kExpectedOs2Max);
    EXPECT_NE(out.find("left out: ODDPANEL (outside the limits the other panels give): worst "
                       "node "),
              std::string::npos)
        << out;
    // The stored verdict of ODDPANEL is OK, and the report has to say so, since leaving out a
    // panel the station passed is something the user should know.
    EXPECT_NE(out.find("; it passed the station (an OK run)"), std::string::npos) << out;
    EXPECT_NE(out.find("learned from 5 panels, 1 left out"), std::string::npos) << out;
    // PANEL4 is the one panel whose log prints no raw maps, so exactly one single map has to come
    // from the store.
    EXPECT_NE(out.find("the results store's raw_single map 1 (not in their logs)"),
              std::string::npos)
        << out;
    const std::string svg =
        station.Read(std::string("Reference/") + kPrefix + "_Reference_Spread.svg");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the tag.
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    // Node (1, 1) is node 5, the one ODDPANEL was far out on. The median 1530.0 and the spread
    // 1.4826, shown as 1.48, prove that the panel had no part in them; 6 x 1.4826 = 8.9 is rounded
    // up to 9 for the limits.
    EXPECT_NE(svg.find("(1, 1) median 1530.0, spread 1.48, limits 1521 .. 1539"),
              std::string::npos);
}

// The station's own readers take the files as they are.
TEST_F(KovrefLearn, TheStationsReadersTakeTheLearnedFiles) {
    ASSERT_EQ(Learn(), kKovrefOk) << out << err;
    // Collects the messages the readers would show to an operator. A reader can complain and still
    // go on with the load, so the return value alone would not show that a file was taken without
    // objection.
    struct Box final : QuietOperatorDialogs {
        std::vector<std::string> texts;
        void MessageBox(const std::string& text, const std::string&) override {
            texts.push_back(text);
        }
    } boxes;
    QuietOperatorPanel panel;
    SetOperatorInterfaces(&panel, &boxes);
    const std::string dir = station.Dir().string();
    // The tests go on only after a load that returned 1, since the maps compared below are globals
    // that this load fills.
    ASSERT_EQ(LoadOsReferenceMaps(1, dir + "/Reference/OS1_Min.csv", dir + "/Reference/OS1_Max.csv",
                                  4, 3),
              1);
    ASSERT_EQ(LoadOsReferenceMaps(2, dir + "/Reference/OS2_Min.csv", dir + "/Reference/OS2_Max.csv",
                                  4, 3),
              1);
    EXPECT_TRUE(boxes.texts.empty());
    // The 9 is the half-width from the expected files, here checked as numbers in the readers' own
    // maps. It also shows that test 1 fills the single maps and test 2 the diff maps.
    for (std::size_t k = 0; k < 12; ++k) {
        EXPECT_EQ(ext_nRefMinSingle[k], kSingleBase[k] - 9);
        EXPECT_EQ(ext_nRefMaxSingle[k], kSingleBase[k] + 9);
        EXPECT_EQ(ext_nRefMinDiff[k], kDiffBase[k] - 9);
        EXPECT_EQ(ext_nRefMaxDiff[k], kDiffBase[k] + 9);
    }
    // The names of the sensing references are built from the mode and the version alone, with no
    // folder given, so they are looked up from the current folder. It is changed back afterwards
    // because the whole process shares it and the station folder is removed at the end of the
    // test.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(station.Dir());
    EXPECT_TRUE(MakeSensingReferenceNames(1, kFirmware));
    EXPECT_TRUE(MakeSensingReferenceNames(2, kFirmware));
    // The return value is the number of values read; less than 12 would mean a short file.
    EXPECT_EQ(ReadSensingReference(1, 12), 12);
    EXPECT_EQ(ReadSensingReference(2, 12), 12);
    std::filesystem::current_path(cwd);
    // The panel and the message boxes are locals of this test, so the station code must not keep
    // pointing at them after it.
    SetOperatorInterfaces(nullptr, nullptr);
    for (std::size_t k = 0; k < 12; ++k) {
        EXPECT_EQ(ext_nRefSingle[k], kSingleBase[k]);
        EXPECT_EQ(ext_nRefDiff[k], kDiffBase[k]);
    }
}

// Learns three times with different windows in one folder. The first files are the ones in use, so
// later results may only be put beside them, and the report has to tell what would change.
TEST_F(KovrefLearn, AnExistingFileIsNeverReplaced) {
    ASSERT_EQ(Learn(), kKovrefOk) << out << err;
    ASSERT_EQ(Learn({"--sigma", "3"}), kKovrefOk) << out << err;
    // The first files stay; the second learning sits beside them.
    EXPECT_EQ(station.Read("Reference/OS1_Min.csv"), kExpectedOs1Min);
    const std::string newer = station.Read("Reference/OS1_Min.csv.new");
    // With --sigma 3 the half-width is 3 x 1.4826 = 4.45, rounded up to 5, so node 0 gets 1510 - 5
    // = 1505 in place of 1501.
    EXPECT_NE(newer.find("0,1505,1520,1493,1497\r\n"), std::string::npos) << newer;
    EXPECT_NE(out.find("Reference/OS1_Min.csv exists"), std::string::npos) << out;
    // Since every node has the same spread, the narrower window moves all 12 of them by the same 4
    // counts.
    EXPECT_NE(out.find("12 of 12 nodes moved"), std::string::npos) << out;
    EXPECT_NE(out.find("node 0 (x 0, y 0): 1501 -> 1505 (+4)"), std::string::npos) << out;
    // The sensing reference did not move.
    EXPECT_NE(out.find("0 of 12 nodes moved"), std::string::npos) << out;
    // The sensing reference holds medians, which do not depend on --sigma, so the second copy has
    // the same content as the first.
    EXPECT_EQ(station.Read(std::string("Reference/") + kPrefix + "_Reference_Mode_S.csv.new"),
              kExpectedSingleRef);

    // A third learning replaces neither the files nor the .new the operator has not looked at
    // yet, nor the earlier spread pictures: each goes to the next numbered name.
    ASSERT_EQ(Learn({"--sigma", "4"}), kKovrefOk) << out << err;
    EXPECT_EQ(station.Read("Reference/OS1_Min.csv"), kExpectedOs1Min);
    EXPECT_EQ(station.Read("Reference/OS1_Min.csv.new"), newer);
    // With --sigma 4 the half-width is 5.93, rounded up to 6, and node 0 gets 1504. The content
    // differs from the waiting .new file, so equality here would mean that the wrong learning was
    // written.
    EXPECT_NE(station.Read("Reference/OS1_Min.csv-2.new"), newer);
    EXPECT_NE(out.find("wrote Reference/OS1_Min.csv-2.new"), std::string::npos) << out;
    // The picture under its own name is the first learning's, of the files in use; the
    // later ones wait beside it with their files.
    for (const char* picture :
         {"_Reference_Spread.svg", "_Reference_Spread.svg.new", "_Reference_Spread.svg-2.new"}) {
        // Read gives an empty text for a missing file, so this proves that each of the three
        // pictures exists.
        EXPECT_FALSE(station.Read(std::string("Reference/") + kPrefix + picture).empty())
            << picture;
    }
}

// Panels run without a scanned barcode are each a panel of their own, not retests of one.
TEST(KovrefUnscanned, EveryUnscannedRunIsAPanel) {
    // Both texts stand for a run without a scan: the placeholder barcode and an empty one. If such
    // runs were taken as retests of one panel, only the last would be left and the learning would
    // end for lack of panels.
    for (const std::string barcode : {"DEFAULTBARCODE999999999", ""}) {
        SCOPED_TRACE("barcode \"" + barcode + "\"");
        StationFolder station;
        station.WriteConfig(LearningConfig());
        // The same five offsets as in the good panels, so the medians and the window are the same
        // and the hand-written file can serve again.
        for (const int offset : {0, 1, -1, 2, -2}) {
            station.AddRun({barcode, Offset(kSingleBase, offset), Offset(kDiffBase, offset)});
        }
        std::string out;
        std::string err;
        ASSERT_EQ(RunKovrefArgs({"learn", "--dir", station.Dir().string(), "--min-panels", "5",
                                 "--floor", "5"},
                                out, err),
                  kKovrefOk)
            << out << err;
        EXPECT_NE(out.find("5 OK panels\n"), std::string::npos) << out;
        EXPECT_EQ(station.Read("Reference/OS1_Min.csv"), kExpectedOs1Min);
    }
}

// Every mode learns a window of its own, in files of its own, whatever the keys name: the
// single mode's counts sit about 1100 above the diff mode's, and one window holding both
// would pass a node of either mode that far out.
TEST_F(KovrefLearn, EachModeGetsFilesOfItsOwn) {
    // Names the four keys of the configuration, the four files the windows must end up in, and a
    // note the report has to give. The two lists differ where a key is empty or where the diff
    // mode's keys lead to a file of the single mode.
    struct Case {
        const char* pszName;
        std::string strOs1Min, strOs1Max, strOs2Min, strOs2Max;         // the keys
        std::string strSingleMin, strSingleMax, strDiffMin, strDiffMax; // where the windows go
        std::string strNote;
    };
    // With empty keys both modes go to default names. With shared keys the single mode keeps the
    // named pair and the diff mode moves to its default pair. Crossed keys show that it is not
    // enough to compare minimum with minimum: OS Test 2's minimum names the file of OS Test 1's
    // maximum.
    const Case cases[] = {
        {"EmptyKeys", "", "", "", "", "Reference/OS_Single_Min_Ref.csv",
         "Reference/OS_Single_Max_Ref.csv", "Reference/OS_Diff_Min_Ref.csv",
         "Reference/OS_Diff_Max_Ref.csv",
         "[SENSING2_OS_MIN_Path] or [SENSING2_OS_MAX_Path] is empty"},
        {"SharedKeys", "Reference/OS_Min.csv", "Reference/OS_Max.csv", "Reference/OS_Min.csv",
         "Reference/OS_Max.csv", "Reference/OS_Min.csv", "Reference/OS_Max.csv",
         "Reference/OS_Diff_Min_Ref.csv", "Reference/OS_Diff_Max_Ref.csv",
         "note: [SENSING2_OS_MIN_Path] and [SENSING2_OS_MAX_Path] name OS Test 1's files"},
        {"CrossedKeys", "Reference/OS_Min.csv", "Reference/OS_Max.csv", "Reference/OS_Max.csv",
         "Reference/OS_Min.csv", "Reference/OS_Min.csv", "Reference/OS_Max.csv",
         "Reference/OS_Diff_Min_Ref.csv", "Reference/OS_Diff_Max_Ref.csv",
         "name OS Test 1's files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case needs a folder of its own, since files from the case before would turn the new
        // ones into .new files. The folder set up by the test class is not used here.
        StationFolder folder;
        TestConfig config = LearningConfig();
        config.strSENSING1_OS_MIN_Path = c.strOs1Min;
        config.strSENSING1_OS_MAX_Path = c.strOs1Max;
        config.strSENSING2_OS_MIN_Path = c.strOs2Min;
        config.strSENSING2_OS_MAX_Path = c.strOs2Max;
        folder.WriteConfig(config);
        AddGoodPanels(folder);
        ASSERT_EQ(RunKovrefArgs({"learn", "--dir", folder.Dir().string(), "--min-panels", "5",
                                 "--floor", "5"},
                                out, err),
                  kKovrefOk)
            << out << err;
        // The contents must match the expected files of their own mode, so a pair written to the
        // right names but with the other mode's window fails as well.
        EXPECT_EQ(folder.Read(c.strSingleMin), kExpectedOs1Min);
        EXPECT_EQ(folder.Read(c.strSingleMax), kExpectedOs1Max);
        EXPECT_EQ(folder.Read(c.strDiffMin), kExpectedOs2Min);
        EXPECT_EQ(folder.Read(c.strDiffMax), kExpectedOs2Max);
        EXPECT_NE(out.find(c.strNote), std::string::npos) << out;
    }
}

// kovref check against the spread of the same good panels: files of each mode's own pass;
// a pair two modes share, or a window wider than the spread justifies, is refused with the
// keys and the nodes named.
struct SpreadCheckCase {
    // Like the cases of the plain check, but spoil also gets the configuration, because several of
    // these cases change only which files the keys name. The test writes the configuration back to
    // the folder after the change.
    std::string strName;
    std::function<void(StationFolder&, TestConfig&)> spoil;
    int nExit = kKovrefOk;
    std::vector<std::string> vecReport; // texts of the report, in this order
};

std::ostream& operator<<(std::ostream& out, const SpreadCheckCase& c) {
    return out << c.strName;
}

class KovrefCheckSpread : public ::testing::TestWithParam<SpreadCheckCase> {};

// Learns first, so that good files and a known spread exist, then changes one thing and checks
// with the same panel minimum and floor. Using other values there would compare the files with
// windows that the learning did not give.
TEST_P(KovrefCheckSpread, RefusesWindowsTheSpreadDoesNotJustify) {
    StationFolder station;
    TestConfig config = LearningConfig();
    station.WriteConfig(config);
    AddGoodPanels(station);
    std::string out;
    std::string err;
    ASSERT_EQ(RunKovrefArgs(
                  {"learn", "--dir", station.Dir().string(), "--min-panels", "5", "--floor", "5"},
                  out, err),
              kKovrefOk)
        << out << err;
    // The configuration is written after spoil has run; a change made to it by a case would
    // otherwise not reach the folder.
    GetParam().spoil(station, config);
    station.WriteConfig(config);
    EXPECT_EQ(RunKovrefArgs(
                  {"check", "--dir", station.Dir().string(), "--min-panels", "5", "--floor", "5"},
                  out, err),
              GetParam().nExit)
        << out << err;
    // Each text is searched for behind the one before it, so a problem has to appear under the
    // test it belongs to.
    std::size_t at = 0;
    for (const std::string& text : GetParam().vecReport) {
        const auto found = out.find(text, at);
        ASSERT_NE(found, std::string::npos) << "\"" << text << "\" after " << at << "\n" << out;
        at = found + text.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KovrefCheckSpread,
    ::testing::Values(
        SpreadCheckCase{"LearnedFilesPass",
                        [](StationFolder&, TestConfig&) {},
                        kKovrefOk,
                        {"learned from 5 panels, 1 left out", "OS Test 1", "  read, 4 x 3",
                         "OS Test 2", "  read, 4 x 3", "0 problems"}},
        SpreadCheckCase{
            "OneWindowForBothModes",
            [](StationFolder& s, TestConfig& c) {
                // What a learning that held both modes in one pair wrote.
                s.Write("Reference/OS_Min.csv", kExpectedOs2Min);
                // The pair spans from the diff mode's minimum to the single mode's maximum. Node 0
                // would pass anything from 392 to 1519, a width of 1127 where the learned one is
                // 18. Each test therefore gets its own problem for the width, and the shared pair
                // is the third.
                s.Write("Reference/OS_Max.csv", kExpectedOs1Max);
                c.strSENSING1_OS_MIN_Path = c.strSENSING2_OS_MIN_Path = "Reference/OS_Min.csv";
                c.strSENSING1_OS_MAX_Path = c.strSENSING2_OS_MAX_Path = "Reference/OS_Max.csv";
            },
            kKovrefBadInput,
            {"OS Test 1", "PROBLEM: 12 of 12 nodes have a window more than 1.5 times as wide",
             "0 (392 .. 1519, learned 1501 .. 1519)", "OS Test 2", "PROBLEM: 12 of 12 nodes",
             "PROBLEM: [SENSING1_OS_MIN_Path] and [SENSING2_OS_MIN_Path] (",
             "and [SENSING1_OS_MAX_Path] and [SENSING2_OS_MAX_Path] (",
             "name one file for two modes whose learned windows differ (node 0: single 1501 .. "
             "1519, diff 392 .. 410)",
             "3 problems"}},
        SpreadCheckCase{"SharedSingleWindow",
                        [](StationFolder&, TestConfig& c) {
                            // The shared window 1501 .. 1519 is as wide as the one learned for the
                            // diff mode, 18 counts, so the width check finds nothing. Only the
                            // check for shared files can tell that one pair cannot fit both modes,
                            // which leaves a single problem.
                            c.strSENSING2_OS_MIN_Path = c.strSENSING1_OS_MIN_Path;
                            c.strSENSING2_OS_MAX_Path = c.strSENSING1_OS_MAX_Path;
                        },
                        kKovrefBadInput,
                        {"OS Test 1 and OS Test 2 share files",
                         "PROBLEM: [SENSING1_OS_MIN_Path] and [SENSING2_OS_MIN_Path]",
                         "1 problem in"}},
        SpreadCheckCase{"SharedButOnlyOneTestRuns",
                        [](StationFolder&, TestConfig& c) {
                            c.strSENSING2_OS_MIN_Path = c.strSENSING1_OS_MIN_Path;
                            c.strSENSING2_OS_MAX_Path = c.strSENSING1_OS_MAX_Path;
                            // With OS Test 2 switched off, the pair serves just one mode in
                            // practice. The sharing is still reported, marked as not used, and the
                            // check passes.
                            c.nSENSING_OS = 1;
                        },
                        kKovrefOk,
                        {"OS Test 1 and OS Test 2 share files", "(not used) [SENSING1_OS_MIN_Path]",
                         "0 problems"}},
        SpreadCheckCase{"OneNodeWidenedByHand",
                        [](StationFolder& s, TestConfig&) {
                            std::string max = kExpectedOs2Max;
                            // The text covers the row number 1 and the values of nodes 4 and 5.
                            // Raising node 5 from 411 to 431 makes its window 393 .. 431, which is
                            // 38 wide against the learned 18, about 2.1 times and so above the
                            // limit of 1.5.
                            max.replace(max.find("1,407,411"), 9, "1,407,431");
                            s.Write("Reference/OS2_Max.csv", max);
                        },
                        kKovrefBadInput,
                        {"OS Test 2", "PROBLEM: 1 of 12 nodes",
                         ": 5 (393 .. 431, learned 393 .. 411)", "1 problem in"}}),
    [](const auto& row) { return row.param.strName; });

// A learning that has to stop: what is wrong with the folder or the arguments, and a part of the
// message that names the reason.
struct BadInputCase {
    std::string strName;
    std::function<void(StationFolder&)> spoil;
    std::vector<std::string> vecArgs;
    std::string strReason;
};

std::ostream& operator<<(std::ostream& out, const BadInputCase& c) {
    return out << c.strName;
}

class KovrefBadInput : public ::testing::TestWithParam<BadInputCase> {};

// The reason must reach the error output together with the words that nothing was written, and the
// folder has to bear that out.
TEST_P(KovrefBadInput, EndsWithAReasonAndWritesNothing) {
    StationFolder station;
    station.WriteConfig(LearningConfig());
    AddGoodPanels(station);
    GetParam().spoil(station);
    // Taken after the spoiling, so only what the learning itself adds to the folder can make a
    // difference.
    const auto before = station.ReferenceFiles();
    std::vector<std::string> args = {"learn", "--dir", station.Dir().string(), "--min-panels", "5"};
    // The case's arguments follow the common ones, so a case can give --min-panels a second time
    // and the later value counts.
    args.insert(args.end(), GetParam().vecArgs.begin(), GetParam().vecArgs.end());
    std::string out;
    std::string err;
    EXPECT_EQ(RunKovrefArgs(args, out, err), kKovrefBadInput) << out << err;
    EXPECT_NE(err.find(GetParam().strReason), std::string::npos) << err;
    EXPECT_NE(err.find("nothing written"), std::string::npos) << err;
    // Compares the names of the files, which also catches a set of files that was only partly
    // written before the error.
    EXPECT_EQ(station.ReferenceFiles(), before);
}

// Replaces the first match only. A text that is not found fails the test, because a log that was
// not changed would leave the case without the fault it is meant to have.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The good panels make six OK panels, as the retest replaces the older PANEL0 run, and five once
// ODDPANEL is out. A minimum of 7 therefore fails before any learning, while 6 passes the first
// count and fails the second; the two messages have to differ, since only the second is about
// outliers. The other cases damage the store, a log or the agreement between them.
INSTANTIATE_TEST_SUITE_P(
    Cases, KovrefBadInput,
    ::testing::Values(
        BadInputCase{"TwoFirmwareVersionsMixed",
                     [](StationFolder& s) {
                         // The store says one version, a log another.
                         const std::string log =
                             s.AddRun({"PANEL9", kSingleBase, kDiffBase, MapSource::OsLine});
                         // Only the log is changed and the record keeps the fixture's version, so
                         // choosing runs by the stored version still brings this log in. The
                         // conflict can be found only by reading the log itself.
                         s.Write(log, Replace(s.Read(log), std::string("FW Ver,") + kFirmware,
                                              "FW Ver,KTC20_12.34_2.2.0_1.0.3"));
                     },
                     {},
                     "logs from two firmware versions are mixed"},
        BadInputCase{"LogCutShortInAGrid",
                     [](StationFolder& s) {
                         const std::string log =
                             s.AddRun({"PANEL9", kSingleBase, kDiffBase, MapSource::OsLine});
                         const std::string text = s.Read(log);
                         // Cut at a line end inside the grid: a whole file to look at.
                         const auto cut = text.rfind('\n', text.find("OS 2 Data") + 300);
                         s.Write(log, text.substr(0, cut + 1));
                     },
                     {},
                     "OS 2 Data"},
        BadInputCase{"LogCutShortBeforeASection",
                     [](StationFolder& s) {
                         const std::string log =
                             s.AddRun({"PANEL9", kSingleBase, kDiffBase, MapSource::Sensing});
                         const std::string text = s.Read(log);
                         // The cut falls just before the title of the section, so no grid is
                         // damaged. The loss can be noticed only because the step Ref-Diff is
                         // known to have run.
                         s.Write(log, text.substr(0, text.find("===== Ref-Diff Data")));
                     },
                     {},
                     "section \"Ref-Diff Data\" of a step that ran is missing"},
        BadInputCase{"LogMissing",
                     [](StationFolder& s) {
                         const std::string log = s.AddRun({"PANEL9", kSingleBase, kDiffBase});
                         // The record stays in the store and still names the log, so the run
                         // cannot just be passed over.
                         std::filesystem::remove(s.Dir() / log);
                     },
                     {},
                     "cannot be read"},
        BadInputCase{"PanelSizeChanges",
                     [](StationFolder& s) {
                         // Fifteen values fit 5 x 3, so the run is sound in itself and only
                         // disagrees with the 4 x 3 of the other panels. Nodes of two sizes cannot
                         // be matched one to one.
                         s.AddRun({"WIDEPANEL", std::vector<std::int32_t>(15, 1500),
                                   std::vector<std::int32_t>(15, 400), MapSource::Sensing,
                                   kFirmware, 5, 3});
                     },
                     {},
                     "the panel size changes between runs: panel PANEL0 is 4 x 3, panel "
                     "WIDEPANEL is 5 x 3"},
        BadInputCase{"FewerRunsThanMinPanels",
                     [](StationFolder&) {},
                     {"--min-panels", "7"},
                     "not enough good runs: 6 OK panels of firmware"},
        BadInputCase{"FewerPanelsOnceOutliersAreOut",
                     [](StationFolder&) {},
                     {"--min-panels", "6"},
                     "not enough good runs: 5 panels are left once the outliers are out"},
        BadInputCase{"NoRunOfTheFirmware",
                     [](StationFolder&) {},
                     {"--firmware", "KTC20_99.99_1.0.0_1.0.0"},
                     "not enough good runs: 0"},
        BadInputCase{
            "NoStore",
            [](StationFolder& s) { std::filesystem::remove(s.Dir() / "Log" / "results.sqlite"); },
            {},
            "no results store"}),
    [](const auto& row) { return row.param.strName; });

// The arguments as typed after the program's name, and a part of the message that must explain the
// refusal.
struct ArgsCase {
    std::vector<std::string> vecArgs;
    std::string strReason;
};

// Runs the parser alone, so no folder is opened. The list covers missing parts, values out of
// range and options that belong to the other command: --panel is refused for learn and --since for
// check.
TEST(KovrefArguments, BadArgumentsAreRefused) {
    // Some values look right at first sight: 2026-02-30 has the form of a date but no such day
    // exists, and nan reads as a number although no comparison with it holds.
    const ArgsCase cases[] = {
        {{}, "no command"},
        {{"teach", "--dir", "."}, "unknown command teach"},
        {{"learn"}, "needs --dir"},
        {{"learn", "--dir"}, "--dir needs a value"},
        {{"learn", "--dir", ".", "--since", "2026-02-30"}, "--since takes a date"},
        {{"learn", "--dir", ".", "--min-panels", "0"}, "--min-panels takes"},
        {{"learn", "--dir", ".", "--sigma", "-1"}, "--sigma takes"},
        {{"learn", "--dir", ".", "--sigma", "nan"}, "--sigma takes"},
        {{"learn", "--dir", ".", "--floor", "x"}, "--floor takes"},
        {{"learn", "--dir", ".", "--panel", "4x3"}, "unknown option --panel for learn"},
        {{"check", "--dir", ".", "--panel", "400x400"}, "--panel takes"},
        {{"check", "--dir", ".", "--since", "2026-03-01"}, "unknown option --since for check"},
        {{"check", "--dir", ".", "--sigma", "0"}, "--sigma takes"},
    };
    for (const ArgsCase& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseKovrefOptions(c.vecArgs, error).has_value()) << c.strReason;
        EXPECT_NE(error.find(c.strReason), std::string::npos) << error;
    }
    std::string error;
    const auto options =
        ParseKovrefOptions({"learn", "--dir", "/s", "--since", "2026-03-01", "--min-panels", "30",
                            "--sigma", "4.5", "--floor", "12", "--firmware", "V1"},
                           error);
    // The values below are read through options, so the test has to stop here if the parser
    // refused the line.
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->nMinPanels, 30);
    EXPECT_DOUBLE_EQ(options->dSigma, 4.5);
    EXPECT_EQ(options->nFloor, 12);
    EXPECT_EQ(*options->strFirmware, "V1");
}

// A version text that would lead out of the Reference folder names a file inside it.
TEST(KovrefPaths, AVersionTextNamesAFileInsideTheReferenceFolder) {
    StationFolder station;
    station.WriteConfig(LearningConfig());
    // The version has the usual underscores and dots, but its first part contains path separators
    // and steps upwards. Used as it stands, it would move the file name out of Reference.
    const std::string unsafe = "../../e/vil_1.2_3.4_5.6";
    // Each run has a barcode of its own, so none replaces another and the three reach the minimum
    // of 3.
    for (int p = 0; p < 3; ++p) {
        PanelRun run{"P" + std::to_string(p), kSingleBase, kDiffBase};
        run.strFirmware = unsafe;
        station.AddRun(run);
    }
    std::string out;
    std::string err;
    ASSERT_EQ(
        RunKovrefArgs({"learn", "--dir", station.Dir().string(), "--min-panels", "3"}, out, err),
        kKovrefOk)
        << out << err;
    // The name is taken from the function that builds the station's prefixes, so the test does not
    // fix how the characters are replaced. It asks only that no separator and no step upwards is
    // left, and that the learning writes under this very name.
    const std::string prefix = SensingReferencePrefix(unsafe);
    EXPECT_EQ(prefix.find('/'), std::string::npos) << prefix;
    EXPECT_EQ(prefix.find(".."), std::string::npos) << prefix;
    EXPECT_NE(out.find("wrote Reference/" + prefix + "_Reference_Mode_S.csv"), std::string::npos)
        << out;
    EXPECT_TRUE(
        std::filesystem::exists(station.Dir() / "Reference" / (prefix + "_Reference_Mode_S.csv")));
    EXPECT_FALSE(std::filesystem::exists(station.Dir().parent_path().parent_path() / "e"));
}

} // namespace
