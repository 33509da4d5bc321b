/*
 * Judges sensed nodes by how far they lie from a reference map. CompareSensingData writes the
 * deviation map of the chosen mode and counts the nodes beyond the limit. MarkSensingNodes and
 * MeasureSensing later work from the stored deviations in StepRecords, with SensingOf picking map
 * and limit for the step.
 */
#include "paneltests/sensing_test.h"
#include "station_model/trace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "config/test_config.h"
#include "paneltests/panel_size.h"
#include "paneltests/reference_maps.h"
#include "paneltests/scan_mode.h"
#include "paneltests/sensing_maps.h"
#include "station_model/run_state.h"

// Returns the number of nodes beyond nLimit. A size that does not fit, or a mode other than single
// and diff, gives 0 and leaves the deviation maps untouched.
int CompareSensingData(int nMode, int nX, int nY, int nLimit) {
    DebugTrace("X : %d, Y :  %d \n", nX, nY);
    std::fflush(stdout);
    if (!PanelSizeFits(nX, nY)) {
        return 0;
    }
    const NodeMap* data = nullptr;
    const NodeMap* reference = nullptr;
    NodeMap* deviation = nullptr;
    if (nMode == SCAN_MODE_SINGLE) {
        data = &ext_nSenseSingle;
        reference = &ext_nRefSingle;
        deviation = &ext_nSenseDevSingle;
    } else if (nMode == SCAN_MODE_DIFF) {
        data = &ext_nSenseDiff;
        reference = &ext_nRefDiff;
        deviation = &ext_nSenseDevDiff;
    } else {
        return 0;
    }
    const auto X = static_cast<std::size_t>(nX);
    const std::size_t nodes = X * static_cast<std::size_t>(nY);
    int failing = 0;
    for (std::size_t i = 0; i < nodes; ++i) {
        // The last Rx column of the diff map carries no difference of its own.
        if (nMode == SCAN_MODE_DIFF && i % X == X - 1) {
            // Nodes are stored row by row, so with X = 4 this skips i = 3, 7, 11 and so on. Their
            // deviation entries keep their former values.
            continue;
        }
        // Widened before subtracting, since 2000000000 - (-2000000000) does not fit 32 bits. The
        // map then stores INT32_MAX, while the limit is checked against the full 4000000000.
        const long long e = static_cast<long long>((*data)[i]) - (*reference)[i];
        (*deviation)[i] = static_cast<std::int32_t>(std::clamp<long long>(e, INT32_MIN, INT32_MAX));
        // The limit itself still passes: with 100, deviations of 100 and -100 are fine and 101
        // counts.
        if (std::llabs(e) > nLimit) {
            ++failing;
        }
    }
    return failing;
}

int CompareSensingData() {
    // Read once, so that the limit and the maps belong to the same mode.
    const int mode = ext_nScanMode;
    const PanelSize size = CurrentPanelSize();
    const int limit =
        mode == SCAN_MODE_DIFF ? ext_stConfig.nSENSING2_LIMIT : ext_stConfig.nSENSING1_LIMIT;
    return CompareSensingData(mode, size.nX, size.nY, limit);
}

namespace {

struct SensingFindings {
    std::span<const std::int32_t> deviation;
    int nLimit;
    bool bDiff;
};

// An id other than the diff step's is treated as the single one.
SensingFindings SensingOf(const StepRecords& in, int id) {
    const bool diff = id == ENUM_TEST_STEP_TEST_REF_DIFF;
    return {diff ? in.nSenseDevDiff : in.nSenseDevSingle,
            diff ? in.Config().nSENSING2_LIMIT : in.Config().nSENSING1_LIMIT, diff};
}

} // namespace

void MarkSensingNodes(const StepRecords& in, int id, NodeMarkSink& sink) {
    const SensingFindings f = SensingOf(in, id);
    MarkNodes(in, sink, [&](std::size_t i, int x, int, std::int64_t& value) {
        // The diff map's last Rx column is never judged.
        if ((f.bDiff && x == in.nX - 1) || !HasEntry(f.deviation, i)) {
            return false;
        }
        // The value is 64 bits wide, so even a stored INT32_MIN has a valid absolute value.
        value = f.deviation[i];
        return std::llabs(value) > f.nLimit;
    });
}

void MeasureSensing(const StepRecords& in, int id, MeasureSink& sink) {
    const SensingFindings f = SensingOf(in, id);
    const auto most = LargestOver(in, f.deviation, f.bDiff, [](double v) { return std::fabs(v); });
    // Without a largest deviation no row is sent, as a 0 would look like a perfect result.
    if (most) {
        sink.Measured("ref_dev_max", *most, std::nullopt, static_cast<double>(f.nLimit));
    }
}
