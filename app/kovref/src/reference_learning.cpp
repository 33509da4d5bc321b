/*
 * Learns a median and a window of values for each node of the grid, in two passes over the panel
 * samples. The first pass uses all panels; a panel with even one node outside the resulting
 * windows loses its flag in `use`, and the second pass learns the final windows from the panels
 * still flagged. The single and diff maps run through the same helpers, told apart by a function
 * pointer. They share the one flag per panel, so an outlier in either map removes the panel from
 * both.
 */
#include "app/kovref/reference_learning.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using MapOf = const std::vector<std::int32_t>& (*)(const PanelSample&);

const std::vector<std::int32_t>& SingleOf(const PanelSample& panel) {
    return panel.vecSingle;
}
const std::vector<std::int32_t>& DiffOf(const PanelSample& panel) {
    return panel.vecDiff;
}

// Casting a double beyond the int32 range is undefined behaviour, so the value is limited before
// the cast.
std::int32_t Clamp32(double value) {
    return static_cast<std::int32_t>(
        std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// Median, spread and window per node over the panels whose `use` flag is set.
ModeReference LearnMode(const std::vector<PanelSample>& panels, const std::vector<bool>& use,
                        MapOf mapOf, std::size_t nodes, const LearnSettings& settings) {
    ModeReference mode;
    mode.bLearned = true;
    mode.vecMedian.resize(nodes);
    mode.vecSpread.resize(nodes);
    mode.vecCentre.resize(nodes);
    mode.vecMin.resize(nodes);
    mode.vecMax.resize(nodes);
    std::vector<double> values;
    values.reserve(panels.size());
    for (std::size_t k = 0; k < nodes; ++k) {
        values.clear();
        for (std::size_t p = 0; p < panels.size(); ++p) {
            if (use[p]) {
                values.push_back(static_cast<double>(mapOf(panels[p])[k]));
            }
        }
        const double median = Median(values);
        // The samples are overwritten by their distances from the median; the median of those is
        // the MAD. For 10, 12, 13, 14, 40 the median is 13, the distances are 3, 1, 0, 1, 27 and
        // the MAD is 1, so the stray 40 hardly widens the window.
        for (double& value : values) {
            value = std::fabs(value - median);
        }
        const double spread = kMadToSigma * Median(values);
        // Without the floor, a node that reads the same on all panels would have spread 0 and a
        // window one value wide.
        const double halfWidth =
            std::max(settings.dSigma * spread, static_cast<double>(settings.nFloor));
        mode.vecMedian[k] = median;
        mode.vecSpread[k] = spread;
        mode.vecCentre[k] = Clamp32(std::round(median));
        // Rounded outwards, so that whole numbers never narrow the window: median 12.5 with half
        // width 3 gives 9 .. 16.
        mode.vecMin[k] = Clamp32(std::floor(median - halfWidth));
        mode.vecMax[k] = Clamp32(std::ceil(median + halfWidth));
    }
    return mode;
}

// The node farthest outside the mode's windows (distance 0: none is outside).
long long WorstOutside(const std::vector<std::int32_t>& map, const ModeReference& mode,
                       const char* name, OutlierNode& worst) {
    long long most = 0;
    for (std::size_t k = 0; k < map.size(); ++k) {
        // Widened first, as the difference of two int32 values can overflow. Inside the window
        // neither figure is positive: for 10 .. 20, a value of 23 gives -13 and 3, hence distance
        // 3.
        const long long below = static_cast<long long>(mode.vecMin[k]) - map[k];
        const long long above = static_cast<long long>(map[k]) - mode.vecMax[k];
        const long long distance = std::max(below, above);
        // Strictly greater, so the first of equally distant nodes is kept and `worst` stays
        // untouched when nothing is outside.
        if (distance > most) {
            most = distance;
            worst = OutlierNode{name, k, map[k], mode.vecMin[k], mode.vecMax[k]};
        }
    }
    return most;
}

// Needs the centres that LearnMode has filled in, and counts only panels still in use.
void Deviations(const std::vector<PanelSample>& panels, const std::vector<bool>& use, MapOf mapOf,
                int nX, ModeReference& mode) {
    for (std::size_t p = 0; p < panels.size(); ++p) {
        if (!use[p]) {
            continue;
        }
        const auto& map = mapOf(panels[p]);
        for (std::size_t k = 0; k < map.size(); ++k) {
            const std::int64_t deviation =
                std::llabs(static_cast<std::int64_t>(map[k]) - mode.vecCentre[k]);
            mode.nLargestDeviation = std::max(mode.nLargestDeviation, deviation);
            // The last column (x = nX - 1) is left out of this second figure: with nX = 4, node 7
            // has 7 % 4 = 3 and is skipped.
            if (static_cast<int>(k % static_cast<std::size_t>(nX)) != nX - 1) {
                mode.nLargestJudgedDiffDeviation =
                    std::max(mode.nLargestJudgedDiffDeviation, deviation);
            }
        }
    }
}

} // namespace

// Takes a copy, because nth_element reorders the values.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) {
        return upper;
    }
    // nth_element has put nothing larger than `upper` in front of it, so the lower middle value is
    // the maximum of that part. For 4, 1, 3, 2 the upper is 3, the lower 2 and the result 2.5.
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<long>(middle));
    return (lower + upper) / 2.0;
}

LearnedReferences LearnReferences(const std::vector<PanelSample>& panels, int nX, int nY,
                                  const LearnSettings& settings) {
    LearnedReferences learned;
    learned.settings = settings;
    learned.nX = nX;
    learned.nY = nY;
    if (panels.empty() || nX < 1 || nY < 1) {
        return learned;
    }
    const std::size_t nodes = static_cast<std::size_t>(nX) * static_cast<std::size_t>(nY);
    // The first panel decides which maps are learned; the others must carry the same ones, with nX
    // * nY values each.
    const bool hasSingle = !panels.front().vecSingle.empty();
    const bool hasDiff = !panels.front().vecDiff.empty();
    std::vector<bool> use(panels.size(), true);

    // First from every panel; a panel outside those windows sits outside the rest.
    ModeReference single;
    ModeReference diff;
    if (hasSingle) {
        single = LearnMode(panels, use, &SingleOf, nodes, settings);
    }
    if (hasDiff) {
        diff = LearnMode(panels, use, &DiffOf, nodes, settings);
    }
    for (std::size_t p = 0; p < panels.size(); ++p) {
        OutlierNode worstSingle;
        OutlierNode worstDiff;
        const long long outSingle =
            hasSingle ? WorstOutside(panels[p].vecSingle, single, "single", worstSingle) : 0;
        const long long outDiff =
            hasDiff ? WorstOutside(panels[p].vecDiff, diff, "diff", worstDiff) : 0;
        // Clearing a flag does not change the provisional windows, so the order of the panels has
        // no influence on who is dropped.
        if (outSingle > 0 || outDiff > 0) {
            use[p] = false;
            learned.vecOutliers.push_back(panels[p].strBarcode);
            // Kept in step with vecOutliers: the same index means the same panel. On a tie the
            // single map's node is named.
            learned.vecOutlierWorst.push_back(outSingle >= outDiff ? worstSingle : worstDiff);
        }
    }
    learned.nPanelsUsed = static_cast<std::size_t>(std::count(use.begin(), use.end(), true));
    if (learned.nPanelsUsed == 0) {
        return learned;
    }
    if (hasSingle) {
        learned.single = LearnMode(panels, use, &SingleOf, nodes, settings);
        Deviations(panels, use, &SingleOf, nX, learned.single);
    }
    if (hasDiff) {
        learned.diff = LearnMode(panels, use, &DiffOf, nodes, settings);
        Deviations(panels, use, &DiffOf, nX, learned.diff);
    }
    return learned;
}
