// What a step's mark and measure functions read, and where they write: a view of the run's
// panel-test records (each table possibly shorter than the grid asks for: a test that stopped
// early; a missing entry is no failure and no value), and two small sinks the keepers of the
// run implement. Each node test's functions live beside its algorithm; its descriptor row
// names them, so the capture walks the run's steps and calls them with no list of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "config/test_config.h"

// What an open/short line test left of one scan mode, with the limits it judged by.
struct OsLineFigures {
    float fRawAvg = 0;
    float fRxRef = 0;
    float fTxRef = 0;
    float fRxDevMax = 0; // largest |line mean - reference| over the lines the test judged
    float fTxDevMax = 0;
    float fStdRxMax = 0;
    float fStdTxMax = 0;
    int nOpenLimit = 0;
    int nRxLimit = 0;
    int nTxLimit = 0;
    bool bStdCheck = false;
    int nRxStdLimit = 0;
    int nTxStdLimit = 0;
};

struct StepRecords {
    int nX = 0;
    int nY = 0;
    std::span<const std::int32_t> TestResults; // 22 slots: -1 not run, 0 OK, 1 NG
    std::span<const int> vecStepOrder;         // the run's step list

    // The configuration the run was judged by, held by reference; without one, a
    // configuration of defaults.
    const TestConfig* pConfig = nullptr;
    const TestConfig& Config() const {
        static const TestConfig kDefaults;
        return pConfig != nullptr ? *pConfig : kDefaults;
    }

    // The raw maps the modes read (preprocessing's copies).
    std::span<const std::int32_t> nRawSingle, nRawDiff;
    // Preprocessing: the nodes that were unstable, the differences of each mode and the
    // threshold used.
    std::span<const std::int32_t> nPreUnstable;
    std::span<const std::int32_t> nPreDiffSingle;
    std::span<const std::int32_t> nPreDiffDiff;
    std::span<const std::int32_t> nPreDiffTdm;
    int nPreThreshold = 0;
    // Open/short, line variant: verdicts per Rx and Tx line of each mode, and the figures.
    std::span<const std::int32_t> vecRxSingle, vecTxSingle;
    std::span<const std::int32_t> vecRxDiff, vecTxDiff;
    std::span<const std::int32_t> vecRxTdm, vecTxTdm;
    OsLineFigures osSingle, osDiff, osTdm;
    // Open/short, reference-file variant: node results (0 within the references).
    std::span<const std::int32_t> vecNodeSingle, vecNodeDiff;
    // Sensing: data minus reference.
    std::span<const std::int32_t> nSenseDevSingle, nSenseDevDiff;
    // Cell limit tests: truncated deviations and the nodes each test counted.
    std::span<const std::int32_t> nCellDevRxSingle, nCellDevTxSingle, nCellFailSingle;
    std::span<const std::int32_t> nCellDevRxDiff, nCellDevTxDiff, nCellFailDiff;
    // Range checks: the values judged, and the fail flags of the check that ran last.
    std::span<const std::int32_t> nRangeDataSingle, nRangeDataDiff, nRangeFail;

    // Whether the grid is one a node map holds (the functions are only called then).
    bool GridFits() const;
    std::size_t Nodes() const;
    // The step's slot: -1 not run (or no such slot), 0 OK, 1 NG.
    int Result(int id) const;
    // Whether the step's slot holds a result.
    bool Ran(int id) const { return Result(id) != -1; }
};

// Where a node test puts the nodes it failed: (x, y) a node, (x, -1) an Rx line, (-1, y) a
// Tx line, each with the value it was judged by.
class NodeMarkSink {
public:
    virtual void Failed(int x, int y, std::int64_t value) = 0;

protected:
    ~NodeMarkSink() = default;
};

// Where a step puts what it measured, with the limits the value is judged by.
class MeasureSink {
public:
    virtual void Measured(const char* name, double value, std::optional<double> low,
                          std::optional<double> high) = 0;

protected:
    ~MeasureSink() = default;
};

// A step's functions, named by its descriptor row; id is the step's identifier (one function
// serves the single and the diff test).
using MarkNodesFn = void (*)(const StepRecords& records, int id, NodeMarkSink& sink);
using MeasureFn = void (*)(const StepRecords& records, int id, MeasureSink& sink);

// Whether index is inside table.
inline bool HasEntry(std::span<const std::int32_t> table, std::size_t index) {
    return index < table.size();
}

// judge(i, x, y, value) over every node of the grid, in index order; a true return marks the
// node failed with the value it set.
template <typename Judge> void MarkNodes(const StepRecords& in, NodeMarkSink& sink, Judge judge) {
    const auto X = static_cast<std::size_t>(in.nX);
    const std::size_t nodes = in.Nodes();
    for (std::size_t i = 0; i < nodes; ++i) {
        std::int64_t value = 0;
        const int x = static_cast<int>(i % X);
        const int y = static_cast<int>(i / X);
        if (judge(i, x, y, value)) {
            sink.Failed(x, y, value);
        }
    }
}

// The failing lines of a line-verdict test: Rx lines (x, -1), then Tx lines (-1, y).
void MarkLines(const StepRecords& in, std::span<const std::int32_t> rx,
               std::span<const std::int32_t> tx, NodeMarkSink& sink);

// The largest of f(value) over the nodes of a map, skipping the diff map's unjudged last Rx
// column when asked; nothing when no node was there.
template <typename F>
std::optional<double> LargestOver(const StepRecords& in, std::span<const std::int32_t> map,
                                  bool skipLastColumn, F f) {
    std::optional<double> most;
    const int X = in.nX;
    const std::size_t n = std::min(map.size(), in.Nodes());
    for (std::size_t i = 0; i < n; ++i) {
        if (skipLastColumn && static_cast<int>(i % static_cast<std::size_t>(X)) == X - 1) {
            continue;
        }
        const double v = f(static_cast<double>(map[i]));
        most = most ? std::max(*most, v) : v;
    }
    return most;
}
