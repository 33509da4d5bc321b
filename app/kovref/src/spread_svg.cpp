/*
 * Draws the learned spread of each node as an SVG heat map, one picture per learned mode, side by
 * side. The layout is worked out first, then the largest spread over all modes, because each
 * colour is chosen relative to it; only then is the text appended, from top to bottom. Each
 * picture gets a caption, its cells with tooltips, dots on cells whose window comes from the
 * floor, axis labels and a legend. With no mode learned the result is still a complete SVG,
 * holding the title and a short notice.
 */
#include "app/kovref/spread_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "results/yield_report.h"
#include "station_model/node_palette.h"

namespace {

// Two digits per channel, padded with zero, as the six-digit colour form needs: 5 becomes 05.
std::string Rgb(NodeRgb colour) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

std::string Fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The scale counts tenths of a count, so that a spread of 0.3 is not painted as none.
long long Tenths(double spread) {
    // Rounded to the nearest tenth: 0.3 becomes 3, while 0.04 becomes 0 and is coloured like no
    // spread.
    return static_cast<long long>(std::llround(spread * 10.0));
}

// Pixels. From the top the picture holds a margin, two rows of kCaption (title and caption), the
// grid, the axis label, the legend and a margin; the height below is the sum of these, so a new
// row must be added there too.
constexpr int kMargin = 20;
constexpr int kCaption = 24;
constexpr int kLegend = 58;
constexpr int kAxis = 16;

// One picture of the drawing, not a measured panel. `mode` points into the caller's
// LearnedReferences and owns nothing.
struct Panel {
    const char* pszName;
    const ModeReference* mode;
};

} // namespace

std::string SpreadHeatMapSvg(const LearnedReferences& learned, const std::string& title) {
    std::vector<Panel> panels;
    if (learned.single.bLearned) {
        panels.push_back({"Single", &learned.single});
    }
    if (learned.diff.bLearned) {
        panels.push_back({"Diff", &learned.diff});
    }
    // At least 1, so that the cell size can be divided out even when nothing was learned.
    const int X = std::max(learned.nX, 1);
    const int Y = std::max(learned.nY, 1);
    // Cells of 4 to 16 pixels: the largest panel still fits a screen side by side.
    const int cell = std::clamp(480 / std::max(X, Y), 4, 16);
    // For 40 by 20 nodes a cell is 480 / 40 = 12 pixels and the grid 480 by 240. For 200 nodes
    // across, 480 / 200 = 2 is raised to 4, so the grid grows to 800.
    const int gridW = X * cell;
    const int gridH = Y * cell;
    // A small grid still leaves room for the legend, whose swatches start at 0, 70 and 140 pixels.
    const int panelW = std::max(gridW, 220);
    // Counts at least one picture, so that the notice for an empty result has a width to stand in.
    const int width =
        kMargin + static_cast<int>(std::max<std::size_t>(panels.size(), 1)) * (panelW + kMargin);
    const int height = kMargin + kCaption + kCaption + gridH + kAxis + kLegend + kMargin;
    // One scale for both modes, so that the pictures compare.
    double most = 0.0;
    for (const Panel& panel : panels) {
        for (const double spread : panel.mode->vecSpread) {
            most = std::max(most, spread);
        }
    }

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                      "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(height) +
                      "\" font-family=\"sans-serif\" font-size=\"12\">\n"
                      "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
                      "<text x=\"" +
                      std::to_string(kMargin) + "\" y=\"" + std::to_string(kMargin + 14) +
                      "\" font-size=\"14\">" + HtmlText(title) + "</text>\n";
    for (std::size_t p = 0; p < panels.size(); ++p) {
        const ModeReference& mode = *panels[p].mode;
        const int left = kMargin + static_cast<int>(p) * (panelW + kMargin);
        const int top = kMargin + 2 * kCaption;
        // max_element on an empty vector returns end(), which must not be dereferenced.
        const double largest = mode.vecSpread.empty() ? 0.0
                                                      : *std::max_element(mode.vecSpread.begin(),
                                                                          mode.vecSpread.end());
        svg += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top - 8) + "\">" +
               panels[p].pszName + ": spread per node (1.4826 x MAD), largest " +
               Fixed(largest, 2) + "</text>\n";
        // Collected apart and appended after the cells: SVG paints in document order, so a later
        // cell could otherwise cover part of a dot.
        std::string floorMarks;
        svg += "<g stroke=\"" + Rgb(kNodeOutline) + "\" stroke-width=\"1\">\n";
        for (int y = 0; y < Y; ++y) {
            for (int x = 0; x < X; ++x) {
                const std::size_t k = static_cast<std::size_t>(y) * X + x;
                // Nodes without a learned value leave a gap. The other vectors are read at the
                // same k, which holds because LearnMode gives them all one size.
                if (k >= mode.vecSpread.size()) {
                    continue;
                }
                // Scaled by the largest spread of both modes, not by this mode's `largest`, which
                // serves the caption only.
                const NodeRgb colour = NodeFailureColour(Tenths(mode.vecSpread[k]), Tenths(most));
                const bool floor = HeldByFloor(mode.vecSpread[k], learned.settings);
                svg += "<rect x=\"" + std::to_string(left + x * cell) + "\" y=\"" +
                       std::to_string(top + y * cell) + "\" width=\"" + std::to_string(cell) +
                       "\" height=\"" + std::to_string(cell) + "\" fill=\"" + Rgb(colour) +
                       "\"><title>(" + std::to_string(x) + ", " + std::to_string(y) + ") median " +
                       Fixed(mode.vecMedian[k], 1) + ", spread " + Fixed(mode.vecSpread[k], 2) +
                       ", limits " + std::to_string(mode.vecMin[k]) + " .. " +
                       std::to_string(mode.vecMax[k]) +
                       (floor ? ", window held by the floor" : "") + "</title></rect>\n";
                if (floor) {
                    // A dot: the window is the floor's, wider than this node's spread asks.
                    floorMarks += "<circle cx=\"" + Fixed(left + (x + 0.5) * cell, 1) + "\" cy=\"" +
                                  Fixed(top + (y + 0.5) * cell, 1) + "\" r=\"" +
                                  Fixed(std::max(1.0, cell / 6.0), 1) + "\"/>";
                }
            }
        }
        svg += "</g>\n";
        if (!floorMarks.empty()) {
            // Without pointer-events="none" a dot would catch the mouse and hide the tooltip of
            // the cell beneath it.
            svg += "<g fill=\"#333333\" pointer-events=\"none\">" + floorMarks + "</g>\n";
        }
        // The axes: Rx lines across, Tx lines down, as the raw data view shows them.
        svg += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top + gridH + 13) +
               "\" font-size=\"11\">Rx 0 .. " + std::to_string(X - 1) + " &#8594;</text>\n";
        // Turned about its own anchor point, so the label runs upwards beside the grid and ends at
        // its top edge.
        svg += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(top) +
               "\" font-size=\"11\" text-anchor=\"end\" transform=\"rotate(-90 " +
               std::to_string(left - 4) + " " + std::to_string(top) + ")\">Tx 0 .. " +
               std::to_string(Y - 1) + " &#8594;</text>\n";
        // The scale: none, half the largest of both modes, the largest.
        const int legendTop = top + gridH + kAxis + 12;
        // Uses the same colour call as the cells, so swatches and cells agree. With a largest
        // spread of 3 the steps read 0.00, 1.50 and 3.00.
        for (int step = 0; step <= 2; ++step) {
            const double spread = most * step / 2.0;
            const int lx = left + step * 70;
            svg += "<rect x=\"" + std::to_string(lx) + "\" y=\"" + std::to_string(legendTop) +
                   "\" width=\"14\" height=\"14\" fill=\"" +
                   Rgb(NodeFailureColour(Tenths(spread), Tenths(most))) + "\" stroke=\"" +
                   Rgb(kNodeOutline) + "\"/><text x=\"" + std::to_string(lx + 18) + "\" y=\"" +
                   std::to_string(legendTop + 12) + "\">" + Fixed(spread, 2) + "</text>\n";
        }
        // The lowest line of the picture: its baseline is 12 + 32 = 44 pixels into the 58 of
        // kLegend, so moving it down much further needs a larger kLegend.
        svg += "<circle cx=\"" + std::to_string(left + 7) + "\" cy=\"" +
               std::to_string(legendTop + 27) + "\" r=\"2\" fill=\"#333333\"/><text x=\"" +
               std::to_string(left + 18) + "\" y=\"" + std::to_string(legendTop + 32) +
               "\">window held by the floor (" + std::to_string(learned.settings.nFloor) +
               ")</text>\n";
    }
    if (panels.empty()) {
        svg += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" +
               std::to_string(kMargin + 2 * kCaption) + "\">nothing learned</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}
