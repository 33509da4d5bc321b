/*
 * Checks that a panel reads steadily by taking two raw frames and comparing them node by node,
 * with a limited number of attempts. Both frames pass through the shared ext_nRawFrame, so each is
 * copied out before the next read. Differences go to the caller's map and unstable nodes to
 * ext_nPreUnstable. The marking and measuring functions later report the same findings from
 * StepRecords, for the modes switched on there.
 */
#include "paneltests/preprocessing.h"
#include "station_model/trace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "paneltests/panel_size.h"
#include "paneltests/preprocessing_maps.h"

namespace {

// Looks at the panel's own nodes; entries of the map beyond them do not count.
bool AllZero(const NodeMap& frame, std::size_t nodes) {
    return std::all_of(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(nodes),
                       [](std::int32_t v) { return v == 0; });
}

} // namespace

// True as soon as one attempt has two non-zero frames and no node above the threshold; false for a
// size that does not fit or when the attempts run out. A flag in ext_nPreUnstable stays set
// through later attempts, also when one of them passes.
bool PreprocessCheck(const PreprocessDevice& device, int nX, int nY, int& nThreshold, int nDelayMs,
                     NodeMap& diffMap) {
    if (!PanelSizeFits(nX, nY)) {
        return false;
    }
    const auto nodes = static_cast<std::size_t>(nX) * static_cast<std::size_t>(nY);
    for (int attempt = 0; attempt < kPreprocessAttempts; ++attempt) {
        device.pause(nDelayMs);
        // A zero read must not leave an earlier attempt's or mode's differences behind.
        diffMap.fill(0);
        std::vector<std::int32_t> first(nodes, 0);
        std::vector<std::int32_t> second(nodes, 0);
        // Cleared before the read, so that a read that delivers nothing shows up as all zero and
        // not as the previous frame.
        ext_nRawFrame.fill(0);

        device.readFrame(1, false);
        std::copy_n(ext_nRawFrame.begin(), nodes, first.begin());
        if (AllZero(ext_nRawFrame, nodes)) {
            DebugTrace("data zero!!!!! Error!!!!\n");
            std::fflush(stdout);
            continue;
        }
        ext_nRawFrame.fill(0);
        device.readFrame(0, true);
        std::copy_n(ext_nRawFrame.begin(), nodes, second.begin());
        if (AllZero(ext_nRawFrame, nodes)) {
            continue;
        }

        // nThreshold is the caller's variable, so the default put in for 0 is visible there
        // afterwards.
        if (nThreshold == 0) {
            nThreshold = kDefaultPreThreshold;
        }
        const long long threshold = nThreshold;
        int unstable = 0;
        for (std::size_t i = 0; i < nodes; ++i) {
            // Widened to 64 bits because two 32-bit values can lie up to 4294967295 apart. The map
            // stores at most 2147483647, while the comparison below uses the full difference.
            const long long difference =
                std::llabs(static_cast<long long>(first[i]) - static_cast<long long>(second[i]));
            diffMap[i] = static_cast<std::int32_t>(std::min<long long>(difference, INT32_MAX));
            if (difference > threshold) {
                ext_nPreUnstable[i] = 1;
                ++unstable;
            }
        }
        // The second read has overwritten the shared frame; this puts the first one back for
        // whoever reads it next.
        std::copy(first.begin(), first.end(), ext_nRawFrame.begin());
        if (unstable == 0) {
            return true;
        }
        device.pause(nDelayMs);
    }
    return false;
}

namespace {

struct PreprocessedMode {
    int nOn;
    std::span<const std::int32_t> map;
    const char* name;
};

// One fixed entry for each mode, with its switch, differences and figure name; the users of the
// list skip a mode whose switch is 0.
std::array<PreprocessedMode, 3> PreprocessedModes(const StepRecords& in) {
    return {{{in.Config().nIsSINGLE, in.nPreDiffSingle, "read_diff_max_single"},
             {in.Config().nIsDIFF, in.nPreDiffDiff, "read_diff_max_diff"},
             {in.Config().nIsTDM, in.nPreDiffTdm, "read_diff_max_tdm"}}};
}

} // namespace

void MarkPreprocessingNodes(const StepRecords& in, int, NodeMarkSink& sink) {
    const std::array<PreprocessedMode, 3> modes = PreprocessedModes(in);
    MarkNodes(in, sink, [&](std::size_t i, int, int, std::int64_t& value) {
        if (!HasEntry(in.nPreUnstable, i) || in.nPreUnstable[i] == 0) {
            return false;
        }
        // The largest difference of the modes that ran.
        for (const PreprocessedMode& mode : modes) {
            if (mode.nOn != 0 && HasEntry(mode.map, i)) {
                value = std::max<std::int64_t>(value, std::llabs(mode.map[i]));
            }
        }
        return true;
    });
}

void MeasurePreprocessing(const StepRecords& in, int, MeasureSink& sink) {
    for (const PreprocessedMode& mode : PreprocessedModes(in)) {
        if (mode.nOn == 0) {
            continue;
        }
        // Empty when there is nothing to compare, and then the mode gets no figure at all. The
        // modes share one threshold as their upper limit.
        const auto most = LargestOver(in, mode.map, false, [](double v) { return std::fabs(v); });
        if (most) {
            sink.Measured(mode.name, *most, std::nullopt, static_cast<double>(in.nPreThreshold));
        }
    }
}
