// kovref check: every reference file the configuration points at, read with the station's own
// readers, and what they would do; the raw maps the results store keeps; the heat map.
#include <gtest/gtest.h>

#include <functional>

#include "app/kovref/kovref.h"
#include "app/kovref/reference_learning.h"
#include "app/kovref/reference_writer.h"
#include "app/kovref/spread_svg.h"
#include "kovref_fixture.h"
#include "results/capture/run_capture.h"
#include "station_model/node_palette.h"

namespace {

using namespace kovref_test;

// A window table for the 4 x 3 panel: the Rx and Tx counts, a line of column numbers, then one row
// per Tx that starts with its row number. The 1s here and the 9s of the maximum table give every
// node a valid window of 1 to 9, so a case has to break only one thing to be told apart.
const std::string kGoodMin = "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n0,1,1,1,1\r\n1,1,1,1,1\r\n2,1,1,1,1\r\n";
const std::string kGoodMax = "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n0,9,9,9,9\r\n1,9,9,9,9\r\n2,9,9,9,9\r\n";
// The sensing reference has no header and no row numbers, only 4 values a line for 3 lines. Each
// line ends with a separator, and the check must still report 12 values, not 15.
const std::string kGoodSensing = "5, 5, 5, 5, \r\n5, 5, 5, 5, \r\n5, 5, 5, 5, \r\n";

// One change to a station folder whose files are all good, and what the check makes of it. Since
// spoil is the only difference from the case AllFilesRead, the exit code and the texts belong to
// that change.
struct CheckCase {
    std::string strName;
    std::function<void(StationFolder&)> spoil;
    int nExit = kKovrefOk;
    // An empty list checks the exit code alone.
    std::vector<std::string> vecReport; // texts of the report, in this order
};

// GoogleTest prints the parameter of a failing case with this operator; without it the struct
// would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const CheckCase& c) {
    return out << c.strName;
}

class KovrefCheck : public ::testing::TestWithParam<CheckCase> {};

// Builds the good folder first and spoils it last, because a case may remove or overwrite a file
// that must already be there. The check then runs on the folder as a user would start it, without
// --panel or --firmware, so both have to come from the one stored run.
TEST_P(KovrefCheck, ReportsWhatTheReadersWouldDo) {
    StationFolder station;
    station.WriteConfig(LearningConfig());
    // One run tells the panel size and the firmware version.
    station.AddRun({"PANEL0", std::vector<std::int32_t>(12, 5), std::vector<std::int32_t>(12, 5)});
    // Both modes get the same tables, so a case can spoil one of the four files and the report for
    // the other mode stays good.
    for (const char* name : {"Reference/OS1_Min.csv", "Reference/OS2_Min.csv"}) {
        station.Write(name, kGoodMin);
    }
    for (const char* name : {"Reference/OS1_Max.csv", "Reference/OS2_Max.csv"}) {
        station.Write(name, kGoodMax);
    }
    for (const char* mode : {"S", "D"}) {
        station.Write(std::string("Reference/") + kPrefix + "_Reference_Mode_" + mode + ".csv",
                      kGoodSensing);
    }
    GetParam().spoil(station);
    std::string out;
    std::string err;
    EXPECT_EQ(RunKovrefArgs({"check", "--dir", station.Dir().string()}, out, err), GetParam().nExit)
        << out << err;
    // The search goes on behind the last match, which makes the order of the texts count. It also
    // lets a text appear twice in a list: the second "  read, 4 x 3" has to be a second place in
    // the report, the one for OS Test 2.
    std::size_t at = 0;
    for (const std::string& text : GetParam().vecReport) {
        const auto found = out.find(text, at);
        ASSERT_NE(found, std::string::npos) << "\"" << text << "\" after " << at << "\n" << out;
        at = found + text.size();
    }
}

// The first case changes nothing. Its single OK panel is too few to learn a spread from, which the
// report states without counting it as a problem, so the exit code stays good. The later cases
// separate loads that fail, loads that go on after a message, and files that no configured step
// reads.
INSTANTIATE_TEST_SUITE_P(
    Cases, KovrefCheck,
    ::testing::Values(
        CheckCase{"AllFilesRead",
                  [](StationFolder&) {},
                  kKovrefOk,
                  {"panel 4 x 3", "the spread of the good panels",
                   "  not known (not enough good runs: 1 OK panels",
                   "OS Test 1, reference-file variant (runs)", "  read, 4 x 3", "OS Test 2",
                   "  read, 4 x 3",
                   "Ref-Single (runs), firmware " + std::string(kFirmware) + ": Reference/" +
                       kPrefix + "_Reference_Mode_S.csv",
                   "  read, 12 values", "Ref-Diff", "  read, 12 values",
                   "0 problems in the files the configured steps use"}},
        CheckCase{"MissingMinimum",
                  [](StationFolder& s) {
                      std::filesystem::remove(s.Dir() / "Reference" / "OS1_Min.csv");
                  },
                  kKovrefBadInput,
                  {"OS Test 1", "PROBLEM: the load fails (the step fails): \"Wrong File Path\"",
                   "1 problem in"}},
        CheckCase{
            "TableOfAnotherPanelSize",
            [](StationFolder& s) {
                // The table is consistent in itself, with 5 columns under Rx,5, but the panel has
                // 4. The load goes on after its message here, and the check still has to count
                // that as a problem and end with the bad-input code.
                s.Write("Reference/OS2_Max.csv",
                        "Rx,5\r\nTx,3\r\n,0,1,2,3,4\r\n0,9,9,9,9,9\r\n1,9,9,9,9,9\r\n"
                        "2,9,9,9,9,9\r\n");
            },
            kKovrefBadInput,
            {"OS Test 2", "PROBLEM: the load goes on after \"TSP Size vs Ref Size not equal\""}},
        CheckCase{"RowsMissing",
                  [](StationFolder& s) {
                      // The header still promises Tx,3 while only rows 0 and 1 follow, so the
                      // reader counts 2 rows against the panel's 3.
                      s.Write("Reference/OS1_Max.csv",
                              "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n0,9,9,9,9\r\n1,9,9,9,9\r\n");
                  },
                  kKovrefBadInput,
                  {"PROBLEM: the load fails (the step fails): \"Wrong Reference :: vectorYSize = "
                   "2, TSP YSize = 3\""}},
        CheckCase{"MinimumAboveMaximum",
                  [](StationFolder& s) {
                      // The 12 stands in row 1, column 1, which is node 1 x 4 + 1 = 5 in the
                      // report. The maximum there is 9, so no measured value could pass that node.
                      s.Write(
                          "Reference/OS1_Min.csv",
                          "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n0,1,1,1,1\r\n1,1,12,1,1\r\n2,1,1,1,1\r\n");
                  },
                  kKovrefBadInput,
                  {"PROBLEM: 1 nodes whose minimum exceeds their maximum fail every panel: 5 "
                   "(12 > 9)"}},
        CheckCase{"SensingReferenceMissing",
                  [](StationFolder& s) {
                      // Only the diff mode's file goes, so the report has to name Ref-Diff as the
                      // step that fails.
                      std::filesystem::remove(s.Dir() / "Reference" /
                                              (std::string(kPrefix) + "_Reference_Mode_D.csv"));
                  },
                  kKovrefBadInput,
                  {"Ref-Diff (runs)", "PROBLEM: missing: the step fails with \"Reference Empty\""}},
        CheckCase{"SensingReferenceShort",
                  [](StationFolder& s) {
                      // 4 + 4 + 2 values make the 10 of 12 in the report.
                      s.Write(std::string("Reference/") + kPrefix + "_Reference_Mode_S.csv",
                              "5, 5, 5, 5, \r\n5, 5, 5, 5, \r\n5, 5\r\n");
                  },
                  kKovrefBadInput,
                  {"Ref-Single", "PROBLEM: size mismatch: the file holds 10 of the 12 values"}},
        CheckCase{"SensingReferenceOfALargerPanel",
                  [](StationFolder& s) {
                      // A fourth line brings the file to 16 values. A file that is too long has to
                      // be refused as well as one that is too short.
                      s.Write(std::string("Reference/") + kPrefix + "_Reference_Mode_D.csv",
                              kGoodSensing + "5, 5, 5, 5, \r\n");
                  },
                  kKovrefBadInput,
                  {"Ref-Diff", "PROBLEM: size mismatch: the file holds 16 values"}},
        CheckCase{"ProblemsOfFilesNoStepUses",
                  [](StationFolder& s) {
                      // With nSIGNATURE 0 the reference-file variant of the open/short tests does
                      // not run. The missing OS2 minimum is therefore still described, but marked
                      // as not used, and it does not change the exit code. The configuration has
                      // to be written again, since the check reads it from the folder.
                      TestConfig config = LearningConfig();
                      config.nSIGNATURE = 0;
                      s.WriteConfig(config);
                      std::filesystem::remove(s.Dir() / "Reference" / "OS2_Min.csv");
                  },
                  kKovrefOk,
                  {"OS Test 2, reference-file variant (does not run", "(not used) the load fails",
                   "0 problems"}},
        CheckCase{"EmptyKeys",
                  [](StationFolder& s) {
                      // An empty key is reported under the name of the key, because there is no
                      // file name to show.
                      TestConfig config = LearningConfig();
                      config.strSENSING1_OS_MIN_Path.clear();
                      s.WriteConfig(config);
                  },
                  kKovrefBadInput,
                  {"[SENSING1_OS_MIN_Path] = (empty)",
                   "PROBLEM: an empty key: the station shows \"Wrong File Path\""}},
        CheckCase{"NoConfiguration",
                  [](StationFolder& s) {
                      // Without a configuration there is nothing to check the files against. Only
                      // the exit code is compared, so the wording of the message is free to
                      // change.
                      std::filesystem::remove(s.Dir() / "Configs" / "Config_KovAutoTool.ini");
                  },
                  kKovrefBadInput,
                  {}}),
    [](const auto& row) { return row.param.strName; });

// No run is stored here, so the panel size and the version can come only from the options. The
// version V9_1.2_3.4_5.6 leads to the prefix V9_1.2_3: the last underscore part goes, and so does
// the last dotted number of the part before it. The exit code is not compared, because the folder
// holds just one of the reference files the configuration asks for.
TEST(KovrefCheckArgs, PanelAndFirmwareFromTheCommandLine) {
    StationFolder station;
    station.WriteConfig(LearningConfig());
    station.Write("Reference/V9_1.2_3_Reference_Mode_S.csv", kGoodSensing);
    std::string out;
    std::string err;
    RunKovrefArgs({"check", "--dir", station.Dir().string(), "--panel", "4x3", "--firmware",
                   "V9_1.2_3.4_5.6"},
                  out, err);
    EXPECT_NE(out.find("panel 4 x 3"), std::string::npos) << out;
    EXPECT_NE(out.find("Reference/V9_1.2_3_Reference_Mode_S.csv\n  read, 12 values"),
              std::string::npos)
        << out;
}

// The records of a 3 x 2 run that read the raw maps single and diff.
StepRecords RawMaps(const TestConfig& config, std::span<const std::int32_t> results,
                    std::span<const std::int32_t> single, std::span<const std::int32_t> diff) {
    // The record keeps a pointer to config, so the caller's config has to live as long as the
    // record is used.
    StepRecords in;
    in.nX = 3;
    in.nY = 2;
    in.pConfig = &config;
    in.TestResults = results;
    in.nRawSingle = single;
    in.nRawDiff = diff;
    return in;
}

// The raw maps a log prints no copy of are the ones the store keeps.
TEST(UnloggedRawMaps, OnlyTheMapsTheLogLacks) {
    // The two maps hold different numbers, so a single map stored under the diff mode's name would
    // fail the comparison of values.
    const std::vector<std::int32_t> single(6, 7);
    const std::vector<std::int32_t> diff(6, 8);
    struct Case {
        std::vector<int> ran; // slots with result 0
        // These two say which modes the configuration measures; a mode that is off has no map to
        // keep.
        int isSingle;
        int isDiff;
        std::vector<std::string> maps;
    };
    // The slots match the fixture's: 6 is the preprocessing, 7 and 8 the open/short tests, 11 and
    // 12 the sensing tests, 20 and 21 the range checks, the single mode first in each pair. One of
    // these tests prints the map of its own mode, so slot 7 leaves only raw_diff to the store. Two
    // different kinds can cover both modes between them, as 20 and 8 do. Slots 18 and 19 print
    // neither map.
    const Case cases[] = {
        {{0, 6}, 1, 1, {"raw_single", "raw_diff"}},
        {{0, 6, 7}, 1, 1, {"raw_diff"}},
        {{0, 6, 11, 12}, 1, 1, {}},
        {{0, 6, 20, 8}, 1, 1, {}},
        {{0, 6, 18, 19}, 1, 0, {"raw_single"}},
        {{0}, 1, 1, {}}, // no preprocessing: no map of this run
        {{0, 6, 21}, 0, 1, {}},
    };
    for (const Case& c : cases) {
        // Every slot starts at -1, and only the slots a case lists get the result 0.
        std::vector<std::int32_t> results(22, -1);
        for (const int slot : c.ran) {
            results[static_cast<std::size_t>(slot)] = 0;
        }
        TestConfig config;
        config.nIsSINGLE = c.isSingle;
        config.nIsDIFF = c.isDiff;
        const StepRecords in = RawMaps(config, results, single, diff);
        std::vector<std::string> names;
        for (const NodeMapRecord& map : UnloggedRawMaps(in)) {
            names.push_back(map.strMap);
            EXPECT_EQ(map.vecValues, map.strMap == "raw_single" ? single : diff);
        }
        EXPECT_EQ(names, c.maps);
    }
    // A preprocessing with a result other than 0 counts like one that did not run: neither map is
    // kept, although both modes are on.
    std::vector<std::int32_t> failedPreprocessing(22, -1);
    failedPreprocessing[6] = 1;
    TestConfig both;
    both.nIsSINGLE = both.nIsDIFF = 1;
    EXPECT_TRUE(UnloggedRawMaps(RawMaps(both, failedPreprocessing, single, diff)).empty());
}

TEST(NodeMapText, RoundTripAndDamage) {
    // Both ends of the 32-bit range are in the list. The lowest is written as a subtraction
    // because 2147483648 on its own does not fit an int.
    const std::vector<std::int32_t> values = {0, -5, 2147483647, -2147483647 - 1, 42};
    std::vector<std::int32_t> back;
    ASSERT_TRUE(ParseNodeMapText(NodeMapText(values), values.size(), back));
    EXPECT_EQ(back, values);
    // Two values are expected. The texts have a trailing comma, an empty field, too many values, a
    // wrong separator, trailing letters, nothing at all, and a number beyond 32 bits; each must be
    // refused as a whole.
    for (const char* damaged : {"1,2,", "1,,2", "1,2,3,4", "1;2", "1,2x", "", "1,99999999999"}) {
        EXPECT_FALSE(ParseNodeMapText(damaged, 2, back)) << damaged;
    }
}

TEST(LearnReferences, MedianAndMadResistOnePanel) {
    EXPECT_DOUBLE_EQ(Median({3, 1, 2}), 2.0);
    // With an even count the median is the mean of the two middle values, (2 + 3) / 2.
    EXPECT_DOUBLE_EQ(Median({4, 1, 3, 2}), 2.5);
    std::vector<PanelSample> panels;
    // Node 0 has the median 100 and the deviations 0, 1, 1, 2, 2, 0, 0, so its MAD is 1. Adding
    // FAR's 400 leaves both figures as they are, which is why that panel stands out instead of
    // widening the window that should catch it.
    for (const int v : {100, 101, 99, 102, 98, 100, 100}) {
        panels.push_back({"P" + std::to_string(v), {v, 50}, {}});
    }
    panels.push_back({"FAR", {400, 50}, {}});
    const LearnedReferences learned = LearnReferences(panels, 2, 1, {3.0, 2});
    ASSERT_TRUE(learned.single.bLearned);
    // The samples carry no diff map, so that mode must stay unlearned and not come out as a window
    // of zeros.
    EXPECT_FALSE(learned.diff.bLearned);
    EXPECT_EQ(learned.vecOutliers, std::vector<std::string>{"FAR"});
    EXPECT_EQ(learned.nPanelsUsed, 7u);
    EXPECT_EQ(learned.single.vecCentre, (std::vector<std::int32_t>{100, 50}));
    // MAD 1 -> spread 1.4826 -> window 3 x 1.4826 = 4.45; node 1 never moved: the floor.
    EXPECT_EQ(learned.single.vecMin, (std::vector<std::int32_t>{95, 48}));
    EXPECT_EQ(learned.single.vecMax, (std::vector<std::int32_t>{105, 52}));
    // The 2 comes from the panel with 98. FAR's 300 would show here if the panel left out still
    // counted.
    EXPECT_EQ(learned.single.nLargestDeviation, 2);
}

TEST(SpreadHeatMap, QuietNodesInThePassColourTheNoisiestInTheFailColour) {
    std::vector<PanelSample> panels;
    // Node 0 stays still, node 1 moves by up to 20 and node 2 by up to 2. Node 1 has ten times the
    // spread of node 2 and so sets the top of the colour scale.
    for (const int v : {0, 1, -1, 2, -2}) {
        panels.push_back({"P", {100, 100 + 10 * v, 100 + v}, {}});
    }
    const LearnedReferences learned = LearnReferences(panels, 3, 1, {6.0, 1});
    const std::string svg = SpreadHeatMapSvg(learned, "spread <title>");
    // Eight characters hold the #, six hexadecimal digits and the closing zero.
    char pass[8];
    char fail[8];
    std::snprintf(pass, sizeof pass, "#%02x%02x%02x", kNodePass.r, kNodePass.g, kNodePass.b);
    std::snprintf(fail, sizeof fail, "#%02x%02x%02x", kNodeFail.r, kNodeFail.g, kNodeFail.b);
    EXPECT_NE(svg.find(std::string("fill=\"") + pass + "\"><title>(0, 0)"), std::string::npos)
        << svg;
    EXPECT_NE(svg.find(std::string("fill=\"") + fail + "\"><title>(1, 0)"), std::string::npos)
        << svg;
    // The title goes into XML text, where a bare < would start a tag.
    EXPECT_NE(svg.find("spread &lt;title&gt;"), std::string::npos);
    EXPECT_EQ(svg.find("Diff:"), std::string::npos);
}

TEST(SpreadHeatMap, OneScaleForBothModesNamedAxesAndTheFloorsNodesMarked) {
    // Single: node 1 spreads widely; diff: node 1 spreads a tenth as much. Floor 20, K 6: a
    // node whose 6 x spread stays under 20 is held by the floor (nodes 0 and 2 of both
    // modes, and node 1 of the diff mode: 6 x 1.48 < 20).
    std::vector<PanelSample> panels;
    // In the single mode node 1 has the MAD 10, so 6 x 14.83 = 89 lies well above the floor of 20.
    for (const int v : {0, 1, -1, 2, -2}) {
        panels.push_back({"P", {100, 100 + 10 * v, 100}, {100, 100 + v, 100}});
    }
    const LearnedReferences learned = LearnReferences(panels, 3, 1, {6.0, 20});
    const std::string svg = SpreadHeatMapSvg(learned, "t");
    char fail[8];
    std::snprintf(fail, sizeof fail, "#%02x%02x%02x", kNodeFail.r, kNodeFail.g, kNodeFail.b);
    // The position of the diff part splits the picture, so the searches below can tell which mode
    // a painted node belongs to. If the first search finds nothing it returns npos, the largest
    // value, and the less-than check fails as it should.
    const std::size_t diffPart = svg.find("Diff:");
    ASSERT_NE(diffPart, std::string::npos);
    // The single mode's noisiest node is the scale's top; the diff mode's, ten times quieter,
    // is not painted as if it were as noisy.
    EXPECT_LT(svg.find(std::string("fill=\"") + fail + "\"><title>(1, 0)"), diffPart) << svg;
    EXPECT_EQ(svg.find(std::string("fill=\"") + fail + "\"><title>", diffPart), std::string::npos)
        << svg;
    EXPECT_NE(svg.find("Rx 0 .. 2"), std::string::npos);
    EXPECT_NE(svg.find("Tx 0 .. 0"), std::string::npos);
    // Two nodes of the single mode and three of the diff mode make the 5. The closing title tag in
    // the searched text keeps the legend, which continues with "(20)", out of the count.
    std::size_t held = 0;
    for (std::size_t at = svg.find("window held by the floor</title>"); at != std::string::npos;
         at = svg.find("window held by the floor</title>", at + 1)) {
        ++held;
    }
    EXPECT_EQ(held, 5u) << svg;
    EXPECT_NE(svg.find("window held by the floor (20)"), std::string::npos);
}

TEST(DescribeMovedNodes, TheLargestMovesFirstAndACount) {
    const std::vector<std::int32_t> before = {10, 10, 10, 10, 10, 10};
    const std::vector<std::int32_t> after = {11, 10, 30, 7, 10, 12};
    // The panel is 3 wide, so node 3 is x 0, y 1. The moves are +1, +20, -3 and +2; they are
    // ranked by size without the sign, which puts -3 before +2. The limit of 2 leaves two nodes
    // for the closing line.
    const std::vector<std::string> lines = DescribeMovedNodes(3, before, after, 2);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "4 of 6 nodes moved by 1 to 20 counts; the largest moves:");
    EXPECT_EQ(lines[1], "  node 2 (x 2, y 0): 10 -> 30 (+20)");
    EXPECT_EQ(lines[2], "  node 3 (x 0, y 1): 10 -> 7 (-3)");
    EXPECT_EQ(lines[3], "  ... and 2 more nodes, none by more");
    EXPECT_EQ(DescribeMovedNodes(3, before, before, 2),
              std::vector<std::string>{"0 of 6 nodes moved"});
}

} // namespace
