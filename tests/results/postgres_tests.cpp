// The line database against a real PostgreSQL server, started by these tests (one cluster for
// the whole binary): every run arrives exactly once whatever the server does (away at start,
// killed in the middle of an upload, back after some runs), and whatever the station does
// (killed at random moments while it writes and uploads); texts arrive as they were; the
// station never waits for the server; kovreport reads the line database as it reads a store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "../e2e/e2e_harness.h"
#include "app/station_results.h"
#include "config/test_config.h"
#include "link/records.h"
#include "logging/test_log.h"
#include "paneltests/panel_records.h"
#include "pg_cluster.h"
#include "results/iso_time.h"
#include "results/kovreport.h"
#include "results/line_database.h"
#include "results/line_uploader.h"
#include "results/results_reader.h"
#include "results/results_schema.h"
#include "results/results_store.h"
#include "results/yield_report.h"
#include "results_fixtures.h"
#include "silent_proxy.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Borrowed from PgEnvironment, which owns the cluster. Null before its SetUp, after its TearDown,
// and for the whole run when the tools are absent or the cluster did not come up.
PgCluster* sharedCluster = nullptr;

// gtest calls SetUp before the first test and TearDown after the last, so initdb is paid for once.
// A cluster that does not come up fails nothing here: the pointer stays null, and each
// LineDatabase test then fails at its own first assertion, with the hint how to install the
// server.
class PgEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        if (!PgToolsPresent()) {
            return;
        }
        cluster_ = std::make_unique<PgCluster>();
        const auto start = Clock::now();
        if (cluster_->Create()) {
            sharedCluster = cluster_.get();
            std::printf(
                "postgres: cluster up in %lld ms (%s)\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                        .count()),
                cluster_->ConnInfo().c_str());
        } else {
            std::printf("postgres: %s\n", cluster_->Error().c_str());
        }
    }
    void TearDown() override {
        // Cleared before the cluster is destroyed, so that the pointer never leads to a dead
        // object.
        sharedCluster = nullptr;
        cluster_.reset();
    }

private:
    std::unique_ptr<PgCluster> cluster_;
};

// The variable exists only for its initialiser, which registers the environment before main runs
// the tests. gtest takes ownership of the object and deletes it.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new PgEnvironment);

// Waits until done() holds, looking every 20 ms, at most limit.
template <typename Done> bool WaitFor(Done done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        // The deadline is looked at only after done() has said no, so a condition that comes true
        // during the last sleep still counts. The limit can be overrun by one sleep and by the
        // time done() itself takes.
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class QuietPanel final : public QuietOperatorPanel {};

// Each test gets a database of its own in the shared cluster and a scratch folder that serves as
// the station's folder. The station's configuration, step list and panel records are globals, so
// they are set before and cleared after each test. A test may stop the shared server: both SetUp
// and TearDown bring it back.
class LineDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(sharedCluster, nullptr)
            << "no PostgreSQL cluster (scripts/setup.sh installs postgresql)";
        cluster = sharedCluster;
        if (!cluster->Running()) {
            ASSERT_TRUE(cluster->Start()) << cluster->Error();
        }
        // Cut to 40 characters to stay under PostgreSQL's limit of 63 bytes for a name. With a
        // prefix such as t12_ the database name has at most 44, and the role name station_ plus
        // database, used further down, at most 52.
        db = cluster->NewDatabase(
            SafeTestName(::testing::UnitTest::GetInstance()->current_test_info()->name())
                .substr(0, 40));
        ASSERT_FALSE(db.empty()) << cluster->Error();
        SetOperatorInterfaces(&panel, nullptr);
        SetConfigDefaults();
        ResetPanelTestRecords();
        ext_stConfig.nLOG = 1;
        ext_stConfig.nFORM = 1;
        TestStepList = {ENUM_TEST_STEP_TEST_BARCODE, ENUM_TEST_STEP_TEST_OS1,
                        ENUM_TEST_STEP_TEST_END};
        // The same 20 as the length of the line results that StationRun fills.
        ext_stPanelInfo.nXSize = 20;
        ext_stPanelInfo.nYSize = 20;
        fs::create_directories(dir.Path() / "Configs");
    }
    void TearDown() override {
        // The global pointer leads to panel, a member of this fixture, so it has to go before the
        // fixture does.
        SetOperatorInterfaces(nullptr, nullptr);
        TestStepList.clear();
        ResetPanelTestRecords();
        // gtest calls TearDown even when an assertion in SetUp failed, and cluster is still null
        // when there was no server.
        if (cluster != nullptr && !cluster->Running()) {
            cluster->Start();
        }
    }

    // Points the station at a line database; the tests call it before MakeResults. The stream is a
    // temporary, so the file is closed and complete when this returns.
    void WriteLineIni(const std::string& conninfo) {
        std::ofstream(dir.Path() / "Configs" / "Line.ini", std::ios::binary)
            << "[STATION]=LINE1-ST07\r\n[RESULTS_DB]=" << conninfo << "\r\nEND\r\n";
    }

    // Both hooks capture this fixture, so the returned object must be destroyed before the
    // fixture; the tests keep it in a local variable. The hooks only append under the mutex,
    // because they may be called from another thread than the test's.
    std::unique_ptr<StationResults> MakeResults(std::chrono::milliseconds statementDeadline = 20s) {
        StationResultsHooks hooks;
        hooks.message = [this](const std::string& text) {
            std::lock_guard lock(mutex);
            messages.push_back(text);
        };
        hooks.waitingChanged = [this](long long waiting) {
            std::lock_guard lock(mutex);
            waitingSeen.push_back(waiting);
        };
        StationResultsTiming timing;
        // Short pauses between attempts: once a server is back, the next attempt follows within
        // about 300 ms, so the tests need not wait long for it.
        timing.firstBackoff = 50ms;
        timing.maxBackoff = 300ms;
        timing.statementDeadline = statementDeadline;
        return std::make_unique<StationResults>(dir.Path(), dir.Path(), hooks, timing);
    }

    // A run through the station's path: record, CSV log, record joined. The longest of
    // these is the run-end cost the station pays.
    void StationRun(StationResults& results, const std::string& barcode, bool ok) {
        // In the results -1 stands for a step not reached, 0 for a pass and 1 for a failure.
        // Everything is reset first, so that nothing of the run before shows in this one.
        TestResults.Fill(-1);
        TestComments.Clear();
        TestResults[ENUM_TEST_STEP_TEST_BARCODE] = 0;
        TestResults[ENUM_TEST_STEP_TEST_OS1] = ok ? 0 : 1;
        TestComments[ENUM_TEST_STEP_TEST_OS1] = ok ? "" : "Rx Open 3 Line Error!";
        strBarcode = barcode;
        {
            // The panel records are shared, so they are changed under their own lock. It is
            // released before the log is written.
            std::lock_guard lock(ext_mtxPanelResults);
            ext_stOsSingle.vecRxResult.assign(20, 0);
            ext_stOsSingle.vecTxResult.assign(20, 0);
            if (!ok) {
                ext_stOsSingle.vecRxResult[3] = -1;
            }
        }
        // The clock covers BeforeLog, the CSV log and AfterLog. It is read before Flush, whose
        // waiting is the test's and not part of what a station pays at the end of a run.
        const auto start = Clock::now();
        results.BeforeLog();
        const std::string log = WriteTestLog(dir.Path());
        results.AfterLog(log);
        longestRunEnd = std::max(longestRunEnd, Clock::now() - start);
        results.Flush(); // the run has joined the store: the backlog counts it
    }

    // Asks through psql, on a connection apart from the uploader's, so only committed rows are
    // counted. A query that fails is recorded as a test failure and counts as 0.
    long long LineCount(const std::string& sql) {
        std::string out;
        EXPECT_TRUE(cluster->Sql(db, sql, &out)) << cluster->Error();
        return std::atoll(out.c_str());
    }

    // One value from the station's own store, as text; hence the counts are compared with strings
    // such as "0".
    std::string Local(const std::string& sql) {
        return StoreScalar(LocalStorePath(dir.Path()), sql);
    }

    // Finds part of any message since the test began. The list is not emptied in between, so a hit
    // says nothing about when the message came or how often.
    bool MessageSeen(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const std::string& text : messages) {
            if (text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Every run exactly once: as many rows as distinct run_ids as local runs, every run's
    // steps and node failures as the local store has them.
    void ExpectEveryRunOnce(long long runs) {
        EXPECT_EQ(LineCount("SELECT count(*) FROM kov.runs"), runs);
        EXPECT_EQ(LineCount("SELECT count(DISTINCT run_id) FROM kov.runs"), runs);
        EXPECT_EQ(Local("SELECT count(*) FROM runs"), std::to_string(runs));
        // Arriving is not enough: the station must also have noted each upload, or it would send
        // the run again.
        EXPECT_EQ(Local("SELECT count(*) FROM runs WHERE uploaded_at IS NULL"), "0");
        EXPECT_EQ(LineCount("SELECT count(*) FROM kov.steps"),
                  std::atoll(Local("SELECT count(*) FROM steps").c_str()));
        EXPECT_EQ(LineCount("SELECT count(*) FROM kov.node_failures"),
                  std::atoll(Local("SELECT count(*) FROM node_failures").c_str()));
        // Equal totals could still hide one step doubled and another lost, so pairs of run and
        // sequence number that occur twice are looked for separately.
        EXPECT_EQ(LineCount("SELECT count(*) FROM (SELECT run_id, seq FROM kov.steps GROUP BY "
                            "run_id, seq HAVING count(*) > 1) d"),
                  0);
    }

    // Not owned: the same cluster serves the next test.
    PgCluster* cluster = nullptr;
    std::string db;
    ScratchDir dir{"line"};
    QuietPanel panel;
    std::mutex mutex; //!< Protects messages, waitingSeen
    std::vector<std::string> messages;
    std::vector<long long> waitingSeen;
    Clock::duration longestRunEnd{};
};

// Compares the two stores in three ways: by row counts, by one run read back through
// ResultsReader, and by the JSON that kovreport makes of each.
TEST_F(LineDatabase, TablesAreMadeAndEveryRunArrivesWithItsStepsAndFailures) {
    // A backlog from before the line database was configured, one run of them large.
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        // Runs whose number divides by 4 fail: 0, 4, 8, 12 and 16. These five bring two node
        // failures each, the 5 * 2 added to the large run's 8000 in the count below.
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(store.WriteRun(SampleRun("LINE1-ST07", "SN" + std::to_string(i), i % 4 != 0,
                                                 1'714'550'400'000 + i * 60'000)));
        }
        ASSERT_TRUE(store.WriteRun(LargeRun(8000)));
    }
    WriteLineIni(cluster->ConnInfo(db));
    auto results = MakeResults();
    results->Start();
    ASSERT_TRUE(results->LineDbOn());
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 0; })) << results->Waiting();
    EXPECT_EQ(LineCount("SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                        "'kov' AND table_name IN ('runs', 'steps', 'node_failures')"),
              3);
    // The records carry their times in milliseconds, while the table holds them as timestamps with
    // a time zone. The comparison of the start and end times below shows that the conversion gives
    // back the same millisecond.
    EXPECT_EQ(LineCount("SELECT count(*) FROM information_schema.columns WHERE table_schema = "
                        "'kov' AND table_name = 'runs' AND column_name IN ('started_at', "
                        "'ended_at') AND data_type = 'timestamp with time zone'"),
              2);
    ExpectEveryRunOnce(21);
    EXPECT_EQ(LineCount("SELECT count(*) FROM kov.node_failures"), 8000 + 5 * 2);

    // The read API gives the same record back from the line database.
    std::string error;
    auto reader = ResultsReader::OpenLine(cluster->ConnInfo(db), error);
    ASSERT_TRUE(reader) << error;
    // SN4 is one of the failed runs, so there are a failure comment and node failures to compare.
    const std::string id = Local("SELECT run_id FROM runs WHERE barcode = 'SN4'");
    RunRecord line;
    ASSERT_TRUE(reader->ReadRun(id, line, error)) << error;
    // Opened read-only, because the station's results object is still alive and owns the writing.
    LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadOnly);
    RunRecord local;
    ASSERT_TRUE(store.ReadRun(id, local));
    EXPECT_EQ(line.nStartedAtMs, local.nStartedAtMs);
    EXPECT_EQ(line.nEndedAtMs, local.nEndedAtMs);
    EXPECT_EQ(line.strFailedComment, local.strFailedComment);
    EXPECT_EQ(line.vecSteps.size(), local.vecSteps.size());
    EXPECT_EQ(line.vecNodeFailures.size(), local.vecNodeFailures.size());

    // kovreport reads both stores alike.
    auto report = [&](std::vector<std::string> args) {
        // Both reports go through the same file. Each is read into a string before the next call
        // overwrites it.
        const fs::path json = dir.Path() / "r.json";
        args.insert(args.end(), {"--json", json.string()});
        std::string parseError;
        const auto options = ParseKovreportOptions(args, parseError);
        // Only the JSON is compared, so the printed report is thrown away.
        std::FILE* out = std::fopen("/dev/null", "w");
        EXPECT_EQ(RunKovreport(*options, out, stderr), 0);
        std::fclose(out);
        std::ifstream in(json);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string fromLine = report({"--db", cluster->ConnInfo(db)});
    // Compared as whole texts, so nothing in the JSON may depend on which store it was read from.
    EXPECT_EQ(fromLine, report({"--dir", dir.Path().string()}));
    EXPECT_NE(fromLine.find("\"runs\": 21"), std::string::npos) << fromLine;
}

// The sockets of a line as the line database holds them: the same figures per socket and the
// same heat maps as the station's own store, and one port selected there too.
TEST_F(LineDatabase, SocketsSideBySideAsInTheLocalStore) {
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.WriteRuns(FourSocketRuns())) << store.LastError();
    }
    WriteLineIni(cluster->ConnInfo(db));
    auto results = MakeResults();
    results->Start();
    ASSERT_TRUE(results->LineDbOn());
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 0; })) << results->Waiting();
    // Ends the station's part before the stores are counted and compared.
    results.reset();
    ExpectEveryRunOnce(16);

    const auto report = [&](std::vector<std::string> args, YieldSummary& summary) {
        std::string error;
        const auto options = ParseKovreportOptions(args, error);
        EXPECT_TRUE(options) << error;
        std::string source;
        auto reader = OpenReportStore(*options, source, error);
        ReportScope scope;
        // reader is tested first: a store that did not open then shows its error instead of being
        // dereferenced.
        EXPECT_TRUE(reader && ComputeReport(*options, *reader, true, summary, scope, error))
            << error;
        return FormatSummaryJson(summary, scope.strZone);
    };
    // The empty selection reports everything; the second hands the same two arguments to both
    // commands.
    for (const std::vector<std::string>& selection :
         {std::vector<std::string>{}, std::vector<std::string>{"--socket", "1-2.3:1.0"}}) {
        std::vector<std::string> line = {"--db", cluster->ConnInfo(db)};
        std::vector<std::string> local = {"--dir", dir.Path().string()};
        line.insert(line.end(), selection.begin(), selection.end());
        local.insert(local.end(), selection.begin(), selection.end());
        YieldSummary fromLine;
        YieldSummary fromLocal;
        const std::string json = report(line, fromLine);
        EXPECT_EQ(json, report(local, fromLocal));
        // A fatal check, since the loop below uses one index for both lists.
        ASSERT_EQ(fromLine.vecHeatMaps.size(), fromLocal.vecHeatMaps.size());
        for (std::size_t i = 0; i < fromLine.vecHeatMaps.size(); ++i) {
            EXPECT_EQ(fromLine.vecHeatMaps[i].strSocket, fromLocal.vecHeatMaps[i].strSocket);
            EXPECT_EQ(fromLine.vecHeatMaps[i].vecCounts, fromLocal.vecHeatMaps[i].vecCounts);
        }
        if (selection.empty()) {
            EXPECT_NE(json.find("{\"station\": \"LINE1-ST03\", \"socket\": \"1-2.3:1.0\", "
                                "\"runs\": 6, \"ok\": 2, \"ng\": 4,"),
                      std::string::npos)
                << json;
            ASSERT_EQ(fromLine.vecHeatMaps.size(), 8u);
            for (const NodeHeatMap& map : fromLine.vecHeatMaps) {
                if (!map.strSocket.empty()) {
                    // Index 4 * 20 + 7 is 87: row 4, column 7 of a grid 20 wide. The one station
                    // and socket with failures there must show 4, and the other maps that name a
                    // socket 0. The station belongs to the condition because a port name alone
                    // does not identify a socket on a line.
                    EXPECT_EQ(map.vecCounts[4 * 20 + 7],
                              map.strSocket == "1-2.3:1.0" && map.strStation == "LINE1-ST03" ? 4
                                                                                             : 0)
                        << map.strStation << " " << map.strSocket;
                }
            }
        } else {
            // The newline and the two blanks pin this to the total at the top level; the figures
            // per socket also contain a "runs" field.
            EXPECT_NE(json.find("\n  \"runs\": 6,\n"), std::string::npos) << json;
        }
    }
}

TEST_F(LineDatabase, ServerAwayAtStartThenBackEveryRunOnceAndNoRunWaits) {
    // Stopped before the station starts, so that its very first attempt to connect fails.
    ASSERT_TRUE(cluster->Stop());
    WriteLineIni(cluster->ConnInfo(db));
    auto results = MakeResults();
    results->Start();
    for (int i = 0; i < 6; ++i) {
        StationRun(*results, "AWAY" + std::to_string(i), i != 2);
    }
    // Nothing may be lost or sent while the server is away: all six runs stand in the backlog.
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 6; })) << results->Waiting();
    ASSERT_TRUE(WaitFor([&] { return MessageSeen("Line DB: cannot reach the line database"); }));
    // The uploader already knows that the server cannot be reached, so the call gives up with
    // false.
    EXPECT_FALSE(results->FinishUploads(5s)) << "a server found away is not waited for";
    std::printf("longest run end with the server away: %.2f ms\n",
                std::chrono::duration<double, std::milli>(longestRunEnd).count());

    // Start uses the same folder and port, so the connection string in Line.ini still leads to the
    // server.
    ASSERT_TRUE(cluster->Start()) << cluster->Error();
    for (int i = 6; i < 9; ++i) {
        StationRun(*results, "BACK" + std::to_string(i), true);
    }
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 0; })) << results->Waiting();
    EXPECT_TRUE(MessageSeen("Line DB: connected"));
    ExpectEveryRunOnce(9);
    {
        std::lock_guard lock(mutex);
        // The hook must have reported the full backlog of 6 at some time, and 0 last. The numbers
        // in between depend on timing and are not checked. The lock is needed because results is
        // still alive and may call the hook.
        EXPECT_NE(std::find(waitingSeen.begin(), waitingSeen.end(), 6), waitingSeen.end());
        EXPECT_EQ(waitingSeen.back(), 0);
    }
}

TEST_F(LineDatabase, ServerKilledInTheMiddleOfTheUploadEveryRunOnce) {
    constexpr int kRuns = 120;
    constexpr int kFailures = 300;
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        for (int i = 0; i < kRuns; ++i) {
            // LargeRun gives the shape of the record. Each copy gets its own run id, barcode and
            // end time, so that 120 different runs wait for upload.
            RunRecord run = LargeRun(kFailures);
            run.strRunId = NewRunId();
            run.strBarcode = "KILL" + std::to_string(i);
            run.nEndedAtMs += i;
            ASSERT_TRUE(store.WriteRun(run));
        }
    }
    WriteLineIni(cluster->ConnInfo(db));
    auto results = MakeResults();
    results->Start();
    // Waits for a backlog between 1 and 100 of the 120 runs, so at least 20 have been sent and at
    // least one has not. Should the uploads finish between two looks, the wait runs out and the
    // test fails, rather than passing without a kill in the middle.
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() > 0 && results->Waiting() <= kRuns - 20; }))
        << results->Waiting();
    ASSERT_TRUE(cluster->Stop(true)) << cluster->Error(); // as a crash: no shutdown
    // Counts only the uploads the station has noted. The server may have committed one more whose
    // answer was lost; that run is sent again and must still be stored once.
    const std::string noted = Local("SELECT count(*) FROM runs WHERE uploaded_at IS NOT NULL");
    std::printf("server killed with %s of %d runs sent\n", noted.c_str(), kRuns);
    // Which of the two messages comes depends on the moment at which the loss is noticed.
    ASSERT_TRUE(WaitFor([&] {
        return MessageSeen("Line DB: lost the line database") ||
               MessageSeen("Line DB: cannot reach the line database");
    }));
    EXPECT_GT(results->Waiting(), 0);
    ASSERT_TRUE(cluster->Start()) << cluster->Error();
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 0; })) << results->Waiting();
    ExpectEveryRunOnce(kRuns);
    // No run arrived in part.
    EXPECT_EQ(LineCount("SELECT count(*) FROM (SELECT r.run_id FROM kov.runs r LEFT JOIN "
                        "kov.node_failures f ON f.run_id = r.run_id GROUP BY r.run_id HAVING "
                        "count(f.run_id) <> " +
                        std::to_string(kFailures) + ") partial"),
              0);
}

// The line database behind a proxy that goes silent in the middle of the uploads: the
// statement sent into the silence gets no answer and TCP never notices (the proxy's kernel
// takes every byte). The connection is cut at the statement deadline, the operator is told,
// and the runs arrive over a new connection, each once.
class SilentLine : public LineDatabase {
protected:
    // The cluster has to run before the proxy starts, since the proxy connects to its socket.
    void SetUp() override {
        LineDatabase::SetUp();
        // An ASSERT in the base class leaves only the base's SetUp, so the failure has to be asked
        // for here; otherwise a null cluster would be used below.
        if (HasFatalFailure()) {
            return;
        }
        // PostgreSQL names its Unix socket after the port: for port 20123 it is .s.PGSQL.20123 in
        // the socket folder.
        ASSERT_TRUE(
            proxy.Start(cluster->SocketDir() + "/.s.PGSQL." + std::to_string(cluster->Port())))
            << std::strerror(errno);
    }
    // Goes over TCP to the proxy and not to the socket folder, because keepalives and the TCP user
    // timeout exist only on a TCP connection.
    std::string ProxyConnInfo() const {
        return "host=127.0.0.1 port=" + std::to_string(proxy.Port()) + " dbname=" + db +
               " user=postgres";
    }
    SilentProxy proxy;
};

TEST_F(SilentLine, SilentConnectionIsDroppedToldAndTheUploadsResume) {
    WriteLineIni(ProxyConnInfo());
    auto results = MakeResults(1500ms);
    results->Start();
    // This run gets through, so the connection that goes silent afterwards is an established one
    // with work already done on it.
    StationRun(*results, "BEFORE", true);
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 0; })) << results->Waiting();

    proxy.Silence();
    StationRun(*results, "SILENT1", false);
    StationRun(*results, "SILENT2", true);
    // Makes sure that a statement has really gone into the silence. Without this the backlog could
    // be looked at before the uploader had sent anything.
    ASSERT_TRUE(WaitFor([&] { return proxy.Swallowed() > 0; })) << "nothing was sent";
    const auto silentAt = Clock::now();
    // Nothing in the test ends the silence. The backlog can therefore reach 0 only over a new
    // connection, made after the old one was cut.
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 0; }, 60s))
        << results->Waiting() << " runs stuck behind the silent connection";
    std::printf("uploads resumed %.1f s after the connection went silent (deadline 1.5 s)\n",
                std::chrono::duration<double>(Clock::now() - silentAt).count());
    // The text names the deadline given to MakeResults: 1500 ms reads as 1.5 s. Change one and the
    // other has to follow.
    EXPECT_TRUE(MessageSeen("Line DB: lost the line database (no answer within 1.5 s, the "
                            "connection is dropped); retrying"));
    EXPECT_TRUE(MessageSeen("Line DB: connected"));
    // One run from before the silence and two from during it. The statement that got no answer was
    // sent again, yet its run may appear only once.
    ExpectEveryRunOnce(3);
}

// The stop at exit does not wait for a statement that gets no answer: it is cut at once.
TEST_F(SilentLine, StopCutsAStatementWaitingForASilentServer) {
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        // One run to send, so that the uploader opens its connection while the proxy still
        // answers.
        ASSERT_TRUE(store.WriteRun(SampleRun("ST", "FIRST", true, 1'714'550'400'000)));
    }
    ConnOptions options;
    std::string error;
    ASSERT_TRUE(ParseConnInfo(ProxyConnInfo(), options, error)) << error;
    UploaderSettings settings;
    settings.localStore = LocalStorePath(dir.Path());
    settings.lineOptions = options;
    settings.firstBackoff = 50ms;
    settings.statementDeadline = 600s; // only the stop can end the silent statement
    // Used directly, without StationResults around it, so that the test can set the deadline and
    // time Stop alone.
    LineUploader uploader(settings, nullptr, nullptr);
    uploader.Start();
    ASSERT_TRUE(WaitFor([&] { return uploader.Waiting() == 0; })) << uploader.Waiting();

    proxy.Silence();
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.WriteRun(SampleRun("ST", "SECOND", true, 1'714'550'500'000)));
    }
    // The run was written through another store object, so the uploader has to be told that there
    // is work.
    uploader.Wake();
    ASSERT_TRUE(WaitFor([&] { return proxy.Swallowed() > 0; }));
    const auto stopAt = Clock::now();
    // True within 3 seconds, against a statement deadline of 600, can only mean that the stop
    // itself cut the waiting statement.
    EXPECT_TRUE(uploader.Stop(3000ms)) << "the uploader was left waiting for the server";
    std::printf("stop with a statement waiting for a silent server: %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - stopAt).count());
}

// Where the connection string sets none: keepalives, tcp_user_timeout and the server's
// statement time-out; what it sets stands.
TEST_F(SilentLine, ConnectionTimeLimitsAreSetWhereTheStringSetsNone) {
    // What is appended to the connection string, and the limits then expected on the open
    // connection: idle time in seconds, user timeout in milliseconds, and the statement time-out
    // as the server prints it.
    struct Case {
        const char* extra;
        int keepIdle;
        int userTimeoutMs;
        const char* statementTimeout;
    };
    // The first string sets no limit, the second sets them all and must win. The third uses
    // options for something else: the statement time-out has to be added beside work_mem, not
    // dropped because options is taken. The server prints a time in its largest whole unit, so
    // 15000 ms reads 15s and 120000 ms reads 2min.
    const Case cases[] = {
        {"", kLineKeepaliveIdleSeconds, kLineTcpUserTimeoutMs, "15s"},
        {" keepalives_idle=30 tcp_user_timeout=5000 options='-c statement_timeout=2min'", 30, 5000,
         "2min"},
        {" options='-c work_mem=8MB'", kLineKeepaliveIdleSeconds, kLineTcpUserTimeoutMs, "15s"},
    };
    for (const Case& c : cases) {
        ConnOptions options;
        std::string error;
        ASSERT_TRUE(ParseConnInfo(ProxyConnInfo() + c.extra, options, error)) << error;
        const QString name = QStringLiteral("limits");
        {
            ASSERT_TRUE(OpenLineConnection(name, options, error, kLineStatementTimeoutMs))
                << c.extra << ": " << error;
            // The options are read back from the kernel through the connection's own socket, so
            // this checks what is in force and not merely what was asked for.
            const int socket = LineConnectionSocket(name);
            ASSERT_GE(socket, 0) << c.extra;
            int on = 0;
            int idle = 0;
            unsigned int userTimeout = 0;
            socklen_t size = sizeof on;
            ::getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
            // getsockopt takes the size as input and overwrites it, so it is set anew before each
            // call.
            size = sizeof idle;
            ::getsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
            size = sizeof userTimeout;
            ::getsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &size);
            EXPECT_EQ(on, 1) << c.extra;
            EXPECT_EQ(idle, c.keepIdle) << c.extra;
            EXPECT_EQ(userTimeout, static_cast<unsigned int>(c.userTimeoutMs)) << c.extra;
            // The false keeps database() from opening the connection. The block exists for this
            // query: Qt wants no query or connection object left when removeDatabase is called.
            QSqlQuery show(QSqlDatabase::database(name, false));
            ASSERT_TRUE(show.exec(QStringLiteral("SHOW statement_timeout")) && show.next());
            EXPECT_EQ(show.value(0).toString().toStdString(), c.statementTimeout) << c.extra;
        }
        QSqlDatabase::database(name, false).close();
        // Frees the name, which the next case uses again.
        QSqlDatabase::removeDatabase(name);
    }
}

TEST_F(LineDatabase, RunSentTwiceIsStoredOnce) {
    WriteLineIni(cluster->ConnInfo(db));
    {
        // A scope of its own, so that the station is gone before its store is changed behind its
        // back.
        auto results = MakeResults();
        results->Start();
        StationRun(*results, "TWICE1", false);
        ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 0; }));
    }
    // A station stopped after the server took the run but before it noted the upload: the
    // same run, its upload not noted.
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        RunRecord run;
        const std::string id = Local("SELECT run_id FROM runs");
        ASSERT_TRUE(store.ReadRun(id, run));
        // Taking the run out and writing the same record back keeps its run id but loses the
        // upload note, as the count of 1 below confirms.
        ASSERT_TRUE(store.DropRun(id));
        ASSERT_TRUE(store.WriteRun(run));
    }
    EXPECT_EQ(Local("SELECT count(*) FROM runs WHERE uploaded_at IS NULL"), "1");
    auto results = MakeResults();
    results->Start();
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 0; }));
    // The server already holds this run id. Sending it again must end with the upload noted and
    // with no second run, step or node failure.
    ExpectEveryRunOnce(1);
}

// The texts travel from the local store through the uploader to the server and back through
// ResultsReader.
TEST_F(LineDatabase, HostileTextsArriveAsTheyWere) {
    WriteLineIni(cluster->ConnInfo(db));
    std::vector<RunRecord> runs;
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        int i = 0;
        for (const HostileText& hostile : HostileTexts()) {
            // Each text serves as station and barcode at once. The times differ by one
            // millisecond, the first being 1'714'550'400'001. The run is a failed one, so it has
            // the node failure that is overwritten below.
            RunRecord run = SampleRun(hostile.text, hostile.text, false, 1'714'550'400'000 + ++i);
            run.strFailedComment = hostile.text;
            run.vecSteps[2].strComment = hostile.text;
            run.vecNodeFailures[0].strStep = hostile.text;
            ASSERT_TRUE(store.WriteRun(run));
            // Kept in memory as the measure, so that a change made by the local store would show
            // as well.
            runs.push_back(run);
        }
    }
    auto results = MakeResults();
    results->Start();
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 0; })) << results->Waiting();
    std::string error;
    auto reader = ResultsReader::OpenLine(cluster->ConnInfo(db), error);
    ASSERT_TRUE(reader) << error;
    for (const RunRecord& run : runs) {
        // PostgreSQL text is UTF-8 without NUL: a byte that is not UTF-8 arrives as U+FFFD,
        // every other character as it was.
        const std::string expected =
            QString::fromUtf8(run.strBarcode.data(), static_cast<qsizetype>(run.strBarcode.size()))
                .toStdString();
        RunRecord back;
        ASSERT_TRUE(reader->ReadRun(run.strRunId, back, error)) << error;
        EXPECT_EQ(back.strBarcode, expected);
        EXPECT_EQ(back.strStation, expected);
        EXPECT_EQ(back.strFailedComment, expected);
        // Fatal, because the next line reads the third step.
        ASSERT_EQ(back.vecSteps.size(), 4u);
        EXPECT_EQ(back.vecSteps[2].strComment, expected);
        // Here the text is a search value. If part of it were taken for SQL or for a pattern, the
        // filter would fail or find none or several runs instead of exactly one.
        RunFilter filter;
        filter.strBarcode = expected;
        int rows = 0;
        ASSERT_TRUE(reader->ForEachRun(
            filter, [&](const RunRow&) { ++rows; }, error))
            << error;
        EXPECT_EQ(rows, 1);
    }
    EXPECT_EQ(LineCount("SELECT count(*) FROM kov.runs"), static_cast<long long>(runs.size()));
}

TEST_F(LineDatabase, UnreachableServerLeavesTheBacklogAndTheStationAlone) {
    // libpq takes a host given as an absolute path for a socket folder. No server listens in this
    // one, so the attempt fails at once, without a wait for the network.
    WriteLineIni("host=" + dir.Path().string() + " port=1 dbname=line user=station");
    auto results = MakeResults();
    results->Start();
    for (int i = 0; i < 3; ++i) {
        StationRun(*results, "NOWHERE" + std::to_string(i), true);
    }
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 3; }));
    ASSERT_TRUE(WaitFor([&] { return MessageSeen("Line DB: cannot reach the line database ("); }));
    const auto start = Clock::now();
    EXPECT_FALSE(results->FinishUploads(5s));
    // The bound lies below the 5 seconds allowed to FinishUploads, so passing shows that it
    // returned early and did not sit out its time.
    EXPECT_LT(Clock::now() - start, 4s) << "kovrun's exit does not wait for a server found away";
    EXPECT_EQ(Local("SELECT count(*) FROM runs"), "3");
}

TEST_F(LineDatabase, RoleWithoutCreateRightsWritesIntoTablesTheDbaMade) {
    // The DBA's part: the tables (made here the way the uploader makes them), a role that
    // may only insert and read.
    const QString name = QStringLiteral("dba");
    std::string error;
    ConnOptions options;
    ASSERT_TRUE(ParseConnInfo(cluster->ConnInfo(db), options, error));
    ASSERT_TRUE(OpenLineConnection(name, options, error)) << error;
    // Done as the superuser, so that the tables exist before the limited role first connects.
    ASSERT_TRUE(EnsureLineSchema(name, error)) << error;
    QSqlDatabase::removeDatabase(name);
    // Roles belong to the whole cluster and not to one database, so the name carries the test's
    // database and an old one is dropped first. The role may insert and read but not update or
    // delete, so an upload has to do without both.
    ASSERT_TRUE(
        cluster->Sql(db, "DROP ROLE IF EXISTS station_" + db + "; CREATE ROLE station_" + db +
                             " LOGIN; GRANT USAGE ON SCHEMA kov TO station_" + db +
                             "; GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA kov TO station_" + db +
                             "; REVOKE CREATE ON SCHEMA public FROM PUBLIC;"))
        << cluster->Error();
    // ConnInfo already ends in user=postgres; the later user= is the one that counts.
    WriteLineIni(cluster->ConnInfo(db) + " user=station_" + db);
    auto results = MakeResults();
    results->Start();
    StationRun(*results, "ROLE1", false);
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 0; })) << results->Waiting();
    ExpectEveryRunOnce(1);

    // The same role on a database without the tables is told so, and keeps its backlog.
    const std::string empty = cluster->NewDatabase("notables");
    ASSERT_TRUE(cluster->Sql(empty, "REVOKE CREATE ON DATABASE " + empty + " FROM PUBLIC"));
    // Ended before Line.ini is rewritten, so that two station objects never work on the same
    // store.
    results.reset();
    WriteLineIni(cluster->ConnInfo(empty) + " user=station_" + db);
    results = MakeResults();
    results->Start();
    StationRun(*results, "ROLE2", true);
    ASSERT_TRUE(
        WaitFor([&] { return MessageSeen("Line DB: the line database refused its tables"); }));
    // ROLE1 was noted as sent to the first database, so only ROLE2 waits.
    EXPECT_EQ(results->Waiting(), 1);
    EXPECT_EQ(LineCount("SELECT count(*) FROM kov.runs"), 1) << "the first database keeps its run";
}

// 100 kills of a station's results process at random moments of its writes and uploads;
// afterwards the store opens, holds exactly the runs whose logs exist, and the line database
// gets each of them once.
TEST_F(LineDatabase, StationKilledAtRandomMomentsLosesAndDoublesNothing) {
    WriteLineIni(cluster->ConnInfo(db));
    const std::string writer = e2e::BinaryDir() + "/bin/results_station_writer";
    // The first run's time sets the window the kills fall in.
    {
        e2e::Process warmup;
        ASSERT_TRUE(warmup.Start(writer, {dir.Path().string(), "--runs", "3"}, {},
                                 (dir.Path() / "warmup.txt").string()));
        ASSERT_TRUE(warmup.Wait(60s).has_value()) << warmup.Output();
    }
    // The fixed seed gives the same sequence of delays each time. Each is 20 + random() % 180, so
    // from 20 to 199 ms; what the writer is doing at that moment still varies.
    std::mt19937 random(20240501);
    int killedAfterReady = 0;
    for (int kill = 0; kill < 100; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const pid_t child = ::fork();
        // If the writer cannot be started, the child leaves with 127, and the check below for a
        // death by signal fails instead of counting it as a kill.
        if (child == 0) {
            const int out =
                ::open((dir.Path() / "writer.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(writer.c_str(), writer.c_str(), dir.Path().c_str(), nullptr);
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        // Between its start-up and several runs with uploads.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 180));
        ::kill(child, SIGKILL);
        // Reaps the child, so that the next writer starts only when the last one is really gone.
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: "
                                         << e2e::ReadText((dir.Path() / "writer.txt").string());
        // Adds 1 for a writer that had got as far as printing "ready". The file is emptied for
        // each child, so the word cannot come from an earlier one. The number is only printed,
        // since it depends on the speed of the machine.
        killedAfterReady +=
            e2e::ReadText((dir.Path() / "writer.txt").string()).find("ready") != std::string::npos;
    }
    // Nobody kills this one: it has to deal with whatever the last kill left behind, send the
    // backlog and exit with 0.
    e2e::Process finish;
    ASSERT_TRUE(finish.Start(writer, {dir.Path().string(), "--finish", "60"}, {},
                             (dir.Path() / "finish.txt").string()));
    ASSERT_EQ(finish.Wait(90s), std::optional<int>(0)) << finish.Output();
    EXPECT_NE(finish.Output().find("waiting 0"), std::string::npos) << finish.Output();

    const std::vector<std::string> logs = e2e::CsvLogsIn((dir.Path() / "Log").string());
    std::set<std::string> logFiles;
    for (const std::string& log : logs) {
        // Made relative to the station folder, with forward slashes, to match the form in which
        // the store keeps the log's name.
        logFiles.insert(fs::path(log).lexically_relative(dir.Path()).generic_string());
    }
    std::printf("100 kills (%d after start-up): %zu logs\n", killedAfterReady, logs.size());
    // No log is left that still waits to be joined to its run.
    EXPECT_EQ(Local("SELECT count(*) FROM pending_logs"), "0");
    EXPECT_EQ(Local("SELECT count(*) FROM runs"), std::to_string(logs.size())) << "one run per log";
    // Together with the count above this shows that no two runs share a log.
    EXPECT_EQ(Local("SELECT count(DISTINCT log_file) FROM runs"), std::to_string(logs.size()));
    std::string error;
    auto reader = ResultsReader::OpenLocal(LocalStorePath(dir.Path()), error);
    ASSERT_TRUE(reader) << error;
    std::set<std::string> recorded;
    ASSERT_TRUE(reader->ForEachRun(
        {},
        [&](const RunRow& run) {
            // Read as a whole record, since the log's name is taken from there. An ASSERT in here
            // leaves only the lambda, not the test.
            RunRecord whole;
            std::string readError;
            ASSERT_TRUE(reader->ReadRun(run.strRunId, whole, readError));
            recorded.insert(whole.strLogFile);
        },
        error));
    EXPECT_EQ(recorded, logFiles) << "the store holds exactly the runs whose logs exist";
    ExpectEveryRunOnce(static_cast<long long>(logs.size()));
}

// The whole station against kovsim: kovrun's verdict and exit code do not depend on the
// server; its backlog line says what waits, and the next kovrun sends it.
TEST_F(LineDatabase, KovrunRunsAndReportsItsBacklog) {
    // A station folder of its own below the scratch folder, so the Line.ini written here is not
    // the one of WriteLineIni.
    const std::string station = (dir.Path() / "station").string();
    e2e::MakeStationFolder(station, {}, false);
    std::ofstream(station + "/Configs/Line.ini", std::ios::binary)
        << "[STATION]=LINE1-ST09\r\n[RESULTS_DB]=" << cluster->ConnInfo(db) << "\r\nEND\r\n";
    const std::string simDir = e2e::MakeTempDir("line-sim");
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    const std::string kovrun = e2e::BinaryDir() + "/bin/kovrun";

    // The first kovrun meets a stopped server. It must still print its verdict and exit with 0, as
    // with a server that answers.
    ASSERT_TRUE(cluster->Stop());
    e2e::Process away;
    ASSERT_TRUE(away.Start(kovrun, {"--dir", station, "--barcode", "LINESN0001"},
                           {"DEVGATE_SIM_DIR=" + simDir}, (dir.Path() / "away.txt").string()));
    EXPECT_EQ(away.Wait(120s), std::optional<int>(0)) << away.Output();
    EXPECT_NE(away.Output().find("Total: OK"), std::string::npos);
    EXPECT_NE(away.Output().find("results: 1 waiting for the line database\n"), std::string::npos)
        << away.Output();

    // The second kovrun sends its own run and the one left over, hence two rows and two barcodes
    // below.
    ASSERT_TRUE(cluster->Start());
    e2e::Process back;
    ASSERT_TRUE(back.Start(kovrun, {"--dir", station, "--barcode", "LINESN0002"},
                           {"DEVGATE_SIM_DIR=" + simDir}, (dir.Path() / "back.txt").string()));
    EXPECT_EQ(back.Wait(120s), std::optional<int>(0)) << back.Output();
    // With nothing waiting the backlog line is left out altogether, not printed with a 0.
    EXPECT_EQ(back.Output().find("results:"), std::string::npos) << back.Output();
    EXPECT_EQ(LineCount("SELECT count(*) FROM kov.runs WHERE station = 'LINE1-ST09'"), 2);
    EXPECT_EQ(LineCount("SELECT count(DISTINCT barcode) FROM kov.runs"), 2);
    EXPECT_GT(LineCount("SELECT count(*) FROM kov.steps"), 10);
    simulator.Stop();
    e2e::RemoveTree(simDir);
}

// One default run of the whole station against kovsim: its measured values, with the limits
// of the configuration, the host and the configuration's digest, are the same rows in the
// local store and in the line database. The rows are printed (the run's measured values as a
// line engineer would select them).
TEST_F(LineDatabase, DefaultRunsMeasurementsAreTheSameRowsInBothStores) {
    const std::string station = (dir.Path() / "station").string();
    e2e::MakeStationFolder(station, {}, false);
    std::ofstream(station + "/Configs/Line.ini", std::ios::binary)
        << "[STATION]=LINE1-ST07\r\n[RESULTS_DB]=" << cluster->ConnInfo(db) << "\r\nEND\r\n";
    const std::string simDir = e2e::MakeTempDir("measure-sim");
    e2e::Simulator simulator(simDir);
    ASSERT_TRUE(simulator.Start());
    e2e::Process run;
    ASSERT_TRUE(run.Start(e2e::BinaryDir() + "/bin/kovrun",
                          {"--dir", station, "--barcode", "MEASURE0001"},
                          {"DEVGATE_SIM_DIR=" + simDir}, (dir.Path() / "run.txt").string()));
    EXPECT_EQ(run.Wait(120s), std::optional<int>(0)) << run.Output();
    simulator.Stop();
    e2e::RemoveTree(simDir);
    // The local rows are built as text such as "OS Test 1 | raw_avg | 1005.000 | 300.000 | - | 1".
    // A limit that is not set has to become "-" first: joining NULL with || gives NULL, and the
    // row would drop out of the list.
    const fs::path store = LocalStorePath(station);
    // Each row as text with three decimals, so that both stores print a value alike.
    const std::string local = StoreScalar(
        store, "SELECT group_concat(line, char(10)) FROM (SELECT step || ' | ' || name || ' | ' "
               "|| printf('%.3f', value) || ' | ' || CASE WHEN low IS NULL THEN '-' ELSE "
               "printf('%.3f', low) END || ' | ' || CASE WHEN high IS NULL THEN '-' ELSE "
               "printf('%.3f', high) END || ' | ' || ok AS line FROM measurements "
               "ORDER BY step, name)");
    std::string line;
    // Looks up to 200 times with 50 ms between, so for at least 10 seconds, until the first
    // measured value is there.
    for (int i = 0; i < 200 && LineCount("SELECT count(*) FROM kov.measurements") == 0; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    // The same text from PostgreSQL. The C collation sorts by bytes as SQLite does by default; the
    // sorting rules of another locale could put the rows in a different order and make equal data
    // look unequal.
    ASSERT_TRUE(cluster->Sql(
        db,
        "SELECT string_agg(step || ' | ' || name || ' | ' || to_char(value, 'FM999999990.000') "
        "|| ' | ' || coalesce(to_char(low, 'FM999999990.000'), '-') || ' | ' || "
        "coalesce(to_char(high, 'FM999999990.000'), '-') || ' | ' || ok, E'\n' ORDER BY step "
        "COLLATE \"C\", name COLLATE \"C\") FROM kov.measurements",
        &line));
    std::cout << "step | name | value | low | high | ok\n" << local << "\n";
    EXPECT_EQ(line, local);
    // The headline figures of the default configuration's tests, each within its limits.
    for (const char* row :
         {"OS Test 1 | raw_avg | ", "OS Test 1 | rx_dev_max | ", "OS Test 2 | tx_dev_max | ",
          "Preprocessing | read_diff_max_single | ", "Ref-Single | ref_dev_max | "}) {
        EXPECT_NE(local.find(row), std::string::npos) << row << "\n" << local;
    }
    EXPECT_EQ(local.find(" | 0\n"), std::string::npos) << "a good panel measures within limits";
    const std::string host = StoreScalar(store, "SELECT host FROM runs");
    const std::string digest = StoreScalar(store, "SELECT config_sha256 FROM runs");
    EXPECT_FALSE(host.empty());
    // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal digits.
    EXPECT_EQ(digest.size(), 64u);
    std::string lineRun;
    // A NULL in either column would make the whole text NULL and so empty here, which fails the
    // comparison.
    ASSERT_TRUE(cluster->Sql(db, "SELECT host || ' ' || config_sha256 FROM kov.runs", &lineRun));
    EXPECT_EQ(lineRun, host + " " + digest);
}

} // namespace

namespace {

// The line database's tables as the catalogue lists them, its recorded version and its rows
// per table: what a second update must leave exactly as the first left it.
std::string LineSchemaDump(PgCluster& cluster, const std::string& db) {
    std::string columns;
    std::string rows;
    // The ORDER BY inside each string_agg gives a fixed order, so two dumps of an unchanged
    // database are equal as texts.
    cluster.Sql(db,
                "SELECT string_agg(table_name || '.' || column_name || ' ' || data_type || ' ' || "
                "is_nullable, ',' ORDER BY table_name, ordinal_position) FROM "
                "information_schema.columns WHERE table_schema = 'kov'",
                &columns);
    // The recorded version, the row counts of four tables and the index names, joined by slashes.
    cluster.Sql(db,
                "SELECT (SELECT string_agg(schema_version::text, ',') FROM kov.schema) || '/' || "
                "(SELECT count(*) FROM kov.runs) || '/' || (SELECT count(*) FROM kov.steps) || '/' "
                "|| (SELECT count(*) FROM kov.node_failures) || '/' || (SELECT count(*) FROM "
                "kov.measurements) || '/' || (SELECT string_agg(indexname, ',' ORDER BY "
                "indexname) FROM pg_indexes WHERE schemaname = 'kov')",
                &rows);
    return columns + "\n" + rows;
}

} // namespace

// A line database and a local store made by stations from before the schema had a version:
// the station's uploader brings both up to date, every run of either is kept, and the runs
// it sends carry their socket, host, configuration digest and measured values in their
// transaction. A second update changes nothing.
TEST_F(LineDatabase, OlderLineDatabaseAndStoreAreBroughtUpToDateAndTakeTheNewColumns) {
    ASSERT_TRUE(cluster->Sql(db, ResultsTestData("line_without_version.sql"))) << cluster->Error();
    ASSERT_EQ(LineCount("SELECT count(*) FROM kov.runs"), 2);
    std::string oldLineRuns;
    // The runs in the columns they had.
    const std::string oldColumns =
        "SELECT string_agg(ROW(run_id, station, started_at, ended_at, barcode, verdict, "
        "failed_step, failed_comment, fw_version, boot_version, panel_x, panel_y, log_file)::text, "
        "';' ORDER BY run_id) FROM kov.runs";
    // Taken before any station connects: the two old runs as text, in the columns that existed
    // then.
    ASSERT_TRUE(cluster->Sql(db, oldColumns, &oldLineRuns)) << cluster->Error();
    std::string error;
    const fs::path store = LocalStorePath(dir.Path());
    fs::create_directories(store.parent_path());
    ASSERT_TRUE(MakeStoreFromSql(store, ResultsTestData("store_without_version.sql"), error))
        << error;
    const std::string waitingRun = "0c4d8b3a-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
    // A third kind of run beside the old ones: written by the present code, with socket, host,
    // digest and three measured values.
    RunRecord fresh = RunWithDetails("LINE1-ST07", "KV2612010009", 1'796'112'400'000);
    {
        LocalResultsStore local(store, LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(local.WriteRun(fresh)) << local.LastError();
    }

    WriteLineIni(cluster->ConnInfo(db));
    auto results = MakeResults();
    results->Start();
    ASSERT_TRUE(results->LineDbOn());
    ASSERT_TRUE(WaitFor([&] { return results->Waiting() == 0; })) << results->Waiting();
    results.reset();

    EXPECT_EQ(LineCount("SELECT schema_version FROM kov.schema"), kSchemaVersion);
    // The two runs it held, unchanged in the columns they had, and the two the store waited
    // with.
    std::string lineRunsNow;
    // The three NULL conditions and the excluded id leave only the two runs the line database held
    // before. They also show that the update leaves the new columns of old runs empty.
    ASSERT_TRUE(cluster->Sql(db,
                             oldColumns +
                                 " WHERE socket IS NULL AND host IS NULL AND config_sha256 IS "
                                 "NULL AND run_id <> '" +
                                 waitingRun + "'",
                             &lineRunsNow));
    EXPECT_EQ(lineRunsNow, oldLineRuns);
    // Two runs from the old database, the one that waited in the old store, and the fresh one.
    EXPECT_EQ(LineCount("SELECT count(*) FROM kov.runs"), 4);
    EXPECT_EQ(
        LineCount("SELECT count(*) FROM kov.node_failures WHERE run_id = '" + waitingRun + "'"), 3);
    // Runs listed in pending_logs are left out, as their log has not been joined yet.
    EXPECT_EQ(Local("SELECT count(*) FROM runs WHERE uploaded_at IS NULL AND run_id NOT IN "
                    "(SELECT run_id FROM pending_logs)"),
              "0");
    EXPECT_EQ(Local("PRAGMA user_version"), std::to_string(kSchemaVersion));

    auto reader = ResultsReader::OpenLine(cluster->ConnInfo(db), error);
    ASSERT_TRUE(reader) << error;
    RunRecord back;
    ASSERT_TRUE(reader->ReadRun(fresh.strRunId, back, error)) << error;
    EXPECT_EQ(back.strSocket, fresh.strSocket);
    EXPECT_EQ(back.strHost, fresh.strHost);
    EXPECT_EQ(back.strConfigSha256, fresh.strConfigSha256);
    // Fatal, because the lines below read all three. Between them they cover a value with a low
    // limit only, one that failed, and one with a high limit.
    ASSERT_EQ(back.vecMeasurements.size(), 3u);
    EXPECT_EQ(back.vecMeasurements[0].strName, "raw_avg");
    EXPECT_DOUBLE_EQ(back.vecMeasurements[0].fValue, 1812.25);
    EXPECT_EQ(back.vecMeasurements[0].fLow, std::optional<double>(1500.0));
    // A limit that was not set must come back as not set, and not as 0.
    EXPECT_EQ(back.vecMeasurements[0].fHigh, std::nullopt);
    EXPECT_FALSE(back.vecMeasurements[1].bOk);
    EXPECT_EQ(back.vecMeasurements[2].fHigh, std::optional<double>(3000.0));
    // Closes the reader's connection before the schema is worked on again.
    reader.reset();

    const std::string once = LineSchemaDump(*cluster, db);
    ConnOptions options;
    ASSERT_TRUE(ParseConnInfo(cluster->ConnInfo(db), options, error)) << error;
    {
        const QString name = QStringLiteral("second-update");
        {
            ASSERT_TRUE(OpenLineConnection(name, options, error)) << error;
            // The recorded version is already the newest here, so this call should find nothing to
            // do.
            ASSERT_TRUE(EnsureLineSchema(name, error)) << error;
            // Steps that find their columns already there (a version recorded too low).
            ASSERT_TRUE(cluster->Sql(db, "UPDATE kov.schema SET schema_version = 1"));
            // With the version set back to 1 the later steps run again over tables that already
            // have their columns. They have to put up with that and record the newest version
            // again, since the dump compared below contains it.
            ASSERT_TRUE(EnsureLineSchema(name, error)) << error;
        }
        QSqlDatabase::removeDatabase(name);
    }
    EXPECT_EQ(LineSchemaDump(*cluster, db), once);
}

// A new line database is made by the same steps and holds exactly the expected tables.
TEST_F(LineDatabase, NewLineDatabaseHoldsTheExpectedSchema) {
    ConnOptions options;
    std::string error;
    ASSERT_TRUE(ParseConnInfo(cluster->ConnInfo(db), options, error)) << error;
    const QString name = QStringLiteral("new-schema");
    {
        ASSERT_TRUE(OpenLineConnection(name, options, error)) << error;
        ASSERT_TRUE(EnsureLineSchema(name, error)) << error;
    }
    QSqlDatabase::removeDatabase(name);
    std::string expected;
    for (const SchemaTable& table : ExpectedSchema(ResultsDialect::LinePostgres)) {
        std::vector<std::string> columns(table.columns.begin(), table.columns.end());
        std::sort(columns.begin(), columns.end());
        for (const std::string& column : columns) {
            // Builds names such as runs.barcode, with a comma before each but the first.
            expected += (expected.empty() ? "" : ",") + std::string(table.table) + '.' + column;
        }
    }
    // The table that holds the version is left out of the query and checked separately at the end.
    std::string actual;
    ASSERT_TRUE(cluster->Sql(db,
                             "SELECT string_agg(table_name || '.' || column_name, ',' ORDER BY "
                             "table_name, column_name) FROM information_schema.columns WHERE "
                             "table_schema = 'kov' AND table_name <> 'schema'",
                             &actual));
    // ExpectedSchema lists tables in its own order; compare as sets of names.
    auto split = [](const std::string& text) {
        std::set<std::string> names;
        std::size_t start = 0;
        while (start < text.size()) {
            // After the last name find returns npos, which min turns into the length of the text.
            // For "a.b,c.d" the cuts fall at 3 and 7, and start then becomes 8 and ends the loop.
            const std::size_t end = std::min(text.find(',', start), text.size());
            names.insert(text.substr(start, end - start));
            start = end + 1;
        }
        return names;
    };
    // Equal sets mean that a column too many fails the test just as one too few does.
    EXPECT_EQ(split(actual), split(expected));
    EXPECT_EQ(LineCount("SELECT schema_version FROM kov.schema"), kSchemaVersion);
}
