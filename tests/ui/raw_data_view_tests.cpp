// The raw data view rendered offscreen: each picture's cell colours against the colour
// tables, the node grid geometry, the drawing pictures (regions, verdicts, trace, hit test),
// the caption, the erase counter and the copy to the window.
#include <QApplication>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/test_config.h"
#include "link/records.h"
#include "paneltests/drawing_records.h"
#include "paneltests/panel_records.h"
#include "station_model/run_state.h"
#include "ui/raw_data_view.h"

namespace {

// Names parameterised cases after their "name" field.
struct CaseName {
    // Serves as the name generator of INSTANTIATE_TEST_SUITE_P, so it works for a parameter type
    // with a "name" member. googletest needs these names unique within the suite, not empty and
    // made of letters, digits or underscores; a space or hyphen in a case name breaks the run.
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

// With the 10 x 10 grid this size gives cells of exactly 40 x 30 pixels. Many checks below write
// pixel positions with the literals 40, 30 and 100, so a change here or to kX and kY shifts what
// they probe.
constexpr int kW = 400;
constexpr int kH = 300;
constexpr int kX = 10;
constexpr int kY = 10;

// The expected colours are written out here instead of being taken from the view, so a change to
// the view's colour tables fails these tests until both agree.
const QColor kWhite(255, 255, 255);
const QColor kFail(255, 128, 255);
const QColor kPass(0, 182, 192);
const QColor kGrey(180, 180, 180);
const QColor kWithin(40, 180, 40);
const QColor kAbove(155, 70, 70);
const QColor kBelow(70, 0, 0);
const QColor kCheckFail(255, 127, 39);
const QColor kCheckPass(34, 177, 76);
// Has the same value as kDrawingNode below, so a colour count cannot tell the outline of a node
// map from a node of the drawing picture.
const QColor kNodeOutline(240, 240, 240);
const QColor kDrawingNode(240, 240, 240);
const QColor kDrawingNearLimit(0, 160, 160);
const QColor kDrawingOutline(200, 200, 200);
const QColor kBoundary(100, 100, 100);
const QColor kRegionPassed(0, 180, 0);
const QColor kLineShort(200, 0, 0);
const QColor kLineState2(0, 61, 242);
// The caption is checked by counting pixels of this colour, not by probing a position, because
// where the glyph pixels fall depends on the font.
const QColor kCaption(250, 60, 60);

// Turns a colour into text so that a failed comparison prints readable numbers. Alpha is left out,
// so two colours that differ in alpha alone compare equal through it.
std::string Name(const QColor& c) {
    return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " +
           std::to_string(c.blue()) + ")";
}

// The view reads its input from global records, so a test writes those records, calls Render and
// probes the picture. The fixture resets the records on both sides of a test; without that, the
// result of one test would depend on which ran before it.
class RawDataViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetConfigDefaults();
        ResetLinkRecords();
        ResetPanelTestRecords();
        ResetTestPara();
        ResetDrawingState();
        // Set after the resets, so the grid size holds whatever they write to the panel record.
        ext_stPanelInfo.nXSize = kX;
        ext_stPanelInfo.nYSize = kY;
        // The y position of a touch trace is scaled by the screen height, not by the picture
        // height. Making the two equal lets the drawing tests work out trace rows from kH.
        view.SetScreenHeight(kH);
    }
    void TearDown() override {
        ResetTestPara();
        // Written after ResetTestPara so that the step left behind is -1, for which the view has
        // no picture.
        ext_stTestPara.nRunningStep = -1;
        ResetPanelTestRecords();
        ResetDrawingState();
    }

    // A panel-test step of a running run.
    static void Running(int step) {
        // Both bTestStart and bShowRunData are needed for a node map during a run. bTestDone is
        // cleared too, so a test may call this after Ended and get the state of a new run.
        ext_stTestPara.nRunningStep = step;
        ext_stTestPara.bTestStart = true;
        ext_stTestPara.bShowRunData = true;
        ext_stTestPara.bTestDone = false;
    }
    // The run ended with step last (ResetTestPara at the end or error step).
    static void Ended(int step) {
        ext_stTestPara.nRunningStep = step;
        ext_stTestPara.bTestStart = false;
        ext_stTestPara.bShowRunData = false;
        ext_stTestPara.bTestDone = true;
    }

    // Composes offscreen, without showing the widget. Composing also has effects outside the
    // image: it updates the picture name and, when a trace is drawn, ext_stDrawing.nCurrentRegion.
    // Some tests call it for those effects and drop the image.
    QImage Render(int w = kW, int h = kH) {
        QImage picture;
        view.ComposePicture(picture, w, h);
        return picture;
    }

    // The centre of the part of node (x, y) that the later cells leave visible.
    static QPoint NodeCentre(int x, int y, int w = kW, int h = kH, int X = kX, int Y = kY) {
        // Takes the midpoint between a node's own left or top edge and that of the next node, with
        // the integer division kept per edge. Node (7, 2) at 400 x 300 gives x = (280 + 320) / 2 =
        // 300 and y = (60 + 90) / 2 = 75.
        return {(x * w / X + (x + 1) * w / X) / 2, (y * h / Y + (y + 1) * h / Y) / 2};
    }
    // Rows 3 and 4 lie under the caption at this size; the checks keep off them.
    static bool UnderCaption(int y) { return y == 3 || y == 4; }

    // Compares the colours as text, so a failure shows both RGB triples and the position. The
    // check is non-fatal: a test goes on and reports further wrong pixels in the same run.
    static void ExpectPixel(const QImage& img, QPoint p, const QColor& want,
                            const std::string& what = "") {
        const QColor got = img.pixelColor(p);
        EXPECT_EQ(Name(got), Name(want)) << what << " at (" << p.x() << ", " << p.y() << ")";
    }
    // Relies on the defaults of NodeCentre, so it fits pictures of kW x kH with a kX x kY grid.
    // For another size, pass NodeCentre with its own arguments to ExpectPixel.
    static void ExpectNode(const QImage& img, int x, int y, const QColor& want) {
        ExpectPixel(img, NodeCentre(x, y), want,
                    "node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
    }
    // A picture without pixels also counts as white, because the loops then never run.
    static bool AllWhite(const QImage& img) {
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                if (img.pixel(x, y) != qRgb(255, 255, 255)) {
                    return false;
                }
            }
        }
        return true;
    }
    // A null area, the default, stands for the whole picture. QRect's bottom() and right() name
    // the last row and column inside the rectangle, hence the <= in the loops: QRect(0, 250, 400,
    // 1) covers just row 250. The match is exact, so a blended edge pixel is not counted.
    static int CountColour(const QImage& img, const QColor& colour, QRect area = {}) {
        if (area.isNull()) {
            area = img.rect();
        }
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                count += img.pixelColor(x, y) == colour;
            }
        }
        return count;
    }

    // Built anew for each test, so the erase counter, the picture name and a kept picture do not
    // carry over. It is a Qt widget, which needs a QApplication to exist before the fixture is
    // constructed.
    CDlg_RawDataView view;
};

// --- Which picture is drawn ---

TEST_F(RawDataViewTest, StepsWithoutAPictureLeaveTheViewWhite) {
    // Marks the nodes unstable, so a preprocessing picture drawn by mistake would show the fail
    // colour and could not pass for white.
    ext_nPreUnstable.fill(1);
    for (int step : {-1, 0, 1, 2, 3, 4, 5, 10, 13, 14, 17, 22, 23, 11111, 99999}) {
        SCOPED_TRACE(step);
        Running(step);
        EXPECT_TRUE(AllWhite(Render()));
        Ended(step);
        EXPECT_TRUE(AllWhite(Render()));
    }
}

TEST_F(RawDataViewTest, PreprocessingPictureIsDrawnWhateverTheFlags) {
    // The map is stored row by row with the panel's x size as stride, so node (7, 2) is entry 2 *
    // 10 + 7 = 27. The checks at (6, 2) and (7, 5) would catch swapped axes or a wrong stride.
    ext_nPreUnstable[2 * kX + 7] = 1;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_PREPROCESSING;
    ext_stTestPara.bTestStart = false;
    ext_stTestPara.bShowRunData = false;
    ext_stTestPara.bTestDone = false;
    const QImage img = Render();
    ExpectNode(img, 7, 2, kFail);
    ExpectNode(img, 6, 2, kPass);
    ExpectNode(img, 7, 5, kPass);
    ExpectNode(img, 0, 0, kPass);
    ExpectNode(img, kX - 1, kY - 1, kPass);
    EXPECT_GT(CountColour(img, kCaption), 50) << "the caption is drawn";
}

TEST_F(RawDataViewTest, NodeMapsNeedBothFlagsWhileTheRunGoesOn) {
    // A value of 1 under a maximum of 10 gives a passing, coloured node. White in the first two
    // renders can therefore come from the flags alone, not from missing data.
    ext_nRangeValue.assign(kX * kY, 1);
    ext_stConfig.nRANGECHK_MAXIMUM = 10;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_RANGE_SINGLE;
    ext_stTestPara.bTestDone = false;
    ext_stTestPara.bTestStart = true;
    ext_stTestPara.bShowRunData = false;
    EXPECT_TRUE(AllWhite(Render())) << "bShowRunData clear";
    ext_stTestPara.bTestStart = false;
    ext_stTestPara.bShowRunData = true;
    EXPECT_TRUE(AllWhite(Render())) << "bTestStart clear";
    ext_stTestPara.bTestStart = true;
    ExpectNode(Render(), 1, 1, kCheckPass);
}

TEST_F(RawDataViewTest, EndedRunShowsTheLastStepsPictureExceptTdm) {
    ext_nRangeValue.assign(kX * kY, 1);
    ext_stConfig.nRANGECHK_MAXIMUM = 10;
    // bTestStart and bShowRunData are both clear here; bTestDone by itself lets the picture
    // through, as clearing it next shows.
    Ended(ENUM_TEST_STEP_TEST_RANGE_DIFF);
    ExpectNode(Render(), 1, 1, kCheckPass);
    ext_stTestPara.bTestDone = false;
    EXPECT_TRUE(AllWhite(Render())) << "no run has ended";

    // With the signature set the view looks for results per node. None are entered here, so the
    // nodes come out grey, which still differs from white and makes the loss of the picture after
    // the run visible.
    ext_stConfig.nSIGNATURE = 1;
    Running(ENUM_TEST_STEP_TEST_OS1_TDM);
    ExpectNode(Render(), 2, 2, kGrey);
    Ended(ENUM_TEST_STEP_TEST_OS1_TDM);
    EXPECT_TRUE(AllWhite(Render()));
}

// --- Node grid geometry ---

TEST_F(RawDataViewTest, CellsOverlapTheirRightAndLowerNeighboursByATenth) {
    ext_nPreUnstable[0] = 1; // node (0, 0) fail, (1, 0) and (0, 1) pass
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_PREPROCESSING;
    // Later cells are painted over earlier ones. The first cell spans pixels 0 to 21 and the
    // second starts at 20, so column 20 shows the second cell's left outline and column 21 its
    // fill. The last cell starts at 180 and would end at 201, so its right and lower outlines fall
    // outside the picture.
    const QImage img = Render(200, 200); // cells of 20 x 20 pixels, drawn 22 x 22
    ExpectPixel(img, {0, 0}, kNodeOutline, "outline of the first cell");
    ExpectPixel(img, {1, 1}, kFail);
    ExpectPixel(img, {19, 10}, kFail, "inside the first cell");
    ExpectPixel(img, {20, 10}, kNodeOutline, "left edge of the second cell covers the first");
    ExpectPixel(img, {21, 10}, kPass, "the second cell covers the first's outline");
    ExpectPixel(img, {10, 20}, kNodeOutline);
    ExpectPixel(img, {10, 21}, kPass);
    ExpectPixel(img, {199, 199}, kPass, "the last cell reaches past the edge");
    ExpectPixel(img, {180, 199}, kNodeOutline);
}

TEST_F(RawDataViewTest, EmptyOrOversizedGridDrawsNoNodes) {
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_PREPROCESSING;
    for (auto [x, y] :
         {std::pair{0, 10}, std::pair{10, 0}, std::pair{-3, 5}, std::pair{400, 400}}) {
        SCOPED_TRACE(std::to_string(x) + " x " + std::to_string(y));
        ext_stPanelInfo.nXSize = x;
        ext_stPanelInfo.nYSize = y;
        const QImage img = Render();
        // Counts the node colours instead of asking for a white view, because the step still has a
        // picture and its caption may be drawn without nodes.
        EXPECT_EQ(CountColour(img, kPass), 0);
        EXPECT_EQ(CountColour(img, kNodeOutline), 0);
    }
}

// A cell is less than one pixel in both directions here: 120 / 255 is about 0.47 and 90 / 141
// about 0.64. A cell rounded down to nothing would leave white gaps, which the count would find.
TEST_F(RawDataViewTest, MoreNodesThanPixelsStillCoverTheView) {
    ext_stPanelInfo.nXSize = 255;
    ext_stPanelInfo.nYSize = 141;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_PREPROCESSING;
    const QImage img = Render(120, 90);
    EXPECT_EQ(CountColour(img, kWhite, QRect(0, 0, 120, 40)), 0);
}

// --- Open/short pictures ---

TEST_F(RawDataViewTest, OsLinePictureMarksEveryNodeOfAFlaggedLine) {
    // The Rx list is indexed by column and the Tx list by row. A node fails when either of its two
    // lines is flagged, and open and short share one colour, so column 6 and row 8 form a cross of
    // failed nodes.
    ext_stOsSingle.vecRxResult.assign(kX, 0);
    ext_stOsSingle.vecTxResult.assign(kY, 0);
    ext_stOsSingle.vecRxResult[6] = OS_LINE_OPEN;
    ext_stOsSingle.vecTxResult[8] = OS_LINE_SHORT;
    Running(ENUM_TEST_STEP_TEST_OS1);
    const QImage img = Render();
    for (int y = 0; y < kY; ++y) {
        if (UnderCaption(y)) {
            continue;
        }
        for (int x = 0; x < kX; ++x) {
            ExpectNode(img, x, y, x == 6 || y == 8 ? kFail : kPass);
        }
    }
}

TEST_F(RawDataViewTest, OsTest2LastRxLineAlwaysPasses) {
    ext_stOsDiff.vecRxResult.assign(kX, 0);
    ext_stOsDiff.vecTxResult.assign(kY, 0);
    // The last Rx line is flagged, and it is the sole flagged line. In the diff picture that
    // column is exempt, so the fail colour must not appear anywhere.
    ext_stOsDiff.vecRxResult[kX - 1] = OS_LINE_SHORT;
    Running(ENUM_TEST_STEP_TEST_OS2);
    const QImage img = Render();
    EXPECT_EQ(CountColour(img, kFail), 0);
    ExpectNode(img, kX - 1, 0, kPass);
    ExpectNode(img, kX - 1, kY - 1, kPass);
}

TEST_F(RawDataViewTest, OsTdmUsesItsOwnLinesAndUnjudgedLinesAreGrey) {
    ext_stOsTdm.vecRxResult.assign(kX, 0);
    ext_stOsTdm.vecTxResult.assign(kY / 2, 0); // the list holds fewer lines than the grid
    ext_stOsTdm.vecRxResult[1] = OS_LINE_SHORT;
    // The single-test lists are flagged throughout. If the TDM step read them by mistake, node (2,
    // 0) would fail instead of passing.
    ext_stOsSingle.vecRxResult.assign(kX, 1);
    ext_stOsSingle.vecTxResult.assign(kY, 1);
    Running(ENUM_TEST_STEP_TEST_OS1_TDM);
    const QImage img = Render();
    ExpectNode(img, 1, 0, kFail);
    ExpectNode(img, 2, 0, kPass);
    // Row 9 lies beyond the five Tx entries. A line without an entry makes the node grey even
    // though its Rx line has been judged as passing.
    ExpectNode(img, 2, kY - 1, kGrey);
    ext_stOsTdm.vecRxResult.clear();
    ext_stOsTdm.vecTxResult.clear();
    ExpectNode(Render(), 2, 0, kGrey);
}

TEST_F(RawDataViewTest, OsNodePictureWithSignature) {
    // Switches the open/short steps from the line lists to a result per node. A nonzero result
    // fails the node whatever its sign: -12 and 40 both do.
    ext_stConfig.nSIGNATURE = 1;
    ext_stOsNodeSingle.vecNodeResult.assign(kX * kY, 0);
    ext_stOsNodeSingle.vecNodeResult[1 * kX + 4] = -12;
    ext_stOsNodeDiff.vecNodeResult.assign(kX * kY, 0);
    ext_stOsNodeDiff.vecNodeResult[6 * kX + (kX - 1)] = 40;
    ext_stOsNodeDiff.vecNodeResult[6 * kX + 2] = 40;
    Running(ENUM_TEST_STEP_TEST_OS1);
    QImage img = Render();
    ExpectNode(img, 4, 1, kFail);
    ExpectNode(img, 5, 1, kPass);
    Running(ENUM_TEST_STEP_TEST_OS2);
    img = Render();
    ExpectNode(img, 2, 6, kFail);
    // Holds the same 40 as node (2, 6), but the diff step passes the last column regardless of its
    // result.
    ExpectNode(img, kX - 1, 6, kPass);
    // Leaves entries for row 0 alone. Node (2, 6) is entry 62, now past the end, and must turn
    // grey; the view has to check the list's size before it reads.
    ext_stOsNodeDiff.vecNodeResult.resize(10);
    ExpectNode(Render(), 2, 6, kGrey);
}

// --- Sensing picture ---

struct SensingCase {
    // Becomes part of the test's name through CaseName.
    const char* name;
    int mode;
    // Signed deviation given to node (3, 2). The limit is 300 in both directions and counts as
    // within, so 301 and -301 are the first values outside, each with its own colour.
    int value;
    QColor want;
};

class SensingPictureTest : public RawDataViewTest,
                           public ::testing::WithParamInterface<SensingCase> {};

TEST_P(SensingPictureTest, DeviationAgainstTheLimit) {
    const SensingCase& c = GetParam();
    // Both limits are equal, and both maps receive the value below, so one table of cases serves
    // the single and the diff mode.
    ext_stConfig.nSENSING1_LIMIT = 300;
    ext_stConfig.nSENSING2_LIMIT = 300;
    ext_nScanMode = c.mode;
    ext_nSenseDevSingle[2 * kX + 3] = c.value;
    ext_nSenseDevDiff[2 * kX + 3] = c.value;
    Running(c.mode == SCAN_MODE_DIFF ? ENUM_TEST_STEP_TEST_REF_DIFF
                                     : ENUM_TEST_STEP_TEST_REF_SINGLE);
    const QImage img = Render();
    ExpectNode(img, 3, 2, c.want);
    // The neighbour's deviation is left at its reset value and must be within for single and diff.
    // For modes 0 and 3 it is grey like the probed node: without a usable scan mode nothing is
    // judged, not even a deviation of 5000.
    ExpectNode(img, 4, 2, c.mode == 1 || c.mode == 2 ? kWithin : kGrey);
}

INSTANTIATE_TEST_SUITE_P(Cases, SensingPictureTest,
                         ::testing::Values(SensingCase{"Equal", 1, 300, kWithin},
                                           SensingCase{"Above", 1, 301, kAbove},
                                           SensingCase{"Below", 1, -301, kBelow},
                                           SensingCase{"NegativeEqual", 1, -300, kWithin},
                                           SensingCase{"DiffAbove", 2, 301, kAbove},
                                           SensingCase{"DiffBelow", 2, -1000, kBelow},
                                           SensingCase{"ModeNone", 0, 5000, kGrey},
                                           SensingCase{"ModeTdm", 3, 5000, kGrey}),
                         CaseName{});

TEST_F(RawDataViewTest, SensingDiffLastColumnIsWithin) {
    ext_stConfig.nSENSING2_LIMIT = 10;
    ext_nScanMode = SCAN_MODE_DIFF;
    // 5000 is far above the limit of 10 in every column, so a last column shown as within can come
    // only from its exemption in the diff picture.
    ext_nSenseDevDiff.fill(5000);
    Running(ENUM_TEST_STEP_TEST_REF_DIFF);
    const QImage img = Render();
    ExpectNode(img, kX - 1, 1, kWithin);
    ExpectNode(img, kX - 2, 1, kAbove);
}

// --- Cell and range pictures ---

TEST_F(RawDataViewTest, CellLimitOfMinusOneShowsTheOsLimit) {
    // Just the Rx limit is -1, so Rx falls back to the OS limit of 50 while Tx keeps its own 100.
    // That gives 50 pass and 51 fail on Rx, and 101 fail on Tx.
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX = -1;
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_TX = 100;
    ext_stConfig.nSENSING1_OS_LIMIT_RX = 50;
    ext_stConfig.nSENSING2_OS_LIMIT_RX = 5;
    ext_nScanMode = SCAN_MODE_SINGLE;
    ext_nCellDevRxSingle.assign(kX * kY, 0);
    ext_nCellDevTxSingle.assign(kX * kY, 0);
    ext_nCellFailSingle.assign(kX * kY, 0);
    ext_nCellDevRxSingle[1 * kX + 1] = 50; // equal to the OS limit: passes
    ext_nCellDevRxSingle[1 * kX + 2] = 51;
    ext_nCellDevTxSingle[1 * kX + 3] = 101;
    // A negative deviation fails although it is below the limit.
    ext_nCellDevTxSingle[1 * kX + 4] = -1;
    Running(ENUM_TEST_STEP_TEST_CELL_SINGLE);
    QImage img = Render();
    ExpectNode(img, 1, 1, kCheckPass);
    ExpectNode(img, 2, 1, kCheckFail);
    ExpectNode(img, 3, 1, kCheckFail);
    ExpectNode(img, 4, 1, kCheckFail);
    ExpectNode(img, 5, 1, kCheckPass);
    ext_nScanMode = SCAN_MODE_DIFF; // the fallback follows the scan mode
    img = Render();
    // Node (1, 1) still holds 50. In diff mode the fallback limit is 5, so the same value now
    // fails, although the step is still the single cell test.
    ExpectNode(img, 1, 1, kCheckFail);
}

TEST_F(RawDataViewTest, CellCountedByTheTestIsFailedAtTheLimit) {
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX = 30;
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_TX = 30;
    // 30 equals the limit, so the deviation alone would pass the nodes. The stored integers have
    // lost the fraction, and the list of counted failures decides for node (5, 7).
    ext_nCellDevRxSingle.assign(kX * kY, 30);
    ext_nCellDevTxSingle.assign(kX * kY, 0);
    ext_nCellFailSingle.assign(kX * kY, 0);
    ext_nCellFailSingle[7 * kX + 5] = 1; // its exact deviation was 30.4
    Running(ENUM_TEST_STEP_TEST_CELL_SINGLE);
    const QImage img = Render();
    ExpectNode(img, 5, 7, kCheckFail);
    ExpectNode(img, 6, 7, kCheckPass);
}

TEST_F(RawDataViewTest, CellDiffLastColumnPassesAndMissingEntriesAreGrey) {
    ext_stConfig.nCELL_TEST_LIMIT_DIFF_RX = 10;
    ext_stConfig.nCELL_TEST_LIMIT_DIFF_TX = 10;
    // 99 against a limit of 10 fails on Rx, so the pass in the last column shows its exemption in
    // the diff step.
    ext_nCellDevRxDiff.assign(kX * kY, 99);
    ext_nCellDevTxDiff.assign(kX * kY, 0);
    Running(ENUM_TEST_STEP_TEST_CELL_DIFF);
    QImage img = Render();
    ExpectNode(img, kX - 1, 2, kCheckPass);
    ExpectNode(img, 0, 2, kCheckFail);
    ext_nCellDevRxDiff.resize(kX); // only the first row judged
    img = Render();
    ExpectNode(img, 0, 0, kCheckFail);
    // The Tx list still has an entry for this node. An entry missing from one of the two lists is
    // enough to make it grey.
    ExpectNode(img, 0, 2, kGrey);
}

TEST_F(RawDataViewTest, RangeValueEqualToTheMaximumPasses) {
    ext_stConfig.nRANGECHK_MAXIMUM = 8000;
    ext_nRangeValue.assign(kX * kY, 100);
    ext_nRangeValue[0 * kX + 1] = 8000;
    ext_nRangeValue[0 * kX + 2] = 8001;
    ext_nRangeValue[0 * kX + 3] = -1;
    // The last column gets the same failing -1 as column 3, so the two renders below differ there
    // by step alone: it fails in the single range check and passes in the diff one.
    ext_nRangeValue[0 * kX + (kX - 1)] = -1;
    Running(ENUM_TEST_STEP_TEST_RANGE_SINGLE);
    QImage img = Render();
    ExpectNode(img, 1, 0, kCheckPass);
    ExpectNode(img, 2, 0, kCheckFail);
    ExpectNode(img, 3, 0, kCheckFail);
    ExpectNode(img, kX - 1, 0, kCheckFail);
    Running(ENUM_TEST_STEP_TEST_RANGE_DIFF);
    img = Render();
    ExpectNode(img, 3, 0, kCheckFail);
    ExpectNode(img, kX - 1, 0, kCheckPass); // step 21: the last column passes
    ext_nRangeValue.clear();
    ExpectNode(Render(), 1, 0, kGrey);
}

// --- Drawing pictures ---

class DrawingPictureTest : public RawDataViewTest {
protected:
    // The base SetUp has to run first, because it writes the configuration defaults and would
    // overwrite these counts. Three Rx regions give bands of 300 / 3 = 100 rows and four Tx
    // regions give bands of 400 / 4 = 100 columns.
    void SetUp() override {
        RawDataViewTest::SetUp();
        ext_stConfig.nDRAWING_COUNT_RX = 3;
        ext_stConfig.nDRAWING_COUNT_TX = 4;
    }
    // Lays out the result lists afresh, which drops earlier SetLine values. A line state of -1
    // means untouched, 1 a pass, 3 a short, and 2 has a failure colour of its own. The lock is
    // released on return, before the test renders.
    static void Lines(int regions, int lines, int state = -1) {
        std::lock_guard lock(ext_stDrawing.mtxLists);
        ext_stDrawing.vecRegionState.assign(regions, -1);
        ext_stDrawing.vecRegionLine.assign(regions, std::vector<std::int32_t>(lines, state));
    }
    // Needs a prior call of Lines with enough regions and lines: the indexing is unchecked.
    static void SetLine(int region, int line, int state) {
        std::lock_guard lock(ext_stDrawing.mtxLists);
        ext_stDrawing.vecRegionLine[region][line] = state;
    }
    // A trace of reports, each with touches {id, x, y} in panel units.
    static void Trace(const std::vector<std::vector<DrawingTouch>>& reports) {
        std::lock_guard lock(ext_stDrawing.mtxLists);
        ext_stDrawing.vecTouchTrace.clear();
        for (const auto& touches : reports) {
            ext_stDrawing.vecTouchTrace.push_back({static_cast<int>(touches.size()), touches});
        }
    }
    // Panel units of pixel p across a view of size pixels over n lines (inverse mapping).
    static float PanelUnits(int p, int pixels, int n) {
        // The view maps a value v to v / 32767 * n / (n + 1) * pixels, and this undoes it. Pixel
        // 40 of 400 with n = 10 gives 0.11 * 32767, about 3604. The full 32767 reaches just pixel
        // 363, so positions further right need larger values. The cast comes first to keep the
        // division in floating point.
        return static_cast<float>(p) * (n + 1) / pixels / n * 32767.0f;
    }
};

TEST_F(DrawingPictureTest, BackgroundWithoutCellTestIsLightGrey) {
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    const QImage img = Render();
    ExpectNode(img, 5, 1, kDrawingNode);
    ExpectNode(img, 2, 8, kDrawingNode);
    EXPECT_EQ(CountColour(img, kDrawingNearLimit), 0);
    EXPECT_GT(CountColour(img, kCaption), 50);
}

TEST_F(DrawingPictureTest, BackgroundMarksNearLimitNodesAndRegionBoundaries) {
    // An entry of -1 leaves the node in the normal colour and 1 marks it as near the limit.
    ext_nCellNearLimit.assign(kX * kY, -1);
    ext_nCellNearLimit[6 * kX + 2] = 1;
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    ext_stTestPara.bShowRunData = false; // the drawing picture does not need it
    QImage img = Render();
    // Node cells run from (x + 0.1) to (x + 1.2) cell widths: the centre is inside.
    ExpectPixel(img, {static_cast<int>(2.6 * 40), static_cast<int>(6.6 * 30)}, kDrawingNearLimit);
    // The right-hand neighbour, still at -1. The row is about 198, just above the boundary rows
    // 199 to 201; a probe slightly lower would read the boundary colour instead.
    ExpectPixel(img, {static_cast<int>(3.6 * 40), static_cast<int>(6.6 * 30)}, kDrawingNode);
    // Rx boundaries at multiples of floor(300 / 3 + 0.5) = 100, three pixels wide.
    for (int y : {0, 1, 99, 100, 101, 199, 200, 201}) {
        // Column 15 lies inside the first node cell, clear of the vertical grid line at 44. At the
        // top edge the three-pixel boundary is cut to rows 0 and 1.
        ExpectPixel(img, {15, y}, kBoundary, "boundary row");
    }
    ExpectPixel(img, {15, 102}, kDrawingNode);

    Running(ENUM_TEST_STEP_TEST_SHORT_EX_TX); // four Tx regions of 100 pixels
    img = Render();
    for (int x : {0, 99, 100, 101, 200, 300}) {
        ExpectPixel(img, {x, 15}, kBoundary, "boundary column");
    }
    ExpectPixel(img, {102, 15}, kDrawingNode);
}

TEST_F(DrawingPictureTest, PassedRxRegionIsOneGreenBand) {
    Lines(3, kX);
    SetLine(0, 3, 3); // a short first, then a pass later in the same region
    SetLine(0, 5, 1);
    SetLine(1, 2, 3);
    SetLine(1, 7, 2);
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    const QImage img = Render();
    EXPECT_EQ(CountColour(img, kLineShort, QRect(0, 0, kW, 99)), 0);
    ExpectPixel(img, {3 * 40 + 20, 50}, kRegionPassed);
    ExpectPixel(img, {9 * 40 + 20, 80}, kRegionPassed);
    ExpectPixel(img, {2 * 40 + 20, 170}, kLineShort, "short line of region 1");
    ExpectPixel(img, {7 * 40 + 20, 170}, kLineState2, "result code 2 of region 1");
    ExpectPixel(img, {5 * 40 + 20, 170}, kDrawingNode, "untouched line");
}

TEST_F(DrawingPictureTest, FailuresOfTheRegionUnderTheFingerAreHidden) {
    Lines(3, kX);
    SetLine(1, 2, 3);
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    // No trace is laid, so Render leaves the region as set here. The failure stays in the list and
    // appears once another region is current.
    ext_stDrawing.nCurrentRegion = 1;
    ExpectPixel(Render(), {2 * 40 + 20, 170}, kDrawingNode);
    ext_stDrawing.nCurrentRegion = 0;
    ExpectPixel(Render(), {2 * 40 + 20, 170}, kLineShort);
}

TEST_F(DrawingPictureTest, TxLastLineIsNeverDrawn) {
    Lines(4, kY);
    // In the Tx picture a region is a band of columns, here 200 to 299, and a line is a row. The
    // short on the last line must leave no trace in that band.
    SetLine(2, kY - 1, 3);
    SetLine(1, 0, 3);
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_TX);
    QImage img = Render();
    EXPECT_EQ(CountColour(img, kLineShort, QRect(200, 0, 100, kH)), 0);
    ExpectPixel(img, {150, 15}, kLineShort, "line 0 of region 1");
    SetLine(3, kY - 1, 1); // a pass on the last line is not seen either
    img = Render();
    EXPECT_EQ(CountColour(img, kRegionPassed), 0);
    SetLine(3, 4, 1);
    ExpectPixel(Render(), {350, 250}, kRegionPassed);
}

TEST_F(DrawingPictureTest, TwoChipTxRegionsSplitMasterAndSlave) {
    ext_stPanelInfo.bTwoChip = true;
    ext_stPanelInfo.nXSizeMaster = 6; // master: floor(400 / 10 + 0.5) * 6 = 240 pixels
    Lines(4, kY, 1);                  // every region passed
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_TX);
    QImage img = Render();
    // Every column of a row is green but the nine vertical grid lines drawn over the trace.
    EXPECT_EQ(CountColour(img, kRegionPassed, QRect(0, 250, kW, 1)), kW - 9);
    {
        // The inner scope releases the lock before the next Render.
        std::lock_guard lock(ext_stDrawing.mtxLists);
        ext_stDrawing.vecRegionLine.assign(4, std::vector<std::int32_t>(kY, -1));
        ext_stDrawing.vecRegionLine[2][0] = 1; // first slave region
    }
    img = Render();
    // Two regions share the master's 240 pixels and two the slave's 160, so region 2 covers 240 to
    // 319. The probes at 235 and 325 lie just outside it on either side.
    ExpectPixel(img, {245, 250}, kRegionPassed);
    ExpectPixel(img, {315, 250}, kRegionPassed);
    ExpectPixel(img, {325, 250}, kDrawingNode);
    ExpectPixel(img, {235, 250}, kDrawingNode);
}

TEST_F(DrawingPictureTest, RegionCountsWithoutRegionsDrawOnlyTheNodes) {
    for (int count : {0, -2}) {
        SCOPED_TRACE(count);
        ext_stConfig.nDRAWING_COUNT_RX = count;
        ext_stConfig.nDRAWING_COUNT_TX = count;
        // The lines are passed and the trace has two reports, so a region or segment drawn in
        // spite of the count would show up in green or change the current region.
        Lines(3, kX, 1);
        Trace({{{1, 100, 100}}, {{1, 20000, 100}}});
        for (int step : {ENUM_TEST_STEP_TEST_SHORT_EX_RX, ENUM_TEST_STEP_TEST_SHORT_EX_TX}) {
            Running(step);
            // Set before each render, so that the check afterwards can tell whether the trace
            // wrote a region.
            ext_stDrawing.nCurrentRegion = -1;
            const QImage img = Render();
            EXPECT_EQ(CountColour(img, kBoundary), 0);
            EXPECT_EQ(CountColour(img, kRegionPassed), 0);
            EXPECT_EQ(ext_stDrawing.nCurrentRegion, -1);
            ExpectNode(img, 1, 1, kDrawingNode);
        }
    }
}

TEST_F(DrawingPictureTest, TwoChipsWithOneTxRegionDrawAsOneChip) {
    ext_stPanelInfo.bTwoChip = true;
    ext_stPanelInfo.nXSizeMaster = 6;
    // One region cannot be shared between two chips. The band then spans the full width, and both
    // the master side at 50 and the slave side at 390 are green.
    ext_stConfig.nDRAWING_COUNT_TX = 1;
    Lines(1, kY);
    SetLine(0, 0, 1);
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_TX);
    const QImage img = Render();
    ExpectPixel(img, {50, 250}, kRegionPassed);
    ExpectPixel(img, {390, 250}, kRegionPassed);
}

TEST_F(DrawingPictureTest, ListsLaidOutForTheOtherDirectionAreReadOnlyAsFarAsTheyGo) {
    Lines(2, 3, 3); // two regions of three lines: fewer than the Tx step needs
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_TX);
    const QImage img = Render();
    ExpectPixel(img, {50, 15}, kLineShort, "region 0, line 0");
    ExpectPixel(img, {50, 5 * 30 + 15}, kDrawingNode, "region 0 has no line 5");
    ExpectPixel(img, {350, 15}, kDrawingNode, "region 3 has no list");
}

TEST_F(DrawingPictureTest, TraceSegmentsTakeTheirIdentifiersPenAndSetTheRegion) {
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    const float x0 = PanelUnits(40, kW, kX);
    const float x1 = PanelUnits(360, kW, kX);
    const float y = PanelUnits(250, kH, kY); // region 2 of three bands of 100 pixels
    const float yOther = PanelUnits(50, kH, kY);
    // Slot 0 keeps identifier 2 and is joined from pixel 40 to 360. Slot 1 changes from 3 to 5, so
    // its points must not be joined, and neither identifier's pen may appear.
    Trace({{{2, x0, y}, {3, x0, yOther}}, {{2, x1, y}, {5, x1, yOther}}});
    const QImage img = Render();
    EXPECT_EQ(ext_stDrawing.nCurrentRegion, 2);
    // Five pixels below the centre line and so within the ten pixels the pen covers on each side.
    ExpectPixel(img, {200, 250 + 5}, QColor(82, 220, 80), "pen of identifier 2");
    EXPECT_EQ(CountColour(img, QColor(200, 120, 250)), 0) << "slot 1 changed identifier";
    EXPECT_EQ(CountColour(img, QColor(120, 80, 250)), 0);
    // The pen is 20 pixels wide with flat caps: nothing left of the start point.
    ExpectPixel(img, {30, 255}, kDrawingNode);
}

TEST_F(DrawingPictureTest, TracePenColoursByIdentifier) {
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    // Several identifiers share a pen. 0, 6 and 11 take the same fourth colour, so both zero and a
    // number above ten are covered.
    const std::vector<std::pair<int, QColor>> pens = {
        {1, QColor(120, 80, 250)}, {5, QColor(120, 80, 250)},  {7, QColor(120, 80, 250)},
        {2, QColor(82, 220, 80)},  {4, QColor(82, 220, 80)},   {8, QColor(82, 220, 80)},
        {10, QColor(82, 220, 80)}, {3, QColor(200, 120, 250)}, {9, QColor(200, 120, 250)},
        {0, QColor(82, 220, 250)}, {6, QColor(82, 220, 250)},  {11, QColor(82, 220, 250)}};
    for (const auto& [id, colour] : pens) {
        SCOPED_TRACE(id);
        const float y = PanelUnits(55, kH, kY);
        Trace({{{id, PanelUnits(40, kW, kX), y}}, {{id, PanelUnits(360, kW, kX), y}}});
        // Column 205 is next to the grid line at 204, and row 55 lies between the horizontal ones
        // at 33 and 63. A probe on a grid line would read the outline colour.
        ExpectPixel(Render(), {205, 55}, colour);
    }
}

TEST_F(DrawingPictureTest, TouchPastTheLastWholeTxRegionCountsAsTheLast) {
    // 401 div 3 = 133: the pixels from 399 on lie past three whole regions. With 255 lines the
    // right-most position maps to floor(401 * 255 / 256 + 0.5) = 399.
    ext_stPanelInfo.nXSize = 255;
    // Pixel 399 div 133 gives 3, one past the last region index of 2, so the result has to be held
    // to the last region.
    ext_stConfig.nDRAWING_COUNT_TX = 3;
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_TX);
    Trace({{{1, 32767, 1000}}, {{1, 32767, 2000}}});
    Render(401, kH);
    EXPECT_EQ(ext_stDrawing.nCurrentRegion, 2);
    // A position near the left edge maps to about pixel 1. The change from 2 to 0 shows that the
    // region follows the trace and is not simply the last one each time.
    Trace({{{1, 100, 1000}}, {{1, 100, 2000}}});
    Render(401, kH);
    EXPECT_EQ(ext_stDrawing.nCurrentRegion, 0);
}

TEST_F(DrawingPictureTest, TraceYFollowsTheScreenHeight) {
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    // y = 32767 * 11 / 10 / 2 maps to S / 2: row 150 with S = 300, row 300 (outside) with 600.
    const float y = 32767.0f * 11 / 10 / 2;
    Trace({{{1, 16000, y}}, {{1, 16000 + 3000, y}}});
    view.SetScreenHeight(300);
    // A value the render must replace, so the region 1 checked below cannot be left over.
    ext_stDrawing.nCurrentRegion = -1;
    Render();
    EXPECT_EQ(ext_stDrawing.nCurrentRegion, 1);
    view.SetScreenHeight(600);
    ext_stDrawing.nCurrentRegion = 0;
    Render();
    EXPECT_EQ(ext_stDrawing.nCurrentRegion, 0) << "a point outside every region leaves it";
}

TEST_F(DrawingPictureTest, GridLinesLieOverTheTrace) {
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    // The pen reaches ten pixels to either side of row 250, so the horizontal grid line at 243
    // crosses the trace and can be checked against row 244 next to it.
    const float y = PanelUnits(250, kH, kY);
    Trace({{{2, PanelUnits(10, kW, kX), y}}, {{2, PanelUnits(390, kW, kX), y}}});
    const QImage img = Render();
    // Vertical grid lines at floor((m + 1.1) * 40): 44, 84, ...
    ExpectPixel(img, {44, 250}, kDrawingOutline, "grid line over the trace");
    ExpectPixel(img, {45, 250}, QColor(82, 220, 80));
    // Horizontal grid lines at floor((v + 1.1) * 30): ..., 243, 273.
    ExpectPixel(img, {200, 243}, kDrawingOutline);
    ExpectPixel(img, {200, 244}, QColor(82, 220, 80));
}

// A segment needs two reports. With one, the pen is not used and the current region is not touched
// either.
TEST_F(DrawingPictureTest, ASingleReportDrawsNoTrace) {
    Running(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    Trace({{{2, 5000, 5000}}});
    ext_stDrawing.nCurrentRegion = -1;
    const QImage img = Render();
    EXPECT_EQ(CountColour(img, QColor(82, 220, 80)), 0);
    EXPECT_EQ(ext_stDrawing.nCurrentRegion, -1);
}

TEST_F(DrawingPictureTest, EndedRunKeepsTheDrawingPicture) {
    Lines(3, kX);
    SetLine(2, 0, 1);
    Ended(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    ExpectPixel(Render(), {200, 250}, kRegionPassed);
}

// --- Caption, erase, window ---

TEST_F(RawDataViewTest, CaptionStartsWhereTheTextLengthPutsIt) {
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_PREPROCESSING;
    // Larger than the usual picture, so the start differs: at 400 x 300 the same formula gives x =
    // 10 + 18 = 28 and y = 100.
    const QImage img = Render(900, 600);
    // 37 characters: x = 900 div 37 + 37 div 2 = 24 + 18 = 42; y = 600 div 2 - 50 = 250.
    EXPECT_EQ(CountColour(img, kCaption, QRect(0, 0, 42, 600)), 0);
    EXPECT_EQ(CountColour(img, kCaption, QRect(0, 0, 900, 250)), 0);
    EXPECT_GT(CountColour(img, kCaption, QRect(42, 250, 858, 100)), 100);
}

TEST_F(RawDataViewTest, ThousandEraseRequestsAreSkippedAndTheNextErases) {
    ::testing::internal::CaptureStderr();
    int erased = 0;
    for (int i = 0; i < 1000; ++i) {
        // Adds the returned bool, so a zero sum proves that none of the thousand requests asked
        // for an erase.
        erased += view.OnEraseRequest();
    }
    EXPECT_EQ(erased, 0);
    EXPECT_EQ(view.EraseCount(), 1000);
    EXPECT_TRUE(view.OnEraseRequest());
    EXPECT_EQ(view.EraseCount(), 0);
    EXPECT_FALSE(view.OnEraseRequest());
    // The text must have been written exactly once over the 1002 calls. Fetching it also ends the
    // capture, which would otherwise go on into later tests.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), " >> "); // debugger output
}

TEST_F(RawDataViewTest, WindowShowsThePictureOfThePaintUnderItsName) {
    ext_nPreUnstable[3 * kX + 3] = 1;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_PREPROCESSING;
    view.resize(kW, kH);
    view.RequestRepaint();
    // grab() paints the widget into a pixmap without a visible window. RGB32 has no alpha channel,
    // so pixel() returns opaque values that can be compared with the composed picture.
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = Render();
    const QRect plate = view.PictureNamePlate();
    // Fatal, because with an empty plate the split of differing pixels below would mean nothing.
    ASSERT_FALSE(plate.isEmpty());
    EXPECT_TRUE(QRect(0, 0, kW, kH).contains(plate));
    int differing = 0;
    int differingOnPlate = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (shown.pixel(x, y) != picture.pixel(x, y)) {
                // The conditional picks which of the two counters is incremented. Outside the
                // plate the window must match the composed picture exactly; on it there must be a
                // difference, since the name is painted on the window and not into the picture.
                ++(plate.contains(x, y) ? differingOnPlate : differing);
            }
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(differingOnPlate, 0);
}

// The view names the picture it shows: the step, what the colours say, single or diff,
// and whether it is the last run's.
TEST_F(RawDataViewTest, PicturesAreNamed) {
    struct Case {
        int step;
        bool ended;
        const char* name;
    };
    const Case cases[] = {
        {ENUM_TEST_STEP_TEST_PREPROCESSING, false, "Preprocessing: unstable nodes"},
        {ENUM_TEST_STEP_TEST_OS1, false, "OS Test 1: open/short, single"},
        {ENUM_TEST_STEP_TEST_OS2, true, "OS Test 2: open/short, diff (last run)"},
        {ENUM_TEST_STEP_TEST_OS1_TDM, false, "OS Test 1 TDM: open/short, TDM"},
        {ENUM_TEST_STEP_TEST_REF_SINGLE, false, "Ref-Single: deviation from the reference, single"},
        {ENUM_TEST_STEP_TEST_REF_DIFF, true,
         "Ref-Diff: deviation from the reference, diff (last run)"},
        {ENUM_TEST_STEP_TEST_CELL_SINGLE, false, "Cell Single Limit Test: cell limits, single"},
        {ENUM_TEST_STEP_TEST_CELL_DIFF, true, "Cell Diff Limit Test: cell limits, diff (last run)"},
        {ENUM_TEST_STEP_TEST_RANGE_SINGLE, false, "Single Range Check: range, single"},
        {ENUM_TEST_STEP_TEST_RANGE_DIFF, false, "Diff Range Check: range, diff"},
        {ENUM_TEST_STEP_TEST_SHORT_EX_RX, false, "Short_Ex Rx: drawing, Rx regions"},
        {ENUM_TEST_STEP_TEST_SHORT_EX_TX, true, "Short_Ex Tx: drawing, Tx regions (last run)"},
        // White views have no name.
        {ENUM_TEST_STEP_TEST_OS1_TDM, true, ""},
        {ENUM_TEST_STEP_TEST_CHECK_FWVER, false, ""},
        {-1, true, ""},
    };
    for (const Case& c : cases) {
        if (c.ended) {
            Ended(c.step);
        } else {
            Running(c.step);
        }
        // The name is set while composing, so it must be read after a render. The view is shared
        // by the cases: the unnamed ones follow named ones and also show that an old name is
        // cleared.
        Render();
        EXPECT_EQ(view.PictureName().toStdString(), c.name) << c.step;
    }
}

} // namespace

namespace {

// The picture a run leaves is kept as it was when the run ended: the view shows it, named as
// the last run's, after the run driver has put the running step back to -1, after an
// identification zeroed the sensing maps, the scan mode and the panel size, with new limits
// and at another size; the next run shows its own data; clearing it leaves a white view.
TEST_F(RawDataViewTest, TheEndedRunsPictureIsKeptAsTheRunLeftIt) {
    ext_stConfig.nSENSING1_LIMIT = 300;
    ext_nScanMode = SCAN_MODE_SINGLE;
    ext_nSenseDevSingle[2 * kX + 3] = 301; // above the limit
    Running(ENUM_TEST_STEP_TEST_REF_SINGLE);
    // Called while the records still hold the run's data and before its flags change. The step is
    // passed in, so the kept picture does not depend on nRunningStep, which goes back to -1 below.
    view.KeepEndedRunPicture(ENUM_TEST_STEP_TEST_REF_SINGLE);
    Ended(ENUM_TEST_STEP_TEST_REF_SINGLE);
    ext_stTestPara.nRunningStep = -1;
    // What an identification of the same controller and new settings do afterwards.
    ext_nSenseDevSingle.fill(0);
    // Read live, the records would now give grey nodes on a 20 x 20 grid. The colours expected
    // below can come only from what was kept.
    ext_nScanMode = SCAN_MODE_NONE;
    ext_stPanelInfo.nXSize = 20;
    ext_stPanelInfo.nYSize = 20;
    ext_stConfig.nSENSING1_LIMIT = 500;

    for (const QSize size : {QSize(kW, kH), QSize(2 * kW, kH / 2 * 3)}) {
        const QImage img = Render(size.width(), size.height());
        // NodeCentre uses its default 10 x 10 grid, the size the run had, not the 20 x 20 now in
        // the panel record. The second size is 800 x 450.
        ExpectPixel(img, NodeCentre(3, 2, size.width(), size.height()), kAbove, "the node above");
        ExpectPixel(img, NodeCentre(6, 7, size.width(), size.height()), kWithin, "a node within");
        EXPECT_EQ(view.PictureName().toStdString(),
                  "Ref-Single: deviation from the reference, single (last run)");
    }

    // The next run paints what it measures; a step without a picture leaves a white view.
    Running(ENUM_TEST_STEP_TEST_CHECK_FWVER);
    EXPECT_TRUE(AllWhite(Render()));
    // Keeping a step that has no picture replaces the earlier kept one with nothing, so the
    // sensing picture does not come back when this run ends.
    view.KeepEndedRunPicture(ENUM_TEST_STEP_TEST_CHECK_FWVER);
    Ended(-1);
    EXPECT_TRUE(AllWhite(Render()));
    EXPECT_TRUE(view.PictureName().isEmpty());

    // Another panel: nothing kept.
    ext_stPanelInfo.nXSize = kX;
    ext_stPanelInfo.nYSize = kY;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_OS1;
    ext_stOsSingle.vecRxResult.assign(kX, 0);
    ext_stOsSingle.vecTxResult.assign(kY, 0);
    ext_stOsSingle.vecRxResult[4] = 1;
    view.KeepEndedRunPicture(ENUM_TEST_STEP_TEST_OS1);
    ExpectNode(Render(), 4, 8, kFail);
    EXPECT_TRUE(view.HasEndedRunPicture());
    view.ClearEndedRunPicture();
    EXPECT_FALSE(view.HasEndedRunPicture());
    // Needed besides the clearing: bTestDone is still set, so with the step left at the open/short
    // test the view would draw that picture from the live records.
    ext_stTestPara.nRunningStep = -1;
    EXPECT_TRUE(AllWhite(Render()));
}

} // namespace
