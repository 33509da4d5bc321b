/*
 * Turns rows of production test runs into yield figures and renders them as plain text, JSON and
 * CSV. Add must see the runs first, in order of start, because AddMeasurement and
 * AddNodeFailureRun look runs up in the map it fills when drill-down is on. A measurement summary
 * has to arrive before the first value of its measurement. Finish then folds the collected state
 * and the node failure counts into one YieldSummary, builds the heat maps within a cell budget and
 * empties the accumulator. The summary formatters read only that result, while the CSV functions
 * work straight from a run row.
 */
#include "results/yield_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "results/iso_time.h"
#include "results/run_record.h"

namespace {

// A coordinate at or beyond this edge belongs to no grid: a damaged record must not size a
// heat map of gigabytes.
constexpr int kLargestGridEdge = 4096;

// A stored text as the terminal shows it: control bytes (ESC, NUL, line ends, DEL) as \xNN,
// so a station name or comment can neither drive the terminal nor forge a report line.
std::string Shown(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // The unsigned value keeps bytes from 0x80 up out of the control range even where char is
        // signed, so UTF-8 text passes unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            // Four characters and the terminating NUL fit the eight bytes: byte 0x1B becomes \x1B.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

// snprintf bounds the write to the buffer, so a value with more than 63 characters is cut short
// instead of overrunning it.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Takes a share from 0 to 1, not a percentage: 0.9567 gives "95.67 %".
std::string Percent(double fraction) {
    return Fixed(fraction * 100.0, 2) + " %";
}

std::string Seconds(double ms) {
    return Fixed(ms / 1000.0, 3) + " s";
}

// A JSON number without exponent or locale: integers print as integers.
std::string JsonNumber(double value) {
    // JSON has no notation for NaN or infinity. Where a missing figure must be told from zero,
    // JsonOptional tests for this first and writes null.
    if (!std::isfinite(value)) {
        return "0";
    }
    // The bound keeps the cast to long long in range, and below it a double still holds each
    // integer exactly.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    // Six decimals, then the zeros at the end go: 0.95 is "0.950000" and ends as "0.95". A tiny
    // value such as 0.0000001 is trimmed to "0." and then to "0", hence the separate test for the
    // point.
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
    // Picks the shortest form for the value, with six payload bits in each continuation byte.
    // U+FFFD, for example, becomes EF BF BD. The range is not checked here: callers pass code
    // points that ForEachCodePoint has already validated, or a constant.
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
        // The smallest code point that really needs this many bytes. It exposes overlong forms: C0
        // AF decodes to 0x2F, which is below 0x80, so both bytes are replaced instead of passing
        // as a slash.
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
                // A stray continuation byte or an impossible lead byte costs one replacement
                // character, and decoding starts again at the next byte.
                ++i;
                continue;
            }
            // The length test comes first and also stops the loop below, so a sequence cut off by
            // the end of the text is not read past it.
            bool good = i + length <= n;
            for (std::size_t k = 1; good && k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                good = (next & 0xC0) == 0x80;
                code = (code << 6) | (next & 0x3F);
            }
            // Besides broken and overlong sequences this refuses values above the Unicode range
            // and the surrogates D800 to DFFF, which UTF-8 may not carry.
            if (!good || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                put(0xFFFDu);
                // Only the lead byte is skipped, so a valid character behind it is not swallowed:
                // E2 followed by 41 gives U+FFFD and then "A".
                ++i;
                continue;
            }
        }
        put(code);
        i += length;
    }
}

} // namespace

// Returns a complete JSON string literal with its surrounding quotes, so callers must not add
// their own. Malformed UTF-8 comes out as U+FFFD, which keeps the document valid UTF-8 whatever
// bytes were stored.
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
            // The remaining control characters must be escaped in JSON. DEL is escaped too, though
            // JSON would allow it raw. Six characters and the NUL fit the buffer.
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

// Both kinds of quote are escaped as well as the markup characters, so the result can stand in
// element text and in an attribute quoted either way.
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
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Control characters are not allowed in HTML text: shown as U+FFFD.
            if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c < 0xA0)) {
                PutUtf8(out, 0xFFFD);
            } else {
                PutUtf8(out, c);
            }
        }
    });
    return out;
}

namespace {

// Middle value (mean of the two middle ones for an even count) and the nearest-rank 95th
// percentile; the values are sorted in place.
void MedianAndP95(std::vector<std::int64_t>& values, double& median, double& p95) {
    // With no values both figures are 0, which a reader of the result cannot tell from a real time
    // of zero.
    median = 0;
    p95 = 0;
    if (values.empty()) {
        return;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Each value becomes a double before the addition, so the sum of two large integers cannot
    // overflow. For 10, 20, 30, 40 the median is (20 + 30) / 2 = 25.
    median =
        n % 2 == 1
            ? static_cast<double>(values[n / 2])
            : (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2.0;
    // Nearest rank: the ceil(0.95 n)-th value, counted in hundredths to stay exact.
    const std::size_t rank = (n * 95 + 99) / 100;
    // The rank counts from 1 and the index from 0. With 20 values the rank is 1999 / 100 = 19, so
    // the element at index 18 is taken; with 4 values it is 479 / 100 = 4, the largest one.
    p95 = static_cast<double>(values[std::max<std::size_t>(rank, 1) - 1]);
}

// Counts each run but keeps only the last `bound` of them, dropping from the front. Since runs are
// added oldest first, the list holds the latest ones, oldest of them in front.
void Remember(RunRefs& refs, const RunRef& run, std::size_t bound) {
    ++refs.nTotal;
    refs.vecRuns.push_back(run);
    if (refs.vecRuns.size() > bound) {
        refs.vecRuns.pop_front();
    }
}

// An empty whole gives 0 instead of a division by zero, so a selection without runs has yield 0.
double Ratio(long long part, long long whole) {
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

} // namespace

// Judges each point by its distance from the mean in standard deviations and sets one bit per rule
// it completes. The points must be in time order, because the window rules look back at the points
// before. Marks from an earlier call are cleared first, even when no rule can be judged.
void MarkWesternElectricRules(std::vector<ChartPoint>& points, double mean, double sd) {
    for (ChartPoint& p : points) {
        p.nRules = 0;
    }
    // Written as a negation so that a NaN is refused along with zero and negative values. Without
    // spread the division below has no meaning.
    if (!(sd > 0) || !std::isfinite(sd)) {
        return;
    }
    const std::size_t n = points.size();
    // z of each point in sd from the mean
    std::vector<double> z(n);
    for (std::size_t i = 0; i < n; ++i) {
        z[i] = (points[i].fValue - mean) / sd;
    }
    // Counts the points of the window [i - length + 1, i] beyond `limit` on the side of sign.
    auto beyond = [&](std::size_t i, std::size_t length, double limit, int sign) {
        std::size_t count = 0;
        // The caller must ensure that i + 1 is at least length, or the unsigned start index wraps
        // around. The tests i >= 2, i >= 4 and i >= 7 below do this for windows of 3, 5 and 8.
        for (std::size_t k = i + 1 - length; k <= i; ++k) {
            if (sign * z[k] > limit) {
                ++count;
            }
        }
        return count;
    };
    for (std::size_t i = 0; i < n; ++i) {
        unsigned rules = 0;
        // The comparison is strict: a point at exactly three deviations is not marked.
        if (std::fabs(z[i]) > 3) {
            rules |= kRuleBeyond3Sigma;
        }
        // A point exactly on the mean belongs to neither side, so it ends a run on one side and
        // completes no window.
        const int sign = z[i] > 0 ? 1 : (z[i] < 0 ? -1 : 0);
        if (sign != 0) {
            // A window's mark goes on its last point, and only when that point takes part.
            if (i >= 2 && sign * z[i] > 2 && beyond(i, 3, 2, sign) >= 2) {
                // With z of 2.3, 0.4 and 2.1 the third point is marked: it lies beyond 2 and the
                // window holds two such points on its side. Had the last been 0.4, no mark would
                // be set there.
                rules |= kRule2Of3Beyond2;
            }
            if (i >= 4 && sign * z[i] > 1 && beyond(i, 5, 1, sign) >= 4) {
                // Four of the five points, this one among them, lie more than one deviation out on
                // the same side.
                rules |= kRule4Of5Beyond1;
            }
            // The point itself needs no separate test here, because all eight of the window,
            // including it, must lie on its side.
            if (i >= 7 && beyond(i, 8, 0, sign) == 8) {
                rules |= kRule8OneSide;
            }
        }
        points[i].nRules = rules;
    }
}

// Books one run in each grouping at once: totals, failure paretos, station, socket and local hour.
// Runs must come in order of start, since the first and last start times are simply those of the
// first and last call, and the run lists drop from the front.
void YieldAccumulator::Add(const RunRow& run) {
    YieldSummary& s = m_summary;
    // Any verdict other than exactly "OK" counts as NG, so the OK and NG counts add up to the
    // number of runs.
    const bool ok = run.strVerdict == "OK";
    if (s.nRuns == 0) {
        s.nFirstStartMs = run.nStartedAtMs;
    }
    s.nLastStartMs = run.nStartedAtMs;
    ++s.nRuns;
    ok ? ++s.nOk : ++s.nNg;

    // Without drill-down the reference stays unfilled and no run is stored, which spares memory.
    // The points of AddMeasurement then carry no run details, and AddNodeFailureRun drops its
    // rows.
    RunRef ref;
    if (m_bDrillDown) {
        ref = RunRef{run.strBarcode, run.strLogFile,   run.strStation,
                     run.strVerdict, run.nStartedAtMs, run.strSocket};
        // emplace keeps the first run when an ID turns up twice.
        m_mapRunRefs.emplace(run.strRunId, ref);
    }

    // A barcode that names no panel cannot show a repeat, so each such run counts as a panel of
    // its own and as its first pass.
    if (!BarcodeNamesAPanel(run.strBarcode)) {
        ++s.nPanels;
        if (ok) {
            s.fFirstPassYield += 1; // a count until Finish
        }
    } else if (m_mapPanels.emplace(run.strBarcode, true).second) {
        // Reached only on the first run of a barcode, and that run alone decides the first pass. A
        // panel that is NG and then OK adds two runs, one panel and no first pass, which Finish
        // reports as one retest.
        ++s.nPanels;
        if (ok) {
            s.fFirstPassYield += 1;
        }
    }
    // An end before the start, as after a clock change, counts as a cycle of 0 instead of a
    // negative time.
    const std::int64_t cycle = std::max<std::int64_t>(0, run.nEndedAtMs - run.nStartedAtMs);
    m_vecCycles.push_back(cycle);
    if (!ok) {
        // An NG run without a failed step is booked under an empty step and comment, so the pareto
        // counts still add up to all NG runs.
        const std::string step = run.bHasFailedStep ? run.strFailedStep : std::string();
        ParetoEntry& pareto =
            m_mapPareto[{step, run.bHasFailedStep ? run.strFailedComment : std::string()}];
        ++pareto.nCount;
        // The same failure is booked a second time by step alone, which joins the entries that
        // differ only in their comment.
        StepParetoEntry& byStep = m_mapStepPareto[step];
        ++byStep.nCount;
        if (m_bDrillDown) {
            Remember(pareto.runs, ref, kRunsPerFigure);
            Remember(byStep.runs, ref, kRunsPerFigure);
        }
    }
    m_mapStations[run.strStation].Add(run, ok, cycle);
    // Runs without a socket name count for their station only, so the socket figures need not add
    // up to those of the station.
    if (!run.strSocket.empty()) {
        StationState& socket = m_mapSockets[{run.strStation, run.strSocket}];
        // StationState::Add fills in the station but not the socket, because the same type also
        // serves whole stations, where the socket stays empty.
        socket.entry.strSocket = run.strSocket;
        socket.Add(run, ok, cycle);
    }

    // Local hours; every time zone's offset is a whole number of quarter hours, so one
    // look at the calendar per quarter hour is enough.
    const std::int64_t quarter =
        run.nStartedAtMs >= 0 ? run.nStartedAtMs / 900000 : (run.nStartedAtMs - 899999) / 900000;
    auto found = m_mapHourOf.find(quarter);
    if (found == m_mapHourOf.end()) {
        const std::int64_t at = quarter * 900000;
        const LocalCalendar local = LocalCalendarOf(at);
        // Goes back from the start of the quarter hour to the full local hour: 10:45 less 45
        // minutes is 10:00. The hour is keyed by this instant and not by its label, so the hour
        // that repeats when clocks are set back stays two entries with equal labels.
        const std::int64_t hourStart =
            at - (static_cast<std::int64_t>(local.nMinute) * 60 + local.nSecond) * 1000;
        char label[32];
        std::snprintf(label, sizeof label, "%04d-%02d-%02d %02d:00", local.nYear, local.nMonth,
                      local.nDay, local.nHour);
        found = m_mapHourOf.emplace(quarter, std::make_pair(hourStart, std::string(label))).first;
    }
    // The map is ordered by the start of the hour, which is why Finish can hand the hours over in
    // time order without sorting. An hour without runs has no entry.
    HourEntry& hour = m_mapHours[found->second.first];
    hour.nStartMs = found->second.first;
    hour.strLabel = found->second.second;
    ++hour.nRuns;
    if (ok) {
        ++hour.nOk;
    }
    if (m_bDrillDown) {
        Remember(hour.runs, ref, kRunsPerFigure);
    }
    // Width and height grow independently, so the grid covers each panel size: panels of 10 x 40
    // and 30 x 20 give 30 x 40. Sizes of zero or less count as not given.
    if (run.nPanelX > 0 && run.nPanelX <= kLargestGridEdge) {
        m_nPanelX = std::max(m_nPanelX, run.nPanelX);
    }
    if (run.nPanelY > 0 && run.nPanelY <= kLargestGridEdge) {
        m_nPanelY = std::max(m_nPanelY, run.nPanelY);
    }
}

// Keeps the figures of one station or one socket. Each has its own set of seen panels, so a panel
// tested at two stations is a first pass candidate at both, and the panels of the stations can add
// up to more than the total.
void YieldAccumulator::StationState::Add(const RunRow& run, bool ok, std::int64_t cycle) {
    entry.strStation = run.strStation;
    ++entry.nRuns;
    ok ? ++entry.nOk : ++entry.nNg;
    vecCycles.push_back(cycle);
    // The order of the two tests matters: a barcode that names no panel counts at once and is not
    // entered in the set.
    if (!BarcodeNamesAPanel(run.strBarcode) || mapPanels.emplace(run.strBarcode, true).second) {
        ++entry.nPanels;
        if (ok) {
            entry.fFirstPassYield += 1; // a count until Finish
        }
    }
}

// Turns the collected count into a fraction and gives the entry away, so it may be called only
// once per state. YieldAccumulator::Finish clears the maps right after.
StationEntry YieldAccumulator::StationState::Finish() {
    entry.fFirstPassYield =
        entry.nPanels > 0 ? entry.fFirstPassYield / static_cast<double>(entry.nPanels) : 0;
    entry.nRetests = entry.nRuns - entry.nPanels;
    MedianAndP95(vecCycles, entry.fCycleMedianMs, entry.fCycleP95Ms);
    // The explicit move is needed because entry is a member, which a plain return would copy.
    return std::move(entry);
}

void YieldAccumulator::AddStepTime(const StepTimeRow& row) {
    if (row.nCount <= 0) {
        return;
    }
    // Times are kept as a histogram from milliseconds to number of occurrences. Rows with the same
    // step and time add up, and a negative time counts as 0.
    m_mapStepTimes[row.strStep][std::max<std::int64_t>(0, row.nElapsedMs)] += row.nCount;
    auto [seq, added] = m_mapStepSeq.try_emplace(row.strStep, row.nSeq);
    if (!added) {
        // The smallest position seen for a step wins, whatever the order of the rows. Finish sorts
        // the steps by it.
        seq->second = std::min(seq->second, row.nSeq);
    }
}

// Holds ready figures for a measurement until its first value arrives; a second summary for the
// same step and name replaces the first. A summary that comes after the first value would not be
// merged with it but listed by Finish as a separate entry.
void YieldAccumulator::AddMeasurementSummary(const MeasurementSummary& summary) {
    m_mapSummaries[{summary.strStep, summary.strName}] = summary;
}

// Adds one value to the statistics and the control chart of its measurement. Measurements are
// identified by step and name together and keep the order in which they first appear.
void YieldAccumulator::AddMeasurement(const MeasurementRow& row) {
    // One NaN or infinity would spoil the running mean for good, so such a value is neither
    // counted nor charted.
    if (!std::isfinite(row.fValue)) {
        return;
    }
    const auto key = std::make_pair(row.strStep, row.strName);
    auto found = m_mapMeasurementIndex.find(key);
    if (found == m_mapMeasurementIndex.end()) {
        found = m_mapMeasurementIndex.emplace(key, m_vecMeasurements.size()).first;
        MeasurementState state;
        state.stats.strStep = row.strStep;
        state.stats.strName = row.strName;
        if (const auto summary = m_mapSummaries.find(key); summary != m_mapSummaries.end()) {
            state.bSummarised = true;
            state.stats.nCount = summary->second.nCount;
            state.stats.fMean = summary->second.fMean;
            state.stats.nNotOk = summary->second.nNotOk;
            state.fM2 = summary->second.fSumSquaredDeviations;
            // The summary is used up here, or Finish would list the measurement a second time
            // among those without charted values.
            m_mapSummaries.erase(summary);
        }
        m_vecMeasurements.push_back(std::move(state));
    }
    MeasurementState& m = m_vecMeasurements[found->second];
    MeasurementStats& st = m.stats;
    // A summary already covers the count, mean, spread and failures, so counting the rows too
    // would weigh them twice. They then supply only limits and chart points.
    if (!m.bSummarised) {
        ++st.nCount;
        // Welford's method: the mean and the sum of squared deviations are updated without storing
        // the values. One factor uses the mean before the update and the other the mean after it.
        // For 1 and 3 the mean goes from 1 to 2 and the sum grows by 2 * 1 = 2, a variance of 2 /
        // (2 - 1) = 2.
        const double delta = row.fValue - st.fMean;
        st.fMean += delta / static_cast<double>(st.nCount);
        m.fM2 += delta * (row.fValue - st.fMean);
        if (!row.bOk) {
            ++st.nNotOk;
        }
    }
    // The latest run's limits are the ones the line judges by now.
    st.fLow = row.fLow;
    st.fHigh = row.fHigh;
    ChartPoint point;
    point.fValue = row.fValue;
    point.bOk = row.bOk;
    // A value whose run was not stored still gets its point, only without start time, barcode and
    // log file.
    if (const auto run = m_mapRunRefs.find(row.strRunId); run != m_mapRunRefs.end()) {
        point.nStartedAtMs = run->second.nStartedAtMs;
        point.strBarcode = run->second.strBarcode;
        point.strLogFile = run->second.strLogFile;
    }
    m.points.push_back(std::move(point));
    // The oldest point leaves the chart first, so the rows must come oldest first. This also makes
    // the limits taken above those of the latest run.
    if (m.points.size() > kChartPoints) {
        m.points.pop_front();
    }
}

// Links a failed node to the runs in which it failed, for the heat map cells. Finish gets the
// counts themselves separately, so a row dropped here costs only the link and not the count.
void YieldAccumulator::AddNodeFailureRun(const NodeFailureRunRow& row) {
    const auto run = m_mapRunRefs.find(row.strRunId);
    if (run == m_mapRunRefs.end()) {
        return;
    }
    auto remember = [&](const std::string& station, const std::string& socket) {
        RunRefs& refs = m_mapNodeRuns[{station, socket, row.strStep, row.nX, row.nY}];
        // The rows come latest run first: keep the first ones, count the rest.
        ++refs.nTotal;
        if (refs.vecRuns.size() < kRunsPerNode) {
            // The rows come newest first, so pushing to the front leaves the list oldest first,
            // the same order that Remember gives.
            refs.vecRuns.push_front(run->second);
        }
    };
    // Empty station and socket names stand for the map over every station.
    remember(std::string(), std::string());
    // These conditions mirror those by which Finish decides on maps per station and per socket.
    // They look at the stations and sockets seen so far, so all runs must have been added before
    // the first call.
    if (m_mapStations.size() > 1) {
        remember(run->second.strStation, std::string());
    }
    if (m_mapSockets.size() > 1 && !run->second.strSocket.empty()) {
        remember(run->second.strStation, run->second.strSocket);
    }
}

// Closes the selection: turns counts into ratios, sorts the lists, builds the heat maps and
// returns everything. Almost all state is moved out or cleared on the way, so the same accumulator
// can then take a new selection.
YieldSummary YieldAccumulator::Finish(const std::vector<NodeFailureCount>& failures) {
    YieldSummary s = std::move(m_summary);
    // A moved-from summary has no defined content, so it is set back explicitly before the object
    // is used again.
    m_summary = YieldSummary{};
    s.fYield = Ratio(s.nOk, s.nRuns);
    // Up to this line the field held the number of panels that passed at their first run; dividing
    // by the panels makes it the yield.
    s.fFirstPassYield = s.nPanels > 0 ? s.fFirstPassYield / static_cast<double>(s.nPanels) : 0.0;
    s.nRetests = s.nRuns - s.nPanels;
    MedianAndP95(m_vecCycles, s.fCycleMedianMs, s.fCycleP95Ms);
    m_vecCycles.clear();

    for (auto& [key, entry] : m_mapPareto) {
        entry.strStep = key.first;
        entry.strComment = key.second;
        entry.fShare = Ratio(entry.nCount, s.nNg);
        s.vecPareto.push_back(std::move(entry));
    }
    // The stable sort leaves entries with equal counts in the order of the map, by step and then
    // comment, so the same data gives the same report.
    std::stable_sort(
        s.vecPareto.begin(), s.vecPareto.end(),
        [](const ParetoEntry& a, const ParetoEntry& b) { return a.nCount > b.nCount; });
    m_mapPareto.clear();
    for (auto& [step, entry] : m_mapStepPareto) {
        entry.strStep = step;
        entry.fShare = Ratio(entry.nCount, s.nNg);
        s.vecStepPareto.push_back(std::move(entry));
    }
    std::stable_sort(
        s.vecStepPareto.begin(), s.vecStepPareto.end(),
        [](const StepParetoEntry& a, const StepParetoEntry& b) { return a.nCount > b.nCount; });
    m_mapStepPareto.clear();
    // The map yields the stations sorted by name; Finish empties each state, so the map is cleared
    // afterwards.
    for (auto& [name, station] : m_mapStations) {
        s.vecStations.push_back(station.Finish());
    }
    m_mapStations.clear();
    for (auto& [key, socket] : m_mapSockets) {
        s.vecSockets.push_back(socket.Finish());
    }
    m_mapSockets.clear();
    for (auto& [start, hour] : m_mapHours) {
        s.vecHours.push_back(std::move(hour));
    }
    m_mapHours.clear();
    m_mapHourOf.clear();
    m_mapPanels.clear();

    // Steps in run order: by the earliest place they take in a run, then by name.
    std::vector<std::pair<int, std::string>> order;
    for (const auto& [step, seq] : m_mapStepSeq) {
        order.emplace_back(seq, step);
    }
    std::sort(order.begin(), order.end());
    for (const auto& [seq, step] : order) {
        const std::map<std::int64_t, long long>& times = m_mapStepTimes[step];
        StepTimeEntry entry;
        entry.strStep = step;
        for (const auto& [ms, count] : times) {
            entry.nCount += count;
        }
        // The k-th smallest value (1-based) of the counted values.
        auto kth = [&times](long long k) {
            // Walks the histogram in ascending time and stops where the running count reaches k,
            // which gives the same result as sorting all values without expanding them.
            long long seen = 0;
            for (const auto& [ms, count] : times) {
                seen += count;
                if (seen >= k) {
                    return static_cast<double>(ms);
                }
            }
            return 0.0;
        };
        const long long n = entry.nCount;
        if (n > 0) {
            // With 10 ms counted three times and 20 ms once, n is 4: the second and third values
            // are both 10, so the median is 10, and the p95 rank 479 / 100 = 4 gives 20.
            entry.fMedianMs = n % 2 == 1 ? kth(n / 2 + 1) : (kth(n / 2) + kth(n / 2 + 1)) / 2.0;
            entry.fP95Ms = kth(std::max<long long>((n * 95 + 99) / 100, 1));
        }
        s.vecStepTimes.push_back(std::move(entry));
    }
    m_mapStepTimes.clear();
    m_mapStepSeq.clear();

    // Figures with no value among the charted runs keep their place after the others.
    for (auto& [key, summary] : m_mapSummaries) {
        // Built like the state in AddMeasurement but without limits or points, so no Cpk follows
        // for it and its chart is empty.
        MeasurementState state;
        state.stats.strStep = key.first;
        state.stats.strName = key.second;
        state.stats.nCount = summary.nCount;
        state.stats.fMean = summary.fMean;
        state.stats.nNotOk = summary.nNotOk;
        state.fM2 = summary.fSumSquaredDeviations;
        state.bSummarised = true;
        m_vecMeasurements.push_back(std::move(state));
    }
    m_mapSummaries.clear();
    for (MeasurementState& m : m_vecMeasurements) {
        MeasurementStats& st = m.stats;
        // Sample standard deviation, divided by n - 1, hence at least two values. The lower bound
        // of 0 keeps a sum that rounding made slightly negative from giving a NaN.
        st.fSd = st.nCount >= 2
                     ? std::sqrt(std::max(0.0, m.fM2 / static_cast<double>(st.nCount - 1)))
                     : 0.0;
        // Cpk stays unset without spread or without any limit, and the formatters then show "-" or
        // null.
        if (st.nCount >= 2 && st.fSd > 0 && (st.fLow || st.fHigh)) {
            // Starting at infinity lets a single limit decide alone. With mean 5, sd 0.5 and
            // limits 2 and 6 the upper side gives 1 / 1.5 = 0.667 and the lower 3 / 1.5 = 2, so
            // Cpk is 0.667.
            double cpk = std::numeric_limits<double>::infinity();
            if (st.fHigh) {
                cpk = std::min(cpk, (*st.fHigh - st.fMean) / (3 * st.fSd));
            }
            if (st.fLow) {
                cpk = std::min(cpk, (st.fMean - *st.fLow) / (3 * st.fSd));
            }
            st.fCpk = cpk;
        }
        st.vecPoints.assign(std::make_move_iterator(m.points.begin()),
                            std::make_move_iterator(m.points.end()));
        // The mean and deviation come from all counted values, not just from the charted points,
        // so the chart is judged against the whole selection.
        MarkWesternElectricRules(st.vecPoints, st.fMean, st.fSd);
        s.vecMeasurements.push_back(std::move(st));
    }
    m_vecMeasurements.clear();
    m_mapMeasurementIndex.clear();

    // One heat map per node test over every station, as large as the largest panel of the
    // selection (and any failure beyond it); one per station and test too when the
    // selection has more than one station, and one per socket and test when it has more
    // than one socket. Every map of a test is the size of that test's map over every station.
    const bool perStation = s.vecStations.size() > 1;
    const bool perSocket = s.vecSockets.size() > 1;
    // In the page's order: (0, "", step, "") over every station, (1, station, step, "") per
    // station, (2, step, station, socket) per socket, so that a test's sockets stand together.
    using MapKey = std::tuple<int, std::string, std::string, std::string>;
    static constexpr int kEveryStation = 0;
    static constexpr int kOneStation = 1;
    static constexpr int kOneSocket = 2;
    const auto keyOf = [](const std::string& station, const std::string& socket,
                          const std::string& step) {
        if (station.empty() && socket.empty()) {
            return MapKey{kEveryStation, std::string(), step, std::string()};
        }
        return socket.empty() ? MapKey{kOneStation, station, step, std::string()}
                              : MapKey{kOneSocket, step, station, socket};
    };
    // The maps a failure counts in, as (station, socket) of each.
    const auto groupsOf = [&](const NodeFailureCount& f) {
        // The inner braces make one pair of empty strings, the group over every station, so each
        // failure counts there first.
        std::vector<std::pair<std::string, std::string>> groups{{}};
        if (perStation) {
            groups.emplace_back(f.strStation, std::string());
        }
        if (perSocket && !f.strSocket.empty()) {
            groups.emplace_back(f.strStation, f.strSocket);
        }
        return groups;
    };
    std::map<MapKey, NodeHeatMap> maps;
    // The grid is the largest panel of the selection; a failure beyond it (a damaged record)
    // is not drawn. Only runs that name no panel size let the failures size the grid.
    const int gridX = m_nPanelX > 0 && m_nPanelX < kLargestGridEdge ? m_nPanelX : kLargestGridEdge;
    const int gridY = m_nPanelY > 0 && m_nPanelY < kLargestGridEdge ? m_nPanelY : kLargestGridEdge;
    // A coordinate of -1 means that the failure concerns a whole line: nY of -1 names line nX, and
    // nX of -1 names line nY. Both missing name no place. The sizing pass and the counting pass
    // use this same test, so they agree on which failures exist.
    auto usable = [&](const NodeFailureCount& f) {
        return !(f.nX >= gridX || f.nY >= gridY || f.nX < -1 || f.nY < -1 ||
                 (f.nX < 0 && f.nY < 0));
    };
    for (const NodeFailureCount& f : failures) {
        if (!usable(f)) {
            continue;
        }
        // This pass only creates the maps and finds their size. Counting has to wait, because the
        // index of a cell depends on the final width.
        for (const auto& [station, socket] : groupsOf(f)) {
            NodeHeatMap& map = maps[keyOf(station, socket, f.strStep)];
            map.strStation = station;
            map.strSocket = socket;
            map.strStep = f.strStep;
            // Without a known panel size a failure at x = 11 widens the map to 12, while an x of
            // -1 asks for 0 and changes nothing. With a known size the map has that width from the
            // start.
            map.nX = std::min(std::max({map.nX, m_nPanelX, f.nX + 1}), gridX);
            map.nY = std::min(std::max({map.nY, m_nPanelY, f.nY + 1}), gridY);
        }
    }
    // Every socket has a map of each node test, a clean one too: beside the others it shows
    // the pin that is not the test's fault.
    if (perSocket) {
        // The tests are collected first, so that the loop over the maps does not run into the
        // entries being added below.
        std::vector<std::string> steps;
        for (const auto& [key, map] : maps) {
            if (std::get<0>(key) == kEveryStation) {
                steps.push_back(map.strStep);
            }
        }
        for (const std::string& step : steps) {
            for (const StationEntry& socket : s.vecSockets) {
                // Finds the map if the socket had failures and creates an empty one if not; its
                // size is set further down.
                NodeHeatMap& map = maps[keyOf(socket.strStation, socket.strSocket, step)];
                map.strStation = socket.strStation;
                map.strSocket = socket.strSocket;
                map.strStep = step;
            }
        }
    }
    const auto everyStationMap = [&](const std::string& step) -> const NodeHeatMap* {
        const auto found = maps.find(keyOf(std::string(), std::string(), step));
        return found == maps.end() ? nullptr : &found->second;
    };
    // Within the budget: the per-socket maps go first, then the per-station ones, then the
    // all-station maps beyond it, each said.
    const auto cellsOf = [](const NodeHeatMap& map) {
        // Counts the grid plus one counter per line in each direction: 40 x 30 takes 1200 + 40 +
        // 30 = 1270. The casts come before the multiplication so that it is done in size_t.
        return static_cast<std::size_t>(map.nX) * static_cast<std::size_t>(map.nY) +
               static_cast<std::size_t>(map.nX) + static_cast<std::size_t>(map.nY);
    };
    std::size_t cells = 0;
    // The pointer cannot be null here: each map of a station or socket belongs to a test that also
    // has its map over every station, and nothing has been dropped yet.
    for (const auto& [key, map] : maps) {
        // A station's or socket's map takes the size of its test's map over every station.
        cells += cellsOf(*everyStationMap(map.strStep));
    }
    // The budget is tested before each kind, so the station maps stay if dropping the socket maps
    // was enough. A kind is dropped as a whole, not map by map.
    for (const auto& [kind, what] : {std::pair<int, const char*>{kOneSocket, "socket"},
                                     std::pair<int, const char*>{kOneStation, "station"}}) {
        if (cells <= kHeatMapCellBudget) {
            break;
        }
        std::size_t dropped = 0;
        for (auto it = maps.begin(); it != maps.end();) {
            if (std::get<0>(it->first) == kind) {
                // The size must be taken off before the erase. The lookup still succeeds, because
                // this loop does not remove the maps over every station.
                cells -= cellsOf(*everyStationMap(it->second.strStep));
                it = maps.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
        if (dropped > 0) {
            s.vecNotes.push_back("the " + std::to_string(dropped) + " heat maps per " + what +
                                 " are left out: with the maps of every station they exceed "
                                 "the report's bound");
        }
    }
    // When this is reached both other kinds are gone, so only maps over every station remain and
    // each one's own size is valid.
    if (cells > kHeatMapCellBudget) {
        std::size_t kept = 0;
        std::vector<std::string> left;
        for (auto it = maps.begin(); it != maps.end();) {
            const std::size_t size = cellsOf(it->second);
            // A map that does not fit is skipped, but a smaller one after it may still be kept.
            if (kept + size > kHeatMapCellBudget) {
                left.push_back(it->second.strStep);
                it = maps.erase(it);
            } else {
                kept += size;
                ++it;
            }
        }
        s.vecNotes.push_back(std::to_string(left.size()) + " heat maps are left out (" +
                             (left.empty() ? std::string() : left.front()) +
                             (left.size() > 1 ? ", ..." : "") +
                             "): together they exceed the report's bound");
    }
    // Every station's and socket's map has the size of the all-station one of its test (one
    // that is left out leaves them out too).
    for (auto it = maps.begin(); it != maps.end();) {
        const NodeHeatMap* all = everyStationMap(it->second.strStep);
        if (all == nullptr) {
            it = maps.erase(it);
            continue;
        }
        NodeHeatMap& map = it->second;
        // For the map over every station this copies its own size. The counters are allocated only
        // now, after the budget has been applied, so a dropped map takes no memory for them.
        map.nX = all->nX;
        map.nY = all->nY;
        map.vecCounts.assign(static_cast<std::size_t>(map.nX) * static_cast<std::size_t>(map.nY),
                             0);
        map.vecRxLines.assign(static_cast<std::size_t>(map.nX), 0);
        map.vecTxLines.assign(static_cast<std::size_t>(map.nY), 0);
        ++it;
    }
    for (const NodeFailureCount& f : failures) {
        if (!usable(f)) {
            continue;
        }
        for (const auto& [station, socket] : groupsOf(f)) {
            // Uses find and not the index operator, which would bring back a map that was dropped
            // above.
            auto found = maps.find(keyOf(station, socket, f.strStep));
            if (found == maps.end() || f.nX >= found->second.nX || f.nY >= found->second.nY) {
                continue;
            }
            NodeHeatMap& map = found->second;
            // Points at the one counter this failure belongs to, so that adding and updating the
            // maximum are written once for all three cases.
            long long* cell = nullptr;
            if (f.nY < 0) {
                cell = &map.vecRxLines[static_cast<std::size_t>(f.nX)];
            } else if (f.nX < 0) {
                cell = &map.vecTxLines[static_cast<std::size_t>(f.nY)];
            } else {
                // Cells are stored row by row: x = 3, y = 2 in a map 40 wide is index 2 * 40 + 3 =
                // 83.
                cell = &map.vecCounts[static_cast<std::size_t>(f.nY) *
                                          static_cast<std::size_t>(map.nX) +
                                      static_cast<std::size_t>(f.nX)];
            }
            *cell += f.nCount;
            // The maximum covers line counters as well as cells. The largest one over all maps is
            // kept in the summary too.
            map.nMax = std::max(map.nMax, *cell);
            s.nHeatMax = std::max(s.nHeatMax, map.nMax);
        }
    }
    // Attaches the remembered runs to the maps that are left; references to a dropped map or to a
    // place outside the grid are discarded.
    for (auto& [key, refs] : m_mapNodeRuns) {
        const auto& [station, socket, step, x, y] = key;
        auto found = maps.find(keyOf(station, socket, step));
        if (found == maps.end() || x >= found->second.nX || y >= found->second.nY) {
            continue;
        }
        const long long X = found->second.nX;
        // One number addresses cells and lines. In a map 40 wide, cell (3, 2) has key 83, line x =
        // 5 has -1 - 5 = -6, and line y = 2 has -1 - 40 - 2 = -43. Code that reads mapRuns must
        // use the same formula.
        const long long cellKey = y < 0 ? -1 - x : (x < 0 ? -1 - X - y : y * X + x);
        found->second.mapRuns[cellKey] = std::move(refs);
    }
    m_mapNodeRuns.clear();
    m_mapRunRefs.clear();
    // The key order of the map becomes the order of the list.
    for (auto& [key, map] : maps) {
        s.vecHeatMaps.push_back(std::move(map));
    }
    // The panel size is needed until the maps are built and is reset last, so that the next
    // selection does not inherit it.
    m_nPanelX = 0;
    m_nPanelY = 0;
    return s;
}

// Writes one "key: value" line per figure, followed by the lists. Filters that are not set are
// left out, so the head names just the scope that applied.
std::string FormatSummaryText(const YieldSummary& s, const ReportScope& scope) {
    std::string out;
    auto line = [&out](const std::string& key, const std::string& value) {
        out += key + ": " + value + "\n";
    };
    line("source", Shown(scope.strSource));
    // An open end of the period is shown as "...".
    if (!scope.strSince.empty() || !scope.strUntil.empty()) {
        line("period", (scope.strSince.empty() ? std::string("...") : scope.strSince) + " to " +
                           (scope.strUntil.empty() ? std::string("...") : scope.strUntil));
    }
    if (!scope.strZone.empty()) {
        line("zone", Shown(scope.strZone));
    }
    if (!scope.strStation.empty()) {
        line("station", Shown(scope.strStation));
    }
    if (!scope.strSocket.empty()) {
        line("socket", Shown(scope.strSocket));
    }
    if (!scope.strFirmware.empty()) {
        line("firmware", Shown(scope.strFirmware));
    }
    if (!scope.strBarcode.empty()) {
        line("barcode", Shown(scope.strBarcode));
    }
    if (!scope.strVerdict.empty()) {
        line("verdict", Shown(scope.strVerdict));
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
        // Count and share have a fixed width so that the columns line up. The texts of free length
        // are appended outside the buffer and cannot be cut by it.
        std::snprintf(head, sizeof head, "  %8lld  %8s  ", p.nCount, Percent(p.fShare).c_str());
        out += head + Shown(p.strStep) +
               (p.strComment.empty() ? std::string() : " | " + Shown(p.strComment)) + "\n";
    }
    out += "failure pareto by step:\n";
    if (s.vecStepPareto.empty()) {
        out += "  (no NG runs)\n";
    }
    for (const StepParetoEntry& p : s.vecStepPareto) {
        char head[64];
        std::snprintf(head, sizeof head, "  %8lld  %8s  ", p.nCount, Percent(p.fShare).c_str());
        // The empty step is the entry Add uses for NG runs that name no failed step.
        out += head + (p.strStep.empty() ? std::string("(no NG step)") : Shown(p.strStep)) + "\n";
    }
    // A station's row, or a socket's: "  <station>[ <socket>]  runs ..." and the figures
    // of its panels below.
    const auto groupRows = [&out](const StationEntry& st) {
        // Only numbers go into this fixed buffer; the station and socket names are added as
        // strings, whatever their length.
        char figures[128];
        std::snprintf(figures, sizeof figures, "  runs %lld  ok %lld  ng %lld  yield %s", st.nRuns,
                      st.nOk, st.nNg, Percent(Ratio(st.nOk, st.nRuns)).c_str());
        out += "  " + Shown(st.strStation) +
               (st.strSocket.empty() ? std::string() : " " + Shown(st.strSocket)) + figures + "\n";
        char more[160];
        std::snprintf(more, sizeof more,
                      "    first pass yield %s  retests %lld  cycle median %s  p95 %s\n",
                      Percent(st.fFirstPassYield).c_str(), st.nRetests,
                      Seconds(st.fCycleMedianMs).c_str(), Seconds(st.fCycleP95Ms).c_str());
        out += more;
    };
    out += "stations:\n";
    for (const StationEntry& st : s.vecStations) {
        groupRows(st);
    }
    if (!s.vecSockets.empty()) {
        out += "sockets (station, port):\n";
        for (const StationEntry& st : s.vecSockets) {
            groupRows(st);
        }
    }
    if (!s.vecStepTimes.empty()) {
        out += "step times (median, p95):\n";
        for (const StepTimeEntry& t : s.vecStepTimes) {
            out += "  " + Seconds(t.fMedianMs) + "  " + Seconds(t.fP95Ms) + "  " +
                   Shown(t.strStep) + "\n";
        }
    }
    if (!s.vecMeasurements.empty()) {
        out += "measurements (n, mean, sd, low, high, Cpk):\n";
        for (const MeasurementStats& m : s.vecMeasurements) {
            char figures[160];
            // The temporary strings behind the c_str() calls live until the end of the whole call,
            // so the pointers are valid while snprintf reads them.
            std::snprintf(figures, sizeof figures, "  %lld  %.3f  %.3f  %s  %s  %s  ", m.nCount,
                          m.fMean, m.fSd, m.fLow ? Fixed(*m.fLow, 3).c_str() : "-",
                          m.fHigh ? Fixed(*m.fHigh, 3).c_str() : "-",
                          m.fCpk ? Fixed(*m.fCpk, 3).c_str() : "-");
            out += figures + Shown(m.strStep) + " " + Shown(m.strName) + "\n";
        }
    }
    for (const std::string& note : s.vecNotes) {
        out += "note: " + note + "\n";
    }
    // Whatever a stored text still carries (the format's own lines end in '\n' only).
    const bool clean = std::none_of(out.begin(), out.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\n') || byte == 0x7F;
    });
    // The normal case: the text is returned as it is, without a second copy.
    if (clean) {
        return out;
    }
    std::string safe;
    safe.reserve(out.size() + 64);
    std::size_t from = 0;
    // Escapes line by line, because Shown would also escape the line ends that form the report.
    while (from < out.size()) {
        // Without a further line end find returns npos, and the minimum turns that into the end of
        // the text. Setting `from` one past it then ends the loop.
        const std::size_t end = std::min(out.find('\n', from), out.size());
        safe += Shown(out.substr(from, end - from));
        if (end < out.size()) {
            safe += '\n';
        }
        from = end + 1;
    }
    return safe;
}

namespace {

// An unset or non-finite value becomes null, so a reader can tell a missing limit from a limit of
// 0.
std::string JsonOptional(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? JsonNumber(*value) : std::string("null");
}

// "[" items "]" with one item a line, or "[]".
template <typename Items, typename Format>
std::string JsonList(const Items& items, const char* indent, Format format) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        // The comma goes before each item except the first, since JSON allows none after the last.
        out += first ? "\n" : ",\n";
        out += indent;
        out += "  " + format(item);
        first = false;
    }
    if (!first) {
        out += std::string("\n") + indent;
    }
    return out + "]";
}

} // namespace

std::string FormatSummaryJson(const YieldSummary& s, const std::string& zone) {
    std::string out = "{\n";
    out += "  \"zone\": " + JsonText(zone) + ",\n";
    out += "  \"runs\": " + std::to_string(s.nRuns) + ",\n";
    out += "  \"ok\": " + std::to_string(s.nOk) + ",\n";
    out += "  \"ng\": " + std::to_string(s.nNg) + ",\n";
    out += "  \"yield\": " + JsonNumber(s.fYield) + ",\n";
    out += "  \"first_pass_yield\": " + JsonNumber(s.fFirstPassYield) + ",\n";
    out += "  \"panels\": " + std::to_string(s.nPanels) + ",\n";
    out += "  \"retests\": " + std::to_string(s.nRetests) + ",\n";
    out += "  \"cycle_ms\": {\"median\": " + JsonNumber(s.fCycleMedianMs) +
           ", \"p95\": " + JsonNumber(s.fCycleP95Ms) + "},\n";
    out += "  \"pareto\": " +
           JsonList(s.vecPareto, "  ",
                    [](const ParetoEntry& p) {
                        return "{\"step\": " + JsonText(p.strStep) +
                               ", \"comment\": " + JsonText(p.strComment) +
                               ", \"count\": " + std::to_string(p.nCount) +
                               ", \"share\": " + JsonNumber(p.fShare) + "}";
                    }) +
           ",\n";
    out += "  \"pareto_steps\": " +
           JsonList(s.vecStepPareto, "  ",
                    [](const StepParetoEntry& p) {
                        return "{\"step\": " + JsonText(p.strStep) +
                               ", \"count\": " + std::to_string(p.nCount) +
                               ", \"share\": " + JsonNumber(p.fShare) + "}";
                    }) +
           ",\n";
    // Serves both the station and the socket list. The "socket" member appears only when the entry
    // has one, so readers must treat it as optional.
    const auto groupJson = [](const StationEntry& st) {
        return "{\"station\": " + JsonText(st.strStation) +
               (st.strSocket.empty() ? std::string() : ", \"socket\": " + JsonText(st.strSocket)) +
               ", \"runs\": " + std::to_string(st.nRuns) + ", \"ok\": " + std::to_string(st.nOk) +
               ", \"ng\": " + std::to_string(st.nNg) +
               ", \"first_pass_yield\": " + JsonNumber(st.fFirstPassYield) +
               ", \"retests\": " + std::to_string(st.nRetests) +
               ", \"cycle_ms\": {\"median\": " + JsonNumber(st.fCycleMedianMs) +
               ", \"p95\": " + JsonNumber(st.fCycleP95Ms) + "}}";
    };
    out += "  \"stations\": " + JsonList(s.vecStations, "  ", groupJson) + ",\n";
    out += "  \"sockets\": " + JsonList(s.vecSockets, "  ", groupJson) + ",\n";
    out += "  \"step_ms\": " +
           JsonList(s.vecStepTimes, "  ",
                    [](const StepTimeEntry& t) {
                        return "{\"step\": " + JsonText(t.strStep) +
                               ", \"median\": " + JsonNumber(t.fMedianMs) +
                               ", \"p95\": " + JsonNumber(t.fP95Ms) + "}";
                    }) +
           ",\n";
    out += "  \"measurements\": " +
           JsonList(s.vecMeasurements, "  ",
                    [](const MeasurementStats& m) {
                        return "{\"step\": " + JsonText(m.strStep) +
                               ", \"name\": " + JsonText(m.strName) +
                               ", \"n\": " + std::to_string(m.nCount) +
                               ", \"mean\": " + JsonNumber(m.fMean) +
                               ", \"sd\": " + JsonNumber(m.fSd) +
                               ", \"low\": " + JsonOptional(m.fLow) +
                               ", \"high\": " + JsonOptional(m.fHigh) +
                               ", \"cpk\": " + JsonOptional(m.fCpk) + "}";
                    }) +
           "\n";
    out += "}\n";
    return out;
}

namespace {

// One CSV field: quoted when it holds a quote, a comma or a line end (RFC 4180).
std::string CsvField(const std::string& text) {
    // A field without these characters is written as it stands. Otherwise it is wrapped in quotes
    // and each inner quote is doubled, so a"b becomes "a""b".
    if (text.find_first_of("\",\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

// The column order must match the order in which RunsCsvLine appends its fields; a change in one
// needs the same change in the other.
std::string RunsCsvHeader() {
    return "run_id,station,socket,started_at,ended_at,barcode,verdict,failed_step,"
           "failed_comment,cycle_ms,fw_version,log_file\r\n";
}

// Formats one run as a full line with its CRLF, so lines can simply be joined after the header.
std::string RunsCsvLine(const RunRow& run) {
    std::string out;
    for (const std::string* field : {&run.strRunId, &run.strStation, &run.strSocket}) {
        out += CsvField(*field) + ",";
    }
    out += LocalIsoText(run.nStartedAtMs) + "," + LocalIsoText(run.nEndedAtMs) + ",";
    out += CsvField(run.strBarcode) + "," + CsvField(run.strVerdict) + ",";
    // Without a failed step this column and the comment column stay empty, but their commas are
    // still written so that the later columns keep their place.
    out += (run.bHasFailedStep ? CsvField(run.strFailedStep) : std::string()) + ",";
    out += (run.bHasFailedStep ? CsvField(run.strFailedComment) : std::string()) + ",";
    // The same clamp as in YieldAccumulator::Add, so the exported cycle times agree with the
    // values behind the median and p95.
    out += std::to_string(std::max<std::int64_t>(0, run.nEndedAtMs - run.nStartedAtMs)) + ",";
    out += CsvField(run.strFwVersion) + "," + CsvField(run.strLogFile) + "\r\n";
    return out;
}
