// The local store's schema grows: a store written by an older station (no version, the first
// tables only) is brought up to date when a station opens it, every run kept as it was; a
// second open changes nothing; the steps run again on a store that has their columns already;
// a store a newer station took further is neither refused nor turned back.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "results/results_reader.h"
#include "results/results_schema.h"
#include "results/results_store.h"
#include "results_fixtures.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

namespace fs = std::filesystem;

constexpr const char* kUploadedRun = "6f1c2a9e-0b7d-4d2e-9a51-3c8e2f4b7a10";
constexpr const char* kWaitingNgRun = "0c4d8b3a-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kPendingRun = "a1b2c3d4-e5f6-4a7b-9c8d-7e6f5a4b3c2d";

// The rows of the tables the older station wrote, in the columns it had.
std::string OldRows(const fs::path& file) {
    std::string rows;
    for (const char* sql :
         {"SELECT group_concat(run_id || '|' || station || '|' || started_at || '|' || ended_at "
          "|| '|' || barcode || '|' || verdict || '|' || ifnull(failed_step, 'NULL') || '|' || "
          "ifnull(failed_comment, 'NULL') || '|' || fw_version || '|' || boot_version || '|' || "
          "panel_x || '|' || panel_y || '|' || log_file || '|' || ifnull(uploaded_at, 'NULL'), "
          "';') FROM (SELECT * FROM runs ORDER BY run_id)",
          "SELECT group_concat(run_id || '|' || seq || '|' || step || '|' || result || '|' || "
          "comment || '|' || elapsed_ms, ';') FROM (SELECT * FROM steps ORDER BY run_id, seq)",
          "SELECT group_concat(run_id || '|' || step || '|' || x || '|' || y || '|' || value, ';') "
          "FROM (SELECT * FROM node_failures ORDER BY rowid)",
          "SELECT group_concat(run_id || '|' || map || '|' || vals, ';') FROM node_maps",
          "SELECT group_concat(run_id || '|' || log_form || '|' || prepared_at, ';') FROM "
          "pending_logs",
          "SELECT group_concat(run_id || '|' || step || '|' || triples, ';') FROM "
          "pending_failures"}) {
        rows += StoreScalar(file, sql) + '\n';
    }
    return rows;
}

// The columns of each table of the store, by pragma_table_info.
std::set<std::string> ColumnsOf(const fs::path& file) {
    std::set<std::string> columns;
    for (const SchemaTable& table : ExpectedSchema(ResultsDialect::LocalSqlite)) {
        const std::string names =
            StoreScalar(file, "SELECT group_concat(name, ',') FROM pragma_table_info('" +
                                  std::string(table.table) + "')");
        std::size_t start = 0;
        while (start < names.size()) {
            const std::size_t end = std::min(names.find(',', start), names.size());
            columns.insert(std::string(table.table) + '.' + names.substr(start, end - start));
            start = end + 1;
        }
    }
    return columns;
}

std::set<std::string> ExpectedColumns() {
    std::set<std::string> columns;
    for (const SchemaTable& table : ExpectedSchema(ResultsDialect::LocalSqlite)) {
        for (const std::string_view column : table.columns) {
            columns.insert(std::string(table.table) + '.' + std::string(column));
        }
    }
    return columns;
}

void ExpectSameDetails(const RunRecord& written, const RunRecord& back) {
    EXPECT_EQ(back.strSocket, written.strSocket);
    EXPECT_EQ(back.strHost, written.strHost);
    EXPECT_EQ(back.strConfigSha256, written.strConfigSha256);
    ASSERT_EQ(back.vecMeasurements.size(), written.vecMeasurements.size());
    // Read back ordered by step, then name.
    std::vector<MeasurementRecord> expected = written.vecMeasurements;
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return std::tie(a.strStep, a.strName) < std::tie(b.strStep, b.strName);
    });
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].strName);
        EXPECT_EQ(back.vecMeasurements[i].strStep, expected[i].strStep);
        EXPECT_EQ(back.vecMeasurements[i].strName, expected[i].strName);
        EXPECT_DOUBLE_EQ(back.vecMeasurements[i].fValue, expected[i].fValue);
        EXPECT_EQ(back.vecMeasurements[i].fLow, expected[i].fLow);
        EXPECT_EQ(back.vecMeasurements[i].fHigh, expected[i].fHigh);
        EXPECT_EQ(back.vecMeasurements[i].bOk, expected[i].bOk);
    }
}

class OlderStore : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(file.parent_path());
        std::string error;
        ASSERT_TRUE(MakeStoreFromSql(file, ResultsTestData("store_without_version.sql"), error))
            << error;
        ASSERT_EQ(StoreScalar(file, "PRAGMA user_version"), "0");
        ASSERT_EQ(StoreScalar(file, "SELECT count(*) FROM runs"), "3");
        oldRows = OldRows(file);
    }

    ScratchDir dir{"schema"};
    fs::path file = LocalStorePath(dir.Path());
    std::string oldRows;
};

TEST_F(OlderStore, OpeningBringsItUpToDateWithEveryRunKept) {
    const LocalStoreCheck check = PrepareLocalStore(file);
    ASSERT_TRUE(check.bUsable) << check.strMessage;
    EXPECT_FALSE(check.bMovedAside);
    EXPECT_TRUE(check.strMessage.empty()) << check.strMessage;

    EXPECT_EQ(StoreScalar(file, "PRAGMA user_version"), std::to_string(kSchemaVersion));
    EXPECT_EQ(ColumnsOf(file), ExpectedColumns());
    EXPECT_EQ(OldRows(file), oldRows);
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM runs WHERE socket IS NULL AND host IS NULL "
                                "AND config_sha256 IS NULL"),
              "3");
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM measurements"), "0");

    // The old runs read as they did, the new parts empty.
    LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
    ASSERT_TRUE(store.IsOpen()) << store.LastError();
    RunRecord ng;
    ASSERT_TRUE(store.ReadRun(kWaitingNgRun, ng)) << store.LastError();
    EXPECT_EQ(ng.strBarcode, "KV2612010002");
    EXPECT_TRUE(ng.bHasFailedStep);
    EXPECT_EQ(ng.strFailedComment, "Rx 3 open");
    EXPECT_EQ(ng.vecSteps.size(), 3u);
    ASSERT_EQ(ng.vecNodeFailures.size(), 3u);
    EXPECT_EQ(ng.vecNodeFailures[0].nValue, 812);
    ASSERT_EQ(ng.vecNodeMaps.size(), 1u);
    EXPECT_EQ(ng.vecNodeMaps[0].vecValues, (std::vector<std::int32_t>{100, 101, 102, 103}));
    EXPECT_FALSE(ng.strSocket.has_value());
    EXPECT_TRUE(ng.vecMeasurements.empty());

    // The backlog is the waiting run alone; the pending run joins when its log comes.
    std::vector<std::string> waiting;
    ASSERT_TRUE(store.WaitingRunIds(10, waiting));
    EXPECT_EQ(waiting, std::vector<std::string>{kWaitingNgRun});
    ASSERT_TRUE(store.ConfirmLog(kPendingRun, "Log/2026-12-01/KV2612010003.csv"));
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM node_failures"), "4");

    // A run of the new schema goes in and comes back whole, through both readers.
    const RunRecord fresh = RunWithDetails("ST-01", "KV2612010004", 1'796'112'300'000);
    ASSERT_TRUE(store.WriteRun(fresh)) << store.LastError();
    RunRecord back;
    ASSERT_TRUE(store.ReadRun(fresh.strRunId, back)) << store.LastError();
    ExpectSameDetails(fresh, back);
    std::string error;
    auto reader = ResultsReader::OpenLocal(file, error);
    ASSERT_TRUE(reader) << error;
    ASSERT_TRUE(reader->ReadRun(fresh.strRunId, back, error)) << error;
    ExpectSameDetails(fresh, back);
    EXPECT_EQ(back.vecNodeFailures.size(), fresh.vecNodeFailures.size());

    // Dropping a run takes its measured values with it.
    ASSERT_TRUE(store.DropRun(fresh.strRunId));
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM measurements"), "0");
}

TEST_F(OlderStore, SecondOpenChangesNothing) {
    ASSERT_TRUE(PrepareLocalStore(file).bUsable);
    const std::string once = StoreDump(file);
    ASSERT_TRUE(PrepareLocalStore(file).bUsable);
    { LocalResultsStore again(file, LocalResultsStore::Mode::ReadWrite); }
    EXPECT_EQ(StoreDump(file), once);
}

// Each step finds what it adds already there (a store its version undersells) and goes on.
TEST_F(OlderStore, StepsRunAgainOverTheirOwnColumns) {
    ASSERT_TRUE(PrepareLocalStore(file).bUsable);
    const std::string once = StoreDump(file);
    for (const int recorded : {0, 1}) {
        SCOPED_TRACE(recorded);
        {
            const QString name = QStringLiteral("undersell");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(QString::fromStdString(file.string()));
                ASSERT_TRUE(db.open());
                QSqlQuery query(db);
                ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA user_version = %1").arg(recorded)));
            }
            QSqlDatabase::removeDatabase(name);
        }
        const LocalStoreCheck check = PrepareLocalStore(file);
        ASSERT_TRUE(check.bUsable) << check.strMessage;
        EXPECT_FALSE(check.bMovedAside);
        EXPECT_EQ(StoreDump(file), once);
    }
}

// A newer station's store: opened and written, its version and its extra parts left alone.
TEST(NewerStore, IsUsedAsItIs) {
    ScratchDir dir("schema-newer");
    const fs::path file = LocalStorePath(dir.Path());
    ASSERT_TRUE(PrepareLocalStore(file).bUsable);
    {
        const QString name = QStringLiteral("newer");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QString::fromStdString(file.string()));
            ASSERT_TRUE(db.open());
            QSqlQuery query(db);
            ASSERT_TRUE(query.exec(QStringLiteral("ALTER TABLE runs ADD COLUMN operator TEXT")));
            ASSERT_TRUE(
                query.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion + 5)));
        }
        QSqlDatabase::removeDatabase(name);
    }
    LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
    ASSERT_TRUE(store.IsOpen()) << store.LastError();
    const RunRecord run = RunWithDetails("ST-01", "SN1", 1'796'112'300'000);
    ASSERT_TRUE(store.WriteRun(run)) << store.LastError();
    RunRecord back;
    ASSERT_TRUE(store.ReadRun(run.strRunId, back)) << store.LastError();
    ExpectSameDetails(run, back);
    EXPECT_EQ(StoreScalar(file, "PRAGMA user_version"), std::to_string(kSchemaVersion + 5));
}

// An older store read without a station (kovreport, the read API) is not changed, and reads.
TEST_F(OlderStore, ReadersLeaveItAsItIs) {
    std::string error;
    {
        auto reader = ResultsReader::OpenLocal(file, error);
        ASSERT_TRUE(reader) << error;
        RunRecord ng;
        ASSERT_TRUE(reader->ReadRun(kUploadedRun, ng, error)) << error;
        EXPECT_EQ(ng.strBarcode, "KV2612010001");
        EXPECT_TRUE(ng.strHost.empty());
        LocalResultsStore readOnly(file, LocalResultsStore::Mode::ReadOnly);
        ASSERT_TRUE(readOnly.IsOpen()) << readOnly.LastError();
        ASSERT_TRUE(readOnly.ReadRun(kWaitingNgRun, ng)) << readOnly.LastError();
        EXPECT_EQ(ng.vecNodeFailures.size(), 3u);
        // Its runs were bound to no socket: a socket selects none of them, and the node
        // failures count without the column.
        RunFilter oneSocket;
        oneSocket.strSocket = "1-2.3:1.0";
        int runs = 0;
        ASSERT_TRUE(reader->ForEachRun(
            oneSocket, [&](const RunRow&) { ++runs; }, error))
            << error;
        EXPECT_EQ(runs, 0);
        std::vector<NodeFailureCount> failures;
        ASSERT_TRUE(reader->CountNodeFailures(oneSocket, failures, error)) << error;
        EXPECT_TRUE(failures.empty());
        ASSERT_TRUE(reader->CountNodeFailures({}, failures, error)) << error;
        EXPECT_FALSE(failures.empty());
        for (const NodeFailureCount& f : failures) {
            EXPECT_EQ(f.strSocket, "");
        }
    }
    EXPECT_EQ(StoreScalar(file, "PRAGMA user_version"), "0");
    EXPECT_EQ(OldRows(file), oldRows);
}

} // namespace
