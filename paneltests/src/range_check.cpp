/*
 * Tests whether raw readings keep enough distance from zero and from a maximum. The RangeCheck
 * without parameters gathers mode, size and limits from shared state and configuration; the full
 * overload picks the mode's raw map and asks RangeNodeFails about each node. Readings go to a list
 * of their own per mode, but computed values and fail flags share one pair of lists, so a run in
 * either mode replaces them.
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

// Only these exact maximums carry a margin; with another value the margin is 0 and the limits
// shift accordingly.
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

bool RangeNodeFails(bool bDiff, long long m, bool bLastColumn, int nStrength, int nMaximum,
                    long long* pValue) {
    // 64-bit arithmetic: strength and maximum come from the configuration file and may be
    // anything.
    const long long d = RangeMargin(nMaximum);
    const long long S = nStrength;
    const long long M = nMaximum;
    long long value = 0;
    bool fails = false;
    // The upper test leaves the strength out. With maximum 4096 (margin 250) and strength 100,
    // 3900 fails with value 4150, 300 fails with -50, and 350 just passes with 0.
    if (!bDiff) {
        if (m + d > M) {
            fails = true;
            value = m + d;
        } else {
            value = m - d - S;
            fails = value < 0;
        }
    } else if (!bLastColumn) {
        // Here the strength counts at the top too: with the same numbers 3800 gives 4150 and
        // fails, though it would pass in single mode.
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
    if (pValue != nullptr) {
        *pValue = value;
    }
    return fails;
}

int RangeCheck(int nMode, int nX, int nY, int nStrength, int nMaximum) {
    // An unsupported mode or size also returns 0, and the lists then keep their earlier contents.
    if ((nMode != SCAN_MODE_SINGLE && nMode != SCAN_MODE_DIFF) || !PanelSizeFits(nX, nY)) {
        return 0;
    }
    const bool bDiff = nMode == SCAN_MODE_DIFF;
    const NodeMap& source = bDiff ? ext_nRawDiff : ext_nRawSingle;
    ResultList& data = bDiff ? ext_nRangeDataDiff : ext_nRangeDataSingle;
    const auto X = static_cast<std::size_t>(nX);
    const std::size_t nodes = X * static_cast<std::size_t>(nY);

    std::lock_guard lock(ext_mtxPanelResults);
    ext_nRangeValue.assign(nodes, 0);
    ext_nRangeFail.assign(nodes, 0);
    data.assign(nodes, 0);
    int failing = 0;
    for (std::size_t i = 0; i < nodes; ++i) {
        const long long m = source[i];
        long long value = 0;
        // Nodes are stored row by row, so with X = 4 the last column is nodes 3, 7, 11 and so on.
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
