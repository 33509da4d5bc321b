/*
 * Keeps runs in one SQLite file through a named Qt connection that each LocalResultsStore adds and
 * removes. PrepareLocalStore opens and checks the file first, and replaces it when it is damaged.
 * WriteRun stores a run in one transaction; given a log form it also marks the run pending, and
 * ConfirmLog later joins it to the rest or DropRun removes it. WaitingRunIds, ReadRun and
 * MarkUploaded serve the upload and pass over pending runs only in the listing. Failures are
 * returned as false or nullopt, with the reason, the damage flag and the busy flag left in the
 * object.
 */
#include "results/results_store.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "results/iso_time.h"
#include "results/results_schema.h"
#include "schema_update.h"
#include "sql_values.h"

namespace {

namespace fs = std::filesystem;

// SQLite's primary result codes that mean "this file is not a healthy store".
constexpr int kSqliteCorrupt = 11;
// Busy and locked mean that another connection holds the lock, not that the file is bad. Fail
// reports them through m_bBusy and IsDamage leaves them out, so a store that is merely in use is
// not moved aside.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteNotADatabase = 26;

// Decides whether an error is about the file itself; PrepareLocalStore moves a store aside only on
// that ground. An error without a numeric code, such as one raised by the driver, does not count
// as damage.
bool IsDamage(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    if (!ok) {
        return false;
    }
    // SQLite may report an extended code, which keeps the primary code in its low byte: 267 is 256
    // + 11, so 267 & 0xFF gives 11, corrupt.
    const int primary = code & 0xFF;
    return primary == kSqliteCorrupt || primary == kSqliteNotADatabase;
}

// The failing nodes of one step as a JSON array of [x, y, value] triples: numbers only.
std::string FailureTriples(const std::vector<const NodeFailure*>& failures) {
    // Two nodes (3, 4) with 120 and (3, 5) with 7 become [[3,4,120],[3,5,7]]. InsertRun and
    // ConfirmLogInTransaction read the triples by position with json_extract, so the order x, y,
    // value must stay the same in all three places.
    std::string text;
    text.reserve(failures.size() * 16 + 2);
    text += '[';
    // Room for any 64-bit integer, which takes at most 20 characters with its sign. to_chars
    // writes no terminating zero, hence the append up to the returned end.
    char number[24];
    for (const NodeFailure* f : failures) {
        // Only the opening bracket is there before the first triple, so a length above 1 means
        // that a comma is due.
        if (text.size() > 1) {
            text += ',';
        }
        text += '[';
        text.append(number, std::to_chars(number, number + sizeof number, f->nX).ptr);
        text += ',';
        text.append(number, std::to_chars(number, number + sizeof number, f->nY).ptr);
        text += ',';
        text.append(number, std::to_chars(number, number + sizeof number, f->nValue).ptr);
        text += ']';
    }
    text += ']';
    return text;
}

// Local time as eight digits, a dash and six digits. The fields are padded with zeros, so names
// made from it sort by time, and there is no colon, which Windows does not allow in file names.
std::string LocalStamp() {
    const LocalCalendar now = LocalCalendarOf(WallClockMs());
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", now.nYear, now.nMonth, now.nDay,
                  now.nHour, now.nMinute, now.nSecond);
    return text;
}

// Renames file (and its -wal and -shm companions) to <file>.corrupt-<time>[-n]; returns the
// new name of the file, empty when it could not be renamed.
fs::path MoveAside(const fs::path& file) {
    const std::string stamp = LocalStamp();
    fs::path target;
    std::error_code error;
    // Looks for a name that is not taken, so that an earlier damaged store is kept: the first try
    // has no number, the next ones end in -2, -3 and so on.
    for (int n = 1; n < 1000; ++n) {
        target = file;
        target += ".corrupt-" + stamp + (n > 1 ? "-" + std::to_string(n) : std::string());
        if (!fs::exists(target, error)) {
            break;
        }
    }
    fs::rename(file, target, error);
    if (error) {
        return {};
    }
    // SQLite finds these files by the name of the database. The -wal file can hold commits that
    // have not reached the main file, so it must carry the new name too; left behind, it would lie
    // beside the new store under that store's name. A failure here is ignored, as the main file
    // has already moved.
    for (const char* companion : {"-wal", "-shm"}) {
        fs::path from = file;
        from += companion;
        fs::path to = target;
        to += companion;
        std::error_code ignored;
        if (fs::exists(from, ignored)) {
            fs::rename(from, to, ignored);
        }
    }
    return target;
}

using TableColumns = std::vector<std::pair<QString, QStringList>>;

// Every table of the store's schema with its columns, as the schema's steps leave them.
const TableColumns& ExpectedLocalColumns() {
    // Built on the first call and kept for the life of the program. It comes from the same
    // ExpectedSchema tables that describe the finished schema, so a column added there is checked
    // here without further change.
    static const TableColumns expected = [] {
        TableColumns tables;
        for (const SchemaTable& table : ExpectedSchema(ResultsDialect::LocalSqlite)) {
            QStringList columns;
            for (const std::string_view column : table.columns) {
                columns << QString::fromLatin1(column.data(),
                                               static_cast<qsizetype>(column.size()));
            }
            tables.push_back({QString::fromLatin1(table.table.data(),
                                                  static_cast<qsizetype>(table.table.size())),
                              columns});
        }
        return tables;
    }();
    return expected;
}

} // namespace

// Looks the name up in SQLite's own catalogue. A query that fails also gives false, so the caller
// cannot tell it from a missing table.
bool LocalHasTable(const QSqlDatabase& db, const char* table) {
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    query.addBindValue(QLatin1String(table));
    return query.exec() && query.next();
}

// Replaces out with the run's maps in order of their names. A run without maps gives true and an
// empty list; on false, out may already hold the maps read before the failing one.
bool ReadLocalNodeMaps(const QSqlDatabase& db, const std::string& runId,
                       std::vector<NodeMapRecord>& out, std::string& error) {
    out.clear();
    // A store written before the table existed has no maps.
    if (!LocalHasTable(db, "node_maps")) {
        return true;
    }
    QSqlQuery maps(db);
    maps.setForwardOnly(true);
    maps.prepare(QStringLiteral(
        "SELECT map, x_size, y_size, vals FROM node_maps WHERE run_id = ? ORDER BY map"));
    maps.addBindValue(QString::fromStdString(runId));
    if (!maps.exec()) {
        error = ErrorText(maps.lastError());
        return false;
    }
    while (maps.next()) {
        NodeMapRecord map;
        map.strMap = TextOf(maps.value(0));
        map.nX = maps.value(1).toInt();
        map.nY = maps.value(2).toInt();
        // The sizes are widened before they are multiplied, so a large map cannot overflow int. A
        // size of zero or less gives 0 nodes instead of a huge unsigned number. The count goes to
        // the parser together with the text, and a map it does not accept ends the read.
        const std::size_t nodes = map.nX > 0 && map.nY > 0 ? static_cast<std::size_t>(map.nX) *
                                                                 static_cast<std::size_t>(map.nY)
                                                           : 0;
        if (!ParseNodeMapText(TextOf(maps.value(3)), nodes, map.vecValues)) {
            error = "node map " + map.strMap + " of run " + runId + " is damaged";
            return false;
        }
        out.push_back(std::move(map));
    }
    return true;
}

fs::path LocalStorePath(const fs::path& programFolder) {
    return programFolder / "Log" / "results.sqlite";
}

// Makes the store ready for a station: usable as it is, replaced by a new one if damaged, or
// refused with a message. Any failure other than damage, such as a lock or missing rights, leaves
// the file where it is, since its runs may be intact.
LocalStoreCheck PrepareLocalStore(const fs::path& file) {
    LocalStoreCheck check;
    std::error_code linkError;
    if (fs::is_symlink(file, linkError)) {
        // SQLite would follow it and make a store wherever it leads (a dangling link
        // included); the station's store is a file of its own.
        check.strMessage = "Results store refused: " + file.string() +
                           " is a link (the store must be a file of its own)";
        return check;
    }
    {
        // The block closes this connection before MoveAside renames the file; Windows would refuse
        // to rename it while it is open. The reason is copied into check first, because it goes
        // with the store object.
        LocalResultsStore store(file, LocalResultsStore::Mode::ReadWrite);
        if (store.IsOpen() && store.CheckHealth()) {
            check.bUsable = true;
            return check;
        }
        if (!store.LastErrorIsDamage()) {
            check.strMessage = "Results store cannot be opened: " + store.LastError();
            return check;
        }
        check.strMessage = store.LastError();
    }
    const fs::path aside = MoveAside(file);
    if (aside.empty()) {
        check.strMessage = "Results store damaged (" + check.strMessage +
                           ") and it cannot be moved aside: " + file.string();
        return check;
    }
    // The file name is free now, so opening it for writing creates an empty store with the full
    // schema. bMovedAside stays true even if that fails, as the old file has been renamed either
    // way.
    LocalResultsStore fresh(file, LocalResultsStore::Mode::ReadWrite);
    check.bMovedAside = true;
    check.bUsable = fresh.IsOpen();
    check.strMessage = "Results store damaged (" + check.strMessage + "): moved aside as " +
                       aside.filename().string() + "; a new store was started";
    if (!fresh.IsOpen()) {
        check.strMessage += ", but it cannot be opened: " + fresh.LastError();
    }
    return check;
}

// Does not throw on a store it cannot open: m_bOpen stays false and m_strError says why, so
// callers ask IsOpen before they use the object. Read-write mode creates the folder, the file and
// the schema; read-only mode creates nothing and needs an existing regular file.
LocalResultsStore::LocalResultsStore(const fs::path& file, Mode mode, int busyTimeoutMs)
    : m_strName(NewConnectionName("local")) {
    std::error_code error;
    if (mode == Mode::ReadOnly && !fs::is_regular_file(file, error)) {
        m_strError = "no results store at " + file.string();
        return;
    }
    if (mode == Mode::ReadWrite) {
        // The result is not looked at here: if the folder could not be made, opening the file
        // below fails and gives the reason.
        fs::create_directories(file.parent_path(), error);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_strName);
    if (!db.isValid()) {
        m_strError = "the Qt SQLite driver (QSQLITE) is not installed";
        return;
    }
    db.setDatabaseName(QString::fromStdString(file.string()));
    // Connect options take effect only when the connection is opened, so they are set before
    // open(). A negative timeout is raised to 0, which means no waiting for a lock.
    const QString busy = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(std::max(0, busyTimeoutMs));
    db.setConnectOptions(mode == Mode::ReadOnly ? busy + QStringLiteral(";QSQLITE_OPEN_READONLY")
                                                : busy);
    if (!db.open()) {
        Fail(db.lastError());
        return;
    }
    m_bOpen = true;
    if (mode == Mode::ReadWrite) {
        QSqlQuery wal(db);
        // In WAL mode readers can go on reading while a run is being written. The mode is stored
        // in the file, so later connections find it set.
        if (!wal.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
            m_bOpen = Fail(wal.lastError());
            return;
        }
        wal.finish(); // its row is read: an open statement would keep the schema's COMMIT off
        // With WAL, FULL flushes the log file at each commit, so a run whose write returned true
        // survives a power cut. ConfirmLog lowers this for its own change only.
        if (!Exec("PRAGMA synchronous=FULL")) {
            m_bOpen = false;
            return;
        }
        if (!EnsureSchema()) {
            // Tables of another schema under the store's names: a store of nobody's making.
            const std::string reason = m_strError;
            // CheckColumns clears the error and the damage flag when the columns are right. In
            // that case the schema error is put back; otherwise the finding of CheckColumns stays,
            // and a missing table or column counts as damage.
            const bool damage = m_bDamage;
            if (CheckColumns()) {
                m_strError = reason;
                m_bDamage = damage;
            }
            m_bOpen = false;
            return;
        }
    } else {
        // A file that is not a store says so on its first read.
        QSqlQuery probe(db);
        // WHERE 0 yields no counted rows, but SQLite must still read the file's header and find
        // the table runs, which is enough to expose a file of another kind.
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM runs WHERE 0"))) {
            m_bOpen = Fail(probe.lastError());
        }
        // A store of an older station is read as it is, without the newer parts.
        m_bHasRunDetails =
            probe.exec(QStringLiteral("SELECT socket, host, config_sha256 FROM runs WHERE 0"));
        m_bHasMeasurements = LocalHasTable(db, "measurements");
    }
}

LocalResultsStore::~LocalResultsStore() {
    {
        // This handle must be gone before removeDatabase is called, or Qt warns that the
        // connection is still in use; hence the inner block. The false keeps Qt from opening a
        // connection that never opened.
        QSqlDatabase db = QSqlDatabase::database(m_strName, false);
        if (db.isValid()) {
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(m_strName);
}

// Replaces the text, the damage flag and the busy flag together, so they describe the same error.
// It returns false, so that callers can end with return Fail(...).
bool LocalResultsStore::Fail(const QSqlError& error) {
    m_strError = ErrorText(error);
    m_bDamage = IsDamage(error);
    bool ok = false;
    // The low byte again: 261 is 256 + 5, a form of busy. When the code is not a number, ok is
    // false and the store does not count as busy.
    const int primary = error.nativeErrorCode().toInt(&ok) & 0xFF;
    m_bBusy = ok && (primary == kSqliteBusy || primary == kSqliteLocked);
    return false;
}

// For statements without bound values or rows to read. The lookup by name gives the connection the
// constructor opened, so BEGIN, the inserts and COMMIT issued through separate queries belong to
// one transaction.
bool LocalResultsStore::Exec(const char* sql) {
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    if (!query.exec(QString::fromUtf8(sql))) {
        return Fail(query.lastError());
    }
    return true;
}

bool LocalResultsStore::EnsureSchema() {
    QSqlError failure;
    if (!UpdateSchema(QSqlDatabase::database(m_strName, false), ResultsDialect::LocalSqlite,
                      failure)) {
        return Fail(failure);
    }
    return true;
}

// Runs SQLite's page check, then compares the tables with the schema. The first finds a broken
// file, the second a sound file with the wrong contents; both set the damage flag.
bool LocalResultsStore::CheckHealth() {
    if (!m_bOpen) {
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_strName, false);
    {
        QSqlQuery check(db);
        check.setForwardOnly(true);
        if (!check.exec(QStringLiteral("PRAGMA quick_check"))) {
            return Fail(check.lastError());
        }
        QStringList problems;
        // A healthy file gives the single row ok, a broken one a row per problem. Three are enough
        // for the message, but the loop reads on to the end.
        while (check.next()) {
            const QString line = check.value(0).toString();
            if (line != QStringLiteral("ok") && problems.size() < 3) {
                problems << line;
            }
        }
        // next() gives false both at the end and on a failed read, so only the error tells a
        // finished check from one that broke off.
        if (check.lastError().isValid()) {
            return Fail(check.lastError());
        }
        if (!problems.isEmpty()) {
            m_strError = "quick check: " + problems.join(QStringLiteral("; ")).toStdString();
            m_bDamage = true;
            return false;
        }
    }
    return CheckColumns();
}

// Passes when each expected table has at least the expected columns; extra tables and columns are
// accepted, and types are not compared. Success clears the stored error and damage flag, so a
// caller that still needs them must save them first.
bool LocalResultsStore::CheckColumns() {
    QSqlDatabase db = QSqlDatabase::database(m_strName, false);
    for (const auto& [table, columns] : ExpectedLocalColumns()) {
        QSqlQuery info(db);
        if (!info.exec(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table))) {
            return Fail(info.lastError());
        }
        QStringList present;
        while (info.next()) {
            present << info.value(0).toString();
        }
        if (present.isEmpty()) {
            m_strError = "table " + table.toStdString() + " is missing";
            m_bDamage = true;
            return false;
        }
        for (const QString& column : columns) {
            if (!present.contains(column)) {
                m_strError =
                    "table " + table.toStdString() + " has no column " + column.toStdString();
                m_bDamage = true;
                return false;
            }
        }
    }
    m_strError.clear();
    m_bDamage = false;
    return true;
}

// Ends the transaction and keeps the error that caused it. The ROLLBACK can itself fail, for
// example when SQLite has already rolled back after a full disk, and Exec would then overwrite the
// reason; so the three values are saved and restored around it.
bool LocalResultsStore::Rollback(const QSqlError& error) {
    Fail(error);
    const std::string reason = m_strError;
    const bool damage = m_bDamage;
    const bool busy = m_bBusy;
    Exec("ROLLBACK");
    m_strError = reason;
    m_bDamage = damage;
    m_bBusy = busy;
    return false;
}

// With pendingLogForm the run is stored as pending and stays out of the upload queries until
// ConfirmLog; without it the run is complete at once. False means that the run was not stored.
bool LocalResultsStore::WriteRun(const RunRecord& run, std::optional<int> pendingLogForm) {
    // The write lock is taken at BEGIN, so a busy store is waited for here (busy timeout)
    // rather than failing half-way.
    if (!m_bOpen || !Exec("BEGIN IMMEDIATE")) {
        return false;
    }
    // InsertRun has already rolled back when it returns false, so no second ROLLBACK is sent here.
    if (!InsertRun(run, pendingLogForm)) {
        return false;
    }
    QSqlQuery commit(QSqlDatabase::database(m_strName, false));
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        return Rollback(commit.lastError());
    }
    m_strError.clear();
    return true;
}

// All runs go into one transaction: if the second of three fails, the first is undone as well. An
// empty list commits nothing and gives true. None of the runs is marked pending.
bool LocalResultsStore::WriteRuns(const std::vector<RunRecord>& runs) {
    if (!m_bOpen || !Exec("BEGIN IMMEDIATE")) {
        return false;
    }
    for (const RunRecord& run : runs) {
        if (!InsertRun(run, std::nullopt)) {
            return false;
        }
    }
    QSqlQuery commit(QSqlDatabase::database(m_strName, false));
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        return Rollback(commit.lastError());
    }
    m_strError.clear();
    return true;
}

// Inside a transaction; rolls it back on a failure.
bool LocalResultsStore::InsertRun(const RunRecord& run, std::optional<int> pendingLogForm) {
    QSqlDatabase db = QSqlDatabase::database(m_strName, false);
    auto rollback = [this](const QSqlError& error) { return Rollback(error); };
    QSqlQuery insertRun(db);
    insertRun.prepare(RunInsertSql(ResultsDialect::LocalSqlite));
    BindRunColumns(insertRun, run, ResultsDialect::LocalSqlite);
    if (!insertRun.exec()) {
        return rollback(insertRun.lastError());
    }

    const QString runId = QString::fromStdString(run.strRunId);
    if (!run.vecSteps.empty()) {
        QSqlQuery insertStep(db);
        insertStep.prepare(QStringLiteral("INSERT INTO steps (run_id, seq, step, result, comment, "
                                          "elapsed_ms) VALUES (?, ?, ?, ?, ?, ?)"));
        // The statement is prepared once and its values are bound again by position for each step.
        // Two steps with the same nSeq break the primary key (run_id, seq), and the whole run is
        // then rolled back.
        for (const StepRecord& step : run.vecSteps) {
            insertStep.bindValue(0, runId);
            insertStep.bindValue(1, step.nSeq);
            insertStep.bindValue(2, LocalText(step.strStep));
            insertStep.bindValue(3, QString::fromStdString(step.strResult));
            insertStep.bindValue(4, LocalText(step.strComment));
            insertStep.bindValue(5, static_cast<qlonglong>(step.nElapsedMs));
            if (!insertStep.exec()) {
                return rollback(insertStep.lastError());
            }
        }
    }

    // A run may fail at tens of thousands of nodes: each step's nodes go in as one bound
    // text of numbers, rather than five bound values a row. A pending run keeps that text
    // until it joins the store (ConfirmLog), so that the write before the log stays short;
    // any other run has SQLite take it apart into rows now.
    std::vector<std::pair<std::string, std::vector<const NodeFailure*>>> byStep;
    // Groups the failures by step, in the order in which the steps first appear. The lists hold
    // pointers into run.vecNodeFailures, so that vector must not change until the inserts below
    // are done.
    for (const NodeFailure& failure : run.vecNodeFailures) {
        auto found = std::find_if(byStep.begin(), byStep.end(), [&](const auto& entry) {
            return entry.first == failure.strStep;
        });
        if (found == byStep.end()) {
            byStep.push_back({failure.strStep, {}});
            found = byStep.end() - 1;
        }
        found->second.push_back(&failure);
    }
    // json_each turns the bound text into one row per triple, with the place in the array as its
    // key: [[3,4,120],[3,5,7]] gives keys 0 and 1, and so two rows in the order of the failures.
    if (!byStep.empty()) {
        QSqlQuery insertFailures(db);
        insertFailures.prepare(
            pendingLogForm
                ? QStringLiteral(
                      "INSERT INTO pending_failures (run_id, step, triples) VALUES (?, ?, ?)")
                : QStringLiteral("INSERT INTO node_failures (run_id, step, x, y, value) SELECT ?, "
                                 "?, json_extract(f.value, '$[0]'), json_extract(f.value, "
                                 "'$[1]'), json_extract(f.value, '$[2]') FROM json_each(?) f "
                                 "ORDER BY f.key"));
        for (const auto& [step, failures] : byStep) {
            insertFailures.bindValue(0, runId);
            insertFailures.bindValue(1, LocalText(step));
            insertFailures.bindValue(2, QString::fromLatin1(FailureTriples(failures)));
            if (!insertFailures.exec()) {
                return rollback(insertFailures.lastError());
            }
        }
    }

    if (!run.vecMeasurements.empty()) {
        QSqlQuery insertMeasurement(db);
        insertMeasurement.prepare(MeasurementInsertSql(ResultsDialect::LocalSqlite));
        for (const MeasurementRecord& measurement : run.vecMeasurements) {
            BindMeasurement(insertMeasurement, runId, measurement, ResultsDialect::LocalSqlite);
            if (!insertMeasurement.exec()) {
                return rollback(insertMeasurement.lastError());
            }
        }
    }

    if (!run.vecNodeMaps.empty()) {
        QSqlQuery insertMap(db);
        insertMap.prepare(QStringLiteral(
            "INSERT INTO node_maps (run_id, map, x_size, y_size, vals) VALUES (?, ?, ?, ?, ?)"));
        // Maps are keyed by run and name, so a run that carries the same map name twice fails here
        // and is rolled back.
        for (const NodeMapRecord& map : run.vecNodeMaps) {
            insertMap.bindValue(0, runId);
            insertMap.bindValue(1, QString::fromStdString(map.strMap));
            insertMap.bindValue(2, map.nX);
            insertMap.bindValue(3, map.nY);
            insertMap.bindValue(4, QString::fromStdString(NodeMapText(map.vecValues)));
            if (!insertMap.exec()) {
                return rollback(insertMap.lastError());
            }
        }
    }

    // Written in the same transaction as the run, so no other connection can see the run without
    // its pending mark and upload it too early.
    if (pendingLogForm) {
        QSqlQuery pending(db);
        pending.prepare(QStringLiteral(
            "INSERT INTO pending_logs (run_id, log_form, prepared_at) VALUES (?, ?, ?)"));
        pending.addBindValue(runId);
        pending.addBindValue(*pendingLogForm);
        // The end of the run serves as the time of preparation; ListPendingLogs sorts by it.
        pending.addBindValue(static_cast<qlonglong>(run.nEndedAtMs));
        if (!pending.exec()) {
            return rollback(pending.lastError());
        }
    }
    return true;
}

// Joins a pending run to the store once its log is written. SQLite does not change the synchronous
// level inside a transaction, so it is set before the inner method begins one and set back after
// it returns, whatever the result.
bool LocalResultsStore::ConfirmLog(const std::string& runId, const std::string& logFile) {
    // The record is on the disk already and the log names its run: should this change be
    // lost to a power cut, the next start finds the log and makes it again. So it is not
    // flushed to the disk on its own (the next full commit or checkpoint takes it).
    if (!m_bOpen || !Exec("PRAGMA synchronous=NORMAL")) {
        return false;
    }
    const bool confirmed = ConfirmLogInTransaction(runId, logFile);
    Exec("PRAGMA synchronous=FULL");
    return confirmed;
}

// Turns the stored triples into rows, deletes them, names the log and removes the pending mark,
// all in one transaction. A repeated call finds no triples left and so adds no second set of node
// failures. An unknown run changes no rows and still gives true.
bool LocalResultsStore::ConfirmLogInTransaction(const std::string& runId,
                                                const std::string& logFile) {
    if (!Exec("BEGIN IMMEDIATE")) {
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_strName, false);
    QSqlQuery expand(db);
    expand.prepare(QStringLiteral(
        "INSERT INTO node_failures (run_id, step, x, y, value) SELECT p.run_id, p.step, "
        "json_extract(f.value, '$[0]'), json_extract(f.value, '$[1]'), "
        "json_extract(f.value, '$[2]') FROM pending_failures p, json_each(p.triples) f "
        "WHERE p.run_id = ? ORDER BY p.rowid, f.key"));
    expand.addBindValue(QString::fromStdString(runId));
    QSqlQuery expanded(db);
    expanded.prepare(QStringLiteral("DELETE FROM pending_failures WHERE run_id = ?"));
    expanded.addBindValue(QString::fromStdString(runId));
    // The copy must run before the delete, which removes the rows it reads from.
    if (!expand.exec()) {
        return Rollback(expand.lastError());
    }
    if (!expanded.exec()) {
        return Rollback(expanded.lastError());
    }
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE runs SET log_file = ? WHERE run_id = ?"));
    update.addBindValue(LocalText(logFile));
    update.addBindValue(QString::fromStdString(runId));
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM pending_logs WHERE run_id = ?"));
    remove.addBindValue(QString::fromStdString(runId));
    if (!update.exec()) {
        return Rollback(update.lastError());
    }
    if (!remove.exec()) {
        return Rollback(remove.lastError());
    }
    return Exec("COMMIT");
}

// Removes a run from all the local tables in one transaction. They declare no foreign keys, so
// nothing is deleted by cascade: a new table with a run_id has to be added to this list. An
// unknown run gives true.
bool LocalResultsStore::DropRun(const std::string& runId) {
    if (!m_bOpen || !Exec("BEGIN IMMEDIATE")) {
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_strName, false);
    for (const char* table : {"node_failures", "pending_failures", "node_maps", "measurements",
                              "steps", "pending_logs", "runs"}) {
        QSqlQuery remove(db);
        remove.prepare(QStringLiteral("DELETE FROM %1 WHERE run_id = ?").arg(QLatin1String(table)));
        remove.addBindValue(QString::fromStdString(runId));
        if (!remove.exec()) {
            return Rollback(remove.lastError());
        }
    }
    return Exec("COMMIT");
}

// Lists the runs still waiting for their log, oldest first. The LEFT JOIN keeps a pending row even
// if its run is missing; barcode, verdict and version are then NULL.
bool LocalResultsStore::ListPendingLogs(std::vector<PendingLog>& out) {
    out.clear();
    if (!m_bOpen) {
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT p.run_id, p.log_form, p.prepared_at, r.barcode, r.verdict, r.fw_version "
            "FROM pending_logs p LEFT JOIN runs r ON r.run_id = p.run_id ORDER BY "
            "p.prepared_at"))) {
        return Fail(query.lastError());
    }
    while (query.next()) {
        PendingLog pending;
        pending.strRunId = TextOf(query.value(0));
        pending.nLogForm = query.value(1).toInt();
        pending.nPreparedAtMs = query.value(2).toLongLong();
        pending.strBarcode = TextOf(query.value(3));
        pending.strVerdict = TextOf(query.value(4));
        pending.strFwVersion = TextOf(query.value(5));
        out.push_back(std::move(pending));
    }
    return true;
}

// Counts the runs that are neither uploaded nor pending, by the same condition as WaitingRunIds.
// nullopt means that the count could not be made, which is not the same as 0.
std::optional<long long> LocalResultsStore::CountWaiting() {
    if (!m_bOpen) {
        return std::nullopt;
    }
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    if (!query.exec(QStringLiteral("SELECT count(*) FROM runs WHERE uploaded_at IS NULL AND "
                                   "run_id NOT IN (SELECT run_id FROM pending_logs)")) ||
        !query.next()) {
        Fail(query.lastError());
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

// Gives up to limit run ids, oldest end first, with runs of equal end time in the order they were
// inserted. SQLite takes a negative limit as no limit. On false, out does not hold the ids of an
// earlier call.
bool LocalResultsStore::WaitingRunIds(int limit, std::vector<std::string>& out) {
    out.clear();
    if (!m_bOpen) {
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT run_id FROM runs WHERE uploaded_at IS NULL AND "
                                 "run_id NOT IN (SELECT run_id FROM pending_logs) "
                                 "ORDER BY ended_at, rowid LIMIT ?"));
    query.addBindValue(limit);
    if (!query.exec()) {
        return Fail(query.lastError());
    }
    while (query.next()) {
        out.push_back(TextOf(query.value(0)));
    }
    return true;
}

// Setting uploaded_at takes the run out of CountWaiting and WaitingRunIds, so call it only once
// the upload has succeeded. A repeated call replaces the time, and an unknown run changes nothing
// and still gives true.
bool LocalResultsStore::MarkUploaded(const std::string& runId, std::int64_t uploadedAtMs) {
    if (!m_bOpen) {
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    query.prepare(QStringLiteral("UPDATE runs SET uploaded_at = ? WHERE run_id = ?"));
    query.addBindValue(QString::fromStdString(IsoUtcText(uploadedAtMs)));
    query.addBindValue(QString::fromStdString(runId));
    if (!query.exec()) {
        return Fail(query.lastError());
    }
    return true;
}

// Resets out first, so nothing of an earlier run is left in it on failure. The two flags tell the
// reader which newer parts the file has, so that an older store opened read-only is not asked for
// columns or tables it lacks.
bool LocalResultsStore::ReadRun(const std::string& runId, RunRecord& out) {
    out = RunRecord{};
    if (!m_bOpen) {
        return false;
    }
    RunColumnsPresent present;
    present.bRunDetails = m_bHasRunDetails;
    present.bMeasurements = m_bHasMeasurements;
    return ReadRunRecord(QSqlDatabase::database(m_strName, false), ResultsDialect::LocalSqlite,
                         present, runId, out, m_strError);
}

// Tells whether some run already names this log file. nullopt means that the store could not be
// asked and must not be taken as no. The name passes through LocalText as in ConfirmLog, so both
// sides are compared in the same form.
std::optional<bool> LocalResultsStore::IsLogFileNamed(const std::string& logFile) {
    if (!m_bOpen) {
        return std::nullopt;
    }
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    query.prepare(QStringLiteral("SELECT 1 FROM runs WHERE log_file = ? LIMIT 1"));
    query.addBindValue(LocalText(logFile));
    if (!query.exec()) {
        Fail(query.lastError());
        return std::nullopt;
    }
    return query.next();
}
