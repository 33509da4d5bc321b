/*
 * Judges how far a panel's node values stray from their Rx and Tx lines in the single and the diff
 * scan mode. A cell test builds the line statistics in the LinkContext, then a shared loop fills
 * the mode's deviation and fail lists under ext_mtxPanelResults and returns the number of failing
 * nodes. Single mode compares a node with a local average along its line, diff mode with the
 * line's mean. The mark and measure functions later work from StepRecords views alone, combining
 * truncated deviations with the fail flags.
 */
#include "paneltests/cell_test.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "config/test_config.h"
#include "paneltests/cell_range_maps.h"
#include "paneltests/line_test.h"
#include "paneltests/panel_size.h"
#include "paneltests/scan_mode.h"
#include "station_model/run_state.h"

namespace {

// A deviation truncated toward zero into a map entry; a value beyond 32 bits saturates.
std::int32_t TruncateDeviation(float deviation) {
    // The negated comparison also catches NaN, which compares false with everything; casting NaN
    // or a value of 2^31 or more would be undefined.
    if (!(deviation < 2147483648.0f)) {
        return INT32_MAX;
    }
    return static_cast<std::int32_t>(deviation);
}

// Holds references, so a copy passed by value still writes the mode's program-wide lists.
struct CellMaps {
    ResultList& devRx;
    ResultList& devTx;
    ResultList& fail;
};

// The shared loop of both cell tests; deviationOf gives (devRx, devTx) of node (x, y).
template <typename DeviationOf>
int JudgeCells(int nX, int nY, int nRxLimit, int nTxLimit, bool bSkipLastRx, CellMaps maps,
               DeviationOf deviationOf) {
    const auto X = static_cast<std::size_t>(nX);
    const std::size_t nodes = X * static_cast<std::size_t>(nY);
    // Held for the whole fill because assign changes the list sizes. deviationOf runs under this
    // non-recursive mutex and must not lock it again.
    std::lock_guard lock(ext_mtxPanelResults);
    maps.devRx.assign(nodes, 0);
    maps.devTx.assign(nodes, 0);
    maps.fail.assign(nodes, 0);
    // Both modes share this list, so it describes the cell test that ran last; -1 stands for not
    // near.
    ext_nCellNearLimit.assign(nodes, -1);
    const float fRxLimit = static_cast<float>(nRxLimit);
    const float fTxLimit = static_cast<float>(nTxLimit);
    // Two thirds of the limit in integer arithmetic, widened so that doubling cannot overflow: a
    // limit of 50 gives 100 / 3 = 33.
    const float fRxNear = static_cast<float>(2 * static_cast<long long>(nRxLimit) / 3);
    const float fTxNear = static_cast<float>(2 * static_cast<long long>(nTxLimit) / 3);
    int failing = 0;
    for (int y = 0; y < nY; ++y) {
        for (int x = 0; x < nX; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * X + static_cast<std::size_t>(x);
            const auto [devRx, devTx] = deviationOf(x, y);
            // Stored before the skip below, so an unjudged column still shows its deviations while
            // its fail flag stays 0.
            maps.devRx[i] = TruncateDeviation(devRx);
            maps.devTx[i] = TruncateDeviation(devTx);
            if (bSkipLastRx && x == nX - 1) {
                continue; // the diff map's last Rx column is never judged
            }
            if (devRx > fRxNear || devTx > fTxNear) {
                ext_nCellNearLimit[i] = 1;
            }
            // Compares the untruncated values: with a limit of 50, 50.7 fails although the map
            // stores 50, and 50.0 passes. Only the fail flag preserves that difference.
            if (devRx > fRxLimit || devTx > fTxLimit) {
                maps.fail[i] = 1;
                ++failing;
            }
        }
    }
    return failing;
}

// Clearing keeps the reserved capacity, so the storage does not move, and it removes the previous
// panel's results.
void ClearCellMaps(CellMaps maps) {
    std::lock_guard lock(ext_mtxPanelResults);
    maps.devRx.clear();
    maps.devTx.clear();
    maps.fail.clear();
    ext_nCellNearLimit.clear();
}

} // namespace

long long LocalLineAverage(const std::vector<float>& line, int p) {
    const int n = static_cast<int>(line.size());
    if (p < 0 || p >= n) {
        return 0;
    }
    int from = 0;
    int to = 0;
    if (p == 0) {
        from = 0;
        to = 2;
    } else if (p == 1) {
        from = 0;
        to = 3;
    } else if (p == n - 2 && n - 2 > 1) {
        from = n - 4;
        to = n - 1;
    } else if (p == n - 1 && n - 1 > 1) {
        from = n - 3;
        to = n - 1;
    } else {
        from = p - 2;
        to = p + 2;
    }
    // Lines of fewer than four values: the window keeps only the values that exist.
    from = std::max(from, 0);
    to = std::min(to, n - 1);
    long long sum = 0;
    for (int k = from; k <= to; ++k) {
        sum += static_cast<long long>(line[static_cast<std::size_t>(k)]);
    }
    return sum / (to - from + 1); // truncates toward zero
}

// The average is a whole number but the node value keeps its fraction, so the result can be
// fractional.
float LocalLineDeviation(const std::vector<float>& line, int p) {
    if (p < 0 || p >= static_cast<int>(line.size())) {
        return 0.0f;
    }
    return std::fabs(static_cast<float>(LocalLineAverage(line, p)) -
                     line[static_cast<std::size_t>(p)]);
}

int CellSingleLimitTest(LinkContext& link, int nX, int nY, int nRxLimit, int nTxLimit) {
    const CellMaps maps{ext_nCellDevRxSingle, ext_nCellDevTxSingle, ext_nCellFailSingle};
    // Must precede the judging, whose lambda reads the link's lines: an Rx line is indexed by y, a
    // Tx line by x.
    BuildLineStatistics(link, SCAN_MODE_SINGLE, nX, nY);
    if (!PanelSizeFits(nX, nY)) {
        ClearCellMaps(maps);
        // The count matches that of a passing panel; the emptied lists tell the two apart.
        return 0;
    }
    return JudgeCells(nX, nY, nRxLimit, nTxLimit, false, maps, [&link](int x, int y) {
        const float devRx = LocalLineDeviation(link.vecRxLine[static_cast<std::size_t>(x)], y);
        const float devTx = LocalLineDeviation(link.vecTxLine[static_cast<std::size_t>(y)], x);
        return std::pair{devRx, devTx};
    });
}

int CellSingleLimitTest(LinkContext& link) {
    const PanelSize size = CurrentPanelSize();
    return CellSingleLimitTest(link, size.nX, size.nY, ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX,
                               ext_stConfig.nCELL_TEST_LIMIT_SINGLE_TX);
}

// Measures against the unrounded mean of the whole line rather than a local window, and leaves the
// last Rx column unjudged.
int CellDiffLimitTest(LinkContext& link, int nX, int nY, int nRxLimit, int nTxLimit) {
    const CellMaps maps{ext_nCellDevRxDiff, ext_nCellDevTxDiff, ext_nCellFailDiff};
    BuildLineStatistics(link, SCAN_MODE_DIFF, nX, nY);
    if (!PanelSizeFits(nX, nY)) {
        ClearCellMaps(maps);
        return 0;
    }
    return JudgeCells(nX, nY, nRxLimit, nTxLimit, true, maps, [&link](int x, int y) {
        const float value =
            link.vecRxLine[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)];
        const float devRx = std::fabs(link.vecRxMean[static_cast<std::size_t>(x)] - value);
        const float devTx = std::fabs(link.vecTxMean[static_cast<std::size_t>(y)] - value);
        return std::pair{devRx, devTx};
    });
}

int CellDiffLimitTest(LinkContext& link) {
    const PanelSize size = CurrentPanelSize();
    return CellDiffLimitTest(link, size.nX, size.nY, ext_stConfig.nCELL_TEST_LIMIT_DIFF_RX,
                             ext_stConfig.nCELL_TEST_LIMIT_DIFF_TX);
}

CellNodeMarks JudgeCellNode(std::span<const std::int32_t> devRx,
                            std::span<const std::int32_t> devTx,
                            std::span<const std::int32_t> counted, std::size_t i,
                            bool bUnjudgedColumn, int nRxLimit, int nTxLimit) {
    CellNodeMarks marks;
    if (bUnjudgedColumn) {
        return marks;
    }
    // A stored deviation equal to the limit may have been truncated from above it, so equality
    // counts as over only when the test flagged the node. Entries past the end of a shorter table
    // are not over.
    marks.bCounted = i < counted.size() && counted[i] == 1;
    const auto over = [&](std::span<const std::int32_t> deviations, int limit) {
        return i < deviations.size() &&
               (deviations[i] > limit || (marks.bCounted && deviations[i] == limit));
    };
    marks.bRx = over(devRx, nRxLimit);
    marks.bTx = over(devTx, nTxLimit);
    return marks;
}

namespace {

struct CellFindings {
    bool bDiff;
    CellLimits limits;
    std::span<const std::int32_t> devRx, devTx, counted;
};

// Any identifier other than the diff step selects the single mode's limits and lists.
CellFindings CellOf(const StepRecords& in, int id) {
    const bool diff = id == ENUM_TEST_STEP_TEST_CELL_DIFF;
    return {diff, CellTestLimits(in.Config(), diff), diff ? in.nCellDevRxDiff : in.nCellDevRxSingle,
            diff ? in.nCellDevTxDiff : in.nCellDevTxSingle,
            diff ? in.nCellFailDiff : in.nCellFailSingle};
}

} // namespace

void MarkCellNodes(const StepRecords& in, int id, NodeMarkSink& sink) {
    const CellFindings f = CellOf(in, id);
    MarkNodes(in, sink, [&](std::size_t i, int x, int, std::int64_t& value) {
        const CellNodeMarks marks = JudgeCellNode(
            f.devRx, f.devTx, f.counted, i, f.bDiff && x == in.nX - 1, f.limits.nRx, f.limits.nTx);
        if (!marks.Failed()) {
            return false;
        }
        // Rx takes precedence when both directions are over; when neither is, the Rx deviation is
        // reported if it exists, else 0.
        value = marks.bRx ? f.devRx[i]
                          : (marks.bTx ? f.devTx[i] : (HasEntry(f.devRx, i) ? f.devRx[i] : 0));
        return true;
    });
}

// An empty list yields no measurement instead of a 0. The maxima come from truncated deviations,
// so a failing 50.7 is reported as 50 against a limit of 50.
void MeasureCell(const StepRecords& in, int id, MeasureSink& sink) {
    const CellFindings f = CellOf(in, id);
    const auto largest = [](double v) { return v; };
    if (const auto rx = LargestOver(in, f.devRx, f.bDiff, largest)) {
        sink.Measured("rx_dev_max", *rx, std::nullopt, static_cast<double>(f.limits.nRx));
    }
    if (const auto tx = LargestOver(in, f.devTx, f.bDiff, largest)) {
        sink.Measured("tx_dev_max", *tx, std::nullopt, static_cast<double>(f.limits.nTx));
    }
}
