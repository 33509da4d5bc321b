#include "ui/raw_data_view.h"
#include "station_model/trace.h"

#include <QFont>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/test_config.h"
#include "link/records.h"
#include "paneltests/cell_test.h"
#include "paneltests/drawing_records.h"
#include "paneltests/panel_records.h"
#include "paneltests/step_descriptors.h"
#include "station_model/node_palette.h"
#include "station_model/run_state.h"
#include "ui/label.h"

namespace {

using Pixel = std::uint32_t; // one pixel of the picture (QImage::Format_RGB32)

constexpr Pixel Colour(int r, int g, int b) {
    return 0xFF000000u | (static_cast<Pixel>(r) << 16) | (static_cast<Pixel>(g) << 8) |
           static_cast<Pixel>(b);
}

constexpr Pixel Colour(NodeRgb rgb) {
    return Colour(rgb.r, rgb.g, rgb.b);
}

// Node-map pictures: the node palette the line's report shares.
constexpr Pixel kWhite = Colour(255, 255, 255);
constexpr Pixel kFail = Colour(kNodeFail);
constexpr Pixel kPass = Colour(kNodePass);
constexpr Pixel kGrey = Colour(kNodeNotJudged);
constexpr Pixel kWithin = Colour(kNodeWithin);
constexpr Pixel kAbove = Colour(kNodeAbove);
constexpr Pixel kBelow = Colour(kNodeBelow);
constexpr Pixel kCheckFail = Colour(kNodeCheckFail);
constexpr Pixel kCheckPass = Colour(kNodeCheckPass);
constexpr Pixel kNodeOutlineColour = Colour(kNodeOutline);
// Drawing pictures.
constexpr Pixel kDrawingOutline = Colour(200, 200, 200);
constexpr Pixel kDrawingNearLimit = Colour(0, 160, 160);
constexpr Pixel kDrawingNode = Colour(240, 240, 240);
constexpr Pixel kRegionBoundary = Colour(100, 100, 100);
constexpr Pixel kRegionPassed = Colour(0, 180, 0);
constexpr Pixel kLineShort = Colour(200, 0, 0);
constexpr Pixel kLineState2 = Colour(0, 61, 242);
constexpr Pixel kGridLine = Colour(200, 200, 200);
constexpr QRgb kCaptionColour = qRgb(250, 60, 60);

constexpr int kTracePenWidth = 20;
constexpr int kRegionBoundaryWidth = 3;
constexpr float kPanelSpan = 32767.0f;
// The step refuses other region counts; the view draws no regions for them.
constexpr int kMinRegions = 1;

const char* const kSensingCaption = "Don't Touch Panel During Sensing Test";
const char* const kDrawingCaption = "Draw Line along the Region";

QRgb TracePenColour(int id) {
    switch (id) {
    case 1:
    case 5:
    case 7:
        return qRgb(120, 80, 250);
    case 2:
    case 4:
    case 8:
    case 10:
        return qRgb(82, 220, 80);
    case 3:
    case 9:
        return qRgb(200, 120, 250);
    default:
        return qRgb(82, 220, 250);
    }
}

int Floor(double value) {
    return static_cast<int>(std::floor(value));
}

// A stretch [begin, end) of pixel columns (or rows) that one cell of a grid covers last,
// and whether those pixels are its outline.
struct CoverRun {
    int nBegin;
    int nEnd;
    int nCell; // -1: no cell covers the stretch
    bool bEdge;
};

// Rectangles drawn in cell order, each from bounds(c).first (inclusive) to bounds(c).second
// (exclusive) with a one-pixel outline: later cells cover earlier ones. Along one axis the
// cell drawn last over a pixel is the highest cell index that contains it, so a grid of
// rows x columns is described by one list of runs per axis.
template <typename Bounds> std::vector<CoverRun> CoverRuns(int pixels, int cells, Bounds bounds) {
    std::vector<int> cellOf(static_cast<std::size_t>(std::max(pixels, 0)), -1);
    std::vector<char> edgeOf(cellOf.size(), 0);
    for (int c = 0; c < cells; ++c) {
        const auto [left, right] = bounds(c);
        for (int p = std::max(left, 0); p < std::min(right, pixels); ++p) {
            cellOf[static_cast<std::size_t>(p)] = c;
            edgeOf[static_cast<std::size_t>(p)] = p == left || p == right - 1;
        }
    }
    std::vector<CoverRun> runs;
    for (int p = 0; p < pixels; ++p) {
        const int cell = cellOf[static_cast<std::size_t>(p)];
        const bool edge = edgeOf[static_cast<std::size_t>(p)] != 0;
        if (!runs.empty() && runs.back().nCell == cell && runs.back().bEdge == edge) {
            runs.back().nEnd = p + 1;
        } else {
            runs.push_back({p, p + 1, cell, edge});
        }
    }
    return runs;
}

// Draws the outlined, filled cells described by the two run lists; colourOf(x, y) is the
// fill of cell (x, y). Pixels no cell covers keep their colour.
template <typename ColourOf>
void FillGrid(QImage& img, const std::vector<CoverRun>& columns, const std::vector<CoverRun>& rows,
              Pixel outline, ColourOf colourOf) {
    const int width = img.width();
    const std::size_t stride = static_cast<std::size_t>(img.bytesPerLine()) / sizeof(Pixel);
    auto* bits = reinterpret_cast<Pixel*>(img.bits()); // once: scanLine() checks sharing each time
    std::vector<Pixel> line(static_cast<std::size_t>(width));
    for (const CoverRun& row : rows) {
        if (row.nCell < 0) {
            continue;
        }
        const Pixel* first = bits + static_cast<std::size_t>(row.nBegin) * stride;
        std::copy(first, first + width, line.begin());
        for (const CoverRun& column : columns) {
            if (column.nCell < 0) {
                continue;
            }
            const Pixel colour =
                row.bEdge || column.bEdge ? outline : colourOf(column.nCell, row.nCell);
            std::fill(line.begin() + column.nBegin, line.begin() + column.nEnd, colour);
        }
        for (int y = row.nBegin; y < row.nEnd; ++y) {
            std::memcpy(bits + static_cast<std::size_t>(y) * stride, line.data(),
                        line.size() * sizeof(Pixel));
        }
    }
}

// Fills the area from (left, top) to (right, bottom), right and bottom excluded, clipped to
// the picture.
void FillArea(QImage& img, int left, int top, int right, int bottom, Pixel colour) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, img.width());
    bottom = std::min(bottom, img.height());
    if (left >= right || top >= bottom) {
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(img.bytesPerLine()) / sizeof(Pixel);
    Pixel* scan = reinterpret_cast<Pixel*>(img.bits()) + static_cast<std::size_t>(top) * stride;
    for (int y = top; y < bottom; ++y, scan += stride) {
        std::fill(scan + left, scan + right, colour);
    }
}

// Lines of a pen of the given width centred on row y (or column x), across the picture.
void HorizontalBar(QImage& img, int y, int width, Pixel colour) {
    const int top = y - (width - 1) / 2;
    FillArea(img, 0, top, img.width(), top + width, colour);
}

void VerticalBar(QImage& img, int x, int width, Pixel colour) {
    const int left = x - (width - 1) / 2;
    FillArea(img, left, 0, left + width, img.height(), colour);
}

// An entry of a list that may be shorter than the grid needs.
const std::int32_t* EntryOf(const std::vector<std::int32_t>& list, long long index) {
    if (index < 0 || index >= static_cast<long long>(list.size())) {
        return nullptr;
    }
    return &list[static_cast<std::size_t>(index)];
}

Pixel SensingColour(std::int32_t value, int limit) {
    const long long v = value;
    if (v > 0 && v > limit) {
        return kAbove;
    }
    if (v <= 0 && -v > limit) {
        return kBelow;
    }
    return kWithin;
}

// What the trace draws: the touch reports of the stroke, copied out of the drawing state.
struct TraceCopy {
    std::vector<DrawingTouchReport> vecReports;
    std::vector<std::vector<std::int32_t>> vecRegionLine;
};

} // namespace

struct CDlg_RawDataView::Canvas {
    QImage& img;
    int W;
    int H;
    int X;
    int Y;
    int nStep;
    bool bGridUsable; // 1 <= X, 1 <= Y and X * Y fits a node map
};

CDlg_RawDataView::CDlg_RawDataView(QWidget* parent) : QWidget(parent) {
    // The paint covers the whole client area; Qt must not clear it first (the erase
    // counter decides when the background is erased).
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // A click here takes the keyboard focus out of the control panel, whose Space and Esc
    // never reach the window's shortcuts: Space is TEST again.
    setFocusPolicy(Qt::ClickFocus);
}

CDlg_RawDataView::~CDlg_RawDataView() = default;

void CDlg_RawDataView::RequestRepaint() {
    if (OnEraseRequest()) {
        m_bErasePending = true;
    }
    update();
}

bool CDlg_RawDataView::OnEraseRequest() {
    if (m_nEraseCount < kSkippedErases) {
        ++m_nEraseCount;
        return false;
    }
    m_nEraseCount = 0;
    DebugTraceText(" >> ");
    return true;
}

int CDlg_RawDataView::ScreenHeight() const {
    if (m_nScreenHeightOverride > 0) {
        return m_nScreenHeightOverride;
    }
    const QScreen* shown = screen();
    if (shown == nullptr) {
        shown = QGuiApplication::primaryScreen();
    }
    return shown != nullptr ? shown->geometry().height() : height();
}

void CDlg_RawDataView::paintEvent(QPaintEvent*) {
    ComposePicture(m_picture, width(), height());
    QPainter painter(this);
    if (m_bErasePending) {
        painter.fillRect(rect(), palette().window());
        m_bErasePending = false;
    }
    painter.drawImage(0, 0, m_picture);
    PaintPictureName(painter);
}

void CDlg_RawDataView::ComposePicture(QImage& picture, int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (picture.width() != width || picture.height() != height ||
        picture.format() != QImage::Format_RGB32) {
        picture = QImage(width, height, QImage::Format_RGB32);
    }
    picture.fill(kWhite);
    if (width == 0 || height == 0) {
        return;
    }

    const TestPara& para = ext_stTestPara;
    const int step = para.nRunningStep;
    const bool testStart = para.bTestStart;
    const bool showRunData = para.bShowRunData;
    const bool testDone = para.bTestDone;
    const int X = ext_stPanelInfo.nXSize;
    const int Y = ext_stPanelInfo.nYSize;
    const Canvas f{picture, width, height, X, Y, step, X >= 1 && Y >= 1 && NodeGridFits(X, Y)};

    const bool running = testStart && showRunData;
    const bool ended = !testStart && !showRunData && testDone;

    m_strPictureName.clear();
    // Between runs the view shows what the last run left, not what the records hold now.
    if (!testStart && m_optEndedRun) {
        PaintEndedRun(picture, width, height);
        return;
    }
    const StepDescriptor* shown = FindStepDescriptor(step);
    switch (shown != nullptr ? shown->picture : StepPicture::None) {
    case StepPicture::None:
        return; // steps 0 to 5, -1 and the identifiers without a step: white
    case StepPicture::Preprocessing:
        PaintPreprocessMap(f);
        DrawCaption(f, kSensingCaption);
        DrawPictureName(f, ended);
        return;
    case StepPicture::Drawing:
        // While the run goes on the drawing picture shows whatever bShowRunData says.
        if (testStart || ended) {
            PaintDrawingPictures(f);
            DrawCaption(f, kDrawingCaption);
            DrawPictureName(f, ended);
        }
        return;
    case StepPicture::OpenShort:
    case StepPicture::Sensing:
    case StepPicture::Cell:
    case StepPicture::Range:
        if (running || (ended && shown->bPictureAfterRun)) {
            PaintNodeMapOf(f);
            DrawCaption(f, kSensingCaption);
            DrawPictureName(f, ended && !running);
        }
        return;
    }
}

void CDlg_RawDataView::KeepEndedRunPicture(int step) {
    EndedRun kept;
    kept.nStep = step;
    kept.nX = ext_stPanelInfo.nXSize;
    kept.nY = ext_stPanelInfo.nYSize;
    kept.bDrawing =
        step == ENUM_TEST_STEP_TEST_SHORT_EX_RX || step == ENUM_TEST_STEP_TEST_SHORT_EX_TX;
    if (!kept.bDrawing) {
        // The painters judge the nodes into a picture of one pixel; PaintNodeGrid hands the
        // colours over instead of painting them.
        QImage probe(1, 1, QImage::Format_RGB32);
        const Canvas f{probe,
                       1,
                       1,
                       kept.nX,
                       kept.nY,
                       step,
                       kept.nX >= 1 && kept.nY >= 1 && NodeGridFits(kept.nX, kept.nY)};
        m_pCapturedColours = &kept.vecColours;
        if (!PaintNodeMapOf(f)) {
            kept.nStep = -1; // the step leaves no picture: white
        }
        m_pCapturedColours = nullptr;
    }
    m_optEndedRun = std::move(kept);
    RequestRepaint();
}

void CDlg_RawDataView::ClearEndedRunPicture() {
    if (m_optEndedRun) {
        m_optEndedRun.reset();
        RequestRepaint();
    }
}

bool CDlg_RawDataView::PaintNodeMapOf(const Canvas& f) {
    const StepDescriptor* shown = FindStepDescriptor(f.nStep);
    switch (shown != nullptr ? shown->picture : StepPicture::None) {
    case StepPicture::Preprocessing:
        PaintPreprocessMap(f);
        return true;
    case StepPicture::OpenShort:
        if (ext_stConfig.nSIGNATURE != 0) {
            PaintOsNodeMap(f);
        } else {
            PaintOsLineMap(f);
        }
        return true;
    case StepPicture::Sensing:
        PaintSensingMap(f);
        return true;
    case StepPicture::Cell:
        PaintCellMap(f);
        return true;
    case StepPicture::Range:
        PaintRangeMap(f);
        return true;
    case StepPicture::None:
    case StepPicture::Drawing:
        return false;
    }
    return false;
}

void CDlg_RawDataView::PaintEndedRun(QImage& picture, int width, int height) {
    const EndedRun& kept = *m_optEndedRun;
    if (kept.nStep < 0) {
        return;
    }
    const Canvas f{picture,
                   width,
                   height,
                   kept.nX,
                   kept.nY,
                   kept.nStep,
                   kept.nX >= 1 && kept.nY >= 1 && NodeGridFits(kept.nX, kept.nY)};
    if (kept.bDrawing) {
        PaintDrawingPictures(f);
        DrawCaption(f, kDrawingCaption);
    } else {
        if (!f.bGridUsable ||
            kept.vecColours.size() != static_cast<std::size_t>(kept.nX) * kept.nY) {
            return; // nothing was judged
        }
        PaintNodeGrid(f, kept.vecColours);
        DrawCaption(f, kSensingCaption);
    }
    DrawPictureName(f, true);
}

// --- Node-map pictures ---

void CDlg_RawDataView::PaintNodeGrid(const Canvas& f, const std::vector<Pixel>& colours) {
    if (!f.bGridUsable) {
        return;
    }
    if (m_pCapturedColours != nullptr) {
        *m_pCapturedColours = colours;
        return;
    }
    const long long W = f.W;
    const long long H = f.H;
    const auto columns = CoverRuns(f.W, f.X, [&f, W](int x) {
        return std::pair{static_cast<int>(x * W / f.X), Floor((x + 1.1) * f.W / f.X)};
    });
    const auto rows = CoverRuns(f.H, f.Y, [&f, H](int y) {
        return std::pair{static_cast<int>(y * H / f.Y), Floor((y + 1.1) * f.H / f.Y)};
    });
    const int X = f.X;
    FillGrid(f.img, columns, rows, kNodeOutlineColour, [&colours, X](int x, int y) {
        return colours[static_cast<std::size_t>(y) * static_cast<std::size_t>(X) +
                       static_cast<std::size_t>(x)];
    });
}

namespace {

// One colour per node, from judge(x, y, i).
template <typename Judge> std::vector<Pixel> NodeColours(int X, int Y, Judge judge) {
    std::vector<Pixel> colours(static_cast<std::size_t>(X) * static_cast<std::size_t>(Y));
    for (int y = 0; y < Y; ++y) {
        for (int x = 0; x < X; ++x) {
            const int i = y * X + x;
            colours[static_cast<std::size_t>(i)] = judge(x, y, i);
        }
    }
    return colours;
}

} // namespace

void CDlg_RawDataView::PaintPreprocessMap(const Canvas& f) {
    if (!f.bGridUsable) {
        return;
    }
    PaintNodeGrid(f, NodeColours(f.X, f.Y, [](int, int, int i) {
                      return ext_nPreUnstable[static_cast<std::size_t>(i)] != 0 ? kFail : kPass;
                  }));
}

void CDlg_RawDataView::PaintOsLineMap(const Canvas& f) {
    if (!f.bGridUsable) {
        return;
    }
    const OsLineResult* result = f.nStep == ENUM_TEST_STEP_TEST_OS2       ? &ext_stOsDiff
                                 : f.nStep == ENUM_TEST_STEP_TEST_OS1_TDM ? &ext_stOsTdm
                                                                          : &ext_stOsSingle;
    const bool lastColumnPasses = f.nStep == ENUM_TEST_STEP_TEST_OS2;
    std::vector<Pixel> colours;
    {
        std::lock_guard lock(ext_mtxPanelResults);
        colours = NodeColours(f.X, f.Y, [&](int x, int y, int) {
            if (lastColumnPasses && x == f.X - 1) {
                return kPass;
            }
            const std::int32_t* tx = EntryOf(result->vecTxResult, y);
            const std::int32_t* rx = EntryOf(result->vecRxResult, x);
            if (tx == nullptr || rx == nullptr) {
                return kGrey; // the line test has not judged these lines in this run
            }
            return *tx != 0 || *rx != 0 ? kFail : kPass;
        });
    }
    PaintNodeGrid(f, colours);
}

void CDlg_RawDataView::PaintOsNodeMap(const Canvas& f) {
    if (!f.bGridUsable) {
        return;
    }
    if (f.nStep == ENUM_TEST_STEP_TEST_OS1_TDM) {
        PaintNodeGrid(f, NodeColours(f.X, f.Y, [](int, int, int) { return kGrey; }));
        return;
    }
    const bool diff = f.nStep == ENUM_TEST_STEP_TEST_OS2;
    const OsNodeResult& result = diff ? ext_stOsNodeDiff : ext_stOsNodeSingle;
    std::vector<Pixel> colours;
    {
        std::lock_guard lock(ext_mtxPanelResults);
        colours = NodeColours(f.X, f.Y, [&](int x, int, int i) {
            if (diff && x == f.X - 1) {
                return kPass;
            }
            const std::int32_t* node = EntryOf(result.vecNodeResult, i);
            if (node == nullptr) {
                return kGrey;
            }
            return *node != 0 ? kFail : kPass;
        });
    }
    PaintNodeGrid(f, colours);
}

void CDlg_RawDataView::PaintSensingMap(const Canvas& f) {
    if (!f.bGridUsable) {
        return;
    }
    const int mode = ext_nScanMode;
    std::vector<Pixel> colours;
    if (mode == SCAN_MODE_SINGLE) {
        const int limit = ext_stConfig.nSENSING1_LIMIT;
        colours = NodeColours(f.X, f.Y, [limit](int, int, int i) {
            return SensingColour(ext_nSenseDevSingle[static_cast<std::size_t>(i)], limit);
        });
    } else if (mode == SCAN_MODE_DIFF) {
        const int limit = ext_stConfig.nSENSING2_LIMIT;
        colours = NodeColours(f.X, f.Y, [limit, &f](int x, int, int i) {
            if (x == f.X - 1) {
                return kWithin; // the diff map's last Rx column is never judged
            }
            return SensingColour(ext_nSenseDevDiff[static_cast<std::size_t>(i)], limit);
        });
    } else {
        colours = NodeColours(f.X, f.Y, [](int, int, int) { return kGrey; });
    }
    PaintNodeGrid(f, colours);
}

void CDlg_RawDataView::PaintCellMap(const Canvas& f) {
    if (!f.bGridUsable) {
        return;
    }
    const TestConfig& c = ext_stConfig;
    const bool diff = f.nStep == ENUM_TEST_STEP_TEST_CELL_DIFF;
    // The picture's fallback follows the scan mode, which is the shown test's own whenever
    // its picture is up (the cell steps set it).
    const bool singleMode = ext_nScanMode == SCAN_MODE_SINGLE;
    const int rxLimit = CellLimit(diff ? c.nCELL_TEST_LIMIT_DIFF_RX : c.nCELL_TEST_LIMIT_SINGLE_RX,
                                  singleMode ? c.nSENSING1_OS_LIMIT_RX : c.nSENSING2_OS_LIMIT_RX);
    const int txLimit = CellLimit(diff ? c.nCELL_TEST_LIMIT_DIFF_TX : c.nCELL_TEST_LIMIT_SINGLE_TX,
                                  singleMode ? c.nSENSING1_OS_LIMIT_TX : c.nSENSING2_OS_LIMIT_TX);
    const ResultList& devRx = diff ? ext_nCellDevRxDiff : ext_nCellDevRxSingle;
    const ResultList& devTx = diff ? ext_nCellDevTxDiff : ext_nCellDevTxSingle;
    const ResultList& counted = diff ? ext_nCellFailDiff : ext_nCellFailSingle;
    std::vector<Pixel> colours;
    {
        std::lock_guard lock(ext_mtxPanelResults);
        colours = NodeColours(f.X, f.Y, [&](int x, int, int i) {
            if (diff && x == f.X - 1) {
                return kCheckPass;
            }
            const std::int32_t* r = EntryOf(devRx, i);
            const std::int32_t* t = EntryOf(devTx, i);
            if (r == nullptr || t == nullptr) {
                return kGrey;
            }
            // A negative deviation is no value a test leaves: shown as failed.
            const bool fail = JudgeCellNode(devRx, devTx, counted, static_cast<std::size_t>(i),
                                            false, rxLimit, txLimit)
                                  .Failed() ||
                              *r < 0 || *t < 0;
            return fail ? kCheckFail : kCheckPass;
        });
    }
    PaintNodeGrid(f, colours);
}

void CDlg_RawDataView::PaintRangeMap(const Canvas& f) {
    if (!f.bGridUsable) {
        return;
    }
    const int maximum = ext_stConfig.nRANGECHK_MAXIMUM;
    const bool lastColumnPasses = f.nStep == ENUM_TEST_STEP_TEST_RANGE_DIFF;
    std::vector<Pixel> colours;
    {
        std::lock_guard lock(ext_mtxPanelResults);
        colours = NodeColours(f.X, f.Y, [&](int x, int, int i) {
            if (lastColumnPasses && x == f.X - 1) {
                return kCheckPass;
            }
            const std::int32_t* v = EntryOf(ext_nRangeValue, i);
            if (v == nullptr) {
                return kGrey;
            }
            return *v > maximum || *v < 0 ? kCheckFail : kCheckPass;
        });
    }
    PaintNodeGrid(f, colours);
}

// --- Drawing pictures ---

void CDlg_RawDataView::PaintDrawingPictures(const Canvas& f) {
    PaintDrawingBackground(f);
    PaintRegionStates(f);
    PaintTouchTrace(f);
}

void CDlg_RawDataView::PaintDrawingBackground(const Canvas& f) {
    if (!f.bGridUsable) {
        return;
    }
    const bool rx = f.nStep == ENUM_TEST_STEP_TEST_SHORT_EX_RX;
    const int regions = rx ? ext_stConfig.nDRAWING_COUNT_RX : ext_stConfig.nDRAWING_COUNT_TX;

    // The background changes only with the size, the region count and the near-limit marks
    // (which only a cell test writes): it is drawn again only when one of them changed.
    std::vector<std::int32_t> key{f.W, f.H, f.X, f.Y, f.nStep, regions};
    {
        std::lock_guard lock(ext_mtxPanelResults);
        key.insert(key.end(), ext_nCellNearLimit.begin(), ext_nCellNearLimit.end());
    }
    if (key == m_vecBackgroundKey && m_drawingBackground.size() == f.img.size()) {
        std::memcpy(f.img.bits(), m_drawingBackground.constBits(),
                    static_cast<std::size_t>(f.img.sizeInBytes()));
        return;
    }

    const float cw = static_cast<float>(f.W) / static_cast<float>(f.X);
    const float ch = static_cast<float>(f.H) / static_cast<float>(f.Y);
    const auto columns = CoverRuns(f.W, f.X, [cw](int x) {
        return std::pair{Floor((static_cast<float>(x) + 0.1f) * cw),
                         Floor((static_cast<float>(x) + 1.2f) * cw)};
    });
    const auto rows = CoverRuns(f.H, f.Y, [ch](int y) {
        return std::pair{Floor((static_cast<float>(y) + 0.1f) * ch),
                         Floor((static_cast<float>(y) + 1.2f) * ch)};
    });
    const std::size_t nearCount = key.size() - 6;
    const std::int32_t* nearLimit = key.data() + 6;
    const int X = f.X;
    FillGrid(f.img, columns, rows, kDrawingOutline, [nearLimit, nearCount, X](int x, int y) {
        const std::size_t i =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(X) + static_cast<std::size_t>(x);
        return i < nearCount && nearLimit[i] == 1 ? kDrawingNearLimit : kDrawingNode;
    });

    if (regions >= kMinRegions) {
        if (rx) {
            const int rh = Floor(static_cast<double>(f.H) / regions + 0.5);
            for (long long k = 0; rh > 0 && k * rh < f.H; ++k) {
                HorizontalBar(f.img, static_cast<int>(k * rh), kRegionBoundaryWidth,
                              kRegionBoundary);
            }
        } else {
            const int rw = Floor(static_cast<double>(f.W) / regions + 0.5);
            for (long long k = 0; rw > 0 && k * rw < f.W; ++k) {
                VerticalBar(f.img, static_cast<int>(k * rw), kRegionBoundaryWidth, kRegionBoundary);
            }
        }
    }
    m_drawingBackground = f.img.copy();
    m_vecBackgroundKey = std::move(key);
}

void CDlg_RawDataView::PaintRegionStates(const Canvas& f) {
    if (!f.bGridUsable) {
        return;
    }
    const bool rx = f.nStep == ENUM_TEST_STEP_TEST_SHORT_EX_RX;
    const int regions = rx ? ext_stConfig.nDRAWING_COUNT_RX : ext_stConfig.nDRAWING_COUNT_TX;
    if (regions < kMinRegions) {
        return;
    }
    std::vector<std::vector<std::int32_t>> lines;
    {
        std::lock_guard lock(ext_stDrawing.mtxLists);
        lines = ext_stDrawing.vecRegionLine;
    }
    const int current = ext_stDrawing.nCurrentRegion;
    // The lists may still be laid out for the other direction, or for fewer regions: only
    // what they hold is drawn.
    auto stateOf = [&lines](int region, int line) -> int {
        if (region < 0 || region >= static_cast<int>(lines.size())) {
            return -1;
        }
        const std::int32_t* state = EntryOf(lines[static_cast<std::size_t>(region)], line);
        return state != nullptr ? *state : -1;
    };
    auto lineColour = [](int state) -> Pixel { return state == 3 ? kLineShort : kLineState2; };

    if (rx) {
        const int rh = f.H / regions;
        if (rh < 1) {
            return;
        }
        const int shown = std::min(f.H / rh, regions);
        const float cw = static_cast<float>(f.W) / static_cast<float>(f.X);
        for (int r = 0; r < shown && r < static_cast<int>(lines.size()); ++r) {
            for (int j = 0; j < f.X; ++j) {
                const int state = stateOf(r, j);
                if (state == 1) {
                    FillArea(f.img, 0, r * rh, f.W, (r + 1) * rh, kRegionPassed);
                    break;
                }
                if ((state == 3 || state == 2) && r != current) {
                    FillArea(f.img, Floor((j + 0.1f) * cw), Floor((r + 0.01) * rh),
                             Floor((j + 1.15f) * cw), Floor((r + 1.005) * rh), lineColour(state));
                }
            }
        }
        return;
    }

    // Tx regions: vertical bands. band(r) and cells(r) give the x extents of a region.
    const float ch = static_cast<float>(f.H) / static_cast<float>(f.Y);
    const int half = regions / 2;
    const bool twoChips = ext_stPanelInfo.bTwoChip && half > 0;
    const float rw = static_cast<float>(f.W) / static_cast<float>(regions);
    const int mw = Floor(static_cast<double>(f.W) / f.X + 0.5) * ext_stPanelInfo.nXSizeMaster;
    const int sw = f.W - mw;
    const int mrw = half > 0 ? mw / half : 0;
    const int srw = half > 0 ? sw / half : 0;
    const double halfCount = regions / 2.0;
    auto band = [&](int r) -> std::pair<int, int> {
        if (!twoChips) {
            return {Floor(r * rw), Floor((r + 1) * rw)};
        }
        if (r < halfCount) {
            return {r * mrw, (r + 1) * mrw};
        }
        return {Floor(mw + (r - halfCount) * srw), Floor(mw + (r - halfCount + 1) * srw)};
    };
    auto cells = [&](int r) -> std::pair<int, int> {
        if (!twoChips) {
            return {Floor((r + 0.005f) * rw), Floor((r + 1.005f) * rw)};
        }
        if (r < halfCount) {
            return {Floor((r + 0.005) * mrw), Floor((r + 1.005) * mrw)};
        }
        return band(r);
    };
    for (int r = 0; r < regions && r < static_cast<int>(lines.size()); ++r) {
        // Y - 1 lines: the last Tx line's state is never drawn.
        for (int j = 0; j + 1 < f.Y; ++j) {
            const int state = stateOf(r, j);
            if (state == 1) {
                const auto [left, right] = band(r);
                FillArea(f.img, left, 0, right, f.H, kRegionPassed);
                break;
            }
            if ((state == 3 || state == 2) && r != current) {
                const auto [left, right] = cells(r);
                FillArea(f.img, left, Floor((j + 0.1f) * ch), right, Floor((j + 1.1f) * ch),
                         lineColour(state));
            }
        }
    }
}

void CDlg_RawDataView::PaintTouchTrace(const Canvas& f) {
    if (!f.bGridUsable) {
        return;
    }
    const bool rx = f.nStep == ENUM_TEST_STEP_TEST_SHORT_EX_RX;
    const int regions = rx ? ext_stConfig.nDRAWING_COUNT_RX : ext_stConfig.nDRAWING_COUNT_TX;
    // Region size for the hit test; 0 when there are no regions to hit.
    const int regionSize = regions < kMinRegions ? 0 : (rx ? f.H : f.W) / regions;

    const int S = ScreenHeight();
    auto map = [&f, S](const DrawingTouch& touch) {
        const float qx = static_cast<float>(f.X) * touch.fX / kPanelSpan;
        const float qy = static_cast<float>(f.Y) * touch.fY / kPanelSpan;
        return QPoint(Floor(f.W * static_cast<double>(qx) / (f.X + 1) + 0.5),
                      Floor(S * static_cast<double>(qy) / (f.Y + 1) + 0.5));
    };
    // The last region rectangle that holds the point, or -1. Rx rectangles are the bands
    // [k * size, (k + 1) * size) across the width; Tx rectangles start at k * size and reach
    // a whole view width to the right, so the last one whose left edge is at or left of the
    // point holds it.
    auto hit = [&](QPoint p) -> int {
        if (regionSize < 1 || p.y() < 0 || p.y() >= f.H || p.x() < 0) {
            return -1;
        }
        if (rx) {
            const int k = p.y() / regionSize;
            return p.x() < f.W && k < regions ? k : -1;
        }
        const int k = std::min(p.x() / regionSize, regions - 1);
        return p.x() < k * regionSize + f.W ? k : -1;
    };

    // The segments go out in batches of one pen colour, one drawLines call each, instead
    // of a pen change and a call per segment. A segment may join its colour's batch ahead
    // of segments of other colours only while the batches' bounds stay apart (then the
    // order they are painted in changes no pixel); otherwise every batch is painted first.
    struct Batch {
        QRgb colour;
        std::vector<QLine> lines;
        QRect bounds;
    };
    std::vector<Batch> batches;
    QPainter painter;
    auto flush = [&] {
        for (Batch& batch : batches) {
            if (batch.lines.empty()) {
                continue;
            }
            if (!painter.isActive()) {
                painter.begin(&f.img);
                painter.setRenderHint(QPainter::Antialiasing, false);
            }
            painter.setPen(QPen(QColor(batch.colour), kTracePenWidth, Qt::SolidLine, Qt::FlatCap));
            painter.drawLines(batch.lines.data(), static_cast<int>(batch.lines.size()));
            batch.lines.clear();
            batch.bounds = QRect();
        }
    };
    // Half the pen and a pixel of rounding on every side of a segment.
    constexpr int kReach = kTracePenWidth / 2 + 2;
    auto add = [&](QRgb colour, QPoint start, QPoint end) {
        const QRect bounds = QRect(
            QPoint(std::min(start.x(), end.x()) - kReach, std::min(start.y(), end.y()) - kReach),
            QPoint(std::max(start.x(), end.x()) + kReach, std::max(start.y(), end.y()) + kReach));
        auto own = std::find_if(batches.begin(), batches.end(),
                                [colour](const Batch& b) { return b.colour == colour; });
        if (own == batches.end()) {
            batches.push_back({colour, {}, QRect()});
            own = batches.end() - 1;
        }
        const QRect grown = own->lines.empty() ? bounds : own->bounds.united(bounds);
        for (const Batch& other : batches) {
            if (&other != &*own && !other.lines.empty() && other.bounds.intersects(grown)) {
                flush();
                own->bounds = bounds;
                own->lines.push_back(QLine(start, end));
                return;
            }
        }
        own->bounds = grown;
        own->lines.push_back(QLine(start, end));
    };

    int lastHit = -1;
    {
        // The segments are worked out under the lock (arithmetic only): no copy of the
        // reports is made.
        std::lock_guard lock(ext_stDrawing.mtxLists);
        const std::vector<DrawingTouchReport>& trace = ext_stDrawing.vecTouchTrace;
        int penId = -1;
        QRgb colour = 0;
        for (std::size_t p = 0; p + 1 < trace.size(); ++p) {
            const DrawingTouchReport& a = trace[p];
            const DrawingTouchReport& b = trace[p + 1];
            const int shared =
                std::min({a.nTouchCount, b.nTouchCount, static_cast<int>(a.vecTouches.size()),
                          static_cast<int>(b.vecTouches.size())});
            for (int k = 0; k < shared; ++k) {
                const DrawingTouch& from = a.vecTouches[static_cast<std::size_t>(k)];
                const DrawingTouch& to = b.vecTouches[static_cast<std::size_t>(k)];
                if (from.nId != to.nId) {
                    continue;
                }
                if (from.nId != penId) {
                    penId = from.nId;
                    colour = TracePenColour(penId);
                }
                const QPoint start = map(from);
                const QPoint end = map(to);
                if (const int region = hit(start); region >= 0) {
                    lastHit = region;
                }
                add(colour, start, end);
            }
        }
    }
    flush();
    if (painter.isActive()) {
        painter.end();
    }
    if (lastHit >= 0) {
        ext_stDrawing.nCurrentRegion = lastHit;
    }

    // Grid lines: the columns once, then row by row (the picture is stored by rows).
    std::vector<int> gridColumns;
    for (int m = 0; m < f.X; ++m) {
        const int x = Floor((m + 1.1) * f.W / f.X);
        if (x >= f.W) {
            break;
        }
        gridColumns.push_back(x);
    }
    const std::size_t stride = static_cast<std::size_t>(f.img.bytesPerLine()) / sizeof(Pixel);
    Pixel* scan = reinterpret_cast<Pixel*>(f.img.bits());
    for (int y = 0; y < f.H; ++y, scan += stride) {
        for (int x : gridColumns) {
            scan[x] = kGridLine;
        }
    }
    for (int v = 0; v < f.Y; ++v) {
        const int y = Floor((v + 1.1) * f.H / f.Y);
        if (y >= f.H) {
            break;
        }
        FillArea(f.img, 0, y, f.W, y + 1, kGridLine);
    }
}

QString RawDataPictureName(int step) {
    const StepDescriptor* shown = FindStepDescriptor(step);
    if (shown == nullptr || shown->szPictureName == nullptr) {
        return QString();
    }
    const char* what = shown->szPictureName;
    // The display names are the step list's; one of them has a doubled blank.
    return QString::fromUtf8(TestStepDisplayName(step)).simplified() + QStringLiteral(": ") +
           QString::fromUtf8(what);
}

void CDlg_RawDataView::DrawPictureName(const Canvas& f, bool lastRun) {
    // Kept for the paint, which lays it over the copied picture.
    m_strPictureName = RawDataPictureName(f.nStep);
    if (!m_strPictureName.isEmpty() && lastRun) {
        m_strPictureName += QStringLiteral(" (last run)");
    }
}

QFont CDlg_RawDataView::PictureNameFont() {
    QFont font(ResolveFaceName(QStringLiteral("맑은 고딕")));
    font.setPointSize(12);
    font.setBold(true);
    return font;
}

QRect CDlg_RawDataView::PictureNamePlate() const {
    if (m_strPictureName.isEmpty()) {
        return {};
    }
    const QFontMetrics metrics(PictureNameFont());
    return QRect(
        12, 8,
        std::max(0, std::min(metrics.horizontalAdvance(m_strPictureName) + 16, width() - 12)),
        metrics.height() + 8);
}

void CDlg_RawDataView::PaintPictureName(QPainter& painter) const {
    const QRect plate = PictureNamePlate();
    if (plate.isEmpty()) {
        return;
    }
    painter.setFont(PictureNameFont());
    // A plate of its own, so that the name reads on any node colour.
    painter.fillRect(plate, QColor(255, 255, 255, 225));
    painter.setPen(QColor(40, 40, 40));
    painter.drawRect(plate.adjusted(0, 0, -1, -1));
    painter.drawText(plate, Qt::AlignCenter | Qt::TextSingleLine, m_strPictureName);
}

void CDlg_RawDataView::DrawCaption(const Canvas& f, const QString& text) {
    const int n = static_cast<int>(text.size());
    const int tenths = f.W / 3;
    if (n == 0 || tenths < 1) {
        return;
    }
    const int left = f.W / n + n / 2;
    const int top = f.H / 2 - 50;
    if (m_strCaptionText != text || m_nCaptionWidth != f.W || m_nCaptionHeight != f.H) {
        QFont font(ResolveFaceName(QStringLiteral("맑은 고딕")));
        font.setPointSizeF(tenths / 10.0);
        // The layer is as wide as the view and as tall as the text's line.
        QImage measure(1, 1, QImage::Format_ARGB32_Premultiplied);
        int lineHeight = 0;
        {
            QPainter probe(&measure);
            probe.setFont(font);
            lineHeight = probe.fontMetrics().height();
        }
        m_captionLayer = QImage(f.W, std::max(lineHeight, 1), QImage::Format_ARGB32_Premultiplied);
        m_captionLayer.fill(Qt::transparent);
        {
            QPainter painter(&m_captionLayer);
            painter.setFont(font);
            painter.setPen(QColor(kCaptionColour));
            painter.drawText(QRect(left, 0, std::max(f.W - left, 0), m_captionLayer.height()),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        }
        m_strCaptionText = text;
        m_nCaptionWidth = f.W;
        m_nCaptionHeight = f.H;
    }
    m_nCaptionTop = top;
    QPainter painter(&f.img);
    painter.drawImage(0, m_nCaptionTop, m_captionLayer);
}
