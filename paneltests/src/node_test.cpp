/*
 * Judges node readings against a minimum and a maximum map and counts the nodes outside them.
 * RunOsNodeTest checks mode and panel size, loads both limit maps from the configured files and
 * then calls CompareOsNodes, which uses whatever limits are loaded at that moment. A result of -1
 * means no verdict was reached, while 0 means no node failed.
 */
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "config/test_config.h"
#include "paneltests/line_test.h"
#include "paneltests/panel_results_lock.h"
#include "paneltests/panel_size.h"
#include "paneltests/reference_files.h"
#include "paneltests/reference_maps.h"
#include "paneltests/scan_mode.h"

int CompareOsNodes(int nMode, int nNodes) {
    OsNodeResult* result = OsNodeResultOfMode(nMode);
    if (result == nullptr || nNodes < 0 || nNodes > kNodeMapCapacity) {
        return -1;
    }
    const NodeMap& minimum = nMode == SCAN_MODE_SINGLE ? ext_nRefMinSingle : ext_nRefMinDiff;
    const NodeMap& maximum = nMode == SCAN_MODE_SINGLE ? ext_nRefMaxSingle : ext_nRefMaxDiff;
    std::lock_guard lock(ext_mtxPanelResults);
    result->vecNodeResult.assign(static_cast<std::size_t>(nNodes), 0);
    int failing = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(nNodes); ++k) {
        // 64-bit differences: a reference file may hold any 32-bit value.
        const long long value = result->nNodeMap[k];
        long long outside = 0;
        if (value < minimum[k]) {
            // The excess is signed and both limits count as inside: with limits 100 and 200, a
            // reading of 90 stores -10, 230 stores 30 and 200 stores 0.
            outside = value - minimum[k];
        } else if (value > maximum[k]) {
            outside = value - maximum[k];
        }
        if (outside != 0) {
            ++failing;
            outside = std::clamp<long long>(outside, INT32_MIN, INT32_MAX);
        }
        result->vecNodeResult[k] = static_cast<std::int32_t>(outside);
    }
    return failing;
}

int RunOsNodeTest(int nMode) {
    const PanelSize size = CurrentPanelSize();
    if (OsNodeResultOfMode(nMode) == nullptr || !PanelSizeFits(size)) {
        return -1;
    }
    const bool bSingle = nMode == SCAN_MODE_SINGLE;
    // A failed load can already have replaced the minimum map, so stopping here avoids judging
    // against a mixed pair.
    if (!LoadOsReferenceMaps(
            nMode,
            bSingle ? ext_stConfig.strSENSING1_OS_MIN_Path : ext_stConfig.strSENSING2_OS_MIN_Path,
            bSingle ? ext_stConfig.strSENSING1_OS_MAX_Path : ext_stConfig.strSENSING2_OS_MAX_Path,
            size.nX, size.nY)) {
        return -1;
    }
    return CompareOsNodes(nMode, size.Nodes());
}
