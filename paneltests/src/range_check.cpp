/*
 * Checks that the raw value of each node keeps enough distance from both ends of its range, in the
 * single or the diff map. RangeCheck applies RangeNodeFails node by node and stores the raw data
 * per mode, but the fail flags and range values in lists that both modes share. A later check
 * therefore replaces the flags of an earlier one, and MarkRangeNodes judges the earlier one again
 * from its stored data. MeasureRange reports the extremes against the same window.
 */
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "config/test_config.h"
#include "paneltests/cell_range_maps.h"
#include "paneltests/cell_test.h"
#include "paneltests/panel_size.h"
#include "paneltests/preprocessing_maps.h"
#include "paneltests/scan_mode.h"
#include "station_model/run_state.h"

// The maximum must match exactly: 4096 gives a margin of 250, while 4095 gives 0.
int RangeMargin(int nMaximum) {
    switch (nMaximum) {
    case 4096:
        return 250;
    case 8192:
        return 500;
    case 16383:
        return 1000;
    default:
        return 0;
    }
}

// With maximum 4096 and strength 300 the margin is 250, so a single-mode node passes from 550 to
// 3846. At 549 the value is -1, at 3847 it is 4097, and both fail. The value handed out is thus
// the sum that passed the maximum or, otherwise, the distance from the lower bound.
bool RangeNodeFails(bool bDiff, long long m, bool bLastColumn, int nStrength, int nMaximum,
                    long long* pValue) {
    // 64-bit arithmetic: strength and maximum come from the configuration file and may be
    // anything.
    const long long d = RangeMargin(nMaximum);
    const long long S = nStrength;
    const long long M = nMaximum;
    long long value = 0;
    bool fails = false;
    if (!bDiff) {
        if (m + d > M) {
            fails = true;
            value = m + d;
        } else {
            value = m - d - S;
            fails = value < 0;
        }
    } else if (!bLastColumn) {
        // In the diff map the strength counts at the upper end too, which lowers the highest
        // passing value of the same example to 3546.
        if (m + d + S > M) {
            fails = true;
            value = m + d + S;
        } else {
            value = m - d - S;
            fails = value < 0;
        }
    } else {
        value = m + d + S; // the last Rx column of the diff map is never judged
    }
    // A caller that wants just the verdict may pass a null pointer.
    if (pValue != nullptr) {
        *pValue = value;
    }
    return fails;
}

// Returns the number of failing nodes. Another mode or a size that does not fit returns 0 before
// the lists are touched, so they keep the previous check's contents.
int RangeCheck(int nMode, int nX, int nY, int nStrength, int nMaximum) {
    if ((nMode != SCAN_MODE_SINGLE && nMode != SCAN_MODE_DIFF) || !PanelSizeFits(nX, nY)) {
        return 0;
    }
    const bool bDiff = nMode == SCAN_MODE_DIFF;
    const NodeMap& source = bDiff ? ext_nRawDiff : ext_nRawSingle;
    ResultList& data = bDiff ? ext_nRangeDataDiff : ext_nRangeDataSingle;
    const auto X = static_cast<std::size_t>(nX);
    const std::size_t nodes = X * static_cast<std::size_t>(nY);

    // Held until the return, so that a reader taking the same lock never meets half-filled lists.
    std::lock_guard lock(ext_mtxPanelResults);
    ext_nRangeValue.assign(nodes, 0);
    ext_nRangeFail.assign(nodes, 0);
    data.assign(nodes, 0);
    int failing = 0;
    for (std::size_t i = 0; i < nodes; ++i) {
        const long long m = source[i];
        long long value = 0;
        // The remainder picks out the last column: with X = 3 these are nodes 2, 5, 8 and so on.
        const bool fails = RangeNodeFails(bDiff, m, i % X == X - 1, nStrength, nMaximum, &value);
        data[i] = static_cast<std::int32_t>(m);
        // The stored range value saturates at 32 bits.
        ext_nRangeValue[i] =
            static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
        if (fails) {
            ext_nRangeFail[i] = 1;
            ++failing;
        }
    }
    return failing;
}

int RangeCheck() {
    const PanelSize size = CurrentPanelSize();
    return RangeCheck(ext_nScanMode, size.nX, size.nY, ext_stConfig.nRANGECHK_STRENGTH,
                      ext_stConfig.nRANGECHK_MAXIMUM);
}

namespace {

// The range check of the run that ran last: it owns the fail flags.
int LastRangeCheck(const StepRecords& in) {
    // Stays -1 when no range check ran. Each match overwrites the one before, so the latest in
    // step order remains.
    int last = -1;
    for (const int id : in.vecStepOrder) {
        if ((id == ENUM_TEST_STEP_TEST_RANGE_SINGLE || id == ENUM_TEST_STEP_TEST_RANGE_DIFF) &&
            in.Ran(id)) {
            last = id;
        }
    }
    return last;
}

} // namespace

void MarkRangeNodes(const StepRecords& in, int id, NodeMarkSink& sink) {
    const bool diff = id == ENUM_TEST_STEP_TEST_RANGE_DIFF;
    const bool judgedLast = id == LastRangeCheck(in);
    const std::span<const std::int32_t> data = diff ? in.nRangeDataDiff : in.nRangeDataSingle;
    MarkNodes(in, sink, [&](std::size_t i, int x, int, std::int64_t& value) {
        if (!HasEntry(data, i)) {
            return false;
        }
        value = data[i];
        // The flags belong to the check that ran last, so they are used for that one alone. For
        // another one the verdict is worked out again from its own data and the configured limits.
        if (judgedLast) {
            return HasEntry(in.nRangeFail, i) && in.nRangeFail[i] == 1;
        }
        return RangeNodeFails(diff, data[i], x == in.nX - 1, in.Config().nRANGECHK_STRENGTH,
                              in.Config().nRANGECHK_MAXIMUM);
    });
}

void MeasureRange(const StepRecords& in, int id, MeasureSink& sink) {
    const bool diff = id == ENUM_TEST_STEP_TEST_RANGE_DIFF;
    const std::span<const std::int32_t> data = diff ? in.nRangeDataDiff : in.nRangeDataSingle;
    const auto most = LargestOver(in, data, diff, [](double v) { return v; });
    // Finds the smallest value as the largest negated one: 700 and 900 give -700, and the sign is
    // turned back when it is reported.
    const auto least = LargestOver(in, data, diff, [](double v) { return -v; });
    if (!most || !least) {
        return;
    }
    // The values a node may take and pass: margin + strength up to the maximum less the
    // margin (less the strength too in the diff map).
    const TestConfig& c = in.Config();
    const double margin = RangeMargin(c.nRANGECHK_MAXIMUM);
    // These bounds follow from RangeNodeFails and must change together with it. Maximum 4096 and
    // strength 300 give 550 to 3846, or 550 to 3546 in the diff map.
    const double low = margin + c.nRANGECHK_STRENGTH;
    const double high = c.nRANGECHK_MAXIMUM - margin - (diff ? c.nRANGECHK_STRENGTH : 0);
    sink.Measured("value_min", -*least, low, high);
    sink.Measured("value_max", *most, low, high);
}
