// The local store: a run goes in and comes back exactly (hostile texts included, through
// bound parameters only), pending runs stay out of sight until their log is there, a
// damaged file is moved aside, writers of several threads share the file, and a store on a
// read-only or full disk fails with SQLite's reason instead of anything worse.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "results/iso_time.h"
#include "results/results_reader.h"
#include "results/results_store.h"
#include "results_fixtures.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

namespace fs = std::filesystem;

// Compares field by field, so a failure names the field that differs. It covers what SampleRun
// fills in; the socket, host, digest and measurements of RunWithDetails are not compared.
void ExpectSameRun(const RunRecord& a, const RunRecord& b) {
    EXPECT_EQ(a.strRunId, b.strRunId);
    EXPECT_EQ(a.strStation, b.strStation);
    EXPECT_EQ(a.nStartedAtMs, b.nStartedAtMs);
    EXPECT_EQ(a.nEndedAtMs, b.nEndedAtMs);
    EXPECT_EQ(a.strBarcode, b.strBarcode);
    EXPECT_EQ(a.strVerdict, b.strVerdict);
    EXPECT_EQ(a.bHasFailedStep, b.bHasFailedStep);
    EXPECT_EQ(a.strFailedStep, b.strFailedStep);
    EXPECT_EQ(a.strFailedComment, b.strFailedComment);
    EXPECT_EQ(a.strFwVersion, b.strFwVersion);
    EXPECT_EQ(a.strBootVersion, b.strBootVersion);
    EXPECT_EQ(a.nPanelX, b.nPanelX);
    EXPECT_EQ(a.nPanelY, b.nPanelY);
    EXPECT_EQ(a.strLogFile, b.strLogFile);
    // The sizes are asserted because the loop indexes both lists. An ASSERT leaves this function
    // alone, and the calling test goes on.
    ASSERT_EQ(a.vecSteps.size(), b.vecSteps.size());
    for (std::size_t i = 0; i < a.vecSteps.size(); ++i) {
        EXPECT_EQ(a.vecSteps[i].nSeq, b.vecSteps[i].nSeq);
        EXPECT_EQ(a.vecSteps[i].strStep, b.vecSteps[i].strStep);
        EXPECT_EQ(a.vecSteps[i].strResult, b.vecSteps[i].strResult);
        EXPECT_EQ(a.vecSteps[i].strComment, b.vecSteps[i].strComment);
        EXPECT_EQ(a.vecSteps[i].nElapsedMs, b.vecSteps[i].nElapsedMs);
    }
    // Order counts here as well: failures must come back in the order in which they were written.
    ASSERT_EQ(a.vecNodeFailures.size(), b.vecNodeFailures.size());
    for (std::size_t i = 0; i < a.vecNodeFailures.size(); ++i) {
        EXPECT_EQ(a.vecNodeFailures[i].strStep, b.vecNodeFailures[i].strStep);
        EXPECT_EQ(a.vecNodeFailures[i].nX, b.vecNodeFailures[i].nX);
        EXPECT_EQ(a.vecNodeFailures[i].nY, b.vecNodeFailures[i].nY);
        EXPECT_EQ(a.vecNodeFailures[i].nValue, b.vecNodeFailures[i].nValue);
    }
}

// Each entry of HostileTexts becomes a test of its own, so one text that fails does not hide the
// others.
class HostileTextsStored : public ::testing::TestWithParam<HostileText> {};

TEST_P(HostileTextsStored, ComeBackExactlyFromTheStoreAndTheReader) {
    ScratchDir dir("store");
    const fs::path file = LocalStorePath(dir.Path());
    const std::string& text = GetParam().text;
    // The station gets a prefix, so it is not empty even for the empty text and differs from the
    // barcode, which is the bare text.
    RunRecord run = SampleRun("ST " + text, text, false, 1'714'560'000'123);
    run.strFailedComment = text;
    run.strFwVersion = text;
    run.strBootVersion = text;
    run.strLogFile = "Log/" + text + ".csv";
    // The indexes rely on SampleRun giving a failed run at least three steps and one node failure.
    run.vecSteps[2].strComment = text;
    run.vecSteps[1].strStep = text;
    run.vecNodeFailures[0].strStep = text;
    {
        LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.IsOpen()) << store.LastError();
        ASSERT_TRUE(store.WriteRun(run)) << store.LastError();
        RunRecord back;
        ASSERT_TRUE(store.ReadRun(run.strRunId, back)) << store.LastError();
        ExpectSameRun(run, back);
    }
    // The store went out of scope with the block above, so the reader finds the run in the file
    // through its own connection.
    std::string error;
    auto reader = ResultsReader::OpenLocal(file, error);
    ASSERT_TRUE(reader) << error;
    // The hostile text is used as a search value too. The store holds one run, so exactly one row
    // must come back whichever text it is.
    RunFilter filter;
    filter.strBarcode = text;
    filter.strStation = "ST " + text;
    int rows = 0;
    ASSERT_TRUE(reader->ForEachRun(
        filter,
        [&](const RunRow& row) {
            ++rows;
            EXPECT_EQ(row.strBarcode, text);
            EXPECT_EQ(row.strFailedComment, text);
        },
        error))
        << error;
    EXPECT_EQ(rows, 1);
    RunRecord back;
    ASSERT_TRUE(reader->ReadRun(run.strRunId, back, error)) << error;
    ExpectSameRun(run, back);
    // Nothing a text said was run: the store's tables are all there.
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
              std::to_string(ExpectedSchema(ResultsDialect::LocalSqlite).size()));
}

// The generator turns the entry's name into the end of the test name, for example "quotes" or
// "hangul", which makes a failing text easy to find and to run alone.
INSTANTIATE_TEST_SUITE_P(Texts, HostileTextsStored, ::testing::ValuesIn(HostileTexts()),
                         [](const auto& param) { return std::string(param.param.name); });

// Fixes the layout of a new store as other programs see it, by asking SQLite itself through
// StoreScalar and not the store class.
TEST(LocalStore, IsWalWithTheTablesOfTheLineRecord) {
    ScratchDir dir("store");
    const fs::path file = LocalStorePath(dir.Path());
    const LocalStoreCheck check = PrepareLocalStore(file);
    ASSERT_TRUE(check.bUsable) << check.strMessage;
    EXPECT_TRUE(check.strMessage.empty());
    // WAL mode is recorded in the file, so this separate connection sees it too.
    EXPECT_EQ(StoreScalar(file, "PRAGMA journal_mode"), "wal");
    // These columns are looked up by name, so runs may have others and in another order. For steps
    // and node_failures below, the full list and its order are fixed.
    for (const char* column : {"run_id", "station", "started_at", "ended_at", "barcode", "verdict",
                               "failed_step", "failed_comment", "fw_version", "boot_version",
                               "panel_x", "panel_y", "log_file", "uploaded_at"}) {
        EXPECT_EQ(StoreScalar(file, std::string("SELECT count(*) FROM pragma_table_info('runs') "
                                                "WHERE name = '") +
                                        column + "'"),
                  "1")
            << column;
    }
    EXPECT_EQ(StoreScalar(file, "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                                "pragma_table_info('steps') ORDER BY cid)"),
              "run_id,seq,step,result,comment,elapsed_ms");
    EXPECT_EQ(StoreScalar(file, "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                                "pragma_table_info('node_failures') ORDER BY cid)"),
              "run_id,step,x,y,value");
    // Times as ISO 8601 UTC text with milliseconds.
    {
        LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
        // The end is 1,714,560,000,123 ms, which is 10:40:00.123 UTC; the 4000 ms of duration put
        // the start at 10:39:56.123.
        ASSERT_TRUE(store.WriteRun(SampleRun("ST", "SN1", true, 1'714'560'000'123, 4000)));
    }
    EXPECT_EQ(StoreScalar(file, "SELECT started_at || ' ' || ended_at FROM runs"),
              "2024-05-01T10:39:56.123Z 2024-05-01T10:40:00.123Z");
    // An OK run must have NULL for the failed step and comment, not an empty text, and a run just
    // written has no upload time.
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM runs WHERE failed_step IS NULL AND "
                                "failed_comment IS NULL AND uploaded_at IS NULL"),
              "1");
}

// Follows two runs through the store: a pending one is hidden from readers and from the upload
// queue, ConfirmLog lets it join, MarkUploaded takes a run out of the queue, and DropRun deletes
// it with its node failures.
TEST(LocalStore, PendingRunsJoinOnlyWithTheirLog) {
    ScratchDir dir("store");
    const fs::path file = LocalStorePath(dir.Path());
    LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
    const RunRecord done = SampleRun("ST", "SN1", true, 1'714'560'000'000);
    RunRecord pending = SampleRun("ST", "SN2", false, 1'714'560'010'000);
    pending.strLogFile.clear();
    ASSERT_TRUE(store.WriteRun(done));
    // The second argument makes the run pending and comes back as nLogForm; the run before it was
    // written without one and waits for upload at once.
    ASSERT_TRUE(store.WriteRun(pending, 3));
    // A count that could not be made shows as -1, which no expected number matches.
    EXPECT_EQ(store.CountWaiting().value_or(-1), 1);
    std::vector<std::string> ids;
    ASSERT_TRUE(store.WaitingRunIds(10, ids));
    EXPECT_EQ(ids, std::vector<std::string>{done.strRunId});
    std::vector<PendingLog> pendingLogs;
    ASSERT_TRUE(store.ListPendingLogs(pendingLogs));
    ASSERT_EQ(pendingLogs.size(), 1u);
    EXPECT_EQ(pendingLogs[0].strRunId, pending.strRunId);
    EXPECT_EQ(pendingLogs[0].nLogForm, 3);
    EXPECT_EQ(pendingLogs[0].strBarcode, "SN2");
    EXPECT_EQ(pendingLogs[0].strVerdict, "NG");

    std::string error;
    // A new reader is opened for each count, so the second count does not depend on what the first
    // reader saw.
    auto count = [&] {
        auto reader = ResultsReader::OpenLocal(file, error);
        int rows = 0;
        reader->ForEachRun(
            {}, [&](const RunRow&) { ++rows; }, error);
        return rows;
    };
    EXPECT_EQ(count(), 1) << "a reader never sees a run whose log is still being written";

    // A pending run's node failures wait as one text per step until it joins.
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM node_failures"), "0");
    // The two failures of SampleRun belong to two steps with one node each, so there are two texts
    // while the run is pending and two rows once it has joined.
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM pending_failures"), "2");
    ASSERT_TRUE(store.ConfirmLog(pending.strRunId, "Log/Result/x_SN2_NG.csv"));
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM node_failures"), "2");
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM pending_failures"), "0");
    EXPECT_EQ(store.CountWaiting().value_or(-1), 2);
    EXPECT_EQ(count(), 2);
    RunRecord back;
    ASSERT_TRUE(store.ReadRun(pending.strRunId, back));
    EXPECT_EQ(back.strLogFile, "Log/Result/x_SN2_NG.csv");
    // Joining may change the log path and nothing else, so with the path copied over both records
    // must be equal.
    pending.strLogFile = back.strLogFile;
    ExpectSameRun(pending, back);

    ASSERT_TRUE(store.MarkUploaded(done.strRunId, WallClockMs()));
    EXPECT_EQ(store.CountWaiting().value_or(-1), 1);
    ASSERT_TRUE(store.DropRun(pending.strRunId));
    // A run that is not there is no error: ReadRun returns false and leaves LastError empty, which
    // is how a caller tells it from a failed read.
    EXPECT_FALSE(store.ReadRun(pending.strRunId, back));
    EXPECT_TRUE(store.LastError().empty());
    // The remaining run was OK and has no failures, so a count of 0 shows that those of the
    // dropped run went with it.
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM node_failures"), "0");
}

// The file is no SQLite database at all here. It must be kept byte for byte under another name
// while a new, working store takes its place.
TEST(LocalStore, DamagedFileIsMovedAsideAndANewStoreStarted) {
    for (const bool garbageWal : {false, true}) {
        SCOPED_TRACE(garbageWal ? "with a -wal file" : "alone");
        ScratchDir dir("store");
        const fs::path file = LocalStorePath(dir.Path());
        fs::create_directories(file.parent_path());
        std::string bytes(8192, '\0');
        // Fixed seeds make the damage the same on every test run, and different for the two cases.
        std::mt19937 random(garbageWal ? 11 : 12);
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        std::ofstream(file, std::ios::binary) << bytes;
        if (garbageWal) {
            fs::path wal = file;
            // SQLite looks for the write-ahead log under the store's name with "-wal" added, so
            // this garbage would belong to the store.
            wal += "-wal";
            std::ofstream(wal, std::ios::binary) << bytes.substr(0, 1000);
        }

        const LocalStoreCheck check = PrepareLocalStore(file);
        EXPECT_TRUE(check.bUsable);
        EXPECT_TRUE(check.bMovedAside);
        // The start of the new name is checked and the rest left open, since it differs between
        // files moved aside.
        EXPECT_NE(check.strMessage.find("moved aside as results.sqlite.corrupt-"),
                  std::string::npos)
            << check.strMessage;
        EXPECT_NE(check.strMessage.find("a new store was started"), std::string::npos);

        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            const std::string name = entry.path().filename().string();
            // A -wal file moved along has the same start to its name, so it is left out to find
            // the one main file.
            if (name.rfind("results.sqlite.corrupt-", 0) == 0 &&
                name.find("-wal") == std::string::npos) {
                aside.push_back(entry.path());
            }
        }
        ASSERT_EQ(aside.size(), 1u);
        std::ifstream kept(aside[0], std::ios::binary);
        // The extra parentheses are needed: without them the line would declare a function instead
        // of a string.
        const std::string keptBytes((std::istreambuf_iterator<char>(kept)),
                                    std::istreambuf_iterator<char>());
        EXPECT_EQ(keptBytes, bytes) << "the damaged file is kept as it was";

        LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.IsOpen()) << store.LastError();
        EXPECT_TRUE(store.WriteRun(SampleRun("ST", "SN1", true, 1'714'560'000'000)));
        // The count is 1 because the new store began empty.
        EXPECT_EQ(store.CountWaiting().value_or(-1), 1);
    }
}

// A SQLite file made by one statement, as another program would have made it.
void MakeDatabase(const fs::path& file, const char* statement) {
    const QString name = QStringLiteral("other-program");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(file.string()));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QString::fromUtf8(statement)));
    }
    QSqlDatabase::removeDatabase(name);
}

// A store with some runs, closed (its WAL checkpointed into the file).
void MakeStoreWithRuns(const fs::path& file, int runs, const std::string& station = "ST") {
    // The store closes when the function returns, so callers can damage or check the file
    // afterwards with no connection of this function open on it.
    LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
    ASSERT_TRUE(store.IsOpen()) << store.LastError();
    std::vector<RunRecord> all;
    for (int i = 0; i < runs; ++i) {
        // Each run carries twenty node failures, so 200 runs make 4000 of them and a file well
        // beyond its first few pages.
        RunRecord run = LargeRun(20);
        run.strRunId = NewRunId();
        run.strStation = station;
        run.strBarcode = "SN" + std::to_string(i);
        all.push_back(std::move(run));
    }
    ASSERT_TRUE(store.WriteRuns(all)) << store.LastError();
}

// Changes bytes in place and keeps the rest. Opening for reading and writing matters: with output
// alone the stream would empty the file first. The file must exist already.
void OverwriteBytes(const fs::path& file, std::size_t from, std::size_t count, unsigned seed) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(from));
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < count; ++i) {
        out.put(static_cast<char>(random()));
    }
}

// Counts stores, not files: the -wal and -shm files that may be moved along are left out, so one
// damaged store counts as 1.
std::size_t FilesMovedAside(const fs::path& file) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        // The condition is a bool and adds 0 or 1.
        count += name.rfind("results.sqlite.corrupt-", 0) == 0 &&
                 name.find("-wal") == std::string::npos && name.find("-shm") == std::string::npos;
    }
    return count;
}

// Damage that SQLite's open does not see: the store opens and the damage shows on some later
// read or write. The check at start finds it, moves the file aside and starts a new store.
TEST(LocalStore, DamageThatStillOpensIsFoundAtStart) {
    // Each case makes its own file at the given path; said is the text that the message must begin
    // with.
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> damage;
        const char* said;
    };
    const Case cases[] = {
        {"random bytes in pages 3 and 4",
         [](const fs::path& file) {
             MakeStoreWithRuns(file, 200);
             // Page n starts at byte (n - 1) * 4096, so bytes 8192 to 16383 are pages 3 and 4.
             // Page 1, with SQLite's header, stays whole, which is why the file still opens.
             OverwriteBytes(file, 2 * 4096, 2 * 4096, 7);
             // The damage does not stop the open.
             LocalResultsStore opened(file, LocalResultsStore::Mode::ReadOnly);
             ASSERT_TRUE(opened.IsOpen()) << opened.LastError();
         },
         "Results store damaged ("},
        {"a runs table of another schema",
         [](const fs::path& file) {
             MakeDatabase(file, "CREATE TABLE runs (id INTEGER PRIMARY KEY, note TEXT)");
         },
         "Results store damaged (table runs has no column run_id)"},
        {"a steps table without a column",
         [](const fs::path& file) {
             MakeDatabase(file, "CREATE TABLE steps (run_id TEXT, seq INTEGER, step TEXT, result "
                                "TEXT, comment TEXT)");
         },
         "Results store damaged (table steps has no column elapsed_ms)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("heal");
        const fs::path file = LocalStorePath(dir.Path());
        // The folder has to be there first, because SQLite creates a missing file but not a
        // missing folder.
        fs::create_directories(file.parent_path());
        c.damage(file);
        const LocalStoreCheck check = PrepareLocalStore(file);
        EXPECT_TRUE(check.bUsable) << check.strMessage;
        EXPECT_TRUE(check.bMovedAside);
        // rfind from position 0 tests the start of the message. The first case stops at the
        // bracket, so the reason SQLite gives for broken pages is not fixed.
        EXPECT_EQ(check.strMessage.rfind(c.said, 0), 0u) << check.strMessage;
        EXPECT_NE(check.strMessage.find("a new store was started"), std::string::npos);
        EXPECT_EQ(FilesMovedAside(file), 1u);
        LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
        EXPECT_TRUE(store.WriteRun(SampleRun("ST", "NEW", true, 1'714'560'000'000)))
            << store.LastError();
        // One run, the one just written: the runs of the damaged file stay in the file moved
        // aside.
        EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM runs"), "1");
    }
}

// A sound store with runs is kept: the check changes nothing.
TEST(LocalStore, SoundStoreWithRunsIsKept) {
    ScratchDir dir("heal");
    const fs::path file = LocalStorePath(dir.Path());
    // The same kind of store as in the damage test, but left whole, so a check that moved sound
    // files would show here.
    MakeStoreWithRuns(file, 50);
    const LocalStoreCheck check = PrepareLocalStore(file);
    EXPECT_TRUE(check.bUsable);
    EXPECT_FALSE(check.bMovedAside);
    EXPECT_EQ(check.strMessage, "");
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM runs"), "50");
    EXPECT_EQ(FilesMovedAside(file), 0u);
}

// A link at the store's name, dangling or not, is neither followed nor moved: SQLite would
// make a store wherever it leads.
TEST(LocalStore, LinkAtTheStoresNameIsRefused) {
    ScratchDir dir("heal");
    const fs::path file = LocalStorePath(dir.Path());
    fs::create_directories(file.parent_path());
    const fs::path target = dir.Path() / "elsewhere.sqlite";
    // The target does not exist yet, so the link dangles, and a file appearing there would mean
    // that the link was followed.
    fs::create_symlink(target, file);
    const LocalStoreCheck check = PrepareLocalStore(file);
    EXPECT_FALSE(check.bUsable);
    EXPECT_FALSE(check.bMovedAside);
    EXPECT_NE(check.strMessage.find("is a link"), std::string::npos) << check.strMessage;
    EXPECT_FALSE(fs::exists(target)) << "a store was made at the link's target";
    // is_symlink looks at the name itself and not at its target, so this shows that the link was
    // left in place.
    EXPECT_TRUE(fs::is_symlink(file));
}

// A reader must leave the disk as it was in both cases: with no file it makes none, and with a
// file that is no database it reports that and leaves the file there, unlike PrepareLocalStore.
TEST(LocalStore, ReaderNeverCreatesOrMovesAnything) {
    ScratchDir dir("store");
    const fs::path file = LocalStorePath(dir.Path());
    std::string error;
    EXPECT_FALSE(ResultsReader::OpenLocal(file, error));
    EXPECT_NE(error.find("no results store"), std::string::npos);
    EXPECT_FALSE(fs::exists(file));
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
    EXPECT_FALSE(ResultsReader::OpenLocal(file, error));
    EXPECT_NE(error.find("is not a results store"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(file));
}

TEST(LocalStore, WritersOfSeveralThreadsShareTheFile) {
    ScratchDir dir("store");
    const fs::path file = LocalStorePath(dir.Path());
    // The store is made before the threads start, so they compete in writing and not in creating
    // it.
    ASSERT_TRUE(PrepareLocalStore(file).bUsable);
    constexpr int kPerThread = 40;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        writers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // A store is opened for each run, so no store object is shared between threads and
                // opening competes with writing as well.
                LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
                RunRecord run = SampleRun("ST" + std::to_string(t), "SN" + std::to_string(i),
                                          i % 3 != 0, 1'714'560'000'000 + i);
                // Each run takes two writes, the record and the upload mark, which gives the
                // threads more chances to meet on a lock.
                if (!store.WriteRun(run) || !store.MarkUploaded(run.strRunId, WallClockMs())) {
                    ++failures;
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(StoreScalar(file, "SELECT count(*) FROM runs"), std::to_string(3 * kPerThread));
    // Three threads of 40 runs make 120. Counting run ids in steps shows that each run arrived
    // with its steps, not just its row in runs.
    EXPECT_EQ(StoreScalar(file, "SELECT count(DISTINCT run_id) FROM steps"),
              std::to_string(3 * kPerThread));
}

// Mounts of this test process only: a namespace of its own (root, or a kernel that allows
// it), so that no other process sees them.
bool PrivateMounts() {
    // The static runs this once per process, and later callers get the same answer. A new
    // namespace may still share mount events with the old one, so the tree is made private, down
    // to its submounts, before a test mounts something.
    static const bool ready = [] {
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return ready;
}

// A store that cannot be written must say why and must not pass for a damaged one, because a
// damaged one would be moved aside with its runs.
TEST(LocalStore, ReadOnlyStoreFailsWithSqlitesReason) {
    ScratchDir dir("store");
    const fs::path file = LocalStorePath(dir.Path());
    {
        LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.WriteRun(SampleRun("ST", "SN1", true, 1'714'560'000'000)));
    }
    const bool root = ::geteuid() == 0;
    // Root is not held back by file permissions, so as root the file has to sit on a read-only
    // mount; for other users the permissions are enough.
    if (root) {
        // It takes two calls: Linux ignores the read-only flag while making a bind mount, so the
        // file is first bound onto itself and then remounted read-only.
        if (!PrivateMounts() ||
            ::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0) {
            GTEST_SKIP() << "no private mounts here: a read-only store cannot be made as root";
        }
    } else {
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    }
    {
        LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
        // Either the open or the write may be what fails; the test accepts both, as long as the
        // run does not get in.
        EXPECT_FALSE(store.IsOpen() && store.WriteRun(SampleRun("ST", "SN2", true, 1)));
        EXPECT_FALSE(store.LastError().empty());
        EXPECT_FALSE(store.LastErrorIsDamage()) << "a read-only store is not a damaged one";
        std::printf("read-only store: %s\n", store.LastError().c_str());
    }
    const LocalStoreCheck check = PrepareLocalStore(file);
    // Usable or not is left open here. What counts is that the file stays in its place.
    EXPECT_FALSE(check.bMovedAside);
    // The earlier run is still there to be read.
    std::string error;
    auto reader = ResultsReader::OpenLocal(file, error);
    ASSERT_TRUE(reader) << error;
    int rows = 0;
    EXPECT_TRUE(reader->ForEachRun(
        {}, [&](const RunRow&) { ++rows; }, error));
    EXPECT_EQ(rows, 1);
    // The reader lets go of the file before the mount under it is taken away.
    reader.reset();
    // The mount must go before ScratchDir cleans up, since a file that is a mount point cannot be
    // deleted.
    if (root) {
        ::umount2(file.c_str(), MNT_DETACH);
    }
}

TEST(LocalStore, FullDiskFailsTheRunsThatDoNotFitAndKeepsTheOthers) {
    ScratchDir dir("store");
    if (!PrivateMounts()) {
        GTEST_SKIP() << "no private mounts here: a full disk cannot be made";
    }
    const fs::path log = dir.Path() / "Log";
    fs::create_directories(log);
    // A small file system in memory stands in for the Log folder, where the store lives, so it can
    // fill up without touching the real disk.
    ASSERT_EQ(::mount("tmpfs", log.c_str(), "tmpfs", 0, "size=512k"), 0);
    const fs::path file = LocalStorePath(dir.Path());
    int written = 0;
    std::string reason;
    // Ends at the first failure. Up to 200 runs of 500 node failures are tried, which is 100,000
    // in all, far more than 512 kB can hold.
    for (int i = 0; i < 200 && reason.empty(); ++i) {
        LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
        if (!store.IsOpen() || !store.WriteRun(LargeRun(500))) {
            reason = store.LastError();
            // A full disk must not be taken for damage, or a sound store would be moved aside.
            EXPECT_FALSE(store.LastErrorIsDamage());
        } else {
            ++written;
        }
    }
    // At least one run has to fit, or the check of the kept runs below would prove nothing.
    EXPECT_GT(written, 0);
    EXPECT_FALSE(reason.empty()) << "512 kB never filled up";
    std::printf("full disk after %d runs: %s\n", written, reason.c_str());
    std::string error;
    auto reader = ResultsReader::OpenLocal(file, error);
    ASSERT_TRUE(reader) << error;
    int rows = 0;
    EXPECT_TRUE(reader->ForEachRun(
        {}, [&](const RunRow&) { ++rows; }, error))
        << error;
    // The numbers match if each run that was reported as written can be read and the one that
    // failed left no row behind.
    EXPECT_EQ(rows, written) << "every run that was written is still there, whole";
    // Closed before the unmount, so that the reader has no file open on the file system that is
    // going away.
    reader.reset();
    ::umount2(log.c_str(), MNT_DETACH);
}

} // namespace
