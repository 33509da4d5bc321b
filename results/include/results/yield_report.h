// The line's figures over a selection of runs: runs, OK, NG, yield, first-pass yield,
// retests, cycle time, the failure pareto, one row per station, yield by hour and the node
// failures per node of each node test, the same per socket (station and port) for the runs
// bound to one; and their three forms (terminal lines, JSON, an HTML
// page with SVG charts). Plain C++.
//
// Definitions. yield = OK / runs. A panel is a barcode; a run without a barcode, or with the
// unscanned one (BarcodeNamesAPanel), is a panel of its own. first-pass yield = panels whose first
// run (in start order) is OK / panels. retests = runs - panels. Cycle time = ended_at - started_at
// of each run; the median is the middle value (the mean of the two middle values for an even
// count), the 95th percentile the nearest-rank value (the ceil(0.95 n)-th smallest). The pareto
// counts NG runs by their first NG step and its comment, most frequent first; share = count / NG
// runs. The step pareto counts them by the first NG step alone.
//
// Measured values, per (step, name) over the selection: n, the mean, the sample standard
// deviation sd, and Cpk = min((high - mean) / 3 sd, (mean - low) / 3 sd) over the sides that
// have a limit (none when sd is 0, n < 2 or there is no limit); the limits are those of the
// latest run. The individuals chart shows the latest values against the mean, mean +- 3 sd
// and the limits, and marks the runs that break a Western Electric rule.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "results/results_reader.h"

// A run behind a figure of the page: what finds its panel and its log.
struct RunRef {
    std::string strBarcode;
    std::string strLogFile;
    std::string strStation;
    std::string strVerdict;
    std::int64_t nStartedAtMs = 0;
    std::string strSocket; // empty when unbound
};

// The latest runs behind one figure (at most a bound of them), and how many there are.
struct RunRefs {
    std::deque<RunRef> vecRuns; // latest last
    long long nTotal = 0;
};

struct ParetoEntry {
    std::string strStep;
    std::string strComment;
    long long nCount = 0;
    double fShare = 0; // of the NG runs
    RunRefs runs;
};

struct StepParetoEntry {
    std::string strStep;
    long long nCount = 0;
    double fShare = 0; // of the NG runs
    RunRefs runs;
};

struct StepTimeEntry {
    std::string strStep;
    long long nCount = 0;
    double fMedianMs = 0;
    double fP95Ms = 0;
};

// The figures of one station, or of one socket of a station.
struct StationEntry {
    std::string strStation;
    std::string strSocket; // a socket's figures; empty for a station's
    long long nRuns = 0;
    long long nOk = 0;
    long long nNg = 0;
    long long nPanels = 0;
    double fFirstPassYield = 0;
    long long nRetests = 0;
    double fCycleMedianMs = 0;
    double fCycleP95Ms = 0;
};

// Western Electric rules a point of an individuals chart breaks (bits).
inline constexpr unsigned kRuleBeyond3Sigma = 1; // one point beyond 3 sd
inline constexpr unsigned kRule2Of3Beyond2 = 2;  // 2 of 3 beyond 2 sd, one side
inline constexpr unsigned kRule4Of5Beyond1 = 4;  // 4 of 5 beyond 1 sd, one side
inline constexpr unsigned kRule8OneSide = 8;     // 8 in a row on one side of the mean

struct ChartPoint {
    double fValue = 0;
    std::int64_t nStartedAtMs = 0;
    std::string strBarcode;
    std::string strLogFile;
    bool bOk = true;
    unsigned nRules = 0;
};

struct MeasurementStats {
    std::string strStep;
    std::string strName;
    long long nCount = 0;
    double fMean = 0;
    double fSd = 0;
    std::optional<double> fLow;
    std::optional<double> fHigh;
    std::optional<double> fCpk;
    long long nNotOk = 0;              // values judged outside their limits
    std::vector<ChartPoint> vecPoints; // the latest values, oldest first
};

// The Western Electric marks of a series against its mean and sd (none when sd is 0).
void MarkWesternElectricRules(std::vector<ChartPoint>& points, double mean, double sd);

// One local hour of the selection.
struct HourEntry {
    std::int64_t nStartMs = 0; // UTC time of the hour's start
    std::string strLabel;      // local "YYYY-MM-DD HH:00"
    long long nRuns = 0;
    long long nOk = 0;
    RunRefs runs;
};

// Failures per node of one node test: counts[y * X + x]; failing lines beside the grid.
struct NodeHeatMap {
    std::string strStation; // empty: every station of the selection
    std::string strSocket;  // not empty: the map of one socket of strStation
    std::string strStep;
    int nX = 0;
    int nY = 0;
    std::vector<long long> vecCounts;
    std::vector<long long> vecRxLines; // X entries: failures of Rx line x (x, -1)
    std::vector<long long> vecTxLines; // Y entries: failures of Tx line y (-1, y)
    long long nMax = 0;                // largest count of any node or line
    // The runs behind each failing node or line: key y * X + x for a node, -1 - x for an Rx
    // line, -1 - X - y for a Tx line.
    std::map<long long, RunRefs> mapRuns;
};

struct YieldSummary {
    long long nRuns = 0;
    long long nOk = 0;
    long long nNg = 0;
    double fYield = 0;
    double fFirstPassYield = 0;
    long long nPanels = 0;
    long long nRetests = 0;
    double fCycleMedianMs = 0;
    double fCycleP95Ms = 0;
    std::vector<ParetoEntry> vecPareto;
    std::vector<StationEntry> vecStations;
    std::vector<StationEntry> vecSockets; // by station, then socket; runs bound to a socket
    std::vector<HourEntry> vecHours;
    // Every station's first, then one per station, then (with more than one socket) one
    // per socket, the sockets of one node test next to each other.
    std::vector<NodeHeatMap> vecHeatMaps;
    long long nHeatMax = 0; // the largest count of all heat maps: one scale
    // What the report left out to stay within its bounds (heat maps too many or too large),
    // for the reader.
    std::vector<std::string> vecNotes;
    std::vector<StepParetoEntry> vecStepPareto;
    std::vector<StepTimeEntry> vecStepTimes;
    std::vector<MeasurementStats> vecMeasurements;
    std::int64_t nFirstStartMs = 0;
    std::int64_t nLastStartMs = 0;
};

// The most cells all heat maps of one report hold together (8 bytes each, and the page draws
// every one): a selection of many stations and node tests, or a damaged panel size, must not
// take gigabytes.
inline constexpr std::size_t kHeatMapCellBudget = std::size_t{1} << 22;

// How many runs a figure of the page lists, and how many values a chart shows.
inline constexpr std::size_t kRunsPerFigure = 40;
inline constexpr std::size_t kRunsPerNode = 10;
inline constexpr std::size_t kChartPoints = 600;

// Takes the runs in start order (as ForEachRun gives them), then their step times,
// measured values and failing nodes, then the node failure counts.
class YieldAccumulator {
public:
    // With drillDown the runs behind each figure are kept for the page.
    explicit YieldAccumulator(bool drillDown = false) : m_bDrillDown(drillDown) {}
    void Add(const RunRow& run);
    void AddStepTime(const StepTimeRow& row);
    // A figure's statistics over the whole selection (before its values): the values that
    // follow then only draw its chart. Without a summary the values make the statistics.
    void AddMeasurementSummary(const MeasurementSummary& summary);
    void AddMeasurement(const MeasurementRow& row);
    void AddNodeFailureRun(const NodeFailureRunRow& row);
    YieldSummary Finish(const std::vector<NodeFailureCount>& failures);

private:
    struct StationState {
        StationEntry entry;
        std::vector<std::int64_t> vecCycles;
        std::unordered_map<std::string, bool> mapPanels;
        void Add(const RunRow& run, bool ok, std::int64_t cycle);
        StationEntry Finish();
    };
    struct MeasurementState {
        MeasurementStats stats;
        double fM2 = 0; // Welford's sum of squared deviations
        bool bSummarised = false;
        std::deque<ChartPoint> points;
    };

    bool m_bDrillDown = false;
    YieldSummary m_summary;
    std::vector<std::int64_t> m_vecCycles;
    std::unordered_map<std::string, bool> m_mapPanels; // barcode -> seen
    std::map<std::pair<std::string, std::string>, ParetoEntry> m_mapPareto;
    std::map<std::string, StepParetoEntry> m_mapStepPareto;
    std::map<std::string, StationState> m_mapStations;
    std::map<std::pair<std::string, std::string>, StationState> m_mapSockets; // station, port
    std::map<std::string, std::map<std::int64_t, long long>> m_mapStepTimes;  // ms -> runs
    std::map<std::pair<std::string, std::string>, MeasurementSummary> m_mapSummaries;
    std::map<std::string, int> m_mapStepSeq; // the earliest place of each step in a run
    std::vector<MeasurementState> m_vecMeasurements;
    std::map<std::pair<std::string, std::string>, std::size_t> m_mapMeasurementIndex;
    std::unordered_map<std::string, RunRef> m_mapRunRefs; // run_id -> run (drill-down)
    // By heat map (station, socket, step) and node.
    std::map<std::tuple<std::string, std::string, std::string, int, int>, RunRefs> m_mapNodeRuns;
    std::map<std::int64_t, HourEntry> m_mapHours; // by hour start
    std::unordered_map<std::int64_t, std::pair<std::int64_t, std::string>> m_mapHourOf;
    int m_nPanelX = 0;
    int m_nPanelY = 0;
};

// What was asked for, printed with the figures.
struct ReportScope {
    std::string strSource; // the store read
    std::string strSince;  // YYYY-MM-DD[THH:MM] or ""
    std::string strUntil;
    std::string strStation;
    std::string strSocket;
    std::string strFirmware;
    std::string strBarcode;
    std::string strVerdict;
    std::string strZone;     // the viewer's time zone, named on every output
    int nRefreshSeconds = 0; // > 0: the page reloads itself (kovreport --serve)
};

// Stable "key: value" lines for the terminal, then the pareto, the stations and (when a run
// is bound to one) the sockets.
std::string FormatSummaryText(const YieldSummary& summary, const ReportScope& scope);
// {"runs","ok","ng","yield","first_pass_yield","retests","cycle_ms":{"median","p95"},
//  "pareto":[{"step","comment","count","share"}],"stations":[{"station","runs","ok","ng"}],
//  "sockets":[{"station","socket","runs","ok","ng","first_pass_yield","retests","cycle_ms"}]}
std::string FormatSummaryJson(const YieldSummary& summary, const std::string& zone = "");
// The runs of a selection as CSV (RFC 4180), a header line first; times local with offset.
std::string RunsCsvHeader();
std::string RunsCsvLine(const RunRow& run);
// One self-contained page: no script, no style sheet, font or picture from elsewhere.
std::string FormatHtmlReport(const YieldSummary& summary, const ReportScope& scope);

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string JsonText(const std::string& text);
// Text for HTML content and attributes; bytes that are not UTF-8 become U+FFFD.
std::string HtmlText(const std::string& text);
