// Reference values and limits learned from the node maps of known good panels: per node a
// robust centre (the median) and spread (the median absolute deviation, scaled to a standard
// deviation), so that one odd panel neither moves a reference nor widens a limit. Panels that
// lie outside the limits the whole set gives are left out, and the figures are learned again
// from the rest. Plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The MAD of a normal distribution times this is its standard deviation.
inline constexpr double kMadToSigma = 1.4826;

struct LearnSettings {
    double dSigma = 6.0; // half-width of a min/max window in learned standard deviations
    int nFloor = 20;     // the smallest half-width, in counts (a node that never moved)
};

// Whether a node's window is held at the floor (its spread alone would make it narrower).
inline bool HeldByFloor(double spread, const LearnSettings& settings) {
    return settings.dSigma * spread < static_cast<double>(settings.nFloor);
}

// One good panel: its barcode and one node map per mode (empty when the mode was not read).
struct PanelSample {
    std::string strBarcode;
    std::vector<std::int32_t> vecSingle;
    std::vector<std::int32_t> vecDiff;
};

// What one mode learned, per node.
struct ModeReference {
    bool bLearned = false;
    std::vector<double> vecMedian;
    std::vector<double> vecSpread;       // kMadToSigma x MAD
    std::vector<std::int32_t> vecCentre; // the median rounded: the sensing reference
    std::vector<std::int32_t> vecMin;    // floor(median - half-width)
    std::vector<std::int32_t> vecMax;    // ceil(median + half-width)
    // Over the panels kept: the largest |value - centre| (what Ref-Single or Ref-Diff would
    // see) and the largest |value - centre| outside the last Rx column (Ref-Diff skips it).
    std::int64_t nLargestDeviation = 0;
    std::int64_t nLargestJudgedDiffDeviation = 0;
};

// The node of a left-out panel farthest outside the window all panels gave.
struct OutlierNode {
    const char* pszMode = "single"; // "single" or "diff"
    std::size_t nNode = 0;          // y * X + x
    std::int32_t nValue = 0;
    std::int32_t nMin = 0;
    std::int32_t nMax = 0;
};

struct LearnedReferences {
    LearnSettings settings; // what the windows were learned with
    int nX = 0;
    int nY = 0;
    ModeReference single;
    ModeReference diff;
    std::vector<std::string> vecOutliers;     // barcodes of the panels left out, in input order
    std::vector<OutlierNode> vecOutlierWorst; // each one's worst node, in the same order
    std::size_t nPanelsUsed = 0;
};

// The median of values (the mean of the two middle ones for an even count); 0 when empty.
double Median(std::vector<double> values);

// Learns both modes from panels of X x Y nodes. Each mode is learned when every panel has its
// map and left unlearned when none has; every map holds X*Y values (the caller checks).
LearnedReferences LearnReferences(const std::vector<PanelSample>& panels, int nX, int nY,
                                  const LearnSettings& settings);
