// Time of the station's analysis and logging at the largest grid a node map holds with
// both counts in one byte, 255 x 141 (35955 nodes), and at the default 20 x 20: the
// preprocessing comparison of two reads, every panel test, and the CSV log of a whole run.
// Targets: each analysis well under 10 ms, the log well under 100 ms.
#include <cstring>

#include "bench_support.h"
#include "config/test_config.h"
#include "link/records.h"
#include "logging/test_log.h"
#include "paneltests/cell_test.h"
#include "paneltests/line_test.h"
#include "paneltests/panel_records.h"
#include "paneltests/preprocessing.h"
#include "paneltests/preprocessing_maps.h"
#include "paneltests/reference_maps.h"
#include "paneltests/sensing_maps.h"
#include "paneltests/sensing_test.h"
#include "station_model/run_state.h"

namespace {

using namespace kovbench;

// A flat level with a little fixed pattern, as a healthy panel reads.
void FillMap(NodeMap& map, int nodes, int level, int salt) {
    // The offset stays within -4 to 4, and since 7 and 9 share no factor, nine nodes in a row take
    // each offset once. With level 5000 and salt 1, nodes 0, 1 and 2 get 4997, 5004 and 5002.
    // Entries from nodes upwards keep their old content.
    for (int i = 0; i < nodes; ++i)
        map[static_cast<std::size_t>(i)] = level + ((i * 7 + salt) % 9) - 4;
}

// The records of a finished run of the default configuration at x by y.
void SetUpRun(int x, int y) {
    // Defaults come first, because the assignments below override only some of the fields.
    SetConfigDefaults();
    ResetPanelTestRecords();
    ext_stConfig.nLOG = 1;
    ext_stConfig.nIsSINGLE = 1;
    ext_stConfig.nIsDIFF = 1;
    ext_stConfig.nIsTDM = 1;
    ext_stConfig.nSENSING_OS = 3;
    ext_stConfig.nCHECK_TDM = 1;
    ext_stConfig.nSENSING = 3;
    ext_stConfig.nSENSING1_LIMIT = 300;
    ext_stConfig.nSENSING2_LIMIT = 400;
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_CHK = 1;
    ext_stConfig.nCELL_TEST_LIMIT_DIFF_CHK = 1;
    ext_stConfig.nRANGECHK_SINGLE = 1;
    ext_stConfig.nRANGECHK_DIFF = 1;
    ext_stPanelInfo.nXSize = x;
    ext_stPanelInfo.nYSize = y;
    ext_stPanelInfo.strFwVersion = "KTC20_12.34_2.1.0_1.0.3";
    ext_stPanelInfo.strBootVersion = "KBLD_01_v1.2.0";
    const int nodes = x * y;
    FillMap(ext_nRawSingle, nodes, 5000, 1);
    FillMap(ext_nRawDiff, nodes, 4500, 2);
    FillMap(ext_nRawTdm, nodes, 3000, 3);
    // Salts 4 and 5 are each 3 above those of the raw maps, so a raw node and its reference differ
    // by 3 or 6 and never match exactly.
    FillMap(ext_nRefSingle, nodes, 5000, 4);
    FillMap(ext_nRefDiff, nodes, 4500, 5);
    // Copied only after the raw maps are filled, so the sensing maps hold this run's levels and
    // not those of an earlier benchmark.
    ext_nSenseSingle = ext_nRawSingle;
    ext_nSenseDiff = ext_nRawDiff;
    TestStepList = {0, 1, 2, 4, 6, 7, 9, 8, 18, 19, 20, 21, 11, 12, 23};
    TestResults.Fill(0);
    // Fixed times, 7000 apart, in place of clock readings.
    ext_stTestPara.dwStartTime = 1000;
    ext_stTestPara.dwEndTime = 8000;
}

int X(const benchmark::State& state) {
    return static_cast<int>(state.range(0));
}
int Y(const benchmark::State& state) {
    return static_cast<int>(state.range(1));
}

void BM_PreprocessCompare(benchmark::State& state) {
    SetUpRun(X(state), Y(state));
    const int nodes = X(state) * Y(state);
    NodeMap first{};
    NodeMap second{};
    // Salts 1 and 2 put the two reads 1 or 8 apart at every node, far below the threshold of 200
    // set further down.
    FillMap(first, nodes, 5000, 1);
    FillMap(second, nodes, 5000, 2);
    // The two reads come from memory: what is timed is the comparison and its copies.
    PreprocessDevice device;
    // A read is handed over through the global ext_nRawFrame: option 1 yields the first map, any
    // other option the second. Both maps are captured by reference and must outlive the device.
    device.readFrame = [&](int nOption, bool) { ext_nRawFrame = nOption == 1 ? first : second; };
    // An empty pause keeps waiting time out of the measurement.
    device.pause = [](int) {};
    NodeMap diffMap{};
    int threshold = 200;
    for (auto _ : state) {
        const bool accepted = PreprocessCheck(device, X(state), Y(state), threshold, 0, diffMap);
        if (!accepted) {
            state.SkipWithError("preprocessing refused the reads");
            break;
        }
        benchmark::DoNotOptimize(diffMap);
    }
}

void BM_OsLineTest(benchmark::State& state) {
    SetUpRun(X(state), Y(state));
    // The third argument exists only for benchmarks registered through GridsAndModes; Grids passes
    // just two.
    const int mode = static_cast<int>(state.range(2));
    // Taken after SetUpRun, since the limits come from the configuration it sets, and before the
    // loop, so that the lookup is not timed.
    const OsLineLimits limits = OsLineLimitsFromConfig(mode);
    LinkContext link;
    for (auto _ : state)
        benchmark::DoNotOptimize(RunOsLineTest(link, mode, limits, X(state), Y(state)));
}

void BM_CellSingleLimitTest(benchmark::State& state) {
    SetUpRun(X(state), Y(state));
    LinkContext link;
    for (auto _ : state)
        benchmark::DoNotOptimize(CellSingleLimitTest(link, X(state), Y(state), 500, 500));
}

void BM_CellDiffLimitTest(benchmark::State& state) {
    SetUpRun(X(state), Y(state));
    LinkContext link;
    for (auto _ : state)
        benchmark::DoNotOptimize(CellDiffLimitTest(link, X(state), Y(state), 300, 300));
}

void BM_RangeCheck(benchmark::State& state) {
    SetUpRun(X(state), Y(state));
    const int mode = static_cast<int>(state.range(2));
    for (auto _ : state)
        benchmark::DoNotOptimize(RangeCheck(mode, X(state), Y(state), 500, 8192));
}

void BM_CompareSensingData(benchmark::State& state) {
    SetUpRun(X(state), Y(state));
    const int mode = static_cast<int>(state.range(2));
    // Repeats the values SetUpRun stores in nSENSING1_LIMIT and nSENSING2_LIMIT; change them
    // together.
    const int limit = mode == 1 ? 300 : 400;
    for (auto _ : state)
        benchmark::DoNotOptimize(CompareSensingData(mode, X(state), Y(state), limit));
}

void BM_WriteTestLog(benchmark::State& state) {
    ScratchFolder scratch("kov-bench-log");
    if (!scratch.Ok()) {
        state.SkipWithError("scratch folder");
        return;
    }
    SetUpRun(X(state), Y(state));
    // The maps of every test, as a finished run leaves them.
    LinkContext link;
    // These tests run once, untimed, and must follow SetUpRun, which resets the panel test
    // records.
    for (int mode = 1; mode <= 3; ++mode)
        RunOsLineTest(link, mode, OsLineLimitsFromConfig(mode), X(state), Y(state));
    CellSingleLimitTest(link, X(state), Y(state), 500, 500);
    CellDiffLimitTest(link, X(state), Y(state), 300, 300);
    RangeCheck(1, X(state), Y(state), 500, 8192);
    RangeCheck(2, X(state), Y(state), 500, 8192);
    CompareSensingData(1, X(state), Y(state), 300);
    CompareSensingData(2, X(state), Y(state), 400);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string path = WriteTestLog(scratch.Path());
        if (path.empty()) {
            state.SkipWithError("no log written");
            break;
        }
        // Measuring and deleting the file stay outside the timing. Deleting it each time keeps
        // logs from piling up over the iterations.
        state.PauseTiming();
        std::error_code error;
        bytes = fs::file_size(path, error);
        fs::remove(path, error);
        state.ResumeTiming();
    }
    // Size of the last log written, or 0 if the first write already failed.
    state.counters["log_bytes"] = static_cast<double>(bytes);
}

void Grids(benchmark::internal::Benchmark* bench) {
    // The argument order fixes the name suffix, such as "/255/141", by which main picks out the
    // largest grid.
    bench->Args({20, 20})->Args({255, 141})->Unit(benchmark::kMicrosecond);
}
void GridsAndModes(benchmark::internal::Benchmark* bench, int lastMode) {
    // The mode goes last, so a name like "BM_RangeCheck/255/141/2" still contains the suffix main
    // looks for.
    for (int mode = 1; mode <= lastMode; ++mode)
        bench->Args({20, 20, mode})->Args({255, 141, mode});
    bench->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_PreprocessCompare)->Apply(Grids);
// Apply passes only the benchmark, so a lambda supplies the highest mode: 3 here gives six runs,
// two grids in three modes.
BENCHMARK(BM_OsLineTest)->Apply([](auto* bench) { GridsAndModes(bench, 3); });
BENCHMARK(BM_CellSingleLimitTest)->Apply(Grids);
BENCHMARK(BM_CellDiffLimitTest)->Apply(Grids);
BENCHMARK(BM_RangeCheck)->Apply([](auto* bench) { GridsAndModes(bench, 2); });
BENCHMARK(BM_CompareSensingData)->Apply([](auto* bench) { GridsAndModes(bench, 2); });
BENCHMARK(BM_WriteTestLog)->Apply(Grids);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows; anything left over ends the program
    // before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 64;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The figures of the largest grid, each against its target.
    for (const auto& [name, ns] : reporter.meanNs) {
        if (name.find("/255/141") == std::string::npos)
            continue;
        // True only when the name starts with this text, which selects the looser limit of 100 ms.
        const bool log = name.rfind("BM_WriteTestLog", 0) == 0;
        // Means are in nanoseconds, whatever unit the benchmarks display: 2500000 becomes 2.5 ms.
        const double ms = ns / 1e6;
        const double limitMs = log ? 100.0 : 10.0;
        // Dropping three characters removes "BM_". The comparison is strict, so exactly 10 ms
        // misses a target of 10.
        PrintFigure(name.substr(3), ms, "ms", log ? "< 100" : "< 10", ms < limitMs);
    }
    // A missed target shows only in its printed figure; the exit status stays 0.
    return 0;
}
