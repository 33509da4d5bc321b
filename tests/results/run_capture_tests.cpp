// The node failures of a run are the nodes the log marks: random maps of every node test go
// through the CSV log's formatter and through the capture, and the marked nodes are the same;
// the nodes the log prints plainly (preprocessing, sensing) are those the raw data view paints
// as failed. The record of a whole run comes from the program-wide records.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "config/test_config.h"
#include "link/records.h"
#include "logging/test_log.h"
#include "paneltests/cell_test.h"
#include "paneltests/line_test.h"
#include "paneltests/panel_records.h"
#include "paneltests/preprocessing_maps.h"
#include "paneltests/scan_mode.h"
#include "paneltests/step_descriptors.h"
#include "results/capture/run_capture.h"
#include "station_model/run_state.h"

namespace {

using Node = std::tuple<int, int>; // (x, y)
using NodeSet = std::set<Node>;

// The sizes differ on purpose of the indexing: with 9 Rx lines and 7 Tx lines a swapped x and y
// gives different nodes. Node i of a map is (i % 9, i / 9), so index 22 is (4, 2).
constexpr int kX = 9;
constexpr int kY = 7;

// The lines of a log section: those after the line that starts with head, up to the next
// "=====" head.
std::vector<std::string> Section(const std::string& log, const std::string& head) {
    // Walks the log once with a flag that says whether the wanted section is open. A head that was
    // never found gives an empty vector, which is why several tests assert that their marks are
    // not empty before they compare them.
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // getline splits at the line feed, so a line ended by CR LF would keep its CR. It would
        // stick to the last field and break exact comparisons such as the one with "OPEN".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A head is recognised at the start of a line, either bare or after two empty fields. Both
        // forms have to end a section, or the rows of the next one would be read as part of this
        // one.
        if (line.rfind("=====", 0) == 0 || line.rfind(", , =====", 0) == 0) {
            if (inside) {
                break;
            }
            // The head text may stand anywhere in the head line, and the first section that
            // matches is the one returned. "OS 1 Data" does not match "OS 1 TDM Data", since the
            // text has to be contiguous.
            inside = line.find(head) != std::string::npos;
            continue;
        }
        if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Splits at commas and drops the leading spaces of each field; trailing spaces stay. Empty fields
// in front are kept, so ", , OPEN" gives two empty fields and then "OPEN" and positions still
// count as columns. An empty line gives no fields, so callers check for that before they read
// fields[0].
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) {
        const auto first = field.find_first_not_of(' ');
        fields.push_back(first == std::string::npos ? std::string() : field.substr(first));
    }
    return fields;
}

// Accepts digits only, which tells a grid row from headings, blank lines and signed numbers. y is
// written only when the result is true.
bool IsRowLabel(const std::string& text, int& y) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    y = std::stoi(text);
    return true;
}

// Grid rows "y, c0, c1, ..." of a section; marked(cell text) decides.
template <typename Marked>
NodeSet MarkedCells(const std::vector<std::string>& lines, int skipAfterLabel, Marked marked) {
    // Turns the text rows back into nodes: the label gives y and the field position gives x. With
    // skipAfterLabel 0, field 1 is x = 0 and field 9 is x = 8.
    NodeSet nodes;
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = Fields(line);
        int y = 0;
        if (fields.empty() || !IsRowLabel(fields[0], y)) {
            continue;
        }
        for (int x = 0; x < kX; ++x) {
            const std::size_t at = static_cast<std::size_t>(1 + skipAfterLabel + x);
            // A row with fewer fields than the grid is wide contributes the cells it has; the
            // bound keeps the index inside the vector.
            if (at < fields.size() && marked(fields[at], x)) {
                nodes.insert({x, y});
            }
        }
    }
    return nodes;
}

// A failing cell begins with "F". Fields has already removed the leading spaces, so looking at
// position 0 is enough.
NodeSet LogMarks(const std::string& log, const std::string& head) {
    return MarkedCells(Section(log, head), 0,
                       [](const std::string& cell, int) { return cell.rfind('F', 0) == 0; });
}

// Failing lines of a line-status grid: Tx verdicts at the end of each row, Rx verdicts on
// the line below the grid.
NodeSet LogLineMarks(const std::string& log, const std::string& head) {
    // Lines share the Node type with nodes, with -1 for the coordinate they do not have: a Tx line
    // is (-1, y) and an Rx line is (x, -1). These are the same pairs the capture is expected to
    // store, so the sets compare directly.
    NodeSet lines;
    for (const std::string& line : Section(log, head)) {
        const std::vector<std::string> fields = Fields(line);
        int y = 0;
        if (!fields.empty() && IsRowLabel(fields[0], y)) {
            // The Tx verdict is at field 11: the label is field 0, the nine cells are fields 1 to
            // 9, and one more field stands before the verdict.
            const std::size_t at = 2 + kX;
            if (at < fields.size() && (fields[at] == "OPEN" || fields[at] == "SHORT")) {
                lines.insert({-1, y});
            }
        } else if (fields.size() > 2 && fields[0].empty() && fields[1].empty()) {
            for (std::size_t x = 2; x < fields.size(); ++x) {
                if (fields[x] == "OPEN" || fields[x] == "SHORT") {
                    lines.insert({static_cast<int>(x - 2), -1});
                }
            }
        }
    }
    return lines;
}

// The node results of a reference-file open/short section: the rows after its "Node Result
// Data" head.
NodeSet LogNodeResultMarks(const std::string& log, const std::string& head) {
    // Section cannot serve here, because it stops at the next head and the node results stand
    // under a head of their own inside the section. The three states let the scan pass over the
    // heads between the section's start and its node results.
    std::istringstream in(log);
    std::string line;
    std::vector<std::string> rows;
    int state = 0; // 0 before the section, 1 in it, 2 in its node results
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The marker counts anywhere in the line, so indented heads inside the section are seen
        // too. Opening the section is stricter: there the marker has to be at the start of the
        // line.
        const bool isHead = line.find("=====") != std::string::npos;
        if (state == 0 && isHead && line.rfind("=====", 0) == 0 &&
            line.find(head) != std::string::npos) {
            state = 1;
        } else if (state == 1 && isHead && line.find("Node Result Data") != std::string::npos) {
            state = 2;
        } else if (state == 2 && isHead) {
            break;
        } else if (state == 2) {
            rows.push_back(line);
        }
    }
    // A failed node is written as "NG" or as a sign followed by a space. The space matters: a
    // plain negative number such as "-12" is not taken as a mark.
    return MarkedCells(rows, 0, [](const std::string& cell, int) {
        return cell.rfind("NG", 0) == 0 || cell.rfind("- ", 0) == 0 || cell.rfind("+ ", 0) == 0;
    });
}

// Picks the nodes of one step by its exact display name. The result is a set, so comparisons made
// with it cover places, not values, order or repeated entries.
NodeSet StoreNodes(const std::vector<NodeFailure>& failures, const char* step) {
    NodeSet nodes;
    for (const NodeFailure& f : failures) {
        if (f.strStep == step) {
            nodes.insert({f.nX, f.nY});
        }
    }
    return nodes;
}

// The tables of one randomly made run, pointed at by both the log's records and the
// capture's inputs.
class RandomRun {
public:
    explicit RandomRun(unsigned seed) : random_(seed) {
        // One slot for each step, at -1 until Ran gives it a result. The vector keeps this size
        // from here on, so Ran can write into it without handing it over again.
        results_.assign(kTestSlotCount, -1);
        config_.nLOG = 1;
        log_.nX = kX;
        log_.nY = kY;
        in_.nX = kX;
        in_.nY = kY;
        config_.nSENSING1_OS_LIMIT_RX = 300;
        config_.nSENSING1_OS_LIMIT_TX = 310;
        config_.nSENSING2_OS_LIMIT_RX = 200;
        config_.nSENSING2_OS_LIMIT_TX = 210;
        // The limits lie inside the ranges the tests draw from, so that a map holds both passing
        // and failing nodes. Single Rx values run from 0 to 330 around 250, and diff Tx values
        // from 215 to 225 around 220. Changing a limit means checking those ranges as well.
        config_.nCELL_TEST_LIMIT_SINGLE_RX = 250;
        config_.nCELL_TEST_LIMIT_SINGLE_TX = -1; // OS limit
        config_.nCELL_TEST_LIMIT_DIFF_RX = -1;
        config_.nCELL_TEST_LIMIT_DIFF_TX = 220;
        config_.nRANGECHK_STRENGTH = 300;
        config_.nRANGECHK_MAXIMUM = 4096;
        config_.nSENSING1_LIMIT = 150;
        config_.nSENSING2_LIMIT = 160;
        // Both records point at this object's own config_, so a test can change a setting after
        // construction and both sides see it. A copy of a RandomRun would still point at the
        // configuration of the object it was copied from.
        log_.pConfig = &config_;
        in_.pConfig = &config_;
        log_.TestResults = results_;
        in_.TestResults = results_;
        in_.vecStepOrder = order_;
    }

    // Both bounds can be drawn. Each call advances the shared generator, so adding or reordering
    // calls in a test changes the values of every map drawn after it, even with the same seed.
    std::span<const std::int32_t> Map(int low, int high, int nodes = kX * kY) {
        std::uniform_int_distribution<int> value(low, high);
        std::vector<std::int32_t> map(static_cast<std::size_t>(nodes));
        for (auto& v : map) {
            v = value(random_);
        }
        tables_.push_back(std::move(map));
        return tables_.back();
    }
    // 1 at about one node in `one_in`, else 0.
    std::span<const std::int32_t> Flags(int oneIn, int nodes = kX * kY) {
        std::vector<std::int32_t> map(static_cast<std::size_t>(nodes));
        for (auto& v : map) {
            v = random_() % static_cast<unsigned>(oneIn) == 0 ? 1 : 0;
        }
        tables_.push_back(std::move(map));
        return tables_.back();
    }
    // Takes over a table the test filled itself, so that it lives as long as the run does. The
    // returned span stays usable after the test's own vector has changed or gone.
    std::span<const std::int32_t> Keep(std::vector<std::int32_t> map) {
        tables_.push_back(std::move(map));
        return tables_.back();
    }
    // The default result 1 marks the step as failed; 0 is a pass. The order of the calls is the
    // run order given to the capture.
    void Ran(int step, int result = 1) {
        results_[static_cast<std::size_t>(step)] = result;
        order_.push_back(step);
        // The push may have moved the vector's storage, so the step order is handed over again
        // after each one.
        in_.vecStepOrder = order_;
    }

    // The time is fixed, so the text depends on the records alone. Log and Captured both work on
    // the state at the moment of the call, so a test fills its tables first.
    std::string Log() const { return FormatTestLog(log_, LogTime{2024, 5, 1, 12, 0, 0}); }
    std::vector<NodeFailure> Captured() const { return CollectNodeFailures(in_); }

    std::mt19937 random_;
    TestConfig config_; // the one configuration both read
    TestLogRecords log_;
    StepRecords in_;

private:
    std::vector<std::int32_t> results_;
    std::vector<int> order_;
    // Adding at the end of a deque leaves the existing elements where they are, so the spans given
    // out earlier stay valid while more tables are added.
    std::deque<std::vector<std::int32_t>> tables_;
};

// The parameter is the seed of the RandomRun. A test compares two independent readings of the same
// tables, the marks parsed from the log text and the failures the capture collected, so no
// expected nodes are written down by hand.
class NodeFailuresMatchTheLog : public ::testing::TestWithParam<unsigned> {};

TEST_P(NodeFailuresMatchTheLog, CellTests) {
    RandomRun run(GetParam());
    run.Ran(ENUM_TEST_STEP_TEST_CELL_SINGLE);
    run.Ran(ENUM_TEST_STEP_TEST_CELL_DIFF);
    // The same span goes to both sides. Two separate calls to Map would give them different values
    // and the comparison would mean nothing.
    run.log_.nCellDevRxSingle = run.in_.nCellDevRxSingle = run.Map(0, 330);
    run.log_.nCellDevTxSingle = run.in_.nCellDevTxSingle = run.Map(0, 330);
    run.in_.nCellFailSingle = run.Flags(1000000);
    run.log_.nCellDevRxDiff = run.in_.nCellDevRxDiff = run.Map(195, 215);
    run.log_.nCellDevTxDiff = run.in_.nCellDevTxDiff = run.Map(215, 225);
    // The diff test counted nodes whose exact deviation exceeded the limit: some of them
    // truncate to the limit itself.
    run.log_.nCellFailDiff = run.in_.nCellFailDiff = run.Flags(3);
    const std::string log = run.Log();
    const auto failures = run.Captured();

    // The log has one grid for Rx and one for Tx, while the capture is asked for by step. A node
    // that fails in either direction belongs to the step, hence the union of the two grids.
    NodeSet single = LogMarks(log, "Cell Pass Fail Single Limit Chk RX");
    const NodeSet singleTx = LogMarks(log, "Cell Pass Fail Single Limit Chk TX");
    single.insert(singleTx.begin(), singleTx.end());
    NodeSet diff = LogMarks(log, "Cell Pass Fail Diff Limit Chk RX");
    const NodeSet diffTx = LogMarks(log, "Cell Pass Fail Diff Limit Chk TX");
    diff.insert(diffTx.begin(), diffTx.end());
    // Two empty sets are equal, so without these checks a changed heading in the log could let the
    // comparison pass with nothing compared.
    ASSERT_FALSE(single.empty());
    ASSERT_FALSE(diff.empty());

    EXPECT_EQ(StoreNodes(failures, "Cell Single Limit Test"), single);
    // A node the diff test counted is failed even where the log shows no "F" (both
    // truncated deviations below the limit cannot happen for a counted node, so this is the
    // union of the marks and the counted nodes off the last column).
    NodeSet counted = diff;
    for (int i = 0; i < kX * kY; ++i) {
        if (run.in_.nCellFailDiff[static_cast<std::size_t>(i)] == 1 && i % kX != kX - 1) {
            counted.insert({i % kX, i / kX});
        }
    }
    EXPECT_EQ(StoreNodes(failures, "Cell Diff Limit Test"), counted);
    for (const Node& node : diff) {
        EXPECT_NE(std::get<0>(node), kX - 1) << "the diff test never judges the last Rx line";
    }
}

TEST_P(NodeFailuresMatchTheLog, OneRangeCheck) {
    RandomRun run(GetParam());
    run.Ran(ENUM_TEST_STEP_TEST_RANGE_SINGLE);
    run.log_.nRangeDataSingle = run.in_.nRangeDataSingle = run.Map(0, 4096);
    std::vector<std::int32_t> flags;
    for (const std::int32_t m : run.in_.nRangeDataSingle) {
        // 300 and 4096 repeat nRANGECHK_STRENGTH and nRANGECHK_MAXIMUM from RandomRun and have to
        // change together with them.
        flags.push_back(RangeNodeFails(false, m, false, 300, 4096) ? 1 : 0);
    }
    run.log_.nRangeFail = run.in_.nRangeFail = run.Keep(flags);
    const auto failures = run.Captured();
    const NodeSet marks = LogMarks(run.Log(), "Range Check Single");
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(StoreNodes(failures, "Single Range Check"), marks);
}

TEST_P(NodeFailuresMatchTheLog, TwoRangeChecksEachKeepTheirOwnNodes) {
    RandomRun run(GetParam());
    run.Ran(ENUM_TEST_STEP_TEST_RANGE_SINGLE);
    run.Ran(ENUM_TEST_STEP_TEST_RANGE_DIFF);
    run.log_.nRangeDataSingle = run.in_.nRangeDataSingle = run.Map(0, 4096);
    run.log_.nRangeDataDiff = run.in_.nRangeDataDiff = run.Map(0, 4096);
    std::vector<std::int32_t> diffFlags;
    // There is a single flag table for both checks, so the single check's own verdicts are kept
    // apart here as the expected set.
    NodeSet singleOwn;
    for (int i = 0; i < kX * kY; ++i) {
        const bool last = i % kX == kX - 1;
        diffFlags.push_back(RangeNodeFails(true,
                                           run.in_.nRangeDataDiff[static_cast<std::size_t>(i)],
                                           last, 300, 4096)
                                ? 1
                                : 0);
        if (RangeNodeFails(false, run.in_.nRangeDataSingle[static_cast<std::size_t>(i)], last, 300,
                           4096)) {
            singleOwn.insert({i % kX, i / kX});
        }
    }
    // The flags are the diff check's: it ran last.
    run.log_.nRangeFail = run.in_.nRangeFail = run.Keep(diffFlags);
    const std::string log = run.Log();
    const auto failures = run.Captured();
    // The step name has two spaces before "Check". StoreNodes compares the text exactly, so a
    // tidied name would find no nodes.
    EXPECT_EQ(StoreNodes(failures, "Diff Range  Check"), LogMarks(log, "Range Check Diff"));
    // The log marks the last check's flags on both grids; the store judges the single check
    // from its own values.
    EXPECT_EQ(StoreNodes(failures, "Single Range Check"), singleOwn);
}

TEST_P(NodeFailuresMatchTheLog, OpenShortLineTests) {
    RandomRun run(GetParam());
    run.Ran(ENUM_TEST_STEP_TEST_OS1);
    run.Ran(ENUM_TEST_STEP_TEST_OS1_TDM);
    run.Ran(ENUM_TEST_STEP_TEST_OS2);
    // Six values are drawn. 2, 3 and 4 become 0, so about two lines in three are good, and -1 and
    // 1 remain as the two kinds of failure with about one line in six each.
    std::uniform_int_distribution<int> verdict(-1, 4);
    auto verdicts = [&](int n) {
        std::vector<std::int32_t> v(static_cast<std::size_t>(n));
        for (auto& e : v) {
            const int r = verdict(run.random_);
            e = r >= 2 ? 0 : r; // mostly OK
        }
        return run.Keep(v);
    };
    for (OsLineLog* log : {&run.log_.stOsSingle, &run.log_.stOsTdm, &run.log_.stOsDiff}) {
        log->nRawMap = run.Map(1000, 2000);
        log->vecRxResult = verdicts(kX);
        log->vecTxResult = verdicts(kY);
    }
    run.in_.vecRxSingle = run.log_.stOsSingle.vecRxResult;
    run.in_.vecTxSingle = run.log_.stOsSingle.vecTxResult;
    run.in_.vecRxTdm = run.log_.stOsTdm.vecRxResult;
    run.in_.vecTxTdm = run.log_.stOsTdm.vecTxResult;
    run.in_.vecRxDiff = run.log_.stOsDiff.vecRxResult;
    run.in_.vecTxDiff = run.log_.stOsDiff.vecTxResult;
    const std::string log = run.Log();
    const auto failures = run.Captured();
    const NodeSet os1 = LogLineMarks(log, "OS 1 Data");
    ASSERT_FALSE(os1.empty());
    EXPECT_EQ(StoreNodes(failures, "OS Test 1"), os1);
    EXPECT_EQ(StoreNodes(failures, "OS Test 1 TDM"), LogLineMarks(log, "OS 1 TDM Data"));
    EXPECT_EQ(StoreNodes(failures, "OS Test 2"), LogLineMarks(log, "OS 2 Data"));
    for (const NodeFailure& f : failures) {
        // Exactly one coordinate is -1, so both a node such as (3, 2) and the pair (-1, -1) are
        // rejected. The value is the line's verdict, and 0 would mean the line was good.
        EXPECT_TRUE((f.nX == -1) != (f.nY == -1)) << "a line is (x, -1) or (-1, y)";
        EXPECT_NE(f.nValue, 0);
    }
}

TEST_P(NodeFailuresMatchTheLog, OpenShortReferenceFileTests) {
    RandomRun run(GetParam());
    // Here both sides are expected to work from results per node instead of verdicts per line. It
    // has to be set before Log and Captured run.
    run.config_.nSIGNATURE = 1;
    run.Ran(ENUM_TEST_STEP_TEST_OS1);
    run.Ran(ENUM_TEST_STEP_TEST_OS2);
    std::vector<std::int32_t> single(kX * kY, 0);
    std::vector<std::int32_t> diff(kX * kY, 0);
    for (std::size_t i = 0; i < single.size(); ++i) {
        single[i] =
            run.random_() % 5 == 0 ? static_cast<std::int32_t>(run.random_() % 200) - 100 : 0;
        diff[i] = run.random_() % 5 == 0 ? static_cast<std::int32_t>(run.random_() % 200) - 100 : 0;
    }
    run.log_.stOsNodeSingle = OsNodeLog{run.Map(1000, 2000), run.Keep(single)};
    run.log_.stOsNodeDiff = OsNodeLog{run.Map(1000, 2000), run.Keep(diff)};
    // The raw values, 1000 to 2000, cannot leave these bounds, since the lower one is at most 1000
    // and the upper one at least 2000. The failures expected below therefore come from the node
    // results alone.
    run.log_.nRefMinSingle = run.log_.nRefMinDiff = run.Map(900, 1000);
    run.log_.nRefMaxSingle = run.log_.nRefMaxDiff = run.Map(2000, 2100);
    run.in_.vecNodeSingle = run.log_.stOsNodeSingle.vecNodeResult;
    run.in_.vecNodeDiff = run.log_.stOsNodeDiff.vecNodeResult;
    const std::string log = run.Log();
    const auto failures = run.Captured();
    const NodeSet os1 = LogNodeResultMarks(log, "OS 1 Data");
    ASSERT_FALSE(os1.empty());
    EXPECT_EQ(StoreNodes(failures, "OS Test 1"), os1);
    EXPECT_EQ(StoreNodes(failures, "OS Test 2"), LogNodeResultMarks(log, "OS 2 Data"));
}

// Each seed runs every test of the suite. A new seed has to produce at least one failure wherever
// a test asserts that its marks are not empty.
INSTANTIATE_TEST_SUITE_P(Seeds, NodeFailuresMatchTheLog, ::testing::Values(1u, 2u, 3u, 42u));

TEST(NodeFailures, SensingAndPreprocessingAreTheViewsFailedNodes) {
    RandomRun run(5);
    // The step is recorded as passed, yet its unstable nodes are expected among the failures: the
    // capture does not depend on the step's result here.
    run.Ran(ENUM_TEST_STEP_TEST_PREPROCESSING, 0);
    run.Ran(ENUM_TEST_STEP_TEST_REF_SINGLE);
    run.Ran(ENUM_TEST_STEP_TEST_REF_DIFF);
    std::vector<std::int32_t> unstable(kNodeMapCapacity, 0);
    unstable[3] = 1;
    // Tables have room for the largest panel, but rows are packed by the actual width, so this is
    // x = 4 in row 2.
    unstable[kX * 2 + 4] = 1;
    std::vector<std::int32_t> preSingle(kNodeMapCapacity, 0);
    std::vector<std::int32_t> preTdm(kNodeMapCapacity, 0);
    preSingle[3] = 250;
    // The larger magnitude of the two maps is expected, without its sign: 250 and -400 give 400.
    // For the other node 90 and 0 give 90.
    preTdm[3] = -400;
    preSingle[kX * 2 + 4] = 90;
    run.config_.nIsSINGLE = 1;
    run.config_.nIsTDM = 1;
    run.in_.nPreUnstable = run.Keep(unstable);
    run.in_.nPreDiffSingle = run.Keep(preSingle);
    run.in_.nPreDiffTdm = run.Keep(preTdm);
    std::vector<std::int32_t> devSingle(kNodeMapCapacity, 0);
    std::vector<std::int32_t> devDiff(kNodeMapCapacity, 0);
    devSingle[0] = 151;     // beyond 150
    devSingle[1] = -151;    // beyond -150
    devSingle[2] = 150;     // at the limit: within
    devDiff[kX - 1] = 5000; // last Rx column: never judged
    devDiff[kX] = -161;
    run.in_.nSenseDevSingle = run.Keep(devSingle);
    run.in_.nSenseDevDiff = run.Keep(devDiff);

    const auto failures = run.Captured();
    // Failures come in run order and then in node order. The sensing steps keep the sign of the
    // deviation, as -151 and -161 show, unlike preprocessing.
    const std::vector<NodeFailure> expected = {
        {"Preprocessing", 3, 0, 400}, {"Preprocessing", 4, 2, 90}, {"Ref-Single", 0, 0, 151},
        {"Ref-Single", 1, 0, -151},   {"Ref-Diff", 0, 1, -161},
    };
    // Stops the test on a wrong count, because the loop below indexes both vectors by the expected
    // size.
    ASSERT_EQ(failures.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(failures[i].strStep, expected[i].strStep) << i;
        EXPECT_EQ(failures[i].nX, expected[i].nX) << i;
        EXPECT_EQ(failures[i].nY, expected[i].nY) << i;
        EXPECT_EQ(failures[i].nValue, expected[i].nValue) << i;
    }
}

TEST(NodeFailures, ShortTablesAndOddSizesReadNothingBeyondThem) {
    RandomRun run(9);
    run.Ran(ENUM_TEST_STEP_TEST_CELL_SINGLE);
    run.Ran(ENUM_TEST_STEP_TEST_OS1);
    run.in_.nCellDevRxSingle = run.Keep({999, 999}); // a test that stopped after two nodes
    run.in_.vecRxSingle = run.Keep({0, -1});
    // Two nodes at 999 exceed the single Rx limit of 250, and one Rx line holds -1. The nodes and
    // lines the short tables do not reach add nothing.
    EXPECT_EQ(run.Captured().size(), 3u);
    run.in_.nX = 0;
    EXPECT_TRUE(run.Captured().empty());
    // The product is 10,000,000,000, more than a 32-bit int can hold, so a size check has to cope
    // with that as well as with the large sides.
    run.in_.nX = 100000;
    run.in_.nY = 100000;
    EXPECT_TRUE(run.Captured().empty()) << "a size that fits no node map is never read";
}

// The whole record, read from the program-wide records the way the end step leaves them.
TEST(CaptureRunRecord, StepsVerdictAndFirstFailureComeFromTheRunState) {
    // The records are shared by the whole program, so the test first sets them to a known state
    // and does not rely on what ran before it.
    SetConfigDefaults();
    ResetPanelTestRecords();
    TestStepList = {ENUM_TEST_STEP_TEST_BARCODE, ENUM_TEST_STEP_TEST_PREPROCESSING,
                    ENUM_TEST_STEP_TEST_OS1, ENUM_TEST_STEP_TEST_REF_SINGLE,
                    ENUM_TEST_STEP_TEST_END};
    TestResults.Fill(-1);
    TestComments.Clear();
    TestElapsed.Clear();
    TestResults[ENUM_TEST_STEP_TEST_BARCODE] = 0;
    TestResults[ENUM_TEST_STEP_TEST_PREPROCESSING] = 0;
    TestResults[ENUM_TEST_STEP_TEST_OS1] = 1;
    TestComments[ENUM_TEST_STEP_TEST_OS1] = "Rx Open 5 Line Error!";
    TestElapsed.Set(ENUM_TEST_STEP_TEST_BARCODE, 100);
    TestElapsed.Set(ENUM_TEST_STEP_TEST_OS1, 321);
    strBarcode = "SN-0001";
    ext_stPanelInfo.nXSize = 20;
    ext_stPanelInfo.nYSize = 12;
    ext_stPanelInfo.strFwVersion = "FW1";
    ext_stPanelInfo.strBootVersion = "BL1";
    // 296 ms remain until the 32-bit clock returns to 0, and 4704 ms follow, which makes 5000.
    // Unsigned subtraction gives this directly, and the start time expected below is the end less
    // 5000.
    ext_stTestPara.dwStartTime = 4294967000u; // the millisecond clock wraps during the run
    ext_stTestPara.dwEndTime = 4704u;
    {
        // The inner braces release the lock before CaptureRunRecord is called, so the capture is
        // free to take it.
        std::lock_guard lock(ext_mtxPanelResults);
        ext_stOsSingle.vecRxResult.assign(20, 0);
        ext_stOsSingle.vecRxResult[5] = -1;
        ext_stOsSingle.vecTxResult.assign(12, 0);
    }

    const RunRecord run = CaptureRunRecord("ST1", 1'700'000'000'000);
    EXPECT_EQ(run.strStation, "ST1");
    EXPECT_EQ(run.nEndedAtMs, 1'700'000'000'000);
    EXPECT_EQ(run.nStartedAtMs, 1'700'000'000'000 - 5000);
    EXPECT_EQ(run.strBarcode, "SN-0001");
    EXPECT_EQ(run.strVerdict, "NG");
    EXPECT_TRUE(run.bHasFailedStep);
    EXPECT_EQ(run.strFailedStep, "OS Test 1");
    EXPECT_EQ(run.strFailedComment, "Rx Open 5 Line Error!");
    EXPECT_EQ(run.strFwVersion, "FW1");
    EXPECT_EQ(run.strBootVersion, "BL1");
    EXPECT_EQ(run.nPanelX, 20);
    EXPECT_EQ(run.nPanelY, 12);
    ASSERT_EQ(run.vecSteps.size(), 4u) << "the end step is no row";
    EXPECT_EQ(run.vecSteps[0].strStep, "Check Barcode");
    EXPECT_EQ(run.vecSteps[0].strResult, "OK");
    EXPECT_EQ(run.vecSteps[0].nElapsedMs, 100);
    EXPECT_EQ(run.vecSteps[2].nSeq, 2);
    EXPECT_EQ(run.vecSteps[2].strResult, "NG");
    EXPECT_EQ(run.vecSteps[2].nElapsedMs, 321);
    EXPECT_EQ(run.vecSteps[3].strStep, "Ref-Single");
    // The step is listed but its slot is still -1, so it keeps its row with an empty result.
    EXPECT_EQ(run.vecSteps[3].strResult, "");
    ASSERT_EQ(run.vecNodeFailures.size(), 1u);
    EXPECT_EQ(run.vecNodeFailures[0].strStep, "OS Test 1");
    EXPECT_EQ(run.vecNodeFailures[0].nX, 5);
    EXPECT_EQ(run.vecNodeFailures[0].nY, -1);

    // Only the step's result changes; its comment and the open Rx line stay. The verdict and the
    // failed step therefore have to follow the results, not these leftovers.
    TestResults[ENUM_TEST_STEP_TEST_OS1] = 0;
    const RunRecord ok = CaptureRunRecord("ST1", 1'700'000'000'000);
    EXPECT_EQ(ok.strVerdict, "OK");
    EXPECT_FALSE(ok.bHasFailedStep);
    ResetPanelTestRecords();
    TestStepList.clear();
}

// The first failed step is the first listed step that failed, in run order; a failure in a
// slot outside the list still makes the run NG and names that step.
TEST(CaptureRunRecord, FirstFailedStepIsTheFirstListedOneElseTheFirstFailedSlot) {
    struct Case {
        const char* what;
        std::vector<int> listed;
        std::vector<int> failed; // slots holding NG; every listed step else OK
        const char* verdict;
        const char* failedStep; // nullptr: none
    };
    // In the third case OS1 fails too but is not listed, so the listed Ref-Diff is named. An
    // unlisted failure is named only when no listed step failed, as in the second case.
    const Case cases[] = {
        {"run order, not slot order",
         {ENUM_TEST_STEP_TEST_CELL_SINGLE, ENUM_TEST_STEP_TEST_REF_SINGLE},
         {ENUM_TEST_STEP_TEST_CELL_SINGLE, ENUM_TEST_STEP_TEST_REF_SINGLE},
         "NG",
         "Cell Single Limit Test"},
        {"outside the list",
         {ENUM_TEST_STEP_TEST_BARCODE},
         {ENUM_TEST_STEP_TEST_OS2},
         "NG",
         "OS Test 2"},
        {"listed before unlisted",
         {ENUM_TEST_STEP_TEST_REF_DIFF},
         {ENUM_TEST_STEP_TEST_OS1, ENUM_TEST_STEP_TEST_REF_DIFF},
         "NG",
         "Ref-Diff"},
        {"none", {ENUM_TEST_STEP_TEST_BARCODE, ENUM_TEST_STEP_TEST_OS1}, {}, "OK", nullptr},
    };
    for (const Case& c : cases) {
        SetConfigDefaults();
        ResetPanelTestRecords();
        TestResults.Fill(-1);
        TestComments.Clear();
        TestStepList = c.listed;
        TestStepList.push_back(ENUM_TEST_STEP_TEST_END);
        for (const int id : c.listed) {
            TestResults[id] = 0;
        }
        // Runs after the loop over the listed steps, because a step in both lists has to end up as
        // failed.
        for (const int id : c.failed) {
            TestResults[id] = 1;
            // The comment carries the name of its own step, so the check below notices a comment
            // taken from a different slot than the failed step's name.
            TestComments[id] = std::string("comment of ") + TestStepDisplayName(id);
        }
        const RunRecord run = CaptureRunRecord("ST1", 1'700'000'000'000);
        EXPECT_EQ(run.strVerdict, c.verdict) << c.what;
        EXPECT_EQ(run.bHasFailedStep, c.failedStep != nullptr) << c.what;
        if (c.failedStep != nullptr) {
            EXPECT_EQ(run.strFailedStep, c.failedStep) << c.what;
            EXPECT_EQ(run.strFailedComment, std::string("comment of ") + c.failedStep) << c.what;
        }
        // The number of rows follows the list without the end step. An unlisted failure makes the
        // run NG but adds no row.
        EXPECT_EQ(run.vecSteps.size(), c.listed.size()) << c.what;
    }
    ResetPanelTestRecords();
    TestStepList.clear();
    TestComments.Clear();
}

// The line test's rx_dev_max and tx_dev_max, as the record of a run carries them, are taken
// over the lines the test judged: its ok flag agrees with the test's verdict.
TEST(CaptureRunRecord, LineDeviationsAreThoseOfTheJudgedLines) {
    struct Case {
        int mode;
        std::vector<std::int32_t> columns; // every row of the 3 x 2 map
        double rxDev;
        double txDev;
    };
    // Reference 100, Rx limit 50. The diff map's last Rx line is never judged.
    const Case cases[] = {
        {SCAN_MODE_DIFF, {100, 130, 900}, 30, 1130.0 / 3 - 100},    // last line far off
        {SCAN_MODE_DIFF, {60, 145, 100}, 45, 5.0 / 3},              // a judged line largest
        {SCAN_MODE_DIFF, {100, 170, 120}, 70, 30},                  // a judged line fails
        {SCAN_MODE_SINGLE, {100, 130, 900}, 800, 1130.0 / 3 - 100}, // every line judged
        {SCAN_MODE_TDM, {60, 145, 100}, 45, 5.0 / 3},
    };
    for (const Case& c : cases) {
        SetConfigDefaults();
        ResetPanelTestRecords();
        ext_stConfig.nSIGNATURE = 0;
        ext_stConfig.nSENSING1_REF = ext_stConfig.nSENSING2_REF = 100;
        ext_stConfig.nSENSING1_OS_TDM_Ref = 100;
        ext_stConfig.nSENSING1_OS_OPEN = ext_stConfig.nSENSING2_OS_OPEN = 0;
        ext_stConfig.nSENSING1_OS_TDM_OPEN = 0;
        ext_stConfig.nSENSING1_OS_LIMIT_RX = ext_stConfig.nSENSING2_OS_LIMIT_RX = 50;
        ext_stConfig.nSENSING1_OS_TDM_RX = 50;
        // The largest Tx deviation in the cases is about 277, far below 1000, so the verdict
        // depends on the Rx lines alone.
        ext_stConfig.nSENSING1_OS_LIMIT_TX = ext_stConfig.nSENSING2_OS_LIMIT_TX = 1000;
        ext_stConfig.nSENSING1_OS_TDM_TX = 1000;
        ext_stConfig.nSENSING1_OS_STD_CHK = ext_stConfig.nSENSING1_OS_TDM_STD_CHK = 0;
        NodeMap& map = c.mode == SCAN_MODE_DIFF     ? ext_nRawDiff
                       : c.mode == SCAN_MODE_SINGLE ? ext_nRawSingle
                                                    : ext_nRawTdm;
        for (std::size_t i = 0; i < 6; ++i) {
            map[i] = c.columns[i % 3];
        }
        LinkContext link;
        // The real line test runs on the map, and its count of failing lines sets the step's
        // result below. The figures are thus checked against the test's own verdict.
        const int failing = RunOsLineTest(link, c.mode, OsLineLimitsFromConfig(c.mode), 3, 2);
        const int step = c.mode == SCAN_MODE_DIFF     ? ENUM_TEST_STEP_TEST_OS2
                         : c.mode == SCAN_MODE_SINGLE ? ENUM_TEST_STEP_TEST_OS1
                                                      : ENUM_TEST_STEP_TEST_OS1_TDM;
        TestStepList = {step};
        TestResults.Fill(-1);
        TestResults[step] = failing == 0 ? 0 : 1;
        // The same 3 x 2 size that was passed to RunOsLineTest; the capture gets it from the panel
        // information.
        ext_stPanelInfo.nXSize = 3;
        ext_stPanelInfo.nYSize = 2;

        const RunRecord run = CaptureRunRecord("ST1", 1'700'000'000'000);
        const auto figure = [&](const std::string& name) {
            const auto it =
                std::find_if(run.vecMeasurements.begin(), run.vecMeasurements.end(),
                             [&](const MeasurementRecord& m) { return m.strName == name; });
            // ASSERT_NE cannot be used in a lambda that returns a value, so a missing figure is
            // reported here and an empty record returned, which avoids reading through the end
            // iterator.
            EXPECT_NE(it, run.vecMeasurements.end()) << name;
            return it == run.vecMeasurements.end() ? MeasurementRecord{} : *it;
        };
        const std::string what =
            "mode " + std::to_string(c.mode) + " column 0 " + std::to_string(c.columns[0]);
        const MeasurementRecord rx = figure("rx_dev_max");
        const MeasurementRecord tx = figure("tx_dev_max");
        EXPECT_NEAR(rx.fValue, c.rxDev, 1e-3) << what;
        EXPECT_EQ(rx.fHigh, 50.0) << what;
        EXPECT_EQ(rx.bOk, c.rxDev <= 50) << what;
        // In the first case the unjudged line is 800 off. Had it entered the maximum, the figure
        // would be not ok while the test passed.
        EXPECT_EQ(rx.bOk && tx.bOk, failing == 0) << what << ": the figures and the verdict agree";
        EXPECT_NEAR(tx.fValue, c.txDev, 1e-3) << what;
        EXPECT_TRUE(tx.bOk) << what;
    }
    ResetPanelTestRecords();
    TestStepList.clear();
}

} // namespace
