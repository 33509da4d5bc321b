// The line's figures over a selection of runs: runs, OK, NG, yield, first-pass yield,
// retests, cycle time, the failure pareto, one row per station, yield by hour and the node
// failures per node of each node test; and their three forms (terminal lines, JSON, an HTML
// page with SVG charts). Plain C++.
//
// Definitions. yield = OK / runs. A panel is a barcode; a run without a barcode is a panel of
// its own. first-pass yield = panels whose first run (in start order) is OK / panels.
// retests = runs - panels. Cycle time = ended_at - started_at of each run; the median is the
// middle value (the mean of the two middle values for an even count), the 95th percentile
// the nearest-rank value (the ceil(0.95 n)-th smallest). The pareto counts NG runs by their
// first NG step and its comment, most frequent first; share = count / NG runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "results/results_reader.h"

struct ParetoEntry {
    std::string strStep;
    std::string strComment;
    long long nCount = 0;
    double fShare = 0; // of the NG runs
};

struct StationEntry {
    std::string strStation;
    long long nRuns = 0;
    long long nOk = 0;
    long long nNg = 0;
};

// One local hour of the selection.
struct HourEntry {
    std::int64_t nStartMs = 0; // UTC time of the hour's start
    std::string strLabel;      // local "YYYY-MM-DD HH:00"
    long long nRuns = 0;
    long long nOk = 0;
};

// Failures per node of one node test: counts[y * X + x]; failing lines beside the grid.
struct NodeHeatMap {
    std::string strStep;
    int nX = 0;
    int nY = 0;
    std::vector<long long> vecCounts;
    std::vector<long long> vecRxLines; // X entries: failures of Rx line x (x, -1)
    std::vector<long long> vecTxLines; // Y entries: failures of Tx line y (-1, y)
    long long nMax = 0;                // largest count of any node or line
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
    std::vector<HourEntry> vecHours;
    std::vector<NodeHeatMap> vecHeatMaps;
    std::int64_t nFirstStartMs = 0;
    std::int64_t nLastStartMs = 0;
};

// Takes the runs in start order (as ForEachRun gives them) and the node failure counts.
class YieldAccumulator {
public:
    void Add(const RunRow& run);
    YieldSummary Finish(const std::vector<NodeFailureCount>& failures);

private:
    YieldSummary m_summary;
    std::vector<std::int64_t> m_vecCycles;
    std::unordered_map<std::string, bool> m_mapPanels; // barcode -> seen
    std::map<std::pair<std::string, std::string>, long long> m_mapPareto;
    std::map<std::string, StationEntry> m_mapStations;
    std::map<std::int64_t, HourEntry> m_mapHours; // by hour start
    std::unordered_map<std::int64_t, std::pair<std::int64_t, std::string>> m_mapHourOf;
    int m_nPanelX = 0;
    int m_nPanelY = 0;
};

// What was asked for, printed with the figures.
struct ReportScope {
    std::string strSource; // the store read
    std::string strSince;  // YYYY-MM-DD or ""
    std::string strUntil;
    std::string strStation;
};

// Stable "key: value" lines for the terminal, then the pareto and the stations.
std::string FormatSummaryText(const YieldSummary& summary, const ReportScope& scope);
// {"runs","ok","ng","yield","first_pass_yield","retests","cycle_ms":{"median","p95"},
//  "pareto":[{"step","comment","count","share"}],"stations":[{"station","runs","ok","ng"}]}
std::string FormatSummaryJson(const YieldSummary& summary);
// One self-contained page: no script, no style sheet, font or picture from elsewhere.
std::string FormatHtmlReport(const YieldSummary& summary, const ReportScope& scope);

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string JsonText(const std::string& text);
// Text for HTML content and attributes; bytes that are not UTF-8 become U+FFFD.
std::string HtmlText(const std::string& text);
