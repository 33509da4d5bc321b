/*
 * Builds each scenario mode's node map once, then produces frames from it on demand. The
 * constructor sums base and offsets, or takes an explicit map, into a wide map and a clamped copy.
 * BeginRead advances a per-mode counter, and NextFrame uses that counter to choose between zeros,
 * a plain frame and one with the unstable nodes raised. Noise comes from a per-mode generator
 * whose state carries over from frame to frame, so the same seed and sequence of calls give the
 * same frames.
 */
#include "panel_model.h"

#include <algorithm>

namespace kovsim {

namespace {

// splitmix64: small, fast and good enough for reproducible per-read noise.
std::uint64_t NextRandom(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::int16_t Clamp16(long value) {
    return static_cast<std::int16_t>(std::clamp(value, -32768L, 32767L));
}

} // namespace

PanelModel::PanelModel(const Scenario& scenario) : nX_(scenario.nX), nY_(scenario.nY) {
    const std::size_t nodes =
        static_cast<std::size_t>(std::max(nX_, 0)) * static_cast<std::size_t>(std::max(nY_, 0));
    for (const auto& [name, model] : scenario.frames) {
        Mode& mode = modes_[name];
        mode.model = model;
        mode.nNoiseState = model.nSeed;
        mode.vecBase.assign(nodes, 0);
        for (int y = 0; y < nY_; ++y) {
            for (int x = 0; x < nX_; ++x) {
                const int index = y * nX_ + x;
                const auto at = static_cast<std::size_t>(index);
                long value = 0;
                // An explicit map replaces base and offsets alike, and nodes past its end read 0.
                // Otherwise the offsets add up: base 100, Rx +5, Tx -2 and node +10 give 113.
                if (model.vecExplicitMap) {
                    const auto& map = *model.vecExplicitMap;
                    value = at < map.size() ? map[at] : 0;
                } else {
                    value = model.nBase;
                    if (auto rx = model.mapRxOffset.find(x); rx != model.mapRxOffset.end())
                        value += rx->second;
                    if (auto tx = model.mapTxOffset.find(y); tx != model.mapTxOffset.end())
                        value += tx->second;
                    if (auto node = model.mapNodeOffset.find(index);
                        node != model.mapNodeOffset.end())
                        value += node->second;
                }
                mode.vecBase[at] = value;
            }
        }
        // vecBase stays unclamped so that noise is added before the limit applies: 32770 with
        // noise -5 gives 32765, not 32762.
        mode.vecQuiet.reserve(nodes);
        for (long value : mode.vecBase)
            mode.vecQuiet.push_back(Clamp16(value));
    }
}

int PanelModel::ReadsOf(const std::string& mode) const {
    // A lookup with find adds no counter for a mode that was never read.
    const auto it = reads_.find(mode);
    return it == reads_.end() ? 0 : it->second;
}

void PanelModel::BeginRead(const std::string& mode) {
    ++reads_[mode];
}

std::vector<std::int16_t> PanelModel::NextFrame(const std::string& mode) {
    std::vector<std::int16_t> frame;
    NextFrame(mode, frame);
    return frame;
}

void PanelModel::NextFrame(const std::string& mode, std::vector<std::int16_t>& frame) {
    const std::size_t nodes = static_cast<std::size_t>(nX_) * static_cast<std::size_t>(nY_);
    int& begun = reads_[mode];
    // Storing 1 here makes a later BeginRead count as the second read, not the first.
    if (begun == 0)
        begun = 1;
    const int read = begun - 1;
    const auto it = modes_.find(mode);
    // With nZeroReads 2, read indices 0 and 1 give zeros, without unstable steps and without
    // advancing the noise generator.
    if (it == modes_.end() || read < it->second.model.nZeroReads) {
        frame.assign(nodes, 0); // a mode the scenario leaves out reads as zeros
        return;
    }
    const FrameModel& model = it->second.model;
    const std::vector<long>& base = it->second.vecBase;
    if (model.nNoise > 0) {
        std::uint64_t& noise = it->second.nNoiseState;
        // For nNoise 3 the span is 7: remainders 0 to 6, less 3, give -3 to 3.
        const std::uint64_t span = 2ULL * static_cast<std::uint64_t>(model.nNoise) + 1;
        frame.resize(nodes);
        for (std::size_t i = 0; i < nodes; ++i)
            frame[i] =
                Clamp16(base[i] + static_cast<long>(NextRandom(noise) % span) - model.nNoise);
    } else {
        frame = it->second.vecQuiet;
    }
    // Odd reads of an unstable node jump, so two consecutive reads always differ by the step.
    if (read % 2 == 1) {
        for (int index : model.vecUnstable) {
            auto& cell = frame[static_cast<std::size_t>(index)];
            // The sum is clamped again, so 32000 plus 1000 gives 32767.
            cell = Clamp16(static_cast<long>(cell) + model.nUnstableStep);
        }
    }
}

std::string FrameNameForTestMode(int testMode, std::uint16_t pid, bool bHasSingle3) {
    switch (testMode) {
    case 2:
        return "diff";
    case 3:
        return (pid >= 0x4000 && bHasSingle3) ? "single3" : "tdm";
    default:
        return "single"; // 1, and 0 (the normal mode) shows the single scan too
    }
}

} // namespace kovsim
