// The HTML form of the line's figures: one page, its style inline, every chart an inline SVG
// drawing. Nothing is fetched from anywhere and nothing runs in it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "results/iso_time.h"
#include "results/yield_report.h"
#include "station_model/node_palette.h"

namespace {

// Turns a finished YieldSummary into HTML by appending to a single string, from top to bottom.
// FormatHtmlReport writes the head and the scope line, then hands that string to one writer per
// section, so the order of its calls is the order of the page. The writers share no state beyond
// the string and read the summary without changing it; positions, bar sizes and colours are worked
// out here and written as plain SVG attributes. Labels, names and comments taken from the data
// pass through HtmlText on their way in, and a new section must do the same or a "<" in a comment
// would break the markup.
constexpr int kPageWidth = 1100;
// Pareto entries after this many are added up into one "(others)" row, so the chart has at most 16
// rows.
constexpr std::size_t kParetoRows = 15;
constexpr std::int64_t kHourMs = 3600000;
// Beyond this many hours the chart shows days.
constexpr std::int64_t kMostBars = 24 * 21;

// The fixed buffer bounds the result at 63 characters; snprintf cuts a longer number instead of
// writing past the end.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One decimal is fine enough for SVG coordinates and keeps the many attributes short.
std::string Num(double value) {
    return Fixed(value, 1);
}

// Each component is padded to two hex digits, since #rrggbb needs exactly six: 5 must come out as
// "05".
std::string Rgb(NodeRgb c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// Takes a fraction, not a percentage: 0.9534 gives "95.3 %".
std::string Percent(double fraction) {
    return Fixed(fraction * 100.0, 1) + " %";
}

// The class names scope, figures, name and note are written by hand into the markup below, so
// renaming one here means changing the writers too.
const char* const kStyle = R"(<style>
body { font-family: "DejaVu Sans", "Noto Sans", Arial, sans-serif; margin: 24px; color: #222; background: #fff; }
h1 { font-size: 22px; margin: 0 0 4px 0; }
h2 { font-size: 17px; margin: 28px 0 8px 0; border-bottom: 1px solid #ccc; padding-bottom: 4px; }
h3 { font-size: 14px; margin: 18px 0 6px 0; }
p.scope { color: #555; margin: 0 0 12px 0; }
table { border-collapse: collapse; font-size: 13px; }
td, th { border: 1px solid #ccc; padding: 4px 10px; text-align: right; }
th { background: #f0f0f0; }
td.name, th.name { text-align: left; }
table.figures td:first-child { text-align: left; background: #f7f7f7; }
svg text { font-family: "DejaVu Sans", Arial, sans-serif; }
.note { color: #666; font-size: 12px; }
</style>)";

// Escapes both texts itself, so callers pass plain text; an entity passed in would be shown
// literally.
void Row(std::string& out, const std::string& name, const std::string& value) {
    out += "<tr><td>" + HtmlText(name) + "</td><td>" + HtmlText(value) + "</td></tr>\n";
}

void Figures(std::string& out, const YieldSummary& s) {
    out += "<table class=\"figures\">\n";
    Row(out, "Runs", std::to_string(s.nRuns));
    Row(out, "OK", std::to_string(s.nOk));
    Row(out, "NG", std::to_string(s.nNg));
    Row(out, "Yield", Percent(s.fYield));
    Row(out, "First-pass yield", Percent(s.fFirstPassYield));
    Row(out, "Panels", std::to_string(s.nPanels));
    Row(out, "Retests", std::to_string(s.nRetests));
    // Milliseconds are shown as seconds with three decimals, so whole milliseconds survive: 12345
    // becomes "12.345 s".
    Row(out, "Cycle time, median", Fixed(s.fCycleMedianMs / 1000.0, 3) + " s");
    Row(out, "Cycle time, 95th percentile", Fixed(s.fCycleP95Ms / 1000.0, 3) + " s");
    out += "</table>\n";
}

// One slot of the yield chart, an hour or a day. A bar with nRuns 0 still takes up its slot, which
// keeps the time axis even.
struct Bar {
    std::string strLabel;
    long long nRuns = 0;
    long long nOk = 0;
};

// Hours from the first to the last run (empty hours included), or days when that is too
// many bars.
std::vector<Bar> YieldBars(const YieldSummary& s, bool& byDay) {
    std::vector<Bar> bars;
    // Set before the early return, so the caller's heading has a definite value for an empty
    // selection too.
    byDay = false;
    if (s.vecHours.empty()) {
        return bars;
    }
    // Taking the ends of the range from front and back relies on vecHours being in ascending time
    // order, as do the stepping and the grouping by day below.
    const std::int64_t first = s.vecHours.front().nStartMs;
    const std::int64_t last = s.vecHours.back().nStartMs;
    // The + 1 counts both end hours: 503 hours between first and last make 504 bars, which is
    // still drawn by hour, and one hour more switches to days.
    if ((last - first) / kHourMs + 1 <= kMostBars) {
        std::size_t next = 0;
        // Local hours are an hour apart except across a clock change: step by the entries
        // when they are there, by an hour between them.
        for (std::int64_t at = first; at <= last;) {
            // With <= an entry that starts earlier than the stepped time is still taken, and the
            // stepping then goes on from its real start. Runs at 08:00 and 11:00 give four bars:
            // 08:00 from its entry, 09:00 and 10:00 empty, 11:00 from its entry.
            if (next < s.vecHours.size() && s.vecHours[next].nStartMs <= at) {
                const HourEntry& hour = s.vecHours[next++];
                bars.push_back(Bar{hour.strLabel, hour.nRuns, hour.nOk});
                at = hour.nStartMs + kHourMs;
                continue;
            }
            // An hour without runs has no HourEntry to take a label from, so one is made in the
            // same "YYYY-MM-DD HH:00" form; the chart later cuts both kinds at the same position.
            const LocalCalendar local = LocalCalendarOf(at);
            char label[32];
            std::snprintf(label, sizeof label, "%04d-%02d-%02d %02d:00", local.nYear, local.nMonth,
                          local.nDay, local.nHour);
            bars.push_back(Bar{label, 0, 0});
            at += kHourMs;
        }
        return bars;
    }
    byDay = true;
    // Hours of one day follow each other, so comparing with the last bar is enough to group them.
    // Unlike the hourly form, a day without runs gets no bar here.
    for (const HourEntry& hour : s.vecHours) {
        // The first 10 characters of "YYYY-MM-DD HH:00" are the date.
        const std::string day = hour.strLabel.substr(0, 10);
        if (bars.empty() || bars.back().strLabel != day) {
            bars.push_back(Bar{day, 0, 0});
        }
        bars.back().nRuns += hour.nRuns;
        bars.back().nOk += hour.nOk;
    }
    return bars;
}

// The bars are built before the heading is written, because YieldBars decides whether the chart is
// by hour or by day.
void YieldChart(std::string& out, const YieldSummary& s) {
    bool byDay = false;
    const std::vector<Bar> bars = YieldBars(s, byDay);
    out += "<h2>Yield by " + std::string(byDay ? "day" : "hour") + "</h2>\n";
    if (bars.empty()) {
        out += "<p class=\"note\">No runs in the selection.</p>\n";
        return;
    }
    const int left = 48;
    const int top = 12;
    const int plotWidth = kPageWidth - left - 20;
    const int plotHeight = 200;
    const int height = top + plotHeight + 70;
    // The plot is 1032 units wide whatever the number of bars: 24 bars get 43 units each, 504 bars
    // about 2. The early return above keeps the divisor from being zero.
    const double step = static_cast<double>(plotWidth) / static_cast<double>(bars.size());
    out += "<svg width=\"" + std::to_string(kPageWidth) + "\" height=\"" + std::to_string(height) +
           "\" viewBox=\"0 0 " + std::to_string(kPageWidth) + " " + std::to_string(height) +
           "\" role=\"img\" aria-label=\"yield by hour\">\n";
    // Grid lines at 0, 25, 50, 75, 100 %.
    for (int p = 0; p <= 100; p += 25) {
        // SVG's y grows downwards, so the height is subtracted from the base line: 0 % lies at y
        // 212, 25 % at 162 and 100 % at 12.
        const double y = top + plotHeight - plotHeight * p / 100.0;
        out += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + Num(y) + "\" x2=\"" +
               std::to_string(left + plotWidth) + "\" y2=\"" + Num(y) +
               "\" stroke=\"#ddd\" stroke-width=\"1\"/>\n";
        out += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + Num(y + 4) +
               "\" font-size=\"11\" text-anchor=\"end\" fill=\"#555\">" + std::to_string(p) +
               " %</text>\n";
    }
    // Labels are kept at least 60 units apart. With 24 bars, 60 / 43 rounds up to every 2nd bar;
    // with 504 bars it is every 30th.
    const std::size_t labelEvery =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(60.0 / step)));
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Bar& bar = bars[i];
        const double x = left + step * static_cast<double>(i);
        // The one-unit gap between bars is dropped when a slot is 4 units or narrower, where it
        // would eat up too much of the bar.
        const double width = std::max(1.0, step - (step > 4 ? 1.0 : 0.0));
        // Skipping empty hours avoids a division by zero and leaves a blank slot, which stays
        // distinct from an hour in which every run failed.
        if (bar.nRuns > 0) {
            const double yield = static_cast<double>(bar.nOk) / static_cast<double>(bar.nRuns);
            // A yield of 0 is still drawn one unit high, so that an hour of NG runs only can be
            // seen and hovered over.
            const double barHeight = std::max(1.0, plotHeight * yield);
            // The note under the chart states this 95 % limit in words, so the two must be changed
            // together.
            const NodeRgb colour = yield >= 0.95 ? kNodeCheckPass : kNodeCheckFail;
            out += "<rect x=\"" + Num(x) + "\" y=\"" + Num(top + plotHeight - barHeight) +
                   "\" width=\"" + Num(width) + "\" height=\"" + Num(barHeight) + "\" fill=\"" +
                   Rgb(colour) + "\"><title>" + HtmlText(bar.strLabel) + ": " +
                   std::to_string(bar.nRuns) + " runs, " + std::to_string(bar.nOk) + " OK, " +
                   Percent(yield) + "</title></rect>\n";
        }
        if (i % labelEvery == 0) {
            const std::string label = byDay ? bar.strLabel.substr(5) : bar.strLabel.substr(5);
            // The text ends at the middle of its bar and is turned about that same point, so it
            // hangs down to the left; the rotation centre must repeat the x and y of the text.
            out += "<text x=\"" + Num(x + width / 2) + "\" y=\"" +
                   std::to_string(top + plotHeight + 14) +
                   "\" font-size=\"10\" text-anchor=\"end\" fill=\"#444\" transform=\"rotate(-40 " +
                   Num(x + width / 2) + " " + std::to_string(top + plotHeight + 14) + ")\">" +
                   HtmlText(label) + "</text>\n";
        }
    }
    // Drawn after the bars, so that the base line lies on top of their lower edges.
    out += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(top + plotHeight) +
           "\" x2=\"" + std::to_string(left + plotWidth) + "\" y2=\"" +
           std::to_string(top + plotHeight) + "\" stroke=\"#888\" stroke-width=\"1\"/>\n";
    out += "</svg>\n<p class=\"note\">Bars: OK runs / runs of the " +
           std::string(byDay ? "day" : "hour") + " (local time); green at 95 % and above. " +
           "Hover a bar for its runs.</p>\n";
}

// Takes the entries in the order given, so the cut to the first rows and the cumulative share make
// sense only with the most frequent first.
void ParetoChart(std::string& out, const YieldSummary& s) {
    out += "<h2>Failure pareto</h2>\n";
    if (s.vecPareto.empty()) {
        out += "<p class=\"note\">No NG runs in the selection.</p>\n";
        return;
    }
    std::vector<ParetoEntry> rows(s.vecPareto.begin(),
                                  s.vecPareto.begin() +
                                      static_cast<long>(std::min(kParetoRows, s.vecPareto.size())));
    // The rest is summed so that the shares still cover every NG run: 17 entries become 15 rows
    // and "(others)" with the counts and shares of the last two.
    if (s.vecPareto.size() > kParetoRows) {
        ParetoEntry others{"(others)", "", 0, 0};
        for (std::size_t i = kParetoRows; i < s.vecPareto.size(); ++i) {
            others.nCount += s.vecPareto[i].nCount;
            others.fShare += s.vecPareto[i].fShare;
        }
        rows.push_back(others);
    }
    // rows cannot be empty here, because an empty pareto has already returned.
    const long long most = rows.front().nCount;
    const int labelWidth = 430;
    const int barsLeft = labelWidth + 10;
    const int barsWidth = kPageWidth - barsLeft - 170;
    const int rowHeight = 24;
    const int height = static_cast<int>(rows.size()) * rowHeight + 10;
    out += "<svg width=\"" + std::to_string(kPageWidth) + "\" height=\"" + std::to_string(height) +
           "\" viewBox=\"0 0 " + std::to_string(kPageWidth) + " " + std::to_string(height) +
           "\" role=\"img\" aria-label=\"failure pareto\">\n";
    double cumulative = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ParetoEntry& p = rows[i];
        // Running total of the shares down to and including this row, printed as "cum.".
        cumulative += p.fShare;
        const int y = static_cast<int>(i) * rowHeight + 4;
        // NG runs without a named failing step come with an empty step name, which would leave the
        // row unlabelled.
        std::string label = p.strStep.empty() ? std::string("(no NG step)") : p.strStep;
        if (!p.strComment.empty()) {
            label += " | " + p.strComment;
        }
        // Long comments are cut for the picture; the whole text is in the bar's title.
        std::string shown = label;
        // The limit counts bytes, not characters: 61 bytes plus "..." stay within 64. The cut is
        // made before HtmlText, so it cannot split an entity such as "&amp;".
        if (shown.size() > 64) {
            shown.resize(61);
            // The cut may fall inside a UTF-8 character. Trailing continuation bytes (10xxxxxx) go
            // first, then the lead byte before them; a half character left behind would be shown
            // as U+FFFD. A multi-byte character that happens to end exactly at the cut is dropped
            // too: one of two bytes there leaves 59 bytes and the dots.
            while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) {
                shown.pop_back();
            }
            if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) {
                shown.pop_back();
            }
            shown += "...";
        }
        // Scaled against the first row's count; the test for zero guards the division.
        const double width =
            most > 0 ? barsWidth * static_cast<double>(p.nCount) / static_cast<double>(most) : 0;
        out += "<text x=\"" + std::to_string(labelWidth) + "\" y=\"" + std::to_string(y + 15) +
               "\" font-size=\"12\" text-anchor=\"end\" fill=\"#222\">" + HtmlText(shown) +
               "</text>\n";
        // At least one unit wide, so a rare failure beside a very frequent one keeps a visible bar
        // to hover over.
        out += "<rect x=\"" + std::to_string(barsLeft) + "\" y=\"" + std::to_string(y + 2) +
               "\" width=\"" + Num(std::max(1.0, width)) + "\" height=\"" +
               std::to_string(rowHeight - 6) + "\" fill=\"" + Rgb(kNodeFail) + "\"><title>" +
               HtmlText(label) + ": " + std::to_string(p.nCount) + " runs</title></rect>\n";
        // The figures start 6 units after the bar, in the 170 units that barsWidth leaves free at
        // the right. The cumulative share is capped, since a sum of rounded fractions can end
        // slightly above 1.
        out += "<text x=\"" + Num(barsLeft + std::max(1.0, width) + 6) + "\" y=\"" +
               std::to_string(y + 15) + "\" font-size=\"12\" fill=\"#333\">" +
               std::to_string(p.nCount) + " (" + Percent(p.fShare) + ", cum. " +
               Percent(std::min(cumulative, 1.0)) + ")</text>\n";
    }
    out += "</svg>\n";
}

// One heat map: a cell per node in the failure scale, a strip for the Rx lines below and one
// for the Tx lines to the right. Cells of one row with the same count are drawn as one
// rectangle on a background of "never failed", so a large panel stays a small page.
void HeatMap(std::string& out, const NodeHeatMap& map) {
    // The grid aims at a width of 820 units, with cells from 3 to 28: 40 columns give 20, 20
    // columns would give 41 and get 28, 300 columns would give 2 and get 3. The inner max keeps a
    // map without columns from dividing by zero.
    const int cell = std::clamp(820 / std::max(map.nX, 1), 3, 28);
    const int gap = 6;
    const int left = 34;
    const int top = 8;
    const int gridWidth = map.nX * cell;
    const int gridHeight = map.nY * cell;
    // Room to the right of the grid for the gap, the Tx strip and its caption; the height below
    // does the same for the Rx strip and its caption.
    const int width = left + gridWidth + gap + cell + 40;
    const int height = top + gridHeight + gap + cell + 44;
    out += "<h3>" + HtmlText(map.strStep) + "</h3>\n";
    out += "<svg width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
           "\" role=\"img\" aria-label=\"node failures\">\n";
    out += "<rect x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
           std::to_string(gridWidth) + "\" height=\"" + std::to_string(gridHeight) + "\" fill=\"" +
           Rgb(kNodePass) + "\"/>\n";
    // Counts are printed into the cells from 18 units up, that is up to 45 columns. This also
    // turns off the merging below, because each cell then needs a number of its own.
    const bool numbers = cell >= 18;
    for (int y = 0; y < map.nY; ++y) {
        int x = 0;
        while (x < map.nX) {
            // Row by row, as NodeHeatMap lays it out; vecCounts must hold nX * nY entries, as
            // nothing here checks its size.
            const long long count =
                map.vecCounts[static_cast<std::size_t>(y) * static_cast<std::size_t>(map.nX) +
                              static_cast<std::size_t>(x)];
            int end = x + 1;
            // Extends the rectangle over equal neighbours in the row. Counts 0 0 3 3 3 1 in row 7
            // give two rectangles, titled "(2-4, 7): 3" and "(5, 7): 1"; the zeros are left to the
            // background.
            while (!numbers && end < map.nX &&
                   map.vecCounts[static_cast<std::size_t>(y) * static_cast<std::size_t>(map.nX) +
                                 static_cast<std::size_t>(end)] == count) {
                ++end;
            }
            if (count > 0) {
                out += "<rect x=\"" + std::to_string(left + x * cell) + "\" y=\"" +
                       std::to_string(top + y * cell) + "\" width=\"" +
                       std::to_string((end - x) * cell) + "\" height=\"" + std::to_string(cell) +
                       "\" fill=\"" + Rgb(NodeFailureColour(count, map.nMax)) + "\"><title>(" +
                       std::to_string(x) + (end - x > 1 ? "-" + std::to_string(end - 1) : "") +
                       ", " + std::to_string(y) + "): " + std::to_string(count) +
                       "</title></rect>\n";
                if (numbers) {
                    out += "<text x=\"" + Num(left + x * cell + cell / 2.0) + "\" y=\"" +
                           Num(top + y * cell + cell / 2.0 + 4) +
                           "\" font-size=\"10\" text-anchor=\"middle\" fill=\"#222\">" +
                           std::to_string(count) + "</text>\n";
                }
            }
            // end is at least x + 1, so the loop moves on even when nothing was merged or drawn.
            x = end;
        }
    }
    // The outline between nodes, as the raw data view draws it, where the cells are big
    // enough for it to be seen.
    if (cell >= 6) {
        // All grid lines go into one path element, nX + 1 vertical and nY + 1 horizontal, instead
        // of one element per line. It comes after the cells so that they do not cover it.
        std::string path;
        for (int x = 0; x <= map.nX; ++x) {
            path += "M" + std::to_string(left + x * cell) + " " + std::to_string(top) + "v" +
                    std::to_string(gridHeight);
        }
        for (int y = 0; y <= map.nY; ++y) {
            path += "M" + std::to_string(left) + " " + std::to_string(top + y * cell) + "h" +
                    std::to_string(gridWidth);
        }
        out += "<path d=\"" + path + "\" stroke=\"" + Rgb(kNodeOutline) +
               "\" stroke-width=\"1\" fill=\"none\"/>\n";
    }
    // Failing lines.
    const int stripY = top + gridHeight + gap;
    const int stripX = left + gridWidth + gap;
    // The background rectangle covers only the grid, so the cells of a strip are drawn even for a
    // count of 0. Lines share map.nMax with the nodes, so the same colour means the same count in
    // both.
    for (int x = 0; x < map.nX; ++x) {
        const long long count = map.vecRxLines[static_cast<std::size_t>(x)];
        out += "<rect x=\"" + std::to_string(left + x * cell) + "\" y=\"" + std::to_string(stripY) +
               "\" width=\"" + std::to_string(cell) + "\" height=\"" + std::to_string(cell) +
               "\" fill=\"" + Rgb(NodeFailureColour(count, map.nMax)) + "\"><title>Rx line " +
               std::to_string(x) + ": " + std::to_string(count) + "</title></rect>\n";
    }
    for (int y = 0; y < map.nY; ++y) {
        const long long count = map.vecTxLines[static_cast<std::size_t>(y)];
        out += "<rect x=\"" + std::to_string(stripX) + "\" y=\"" + std::to_string(top + y * cell) +
               "\" width=\"" + std::to_string(cell) + "\" height=\"" + std::to_string(cell) +
               "\" fill=\"" + Rgb(NodeFailureColour(count, map.nMax)) + "\"><title>Tx line " +
               std::to_string(y) + ": " + std::to_string(count) + "</title></rect>\n";
    }
    out += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(stripY + cell + 14) +
           "\" font-size=\"11\" fill=\"#444\">Rx lines 0.." + std::to_string(map.nX - 1) +
           " (row below: failing Rx lines)</text>\n";
    out += "<text x=\"" + std::to_string(stripX + cell + 4) + "\" y=\"" + std::to_string(top + 10) +
           "\" font-size=\"11\" fill=\"#444\">Tx</text>\n";
    out += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(top + 10) +
           "\" font-size=\"11\" text-anchor=\"end\" fill=\"#444\">0</text>\n";
    // The last Tx index stands at the bottom because row 0 is drawn at the top.
    out += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(top + gridHeight) +
           "\" font-size=\"11\" text-anchor=\"end\" fill=\"#444\">" + std::to_string(map.nY - 1) +
           "</text>\n";
    out += "</svg>\n";
    // The scale.
    out += "<p class=\"note\">";
    // Sample counts for the legend, in ascending order up to the largest count.
    const long long stops[] = {0, 1, std::max(1LL, map.nMax / 2), map.nMax};
    long long shown = -1;
    for (const long long stop : stops) {
        // Drops repeats and stops above the largest count. nMax 10 shows 0, 1, 5 and 10; nMax 2
        // shows 0, 1 and 2; nMax 0 shows only 0.
        if (stop <= shown || stop > map.nMax) {
            continue;
        }
        shown = stop;
        out += "<svg width=\"14\" height=\"12\"><rect width=\"14\" height=\"12\" fill=\"" +
               Rgb(NodeFailureColour(stop, map.nMax)) + "\"/></svg> " + std::to_string(stop) +
               (stop == 0 ? " (never failed)" : "") + " &nbsp; ";
    }
    out += "runs failed at the node over the selection; most at one node or line: " +
           std::to_string(map.nMax) + "</p>\n";
}

// The yield per station is worked out here, since StationEntry carries counts only; a station with
// no runs shows 0.0 %.
void Stations(std::string& out, const YieldSummary& s) {
    out += "<h2>Stations</h2>\n<table>\n<tr><th class=\"name\">Station</th><th>Runs</th><th>OK</th>"
           "<th>NG</th><th>Yield</th></tr>\n";
    for (const StationEntry& st : s.vecStations) {
        out += "<tr><td class=\"name\">" + HtmlText(st.strStation) + "</td><td>" +
               std::to_string(st.nRuns) + "</td><td>" + std::to_string(st.nOk) + "</td><td>" +
               std::to_string(st.nNg) + "</td><td>" +
               Percent(st.nRuns > 0 ? static_cast<double>(st.nOk) / static_cast<double>(st.nRuns)
                                    : 0) +
               "</td></tr>\n";
    }
    out += "</table>\n";
}

} // namespace

std::string FormatHtmlReport(const YieldSummary& s, const ReportScope& scope) {
    std::string out;
    // Only a starting capacity that saves early reallocations; a larger page simply grows the
    // string.
    out.reserve(64 * 1024);
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing may be loaded from elsewhere, whatever a text in the page says.
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'\">\n";
    out += "<title>Line results</title>\n";
    // The style block depends on the 'unsafe-inline' entry of the policy above; without it a
    // browser would ignore these rules.
    out += kStyle;
    out += "\n</head>\n<body>\n<h1>Line results</h1>\n<p class=\"scope\">";
    out += HtmlText(scope.strSource);
    // One given end is enough to print the range, with "..." for the open one: a start date alone
    // reads "YYYY-MM-DD to ...".
    if (!scope.strSince.empty() || !scope.strUntil.empty()) {
        out += " &middot; " + HtmlText(scope.strSince.empty() ? "..." : scope.strSince) + " to " +
               HtmlText(scope.strUntil.empty() ? "..." : scope.strUntil);
    }
    if (!scope.strStation.empty()) {
        out += " &middot; station " + HtmlText(scope.strStation);
    }
    // Local time, like the hour labels of the chart.
    const LocalCalendar now = LocalCalendarOf(WallClockMs());
    char made[64];
    std::snprintf(made, sizeof made, " &middot; made %04d-%02d-%02d %02d:%02d", now.nYear,
                  now.nMonth, now.nDay, now.nHour, now.nMinute);
    // Appended without HtmlText, which would turn the ready-made &middot; into visible text; the
    // rest is fixed wording and numbers.
    out += made;
    out += "</p>\n";
    Figures(out, s);
    YieldChart(out, s);
    ParetoChart(out, s);
    Stations(out, s);
    out += "<h2>Node failures per node test</h2>\n";
    if (s.vecHeatMaps.empty()) {
        out += "<p class=\"note\">No node failures in the selection.</p>\n";
    } else {
        out += "<p class=\"note\">Colours of the raw data view: a node that never failed is drawn "
               "as \"good\"; the more runs failed at a node, the nearer its colour comes to "
               "\"unstable, open or short\".</p>\n";
    }
    // The maps follow in the order of the summary; with none, only the note above is written.
    for (const NodeHeatMap& map : s.vecHeatMaps) {
        HeatMap(out, map);
    }
    out += "</body>\n</html>\n";
    return out;
}
