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

extern char** environ;

namespace {

namespace fs = std::filesystem;

// 2024-05-01T08:00:00Z
constexpr std::int64_t kT0 = 1'714'550'400'000;

struct HandRun {
    const char* station;
    const char* barcode;
    const char* failedStep; // nullptr: OK
    const char* comment;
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

RunRecord RecordOf(const HandRun& hand) {
    const std::int64_t start = kT0 + hand.startOffsetS * 1000;
    RunRecord run = SampleRun(hand.station, hand.barcode, hand.failedStep == nullptr,
                              start + hand.durationMs, hand.durationMs);
    if (hand.failedStep != nullptr) {
        run.strFailedStep = hand.failedStep;
        run.strFailedComment = hand.comment;
        run.vecNodeFailures = {{"OS Test 1", 5, -1, -1}, {"Cell Single Limit Test", 2, 3, 700}};
    }
    return run;
}

class HandCountedRuns : public ::testing::Test {
protected:
    void SetUp() override {
        // The hours and days of the report are local: this test's are UTC.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.IsOpen()) << store.LastError();
        for (const HandRun& hand : kRuns) {
            ASSERT_TRUE(store.WriteRun(RecordOf(hand))) << store.LastError();
        }
    }

    int Report(const std::vector<std::string>& args, std::string& text) {
        std::vector<std::string> all = {"--dir", dir.Path().string()};
        all.insert(all.end(), args.begin(), args.end());
        std::string error;
        const auto options = ParseKovreportOptions(all, error);
        EXPECT_TRUE(options) << error;
        if (!options) {
            return -1;
        }
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = ::open_memstream(&buffer, &size);
        const int code = RunKovreport(*options, out, stderr);
        std::fclose(out);
        text.assign(buffer, size);
        std::free(buffer);
        return code;
    }

    ScratchDir dir{"report"};
};

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(HandCountedRuns, JsonHoldsTheHandCountedFigures) {
    std::string text;
    const fs::path json = dir.Path() / "report.json";
    ASSERT_EQ(
        Report({"--since", "2024-05-01", "--until", "2024-05-01", "--json", json.string()}, text),
        kKovreportOk);
    EXPECT_EQ(Read(json),
              "{\n"
              "  \"runs\": 10,\n"
              "  \"ok\": 6,\n"
              "  \"ng\": 4,\n"
              "  \"yield\": 0.6,\n"
              "  \"first_pass_yield\": 0.5,\n"
              "  \"retests\": 4,\n"
              "  \"cycle_ms\": {\"median\": 11500, \"p95\": 30000},\n"
              "  \"pareto\": [\n"
              "    {\"step\": \"OS Test 1\", \"comment\": \"Rx Open 5 Line Error!\", \"count\": 3, "
              "\"share\": 0.75},\n"
              "    {\"step\": \"Ref-Single\", \"comment\": \"Sensing NG\", \"count\": 1, "
              "\"share\": 0.25}\n"
              "  ],\n"
              "  \"stations\": [\n"
              "    {\"station\": \"LINE1-ST01\", \"runs\": 6, \"ok\": 4, \"ng\": 2},\n"
              "    {\"station\": \"LINE1-ST02\", \"runs\": 4, \"ok\": 2, \"ng\": 2}\n"
              "  ]\n"
              "}\n");
}

TEST_F(HandCountedRuns, TerminalLinesHoldTheSameFigures) {
    std::string text;
    ASSERT_EQ(Report({"--since", "2024-05-01"}, text), kKovreportOk);
    for (const char* line : {"\nruns: 10\n", "\nok: 6\n", "\nng: 4\n", "\nyield: 60.00 %\n",
                             "\nfirst pass yield: 50.00 %\n", "\npanels: 6\n", "\nretests: 4\n",
                             "\ncycle time median: 11.500 s\n", "\ncycle time p95: 30.000 s\n",
                             "\n         3   75.00 %  OS Test 1 | Rx Open 5 Line Error!\n",
                             "\n         1   25.00 %  Ref-Single | Sensing NG\n",
                             "\n  LINE1-ST01  runs 6  ok 4  ng 2  yield 66.67 %\n",
                             "\n  LINE1-ST02  runs 4  ok 2  ng 2  yield 50.00 %\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing:" << line << "in:\n" << text;
    }
}

TEST_F(HandCountedRuns, SelectionsByDayAndStation) {
    std::string text;
    ASSERT_EQ(Report({}, text), kKovreportOk);
    EXPECT_NE(text.find("\nruns: 11\n"), std::string::npos) << "no selection: every run";
    ASSERT_EQ(Report({"--until", "2024-04-30"}, text), kKovreportOk);
    EXPECT_NE(text.find("\nruns: 1\n"), std::string::npos) << text;
    ASSERT_EQ(Report({"--station", "LINE1-ST02"}, text), kKovreportOk);
    EXPECT_NE(text.find("\nruns: 4\n"), std::string::npos);
    EXPECT_NE(text.find("\nretests: 2\n"), std::string::npos) << text;
    ASSERT_EQ(Report({"--station", "LINE9"}, text), kKovreportOk);
    EXPECT_NE(text.find("\nruns: 0\n"), std::string::npos);
}

TEST_F(HandCountedRuns, HoursAndHeatMaps) {
    std::string error;
    auto reader = ResultsReader::OpenLocal(LocalStorePath(dir.Path()), error);
    ASSERT_TRUE(reader);
    RunFilter filter;
    filter.nSinceMs = kT0 - 8 * 3600 * 1000LL; // the day's midnight
    YieldAccumulator accumulator;
    ASSERT_TRUE(reader->ForEachRun(
        filter, [&](const RunRow& run) { accumulator.Add(run); }, error));
    std::vector<NodeFailureCount> failures;
    ASSERT_TRUE(reader->CountNodeFailures(filter, failures, error));
    const YieldSummary s = accumulator.Finish(failures);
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
    ASSERT_EQ(s.vecHeatMaps.size(), 2u);
    const NodeHeatMap& cell = s.vecHeatMaps[0];
    EXPECT_EQ(cell.strStep, "Cell Single Limit Test");
    EXPECT_EQ(cell.nX, 20);
    EXPECT_EQ(cell.nY, 20);
    EXPECT_EQ(cell.vecCounts[3 * 20 + 2], 4);
    EXPECT_EQ(cell.nMax, 4);
    const NodeHeatMap& os = s.vecHeatMaps[1];
    EXPECT_EQ(os.vecRxLines[5], 4);
    EXPECT_EQ(os.vecCounts[5], 0);

    const std::string html = FormatHtmlReport(s, ReportScope{"store", "", "", ""});
    char fail[16];
    std::snprintf(fail, sizeof fail, "#%02x%02x%02x", kNodeFail.r, kNodeFail.g, kNodeFail.b);
    EXPECT_NE(html.find(std::string("fill=\"") + fail + "\"><title>(2, 3): 4</title>"),
              std::string::npos)
        << "the node that failed most is drawn in the view's fail colour";
}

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
        run.nPanelX = 4;
        run.nPanelY = 3;
        accumulator.Add(run);
    }
    const YieldSummary s =
        accumulator.Finish({{"<img src=x onerror=alert(1)>", 1, 1, 3}, {"ok step", 0, -1, 1}});
    const std::string html = FormatHtmlReport(s, ReportScope{"<source>", "", "", "<b>"});
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(html.find("http:"), std::string::npos);
    EXPECT_EQ(html.find("https:"), std::string::npos);
    EXPECT_EQ(html.find("url("), std::string::npos);
    EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
    for (const char c : html) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || c == '\n' || c == '\t') << "control byte " << int(byte);
    }
    const std::string json = FormatSummaryJson(s);
    EXPECT_NE(json.find("\"SN1'); DROP TABLE runs; --\""), std::string::npos);
    EXPECT_NE(json.find("\\u0001"), std::string::npos) << "control bytes are escaped";
}

// Links planted at every temporary name an earlier writer predicted ("<target>.tmp-<pid>")
// point at a file outside: the report is written, the outside file stays as it was, and the
// report is a file, not a link to it.
TEST_F(HandCountedRuns, PlantedLinksNeverRedirectTheReport) {
    const fs::path victim = dir.Path() / "victim.txt";
    { std::ofstream(victim, std::ios::binary) << "precious"; }
    const fs::path json = dir.Path() / "report.json";
    for (int pid = ::getpid() - 5; pid <= ::getpid() + 200; ++pid) {
        fs::create_symlink(victim, json.string() + ".tmp-" + std::to_string(pid));
    }
    std::string text;
    ASSERT_EQ(Report({"--json", json.string()}, text), kKovreportOk) << text;
    EXPECT_EQ(Read(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(json));
    EXPECT_NE(Read(json).find("\"runs\": 11"), std::string::npos) << Read(json);
}

TEST(KovreportArguments, BadCommandLines) {
    const std::vector<std::vector<std::string>> bad = {
        {"--dir", "a", "--db", "dbname=x"},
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
        std::string error;
        EXPECT_FALSE(ParseKovreportOptions(args, error)) << args.front();
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    const auto good = ParseKovreportOptions(
        {"--db", "host=/tmp dbname=line", "--since", "2024-02-29", "--html", "r.html"}, error);
    ASSERT_TRUE(good) << error;
    EXPECT_EQ(*good->strDb, "host=/tmp dbname=line");
    EXPECT_EQ(*good->strHtmlFile, "r.html");
}

int RunProgram(const std::vector<std::string>& args, const std::string& output) {
    std::vector<std::string> argv = args;
    std::vector<char*> pointers;
    for (std::string& arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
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
    const std::string program = std::string(std::getenv("KOV_BINARY_DIR")) + "/bin/kovreport";
    ScratchDir dir("kovreport");
    const std::string out = (dir.Path() / "out.txt").string();
    EXPECT_EQ(RunProgram({program, "--frobnicate"}, out), 64);
    EXPECT_NE(Read(out).find("usage: kovreport"), std::string::npos);
    EXPECT_EQ(RunProgram({program, "--help"}, out), 0);
    EXPECT_EQ(RunProgram({program, "--dir", dir.Path().string()}, out), 2) << Read(out);
    EXPECT_NE(Read(out).find("cannot open the results store"), std::string::npos);
    EXPECT_EQ(RunProgram({program, "--db", "host=/nonexistent-kov port=1 dbname=x"}, out), 2);
    EXPECT_EQ(RunProgram({program, "--db", "dbname=x password=secret"}, out), 2);
    EXPECT_NE(Read(out).find("pgpass"), std::string::npos);
    EXPECT_EQ(Read(out).find("secret"), std::string::npos);
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.WriteRun(SampleRun("ST", "SN1", true, kT0)));
    }
    EXPECT_EQ(RunProgram({program, "--dir", dir.Path().string()}, out), 0);
    EXPECT_NE(Read(out).find("\nruns: 1\n"), std::string::npos) << Read(out);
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
        const std::size_t lines = both.find("\nruns: 1\n");
        const std::size_t json = both.find("\"runs\": 1");
        EXPECT_NE(lines, std::string::npos) << both;
        EXPECT_NE(json, std::string::npos) << both;
        EXPECT_LT(lines, json) << both;
    }
    // A device stays a device (the test's own null device, where it may make one).
    const fs::path null = dir.Path() / "null";
    if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        const int probe = ::open(null.c_str(), O_WRONLY);
        if (probe >= 0) {
            ::close(probe);
            EXPECT_EQ(
                RunProgram({program, "--dir", dir.Path().string(), "--html", null.string()}, out),
                0)
                << Read(out);
            EXPECT_TRUE(fs::is_character_file(null));
        }
    }
}

} // namespace
