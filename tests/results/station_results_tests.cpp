// The station's part: one record per run that writes a log, written before the log and
// joined after it; a station stopped in between keeps the run when its log exists and drops
// it when not; failures reach the operator as one line and change nothing else.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "app/station_results.h"
#include "config/test_config.h"
#include "link/records.h"
#include "logging/test_log.h"
#include "paneltests/panel_records.h"
#include "results/results_reader.h"
#include "results/results_store.h"
#include "results_fixtures.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"

namespace {

namespace fs = std::filesystem;

// Keeps the texts sent to the global operator interface, apart from the fixture's own messages,
// which come through the StationResults hook.
class QuietPanel final : public QuietOperatorPanel {
public:
    void AppendMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

// The station code works on global state, so SetUp puts a known configuration, step list and panel
// in place and TearDown takes out what would leak into the next test. Each test gets its own
// scratch folder, which serves as both folders that StationResults is given.
class StationRecords : public ::testing::Test {
protected:
    void SetUp() override {
        SetOperatorInterfaces(&panel, nullptr);
        SetConfigDefaults();
        ResetPanelTestRecords();
        ext_stConfig.nLOG = 1;
        ext_stConfig.nFORM = 2;
        // Two real steps and the end mark, which is why a stored run is expected to have two rows
        // in steps.
        TestStepList = {ENUM_TEST_STEP_TEST_BARCODE, ENUM_TEST_STEP_TEST_OS1,
                        ENUM_TEST_STEP_TEST_END};
        ext_stPanelInfo.nXSize = 20;
        ext_stPanelInfo.nYSize = 20;
        ext_stPanelInfo.strFwVersion = "KTC20_12.34_2.1.0_1.0.3";
        ext_stPanelInfo.strBootVersion = "KBLD_01_v1.2.0";
        // The tests write Line.ini here, and an ofstream does not create missing folders.
        fs::create_directories(dir.Path() / "Configs");
    }
    void TearDown() override {
        // The registered pointer refers to a member of this fixture, so it has to go before the
        // fixture is destroyed.
        SetOperatorInterfaces(nullptr, nullptr);
        TestStepList.clear();
        ResetPanelTestRecords();
    }

    // Leaves the globals as a finished run would. Results are first filled with -1 so that nothing
    // of the former run remains; then 0 marks a passed step and 1 a failed one. Call it before
    // BeforeLog or WriteTestLog.
    void SetRun(const std::string& barcode, bool ok) {
        TestResults.Fill(-1);
        TestComments.Clear();
        TestResults[ENUM_TEST_STEP_TEST_BARCODE] = 0;
        TestResults[ENUM_TEST_STEP_TEST_OS1] = ok ? 0 : 1;
        TestComments[ENUM_TEST_STEP_TEST_OS1] = ok ? "" : "Rx Open 5 Line Error!";
        strBarcode = barcode;
        ext_stTestPara.dwStartTime = 1000;
        ext_stTestPara.dwEndTime = 5200;
    }

    StationResultsHooks Hooks() {
        StationResultsHooks hooks;
        // The hook captures the fixture, which outlives the StationResults that each test makes as
        // a local.
        hooks.message = [this](const std::string& text) { messages.push_back(text); };
        return hooks;
    }

    // Queries the store file itself rather than asking the object under test. The value comes back
    // as text, so counts are compared with strings such as "3".
    std::string Store(const std::string& sql) {
        return StoreScalar(LocalStorePath(dir.Path()), sql);
    }

    ScratchDir dir{"station"};
    QuietPanel panel;
    std::vector<std::string> messages;
};

TEST_F(StationRecords, EachLoggedRunLeavesOneRecordNamingItsLog) {
    StationResults results(dir.Path(), dir.Path(), Hooks());
    results.Start();
    for (int i = 0; i < 3; ++i) {
        // Only the middle run, SN1, fails, so the NG query further down matches a single row.
        SetRun("SN" + std::to_string(i), i != 1);
        results.BeforeLog();
        EXPECT_EQ(Store("SELECT count(*) FROM pending_logs"), "1") << "written before the log";
        const std::string log = WriteTestLog(dir.Path());
        ASSERT_FALSE(log.empty());
        results.AfterLog(log);
        // Without this wait the next count could still see the pending row.
        results.Flush(); // joined on the results' own thread
        EXPECT_EQ(Store("SELECT count(*) FROM pending_logs"), "0");
    }
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(Store("SELECT count(*) FROM runs"), "3");
    EXPECT_EQ(Store("SELECT count(*) FROM pending_logs"), "0");
    EXPECT_EQ(Store("SELECT verdict || ' ' || barcode || ' ' || failed_step FROM runs WHERE "
                    "verdict = 'NG'"),
              "NG SN1 OS Test 1");
    const std::string logFile = Store("SELECT log_file FROM runs WHERE barcode = 'SN1'");
    // rfind with position 0 is a prefix test. The stored path is relative, so the next check joins
    // it to the folder.
    EXPECT_EQ(logFile.rfind("Log/Result_NG/", 0), 0u) << logFile;
    EXPECT_TRUE(fs::exists(dir.Path() / logFile));
    // This test writes no Line.ini, so the station goes by the host's name.
    EXPECT_EQ(Store("SELECT station FROM runs LIMIT 1"), HostStationName());
}

TEST_F(StationRecords, StationNameComesFromLineIni) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // StationResults is built.
    std::ofstream(dir.Path() / "Configs" / "Line.ini", std::ios::binary)
        << "[STATION]=LINE1-ST03\r\n[RESULTS_DB]=\r\nEND\r\n";
    StationResults results(dir.Path(), dir.Path(), Hooks());
    results.Start();
    EXPECT_FALSE(results.LineDbOn());
    SetRun("SN1", true);
    results.BeforeLog();
    results.AfterLog(WriteTestLog(dir.Path()));
    results.Flush();
    EXPECT_EQ(Store("SELECT station FROM runs"), "LINE1-ST03");
}

// What a station stopped between the record and its log leaves, and what the next start
// makes of it: the run is kept when its log was written, dropped when it was not.
TEST_F(StationRecords, NextStartSettlesRunsLeftPending) {
    // Each inner block ends by destroying StationResults without AfterLog, which stands for the
    // stop. The next object's Start must then settle the row left in pending_logs.
    std::string logOfKept;
    {
        StationResults results(dir.Path(), dir.Path(), Hooks());
        results.Start();
        SetRun("KEPT0001", false);
        results.BeforeLog();
        logOfKept = WriteTestLog(dir.Path()); // ... and the station stops here
    }
    EXPECT_EQ(Store("SELECT count(*) FROM pending_logs"), "1");
    {
        StationResults results(dir.Path(), dir.Path(), Hooks());
        results.Start(); // keeps the first run: its log is there
        EXPECT_EQ(Store("SELECT count(*) FROM pending_logs"), "0");
        SetRun("LOST0001", true);
        results.BeforeLog(); // stopped before its log
    }
    EXPECT_EQ(Store("SELECT count(*) FROM pending_logs"), "1");
    // The unfinished run is already in runs with its steps; only the pending row tells it from a
    // completed one.
    EXPECT_EQ(Store("SELECT count(*) FROM runs"), "2");
    StationResults results(dir.Path(), dir.Path(), Hooks());
    results.Start();
    EXPECT_EQ(Store("SELECT count(*) FROM pending_logs"), "0");
    EXPECT_EQ(Store("SELECT count(*) FROM runs"), "1");
    EXPECT_EQ(Store("SELECT barcode FROM runs"), "KEPT0001");
    EXPECT_EQ(dir.Path() / Store("SELECT log_file FROM runs"), fs::path(logOfKept));
    // These are the two steps of KEPT0001; those of LOST0001 must go with their run, and the next
    // query checks that none is orphaned.
    EXPECT_EQ(Store("SELECT count(*) FROM steps"), "2");
    EXPECT_EQ(Store("SELECT count(*) FROM steps WHERE run_id NOT IN (SELECT run_id FROM runs)"),
              "0");
}

// A run left pending without its log is not taken for the log of a longer barcode that
// begins with its own ("K12" for "K1"), written in the same second by another program.
TEST_F(StationRecords, PendingRunMatchesOnlyItsWholeLogName) {
    SetRun("K12", true);
    const std::string other = WriteTestLog(dir.Path()); // no record: not the station's run
    ASSERT_FALSE(other.empty());
    {
        StationResults results(dir.Path(), dir.Path(), Hooks());
        results.Start();
        SetRun("K1", true);
        results.BeforeLog(); // stopped before its log
    }
    EXPECT_EQ(Store("SELECT count(*) FROM pending_logs"), "1");
    StationResults results(dir.Path(), dir.Path(), Hooks());
    results.Start();
    EXPECT_EQ(Store("SELECT count(*) FROM pending_logs"), "0");
    EXPECT_EQ(Store("SELECT count(*) FROM runs"), "0") << Store("SELECT log_file FROM runs");
}

TEST_F(StationRecords, TwoLogsOfOneSecondKeepTheirOwnRecords) {
    // Same barcode and verdict in the same second: the second log takes a counter in its
    // name, and a pending record must not take the first run's log.
    {
        StationResults results(dir.Path(), dir.Path(), Hooks());
        results.Start();
        SetRun("SAME0001", true);
        results.BeforeLog();
        results.AfterLog(WriteTestLog(dir.Path()));
        SetRun("SAME0001", true);
        results.BeforeLog();
        WriteTestLog(dir.Path()); // stopped before AfterLog
    }
    // This start has one pending run and two logs that fit it by barcode and verdict. It must pick
    // the one not yet taken, hence two distinct log_file values.
    StationResults results(dir.Path(), dir.Path(), Hooks());
    results.Start();
    EXPECT_EQ(Store("SELECT count(*) FROM runs"), "2");
    EXPECT_EQ(Store("SELECT count(DISTINCT log_file) FROM runs"), "2");
}

TEST_F(StationRecords, LogWithoutAnEarlierRecordIsRecordedWhole) {
    StationResults results(dir.Path(), dir.Path(), Hooks());
    results.Start();
    SetRun("SN1", true);
    // BeforeLog is left out on purpose: AfterLog alone has to store the run and its log name
    // together.
    results.AfterLog(WriteTestLog(dir.Path()));
    EXPECT_EQ(Store("SELECT count(*) FROM runs WHERE log_file LIKE 'Log/Result_OK/%'"), "1");
}

TEST_F(StationRecords, StoreThatCannotBeWrittenSaysSoAndChangesNothingElse) {
    // A folder where the store file should be: nothing SQLite can open.
    fs::create_directories(LocalStorePath(dir.Path()));
    StationResults results(dir.Path(), dir.Path(), Hooks());
    results.Start();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].rfind("Results store cannot be opened: ", 0), 0u) << messages[0];
    // Drops what Start reported, so that the count below covers the run alone.
    messages.clear();
    SetRun("SN1", false);
    results.BeforeLog();
    const std::string log = WriteTestLog(dir.Path());
    results.AfterLog(log);
    // BeforeLog and AfterLog both meet the broken store, yet the operator gets one message. No
    // Flush comes first, so it must have arrived when AfterLog returns.
    ASSERT_EQ(messages.size(), 1u) << "one line per run";
    EXPECT_EQ(messages[0].rfind("Results store write failed: ", 0), 0u) << messages[0];
    // Something must follow the prefix, so an empty reason fails the test.
    EXPECT_GT(messages[0].size(), std::string("Results store write failed: ").size());
    EXPECT_TRUE(fs::exists(log)) << "the CSV log is written all the same";
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_OS1), 1) << "the verdict is untouched";
}

TEST_F(StationRecords, StoreDamagedWhileTheStationRunsIsReplaced) {
    StationResults results(dir.Path(), dir.Path(), Hooks());
    results.Start();
    SetRun("SN1", true);
    results.BeforeLog();
    results.AfterLog(WriteTestLog(dir.Path()));
    // Lets the background write finish, so that it cannot land on top of the junk written next.
    results.Flush();
    // Something overwrites the store with junk.
    std::ofstream(LocalStorePath(dir.Path()), std::ios::binary | std::ios::trunc)
        << std::string(9000, '\x5a');
    SetRun("SN2", true);
    results.BeforeLog();
    results.AfterLog(WriteTestLog(dir.Path()));
    results.Flush();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].find("moved aside as results.sqlite.corrupt-"), std::string::npos)
        << messages[0];
    // SN1 went with the file moved aside; the new store holds just the run made after the damage.
    EXPECT_EQ(Store("SELECT barcode FROM runs"), "SN2");
}

// Damage in the middle of a store that still opens: the run that finds it moves the store
// aside and lands in a new one, and so does every later run (none says "write failed").
TEST_F(StationRecords, StoreDamagedInsideWhileTheStationRunsIsReplaced) {
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        std::vector<RunRecord> runs;
        for (int i = 0; i < 200; ++i) {
            RunRecord run = LargeRun(20);
            run.strRunId = NewRunId();
            runs.push_back(std::move(run));
        }
        ASSERT_TRUE(store.WriteRuns(runs));
    }
    StationResults results(dir.Path(), dir.Path(), Hooks());
    results.Start();
    ASSERT_TRUE(messages.empty()) << messages[0];
    {
        // Random bytes over pages 3 and 4, as a failing disk or a stray writer leaves them.
        std::fstream file(LocalStorePath(dir.Path()),
                          std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(2 * 4096);
        for (int i = 0; i < 2 * 4096; ++i) {
            file.put(static_cast<char>((i * 7919) ^ 0xA5));
        }
    }
    for (const char* barcode : {"SN1", "SN2", "SN3"}) {
        SetRun(barcode, true);
        results.BeforeLog();
        results.AfterLog(WriteTestLog(dir.Path()));
        results.Flush();
    }
    for (const std::string& message : messages) {
        EXPECT_EQ(message.find("write failed"), std::string::npos) << message;
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].find("moved aside as results.sqlite.corrupt-"), std::string::npos)
        << messages[0];
    EXPECT_EQ(Store("SELECT group_concat(barcode) FROM runs"), "SN1,SN2,SN3");
}

// Another program holds the store's write lock through the whole run: the run's record
// waits its turn on the results' thread instead of holding the verdict and the log, nothing
// is said to have failed, and the record lands, with its log, once the lock goes.
TEST_F(StationRecords, StoreLockedByAnotherProgramNeverHoldsTheRun) {
    StationResults results(dir.Path(), dir.Path(), Hooks());
    results.Start();
    const QString locker = QStringLiteral("another-program");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), locker);
        other.setDatabaseName(QString::fromStdString(LocalStorePath(dir.Path()).string()));
        ASSERT_TRUE(other.open());
        QSqlQuery lock(other);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));

        SetRun("LOCKED1", true);
        const auto start = std::chrono::steady_clock::now();
        results.BeforeLog();
        const std::string log = WriteTestLog(dir.Path());
        results.AfterLog(log);
        std::printf(
            "run end with the store locked: %.1f ms\n",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_EQ(Store("SELECT count(*) FROM runs"), "0"); // still waiting for the lock

        QSqlQuery commit(other);
        ASSERT_TRUE(commit.exec(QStringLiteral("COMMIT")));
        other.close();
    }
    QSqlDatabase::removeDatabase(locker);
    results.Flush();
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(Store("SELECT barcode FROM runs"), "LOCKED1");
    EXPECT_EQ(Store("SELECT count(*) FROM pending_logs"), "0");
    EXPECT_NE(Store("SELECT log_file FROM runs"), "");
}

TEST_F(StationRecords, PasswordInLineIniKeepsTheLineDatabaseOff) {
    std::ofstream(dir.Path() / "Configs" / "Line.ini", std::ios::binary)
        << "[STATION]=ST1\r\n[RESULTS_DB]=host=db dbname=line user=st password=hunter2\r\nEND\r\n";
    StationResults results(dir.Path(), dir.Path(), Hooks());
    results.Start();
    EXPECT_FALSE(results.LineDbOn());
    ASSERT_EQ(messages.size(), 1u);
    // The exact comparison also shows that the message does not repeat the password.
    EXPECT_EQ(messages[0], "Line.ini: put the database password in the pgpass file");
    // With no line database in use the count is -1 rather than 0, which tells "off" from "nothing
    // waiting".
    EXPECT_EQ(results.Waiting(), -1);
}

} // namespace
