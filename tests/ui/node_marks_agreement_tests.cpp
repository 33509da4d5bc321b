// One set of cell-test records read by the three readers of a node test's judgment: the
// log's "F" marks, the raw data view's colours and the store's node failures name the same
// nodes, including a counted node whose truncated deviation equals the limit, the limit
// that falls back to the open/short test's, and the diff test's unjudged last Rx line.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/test_config.h"
#include "link/records.h"
#include "logging/test_log.h"
#include "paneltests/cell_range_maps.h"
#include "paneltests/drawing_records.h"
#include "paneltests/panel_records.h"
#include "paneltests/scan_mode.h"
#include "paneltests/step_descriptors.h"
#include "results/capture/run_capture.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"
#include "ui/raw_data_view.h"

namespace {

namespace fs = std::filesystem;

constexpr int kX = 6;
constexpr int kY = 8;
constexpr int kW = 480;
constexpr int kH = 800;
const QColor kCheckFail(255, 127, 39);
const QColor kCheckPass(34, 177, 76);

using Node = std::pair<int, int>; // (x, y)

// One node's records: Rx and Tx deviations (truncated) and whether the test counted it.
struct NodeRecord {
    Node node;
    int devRx;
    int devTx;
    bool counted;
};

struct Case {
    const char* name;
    bool diff;
    int cellRx, cellTx; // [CELL_TEST_LIMIT_<mode>_RX/TX]
    int osRx, osTx;     // the open/short limits of the mode
    std::vector<NodeRecord> records;
    std::set<Node> marked; // what every reader must find
};

// Rows 3 and 4 lie under the view's caption at this size: the nodes that matter keep off
// them.
const Case kCases[] = {
    {"SingleLimits",
     false,
     50,
     60,
     500,
     500,
     {{{0, 0}, 51, 0, true},
      {{1, 0}, 50, 0, true},  // counted, truncated to the limit: it went over
      {{2, 0}, 50, 0, false}, // at the limit and not counted: within
      {{3, 1}, 0, 61, true},
      {{4, 1}, 0, 60, false},
      {{5, 2}, 49, 59, false}},
     {{0, 0}, {1, 0}, {3, 1}}},
    {"SingleFallsBackToTheOpenShortLimits",
     false,
     -1,
     -1,
     50,
     60,
     {{{0, 0}, 51, 0, true},
      {{1, 0}, 50, 0, true},
      {{2, 0}, 50, 0, false},
      {{4, 1}, 0, 60, false},
      {{5, 7}, 0, 61, true}},
     {{0, 0}, {1, 0}, {5, 7}}},
    {"DiffLastRxLineIsNeverJudged",
     true,
     50,
     60,
     500,
     500,
     {{{0, 0}, 51, 0, true},
      {{1, 0}, 50, 0, true},
      {{2, 2}, 0, 60, true},
      {{3, 2}, 0, 60, false},
      {{kX - 1, 0}, 900, 900, true}, // the last Rx line: never judged
      {{kX - 1, 6}, 90, 0, false}},
     {{0, 0}, {1, 0}, {2, 2}}},
};

class NodeMarksAgree : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        SetOperatorInterfaces(nullptr, nullptr);
        SetConfigDefaults();
        ResetLinkRecords();
        ResetPanelTestRecords();
        ResetTestPara();
        ResetDrawingState();
        ext_stPanelInfo.nXSize = kX;
        ext_stPanelInfo.nYSize = kY;
        ext_stConfig.nLOG = 1;
        ext_stConfig.nFORM = 1;
        view.SetScreenHeight(kH);
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        ResetTestPara();
        ext_stTestPara.nRunningStep = -1;
        ResetPanelTestRecords();
        TestStepList.clear();
        fs::remove_all(folder);
    }

    // The records of one cell test that failed, as the test leaves them.
    void Record(const Case& c, int step) {
        TestConfig& config = ext_stConfig;
        (c.diff ? config.nCELL_TEST_LIMIT_DIFF_RX : config.nCELL_TEST_LIMIT_SINGLE_RX) = c.cellRx;
        (c.diff ? config.nCELL_TEST_LIMIT_DIFF_TX : config.nCELL_TEST_LIMIT_SINGLE_TX) = c.cellTx;
        (c.diff ? config.nSENSING2_OS_LIMIT_RX : config.nSENSING1_OS_LIMIT_RX) = c.osRx;
        (c.diff ? config.nSENSING2_OS_LIMIT_TX : config.nSENSING1_OS_LIMIT_TX) = c.osTx;
        ResultList devRx(kX * kY, 0), devTx(kX * kY, 0), counted(kX * kY, 0);
        for (const NodeRecord& r : c.records) {
            const std::size_t i = static_cast<std::size_t>(r.node.second * kX + r.node.first);
            devRx[i] = r.devRx;
            devTx[i] = r.devTx;
            counted[i] = r.counted ? 1 : 0;
        }
        (c.diff ? ext_nCellDevRxDiff : ext_nCellDevRxSingle) = devRx;
        (c.diff ? ext_nCellDevTxDiff : ext_nCellDevTxSingle) = devTx;
        (c.diff ? ext_nCellFailDiff : ext_nCellFailSingle) = counted;
        ext_nScanMode = c.diff ? SCAN_MODE_DIFF : SCAN_MODE_SINGLE; // as the cell step sets it
        TestStepList = {ENUM_TEST_STEP_TEST_BARCODE, step, ENUM_TEST_STEP_TEST_END};
        TestResults.Fill(-1);
        TestResults[ENUM_TEST_STEP_TEST_BARCODE] = 0;
        TestResults[step] = 1;
        strBarcode = "SN-MARKS";
    }

    // The "F" marks of the log's Rx and Tx grids of the test.
    std::set<Node> LogMarks(bool diff) {
        const std::string path = WriteTestLog(folder);
        EXPECT_FALSE(path.empty());
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::set<Node> marks;
        for (const char* head :
             {diff ? "Cell Pass Fail Diff Limit Chk RX"
                   : "Cell Pass Fail "
                     "Single Limit Chk RX",
              diff ? "Cell Pass Fail Diff Limit Chk TX" : "Cell Pass Fail Single Limit Chk TX"}) {
            const std::string all = text.str();
            const std::size_t at = all.find(head);
            EXPECT_NE(at, std::string::npos) << head;
            if (at == std::string::npos) {
                continue;
            }
            std::istringstream lines(all.substr(at));
            std::string line;
            std::getline(lines, line); // the head
            int rows = 0;
            while (rows < kY && std::getline(lines, line)) {
                if (line.empty() || line[0] < '0' || line[0] > '9') {
                    continue; // the column head and blank lines
                }
                std::istringstream cells(line);
                std::string cell;
                std::getline(cells, cell, ','); // the row number
                const int y = std::stoi(cell);
                for (int x = 0; x < kX && std::getline(cells, cell, ','); ++x) {
                    if (cell.find('F') != std::string::npos) {
                        marks.insert({x, y});
                    }
                }
                ++rows;
            }
            EXPECT_EQ(rows, kY) << head;
        }
        return marks;
    }

    std::set<Node> ViewMarks(int step) {
        ext_stTestPara.nRunningStep = step;
        ext_stTestPara.bTestStart = true;
        ext_stTestPara.bShowRunData = true;
        ext_stTestPara.bTestDone = false;
        QImage picture;
        view.ComposePicture(picture, kW, kH);
        std::set<Node> marks;
        for (int y = 0; y < kY; ++y) {
            if (y == 3 || y == 4) {
                continue; // under the caption
            }
            for (int x = 0; x < kX; ++x) {
                const QPoint centre((x * kW / kX + (x + 1) * kW / kX) / 2,
                                    (y * kH / kY + (y + 1) * kH / kY) / 2);
                const QColor colour = picture.pixelColor(centre);
                EXPECT_TRUE(colour == kCheckFail || colour == kCheckPass)
                    << "node (" << x << ", " << y << ") is neither colour";
                if (colour == kCheckFail) {
                    marks.insert({x, y});
                }
            }
        }
        return marks;
    }

    static std::set<Node> StoreMarks(int step) {
        const RunRecord run = CaptureRunRecord("ST-MARKS", 1'796'112'400'000);
        std::set<Node> marks;
        for (const NodeFailure& failure : run.vecNodeFailures) {
            EXPECT_EQ(failure.strStep, TestStepDisplayName(step));
            marks.insert({failure.nX, failure.nY});
        }
        return marks;
    }

    fs::path folder = fs::temp_directory_path() / ("kov-node-marks-" + std::to_string(getpid()));
    CDlg_RawDataView view;
};

TEST_P(NodeMarksAgree, LogViewAndStoreMarkTheSameNodes) {
    const Case& c = GetParam();
    const int step = c.diff ? ENUM_TEST_STEP_TEST_CELL_DIFF : ENUM_TEST_STEP_TEST_CELL_SINGLE;
    Record(c, step);
    const std::set<Node> log = LogMarks(c.diff);
    const std::set<Node> store = StoreMarks(step);
    std::set<Node> visible;
    for (const Node& n : c.marked) {
        if (n.second != 3 && n.second != 4) {
            visible.insert(n);
        }
    }
    EXPECT_EQ(log, c.marked) << "the log";
    EXPECT_EQ(store, c.marked) << "the store";
    EXPECT_EQ(ViewMarks(step), visible) << "the view";
}

INSTANTIATE_TEST_SUITE_P(Cells, NodeMarksAgree, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
