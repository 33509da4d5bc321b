/*
 * Condenses test runs into yield figures, a failure pareto, station and hour totals and heat maps
 * of failing nodes, and writes the summary as text or JSON. Add takes one run at a time into the
 * accumulator's members; Finish turns these into ratios, percentiles and sorted lists, adds the
 * node failures and leaves the accumulator empty for the next selection. The formatters only read
 * the finished summary. Texts bound for JSON or HTML are first decoded to code points, so damaged
 * bytes never reach the output.
 */
#include "results/yield_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "results/iso_time.h"

namespace {

// A coordinate at or beyond this edge belongs to no grid: a damaged record must not size a
// heat map of gigabytes.
constexpr int kLargestGridEdge = 4096;

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Percent(double fraction) {
    return Fixed(fraction * 100.0, 2) + " %";
}

std::string Seconds(double ms) {
    return Fixed(ms / 1000.0, 3) + " s";
}

// A JSON number without exponent or locale: integers print as integers.
std::string JsonNumber(double value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        return "0";
    }
    // Below 1e15 a whole double fits long long exactly, so the cast loses nothing: 2.0 gives "2".
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    // 0.5 becomes "0.500000" and then "0.5". The decimal point stops the stripping, so zeros of
    // the whole part stay.
    std::string text = Fixed(value, 6);
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// Appends code point c as UTF-8.
void PutUtf8(std::string& out, unsigned c) {
    // Does not check c itself: callers pass code points already validated by ForEachCodePoint, or
    // U+FFFD. For example, U+20AC takes the three-byte branch and gives E2 82 AC.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Calls put(code point) for each character; a byte that does not start a well-formed
// sequence gives U+FFFD.
template <typename Put> void ForEachCodePoint(const std::string& text, Put put) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        unsigned code = c;
        unsigned minimum = 0;
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0) {
                length = 2;
                code = c & 0x1F;
                minimum = 0x80;
            } else if ((c & 0xF0) == 0xE0) {
                length = 3;
                code = c & 0x0F;
                minimum = 0x800;
            } else if ((c & 0xF8) == 0xF0) {
                length = 4;
                code = c & 0x07;
                minimum = 0x10000;
            } else {
                put(0xFFFDu);
                ++i;
                continue;
            }
            // When the sequence would run past the end, good is false from the start and the loop
            // reads nothing.
            bool good = i + length <= n;
            for (std::size_t k = 1; good && k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                good = (next & 0xC0) == 0x80;
                code = (code << 6) | (next & 0x3F);
            }
            if (!good || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                put(0xFFFDu);
                // Only the first byte is skipped, so a good character behind a broken start
                // survives: C3 41 gives U+FFFD and then "A".
                ++i;
                continue;
            }
        }
        put(code);
        i += length;
    }
}

} // namespace

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    ForEachCodePoint(text, [&out](unsigned c) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                PutUtf8(out, c);
            }
        }
    });
    return out + "\"";
}

std::string HtmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    ForEachCodePoint(text, [&out](unsigned c) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // Both kinds of quote are escaped, so the result also fits inside a quoted attribute
        // value.
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Control characters are not allowed in HTML text: shown as U+FFFD.
            if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c < 0xA0)) {
                // A carriage return ends up here too; of the characters below 0x20 only tab and
                // line feed pass.
                PutUtf8(out, 0xFFFD);
            } else {
                PutUtf8(out, c);
            }
        }
    });
    return out;
}

// Rows have to come in ascending start time: the first row of a barcode decides its first-pass
// result, and the first and last rows set the start times of the summary.
void YieldAccumulator::Add(const RunRow& run) {
    YieldSummary& s = m_summary;
    // A verdict other than exactly "OK" counts as NG, so nOk + nNg equals nRuns.
    const bool ok = run.strVerdict == "OK";
    if (s.nRuns == 0) {
        s.nFirstStartMs = run.nStartedAtMs;
    }
    s.nLastStartMs = run.nStartedAtMs;
    ++s.nRuns;
    ok ? ++s.nOk : ++s.nNg;

    // Without a barcode a run cannot be matched to an earlier one, so it counts as a panel of its
    // own.
    if (run.strBarcode.empty()) {
        ++s.nPanels;
        if (ok) {
            s.fFirstPassYield += 1; // a count until Finish
        }
    } else if (m_mapPanels.emplace(run.strBarcode, true).second) {
        // Reached only for a barcode not seen before. A panel that is NG and then OK adds two runs
        // but one panel, and nothing to the first-pass count.
        ++s.nPanels;
        if (ok) {
            s.fFirstPassYield += 1;
        }
    }
    // An end before the start, as after a clock change, counts as zero instead of a negative time.
    m_vecCycles.push_back(std::max<std::int64_t>(0, run.nEndedAtMs - run.nStartedAtMs));
    if (!ok) {
        // An NG run without a failed step goes under a pair of empty strings, so the pareto counts
        // add up to nNg.
        ++m_mapPareto[{run.bHasFailedStep ? run.strFailedStep : std::string(),
                       run.bHasFailedStep ? run.strFailedComment : std::string()}];
    }
    StationEntry& station = m_mapStations[run.strStation];
    station.strStation = run.strStation;
    ++station.nRuns;
    ok ? ++station.nOk : ++station.nNg;

    // Local hours; every time zone's offset is a whole number of quarter hours, so one
    // look at the calendar per quarter hour is enough.
    const std::int64_t quarter =
        run.nStartedAtMs >= 0 ? run.nStartedAtMs / 900000 : (run.nStartedAtMs - 899999) / 900000;
    // The quarter is rounded down for negative times too: -1 ms belongs to quarter -1, where plain
    // division would give 0.
    auto found = m_mapHourOf.find(quarter);
    if (found == m_mapHourOf.end()) {
        const std::int64_t at = quarter * 900000;
        const LocalCalendar local = LocalCalendarOf(at);
        // Steps back from the quarter's start to the start of its local hour: a quarter that
        // begins at 10:45 local time goes back 45 minutes, or 2700000 ms.
        const std::int64_t hourStart =
            at - (static_cast<std::int64_t>(local.nMinute) * 60 + local.nSecond) * 1000;
        char label[32];
        std::snprintf(label, sizeof label, "%04d-%02d-%02d %02d:00", local.nYear, local.nMonth,
                      local.nDay, local.nHour);
        found = m_mapHourOf.emplace(quarter, std::make_pair(hourStart, std::string(label))).first;
    }
    // Keyed by the start instant, not the label, so the hour that repeats when clocks go back
    // stays two entries with the same label.
    HourEntry& hour = m_mapHours[found->second.first];
    hour.nStartMs = found->second.first;
    hour.strLabel = found->second.second;
    ++hour.nRuns;
    if (ok) {
        ++hour.nOk;
    }
    // The edge itself is allowed here because this is a size: a panel 4096 wide has 4095 as its
    // last coordinate. Other sizes are ignored, but the run still counts.
    if (run.nPanelX > 0 && run.nPanelX <= kLargestGridEdge) {
        m_nPanelX = std::max(m_nPanelX, run.nPanelX);
    }
    if (run.nPanelY > 0 && run.nPanelY <= kLargestGridEdge) {
        m_nPanelY = std::max(m_nPanelY, run.nPanelY);
    }
}

YieldSummary YieldAccumulator::Finish(const std::vector<NodeFailureCount>& failures) {
    YieldSummary s = std::move(m_summary);
    // Moving leaves plain numbers in place, so without this reset the next selection would start
    // from the old counts.
    m_summary = YieldSummary{};
    s.fYield = s.nRuns > 0 ? static_cast<double>(s.nOk) / static_cast<double>(s.nRuns) : 0.0;
    // Turns the count gathered by Add into a ratio; this must happen once only.
    s.fFirstPassYield = s.nPanels > 0 ? s.fFirstPassYield / static_cast<double>(s.nPanels) : 0.0;
    // Each run beyond a panel's first is a retest: 5 runs on 3 panels give 2.
    s.nRetests = s.nRuns - s.nPanels;

    std::vector<std::int64_t>& cycles = m_vecCycles;
    // The median and the percentile below both pick values by position and need sorted cycles.
    // With an even count the median is the mean of the middle two: 10, 20, 30, 40 gives 25.
    std::sort(cycles.begin(), cycles.end());
    if (!cycles.empty()) {
        const std::size_t n = cycles.size();
        s.fCycleMedianMs =
            n % 2 == 1
                ? static_cast<double>(cycles[n / 2])
                : (static_cast<double>(cycles[n / 2 - 1]) + static_cast<double>(cycles[n / 2])) /
                      2.0;
        // Nearest rank: the ceil(0.95 n)-th value, counted in hundredths to stay exact.
        const std::size_t rank = (n * 95 + 99) / 100;
        // For 20 runs the rank is (1900 + 99) / 100 = 19, so the value at index 18 is taken; for
        // one run the rank is 1.
        s.fCycleP95Ms = static_cast<double>(cycles[std::max<std::size_t>(rank, 1) - 1]);
    }
    // cycles refers to the member, so this empties the accumulator's own list.
    cycles.clear();

    for (const auto& [key, count] : m_mapPareto) {
        s.vecPareto.push_back(
            ParetoEntry{key.first, key.second, count,
                        s.nNg > 0 ? static_cast<double>(count) / static_cast<double>(s.nNg) : 0});
    }
    // Largest count first; the stable sort keeps entries of equal count in the order the map gave
    // them.
    std::stable_sort(
        s.vecPareto.begin(), s.vecPareto.end(),
        [](const ParetoEntry& a, const ParetoEntry& b) { return a.nCount > b.nCount; });
    m_mapPareto.clear();
    for (auto& [name, station] : m_mapStations) {
        s.vecStations.push_back(std::move(station));
    }
    m_mapStations.clear();
    for (auto& [start, hour] : m_mapHours) {
        s.vecHours.push_back(std::move(hour));
    }
    m_mapHours.clear();
    m_mapHourOf.clear();
    m_mapPanels.clear();

    // One heat map per node test, as large as the largest panel of the selection (and any
    // failure beyond it).
    std::map<std::string, NodeHeatMap> maps;
    // Sizes are settled over all failures before anything is counted. A cell's index depends on
    // the map's width, so growing a map after counting would shift its cells.
    for (const NodeFailureCount& f : failures) {
        // A coordinate of -1 means that the failure belongs to a whole line and not to one node.
        // One of the two may be -1, not both.
        if (f.nX >= kLargestGridEdge || f.nY >= kLargestGridEdge || f.nX < -1 || f.nY < -1 ||
            (f.nX < 0 && f.nY < 0)) {
            continue;
        }
        NodeHeatMap& map = maps[f.strStep];
        map.strStep = f.strStep;
        // Coordinates start at 0, so nX = 9 needs 10 columns, while -1 gives 0 and leaves the size
        // alone. With both sources bounded, a map has at most 4096 by 4096 cells.
        map.nX = std::max({map.nX, m_nPanelX, f.nX + 1});
        map.nY = std::max({map.nY, m_nPanelY, f.nY + 1});
    }
    for (auto& [step, map] : maps) {
        map.vecCounts.assign(static_cast<std::size_t>(map.nX) * static_cast<std::size_t>(map.nY),
                             0);
        map.vecRxLines.assign(static_cast<std::size_t>(map.nX), 0);
        map.vecTxLines.assign(static_cast<std::size_t>(map.nY), 0);
    }
    for (const NodeFailureCount& f : failures) {
        auto found = maps.find(f.strStep);
        // Repeats the first pass's conditions, because a failure skipped there may still find a
        // map that another failure of the same step created.
        if (found == maps.end() || f.nX >= found->second.nX || f.nY >= found->second.nY ||
            f.nX < -1 || f.nY < -1 || (f.nX < 0 && f.nY < 0)) {
            continue;
        }
        NodeHeatMap& map = found->second;
        long long* cell = nullptr;
        // No Y coordinate: the failure is counted for the line at nX, apart from the grid.
        if (f.nY < 0) {
            cell = &map.vecRxLines[static_cast<std::size_t>(f.nX)];
        } else if (f.nX < 0) {
            cell = &map.vecTxLines[static_cast<std::size_t>(f.nY)];
        } else {
            // Cells are stored row by row: in a map 10 wide, x = 3 and y = 2 is index 2 * 10 + 3 =
            // 23.
            cell =
                &map.vecCounts[static_cast<std::size_t>(f.nY) * static_cast<std::size_t>(map.nX) +
                               static_cast<std::size_t>(f.nX)];
        }
        *cell += f.nCount;
        // The maximum covers the two line lists as well as the grid, so one scale fits all three.
        map.nMax = std::max(map.nMax, *cell);
    }
    // std::map iterates by key, so the heat maps come in order of step name, whatever the order of
    // the failures.
    for (auto& [step, map] : maps) {
        s.vecHeatMaps.push_back(std::move(map));
    }
    // Reset only now because the sizing above needs the largest panel; a leftover size would
    // enlarge the next selection's maps.
    m_nPanelX = 0;
    m_nPanelY = 0;
    return s;
}

std::string FormatSummaryText(const YieldSummary& s, const ReportScope& scope) {
    std::string out;
    auto line = [&out](const std::string& key, const std::string& value) {
        out += key + ": " + value + "\n";
    };
    line("source", scope.strSource);
    if (!scope.strSince.empty() || !scope.strUntil.empty()) {
        // An open end of the period prints as "...", and the line is left out when both ends are
        // open.
        line("period", (scope.strSince.empty() ? std::string("...") : scope.strSince) + " to " +
                           (scope.strUntil.empty() ? std::string("...") : scope.strUntil));
    }
    if (!scope.strStation.empty()) {
        line("station", scope.strStation);
    }
    line("runs", std::to_string(s.nRuns));
    line("ok", std::to_string(s.nOk));
    line("ng", std::to_string(s.nNg));
    line("yield", Percent(s.fYield));
    line("first pass yield", Percent(s.fFirstPassYield));
    line("panels", std::to_string(s.nPanels));
    line("retests", std::to_string(s.nRetests));
    line("cycle time median", Seconds(s.fCycleMedianMs));
    line("cycle time p95", Seconds(s.fCycleP95Ms));
    out += "failure pareto:\n";
    if (s.vecPareto.empty()) {
        out += "  (no NG runs)\n";
    }
    for (const ParetoEntry& p : s.vecPareto) {
        char head[64];
        // "100.00 %" is exactly 8 characters, so the shares line up in their column.
        std::snprintf(head, sizeof head, "  %8lld  %8s  ", p.nCount, Percent(p.fShare).c_str());
        out +=
            head + p.strStep + (p.strComment.empty() ? std::string() : " | " + p.strComment) + "\n";
    }
    out += "stations:\n";
    for (const StationEntry& st : s.vecStations) {
        char figures[128];
        // The station yield is not stored but worked out here; a station without runs would print
        // 0.00 %.
        std::snprintf(figures, sizeof figures, "  runs %lld  ok %lld  ng %lld  yield %s", st.nRuns,
                      st.nOk, st.nNg,
                      Percent(st.nRuns > 0 ? static_cast<double>(st.nOk) / st.nRuns : 0).c_str());
        out += "  " + st.strStation + figures + "\n";
    }
    return out;
}

std::string FormatSummaryJson(const YieldSummary& s) {
    std::string out = "{\n";
    out += "  \"runs\": " + std::to_string(s.nRuns) + ",\n";
    out += "  \"ok\": " + std::to_string(s.nOk) + ",\n";
    out += "  \"ng\": " + std::to_string(s.nNg) + ",\n";
    out += "  \"yield\": " + JsonNumber(s.fYield) + ",\n";
    out += "  \"first_pass_yield\": " + JsonNumber(s.fFirstPassYield) + ",\n";
    out += "  \"retests\": " + std::to_string(s.nRetests) + ",\n";
    out += "  \"cycle_ms\": {\"median\": " + JsonNumber(s.fCycleMedianMs) +
           ", \"p95\": " + JsonNumber(s.fCycleP95Ms) + "},\n";
    out += "  \"pareto\": [";
    for (std::size_t i = 0; i < s.vecPareto.size(); ++i) {
        const ParetoEntry& p = s.vecPareto[i];
        // The comma goes before each entry except the first, since JSON allows none after the
        // last.
        out += (i == 0 ? "\n    " : ",\n    ");
        out += "{\"step\": " + JsonText(p.strStep) + ", \"comment\": " + JsonText(p.strComment) +
               ", \"count\": " + std::to_string(p.nCount) + ", \"share\": " + JsonNumber(p.fShare) +
               "}";
    }
    // An empty list closes on the same line, as "[]".
    out += s.vecPareto.empty() ? "],\n" : "\n  ],\n";
    out += "  \"stations\": [";
    for (std::size_t i = 0; i < s.vecStations.size(); ++i) {
        const StationEntry& st = s.vecStations[i];
        out += (i == 0 ? "\n    " : ",\n    ");
        out += "{\"station\": " + JsonText(st.strStation) +
               ", \"runs\": " + std::to_string(st.nRuns) + ", \"ok\": " + std::to_string(st.nOk) +
               ", \"ng\": " + std::to_string(st.nNg) + "}";
    }
    // The last member of the object, so no comma follows its bracket.
    out += s.vecStations.empty() ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}
