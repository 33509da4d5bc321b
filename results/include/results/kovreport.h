// kovreport, the line's view of the results stores:
//
//     kovreport [--dir DIR | --db CONNINFO] [--since YYYY-MM-DD[THH:MM]]
//               [--until YYYY-MM-DD[THH:MM]] [--station NAME] [--socket PORT]
//               [--firmware TEXT] [--barcode TEXT] [--verdict OK|NG] [--json FILE]
//               [--html FILE] [--runs FILE] [--serve [ADDR:]PORT]
//
// --dir [the current folder] reads DIR/Log/results.sqlite, --db the line database. The
// times are the viewer's local time and select runs by their start: a date alone is its
// whole day, a time its whole minute, both ends included. --socket selects the runs of one
// port instance (runs.socket). The figures go to standard
// output as stable "key: value" lines; --json and --html also write them as a JSON document
// and as one self-contained HTML page, --runs the selected runs as CSV. --serve serves the
// page until stopped. Exit code 0; 2 when the store cannot be opened or read; 3 when a file
// cannot be written or the port cannot be bound; 64 bad arguments.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kKovreportOk = 0;
inline constexpr int kKovreportNoStore = 2;
inline constexpr int kKovreportWriteFailed = 3;
inline constexpr int kKovreportUsage = 64;

struct KovreportOptions {
    std::optional<std::string> strDir;
    std::optional<std::string> strDb;
    std::optional<std::string> strSince;
    std::optional<std::string> strUntil;
    std::optional<std::string> strStation;
    std::optional<std::string> strSocket;
    std::optional<std::string> strJsonFile;
    std::optional<std::string> strHtmlFile;
    std::optional<std::string> strFirmware;
    std::optional<std::string> strBarcode;
    std::optional<std::string> strVerdict;
    std::optional<std::string> strRunsFile;
    std::optional<std::string> strServe; // [ADDR:]PORT as given
    std::string strServeAddress;         // 127.0.0.1 unless given
    int nServePort = 0;
    bool bHelp = false;
};

const char* KovreportUsage();

// Parses argv[1..]; nothing (and the reason) for a bad command line.
std::optional<KovreportOptions> ParseKovreportOptions(const std::vector<std::string>& args,
                                                      std::string& error);

struct YieldSummary;
struct ReportScope;
class ResultsReader;

// Opens the store the options name; nothing (and the reason) when it cannot be.
std::unique_ptr<ResultsReader> OpenReportStore(const KovreportOptions& options, std::string& source,
                                               std::string& error);
// The selection's figures as the page shows them (with the runs behind each figure), and the
// scope that names the selection.
bool ComputeReport(const KovreportOptions& options, ResultsReader& reader, bool drillDown,
                   YieldSummary& summary, ReportScope& scope, std::string& error);

// Reads the store, prints the figures to out, writes the files; diagnostics to err. Returns
// the exit code.
int RunKovreport(const KovreportOptions& options, std::FILE* out, std::FILE* err);
