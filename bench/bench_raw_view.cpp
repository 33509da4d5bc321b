// Paint time of the raw data view per picture, in a 1600 x 1000 view: a node-map picture
// and the drawing picture (background, regions with failed lines, a finger trace, grid
// lines, caption) at 20 x 20 nodes and at the largest grid a node map allows, 255 x 141.
// The drawing step repaints about a hundred times a second; the target is well under 4 ms
// per full paint at the largest grid on one core.
#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>

#include "config/test_config.h"
#include "paneltests/drawing_records.h"
#include "link/records.h"
#include "paneltests/panel_records.h"
#include "station_model/run_state.h"
#include "ui/raw_data_view.h"

namespace {

constexpr int kViewWidth = 1600;
constexpr int kViewHeight = 1000;

void SetGrid(int x, int y) {
    SetConfigDefaults();
    ResetPanelTestRecords();
    ResetDrawingState();
    ext_stPanelInfo.nXSize = x;
    ext_stPanelInfo.nYSize = y;
    ext_stTestPara.bTestStart = true;
    ext_stTestPara.bShowRunData = true;
    ext_stTestPara.bTestDone = false;
}

// A cell picture whose verdicts vary from node to node.
void BM_CellPicture(benchmark::State& state) {
    const int x = static_cast<int>(state.range(0));
    const int y = static_cast<int>(state.range(1));
    SetGrid(x, y);
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX = 50;
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_TX = 50;
    {
        std::lock_guard lock(ext_mtxPanelResults);
        ext_nCellDevRxSingle.assign(static_cast<std::size_t>(x * y), 0);
        ext_nCellDevTxSingle.assign(static_cast<std::size_t>(x * y), 0);
        ext_nCellFailSingle.assign(static_cast<std::size_t>(x * y), 0);
        for (int i = 0; i < x * y; ++i) {
            ext_nCellDevRxSingle[static_cast<std::size_t>(i)] = (i * 37) % 70;
        }
    }
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_CELL_SINGLE;
    CDlg_RawDataView view;
    QImage picture;
    for (auto _ : state) {
        view.ComposePicture(picture, kViewWidth, kViewHeight);
        benchmark::DoNotOptimize(picture.constBits());
    }
}

// The drawing picture while the operator draws: five Rx regions, two passed, failed lines
// in two others, near-limit nodes from a cell test, and a stroke of traceReports reports
// with two fingers.
void BM_DrawingPicture(benchmark::State& state) {
    const int x = static_cast<int>(state.range(0));
    const int y = static_cast<int>(state.range(1));
    const int traceReports = static_cast<int>(state.range(2));
    SetGrid(x, y);
    ext_stConfig.nDRAWING_COUNT_RX = 5;
    {
        std::lock_guard lock(ext_mtxPanelResults);
        ext_nCellNearLimit.assign(static_cast<std::size_t>(x * y), -1);
        for (int i = 0; i < x * y; i += 7) {
            ext_nCellNearLimit[static_cast<std::size_t>(i)] = 1;
        }
    }
    {
        std::lock_guard lock(ext_stDrawing.mtxLists);
        ext_stDrawing.vecRegionState = {1, 3, -1, 1, 3};
        ext_stDrawing.vecRegionLine.assign(
            5, std::vector<std::int32_t>(static_cast<std::size_t>(x), -1));
        ext_stDrawing.vecRegionLine[0][0] = 1;
        ext_stDrawing.vecRegionLine[3][0] = 1;
        for (int j = 0; j < x; j += 3) {
            ext_stDrawing.vecRegionLine[1][static_cast<std::size_t>(j)] = 3;
            ext_stDrawing.vecRegionLine[4][static_cast<std::size_t>(j)] = 2;
        }
        for (int p = 0; p < traceReports; ++p) {
            const float along = 32767.0f * static_cast<float>(p) / static_cast<float>(traceReports);
            ext_stDrawing.vecTouchTrace.push_back(
                {2, {{1, along, 16000.0f}, {2, along, 20000.0f}}});
        }
    }
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_SHORT_EX_RX;
    CDlg_RawDataView view;
    view.SetScreenHeight(kViewHeight);
    QImage picture;
    for (auto _ : state) {
        view.ComposePicture(picture, kViewWidth, kViewHeight);
        benchmark::DoNotOptimize(picture.constBits());
    }
}

BENCHMARK(BM_CellPicture)->Args({20, 20})->Args({255, 141})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawingPicture)
    ->Args({20, 20, 300})
    ->Args({255, 141, 300})
    ->Args({255, 141, static_cast<std::int64_t>(kDrawingTraceLimit)})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
