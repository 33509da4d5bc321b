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

    // The next frame of a test mode ("single", "diff", "tdm", "single3"); counts one read
    // of that mode. X*Y values, node (x, y) at y*X + x, each within a signed 16-bit range.
    std::vector<std::int16_t> NextFrame(const std::string& mode);

    int ReadsOf(const std::string& mode) const;

private:
    int nX_;
    int nY_;
    std::map<std::string, FrameModel> models_;
    std::map<std::string, int> reads_;
    std::map<std::string, std::uint64_t> noiseState_;
};

// The scenario's frame-model name for a test mode number; pid decides whether mode 3 is
// the TDM scan or the single variant of the newer chips.
std::string FrameNameForTestMode(int testMode, std::uint16_t pid, bool bHasSingle3);

} // namespace kovsim
