// The colours of node pictures: the raw data view paints a panel's nodes with them, and the
// line's report paints its node-failure heat maps with the same scale, so that a picture
// means the same wherever it is seen. Plain data.
#pragma once

struct NodeRgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

inline constexpr NodeRgb kNodeFail{255, 128, 255};      // unstable, open or short
inline constexpr NodeRgb kNodePass{0, 182, 192};        // good
inline constexpr NodeRgb kNodeNotJudged{180, 180, 180}; // no verdict for the node
inline constexpr NodeRgb kNodeWithin{40, 180, 40};      // sensing: within the limit
inline constexpr NodeRgb kNodeAbove{155, 70, 70};       // sensing: above +limit
inline constexpr NodeRgb kNodeBelow{70, 0, 0};          // sensing: below -limit
inline constexpr NodeRgb kNodeCheckFail{255, 127, 39};  // cell limit / range check failed
inline constexpr NodeRgb kNodeCheckPass{34, 177, 76};   // cell limit / range check passed
inline constexpr NodeRgb kNodeOutline{240, 240, 240};   // the line between nodes

// The heat-map scale of node failures: a node that never failed is "good"; one that failed
// is drawn between a tint of the pass colour toward the fail colour (one failure) and the
// fail colour itself (the node that failed most), so a single failure never looks good.
constexpr NodeRgb NodeFailureColour(long long count, long long most) {
    if (count <= 0 || most <= 0) {
        return kNodePass;
    }
    const double share =
        count >= most ? 1.0 : static_cast<double>(count) / static_cast<double>(most);
    const double t = 0.35 + 0.65 * share;
    auto mix = [t](int from, int to) { return static_cast<int>(from + (to - from) * t + 0.5); };
    return NodeRgb{mix(kNodePass.r, kNodeFail.r), mix(kNodePass.g, kNodeFail.g),
                   mix(kNodePass.b, kNodeFail.b)};
}
