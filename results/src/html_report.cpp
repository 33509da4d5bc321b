// The HTML form of the line's figures: one page, its style inline, every chart an inline SVG
// drawing. Nothing is fetched from anywhere and nothing runs in it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "results/iso_time.h"
#include "results/yield_report.h"
#include "station_model/node_palette.h"

namespace {

// Width in pixels of the yield, pareto and individuals drawings; the heat maps work out their own
// from the panel size.
constexpr int kPageWidth = 1100;
// Rows drawn one by one; what follows them is summed into a single "(others)" row, so a pareto has
// at most 16 rows.
constexpr std::size_t kParetoRows = 15;
constexpr std::int64_t kHourMs = 3600000;
// Beyond this many hours the chart shows days.
constexpr std::int64_t kMostBars = 24 * 21;
// The yield a line aims at: the target line of the yield chart.
constexpr double kYieldTarget = 0.95;

// Text beyond 63 characters is cut by snprintf, so a huge value cannot overrun the buffer.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Used for drawing coordinates: a tenth of a pixel is finer than the eye needs and keeps the page
// short.
std::string Num(double value) {
    return Fixed(value, 1);
}

std::string Rgb(NodeRgb c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// Takes a fraction and not a percentage: 0.953 gives "95.3 %".
std::string Percent(double fraction) {
    return Fixed(fraction * 100.0, 1) + " %";
}

// The class names here are the ones the functions below write, so a rename must be made on both
// sides. The :target rule outlines the run table a bar or cell links to, and an opened list spans
// all three columns of its fold.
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
details { margin: 2px 0 2px 12px; font-size: 12px; }
details.behind { margin: 4px 0 10px 0; }
div.lists { columns: 3; column-gap: 24px; }
div.lists details[open] { column-span: all; }
details summary { cursor: pointer; color: #234; }
details table { margin: 4px 0 8px 0; font-size: 12px; }
details td { text-align: left; }
:target { outline: 2px solid #f80; }
a rect:hover, a circle:hover { stroke: #222; stroke-width: 1.5; }
div.side { display: flex; flex-wrap: wrap; gap: 8px 28px; align-items: flex-start; }
</style>)";

// Both texts are escaped here, so callers pass them raw; markup handed in would show as text.
void Row(std::string& out, const std::string& name, const std::string& value) {
    out += "<tr><td>" + HtmlText(name) + "</td><td>" + HtmlText(value) + "</td></tr>\n";
}

// The cycle times come in milliseconds and are shown in seconds with three decimals, which loses
// no whole millisecond: 12345 gives "12.345 s".
void Figures(std::string& out, const YieldSummary& s) {
    out += "<table class=\"figures\">\n";
    Row(out, "Runs", std::to_string(s.nRuns));
    Row(out, "OK", std::to_string(s.nOk));
    Row(out, "NG", std::to_string(s.nNg));
    Row(out, "Yield", Percent(s.fYield));
    Row(out, "First-pass yield", Percent(s.fFirstPassYield));
    Row(out, "Panels", std::to_string(s.nPanels));
    Row(out, "Retests", std::to_string(s.nRetests));
    Row(out, "Cycle time, median", Fixed(s.fCycleMedianMs / 1000.0, 3) + " s");
    Row(out, "Cycle time, 95th percentile", Fixed(s.fCycleP95Ms / 1000.0, 3) + " s");
    out += "</table>\n";
}

// One bar of the yield chart, an hour or a day. nRuns is 0 for an hour without runs, which keeps
// its place on the axis but is drawn as a gap.
struct Bar {
    std::string strLabel;
    long long nRuns = 0;
    long long nOk = 0;
    RunRefs runs;
};

std::string TimeText(std::int64_t ms) {
    const LocalCalendar local = LocalCalendarOf(ms);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.nYear, local.nMonth,
                  local.nDay, local.nHour, local.nMinute, local.nSecond);
    return text;
}

// The runs behind one figure, folded away under its name; the figure links to it. Where a
// listed run is bound to a port, a last column names each run's socket (empty for a run
// bound to none).
void RunList(std::string& out, const std::string& id, const std::string& title,
             const RunRefs& refs) {
    // nTotal counts all runs behind the figure while vecRuns may hold fewer of them. With 57 runs
    // and 40 kept the summary reads "57 runs, the latest 40 listed".
    out += "<details><summary>" + HtmlText(title) + ": " + std::to_string(refs.nTotal) +
           (refs.nTotal == 1 ? " run" : " runs");
    if (static_cast<long long>(refs.vecRuns.size()) < refs.nTotal) {
        out += ", the latest " + std::to_string(refs.vecRuns.size()) + " listed";
    }
    const bool bound = std::any_of(refs.vecRuns.begin(), refs.vecRuns.end(),
                                   [](const RunRef& run) { return !run.strSocket.empty(); });
    // The id goes out unescaped and must equal the "#..." link of the figure, so callers build
    // both from the same prefix and number.
    out += "</summary><table id=\"" + id +
           "\">\n<tr><th>Started</th><th>Station</th>"
           "<th>Barcode</th><th>Verdict</th><th>Log file</th>" +
           (bound ? "<th>Socket</th>" : "") + "</tr>\n";
    // The runs are kept latest last; walking backwards puts the latest in the first row.
    for (auto run = refs.vecRuns.rbegin(); run != refs.vecRuns.rend(); ++run) {
        out += "<tr><td>" + TimeText(run->nStartedAtMs) + "</td><td>" + HtmlText(run->strStation) +
               "</td><td>" +
               HtmlText(run->strBarcode.empty() ? std::string("(none)") : run->strBarcode) +
               "</td><td>" + HtmlText(run->strVerdict) + "</td><td>" + HtmlText(run->strLogFile) +
               (bound ? "</td><td>" + HtmlText(run->strSocket) : std::string()) + "</td></tr>\n";
    }
    out += "</table></details>\n";
}

// The lists of one chart under one fold, so that the page stays short until asked.
void BeginLists(std::string& out, const std::string& what) {
    // Opens two elements that stay open for the RunList calls that follow; every call needs its
    // EndLists.
    out += "<details class=\"behind\"><summary>" + HtmlText(what) +
           "</summary><div class=\"lists\">\n";
}

void EndLists(std::string& out) {
    out += "</div></details>\n";
}

// Adds the totals in full but keeps only the last kRunsPerFigure runs pushed: 38 held and 5 coming
// in leave 40, the first 3 dropped, with 43 added up in nTotal when nothing was dropped before.
// YieldBars calls it hour by hour, so the latest runs of the day are the ones that stay.
void Merge(RunRefs& into, const RunRefs& from) {
    into.nTotal += from.nTotal;
    for (const RunRef& run : from.vecRuns) {
        into.vecRuns.push_back(run);
        if (into.vecRuns.size() > kRunsPerFigure) {
            into.vecRuns.pop_front();
        }
    }
}

// Hours from the first to the last run (empty hours included), or days when that is too
// many bars.
std::vector<Bar> YieldBars(const YieldSummary& s, bool& byDay) {
    std::vector<Bar> bars;
    byDay = false;
    if (s.vecHours.empty()) {
        return bars;
    }
    // First and last are read from the ends, so the hours must be in ascending order.
    const std::int64_t first = s.vecHours.front().nStartMs;
    const std::int64_t last = s.vecHours.back().nStartMs;
    // Both ends count, hence the + 1: runs 503 hours apart make 504 bars and stay hourly, 504
    // hours apart they switch to days.
    if ((last - first) / kHourMs + 1 <= kMostBars) {
        std::size_t next = 0;
        // Local hours are an hour apart except across a clock change: step by the entries
        // when they are there, by an hour between them.
        for (std::int64_t at = first; at <= last;) {
            // With entries at 08:00 and 11:00, the entry gives the first bar, 09:00 and 10:00 come
            // out empty below, and 11:00 takes the second entry. The test is "at or before" and
            // the step restarts from the entry's own start, so the bars fall back into line when
            // the stepping has run past an entry.
            if (next < s.vecHours.size() && s.vecHours[next].nStartMs <= at) {
                const HourEntry& hour = s.vecHours[next++];
                bars.push_back(Bar{hour.strLabel, hour.nRuns, hour.nOk, hour.runs});
                at = hour.nStartMs + kHourMs;
                continue;
            }
            const LocalCalendar local = LocalCalendarOf(at);
            char label[32];
            std::snprintf(label, sizeof label, "%04d-%02d-%02d %02d:00", local.nYear, local.nMonth,
                          local.nDay, local.nHour);
            // An empty hour has no runs to list; the chart gives it neither a link nor a list.
            bars.push_back(Bar{label, 0, 0, {}});
            at += kHourMs;
        }
        return bars;
    }
    byDay = true;
    for (const HourEntry& hour : s.vecHours) {
        // The label starts with YYYY-MM-DD, so its first ten characters name the local day. Days
        // without runs get no bar, unlike empty hours.
        const std::string day = hour.strLabel.substr(0, 10);
        if (bars.empty() || bars.back().strLabel != day) {
            bars.push_back(Bar{day, 0, 0, {}});
        }
        // Counts are added and the yield is taken from the sums, so busy hours weigh more: 1 OK of
        // 1 and 5 of 9 make 6 of 10, 60 %, not the mean of the two yields.
        bars.back().nRuns += hour.nRuns;
        bars.back().nOk += hour.nOk;
        Merge(bars.back().runs, hour.runs);
    }
    return bars;
}

void YieldChart(std::string& out, const YieldSummary& s) {
    bool byDay = false;
    const std::vector<Bar> bars = YieldBars(s, byDay);
    out += "<h2>Yield by " + std::string(byDay ? "day" : "hour") + "</h2>\n";
    if (bars.empty()) {
        out += "<p class=\"note\">No runs in the selection.</p>\n";
        return;
    }
    // The margins hold text: 48 on the left for the percent labels, 70 on the right for the
    // target's label and 70 below for the slanted times. That leaves a plot 982 wide, so 24 bars
    // get about 40.9 each.
    const int left = 48;
    const int top = 12;
    const int plotWidth = kPageWidth - left - 70;
    const int plotHeight = 200;
    const int height = top + plotHeight + 70;
    const double step = static_cast<double>(plotWidth) / static_cast<double>(bars.size());
    out += "<svg width=\"" + std::to_string(kPageWidth) + "\" height=\"" + std::to_string(height) +
           "\" viewBox=\"0 0 " + std::to_string(kPageWidth) + " " + std::to_string(height) +
           "\" role=\"img\" aria-label=\"yield by hour\">\n";
    // Grid lines at 0, 25, 50, 75, 100 %.
    for (int p = 0; p <= 100; p += 25) {
        // SVG y grows downwards, so the height is subtracted from the base line: 0 % lies at 212,
        // 25 % at 162 and 100 % at 12.
        const double y = top + plotHeight - plotHeight * p / 100.0;
        out += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + Num(y) + "\" x2=\"" +
               std::to_string(left + plotWidth) + "\" y2=\"" + Num(y) +
               "\" stroke=\"#ddd\" stroke-width=\"1\"/>\n";
        out += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + Num(y + 4) +
               "\" font-size=\"11\" text-anchor=\"end\" fill=\"#555\">" + std::to_string(p) +
               " %</text>\n";
    }
    // Keeps the labels at least 60 pixels apart: at 40.9 pixels a bar, 60 / 40.9 rounds up to 2
    // and every second bar is labelled.
    const std::size_t labelEvery =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(60.0 / step)));
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Bar& bar = bars[i];
        const double x = left + step * static_cast<double>(i);
        // Bars wider than 4 pixels give up one as a gap; for narrower ones the gap would eat too
        // much of the bar, so they touch.
        const double width = std::max(1.0, step - (step > 4 ? 1.0 : 0.0));
        if (bar.nRuns > 0) {
            const double yield = static_cast<double>(bar.nOk) / static_cast<double>(bar.nRuns);
            // An hour in which every run failed would have no height; one pixel keeps it visible
            // and its link clickable.
            const double barHeight = std::max(1.0, plotHeight * yield);
            // The target itself passes: 19 OK of 20 runs is 0.95 and takes the pass colour.
            const NodeRgb colour = yield >= kYieldTarget ? kNodeCheckPass : kNodeCheckFail;
            out += "<a href=\"#hour-" + std::to_string(i) + "\"><rect x=\"" + Num(x) + "\" y=\"" +
                   Num(top + plotHeight - barHeight) + "\" width=\"" + Num(width) + "\" height=\"" +
                   Num(barHeight) + "\" fill=\"" + Rgb(colour) + "\"><title>" +
                   HtmlText(bar.strLabel) + ": " + std::to_string(bar.nRuns) + " runs, " +
                   std::to_string(bar.nOk) + " OK, " + Percent(yield) + "</title></rect></a>\n";
            // The run count on the bar, where there is room for it.
            if (step >= 10) {
                out += "<text x=\"" + Num(x + width / 2) + "\" y=\"" +
                       Num(top + plotHeight - barHeight - 3) + "\" font-size=\"" +
                       (step >= 16 ? "9" : "7") + "\" text-anchor=\"middle\" fill=\"#333\">" +
                       std::to_string(bar.nRuns) + "</text>\n";
            }
        }
        if (i % labelEvery == 0) {
            // Drops the year and its dash, leaving "MM-DD HH:00" for an hour and "MM-DD" for a
            // day.
            const std::string label = byDay ? bar.strLabel.substr(5) : bar.strLabel.substr(5);
            out += "<text x=\"" + Num(x + width / 2) + "\" y=\"" +
                   std::to_string(top + plotHeight + 14) +
                   "\" font-size=\"10\" text-anchor=\"end\" fill=\"#444\" transform=\"rotate(-40 " +
                   Num(x + width / 2) + " " + std::to_string(top + plotHeight + 14) + ")\">" +
                   HtmlText(label) + "</text>\n";
        }
    }
    out += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(top + plotHeight) +
           "\" x2=\"" + std::to_string(left + plotWidth) + "\" y2=\"" +
           std::to_string(top + plotHeight) + "\" stroke=\"#888\" stroke-width=\"1\"/>\n";
    // The target line.
    const double targetY = top + plotHeight - plotHeight * kYieldTarget;
    // Drawn after the bars so that it stays visible across them; 95 % of the 200 pixels puts it at
    // y 22.
    out += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + Num(targetY) + "\" x2=\"" +
           std::to_string(left + plotWidth) + "\" y2=\"" + Num(targetY) +
           "\" stroke=\"#1a5\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
    out += "<text x=\"" + std::to_string(left + plotWidth + 4) + "\" y=\"" + Num(targetY + 4) +
           "\" font-size=\"10\" fill=\"#1a5\">target " + Percent(kYieldTarget) + "</text>\n";
    out += "</svg>\n<p class=\"note\">Bars: OK runs / runs of the " +
           std::string(byDay ? "day" : "hour") +
           " (local time), the number on a bar its runs; green at the target and above. A bar "
           "links to its runs below.</p>\n";
    BeginLists(out, std::string("The runs behind each ") + (byDay ? "day" : "hour"));
    for (std::size_t i = 0; i < bars.size(); ++i) {
        // The same test as for the bars, and the same index with empty hours counted, so each
        // bar's link finds its list.
        if (bars[i].nRuns > 0) {
            RunList(out, "hour-" + std::to_string(i), bars[i].strLabel, bars[i].runs);
        }
    }
    EndLists(out);
}

// The common form of both paretos, so that ParetoBars need not know whether a row stands for a
// step with its comment or for a step alone.
struct ParetoRow {
    std::string strLabel;
    long long nCount = 0;
    double fShare = 0;
    RunRefs runs;
};

// Long texts are cut for the picture, on a character boundary; the whole text is in the
// bar's title.
std::string Shortened(const std::string& label, std::size_t most) {
    std::string shown = label;
    if (shown.size() > most) {
        // Three bytes are left for the dots, so most must be at least 3 and the result is no
        // longer than most.
        shown.resize(most - 3);
        // A UTF-8 character must not be left half cut: trailing bytes 10xxxxxx go first, then the
        // lead byte before them. A last character that happened to be whole goes too, which costs
        // one character but keeps the text valid. With most 64, a two-byte character split at byte
        // 61 leaves 60 bytes and the dots.
        while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) {
            shown.pop_back();
        }
        if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) {
            shown.pop_back();
        }
        shown += "...";
    }
    return shown;
}

// Draws the rows in the order given and does not sort them. idPrefix must be unlike that of any
// other chart of the page, since it starts the ids of the run lists.
void ParetoBars(std::string& out, const std::string& title, std::vector<ParetoRow> all,
                const std::string& idPrefix) {
    out += "<h2>" + HtmlText(title) + "</h2>\n";
    if (all.empty()) {
        out += "<p class=\"note\">No NG runs in the selection.</p>\n";
        return;
    }
    std::vector<ParetoRow> rows(all.begin(),
                                all.begin() + static_cast<long>(std::min(kParetoRows, all.size())));
    // 20 entries give 15 rows of their own and one that sums the other 5, so that the counts and
    // shares shown still cover every entry.
    if (all.size() > kParetoRows) {
        ParetoRow others{"(others)", 0, 0, {}};
        for (std::size_t i = kParetoRows; i < all.size(); ++i) {
            others.nCount += all[i].nCount;
            others.fShare += all[i].fShare;
            Merge(others.runs, all[i].runs);
        }
        rows.push_back(std::move(others));
    }
    const long long most = rows.front().nCount;
    // Labels end at x 430 and bars start at 440; the 170 kept on the right takes the count and
    // percentages written after a bar, which leaves 490 for the bar lengths.
    const int labelWidth = 430;
    const int barsLeft = labelWidth + 10;
    const int barsWidth = kPageWidth - barsLeft - 170;
    const int rowHeight = 24;
    const int height = static_cast<int>(rows.size()) * rowHeight + 10;
    out += "<svg width=\"" + std::to_string(kPageWidth) + "\" height=\"" + std::to_string(height) +
           "\" viewBox=\"0 0 " + std::to_string(kPageWidth) + " " + std::to_string(height) +
           "\" role=\"img\" aria-label=\"" + HtmlText(title) + "\">\n";
    double cumulative = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ParetoRow& p = rows[i];
        cumulative += p.fShare;
        const int y = static_cast<int>(i) * rowHeight + 4;
        // The first row's count stands for the full 490 pixels: when it is 40, a row of 10 gets
        // 122.5. The test for 0 avoids a division by zero.
        const double width =
            most > 0 ? barsWidth * static_cast<double>(p.nCount) / static_cast<double>(most) : 0;
        // Prefix and row number, built the same way for the lists below; changing one without the
        // other breaks the links.
        const std::string id = idPrefix + std::to_string(i);
        out += "<text x=\"" + std::to_string(labelWidth) + "\" y=\"" + std::to_string(y + 15) +
               "\" font-size=\"12\" text-anchor=\"end\" fill=\"#222\">" +
               HtmlText(Shortened(p.strLabel, 64)) + "</text>\n";
        out += "<a href=\"#" + id + "\"><rect x=\"" + std::to_string(barsLeft) + "\" y=\"" +
               std::to_string(y + 2) + "\" width=\"" + Num(std::max(1.0, width)) + "\" height=\"" +
               std::to_string(rowHeight - 6) + "\" fill=\"" + Rgb(kNodeFail) + "\"><title>" +
               HtmlText(p.strLabel) + ": " + std::to_string(p.nCount) +
               " runs</title></rect></a>\n";
        // The text starts after the bar as drawn, with its one-pixel minimum. The running share is
        // capped at 1 because adding rounded shares can end slightly above it.
        out += "<text x=\"" + Num(barsLeft + std::max(1.0, width) + 6) + "\" y=\"" +
               std::to_string(y + 15) + "\" font-size=\"12\" fill=\"#333\">" +
               std::to_string(p.nCount) + " (" + Percent(p.fShare) + ", cum. " +
               Percent(std::min(cumulative, 1.0)) + ")</text>\n";
    }
    out += "</svg>\n<p class=\"note\">The number beside a bar is its NG runs; a bar links to "
           "their barcodes and logs below.</p>\n";
    BeginLists(out, "The runs behind each row");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        RunList(out, idPrefix + std::to_string(i), rows[i].strLabel, rows[i].runs);
    }
    EndLists(out);
}

void ParetoCharts(std::string& out, const YieldSummary& s) {
    std::vector<ParetoRow> rows;
    for (const ParetoEntry& p : s.vecPareto) {
        // An NG run can come without a step name, and the row still needs a label. A comment
        // follows the step after " | ", so "A" with comment "b" reads "A | b".
        std::string label = p.strStep.empty() ? std::string("(no NG step)") : p.strStep;
        if (!p.strComment.empty()) {
            label += " | " + p.strComment;
        }
        rows.push_back(ParetoRow{label, p.nCount, p.fShare, p.runs});
    }
    ParetoBars(out, "Failure pareto", std::move(rows), "pareto-");
    // The vector was moved from; clearing it gives it a known empty state before it is filled
    // again.
    rows.clear();
    for (const StepParetoEntry& p : s.vecStepPareto) {
        rows.push_back(ParetoRow{p.strStep.empty() ? std::string("(no NG step)") : p.strStep,
                                 p.nCount, p.fShare, p.runs});
    }
    ParetoBars(out, "Failure pareto by step", std::move(rows), "step-");
}

// One heat map: a cell per node in the failure scale (one scale for every map of the
// page, so that colours compare across tests, stations and sockets), a strip for the Rx lines
// below and one for the Tx lines to the right, the grid within about widthBudget pixels. A failing
// cell links to the runs behind it.
void HeatMap(std::string& out, const NodeHeatMap& map, long long most, const std::string& id,
             int widthBudget = 820) {
    // The budget is shared among the columns and then held between 3 and 28 pixels: 40 columns get
    // 20, 16 columns stop at 28, and 300 columns get 3, which makes the grid 900 wide and so wider
    // than the budget. The inner max avoids dividing by zero.
    const int cell = std::clamp(widthBudget / std::max(map.nX, 1), 3, 28);
    const int gap = 6;
    const int left = 34;
    const int top = 8;
    const int gridWidth = map.nX * cell;
    const int gridHeight = map.nY * cell;
    const int width = left + gridWidth + gap + cell + 40;
    const int height = top + gridHeight + gap + cell + 44;
    // Widened so that the keys below are computed in the type mapRuns is keyed by, without int
    // overflow.
    const long long X = map.nX;
    out += "<h3>" + HtmlText(map.strStep) +
           (map.strStation.empty() ? std::string() : " &middot; " + HtmlText(map.strStation)) +
           (map.strSocket.empty() ? std::string() : " &middot; " + HtmlText(map.strSocket)) +
           "</h3>\n";
    out += "<svg width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
           "\" role=\"img\" aria-label=\"node failures\">\n";
    // One rectangle in the pass colour stands for every node without a failure; only failing cells
    // are drawn over it, which keeps the page small for large panels.
    out += "<rect x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
           std::to_string(gridWidth) + "\" height=\"" + std::to_string(gridHeight) + "\" fill=\"" +
           Rgb(kNodePass) + "\"/>\n";
    // A count fits from 18 pixels up: with the default budget that means up to 45 columns, with
    // 300 up to 16.
    const bool numbers = cell >= 18;
    // Draws one node or line. It links only when mapRuns has the key, and the lists at the end are
    // made from that same map, so no link leads nowhere. The name goes out unescaped; the callers
    // pass texts built from numbers.
    auto square = [&](long long key, int px, int py, long long count, const std::string& name) {
        const bool linked = map.mapRuns.count(key) != 0;
        if (linked) {
            out += "<a href=\"#" + id + "-" + std::to_string(key) + "\">";
        }
        out += "<rect x=\"" + std::to_string(px) + "\" y=\"" + std::to_string(py) + "\" width=\"" +
               std::to_string(cell) + "\" height=\"" + std::to_string(cell) + "\" fill=\"" +
               Rgb(NodeFailureColour(count, most)) + "\"><title>" + name + ": " +
               std::to_string(count) + "</title></rect>";
        out += linked ? "</a>\n" : "\n";
    };
    for (int y = 0; y < map.nY; ++y) {
        for (int x = 0; x < map.nX; ++x) {
            const long long key = y * X + x;
            // Not range-checked: vecCounts must hold nX * nY entries, and further down vecRxLines
            // nX and vecTxLines nY.
            const long long count = map.vecCounts[static_cast<std::size_t>(key)];
            if (count <= 0) {
                continue;
            }
            square(key, left + x * cell, top + y * cell, count,
                   "(" + std::to_string(x) + ", " + std::to_string(y) + ")");
            // The number lies on top of the cell and outside its link; without pointer-events none
            // it would catch the clicks meant for the cell.
            if (numbers) {
                out += "<text x=\"" + Num(left + x * cell + cell / 2.0) + "\" y=\"" +
                       Num(top + y * cell + cell / 2.0 + 4) +
                       "\" font-size=\"10\" text-anchor=\"middle\" fill=\"#222\" "
                       "pointer-events=\"none\">" +
                       std::to_string(count) + "</text>\n";
            }
        }
    }
    // The outline between nodes, as the raw data view draws it, where the cells are big
    // enough for it to be seen.
    if (cell >= 6) {
        // All grid lines go into one path, nX + 1 down and nY + 1 across, instead of an element
        // for each. It too lets clicks through to the cells.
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
               "\" stroke-width=\"1\" fill=\"none\" pointer-events=\"none\"/>\n";
    }
    // Failing lines.
    const int stripY = top + gridHeight + gap;
    // The strips stand a gap away from the grid, so that a line's failures are not taken for a
    // further row or column of nodes.
    const int stripX = left + gridWidth + gap;
    for (int x = 0; x < map.nX; ++x) {
        // Unlike the grid, the strips have no backdrop, so lines that never failed are drawn as
        // well. The negative keys cannot meet a node's: with 40 Rx lines these run from -1 to -40
        // and the Tx lines start at -41.
        square(-1 - x, left + x * cell, stripY, map.vecRxLines[static_cast<std::size_t>(x)],
               "Rx line " + std::to_string(x));
    }
    for (int y = 0; y < map.nY; ++y) {
        square(-1 - X - y, stripX, top + y * cell, map.vecTxLines[static_cast<std::size_t>(y)],
               "Tx line " + std::to_string(y));
    }
    out += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(stripY + cell + 14) +
           "\" font-size=\"11\" fill=\"#444\">Rx lines 0.." + std::to_string(map.nX - 1) +
           " (row below: failing Rx lines)</text>\n";
    out += "<text x=\"" + std::to_string(stripX + cell + 4) + "\" y=\"" + std::to_string(top + 10) +
           "\" font-size=\"11\" fill=\"#444\">Tx</text>\n";
    out += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(top + 10) +
           "\" font-size=\"11\" text-anchor=\"end\" fill=\"#444\">0</text>\n";
    out += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(top + gridHeight) +
           "\" font-size=\"11\" text-anchor=\"end\" fill=\"#444\">" + std::to_string(map.nY - 1) +
           "</text>\n";
    out += "</svg>\n";
    out += "<p class=\"note\">Most at one node or line of this map: " + std::to_string(map.nMax) +
           ". A failing node or line links to its runs below.</p>\n";
    // Without kept runs there is nothing to fold, so the fold is neither opened here nor closed
    // below.
    if (!map.mapRuns.empty()) {
        BeginLists(out, "The runs behind each failing node and line");
    }
    for (const auto& [key, refs] : map.mapRuns) {
        std::string name;
        if (key >= 0) {
            name = "node (" + std::to_string(key % X) + ", " + std::to_string(key / X) + ")";
        } else if (-1 - key < X) {
            name = "Rx line " + std::to_string(-1 - key);
        } else {
            name = "Tx line " + std::to_string(-1 - X - key);
        }
        // The id repeats the form the cells link to; a line's key brings its own minus sign, as in
        // "map-0--3".
        RunList(out, id + "-" + std::to_string(key), map.strStep + ", " + name, refs);
    }
    if (!map.mapRuns.empty()) {
        EndLists(out);
    }
}

// The one scale of every heat map.
void HeatScale(std::string& out, long long most) {
    out += "<p class=\"note\">";
    // For most 9 the samples are 0, 1, 4 and 9. For small values they coincide, and the loop skips
    // what is not above the last one shown: most 2 gives 0, 1 and 2, most 1 gives 0 and 1.
    const long long stops[] = {0, 1, std::max(1LL, most / 2), most};
    long long shown = -1;
    for (const long long stop : stops) {
        if (stop <= shown || stop > most) {
            continue;
        }
        shown = stop;
        out += "<svg width=\"14\" height=\"12\"><rect width=\"14\" height=\"12\" fill=\"" +
               Rgb(NodeFailureColour(stop, most)) + "\"/></svg> " + std::to_string(stop) +
               (stop == 0 ? " (never failed)" : "") + " &nbsp; ";
    }
    out += "runs failed at the node over the selection: one scale for every map below (the most "
           "at one node or line: " +
           std::to_string(most) + ").</p>\n";
}

// The figures of each station, or of each socket (a column for its port).
void Stations(std::string& out, const std::vector<StationEntry>& entries, bool sockets) {
    out += sockets ? "<h2>Sockets</h2>\n<table>\n<tr><th class=\"name\">Station</th>"
                     "<th class=\"name\">Socket</th>"
                   : "<h2>Stations</h2>\n<table>\n<tr><th class=\"name\">Station</th>";
    out += "<th>Runs</th><th>OK</th>"
           "<th>NG</th><th>Yield</th><th>First-pass yield</th><th>Panels</th><th>Retests</th>"
           "<th>Cycle median</th><th>Cycle p95</th></tr>\n";
    // StationEntry holds no yield, so it is worked out per row, with 0 for an entry without runs
    // instead of a division by zero.
    for (const StationEntry& st : entries) {
        // The piece ends in an unfinished "<td". For stations the ">" closes it at once; for
        // sockets it first becomes the name cell with the port, and a new one is begun for the run
        // count.
        out += "<tr><td class=\"name\">" + HtmlText(st.strStation) + "</td><td" +
               (sockets ? " class=\"name\">" + HtmlText(st.strSocket) + "</td><td" : "") + ">" +
               std::to_string(st.nRuns) + "</td><td>" + std::to_string(st.nOk) + "</td><td>" +
               std::to_string(st.nNg) + "</td><td>" +
               Percent(st.nRuns > 0 ? static_cast<double>(st.nOk) / static_cast<double>(st.nRuns)
                                    : 0) +
               "</td><td>" + Percent(st.fFirstPassYield) + "</td><td>" +
               std::to_string(st.nPanels) + "</td><td>" + std::to_string(st.nRetests) +
               "</td><td>" + Fixed(st.fCycleMedianMs / 1000.0, 3) + " s</td><td>" +
               Fixed(st.fCycleP95Ms / 1000.0, 3) + " s</td></tr>\n";
    }
    out += "</table>\n";
}

// Median time per step, as a bar against the median cycle, so that the wait that eats the
// cycle stands out.
void StepTimes(std::string& out, const YieldSummary& s) {
    // Unlike the paretos and the measured values, this section is left out altogether when it has
    // nothing to show.
    if (s.vecStepTimes.empty()) {
        return;
    }
    out += "<h2>Time per step</h2>\n<table>\n<tr><th class=\"name\">Step</th><th>Runs</th>"
           "<th>Median</th><th>p95</th><th class=\"name\">Share of the median cycle</th></tr>\n";
    for (const StepTimeEntry& t : s.vecStepTimes) {
        // A step's median against the median of whole cycles: 1500 ms of 12000 ms is 12.5 %. The
        // shares need not add up to 100 %, since medians do not add.
        const double share = s.fCycleMedianMs > 0 ? t.fMedianMs / s.fCycleMedianMs : 0;
        // The bar stops at 301 pixels inside its 304 wide drawing even when a step's median
        // exceeds the median cycle; the text beside it still gives the full share. The extra pixel
        // keeps a share of 0 visible.
        out += "<tr><td class=\"name\">" + HtmlText(t.strStep) + "</td><td>" +
               std::to_string(t.nCount) + "</td><td>" + Fixed(t.fMedianMs / 1000.0, 3) +
               " s</td><td>" + Fixed(t.fP95Ms / 1000.0, 3) +
               " s</td><td class=\"name\"><svg width=\"304\" height=\"12\"><rect width=\"" +
               Num(std::clamp(share, 0.0, 1.0) * 300 + 1) + "\" height=\"12\" fill=\"" +
               Rgb(kNodePass) + "\"/></svg> " + Percent(share) + "</td></tr>\n";
    }
    out += "</table>\n";
}

// The dash is an HTML entity, so the result goes into the page as it is; through HtmlText the
// reader would see the entity's letters.
std::string OptionalText(const std::optional<double>& value, int decimals) {
    return value ? Fixed(*value, decimals) : std::string("&ndash;");
}

// Several rules can be set at once: 5 is 1 + 4 and gives "1: beyond 3 sd; 3: 4 of 5 beyond 1 sd".
// The leading numbers are the ones the note under the table explains, not the bit values.
std::string RulesText(unsigned rules) {
    std::string text;
    const std::pair<unsigned, const char*> names[] = {
        {kRuleBeyond3Sigma, "1: beyond 3 sd"},
        {kRule2Of3Beyond2, "2: 2 of 3 beyond 2 sd"},
        {kRule4Of5Beyond1, "3: 4 of 5 beyond 1 sd"},
        {kRule8OneSide, "4: 8 on one side"},
    };
    for (const auto& [bit, name] : names) {
        if ((rules & bit) != 0) {
            text += (text.empty() ? "" : "; ") + std::string(name);
        }
    }
    return text;
}

// An individuals chart: the values by run, the mean, mean +- 3 sd, the limits; a run past a
// Western Electric rule is drawn larger, in the fail colour, its rules in its title.
void IndividualsChart(std::string& out, const MeasurementStats& m) {
    const std::vector<ChartPoint>& points = m.vecPoints;
    if (points.empty()) {
        return;
    }
    double lowest = points.front().fValue;
    double highest = lowest;
    for (const ChartPoint& p : points) {
        lowest = std::min(lowest, p.fValue);
        highest = std::max(highest, p.fValue);
    }
    // The band is taken into the range along with the values, so its lines lie inside the plot
    // even when no value comes near them.
    const double upper = m.fMean + 3 * m.fSd;
    const double lower = m.fMean - 3 * m.fSd;
    lowest = std::min(lowest, lower);
    highest = std::max(highest, upper);
    // A limit far from the values would flatten them into a line: the chart takes in a limit
    // within a span of the values, and names one beyond that at its edge.
    const double span = std::max(highest - lowest, 1e-9);
    // With values and band from 10 to 20 the span is 10: a high limit of 28 stretches the chart,
    // one of 35 is only named as "high 35.00 (above the chart)".
    std::vector<std::string> offChart;
    for (const auto& [limit, name] : {std::pair{m.fLow, "low"}, std::pair{m.fHigh, "high"}}) {
        if (!limit) {
            continue;
        }
        if (*limit >= lowest - span && *limit <= highest + span) {
            lowest = std::min(lowest, *limit);
            highest = std::max(highest, *limit);
        } else {
            offChart.push_back(std::string(name) + " " + Fixed(*limit, 2) +
                               (*limit > highest ? " (above the chart)" : " (below the chart)"));
        }
    }
    // A flat series has no height, and yOf would divide by zero. One unit is added on either side:
    // values of 5 alone give 4 to 6.
    if (!(highest > lowest)) {
        highest = lowest + 1;
        lowest -= 1;
    }
    // A margin of 5 % at both ends keeps the outermost points off the frame.
    const double pad = (highest - lowest) * 0.05;
    lowest -= pad;
    highest += pad;
    const int left = 70;
    const int top = 10;
    const int plotWidth = kPageWidth - left - 150;
    const int plotHeight = 170;
    const int height = top + plotHeight + 24;
    auto yOf = [&](double v) { return top + plotHeight * (highest - v) / (highest - lowest); };
    // The points span the whole width, so there is one gap fewer than points: 600 points over 880
    // pixels stand about 1.5 apart. A single point has no gap and sits at the left edge.
    const double dx = points.size() > 1
                          ? static_cast<double>(plotWidth) / static_cast<double>(points.size() - 1)
                          : 0.0;
    auto xOf = [&](std::size_t i) { return left + dx * static_cast<double>(i); };
    out += "<svg width=\"" + std::to_string(kPageWidth) + "\" height=\"" + std::to_string(height) +
           "\" viewBox=\"0 0 " + std::to_string(kPageWidth) + " " + std::to_string(height) +
           "\" role=\"img\" aria-label=\"individuals chart\">\n";
    out += "<rect x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
           std::to_string(plotWidth) + "\" height=\"" + std::to_string(plotHeight) +
           "\" fill=\"#fafafa\" stroke=\"#ccc\"/>\n";
    // Labels of lines close together are kept apart, in the order they are drawn.
    std::vector<double> labelYs;
    auto level = [&](double v, const char* colour, const char* dash, const std::string& name) {
        // A limit left off the chart lies outside the range and gets no line here; it is named in
        // the bottom right corner instead.
        const double y = yOf(v);
        if (v < lowest || v > highest) {
            return;
        }
        double labelY = y + 4;
        // A label closer than 11 pixels to one already placed moves to 11 below it: with one at
        // 100, a label at 104 goes to 111. That can bring it onto a label checked earlier, so the
        // whole list is gone through again after a move. Only the label moves, the line stays at
        // its value.
        for (bool moved = true; moved;) {
            moved = false;
            for (const double taken : labelYs) {
                if (std::fabs(labelY - taken) < 11) {
                    labelY = taken + 11;
                    moved = true;
                }
            }
        }
        labelYs.push_back(labelY);
        out += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + Num(y) + "\" x2=\"" +
               std::to_string(left + plotWidth) + "\" y2=\"" + Num(y) + "\" stroke=\"" + colour +
               "\" stroke-width=\"1.2\"" +
               (dash[0] != '\0' ? std::string(" stroke-dasharray=\"") + dash + "\"" : "") +
               "/>\n<text x=\"" + std::to_string(left + plotWidth + 6) + "\" y=\"" + Num(labelY) +
               "\" font-size=\"10\" fill=\"" + colour + "\">" + HtmlText(name) + "</text>\n";
    };
    // With sd 0 both band lines would fall on the mean, so they are left out.
    if (m.fSd > 0) {
        level(upper, "#888", "5 3", "+3 sd " + Fixed(upper, 2));
        level(lower, "#888", "5 3", "-3 sd " + Fixed(lower, 2));
    }
    level(m.fMean, "#246", "", "mean " + Fixed(m.fMean, 2));
    if (m.fHigh) {
        level(*m.fHigh, "#c00", "", "high " + Fixed(*m.fHigh, 2));
    }
    if (m.fLow) {
        level(*m.fLow, "#c00", "", "low " + Fixed(*m.fLow, 2));
    }

    // These figures are the edges of the padded range and not the smallest and largest value.
    out += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + Num(top + 10) +
           "\" font-size=\"10\" text-anchor=\"end\" fill=\"#555\">" + Fixed(highest, 1) +
           "</text>\n<text x=\"" + std::to_string(left - 6) + "\" y=\"" + Num(top + plotHeight) +
           "\" font-size=\"10\" text-anchor=\"end\" fill=\"#555\">" + Fixed(lowest, 1) +
           "</text>\n";
    std::string line;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The line is drawn before the circles, so that they lie on top of it and receive the
        // hover that shows their title.
        line += (i == 0 ? "M" : "L") + Num(xOf(i)) + " " + Num(yOf(points[i].fValue));
    }
    out += "<path d=\"" + line + "\" stroke=\"#79a\" stroke-width=\"1\" fill=\"none\"/>\n";
    long long marked = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ChartPoint& p = points[i];
        const bool rule = p.nRules != 0;
        marked += rule ? 1 : 0;
        // A broken rule outranks the verdict: such a point takes the fail colour even when its
        // value is within the limits. A value outside its limits without a rule gets the
        // check-fail colour.
        const NodeRgb colour = rule ? kNodeFail : (p.bOk ? kNodePass : kNodeCheckFail);
        out += "<circle class=\"" + std::string(rule ? "rule" : "value") + "\" cx=\"" +
               Num(xOf(i)) + "\" cy=\"" + Num(yOf(p.fValue)) + "\" r=\"" + (rule ? "4" : "2.2") +
               "\" fill=\"" + Rgb(colour) + "\"" +
               (rule ? " stroke=\"#600\" stroke-width=\"1\"" : "") + "><title>" +
               TimeText(p.nStartedAtMs) + " " +
               HtmlText(p.strBarcode.empty() ? std::string("(no barcode)") : p.strBarcode) + ": " +
               Fixed(p.fValue, 3) + (p.bOk ? "" : " (NG)") +
               (rule ? " &middot; rule " + RulesText(p.nRules) : std::string()) + " &middot; " +
               HtmlText(p.strLogFile) + "</title></circle>\n";
    }
    // nCount covers the whole selection while the points may be only its latest part; the text
    // then says so, because the mean and sd drawn need not match what is seen.
    out += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top + plotHeight + 16) +
           "\" font-size=\"10\" fill=\"#555\">" +
           (static_cast<long long>(points.size()) < m.nCount
                ? "the latest " + std::to_string(points.size()) + " of " +
                      std::to_string(m.nCount) + " runs"
                : std::to_string(points.size()) + " runs") +
           ", oldest left; " + std::to_string(marked) + " past a Western Electric rule (large, " +
           Rgb(kNodeFail) + ")</text>\n";
    // There are two limits at most, so the first and second entry are all there can be.
    if (!offChart.empty()) {
        out += "<text x=\"" + std::to_string(left + plotWidth) + "\" y=\"" +
               std::to_string(top + plotHeight + 16) +
               "\" font-size=\"10\" text-anchor=\"end\" fill=\"#c00\">" +
               HtmlText(offChart.size() == 1 ? offChart[0] : offChart[0] + "; " + offChart[1]) +
               "</text>\n";
    }
    out += "</svg>\n";
}

void Measurements(std::string& out, const YieldSummary& s) {
    out += "<h2>Measured values</h2>\n";
    if (s.vecMeasurements.empty()) {
        out += "<p class=\"note\">No measured values in the selection.</p>\n";
        return;
    }
    out += "<table>\n<tr><th class=\"name\">Step</th><th class=\"name\">Value</th><th>n</th>"
           "<th>Mean</th><th>sd</th><th>Low</th><th>High</th><th>Cpk</th><th>Outside</th></tr>\n";
    // The index ties each name in the table to the heading with the same "spc-" number below, so
    // both loops must go through the same vector in the same order.
    for (std::size_t i = 0; i < s.vecMeasurements.size(); ++i) {
        const MeasurementStats& m = s.vecMeasurements[i];
        out += "<tr><td class=\"name\">" + HtmlText(m.strStep) +
               "</td><td class=\"name\"><a href=\"#spc-" + std::to_string(i) + "\">" +
               HtmlText(m.strName) + "</a></td><td>" + std::to_string(m.nCount) + "</td><td>" +
               Fixed(m.fMean, 3) + "</td><td>" + Fixed(m.fSd, 3) + "</td><td>" +
               OptionalText(m.fLow, 3) + "</td><td>" + OptionalText(m.fHigh, 3) + "</td><td>" +
               OptionalText(m.fCpk, 2) + "</td><td>" + std::to_string(m.nNotOk) + "</td></tr>\n";
    }
    out += "</table>\n<p class=\"note\">Cpk over the sides that have a limit (the latest run's "
           "limits); none when sd is 0 or fewer than two runs. Marked runs break a Western "
           "Electric rule against the selection's mean and sd: 1 one beyond 3 sd, 2 two of "
           "three beyond 2 sd, 3 four of five beyond 1 sd, 4 eight in a row on one side.</p>\n";
    for (std::size_t i = 0; i < s.vecMeasurements.size(); ++i) {
        const MeasurementStats& m = s.vecMeasurements[i];
        // The heading carries the link's target, so it is reached even when IndividualsChart draws
        // nothing for want of points.
        out += "<h3 id=\"spc-" + std::to_string(i) + "\">" + HtmlText(m.strStep) + " &middot; " +
               HtmlText(m.strName) + "</h3>\n";
        IndividualsChart(out, m);
    }
}

} // namespace

std::string FormatHtmlReport(const YieldSummary& s, const ReportScope& scope) {
    std::string out;
    // Spares the repeated growth of the string while the page is put together; a longer page still
    // grows past it.
    out.reserve(64 * 1024);
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing may be loaded from elsewhere, whatever a text in the page says.
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'\">\n";
    // With 0 seconds the page has no reload tag and stays as it was made, as suits a saved file.
    if (scope.nRefreshSeconds > 0) {
        out += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(scope.nRefreshSeconds) +
               "\">\n";
    }
    out += "<title>Line results</title>\n";
    out += kStyle;
    out += "\n</head>\n<body>\n<h1>Line results</h1>\n<p class=\"scope\">";
    out += HtmlText(scope.strSource);
    // One end given is enough; the open one is shown as "...".
    if (!scope.strSince.empty() || !scope.strUntil.empty()) {
        out += " &middot; " + HtmlText(scope.strSince.empty() ? "..." : scope.strSince) + " to " +
               HtmlText(scope.strUntil.empty() ? "..." : scope.strUntil);
    }
    // Holds pointers into scope, which outlives the loop. Only filters that were set are named, so
    // the heading tells how the selection was narrowed.
    const std::pair<const char*, const std::string*> filters[] = {
        {"station", &scope.strStation},   {"socket", &scope.strSocket},
        {"firmware", &scope.strFirmware}, {"barcode", &scope.strBarcode},
        {"verdict", &scope.strVerdict},
    };
    for (const auto& [name, value] : filters) {
        if (!value->empty()) {
            out += std::string(" &middot; ") + name + " " + HtmlText(*value);
        }
    }
    const LocalCalendar now = LocalCalendarOf(WallClockMs());
    char made[64];
    // The separator is an entity inside the format, so this text is added without HtmlText; the
    // numbers in it need no escaping.
    std::snprintf(made, sizeof made, " &middot; made %04d-%02d-%02d %02d:%02d", now.nYear,
                  now.nMonth, now.nDay, now.nHour, now.nMinute);
    out += made;
    out += " &middot; times in " + HtmlText(scope.strZone.empty() ? "local time" : scope.strZone);
    if (scope.nRefreshSeconds > 0) {
        out += " &middot; refreshed every " + std::to_string(scope.nRefreshSeconds) + " s";
    }
    out += "</p>\n";
    Figures(out, s);
    YieldChart(out, s);
    ParetoCharts(out, s);
    Stations(out, s.vecStations, false);
    if (!s.vecSockets.empty()) {
        Stations(out, s.vecSockets, true);
    }
    StepTimes(out, s);
    Measurements(out, s);
    out += "<h2>Node failures per node test</h2>\n";
    if (s.vecHeatMaps.empty()) {
        out += "<p class=\"note\">No node failures in the selection.</p>\n";
    } else {
        out += "<p class=\"note\">Colours of the raw data view: a node that never failed is drawn "
               "as \"good\"; the more runs failed at a node, the nearer its colour comes to "
               "\"unstable, open or short\".</p>\n";
        HeatScale(out, s.nHeatMax);
    }
    // Printed whether or not maps follow, since a note may be the only sign that some were left
    // out.
    for (const std::string& note : s.vecNotes) {
        out += "<p class=\"note\">" + HtmlText(note) + "</p>\n";
    }
    // The maps over every station and per station one below the other; a node test's
    // sockets side by side, so that one socket's hot node stands out against the others.
    std::size_t i = 0;
    // Relies on the maps without a socket standing first: the loop stops at the first one that has
    // a socket, and i carries on into the section below.
    for (; i < s.vecHeatMaps.size() && s.vecHeatMaps[i].strSocket.empty(); ++i) {
        HeatMap(out, s.vecHeatMaps[i], s.nHeatMax, "map-" + std::to_string(i));
    }
    if (i < s.vecHeatMaps.size()) {
        out += "<h2>Node failures per socket</h2>\n<p class=\"note\">Each node test's sockets "
               "side by side, on the one scale above.</p>\n";
    }
    while (i < s.vecHeatMaps.size()) {
        // Maps of one step must be neighbours to share a row. The inner loop takes at least the
        // map the name came from, so the outer loop always moves on.
        const std::string& step = s.vecHeatMaps[i].strStep;
        out += "<div class=\"side\">\n";
        for (; i < s.vecHeatMaps.size() && s.vecHeatMaps[i].strStep == step; ++i) {
            out += "<div>\n";
            // The smaller budget of 300 lets several sockets fit beside each other. The number
            // goes on from the maps above, which keeps the ids unique on the page.
            HeatMap(out, s.vecHeatMaps[i], s.nHeatMax, "map-" + std::to_string(i), 300);
            out += "</div>\n";
        }
        out += "</div>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}
