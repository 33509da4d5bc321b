// The simulated panel: the node maps each test mode returns, read after read.
#pragma once

#include "scenario.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kovsim {

class PanelModel {
public:
    PanelModel(const Scenario& scenario);

    // A read of a mode begins each time the station enters its test mode (or configures
    // the bridge's scan): the frames it takes until the next entry belong to that read.
    // zero_reads and unstable count reads, so that they show in the last frame the station
    // keeps whatever [OS_TEST_WAIT] is; noise is drawn afresh for every frame.
    void BeginRead(const std::string& mode);
    // The next frame of a test mode ("single", "diff", "tdm", "single3"). X*Y values, node
    // (x, y) at y*X + x, each within a signed 16-bit range. A frame taken before any read
    // began belongs to the first read.
    std::vector<std::int16_t> NextFrame(const std::string& mode);
    // The same into frame, whose storage is kept (a frame per raw block read at no cost).
    void NextFrame(const std::string& mode, std::vector<std::int16_t>& frame);

    // Reads begun so far of a mode.
    int ReadsOf(const std::string& mode) const;

private:
    // A mode of the scenario: its model, its node map before noise (worked out once, as
    // the sums of base and offsets never change) and its noise generator's state.
    struct Mode {
        FrameModel model;
        std::vector<long> vecBase;
        std::vector<std::int16_t> vecQuiet; // the frame itself when there is no noise
        std::uint64_t nNoiseState = 0;
    };

    int nX_;
    int nY_;
    std::map<std::string, Mode> modes_;
    std::map<std::string, int> reads_;
};

// The scenario's frame-model name for a test mode number; pid decides whether mode 3 is
// the TDM scan or the single variant of the newer chips.
std::string FrameNameForTestMode(int testMode, std::uint16_t pid, bool bHasSingle3);

} // namespace kovsim
