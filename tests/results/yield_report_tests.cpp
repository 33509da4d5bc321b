// kovreport's figures against a set of runs counted by hand: OK and NG, retests, a run
// without barcode, two stations, three hours, a run the day before; the command line and its
// exit codes; the HTML page's escaping and self-containment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "results/iso_time.h"
#include "results/kovreport.h"
#include "results/results_store.h"
#include "results/yield_report.h"
#include "results_fixtures.h"
#include "station_model/node_palette.h"

// Writes known runs to a scratch store, or feeds rows straight into a YieldAccumulator, and
// compares the figures and texts that come out with values worked out beforehand. Two fixtures
// fill a store in SetUp. Their Report helpers parse an argument list and call RunKovreport inside
// the test process, while the exit-code test starts the built program as a child. The tests whose
// results show local hours, days or the zone set the time zone to UTC for the whole process.
// Expected numbers are tied to the run tables, so changing a row means counting again wherever
// that table is used.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// 2024-05-01T08:00:00Z
constexpr std::int64_t kT0 = 1'714'550'400'000;

// One row of the hand-counted table, which RecordOf turns into a stored record. The two time
// fields use different units: the offset is in seconds, the duration in milliseconds.
struct HandRun {
    const char* station;
    // An empty string stands for a run without a scanned barcode, which counts as a panel of its
    // own.
    const char* barcode;
    const char* failedStep; // nullptr: OK
    const char* comment;
    // Counted from kT0 and allowed to be negative. The first row's -8 * 3600 - 20 gives 23:59:40
    // on 2024-04-30, and its 10 s run ends at 23:59:50, so it lies wholly in the day before.
    std::int64_t startOffsetS;
    std::int64_t durationMs;
};

// Counted by hand (the day of 2024-05-01, UTC):
//   runs 10, OK 6 (#1 #3 #6 #7 #8 #10), NG 4, yield 0.6
//   panels SN1 SN2 SN3 SN4 SN5 and the run without barcode: 6; first runs OK: SN1, SN4, the
//   one without barcode -> first-pass yield 3/6 = 0.5; retests 10 - 6 = 4
//   cycle times sorted 9000 9500 10000 10500 11000 | 12000 13000 15000 20000 30000:
//   median (11000 + 12000) / 2 = 11500, p95 the ceil(9.5) = 10th value = 30000
//   pareto OS Test 1 | Rx Open 5 Line Error! 3 (0.75), Ref-Single | Sensing NG 1 (0.25)
//   LINE1-ST01 6 runs 4 OK 2 NG, LINE1-ST02 4 runs 2 OK 2 NG
//   hours 08:00 4 runs 2 OK, 09:00 4 runs 3 OK, 10:00 2 runs 1 OK
const HandRun kRuns[] = {
    {"LINE1-ST01", "SN0", "OS Test 2", "day before", -8 * 3600 - 20, 10000}, // 2024-04-30
    {"LINE1-ST01", "SN1", nullptr, "", 0, 10000},
    {"LINE1-ST01", "SN2", "OS Test 1", "Rx Open 5 Line Error!", 60, 12000},
    {"LINE1-ST01", "SN2", nullptr, "", 120, 11000},
    {"LINE1-ST02", "SN3", "Ref-Single", "Sensing NG", 180, 20000},
    {"LINE1-ST02", "SN3", "OS Test 1", "Rx Open 5 Line Error!", 3600, 9000},
    {"LINE1-ST02", "SN3", nullptr, "", 3660, 13000},
    {"LINE1-ST02", "SN4", nullptr, "", 3720, 10500},
    {"LINE1-ST01", "", nullptr, "", 3780, 15000},
    {"LINE1-ST01", "SN5", "OS Test 1", "Rx Open 5 Line Error!", 7200, 30000},
    {"LINE1-ST01", "SN1", nullptr, "", 7260, 9500},
};

// SampleRun gets the end of the run and its length, not its start. For the second row of
// 2024-05-01 the offset 60 gives a start of 08:01:00 and the 12000 ms an end of 08:01:12; the CSV
// test later expects started_at 08:01:00.000 for it.
RunRecord RecordOf(const HandRun& hand) {
    const std::int64_t start = kT0 + hand.startOffsetS * 1000;
    RunRecord run = SampleRun(hand.station, hand.barcode, hand.failedStep == nullptr,
                              start + hand.durationMs, hand.durationMs);
    // Only NG rows replace the sample's failed step and comment with their own. The null pointer
    // must not reach the string assignment.
    if (hand.failedStep != nullptr) {
        run.strFailedStep = hand.failedStep;
        run.strFailedComment = hand.comment;
        run.vecNodeFailures = {{"OS Test 1", 5, -1, -1}, {"Cell Single Limit Test", 2, 3, 700}};
    }
    return run;
}

// Google Test builds a new fixture object for each test, so SetUp writes the eleven rows again and
// a test may add runs of its own without changing another test's counts.
class HandCountedRuns : public ::testing::Test {
protected:
    void SetUp() override {
        // The hours and days of the report are local: this test's are UTC.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The store is local to SetUp, so this writer is gone before a test body opens the same
        // file for reading.
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        // A fatal failure in SetUp makes Google Test skip the test body, so no figures are
        // compared against a store that was not filled.
        ASSERT_TRUE(store.IsOpen()) << store.LastError();
        for (const HandRun& hand : kRuns) {
            ASSERT_TRUE(store.WriteRun(RecordOf(hand))) << store.LastError();
        }
    }

    // Runs the command in this process on the scratch store and returns its exit code, with
    // standard output left in text. Errors of the run go to the test's own stderr. A command line
    // that does not parse gives -1, which differs from the expected kKovreportOk.
    int Report(const std::vector<std::string>& args, std::string& text) {
        std::vector<std::string> all = {"--dir", dir.Path().string()};
        all.insert(all.end(), args.begin(), args.end());
        std::string error;
        const auto options = ParseKovreportOptions(all, error);
        // The ASSERT macros return without a value and cannot be used in a function returning int,
        // so the check is an EXPECT followed by an explicit return that guards the dereference of
        // options below.
        EXPECT_TRUE(options) << error;
        if (!options) {
            return -1;
        }
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = ::open_memstream(&buffer, &size);
        const int code = RunKovreport(*options, out, stderr);
        // The stream has to be closed before buffer and size are read, since open_memstream brings
        // them up to date only on a flush or close. The buffer then belongs to the caller and is
        // released with free.
        std::fclose(out);
        // Copying by length keeps NUL bytes that the report might contain, where a plain C string
        // copy would stop at the first one.
        text.assign(buffer, size);
        std::free(buffer);
        return code;
    }

    ScratchDir dir{"report"};
};

// Reads the bytes unchanged, so CRLF line ends and control bytes can be compared. A file that
// cannot be opened gives an empty string, which makes the searches for expected text fail.
std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares the whole file byte for byte, so key order, spacing and number format are fixed as well
// as the figures. For LINE1-ST02 the four cycles 9000 10500 13000 20000 give a median of (10500 +
// 13000) / 2 = 11750, and the 95th percentile is the ceil(3.8) = 4th value, 20000.
TEST_F(HandCountedRuns, JsonHoldsTheHandCountedFigures) {
    std::string text;
    const fs::path json = dir.Path() / "report.json";
    // The same day at both ends selects that whole day, because the end day is included. The run
    // of 2024-04-30 drops out and ten remain.
    ASSERT_EQ(
        Report({"--since", "2024-05-01", "--until", "2024-05-01", "--json", json.string()}, text),
        kKovreportOk);
    // Per station (hand count): LINE1-ST01 panels SN1 SN2 SN5 and the one without barcode,
    // first runs OK SN1 and "": 2/4, retests 2, cycles 9500 10000 11000 12000 15000 30000;
    // LINE1-ST02 panels SN3 SN4, first run OK SN4: 1/2, retests 2, cycles 9000 10500 13000
    // 20000. Step times: Ref-Single took 300 ms in the six OK runs and 0 in the four NG ones.
    EXPECT_EQ(Read(json),
              "{\n"
              "  \"zone\": \"UTC, UTC+00:00\",\n"
              "  \"runs\": 10,\n"
              "  \"ok\": 6,\n"
              "  \"ng\": 4,\n"
              "  \"yield\": 0.6,\n"
              "  \"first_pass_yield\": 0.5,\n"
              "  \"panels\": 6,\n"
              "  \"retests\": 4,\n"
              "  \"cycle_ms\": {\"median\": 11500, \"p95\": 30000},\n"
              "  \"pareto\": [\n"
              "    {\"step\": \"OS Test 1\", \"comment\": \"Rx Open 5 Line Error!\", \"count\": 3, "
              "\"share\": 0.75},\n"
              "    {\"step\": \"Ref-Single\", \"comment\": \"Sensing NG\", \"count\": 1, "
              "\"share\": 0.25}\n"
              "  ],\n"
              "  \"pareto_steps\": [\n"
              "    {\"step\": \"OS Test 1\", \"count\": 3, \"share\": 0.75},\n"
              "    {\"step\": \"Ref-Single\", \"count\": 1, \"share\": 0.25}\n"
              "  ],\n"
              "  \"stations\": [\n"
              "    {\"station\": \"LINE1-ST01\", \"runs\": 6, \"ok\": 4, \"ng\": 2, "
              "\"first_pass_yield\": 0.5, \"retests\": 2, \"cycle_ms\": {\"median\": 11500, "
              "\"p95\": 30000}},\n"
              "    {\"station\": \"LINE1-ST02\", \"runs\": 4, \"ok\": 2, \"ng\": 2, "
              "\"first_pass_yield\": 0.5, \"retests\": 2, \"cycle_ms\": {\"median\": 11750, "
              "\"p95\": 20000}}\n"
              "  ],\n"
              "  \"sockets\": [],\n"
              "  \"step_ms\": [\n"
              "    {\"step\": \"Check Barcode\", \"median\": 100, \"p95\": 100},\n"
              "    {\"step\": \"Preprocessing\", \"median\": 150, \"p95\": 150},\n"
              "    {\"step\": \"OS Test 1\", \"median\": 120, \"p95\": 120},\n"
              "    {\"step\": \"Ref-Single\", \"median\": 300, \"p95\": 300}\n"
              "  ],\n"
              "  \"measurements\": []\n"
              "}\n");
}

// There is no end date here, yet the same ten runs are selected because the table holds nothing
// later than 2024-05-01.
TEST_F(HandCountedRuns, TerminalLinesHoldTheSameFigures) {
    std::string text;
    ASSERT_EQ(Report({"--since", "2024-05-01"}, text), kKovreportOk);
    // The needles begin and end with a line break, so they match whole lines: "runs: 10" cannot be
    // satisfied by "runs: 100" or by a longer label that ends in the same words.
    for (const char* line : {"\nruns: 10\n", "\nok: 6\n", "\nng: 4\n", "\nyield: 60.00 %\n",
                             "\nfirst pass yield: 50.00 %\n", "\npanels: 6\n", "\nretests: 4\n",
                             "\ncycle time median: 11.500 s\n", "\ncycle time p95: 30.000 s\n",
                             "\n         3   75.00 %  OS Test 1 | Rx Open 5 Line Error!\n",
                             "\n         1   25.00 %  Ref-Single | Sensing NG\n",
                             "\n  LINE1-ST01  runs 6  ok 4  ng 2  yield 66.67 %\n",
                             "\n  LINE1-ST02  runs 4  ok 2  ng 2  yield 50.00 %\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing:" << line << "in:\n" << text;
    }
    EXPECT_EQ(text.find("sockets"), std::string::npos) << "no run is bound to a socket";
}

// Report overwrites text on each call, so a check looks at the latest selection. An unknown
// station is not an error: it gives a report of 0 runs and still returns kKovreportOk.
TEST_F(HandCountedRuns, SelectionsByDayAndStation) {
    std::string text;
    ASSERT_EQ(Report({}, text), kKovreportOk);
    EXPECT_NE(text.find("\nruns: 11\n"), std::string::npos) << "no selection: every run";
    ASSERT_EQ(Report({"--until", "2024-04-30"}, text), kKovreportOk);
    EXPECT_NE(text.find("\nruns: 1\n"), std::string::npos) << text;
    // LINE1-ST02 ran SN3 three times and SN4 once, which is 4 runs of 2 panels and so 2 retests.
    ASSERT_EQ(Report({"--station", "LINE1-ST02"}, text), kKovreportOk);
    EXPECT_NE(text.find("\nruns: 4\n"), std::string::npos);
    EXPECT_NE(text.find("\nretests: 2\n"), std::string::npos) << text;
    ASSERT_EQ(Report({"--station", "LINE9"}, text), kKovreportOk);
    EXPECT_NE(text.find("\nruns: 0\n"), std::string::npos);
}

// Goes below the command line to the reader and the accumulator, to reach the hours and heat maps
// as structures instead of text.
TEST_F(HandCountedRuns, HoursAndHeatMaps) {
    std::string error;
    auto reader = ResultsReader::OpenLocal(LocalStorePath(dir.Path()), error);
    ASSERT_TRUE(reader);
    RunFilter filter;
    // kT0 is 08:00, so taking off eight hours leaves out the run started at 23:59:40 the evening
    // before. No end is set.
    filter.nSinceMs = kT0 - 8 * 3600 * 1000LL; // the day's midnight
    YieldAccumulator accumulator;
    // Runs are streamed one by one into the accumulator, while node failures come from a second
    // query and enter at Finish. Both queries must use the same filter, or the maps would count
    // runs that the totals leave out.
    ASSERT_TRUE(reader->ForEachRun(
        filter, [&](const RunRow& run) { accumulator.Add(run); }, error));
    std::vector<NodeFailureCount> failures;
    ASSERT_TRUE(reader->CountNodeFailures(filter, failures, error));
    const YieldSummary s = accumulator.Finish(failures);
    // Starts at offsets 0 to 180 s fall in 08:00, 3600 to 3780 s in 09:00, and 7200 and 7260 s in
    // 10:00. That gives 4, 4 and 2 runs.
    ASSERT_EQ(s.vecHours.size(), 3u);
    EXPECT_EQ(s.vecHours[0].strLabel, "2024-05-01 08:00");
    EXPECT_EQ(s.vecHours[0].nRuns, 4);
    EXPECT_EQ(s.vecHours[0].nOk, 2);
    EXPECT_EQ(s.vecHours[1].nRuns, 4);
    EXPECT_EQ(s.vecHours[1].nOk, 3);
    EXPECT_EQ(s.vecHours[2].strLabel, "2024-05-01 10:00");
    EXPECT_EQ(s.vecHours[2].nRuns, 2);
    EXPECT_EQ(s.vecHours[2].nOk, 1);
    // NG runs of the day: 4, each with Rx line 5 of OS Test 1 and node (2, 3) of the cell
    // test; panels are 20 x 20.
    // Every station's maps first (one per test), then each station's own.
    ASSERT_EQ(s.vecHeatMaps.size(), 6u);
    // Two tests times three scopes make six maps: 0 and 1 for the whole line, 2 and 3 for
    // LINE1-ST01, 4 and 5 for LINE1-ST02. The cell test comes first in each pair.
    EXPECT_EQ(s.vecHeatMaps[2].strStation, "LINE1-ST01");
    EXPECT_EQ(s.vecHeatMaps[5].strStation, "LINE1-ST02");
    // Counts are stored row by row, so node (x, y) sits at y * nX + x. Node (2, 3) on a panel 20
    // wide is index 3 * 20 + 2 = 62.
    EXPECT_EQ(s.vecHeatMaps[4].vecCounts[3 * 20 + 2], 2) << "two NG runs of the day at ST02";
    // The largest count over all six maps. The line's maps reach 4, while the station maps reach
    // 2.
    EXPECT_EQ(s.nHeatMax, 4);
    const NodeHeatMap& cell = s.vecHeatMaps[0];
    EXPECT_EQ(cell.strStation, "");
    EXPECT_EQ(cell.strStep, "Cell Single Limit Test");
    EXPECT_EQ(cell.nX, 20);
    EXPECT_EQ(cell.nY, 20);
    EXPECT_EQ(cell.vecCounts[3 * 20 + 2], 4);
    EXPECT_EQ(cell.nMax, 4);
    const NodeHeatMap& os = s.vecHeatMaps[1];
    // A failure of a whole Rx line goes into the line counters, not the node counts. Index 5 of
    // vecCounts is node (5, 0) and has to stay 0.
    EXPECT_EQ(os.vecRxLines[5], 4);
    EXPECT_EQ(os.vecCounts[5], 0);

    const std::string html = FormatHtmlReport(s, ReportScope{"store", "", "", ""});
    // Builds the expected colour from the palette constants, so a change of kNodeFail moves the
    // expectation along with the page. The text is seven characters and the terminator, well
    // within the 16 bytes.
    char fail[16];
    std::snprintf(fail, sizeof fail, "#%02x%02x%02x", kNodeFail.r, kNodeFail.g, kNodeFail.b);
    EXPECT_NE(html.find(std::string("fill=\"") + fail + "\"><title>(2, 3): 4</title>"),
              std::string::npos)
        << "the node that failed most is drawn in the view's fail colour";
}

// Adds a twelfth run, an OK one of SN9 at LINE1-ST02 with its own firmware text, some hours after
// the others. The expected counts below include it.
TEST_F(HandCountedRuns, FiltersByFirmwareBarcodeVerdictAndMinute) {
    {
        // The inner block ends the writer's life before Report opens the store.
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        RunRecord other = SampleRun("LINE1-ST02", "SN9", true, kT0 + 4 * 3600 * 1000LL);
        other.strFwVersion = "KTC20_99";
        ASSERT_TRUE(store.WriteRun(other));
    }
    // The NG count is 5 because no date is given: the day's four and the one of the day before. OK
    // at LINE1-ST02 is 3, from SN3, SN4 and the added SN9. An empty barcode is a real selection
    // that finds the one unscanned run, and is not read as "no filter".
    const struct {
        std::vector<std::string> args;
        const char* runs;
    } cases[] = {
        {{"--verdict", "NG"}, "\nruns: 5\n"},
        {{"--verdict", "OK", "--station", "LINE1-ST02"}, "\nruns: 3\n"},
        {{"--firmware", "KTC20_99"}, "\nruns: 1\n"},
        {{"--barcode", "SN3"}, "\nruns: 3\n"},
        {{"--barcode", ""}, "\nruns: 1\n"},
        // Runs started at 09:00:00, 09:01:00 and 09:02:00: a time is its whole minute.
        {{"--since", "2024-05-01T09:00", "--until", "2024-05-01T09:01"}, "\nruns: 2\n"},
        {{"--since", "2024-05-01T09:01", "--until", "2024-05-01T09:01"}, "\nruns: 1\n"},
        {{"--since", "2024-05-01T10:00"}, "\nruns: 3\n"},
    };
    // Looks for the zone line in each selection as well, since the minutes given on the command
    // line are local times.
    for (const auto& c : cases) {
        std::string text;
        ASSERT_EQ(Report(c.args, text), kKovreportOk);
        EXPECT_NE(text.find(c.runs), std::string::npos) << c.args.front() << ":\n" << text;
        EXPECT_NE(text.find("\nzone: UTC, UTC+00:00\n"), std::string::npos) << text;
    }
}

// One field of a CSV line (RFC 4180), from at; at moves past its comma or line end.
std::string CsvField(const std::string& text, std::size_t& at) {
    // Leaves at on the first byte of the next field, so repeated calls walk through a row and on
    // into the next one. The result is the value with its quoting removed.
    std::string field;
    if (at < text.size() && text[at] == '"') {
        ++at;
        while (at < text.size()) {
            // A doubled quote stands for one literal quote and has to be tested before the closing
            // quote. Otherwise the field written as "SN,""7""..." would end at its first inner
            // quote.
            if (text[at] == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                field += '"';
                at += 2;
            } else if (text[at] == '"') {
                ++at;
                break;
            } else {
                field += text[at++];
            }
        }
    } else {
        // An unquoted field ends at a comma, at a carriage return or at the end of the text.
        // Commas and line breaks inside a value therefore need the quoted form.
        while (at < text.size() && text[at] != ',' && text[at] != '\r') {
            field += text[at++];
        }
    }
    // Takes exactly one separator, so an empty last column after a comma is still returned as an
    // empty field by the next call. At the end of the text the compare below finds nothing and at
    // stays equal to the size, which is a valid position for it.
    if (at < text.size() && text[at] == ',') {
        ++at;
    } else if (text.compare(at, 2, "\r\n") == 0) {
        at += 2;
    }
    return field;
}

// The rows of a --runs file, twelve fields each, the header first.
std::vector<std::vector<std::string>> RunsCsvRows(const std::string& content) {
    // Rows are cut by counting twelve fields, not by looking for line ends, because a quoted
    // barcode may hold a line break itself. A changed column count would shift the later rows, so
    // the twelve has to follow the header.
    std::size_t at = 0;
    std::vector<std::vector<std::string>> rows;
    while (at < content.size()) {
        std::vector<std::string> row;
        for (int i = 0; i < 12; ++i) {
            row.push_back(CsvField(content, at));
        }
        rows.push_back(row);
    }
    return rows;
}

TEST_F(HandCountedRuns, RunsFileIsTheSelectionAsCsv) {
    // Holds a comma, quotes and a line break at once, so an unquoted or half-quoted write would
    // change the number of fields or rows.
    const std::string nasty = "SN,\"7\"\r\nnext";
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        // Ends five hours after kT0, later than the table's runs, which makes it the last row of
        // the file. Its 7400 ms must come back as cycle_ms.
        RunRecord run = SampleRun("LINE1-ST02", nasty, false, kT0 + 5 * 3600 * 1000LL, 7400);
        run.strFailedComment = "a, \"quoted\" comment";
        ASSERT_TRUE(store.WriteRun(run));
    }
    std::string text;
    const fs::path csv = dir.Path() / "runs.csv";
    ASSERT_EQ(Report({"--verdict", "NG", "--since", "2024-05-01", "--runs", csv.string()}, text),
              kKovreportOk);
    const std::string content = Read(csv);
    const std::vector<std::vector<std::string>> rows = RunsCsvRows(content);
    ASSERT_EQ(rows.size(), 6u) << content; // header, four NG runs of the day, the new one
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"run_id", "station", "socket", "started_at", "ended_at",
                                        "barcode", "verdict", "failed_step", "failed_comment",
                                        "cycle_ms", "fw_version", "log_file"}));
    // The first data row is the earliest NG run of the day, SN2 at 08:01. Indexes follow the
    // header compared above: 1 station, 3 started_at, 5 barcode, 7 failed_step, 9 cycle_ms.
    EXPECT_EQ(rows[1][1], "LINE1-ST01");
    EXPECT_EQ(rows[1][3], "2024-05-01T08:01:00.000+00:00");
    EXPECT_EQ(rows[1][5], "SN2");
    EXPECT_EQ(rows[1][7], "OS Test 1");
    EXPECT_EQ(rows[1][9], "12000");
    const std::vector<std::string>& last = rows.back();
    EXPECT_EQ(last[5], nasty);
    EXPECT_EQ(last[8], "a, \"quoted\" comment");
    EXPECT_EQ(last[9], "7400");
    // The log name carries the barcode, so the same awkward text has to survive in a second
    // column.
    EXPECT_EQ(last[11], "Log/Result/" + nasty + "_NG.csv");
}

// Checks that figures on the page link to tables of the runs they were counted from: each link
// tested has a table whose id is the link's target.
TEST_F(HandCountedRuns, PageListsTheRunsBehindEachFigure) {
    std::string text;
    const fs::path html = dir.Path() / "report.html";
    ASSERT_EQ(Report({"--since", "2024-05-01", "--html", html.string()}, text), kKovreportOk);
    const std::string page = Read(html);
    // The pareto's first row: OS Test 1 | Rx Open 5, the NG runs of SN2, SN3 and SN5.
    const std::size_t list = page.find("<table id=\"pareto-0\">");
    ASSERT_NE(list, std::string::npos);
    // Cuts out this one table, so that the search for SN1 below says nothing about the rest of the
    // page, where OK runs are listed under their hour.
    const std::string rows = page.substr(list, page.find("</table>", list) - list);
    for (const char* log :
         {"Log/Result/SN2_NG.csv", "Log/Result/SN3_NG.csv", "Log/Result/SN5_NG.csv"}) {
        EXPECT_NE(rows.find(log), std::string::npos) << log;
    }
    EXPECT_EQ(rows.find("SN1"), std::string::npos) << "an OK panel is not behind an NG row";
    EXPECT_NE(page.find("<a href=\"#pareto-0\">"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"#step-0\">"), std::string::npos);
    EXPECT_NE(page.find("<table id=\"step-0\">"), std::string::npos);
    // The first hour's bar and its four runs.
    EXPECT_NE(page.find("<a href=\"#hour-0\">"), std::string::npos);
    const std::size_t hour = page.find("<table id=\"hour-0\">");
    ASSERT_NE(hour, std::string::npos);
    EXPECT_NE(page.find("2024-05-01 08:00: 4 runs"), std::string::npos);
    // Node (2, 3) of the cell test on the all-station map failed in the four NG runs.
    const std::size_t cell = page.find("<table id=\"map-0-62\">");
    // The id joins the number of the map and the key of the node: map 0 is the cell test for the
    // whole line, and 3 * 20 + 2 = 62 is node (2, 3).
    ASSERT_NE(cell, std::string::npos) << "node (2, 3) of 20 columns is key 62";
    EXPECT_NE(page.find("Cell Single Limit Test, node (2, 3): 4 runs"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"#map-0-62\">"), std::string::npos);
    // Rx line 5 of OS Test 1 (map 1) is key -6.
    EXPECT_NE(page.find("<table id=\"map-1--6\">"), std::string::npos);
    EXPECT_EQ(page.find("<th>Socket</th>"), std::string::npos)
        << "no run is bound to a port: the lists keep their five columns";
    EXPECT_NE(page.find("times in UTC, UTC+00:00"), std::string::npos);
    // No target is given on this command line, so this is the figure the page uses by itself.
    EXPECT_NE(page.find("target 95.0 %"), std::string::npos);
}

// Builds a measurement without a run id. A value equal to its limit is still OK, and a limit that
// is not set cannot fail the value.
MeasurementRow Value(const char* name, double value, std::optional<double> low,
                     std::optional<double> high) {
    MeasurementRow row;
    row.strStep = "OS Test 1";
    row.strName = name;
    row.fValue = value;
    row.fLow = low;
    row.fHigh = high;
    row.bOk = (!low || value >= *low) && (!high || value <= *high);
    return row;
}

// The index is the distance from the mean to the nearer limit, divided by three standard
// deviations. For "both" the low side is nearer: 5 / 6.414 = 0.78 against 15 / 6.414 = 2.34. With
// one limit only that side counts, with none there is no index, and a mean past its limit gives a
// negative one: -2 / 6.414 = -0.31.
TEST(MeasurementStatistics, MeanSdAndCpkOnTheSidesWithALimit) {
    // 2 4 4 4 5 5 7 9: mean 5, sample sd sqrt(32 / 7).
    const double values[] = {2, 4, 4, 4, 5, 5, 7, 9};
    // The squared distances from 5 are 9 1 1 1 0 0 4 16, together 32, divided by n - 1 = 7 for a
    // sample.
    const double sd = std::sqrt(32.0 / 7.0);
    const struct {
        const char* name;
        std::optional<double> low, high;
        std::optional<double> cpk;
    } cases[] = {
        {"both", 0.0, 20.0, (5.0 - 0.0) / (3 * sd)},
        {"high only", std::nullopt, 8.0, (8.0 - 5.0) / (3 * sd)},
        {"low only", 4.0, std::nullopt, (5.0 - 4.0) / (3 * sd)},
        {"none", std::nullopt, std::nullopt, std::nullopt},
        {"past the limit", std::nullopt, 3.0, (3.0 - 5.0) / (3 * sd)},
    };
    // One accumulator takes all the series under the same step, so they must be kept apart by
    // name.
    YieldAccumulator accumulator;
    for (const auto& c : cases) {
        for (const double v : values) {
            accumulator.AddMeasurement(Value(c.name, v, c.low, c.high));
        }
    }
    // The two degenerate series: a single value has no sample deviation, and five equal values
    // have a deviation of 0. Neither can be divided by, so both must end without an index although
    // they have two limits.
    accumulator.AddMeasurement(Value("single", 3, 0.0, 10.0));
    for (int i = 0; i < 5; ++i) {
        accumulator.AddMeasurement(Value("flat", 3, 0.0, 10.0));
    }
    const YieldSummary s = accumulator.Finish({});
    // Five cases, then "single" and "flat", in the order they were first added. The loop below
    // relies on that order when it pairs vecMeasurements[i] with cases[i].
    ASSERT_EQ(s.vecMeasurements.size(), 7u);
    for (std::size_t i = 0; i < 5; ++i) {
        const MeasurementStats& m = s.vecMeasurements[i];
        EXPECT_EQ(m.strName, cases[i].name);
        EXPECT_EQ(m.nCount, 8);
        EXPECT_DOUBLE_EQ(m.fMean, 5);
        EXPECT_NEAR(m.fSd, sd, 1e-12);
        // This one is an ASSERT because the dereference of both optionals below depends on their
        // agreeing.
        ASSERT_EQ(m.fCpk.has_value(), cases[i].cpk.has_value()) << m.strName;
        if (m.fCpk) {
            EXPECT_NEAR(*m.fCpk, *cases[i].cpk, 1e-12) << m.strName;
        }
    }
    EXPECT_EQ(s.vecMeasurements[4].nNotOk, 7) << "every value but the 2 is above 3";
    EXPECT_FALSE(s.vecMeasurements[5].fCpk) << "n < 2";
    EXPECT_EQ(s.vecMeasurements[6].fSd, 0);
    EXPECT_FALSE(s.vecMeasurements[6].fCpk) << "sd 0";
    // Absent limits and indexes are written as null, not as 0, which would read as a real figure.
    // The deviation appears with six significant digits, 2.13809.
    const std::string json = FormatSummaryJson(s, "UTC");
    EXPECT_NE(json.find("{\"step\": \"OS Test 1\", \"name\": \"flat\", \"n\": 5, \"mean\": 3, "
                        "\"sd\": 0, \"low\": 0, \"high\": 10, \"cpk\": null}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"name\": \"none\", \"n\": 8, \"mean\": 5, \"sd\": 2.13809, "
                        "\"low\": null, \"high\": null, \"cpk\": null}"),
              std::string::npos)
        << json;
}

// Computes the statistics twice, through the store and straight from the values in memory, and
// expects them to agree. It then checks which limit applies and which runs reach the chart.
TEST(MeasurementStatistics, FromTheStoreAsFromTheValuesWithTheLatestRunsCharted) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ScratchDir dir("measure");
    // 700 runs of two stations: rx_dev_max = run number (0..699), judged against high 650
    // until run 599, then 600 (the latest run's limit counts); raw_avg only in ST-B's runs.
    std::vector<RunRecord> runs;
    // Even runs belong to ST-A and odd ones to ST-B, one minute apart, so the order in time is the
    // order of i.
    for (int i = 0; i < 700; ++i) {
        RunRecord run = SampleRun(i % 2 == 0 ? "ST-A" : "ST-B", "SN" + std::to_string(i), true,
                                  kT0 + i * 60000LL);
        // Run 600 equals its limit and passes, and runs 601 to 699 exceed it. The runs before it
        // stay under 650, which leaves 99 that are not OK.
        const double high = i < 600 ? 650 : 600;
        run.vecMeasurements.push_back(
            {"OS Test 1", "rx_dev_max", static_cast<double>(i), std::nullopt, high, i <= high});
        // Present in 350 runs and limited on the low side only, so it differs from rx_dev_max in
        // count and in the side its index uses.
        if (i % 2 == 1) {
            run.vecMeasurements.push_back(
                {"OS Test 1", "raw_avg", 5000.0 + i % 7, 4000.0, std::nullopt, true});
        }
        runs.push_back(std::move(run));
    }
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.WriteRuns(runs)) << store.LastError();
    }
    // Like the fixture's helper, but returns the computed summary in place of text. The arguments
    // are taken by value because the store folder is inserted in front of them.
    auto report = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--dir", dir.Path().string()});
        std::string error;
        auto options = ParseKovreportOptions(args, error);
        std::string source;
        auto reader = OpenReportStore(*options, source, error);
        YieldSummary summary;
        ReportScope scope;
        EXPECT_TRUE(ComputeReport(*options, *reader, true, summary, scope, error)) << error;
        return summary;
    };
    // The same figures straight from the values.
    YieldAccumulator byHand;
    // Feeds the values in run order, since the limit shown is that of the latest run.
    for (const RunRecord& run : runs) {
        for (const MeasurementRecord& m : run.vecMeasurements) {
            byHand.AddMeasurement(
                {run.strRunId, m.strStep, m.strName, m.fValue, m.fLow, m.fHigh, m.bOk});
        }
    }
    const YieldSummary expected = byHand.Finish({});
    const YieldSummary all = report({});
    ASSERT_EQ(all.vecMeasurements.size(), 2u);
    // In run order: the first run's figure first.
    EXPECT_EQ(all.vecMeasurements[0].strName, "rx_dev_max");
    EXPECT_EQ(all.vecMeasurements[1].strName, "raw_avg");
    // Entries are paired by name, so this loop does not depend on the two lists having the same
    // order. Counts and limits must agree exactly, while mean, deviation and index get a tolerance
    // because floating-point sums depend on how they are formed.
    for (std::size_t i = 0; i < 2; ++i) {
        const MeasurementStats& got = all.vecMeasurements[i];
        const auto want =
            std::find_if(expected.vecMeasurements.begin(), expected.vecMeasurements.end(),
                         [&](const MeasurementStats& m) { return m.strName == got.strName; });
        ASSERT_NE(want, expected.vecMeasurements.end());
        EXPECT_EQ(got.nCount, want->nCount) << got.strName;
        EXPECT_NEAR(got.fMean, want->fMean, 1e-9) << got.strName;
        EXPECT_NEAR(got.fSd, want->fSd, 1e-6) << got.strName;
        ASSERT_TRUE(got.fCpk && want->fCpk) << got.strName;
        EXPECT_NEAR(*got.fCpk, *want->fCpk, 1e-6) << got.strName;
        EXPECT_EQ(got.nNotOk, want->nNotOk) << got.strName;
        EXPECT_EQ(got.fHigh, want->fHigh) << got.strName;
    }
    const MeasurementStats& rx = all.vecMeasurements[0];
    EXPECT_EQ(rx.nCount, 700);
    EXPECT_EQ(rx.fHigh, std::optional<double>(600)) << "the latest run's limit";
    EXPECT_EQ(rx.nNotOk, 99) << "runs 601..699";
    // The chart: the latest 600 runs, oldest first, each with its panel.
    ASSERT_EQ(rx.vecPoints.size(), kChartPoints);
    // With 700 runs and room for 600 points, runs 0 to 99 are left off, so the first point is 100
    // and the last 699. The mean and the count above still cover the full 700.
    EXPECT_EQ(rx.vecPoints.front().fValue, 100);
    EXPECT_EQ(rx.vecPoints.back().fValue, 699);
    EXPECT_EQ(rx.vecPoints.back().strBarcode, "SN699");
    // A selection goes through the runs it names.
    const YieldSummary b = report({"--station", "ST-B"});
    ASSERT_EQ(b.vecMeasurements.size(), 2u);
    // ST-B's first run has both figures, of one step: by name.
    EXPECT_EQ(b.vecMeasurements[0].strName, "raw_avg");
    const MeasurementStats& bx = b.vecMeasurements[1];
    EXPECT_EQ(bx.nCount, 350);
    EXPECT_DOUBLE_EQ(bx.fMean, 350); // 1, 3, ..., 699
    EXPECT_EQ(bx.vecPoints.size(), 350u) << "fewer runs than a chart holds: every one";
}

// A mark goes on the point that completes a pattern, not on the earlier points that led up to it.
// In the drift, point 6 is the first with four of its last five beyond 1 (1.1 1.4 1.7 2.1). Point
// 7 adds two of three beyond 2 and the eighth point on one side, and point 8 at 3.2 adds the 3 sd
// rule. The rules are bits, so one point can carry several.
TEST(MeasurementStatistics, WesternElectricRules) {
    // Against mean 0, sd 1: each series and the points (index: rules) it must mark.
    const struct {
        const char* what;
        std::vector<double> values;
        std::vector<std::pair<std::size_t, unsigned>> marks;
    } cases[] = {
        {"quiet", {0.5, -0.5, 0.2, -0.3, 0.9, -0.8, 0.1}, {}},
        {"one beyond 3 sd", {0.5, -3.5, 0.2}, {{1, kRuleBeyond3Sigma}}},
        {"2 of 3 beyond 2 sd", {2.5, 0.1, 2.2}, {{2, kRule2Of3Beyond2}}},
        {"2 of 3 on two sides is none", {2.5, 0.1, -2.2}, {}},
        {"4 of 5 beyond 1 sd", {1.5, 1.2, 0.3, 1.1, 1.8}, {{4, kRule4Of5Beyond1}}},
        {"8 on one side", {0.2, 0.3, 0.1, 0.5, 0.4, 0.2, 0.6, 0.3, -0.1}, {{7, kRule8OneSide}}},
        {"a drift",
         {0.1, 0.3, 0.6, 1.1, 1.4, 1.7, 2.1, 2.6, 3.2},
         {{6, kRule4Of5Beyond1},
          {7, kRule4Of5Beyond1 | kRule2Of3Beyond2 | kRule8OneSide},
          {8, kRuleBeyond3Sigma | kRule4Of5Beyond1 | kRule2Of3Beyond2 | kRule8OneSide}}},
    };
    for (const auto& c : cases) {
        std::vector<ChartPoint> points;
        for (const double v : c.values) {
            points.push_back(ChartPoint{v, 0, "", "", true, 0});
        }
        // Mean and deviation are passed in, not taken from the points, which lets short series be
        // judged against 0 and 1. The marks are written into the points themselves.
        MarkWesternElectricRules(points, 0, 1);
        std::vector<std::pair<std::size_t, unsigned>> marks;
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Only marked points are collected, so comparing the lists also proves that the other
            // points carry no mark.
            if (points[i].nRules != 0) {
                marks.emplace_back(i, points[i].nRules);
            }
        }
        EXPECT_EQ(marks, c.marks) << c.what;
    }
    // Nine equal points are long enough for the longest rule, which looks at eight, so the absence
    // of marks comes from the zero deviation and not from a short series.
    std::vector<ChartPoint> flat(9, ChartPoint{3, 0, "", "", true, 0});
    MarkWesternElectricRules(flat, 3, 0);
    for (const ChartPoint& p : flat) {
        EXPECT_EQ(p.nRules, 0u) << "no sd, no marks";
    }
}

// A run without a scanned barcode (empty, or the dialog's default) is a panel of its own:
// two unscanned runs are two panels, never a first run and its retest.
TEST(UnscannedBarcodes, EachRunIsAPanelOfItsOwn) {
    // The expected panels and retests of a case add up to its number of runs. In the mixed case
    // five runs make four panels: SN9, the empty barcode and the two default ones. That leaves one
    // retest, and two of the four first runs are OK, which is 0.5.
    struct Case {
        const char* pszName;
        std::vector<std::pair<std::string, std::string>> vecRuns; // barcode, verdict
        long long nPanels;
        long long nRetests;
        double fFirstPassYield;
    };
    const std::string unscanned = "DEFAULTBARCODE999999999";
    const Case cases[] = {
        {"DefaultBarcodeNgThenOk", {{unscanned, "NG"}, {unscanned, "OK"}}, 2, 0, 0.5},
        {"EmptyOkThenNg", {{"", "OK"}, {"", "NG"}}, 2, 0, 0.5},
        {"ScannedRetestBesideThem",
         {{unscanned, "NG"}, {"SN9", "NG"}, {"", "OK"}, {"SN9", "OK"}, {unscanned, "OK"}},
         4,
         1,
         0.5},
        // Only the exact default text is unscanned: a barcode that merely starts with it is
        // a panel like any other.
        {"LookAlikeIsAPanel", {{unscanned + "1", "NG"}, {unscanned + "1", "OK"}}, 1, 1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        YieldAccumulator accumulator;
        // Starts rise by one minute per row, so the order in the table is the order in time that
        // decides which run of a panel is the first. The start also serves as a distinct run id.
        std::int64_t start = kT0;
        for (const auto& [barcode, verdict] : c.vecRuns) {
            RunRow row;
            row.strRunId = std::to_string(start);
            row.strStation = "LINE1-ST01";
            row.nStartedAtMs = start;
            row.nEndedAtMs = start + 1000;
            row.strBarcode = barcode;
            row.strVerdict = verdict;
            // The failed step has its own flag beside its text, so a failed step with an empty
            // name can be told from no failed step.
            row.bHasFailedStep = verdict == "NG";
            row.strFailedStep = row.bHasFailedStep ? "OS Test 1" : "";
            accumulator.Add(row);
            start += 60'000;
        }
        const YieldSummary summary = accumulator.Finish({});
        EXPECT_EQ(summary.nPanels, c.nPanels);
        EXPECT_EQ(summary.nRetests, c.nRetests);
        EXPECT_DOUBLE_EQ(summary.fFirstPassYield, c.fFirstPassYield);
    }
}

// The median of an even count is the mean of the middle two: 1000 and 2000 give 1500. The 95th
// percentile is an actual value, the one at rank ceil(0.95 * n): rank 5 of 5 gives 5000 and rank 2
// of 2 gives 2000. No runs at all give 0 for both.
TEST(CycleTimes, MedianAndNearestRankPercentile) {
    const struct {
        std::vector<std::int64_t> cycles;
        double median;
        double p95;
    } cases[] = {
        {{3000, 1000, 2000, 5000, 4000}, 3000, 5000},
        {{1000, 2000}, 1500, 2000},
        {{7000}, 7000, 7000},
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        YieldAccumulator accumulator;
        for (const std::int64_t ms : c.cycles) {
            // Only the verdict and the times are set; the cycle time is the difference of the two
            // times.
            RunRow run;
            run.strVerdict = "OK";
            run.nStartedAtMs = kT0;
            run.nEndedAtMs = kT0 + ms;
            accumulator.Add(run);
        }
        const YieldSummary s = accumulator.Finish({});
        EXPECT_EQ(s.fCycleMedianMs, c.median);
        EXPECT_EQ(s.fCycleP95Ms, c.p95);
    }
    // 1 .. 20 s: the 19th value is the 95th percentile.
    YieldAccumulator accumulator;
    // Added from longest to shortest, so the result depends on sorting. For n = 20 the rank must
    // come out as exactly 19; a product slightly above 19 would be rounded up and give 20000.
    for (int i = 20; i >= 1; --i) {
        RunRow run;
        run.strVerdict = "OK";
        run.nEndedAtMs = i * 1000;
        accumulator.Add(run);
    }
    const YieldSummary s = accumulator.Finish({});
    EXPECT_EQ(s.fCycleMedianMs, 10500);
    EXPECT_EQ(s.fCycleP95Ms, 19000);
}

TEST(HtmlReport, HostileTextsAreTextAndNothingIsFetched) {
    YieldAccumulator accumulator;
    // Puts the same text in station, barcode, step and comment, so the places of the page that
    // print those fields are covered in one pass.
    for (const HostileText& hostile : HostileTexts()) {
        RunRow run;
        run.strStation = hostile.text;
        run.strBarcode = hostile.text;
        run.strVerdict = "NG";
        run.bHasFailedStep = true;
        run.strFailedStep = hostile.text;
        run.strFailedComment = hostile.text;
        run.nStartedAtMs = kT0;
        run.nEndedAtMs = kT0 + 1000;
        // A panel size is needed for a heat map: the failure at (1, 1) lies inside 4 x 3, which
        // lets the step name with the img tag reach the page as a map's title.
        run.nPanelX = 4;
        run.nPanelY = 3;
        accumulator.Add(run);
    }
    const YieldSummary s = accumulator.Finish(
        {{"", "<img src=x onerror=alert(1)>", 1, 1, 3}, {"", "ok step", 0, -1, 1}});
    // The scope's texts are shown on the page too, so the source and the last field also carry
    // markup.
    const std::string html = FormatHtmlReport(s, ReportScope{"<source>", "", "", "<b>"});
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    // The searches above would also succeed if the texts were dropped. This one proves that they
    // are still there, in escaped form.
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(html.find("http:"), std::string::npos);
    EXPECT_EQ(html.find("https:"), std::string::npos);
    EXPECT_EQ(html.find("url("), std::string::npos);
    // The page's own content policy tells the browser to load nothing, which backs up the searches
    // for addresses above.
    EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
    for (const char c : html) {
        // Plain char may be signed, and then the bytes of a UTF-8 character would be negative and
        // look like control bytes. The cast keeps them at 0x80 and above.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || c == '\n' || c == '\t') << "control byte " << int(byte);
    }
    const std::string json = FormatSummaryJson(s);
    EXPECT_NE(json.find("\"SN1'); DROP TABLE runs; --\""), std::string::npos);
    EXPECT_NE(json.find("\\u0001"), std::string::npos) << "control bytes are escaped";
}

// Four sockets of one station side by side, one of them with a weak fixture pin.
class FourSockets : public ::testing::Test {
protected:
    // Writes the runs of FourSocketRuns, whose hand count is kept beside that function. A change
    // there alters the figures expected by the tests of this fixture.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.IsOpen()) << store.LastError();
        for (const RunRecord& run : FourSocketRuns()) {
            ASSERT_TRUE(store.WriteRun(run)) << store.LastError();
        }
    }

    // kovreport over the store: the terminal text, and the summary as the page has it.
    std::string Report(std::vector<std::string> args, YieldSummary* summary = nullptr) {
        // Returns the terminal text and, when asked, also computes the summary by a second pass
        // over the store with the same options. The caller can then check structures that the text
        // does not show.
        args.insert(args.begin(), {"--dir", dir.Path().string()});
        std::string error;
        const auto options = ParseKovreportOptions(args, error);
        EXPECT_TRUE(options) << error;
        if (!options) {
            return {};
        }
        if (summary != nullptr) {
            std::string source;
            auto reader = OpenReportStore(*options, source, error);
            ReportScope scope;
            // The reader is tested first, so a store that did not open is reported with its error
            // and not dereferenced.
            EXPECT_TRUE(reader && ComputeReport(*options, *reader, true, *summary, scope, error))
                << error;
        }
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = ::open_memstream(&buffer, &size);
        // The exit code is checked here, which lets callers look at the text alone.
        EXPECT_EQ(RunKovreport(*options, out, stderr), kKovreportOk);
        std::fclose(out);
        std::string text(buffer, size);
        std::free(buffer);
        return text;
    }

    ScratchDir dir{"sockets"};
};

// The key of a socket is the station together with the port, and its figures follow the same rules
// as a station's. At 1-2.3:1.0 six runs with two retests mean four panels, and a first-pass yield
// of 0.25 means one of them passed at once.
TEST_F(FourSockets, FiguresPerSocketMatchTheHandCount) {
    const fs::path json = dir.Path() / "report.json";
    const std::string text = Report({"--json", json.string()});
    // The hand count is beside FourSocketRuns; the same port text on two stations is two
    // sockets, and the unbound run is in none.
    EXPECT_NE(
        Read(json).find(
            "  \"sockets\": [\n"
            "    {\"station\": \"LINE1-ST03\", \"socket\": \"1-2.1:1.0\", \"runs\": 3, \"ok\": 2, "
            "\"ng\": 1, \"first_pass_yield\": 0.5, \"retests\": 1, \"cycle_ms\": {\"median\": "
            "11000, \"p95\": 12000}},\n"
            "    {\"station\": \"LINE1-ST03\", \"socket\": \"1-2.2:1.0\", \"runs\": 2, \"ok\": 2, "
            "\"ng\": 0, \"first_pass_yield\": 1, \"retests\": 0, \"cycle_ms\": {\"median\": "
            "10000, \"p95\": 10000}},\n"
            "    {\"station\": \"LINE1-ST03\", \"socket\": \"1-2.3:1.0\", \"runs\": 6, \"ok\": 2, "
            "\"ng\": 4, \"first_pass_yield\": 0.25, \"retests\": 2, \"cycle_ms\": {\"median\": "
            "9000, \"p95\": 14000}},\n"
            "    {\"station\": \"LINE1-ST03\", \"socket\": \"1-2.4:1.0\", \"runs\": 3, \"ok\": 2, "
            "\"ng\": 1, \"first_pass_yield\": 0.5, \"retests\": 1, \"cycle_ms\": {\"median\": "
            "12000, \"p95\": 13000}},\n"
            "    {\"station\": \"LINE1-ST04\", \"socket\": \"1-2.1:1.0\", \"runs\": 1, \"ok\": 1, "
            "\"ng\": 0, \"first_pass_yield\": 1, \"retests\": 0, \"cycle_ms\": {\"median\": "
            "8000, \"p95\": 8000}}\n"
            "  ],\n"),
        std::string::npos)
        << Read(json);
    // The station rows keep their form; the socket rows follow them.
    const std::size_t stations = text.find("\nstations:\n");
    const std::size_t sockets = text.find("\nsockets (station, port):\n");
    ASSERT_NE(stations, std::string::npos) << text;
    ASSERT_NE(sockets, std::string::npos) << text;
    EXPECT_LT(stations, sockets);
    // The station row sums its sockets: 3 + 2 + 6 + 3 = 14 runs with 8 OK, which is 57.14 %. The
    // socket's second line holds what does not fit in the first.
    for (const char* line :
         {"\n  LINE1-ST03  runs 14  ok 8  ng 6  yield 57.14 %\n",
          "\n  LINE1-ST03 1-2.3:1.0  runs 6  ok 2  ng 4  yield 33.33 %\n"
          "    first pass yield 25.00 %  retests 2  cycle median 9.000 s  p95 14.000 s\n",
          "\n  LINE1-ST04 1-2.1:1.0  runs 1  ok 1  ng 0  yield 100.00 %\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing:" << line << "in:\n" << text;
    }
}

// A port alone selects it on both stations, 3 + 1 = 4 runs, and adding a station narrows that to
// one. An unknown port gives an empty report, not an error.
TEST_F(FourSockets, SocketFilterSelectsOnePort) {
    struct Case {
        std::vector<std::string> args;
        const char* runs;
    };
    const Case cases[] = {
        {{"--socket", "1-2.3:1.0"}, "\nruns: 6\n"},
        {{"--socket", "1-2.1:1.0"}, "\nruns: 4\n"}, // the port on both stations
        {{"--socket", "1-2.1:1.0", "--station", "LINE1-ST04"}, "\nruns: 1\n"},
        {{"--socket", "1-2.9:1.0"}, "\nruns: 0\n"},
    };
    for (const Case& c : cases) {
        const std::string text = Report(c.args);
        EXPECT_NE(text.find(c.runs), std::string::npos) << c.args[1] << ":\n" << text;
        // The report has to name the socket it was limited to, or its figures could be taken for
        // the whole line's.
        EXPECT_NE(text.find("\nsocket: " + c.args[1] + "\n"), std::string::npos) << text;
    }
    YieldSummary s;
    Report({"--socket", "1-2.3:1.0"}, &s);
    ASSERT_FALSE(s.vecHeatMaps.empty());
    EXPECT_EQ(s.vecHeatMaps[0].vecCounts[4 * 20 + 7], 4) << "the unbound run's failure is out";
    std::string error;
    // Neither a missing nor an empty port is accepted after the option.
    EXPECT_FALSE(ParseKovreportOptions({"--socket"}, error));
    EXPECT_FALSE(ParseKovreportOptions({"--socket", ""}, error));
}

// Node (7, 4) fails four times at one socket and once in a run bound to none. The line's map must
// show 5, the weak socket's map 4 and the other socket maps 0.
TEST_F(FourSockets, HotNodeShowsAtItsSocketOnly) {
    YieldSummary s;
    Report({}, &s);
    // These pointers refer into s.vecHeatMaps, so the summary must not be changed while they are
    // in use.
    const NodeHeatMap* line = nullptr;
    std::vector<const NodeHeatMap*> sockets;
    for (const NodeHeatMap& map : s.vecHeatMaps) {
        ASSERT_EQ(map.strStep, "Cell Single Limit Test");
        ASSERT_EQ(map.vecCounts.size(), 20u * 20u) << "every map the panel's size";
        // An empty station marks the map of the whole line, and a station without a socket marks a
        // station map, which this loop passes over.
        if (map.strStation.empty()) {
            line = &map;
        } else if (!map.strSocket.empty()) {
            sockets.push_back(&map);
        }
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->vecCounts[4 * 20 + 7], 5);
    // One map per socket, the test's sockets next to each other after the station maps.
    ASSERT_EQ(sockets.size(), 5u);
    // One map for the line, two for the stations and five for the sockets, in that order, so the
    // first socket map has index 3.
    ASSERT_EQ(s.vecHeatMaps.size(), 1u + 2u + 5u);
    EXPECT_EQ(sockets[0], &s.vecHeatMaps[3]);
    for (const NodeHeatMap* map : sockets) {
        // Both parts are compared because port texts repeat between stations: 1-2.1:1.0 exists on
        // LINE1-ST03 and on LINE1-ST04.
        const bool weak = map->strStation == "LINE1-ST03" && map->strSocket == "1-2.3:1.0";
        EXPECT_EQ(map->vecCounts[4 * 20 + 7], weak ? 4 : 0)
            << map->strStation << " " << map->strSocket;
        // A socket without failures still gets a map, with a largest count of 0, so that it can be
        // compared with its neighbours. The two remaining sockets had one NG run each.
        EXPECT_EQ(map->nMax,
                  weak ? 4
                       : (map->strSocket == "1-2.2:1.0" || map->strStation == "LINE1-ST04" ? 0 : 1))
            << map->strStation << " " << map->strSocket;
        if (weak) {
            // The runs behind the hot node: its four NG runs, the latest last.
            const RunRefs& refs = map->mapRuns.at(4 * 20 + 7);
            EXPECT_EQ(refs.nTotal, 4);
            ASSERT_EQ(refs.vecRuns.size(), 4u);
            EXPECT_EQ(refs.vecRuns.front().strBarcode, "C1");
            EXPECT_EQ(refs.vecRuns.back().strBarcode, "C3");
        }
    }
    EXPECT_EQ(s.nHeatMax, 5) << "one scale over every map";

    // The page: the socket figures, and the socket maps side by side, the hot node drawn in
    // the one socket's map only.
    const std::string html = FormatHtmlReport(s, ReportScope{"store", "", "", ""});
    EXPECT_NE(html.find("<h2>Sockets</h2>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"name\">LINE1-ST03</td><td class=\"name\">1-2.3:1.0</td>"
                        "<td>6</td><td>2</td><td>4</td>"),
              std::string::npos);
    const std::size_t section = html.find("<h2>Node failures per socket</h2>");
    ASSERT_NE(section, std::string::npos);
    // Runs from the section's heading to the end of the page, which leaves out the line's own map,
    // where the same node is also drawn.
    const std::string perSocket = html.substr(section);
    const std::size_t hot = perSocket.find("<title>(7, 4): ");
    ASSERT_NE(hot, std::string::npos);
    // A second match would mean that the node is drawn in another socket's map too.
    EXPECT_EQ(perSocket.find("<title>(7, 4): ", hot + 1), std::string::npos);
    EXPECT_NE(perSocket.find("<title>(7, 4): 4</title>"), std::string::npos);
    // Searches backwards from the node to the nearest heading, which names the map it was drawn
    // in.
    const std::size_t heading = perSocket.rfind("<h3>", hot);
    EXPECT_EQ(perSocket.substr(heading, perSocket.find("</h3>", heading) - heading),
              "<h3>Cell Single Limit Test &middot; LINE1-ST03 &middot; 1-2.3:1.0");
    EXPECT_EQ(perSocket.find("<div class=\"side\">"), perSocket.rfind("<div class=\"side\">"))
        << "one row for the one node test";
}

// The runs behind a heat-map cell name their socket, on the page and in the runs file: the
// line map's hot node holds the weak socket's four runs and the unbound run of LINE1-ST04,
// whose socket cell stays empty.
TEST_F(FourSockets, RunsBehindACellNameTheirSocket) {
    const fs::path html = dir.Path() / "report.html";
    const fs::path csv = dir.Path() / "runs.csv";
    Report({"--html", html.string()});
    const std::string page = Read(html);
    const std::size_t list = page.find("<table id=\"map-0-87\">");
    ASSERT_NE(list, std::string::npos) << "node (7, 4) of 20 columns is key 87 of the line's map";
    // The heading stands just before its table, so the search starts 200 characters ahead of it.
    EXPECT_NE(page.find("Cell Single Limit Test, node (7, 4): 5 runs", list - 200),
              std::string::npos);
    const std::string table = page.substr(list, page.find("</table>", list) - list);
    EXPECT_NE(table.find("<th>Barcode</th><th>Verdict</th><th>Log file</th><th>Socket</th></tr>"),
              std::string::npos)
        << table;
    std::vector<std::string> rows;
    // The header row holds th cells, so looking for a row that opens with td finds the data rows
    // only.
    for (std::size_t at = table.find("<tr><td>"); at != std::string::npos;
         at = table.find("<tr><td>", at + 1)) {
        rows.push_back(table.substr(at, table.find("</tr>", at) - at));
    }
    ASSERT_EQ(rows.size(), 5u) << table;
    int weak = 0;
    for (const std::string& row : rows) {
        const bool unbound = row.find("<td>F1</td>") != std::string::npos;
        // The socket is the last column, so the last cell of the row is enough. F1 is the barcode
        // of the run bound to no socket.
        const std::string last = row.substr(row.rfind("<td>"));
        EXPECT_EQ(last, unbound ? "<td></td>" : "<td>1-2.3:1.0</td>") << row;
        weak += !unbound;
    }
    EXPECT_EQ(weak, 4);

    // The same runs through --runs: the socket column holds the port where one is stored.
    Report({"--verdict", "NG", "--runs", csv.string()});
    const std::string content = Read(csv);
    const std::vector<std::vector<std::string>> records = RunsCsvRows(content);
    // Six NG runs at LINE1-ST03 and the unbound one. No date is given, so the whole store is
    // searched.
    ASSERT_EQ(records.size(), 1u + 7u) << content; // the header and the seven NG runs
    for (std::size_t i = 1; i < records.size(); ++i) {
        const std::string& barcode = records[i][5];
        // The first letter of a barcode tells its socket in this set. Port 1-2.2:1.0 has no branch
        // because it had no NG run.
        const std::string want = barcode == "F1"     ? ""
                                 : barcode[0] == 'C' ? "1-2.3:1.0"
                                 : barcode[0] == 'A' ? "1-2.1:1.0"
                                                     : "1-2.4:1.0";
        EXPECT_EQ(records[i][2], want) << barcode;
    }
}

// Links planted at every temporary name an earlier writer predicted ("<target>.tmp-<pid>")
// point at a file outside: the report is written, the outside file stays as it was, and the
// report is a file, not a link to it.
TEST_F(HandCountedRuns, PlantedLinksNeverRedirectTheReport) {
    const fs::path victim = dir.Path() / "victim.txt";
    { std::ofstream(victim, std::ios::binary) << "precious"; }
    const fs::path json = dir.Path() / "report.json";
    // The report is written by this process, so its own pid is the one that counts; the range
    // around it covers neighbouring numbers as well.
    for (int pid = ::getpid() - 5; pid <= ::getpid() + 200; ++pid) {
        fs::create_symlink(victim, json.string() + ".tmp-" + std::to_string(pid));
    }
    std::string text;
    ASSERT_EQ(Report({"--json", json.string()}, text), kKovreportOk) << text;
    EXPECT_EQ(Read(victim), "precious");
    // Checked apart from the victim's content, since a link left in the report's place would still
    // send later writes elsewhere.
    EXPECT_FALSE(fs::is_symlink(json));
    EXPECT_NE(Read(json).find("\"runs\": 11"), std::string::npos) << Read(json);
}

// The number n keeps runs apart: it gives the run id, the barcode and a start n seconds after kT0,
// so callers must use each value once.
RunRow NgRunOf(const std::string& station, int panelX, int panelY, int n) {
    RunRow run;
    run.strRunId = "R" + std::to_string(n);
    run.strStation = station;
    run.nStartedAtMs = kT0 + n * 1000;
    run.nEndedAtMs = run.nStartedAtMs + 5000;
    run.strBarcode = "SN" + std::to_string(n);
    run.strVerdict = "NG";
    run.bHasFailedStep = true;
    run.strFailedStep = "OS Test 1";
    run.nPanelX = panelX;
    run.nPanelY = panelY;
    return run;
}

// Counts the line counters along with the nodes, because both take memory and are held against the
// same bound.
std::size_t HeatCells(const YieldSummary& s) {
    std::size_t cells = 0;
    for (const NodeHeatMap& map : s.vecHeatMaps) {
        cells += map.vecCounts.size() + map.vecRxLines.size() + map.vecTxLines.size();
    }
    return cells;
}

// One failure row at (4095, 4095) under each of 40 step names once sized 40 maps of 4096 x
// 4096 (5 GB): the maps are the panels' size, and all of them together stay within the bound
// whatever the panel sizes say.
TEST(HeatMapBounds, MapsAreThePanelsSizeAndTogetherBounded) {
    // A case feeds 40 steps with one failure per station or socket. The number of maps follows as
    // 40 * (1 + stations + sockets): 120 for two stations, 280 with two sockets on each.
    struct Case {
        const char* name;
        int panelX, panelY;
        int stations;
        int sockets; // of each station (0: runs bound to none)
        int failureX, failureY;
        std::size_t maps;      // heat maps kept
        std::size_t cellsEach; // cells of each kept map (0: not checked)
        const char* noted;     // what the report says it left out (nullptr: nothing)
    };
    const Case cases[] = {
        {"a stray failure beyond a 20 x 20 panel", 20, 20, 1, 0, 4095, 4095, 0, 0, nullptr},
        {"failures inside a 20 x 20 panel, 2 stations", 20, 20, 2, 0, 3, 4, 120, 400, nullptr},
        {"20 x 20, 2 stations of 2 sockets", 20, 20, 2, 2, 3, 4, 280, 400, nullptr},
        // 40 tests x (1 + 2) maps of 150 x 150 fit, with the 4 sockets' maps they do not.
        {"150 x 150, 2 stations of 2 sockets", 150, 150, 2, 2, 3, 4, 120, 22500, "per socket"},
        {"a damaged panel size of 4095 x 4095", 4095, 4095, 1, 0, 4000, 4000, 0, 0, "left out"},
        {"a damaged panel size, 3 stations", 4095, 4095, 3, 0, 1, 1, 0, 0, "per station"},
    };
    // At 150 x 150 a map has 22500 cells, so 120 maps need 2.7 million and fit, while 280 would
    // need 6.3 million. The socket maps are then given up first and the note says so. A single map
    // of 4095 x 4095 already takes 16.8 million cells.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YieldAccumulator accumulator;
        std::vector<NodeFailureCount> failures;
        for (int station = 0; station < c.stations; ++station) {
            const std::string name = "ST" + std::to_string(station);
            // With no sockets the loop still runs once, for a run that is bound to none.
            for (int socket = 0; socket < std::max(c.sockets, 1); ++socket) {
                // The number stays distinct because a station has fewer than ten sockets in these
                // cases.
                RunRow run = NgRunOf(name, c.panelX, c.panelY, station * 10 + socket);
                run.strSocket = c.sockets > 0 ? "1-2." + std::to_string(socket) + ":1.0" : "";
                accumulator.Add(run);
                for (int step = 0; step < 40; ++step) {
                    failures.push_back({name, "Node Test " + std::to_string(step), c.failureX,
                                        c.failureY, 1, run.strSocket});
                }
            }
        }
        const YieldSummary s = accumulator.Finish(failures);
        EXPECT_LE(HeatCells(s), kHeatMapCellBudget);
        // Zero in the table means that the number of maps is not checked; the bound above holds in
        // any case.
        if (c.maps > 0) {
            EXPECT_EQ(s.vecHeatMaps.size(), c.maps);
        }
        for (const NodeHeatMap& map : s.vecHeatMaps) {
            EXPECT_LE(map.nX, c.panelX);
            EXPECT_LE(map.nY, c.panelY);
            if (c.cellsEach > 0) {
                EXPECT_EQ(map.vecCounts.size(), c.cellsEach);
            }
        }
        // Works in both directions: a note must be there when maps were left out, and must not be
        // there otherwise.
        EXPECT_EQ(!s.vecNotes.empty(), c.noted != nullptr);
        if (c.noted) {
            const std::string text = FormatSummaryText(s, {});
            EXPECT_NE(text.find("\nnote: "), std::string::npos);
            EXPECT_NE(text.find(c.noted), std::string::npos) << text;
        }
    }
}

// Stored texts reach the terminal with their control bytes shown, never sent: ESC cannot
// drive the terminal, NUL cannot cut the line, a line end cannot forge a report line.
TEST(TerminalText, ControlBytesOfStoredTextsAreShownEscaped) {
    YieldSummary s;
    s.nRuns = 1;
    s.nNg = 1;
    StationEntry station;
    // The length is given explicitly, and the NUL is added on its own. The X behind it shows that
    // the text is carried on past the NUL.
    station.strStation = std::string("ST\x1b[2J", 6) + std::string(1, '\0') + "X";
    station.nRuns = 1;
    s.vecStations.push_back(station);
    ParetoEntry pareto;
    pareto.strStep = "OS Test 1";
    // The line break is followed by text shaped like a report line, which would read as a second
    // run count if it were printed as it is.
    pareto.strComment = "Rx Open\nruns: 999\x7f";
    pareto.nCount = 1;
    pareto.fShare = 1;
    s.vecPareto.push_back(pareto);
    ReportScope scope;
    scope.strSource = "store\r";
    const std::string text = FormatSummaryText(s, scope);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\x7f'), std::string::npos);
    EXPECT_EQ(text.find("\nruns: 999"), std::string::npos) << text;
    // An escaped byte appears as a backslash, an x and two capital hex digits, so the operator
    // still sees what was stored.
    EXPECT_NE(text.find("  ST\\x1B[2J\\x00X  runs 1"), std::string::npos) << text;
    EXPECT_NE(text.find("OS Test 1 | Rx Open\\x0Aruns: 999\\x7F\n"), std::string::npos) << text;
    EXPECT_NE(text.find("source: store\\x0D\n"), std::string::npos) << text;
}

// Covers conflicts between options (two stores, serving together with a file), values out of range
// (hour 24, port 65536, 30 February), wrong forms such as a one-digit minute or a lower-case
// verdict, repeated or empty options, and ranges that end before they begin, by a day or by one
// minute.
TEST(KovreportArguments, BadCommandLines) {
    const std::vector<std::vector<std::string>> bad = {
        {"--dir", "a", "--db", "dbname=x"},
        {"--since", "2024-05-01T24:00"},
        {"--since", "2024-05-01T10:7"},
        {"--until", "2024-05-01 10:00:00"},
        {"--since", "2024-05-01T10:31", "--until", "2024-05-01T10:30"},
        {"--verdict", "ok"},
        {"--serve", "99999"},
        {"--serve", "8080", "--json", "r.json"},
        {"--serve", "65536"},
        {"--serve", ":8080"},
        {"--serve", "localhost:http"},
        {"--runs", ""},
        {"--since", "2024-13-01"},
        {"--until", "2024-02-30"},
        {"--since", "yesterday"},
        {"--since"},
        {"--colour", "red"},
        {"--station", ""},
        {"--json", "a", "--json", "b"},
        {"--since", "2024-05-02", "--until", "2024-05-01"},
    };
    for (const auto& args : bad) {
        // A new string for each command line, so a message from an earlier one cannot satisfy the
        // check that this one has its own.
        std::string error;
        EXPECT_FALSE(ParseKovreportOptions(args, error)) << args.front();
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // 29 February is accepted because 2024 is a leap year, the counterpart to the refused 30
    // February above.
    const auto good = ParseKovreportOptions(
        {"--db", "host=/tmp dbname=line", "--since", "2024-02-29", "--html", "r.html"}, error);
    ASSERT_TRUE(good) << error;
    EXPECT_EQ(*good->strDb, "host=/tmp dbname=line");
    EXPECT_EQ(*good->strHtmlFile, "r.html");
}

// Starts a program by its path, without a search through PATH, waits for it and returns its exit
// code. Output and errors both end up in the given file. A program that could not be started, or
// that was ended by a signal, gives -1.
int RunProgram(const std::vector<std::string>& args, const std::string& output) {
    // The argument array wants writable strings, so the arguments are copied. The pointers lead
    // into this copy, which must stay unchanged until the child has been started.
    std::vector<std::string> argv = args;
    std::vector<char*> pointers;
    for (std::string& arg : argv) {
        pointers.push_back(arg.data());
    }
    // The list of arguments has to end with a null pointer.
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is cut to zero at each start, so reading it afterwards shows the output of the
    // latest run alone.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Runs after the open, so descriptor 2 becomes a copy of the new descriptor 1 and both share
    // one position in the file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KovreportProgram, ExitCodes) {
    // The variable has to be set by whatever starts the tests, and the program must be built
    // beneath that folder.
    const std::string program = std::string(std::getenv("KOV_BINARY_DIR")) + "/bin/kovreport";
    ScratchDir dir("kovreport");
    const std::string out = (dir.Path() / "out.txt").string();
    // The codes told apart here are 64 for a bad command line, 2 for a store that cannot be opened
    // or is refused, 3 for a report file that cannot be written, and 0 for success.
    EXPECT_EQ(RunProgram({program, "--frobnicate"}, out), 64);
    EXPECT_NE(Read(out).find("usage: kovreport"), std::string::npos);
    EXPECT_EQ(RunProgram({program, "--help"}, out), 0);
    // The folder has no store yet, and asking for a report does not create one.
    EXPECT_EQ(RunProgram({program, "--dir", dir.Path().string()}, out), 2) << Read(out);
    EXPECT_NE(Read(out).find("cannot open the results store"), std::string::npos);
    EXPECT_EQ(RunProgram({program, "--db", "host=/nonexistent-kov port=1 dbname=x"}, out), 2);
    // A password in the connection text is refused. The message must point to the pgpass file
    // without repeating the password.
    EXPECT_EQ(RunProgram({program, "--db", "dbname=x password=secret"}, out), 2);
    EXPECT_NE(Read(out).find("pgpass"), std::string::npos);
    EXPECT_EQ(Read(out).find("secret"), std::string::npos);
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.WriteRun(SampleRun("ST", "SN1", true, kT0)));
    }
    EXPECT_EQ(RunProgram({program, "--dir", dir.Path().string()}, out), 0);
    EXPECT_NE(Read(out).find("\nruns: 1\n"), std::string::npos) << Read(out);
    // The store opens and the figures are ready; only the folder for the file is missing, which
    // separates code 3 from code 2.
    EXPECT_EQ(RunProgram({program, "--dir", dir.Path().string(), "--json",
                          (dir.Path() / "no-such-folder" / "r.json").string()},
                         out),
              3);
    // Standard output, however it is named, gets the JSON after the terminal lines; the file
    // the shell redirected it to is neither replaced nor cut.
    for (const char* stdoutName : {"/dev/stdout", "-"}) {
        EXPECT_EQ(RunProgram({program, "--dir", dir.Path().string(), "--json", stdoutName}, out), 0)
            << stdoutName;
        const std::string both = Read(out);
        // The terminal form of the run count must come before the JSON form in the same file,
        // which also shows that the JSON did not replace the lines written earlier.
        const std::size_t lines = both.find("\nruns: 1\n");
        const std::size_t json = both.find("\"runs\": 1");
        EXPECT_NE(lines, std::string::npos) << both;
        EXPECT_NE(json, std::string::npos) << both;
        EXPECT_LT(lines, json) << both;
    }
    // A device stays a device (the test's own null device, where it may make one).
    const fs::path null = dir.Path() / "null";
    // Making a device node needs privileges, and device 1, 3 is the null device on Linux. Where
    // the call is refused, this part of the test is passed over.
    if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        // A file system mounted without device support may accept the node and still refuse to
        // open it, so the node is tried before the program is given it.
        const int probe = ::open(null.c_str(), O_WRONLY);
        if (probe >= 0) {
            ::close(probe);
            EXPECT_EQ(
                RunProgram({program, "--dir", dir.Path().string(), "--html", null.string()}, out),
                0)
                << Read(out);
            // A report put in place by renaming a new file over the target would leave a regular
            // file here.
            EXPECT_TRUE(fs::is_character_file(null));
        }
    }
}

} // namespace
