// The results stores' figures:
//
//     bench_results store   run-end cost of the store write at 255 x 141 with many node failures
//     bench_results report  kovreport over 100 000 runs, local store and line database
//     bench_results away    the longest run end while the line database is away
//     bench_results serve   kovreport --serve: the page of 100 000 runs served, per request
//     bench_results         all four
//
// The line database is a throwaway PostgreSQL cluster this program starts (as the tests do).
#include <QCoreApplication>
#include <QSqlDatabase>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "app/station_results.h"
#include "bench_support.h"
#include "config/test_config.h"
#include "link/records.h"
#include "logging/test_log.h"
#include "paneltests/panel_records.h"
#include "pg_cluster.h"
#include "results/capture/run_capture.h"
#include "results/iso_time.h"
#include "results/kovreport.h"
#include "results/line_database.h"
#include "results/results_store.h"
#include "results/server/report_server.h"
#include "sample_line.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kovbench::PrintFigure;
using kovbench::ScratchFolder;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy. With an even count it takes the upper of the two middle values, the sixth
// smallest of ten; an empty list gives 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The program-wide records of a run at X x Y whose node tests failed at about `share` of
// their nodes (preprocessing, both cell tests, a range check, a sensing test, plus three
// open lines).
void SetLargeRun(int X, int Y, double share, unsigned seed) {
    // Both resets come first because the lines below overwrite only part of what they set.
    SetConfigDefaults();
    ResetPanelTestRecords();
    ext_stConfig.nLOG = 1;
    ext_stConfig.nFORM = 1;
    ext_stConfig.nIsSINGLE = 1;
    // The limits and the node values further down belong together: 10 against 900 around the cell
    // limits of 500, and 10 against 400 around the sensing limit of 300. Changing one side alone
    // changes how many nodes fail.
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX = 500;
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_TX = 500;
    ext_stConfig.nCELL_TEST_LIMIT_DIFF_RX = 500;
    ext_stConfig.nCELL_TEST_LIMIT_DIFF_TX = 500;
    ext_stConfig.nSENSING1_LIMIT = 300;
    ext_stConfig.nRANGECHK_STRENGTH = 300;
    ext_stConfig.nRANGECHK_MAXIMUM = 4096;
    TestStepList = {ENUM_TEST_STEP_TEST_BARCODE,    ENUM_TEST_STEP_TEST_PREPROCESSING,
                    ENUM_TEST_STEP_TEST_OS1,        ENUM_TEST_STEP_TEST_CELL_SINGLE,
                    ENUM_TEST_STEP_TEST_CELL_DIFF,  ENUM_TEST_STEP_TEST_RANGE_SINGLE,
                    ENUM_TEST_STEP_TEST_REF_SINGLE, ENUM_TEST_STEP_TEST_END};
    TestResults.Fill(-1);
    TestComments.Clear();
    for (const int id : TestStepList) {
        // The step list also holds ids without a result slot, and only those with one may index
        // the results and comments.
        if (IsTestSlot(id)) {
            TestResults[id] = 1;
            TestComments[id] = "LimitChk Error!!";
        }
    }
    strBarcode = "SN-BENCH-0000001";
    ext_stPanelInfo.nXSize = X;
    ext_stPanelInfo.nYSize = Y;
    ext_stPanelInfo.strFwVersion = "KTC20_12.34_2.1.0_1.0.3";
    ext_stTestPara.dwStartTime = 1000;
    ext_stTestPara.dwEndTime = 13000;
    // A fixed seed makes the same nodes fail in each run of the benchmark, so figures can be
    // compared.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto nodes = static_cast<std::size_t>(X) * static_cast<std::size_t>(Y);
    // The draws lie in [0, 1), so share 0 fails no node and share 1 fails each of them. A node is
    // drawn five times, once per failing test: 255 x 141 = 35955 nodes at 1 % give about 1800
    // failures.
    auto failing = [&] { return unit(random) < share; };
    // Held to the end of the function, so another thread that takes this mutex sees the old
    // records or the complete new ones.
    std::lock_guard lock(ext_mtxPanelResults);
    for (std::size_t i = 0; i < nodes; ++i) {
        ext_nPreUnstable[i] = failing() ? 1 : 0;
        ext_nPreDiffSingle[i] = 250;
        ext_nSenseDevSingle[i] = failing() ? 400 : 10;
    }
    ext_stOsSingle.vecRxResult.assign(static_cast<std::size_t>(X), 0);
    ext_stOsSingle.vecTxResult.assign(static_cast<std::size_t>(Y), 0);
    // Two neighbouring Rx lines and one Tx line are the three open lines. The fixed places need a
    // grid of at least 7 x 12; the smallest one used here is 20 x 20.
    ext_stOsSingle.vecRxResult[5] = -1;
    ext_stOsSingle.vecRxResult[6] = -1;
    ext_stOsSingle.vecTxResult[11] = 1;
    // All four deviation maps start at 10, and only the two Rx maps get failing nodes later, so
    // each cell test draws once per node.
    for (ResultList* map :
         {&ext_nCellDevRxSingle, &ext_nCellDevTxSingle, &ext_nCellDevRxDiff, &ext_nCellDevTxDiff}) {
        map->assign(nodes, 10);
    }
    ext_nCellFailSingle.assign(nodes, 0);
    ext_nCellFailDiff.assign(nodes, 0);
    ext_nRangeDataSingle.assign(nodes, 2000);
    ext_nRangeFail.assign(nodes, 0);
    for (std::size_t i = 0; i < nodes; ++i) {
        if (failing()) {
            ext_nCellDevRxSingle[i] = 900;
        }
        if (failing()) {
            ext_nCellDevRxDiff[i] = 900;
        }
        if (failing()) {
            ext_nRangeDataSingle[i] = 4000;
            ext_nRangeFail[i] = 1;
        }
    }
}

StationResultsHooks PrintingHooks() {
    StationResultsHooks hooks;
    // Messages go to stderr, which keeps them out of the figures on stdout.
    hooks.message = [](const std::string& text) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    };
    return hooks;
}

void BenchStoreWrite() {
    QuietOperatorPanel panel;
    SetOperatorInterfaces(&panel, nullptr);
    const struct {
        const char* name;
        double share;
    } cases[] = {{"none", 0.0}, {"1 %", 0.01}, {"10 %", 0.10}, {"every node", 1.0}};
    for (const auto& c : cases) {
        // Each share starts with a new folder and so with an empty store; rows of an earlier case
        // cannot slow a later one.
        ScratchFolder dir("kov-bench-store");
        StationResults results(dir.Path(), dir.Path(), PrintingHooks());
        results.Start();
        SetLargeRun(255, 141, c.share, 7);
        // Taken only for its counts, which are the same for every repeat because the records do
        // not change except for the barcode.
        const RunRecord sample = CaptureRunRecord("ST", 0);
        const std::size_t failures = sample.vecNodeFailures.size();
        const std::size_t measured = sample.vecMeasurements.size();
        std::vector<double> captureMs;
        std::vector<double> totalMs;
        std::vector<double> joinMs;
        for (int i = 0; i < 25; ++i) {
            // The capture is timed once by itself, with its result thrown away, to show what part
            // of a run end it could take.
            const auto t0 = Clock::now();
            (void)CaptureRunRecord("ST", 0);
            captureMs.push_back(Ms(Clock::now() - t0));
            strBarcode = "SN-BENCH-" + std::to_string(i);
            const auto start = Clock::now();
            results.BeforeLog();
            const auto between = Clock::now();
            // AfterLog gets only the name of a log here; no log is written in this loop, so the
            // time is that of the store work alone. LongestRunEnd below includes the writing of
            // the log.
            results.AfterLog(
                (dir.Path() / "Log" / "Result" / ("log" + std::to_string(i) + ".csv")).string());
            totalMs.push_back(Ms(between - start) + Ms(Clock::now() - between));
            // The join that follows on its own thread, before the next run.
            const auto joinStart = Clock::now();
            // Waits for the work left over from this run. Without it that work would overlap the
            // next repeat and be counted in its run end.
            results.Flush();
            joinMs.push_back(Ms(Clock::now() - joinStart));
        }
        // The parts: a connection (with its schema check), the record, the log's name.
        RunRecord record = CaptureRunRecord("ST", 0);
        std::vector<double> openMs, writeMs, confirmMs;
        for (int i = 0; i < 10; ++i) {
            // The same record is stored ten times, so it needs a new id each time to count as a
            // new run.
            record.strRunId = NewRunId();
            auto t0 = Clock::now();
            // Opened anew in each round because the opening is one of the parts measured. It
            // closes at the end of the round, after the last clock reading, so closing is in none
            // of the three figures.
            LocalResultsStore store(results.StorePath(), LocalResultsStore::Mode::ReadWrite);
            auto t1 = Clock::now();
            store.WriteRun(record, 1);
            auto t2 = Clock::now();
            store.ConfirmLog(record.strRunId, "Log/x.csv");
            auto t3 = Clock::now();
            openMs.push_back(Ms(t1 - t0));
            writeMs.push_back(Ms(t2 - t1));
            confirmMs.push_back(Ms(t3 - t2));
        }
        std::printf("  parts: open %.2f ms, write before the log %.2f ms, join %.2f ms\n",
                    Median(openMs), Median(writeMs), Median(confirmMs));
        std::printf("store write at 255 x 141, %s of the nodes of 5 tests failing: %zu node "
                    "failures; capture %.2f ms, run end median %.2f ms, longest %.2f ms; "
                    "join afterwards (own thread) %.2f ms\n",
                    c.name, failures, Median(captureMs), Median(totalMs),
                    *std::max_element(totalMs.begin(), totalMs.end()), Median(joinMs));
        // The target is judged on the median; the longest run end is only printed above.
        PrintFigure(std::string("results store write 255 x 141, ") + std::to_string(failures) +
                        " node failures, " + std::to_string(measured) + " measured values (median)",
                    Median(totalMs), "ms", "< 20", Median(totalMs) < 20);
    }
    // The panel is a local object, so the program-wide pointer to it must be cleared before it
    // goes out of scope.
    SetOperatorInterfaces(nullptr, nullptr);
}

// The 100 000 runs of a made-up line (78 days of two stations).
SampleLineOptions HundredThousand() {
    // The options only have to reach 100 000 runs; both users of this sample line ignore whatever
    // comes after that.
    SampleLineOptions options;
    options.nStartMs = LocalMidnightMs(2024, 1, 1);
    options.nDays = 79;
    options.nRunsPerHour = 40;
    return options;
}

// Doubles each quote inside the text and wraps the whole, so a"b becomes "a""b". Commas and line
// breaks in a field then need no other care.
std::string CsvField(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// Parses the options once, outside the timing, and returns the median of the repeats. Any failure
// gives -1, which callers must rule out themselves, since -1 would also pass a test for less than
// 2000.
double TimeKovreport(const std::vector<std::string>& args, int repeats) {
    std::string error;
    const auto options = ParseKovreportOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "kovreport options: %s\n", error.c_str());
        return -1;
    }
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        // The report text is still produced in full, but no terminal or disk slows it down.
        std::FILE* out = std::fopen("/dev/null", "w");
        const auto start = Clock::now();
        const int code = RunKovreport(*options, out, stderr);
        times.push_back(Ms(Clock::now() - start));
        std::fclose(out);
        if (code != 0) {
            return -1;
        }
    }
    return Median(times);
}

void BenchReport() {
    ScratchFolder dir("kov-bench-report");
    // The made-up runs go to the local store and to these CSV files in one pass, so the line
    // database is later loaded with the same runs and the two figures can be compared.
    const fs::path csvRuns = dir.Path() / "runs.csv";
    const fs::path csvFailures = dir.Path() / "node_failures.csv";
    const fs::path csvMeasurements = dir.Path() / "measurements.csv";
    long long runs = 0;
    long long failures = 0;
    long long measured = 0;
    {
        // This block ends the life of the store and the three streams. The CSV files are thus
        // flushed and closed before \copy reads them, and the store is closed before it is checked
        // and timed.
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        std::ofstream runsOut(csvRuns, std::ios::binary);
        std::ofstream failuresOut(csvFailures, std::ios::binary);
        std::ofstream measurementsOut(csvMeasurements, std::ios::binary);
        std::vector<RunRecord> batch;
        const SampleLineOptions options = HundredThousand();
        MakeSampleLine(options, [&](RunRecord&& run) {
            if (runs >= 100000) {
                return;
            }
            ++runs;
            // The order of the fields must match the column list of the \copy command below. A
            // missing failed step is written without quotes, because PostgreSQL's CSV format reads
            // a bare empty field as NULL and "" as an empty text.
            runsOut << CsvField(run.strRunId) << ',' << CsvField(run.strStation) << ','
                    << IsoUtcText(run.nStartedAtMs) << ',' << IsoUtcText(run.nEndedAtMs) << ','
                    << CsvField(run.strBarcode) << ',' << run.strVerdict << ','
                    << (run.bHasFailedStep ? CsvField(run.strFailedStep) : "") << ','
                    << (run.bHasFailedStep ? CsvField(run.strFailedComment) : "") << ','
                    << CsvField(run.strFwVersion) << ',' << CsvField(run.strBootVersion) << ','
                    << run.nPanelX << ',' << run.nPanelY << ',' << CsvField(run.strLogFile) << '\n';
            for (const NodeFailure& f : run.vecNodeFailures) {
                failuresOut << CsvField(run.strRunId) << ',' << CsvField(f.strStep) << ',' << f.nX
                            << ',' << f.nY << ',' << f.nValue << '\n';
                ++failures;
            }
            for (const MeasurementRecord& m : run.vecMeasurements) {
                // A limit that is not set stays a bare empty field, as in the runs file, and so
                // loads as NULL.
                measurementsOut << CsvField(run.strRunId) << ',' << CsvField(m.strStep) << ','
                                << CsvField(m.strName) << ',' << m.fValue << ','
                                << (m.fLow ? std::to_string(*m.fLow) : "") << ','
                                << (m.fHigh ? std::to_string(*m.fHigh) : "") << ','
                                << (m.bOk ? 1 : 0) << '\n';
                ++measured;
            }
            // The run is moved away here, so all CSV lines have to be written before this.
            batch.push_back(std::move(run));
            // Batches of 2000 keep memory bounded; 100 000 runs make 50 of them.
            if (batch.size() == 2000) {
                store.WriteRuns(batch);
                batch.clear();
            }
        });
        // Stores the last batch when it is not full; after exactly 100 000 runs it is empty.
        store.WriteRuns(batch);
    }
    std::printf("made %lld runs with %lld node failures and %lld measured values\n", runs, failures,
                measured);
    {
        // The station's check of its store at start (quick check, tables and columns).
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const LocalStoreCheck check = PrepareLocalStore(LocalStorePath(dir.Path()));
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            // Either outcome means that the store just made was not accepted as it is, so the time
            // measured is no figure for the check.
            if (!check.bUsable || check.bMovedAside) {
                std::printf("store check: %s\n", check.strMessage.c_str());
                times.back() = -1;
            }
        }
        const double check = Median(times);
        std::error_code sizeError;
        std::printf("store check at start, %lld runs, %.0f MB: median %.0f ms\n", runs,
                    static_cast<double>(fs::file_size(LocalStorePath(dir.Path()), sizeError)) / 1e6,
                    check);
        // The test for at least 0 keeps the -1 of a failed check from passing as a very fast one.
        PrintFigure("store check at start, 100 000 runs", check, "ms", "< 2000",
                    check >= 0 && check < 2000);
    }
    // Two figures for each database: the summary alone, then the summary with the JSON and HTML
    // files, so their difference is the cost of the two files.
    const double localSummary = TimeKovreport({"--dir", dir.Path().string()}, 3);
    const double localAll =
        TimeKovreport({"--dir", dir.Path().string(), "--json", (dir.Path() / "r.json").string(),
                       "--html", (dir.Path() / "r.html").string()},
                      3);
    PrintFigure("kovreport 100 000 runs with measured values, local store", localSummary, "ms",
                "< 2000", localSummary >= 0 && localSummary < 2000);
    PrintFigure("kovreport 100 000 runs with measured values, local store, --json --html", localAll,
                "ms", "< 2000", localAll >= 0 && localAll < 2000);

    // The local figures are already printed by now, so a machine without PostgreSQL still gives
    // that half.
    if (!PgToolsPresent()) {
        std::printf("no PostgreSQL server binaries: the line database's figure is left out\n");
        return;
    }
    PgCluster cluster;
    if (!cluster.Create()) {
        std::printf("postgres: %s\n", cluster.Error().c_str());
        return;
    }
    const std::string db = cluster.NewDatabase("bench");
    {
        // The tables come from EnsureLineSchema, the program's own code, so the load below meets
        // the schema the report expects. The connection is removed by name at the end of the
        // block, even when opening it failed.
        ConnOptions options;
        std::string error;
        ParseConnInfo(cluster.ConnInfo(db), options, error);
        const QString name = QStringLiteral("bench-schema");
        if (!OpenLineConnection(name, options, error) || !EnsureLineSchema(name, error)) {
            std::printf("postgres: %s\n", error.c_str());
        }
        QSqlDatabase::removeDatabase(name);
    }
    const auto loadStart = Clock::now();
    // The steps are chained, so the first failure ends the load. Runs go in first because the rows
    // of the other two tables refer to them by run_id. ANALYZE comes last: it gives the planner
    // statistics on the loaded rows, without which the timed queries could get poor plans.
    const bool loaded =
        cluster.Sql(db, "\\copy kov.runs (run_id, station, started_at, ended_at, barcode, verdict, "
                        "failed_step, failed_comment, fw_version, boot_version, panel_x, panel_y, "
                        "log_file) FROM '" +
                            csvRuns.string() + "' WITH (FORMAT csv)") &&
        cluster.Sql(db, "\\copy kov.node_failures (run_id, step, x, y, value) FROM '" +
                            csvFailures.string() + "' WITH (FORMAT csv)") &&
        cluster.Sql(db, "\\copy kov.measurements (run_id, step, name, value, low, high, ok) "
                        "FROM '" +
                            csvMeasurements.string() + "' WITH (FORMAT csv)") &&
        cluster.Sql(db, "ANALYZE");
    if (!loaded) {
        std::printf("postgres load: %s\n", cluster.Error().c_str());
        return;
    }
    std::printf("line database loaded in %.0f ms\n", Ms(Clock::now() - loadStart));
    const double lineSummary = TimeKovreport({"--db", cluster.ConnInfo(db)}, 3);
    const double lineAll =
        TimeKovreport({"--db", cluster.ConnInfo(db), "--json", (dir.Path() / "l.json").string(),
                       "--html", (dir.Path() / "l.html").string()},
                      3);
    PrintFigure("kovreport 100 000 runs with measured values, line database", lineSummary, "ms",
                "< 2000", lineSummary >= 0 && lineSummary < 2000);
    PrintFigure("kovreport 100 000 runs with measured values, line database, --json --html",
                lineAll, "ms", "< 2000", lineAll >= 0 && lineAll < 2000);
}

// A Unix socket that takes connections and never answers: a server that hangs.
class SilentServer {
public:
    explicit SilentServer(const fs::path& folder) {
        // PostgreSQL clients look for exactly this name when the host is a folder and the port is
        // 5432, the values given in BenchServerAway.
        path_ = folder / ".s.PGSQL.5432";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Cuts a path that is too long for the address and always ends it with a zero byte.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        // Nothing ever calls accept: the kernel completes up to about the backlog of connections
        // by itself, so a client connects and then waits for an answer that does not come.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0) {
            ::close(fd_);
            // Marks the server as unusable for Ok() and keeps the destructor from closing the
            // descriptor twice.
            fd_ = -1;
        }
    }
    ~SilentServer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool Ok() const { return fd_ >= 0; }

private:
    fs::path path_;
    int fd_ = -1;
};

// Plays the given number of run ends and returns the longest, with the median through the pointer,
// which must not be null. At least one run is needed, as the longest is taken from the list
// without a check for an empty one.
double LongestRunEnd(const fs::path& dir, const std::string& lineIni, int runs, double* median) {
    fs::create_directories(dir / "Configs");
    // Written before the StationResults for this folder is made, so the line database setting is
    // there from the start. An empty text leaves the file out and with it the line database.
    if (!lineIni.empty()) {
        std::ofstream(dir / "Configs" / "Line.ini", std::ios::binary) << lineIni;
    }
    StationResultsTiming timing;
    // With such short pauses the retries to an absent database come many times within the measured
    // runs, rather than once or not at all.
    timing.firstBackoff = std::chrono::milliseconds(5);
    timing.maxBackoff = std::chrono::milliseconds(20);
    StationResults results(dir, dir, StationResultsHooks{}, timing);
    results.Start();
    // 400 nodes at 2 % over five draws give about 40 node failures per run.
    SetLargeRun(20, 20, 0.02, 3);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        strBarcode = "SN-AWAY-" + std::to_string(i);
        const auto start = Clock::now();
        results.BeforeLog();
        // The log is written between the two calls and inside the timing, so this is the whole run
        // end the operator would wait for.
        const std::string log = WriteTestLog(dir);
        results.AfterLog(log);
        // There is no Flush between runs on purpose of the figure: work still going on in the
        // background may overlap the next run end, and any delay it causes shows in the longest
        // time.
        times.push_back(Ms(Clock::now() - start));
    }
    *median = Median(times);
    return *std::max_element(times.begin(), times.end());
}

void BenchServerAway() {
    QuietOperatorPanel panel;
    SetOperatorInterfaces(&panel, nullptr);
    // The captions below say "longest of 100" in plain text and have to change with this number.
    constexpr int kRuns = 100;
    double median = 0;
    {
        ScratchFolder dir("kov-bench-away");
        // The baseline: the next two cases are read against it, and none of the three has a
        // target.
        const double longest = LongestRunEnd(dir.Path(), "", kRuns, &median);
        std::printf("run end (record + CSV log), no line database: median %.2f ms, longest "
                    "%.2f ms\n",
                    median, longest);
        PrintFigure("run end, no line database (longest of 100)", longest, "ms", "-", true);
    }
    {
        ScratchFolder dir("kov-bench-away");
        // The host is a folder without a socket file, so each attempt to connect fails at once
        // instead of waiting.
        const double longest = LongestRunEnd(dir.Path(),
                                             "[RESULTS_DB]=host=" + dir.Path().string() +
                                                 " port=5432 dbname=line\r\nEND\r\n",
                                             kRuns, &median);
        std::printf("run end, line database stopped (no socket): median %.2f ms, longest "
                    "%.2f ms\n",
                    median, longest);
        PrintFigure("run end, line database stopped (longest of 100)", longest, "ms", "-", true);
    }
    {
        ScratchFolder dir("kov-bench-away");
        // Must be listening before the runs start and stay alive until they end; otherwise this
        // would be the stopped case again.
        SilentServer silent(dir.Path());
        // Here an attempt can hang until connect_timeout ends it after 2 s, so a run end that
        // waited for the database would stand out clearly against the baseline.
        const double longest =
            LongestRunEnd(dir.Path(),
                          "[RESULTS_DB]=host=" + dir.Path().string() +
                              " port=5432 dbname=line connect_timeout=2\r\nEND\r\n",
                          kRuns, &median);
        std::printf("run end, line database hanging (accepts, never answers): median %.2f ms, "
                    "longest %.2f ms\n",
                    median, longest);
        // Marked as missed when the silent socket could not be set up, since the time would then
        // not describe a hanging server.
        PrintFigure("run end, line database hanging (longest of 100)", longest, "ms", "-",
                    silent.Ok());
    }
    SetOperatorInterfaces(nullptr, nullptr);
}

// One GET over a plain socket: the time to the last byte of the body the head announces.
double TimedGet(int port, std::size_t& bytes) {
    // The clock starts before the connection is made, so the figure holds connecting, sending and
    // receiving.
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    [[maybe_unused]] const auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text;
    char buffer[65536];
    // The full length of the answer, unknown until the head has arrived; as the largest possible
    // value it keeps the loop reading until then.
    std::size_t want = std::string::npos;
    ssize_t got = 0;
    // The size is tested before recv: the request does not ask the server to close, so one more
    // recv after the last byte could block.
    while (text.size() < want && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        const std::size_t headEnd = text.find("\r\n\r\n");
        const std::size_t length = text.find("Content-Length: ");
        // The header counts only when it stands before the blank line, so the same words in the
        // page body are not taken for it.
        if (want == std::string::npos && headEnd != std::string::npos &&
            length != std::string::npos && length < headEnd) {
            // Head, blank line and body: a head ending at 100 with a length of 5000 gives 100 + 4
            // + 5000 = 5104 bytes. 16 is the length of "Content-Length: ".
            want = headEnd + 4 + std::strtoull(text.c_str() + length + 16, nullptr, 10);
        }
    }
    ::close(fd);
    bytes = text.size();
    // An answer that is not a 200, that was cut short or that announced no length gives -1; in the
    // last case want still has its largest value.
    return text.rfind("HTTP/1.1 200", 0) == 0 && text.size() >= want ? Ms(Clock::now() - start)
                                                                     : -1;
}

void BenchServe() {
    ScratchFolder dir("kov-bench-serve");
    long long runs = 0;
    {
        // Filled in batches as in BenchReport, and closed by the end of this block before the
        // server opens the folder.
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        std::vector<RunRecord> batch;
        MakeSampleLine(HundredThousand(), [&](RunRecord&& run) {
            if (runs >= 100000) {
                return;
            }
            ++runs;
            batch.push_back(std::move(run));
            if (batch.size() == 2000) {
                store.WriteRuns(batch);
                batch.clear();
            }
        });
        store.WriteRuns(batch);
    }
    std::string error;
    // Port 0 lets the system choose a free one; the client asks server.Port() for the real number.
    auto options = ParseKovreportOptions({"--dir", dir.Path().string(), "--serve", "0"}, error);
    ReportServer server(*options);
    // Start is timed because the first page is made in it, apart from the requests measured later.
    const auto start = Clock::now();
    if (!server.Start(error)) {
        std::printf("serve: %s\n", error.c_str());
        PrintFigure("kovreport --serve, page of 100 000 runs served (median)", -1, "ms", "< 200",
                    false);
        return;
    }
    std::printf("first page of %lld runs made in %.0f ms, %lld bytes\n", runs,
                Ms(Clock::now() - start), static_cast<long long>(server.Page().size()));
    // The server answers on this thread's event loop; the requests come from another.
    std::vector<double> times;
    // times and bytes are written by the client thread alone and read here only after join, so
    // they need no lock.
    std::size_t bytes = 0;
    std::thread client([&] {
        for (int i = 0; i < 30; ++i) {
            times.push_back(TimedGet(server.Port(), bytes));
        }
        // The quit is queued to the main thread. Should the client finish before exec() has begun,
        // the event waits in the queue and still ends the loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    client.join();
    // Failed requests are in the list as -1 and would pull the median down, so the target also
    // requires that none failed.
    const bool allServed = std::none_of(times.begin(), times.end(), [](double t) { return t < 0; });
    std::printf("served %zu requests of %zu bytes: median %.2f ms, longest %.2f ms\n", times.size(),
                bytes, Median(times), *std::max_element(times.begin(), times.end()));
    PrintFigure("kovreport --serve, page of 100 000 runs served (median)", Median(times), "ms",
                "< 200", allServed && Median(times) < 200);
}

} // namespace

int main(int argc, char** argv) {
    // Must exist before the benchmarks run: BenchServe runs its event loop and posts the quit to
    // this instance, and Qt's database drivers need it too.
    QCoreApplication app(argc, argv);
    const std::string what = argc > 1 ? argv[1] : "all";
    if (what == "store" || what == "all") {
        BenchStoreWrite();
    }
    if (what == "report" || what == "all") {
        BenchReport();
    }
    if (what == "away" || what == "all") {
        BenchServerAway();
    }
    if (what == "serve" || what == "all") {
        BenchServe();
    }
    return 0;
}
