#include "results/kovreport.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "results/iso_time.h"
#include "results/results_reader.h"
#include "results/results_store.h"
#include "results/yield_report.h"
#include "station_model/file_writer.h"

namespace {

namespace fs = std::filesystem;

// The station's one writer: a regular file is replaced whole (never through a planted
// link), anything else at the path (a FIFO, a device, /dev/stdout, "-") is written into.
bool WriteWhole(const std::string& path, const std::string& content, std::string& error) {
    std::string reason;
    if (!WriteFileReplacing(path, content, &reason)) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

} // namespace

const char* KovreportUsage() {
    return "usage: kovreport [--dir DIR | --db CONNINFO] [--since YYYY-MM-DD] [--until "
           "YYYY-MM-DD]\n"
           "                 [--station NAME] [--json FILE] [--html FILE]\n";
}

std::optional<KovreportOptions> ParseKovreportOptions(const std::vector<std::string>& args,
                                                      std::string& error) {
    KovreportOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.bHelp = true;
            continue;
        }
        std::optional<std::string>* slot = nullptr;
        if (arg == "--dir") {
            slot = &options.strDir;
        } else if (arg == "--db") {
            slot = &options.strDb;
        } else if (arg == "--since") {
            slot = &options.strSince;
        } else if (arg == "--until") {
            slot = &options.strUntil;
        } else if (arg == "--station") {
            slot = &options.strStation;
        } else if (arg == "--json") {
            slot = &options.strJsonFile;
        } else if (arg == "--html") {
            slot = &options.strHtmlFile;
        } else {
            error = "unknown argument: " + arg;
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        if (slot->has_value()) {
            error = arg + " given twice";
            return std::nullopt;
        }
        const std::string& value = args[++i];
        if (value.empty()) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        *slot = value;
    }
    if (options.strDir && options.strDb) {
        error = "--dir and --db name two stores: give one";
        return std::nullopt;
    }
    for (const auto* date : {&options.strSince, &options.strUntil}) {
        if (date->has_value() && !ParseCalendarDate(**date)) {
            error = "not a date (YYYY-MM-DD): " + **date;
            return std::nullopt;
        }
    }
    if (options.strSince && options.strUntil && *options.strSince > *options.strUntil) {
        error = "--since is after --until";
        return std::nullopt;
    }
    return options;
}

int RunKovreport(const KovreportOptions& options, std::FILE* out, std::FILE* err) {
    RunFilter filter;
    if (options.strSince) {
        const CalendarDate d = *ParseCalendarDate(*options.strSince);
        filter.nSinceMs = LocalMidnightMs(d.nYear, d.nMonth, d.nDay);
    }
    if (options.strUntil) {
        const CalendarDate d = *ParseCalendarDate(*options.strUntil);
        // The whole last day: up to the next local midnight (mktime carries the day over).
        filter.nUntilMs = LocalMidnightMs(d.nYear, d.nMonth, d.nDay + 1);
    }
    if (options.strStation) {
        filter.strStation = options.strStation;
    }

    ReportScope scope;
    std::string error;
    std::unique_ptr<ResultsReader> reader;
    if (options.strDb) {
        scope.strSource = "line database";
        reader = ResultsReader::OpenLine(*options.strDb, error);
    } else {
        const fs::path store = LocalStorePath(options.strDir.value_or("."));
        scope.strSource = store.string();
        reader = ResultsReader::OpenLocal(store, error);
    }
    if (!reader) {
        std::fprintf(err, "kovreport: cannot open the results store: %s\n", error.c_str());
        return kKovreportNoStore;
    }
    scope.strSince = options.strSince.value_or("");
    scope.strUntil = options.strUntil.value_or("");
    scope.strStation = options.strStation.value_or("");

    YieldAccumulator accumulator;
    if (!reader->ForEachRun(
            filter, [&](const RunRow& run) { accumulator.Add(run); }, error)) {
        std::fprintf(err, "kovreport: cannot read the runs: %s\n", error.c_str());
        return kKovreportNoStore;
    }
    std::vector<NodeFailureCount> failures;
    if (options.strHtmlFile && !reader->CountNodeFailures(filter, failures, error)) {
        std::fprintf(err, "kovreport: cannot read the node failures: %s\n", error.c_str());
        return kKovreportNoStore;
    }
    const YieldSummary summary = accumulator.Finish(failures);
    const std::string text = FormatSummaryText(summary, scope);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);

    int code = kKovreportOk;
    if (options.strJsonFile &&
        !WriteWhole(*options.strJsonFile, FormatSummaryJson(summary), error)) {
        std::fprintf(err, "kovreport: %s\n", error.c_str());
        code = kKovreportWriteFailed;
    }
    if (options.strHtmlFile &&
        !WriteWhole(*options.strHtmlFile, FormatHtmlReport(summary, scope), error)) {
        std::fprintf(err, "kovreport: %s\n", error.c_str());
        code = kKovreportWriteFailed;
    }
    return code;
}
