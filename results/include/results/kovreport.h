// kovreport, the line's view of the results stores:
//
//     kovreport [--dir DIR | --db CONNINFO] [--since YYYY-MM-DD] [--until YYYY-MM-DD]
//               [--station NAME] [--json FILE] [--html FILE]
//
// --dir [the current folder] reads DIR/Log/results.sqlite, --db the line database. The
// dates are local calendar days, both included, and select runs by their start. The figures
// go to standard output as stable "key: value" lines; --json and --html also write them as
// a JSON document and as one self-contained HTML page. Exit code 0; 2 when the store cannot
// be opened or read; 3 when the --json or --html file cannot be written; 64 bad arguments.
#pragma once

#include <cstdio>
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
    std::optional<std::string> strJsonFile;
    std::optional<std::string> strHtmlFile;
    bool bHelp = false;
};

const char* KovreportUsage();

// Parses argv[1..]; nothing (and the reason) for a bad command line.
std::optional<KovreportOptions> ParseKovreportOptions(const std::vector<std::string>& args,
                                                      std::string& error);

// Reads the store, prints the figures to out, writes the files; diagnostics to err. Returns
// the exit code.
int RunKovreport(const KovreportOptions& options, std::FILE* out, std::FILE* err);
