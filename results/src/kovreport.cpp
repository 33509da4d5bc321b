/*
 * Turns command-line arguments into a report on stored runs: a text summary, plus JSON, HTML and
 * CSV files on request. ParseKovreportOptions must come first, since the later steps use its date
 * texts without checking them again. OpenReportStore then gives a reader on a local store or the
 * line database, and ComputeReport feeds the reader's rows through an accumulator into a summary.
 * RunKovreport ties opening, computing and writing together, and turns failures into a message and
 * an exit code. One filter built from the options selects the rows for each query, so the figures
 * and the run list cover the same selection.
 */
#include "results/kovreport.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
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
    // The writer's reason is wrapped with the path, so callers can print the error as it stands.
    std::string reason;
    if (!WriteFileReplacing(path, content, &reason)) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

} // namespace

const char* KovreportUsage() {
    return "usage: kovreport [--dir DIR | --db CONNINFO] [--since YYYY-MM-DD[THH:MM]]\n"
           "                 [--until YYYY-MM-DD[THH:MM]] [--station NAME] [--socket PORT]\n"
           "                 [--firmware TEXT] [--barcode TEXT] [--verdict OK|NG] [--json FILE]\n"
           "                 [--html FILE] [--runs FILE] [--serve [ADDR:]PORT]\n";
}

namespace {

// "[ADDR:]PORT": the address (127.0.0.1 unless given; an IPv6 address in brackets) and a
// port up to 65535 (0: one the system picks, printed when serving).
bool ParseServeTarget(const std::string& text, std::string& address, int& port) {
    std::string portText = text;
    address = "127.0.0.1";
    // Splits at the last colon because an IPv6 address holds colons itself: [::1]:8080 gives ::1
    // and 8080. Without a colon the whole text is the port.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        address = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        }
        // An address that is announced but empty, as in :8080 or []:8080, is refused and does not
        // fall back to 127.0.0.1.
        if (address.empty()) {
            return false;
        }
    }
    // Five digits at most keeps stoi from overflowing or throwing; 99999 still converts and is
    // then refused by the range test.
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(portText);
    return port >= 0 && port <= 65535;
}

// The selection's first and last instant: [since, until) in UTC milliseconds.
void TimesOf(const KovreportOptions& options, RunFilter& filter) {
    // The optional from ParseReportTime is dereferenced unchecked here and below, so both texts
    // must have passed that parser before. ParseKovreportOptions checks them before its own call.
    // A missing option leaves its bound unset.
    if (options.strSince) {
        const ReportTime t = *ParseReportTime(*options.strSince);
        filter.nSinceMs = LocalTimeMs(t.date.nYear, t.date.nMonth, t.date.nDay,
                                      t.bHasTime ? t.nHour : 0, t.bHasTime ? t.nMinute : 0);
    }
    // The end is exclusive: an until of 2024-03-31 becomes day 32 of March, which is 1 April
    // 00:00, and an until of 10:59 on a day becomes 11:00.
    if (options.strUntil) {
        const ReportTime t = *ParseReportTime(*options.strUntil);
        // The whole last day or minute: up to the next one (mktime carries over).
        filter.nUntilMs =
            t.bHasTime
                ? LocalTimeMs(t.date.nYear, t.date.nMonth, t.date.nDay, t.nHour, t.nMinute + 1)
                : LocalTimeMs(t.date.nYear, t.date.nMonth, t.date.nDay + 1, 0, 0);
    }
}

// Options that were not given are handed on as empty optionals. For the barcode that differs from
// an empty text, which selects the runs without one.
RunFilter FilterOf(const KovreportOptions& options) {
    RunFilter filter;
    TimesOf(options, filter);
    filter.strStation = options.strStation;
    filter.strSocket = options.strSocket;
    filter.strFirmware = options.strFirmware;
    filter.strBarcode = options.strBarcode;
    filter.strVerdict = options.strVerdict;
    return filter;
}

} // namespace

// Stops at the first problem and returns nullopt with one message in error. The loop handles each
// argument alone; rules that involve several options, or the form of a value, are checked after
// it, when the order of the arguments no longer matters.
std::optional<KovreportOptions> ParseKovreportOptions(const std::vector<std::string>& args,
                                                      std::string& error) {
    KovreportOptions options;
    // Maps each option that takes a value to its member. A new one needs a line here, a place in
    // the usage text and, if it selects runs, a line in FilterOf and in ComputeReport's scope.
    const std::pair<const char*, std::optional<std::string> KovreportOptions::*> kValued[] = {
        {"--dir", &KovreportOptions::strDir},
        {"--db", &KovreportOptions::strDb},
        {"--since", &KovreportOptions::strSince},
        {"--until", &KovreportOptions::strUntil},
        {"--station", &KovreportOptions::strStation},
        {"--socket", &KovreportOptions::strSocket},
        {"--json", &KovreportOptions::strJsonFile},
        {"--html", &KovreportOptions::strHtmlFile},
        {"--firmware", &KovreportOptions::strFirmware},
        {"--barcode", &KovreportOptions::strBarcode},
        {"--verdict", &KovreportOptions::strVerdict},
        {"--runs", &KovreportOptions::strRunsFile},
        {"--serve", &KovreportOptions::strServe},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on after a help request, so a wrong argument beside it is still
            // reported as an error.
            options.bHelp = true;
            continue;
        }
        std::optional<std::string>* slot = nullptr;
        for (const auto& [name, member] : kValued) {
            if (arg == name) {
                slot = &(options.*member);
            }
        }
        if (slot == nullptr) {
            error = "unknown argument: " + arg;
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        // The slot doubles as the record of what was seen. An empty barcode also fills it, so a
        // second --barcode is caught too.
        if (slot->has_value()) {
            error = arg + " given twice";
            return std::nullopt;
        }
        // Steps over the value, whatever it looks like: in --dir --db the second word is taken as
        // the folder's name.
        const std::string& value = args[++i];
        // A barcode may be empty: the runs without one.
        if (value.empty() && arg != "--barcode") {
            error = arg + " needs a value";
            return std::nullopt;
        }
        *slot = value;
    }
    if (options.strDir && options.strDb) {
        error = "--dir and --db name two stores: give one";
        return std::nullopt;
    }
    // Runs before TimesOf is called below, which depends on both texts being readable.
    for (const auto* time : {&options.strSince, &options.strUntil}) {
        if (time->has_value() && !ParseReportTime(**time)) {
            error = "not a date or time (YYYY-MM-DD or YYYY-MM-DDTHH:MM): " + **time;
            return std::nullopt;
        }
    }
    if (options.strSince && options.strUntil) {
        RunFilter filter;
        TimesOf(options, filter);
        // Compares instants, not texts, as one side may carry a time and the other not: since
        // 2024-05-01T12:00 with until 2024-05-01 is fine, because the end is 2 May 00:00. Since
        // 2024-05-02 with that same until gives two equal instants, an empty range, hence the >=
        // here.
        if (*filter.nSinceMs >= *filter.nUntilMs) {
            error = "--since is after --until";
            return std::nullopt;
        }
    }
    if (options.strVerdict && *options.strVerdict != "OK" && *options.strVerdict != "NG") {
        error = "--verdict is OK or NG";
        return std::nullopt;
    }
    if (options.strServe && (options.strJsonFile || options.strHtmlFile || options.strRunsFile)) {
        error = "--serve serves the page: give --json, --html and --runs without it";
        return std::nullopt;
    }
    // Fills in the address and port as it checks them, so the serving side need not parse the text
    // again.
    if (options.strServe &&
        !ParseServeTarget(*options.strServe, options.strServeAddress, options.nServePort)) {
        error = "--serve needs [ADDR:]PORT with a port of 0 to 65535: " + *options.strServe;
        return std::nullopt;
    }
    return options;
}

std::unique_ptr<ResultsReader> OpenReportStore(const KovreportOptions& options, std::string& source,
                                               std::string& error) {
    // The source is what the report names as its origin. For a database it is a fixed phrase, so
    // the connection string does not appear there.
    if (options.strDb) {
        source = "line database";
        return ResultsReader::OpenLine(*options.strDb, error);
    }
    // Without --dir the store is looked for under the current folder. The source is set before
    // opening, so it is known even if that fails.
    const fs::path store = LocalStorePath(options.strDir.value_or("."));
    source = store.string();
    return ResultsReader::OpenLocal(store, error);
}

// Runs the queries one after another, each with the same filter, and stops at the first that
// fails, putting what was being read in front of the reader's reason. The scope is filled before
// the first query, but the summary is assigned after the last, so a failed call leaves the
// caller's summary as it was.
bool ComputeReport(const KovreportOptions& options, ResultsReader& reader, bool drillDown,
                   YieldSummary& summary, ReportScope& scope, std::string& error) {
    const RunFilter filter = FilterOf(options);
    scope.strSince = options.strSince.value_or("");
    scope.strUntil = options.strUntil.value_or("");
    scope.strStation = options.strStation.value_or("");
    scope.strSocket = options.strSocket.value_or("");
    scope.strFirmware = options.strFirmware.value_or("");
    // Keeps three cases apart for the reader of the report: no barcode filter gives an empty text,
    // a filter on runs without a barcode gives (none), and else the barcode itself.
    scope.strBarcode = options.strBarcode ? (options.strBarcode->empty() ? std::string("(none)")
                                                                         : *options.strBarcode)
                                          : std::string();
    scope.strVerdict = options.strVerdict.value_or("");
    scope.strZone = ViewerZoneName();

    YieldAccumulator accumulator(drillDown);
    if (!reader.ForEachRun(
            filter, [&](const RunRow& run) { accumulator.Add(run); }, error)) {
        error = "cannot read the runs: " + error;
        return false;
    }
    if (!reader.ForEachStepTime(
            filter, [&](const StepTimeRow& row) { accumulator.AddStepTime(row); }, error)) {
        error = "cannot read the steps: " + error;
        return false;
    }
    std::vector<MeasurementSummary> summaries;
    if (!reader.MeasurementSummaries(filter, summaries, error)) {
        error = "cannot read the measurements: " + error;
        return false;
    }
    for (const MeasurementSummary& figure : summaries) {
        accumulator.AddMeasurementSummary(figure);
    }
    if (!reader.ForEachMeasurement(
            filter, static_cast<int>(kChartPoints),
            [&](const MeasurementRow& row) { accumulator.AddMeasurement(row); }, error)) {
        error = "cannot read the measurements: " + error;
        return false;
    }
    // Stays empty without the drill-down, and Finish is then given no failures.
    std::vector<NodeFailureCount> failures;
    if (drillDown) {
        if (!reader.CountNodeFailures(filter, failures, error) ||
            !reader.ForEachNodeFailureRun(
                filter, [&](const NodeFailureRunRow& row) { accumulator.AddNodeFailureRun(row); },
                error)) {
            error = "cannot read the node failures: " + error;
            return false;
        }
    }
    summary = accumulator.Finish(failures);
    return true;
}

namespace {

int RunKovreportUnguarded(const KovreportOptions& options, std::FILE* out, std::FILE* err) {
    ReportScope scope;
    std::string error;
    std::unique_ptr<ResultsReader> reader = OpenReportStore(options, scope.strSource, error);
    if (!reader) {
        std::fprintf(err, "kovreport: cannot open the results store: %s\n", error.c_str());
        return kKovreportNoStore;
    }
    YieldSummary summary;
    // The drill-down is asked for just when an HTML file is wanted, which spares the node failure
    // queries for the other outputs.
    if (!ComputeReport(options, *reader, options.strHtmlFile.has_value(), summary, scope, error)) {
        std::fprintf(err, "kovreport: %s\n", error.c_str());
        return kKovreportNoStore;
    }
    const std::string text = FormatSummaryText(summary, scope);
    // The summary goes out and is flushed before any file is written, so it is there even when a
    // file then fails.
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);

    // A failed write is remembered but does not stop the rest: each requested file is still tried,
    // and one failure among them decides the code.
    int code = kKovreportOk;
    if (options.strJsonFile &&
        !WriteWhole(*options.strJsonFile, FormatSummaryJson(summary, scope.strZone), error)) {
        std::fprintf(err, "kovreport: %s\n", error.c_str());
        code = kKovreportWriteFailed;
    }
    if (options.strHtmlFile &&
        !WriteWhole(*options.strHtmlFile, FormatHtmlReport(summary, scope), error)) {
        std::fprintf(err, "kovreport: %s\n", error.c_str());
        code = kKovreportWriteFailed;
    }
    if (options.strRunsFile) {
        std::string csv = RunsCsvHeader();
        // Reads the runs a second time, as the summary does not serve for the list. The whole CSV
        // is built in memory first, so a read error here returns before the file is touched.
        if (!reader->ForEachRun(
                FilterOf(options), [&](const RunRow& run) { csv += RunsCsvLine(run); }, error)) {
            std::fprintf(err, "kovreport: cannot read the runs: %s\n", error.c_str());
            return kKovreportNoStore;
        }
        if (!WriteWhole(*options.strRunsFile, csv, error)) {
            std::fprintf(err, "kovreport: %s\n", error.c_str());
            code = kKovreportWriteFailed;
        }
    }
    return code;
}

} // namespace

int RunKovreport(const KovreportOptions& options, std::FILE* out, std::FILE* err) {
    // The report's records are bounded by the selection; one that still does not fit in
    // memory ends with a reason rather than an abort.
    try {
        return RunKovreportUnguarded(options, out, err);
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "kovreport: out of memory: the selection's report does not fit (narrow "
                          "it with --since, --until or --station)\n");
    } catch (const std::length_error&) {
        std::fprintf(err, "kovreport: out of memory: the selection's report does not fit (narrow "
                          "it with --since, --until or --station)\n");
    }
    // Running out of memory shares the exit code of an unreadable store. The text summary may
    // already have been printed by then.
    return kKovreportNoStore;
}
