/*
 * Brings a results database, SQLite or PostgreSQL, up to kSchemaVersion. UpdateSchema first reads
 * the recorded version without taking a lock and returns at once when nothing is missing.
 * Otherwise the function for the dialect opens a transaction, takes a lock, reads the version a
 * second time under it and has RunSteps apply the missing steps and record the new version. Steps
 * and version share that transaction, so a rollback takes back both. Failures travel up as false
 * or nullopt, with the cause in the QSqlError argument.
 */
#include "schema_update.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "sql_values.h"

namespace {

// Any constant shared by every station: the advisory lock key of the schema's steps.
constexpr long long kSchemaLockKey = 0x4B4F565245535553LL;

QString Sql(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Keeps three outcomes apart: true for a column that is there, false for one that is not, and
// nullopt with error set when the lookup itself failed. Both queries take the table first and the
// column second, so one binding order serves either dialect.
std::optional<bool> HasColumn(const QSqlDatabase& db, ResultsDialect dialect,
                              const SchemaColumn& column, QSqlError& error) {
    QSqlQuery query(db);
    query.prepare(dialect == ResultsDialect::LocalSqlite
                      ? QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE name = ?")
                      : QStringLiteral("SELECT 1 FROM information_schema.columns WHERE "
                                       "table_schema = 'kov' AND table_name = ? AND "
                                       "column_name = ?"));
    query.addBindValue(Sql(column.table));
    query.addBindValue(Sql(column.column));
    if (!query.exec()) {
        error = query.lastError();
        return std::nullopt;
    }
    return query.next();
}

// The steps after `from`, and the new version; inside the caller's transaction.
bool RunSteps(const QSqlDatabase& db, ResultsDialect dialect, int from, QSqlError& error) {
    const bool local = dialect == ResultsDialect::LocalSqlite;
    for (const SchemaStep& step : SchemaSteps(dialect)) {
        // Steps up to the recorded version are already in the store: with from = 2, steps 1 and 2
        // are skipped and step 3 runs.
        if (step.nVersion <= from) {
            continue;
        }
        for (const std::string_view statement : step.statements) {
            QSqlQuery query(db);
            if (!query.exec(Sql(statement))) {
                error = query.lastError();
                return false;
            }
        }
        // Columns follow the step's statements, so a table created just above can already be
        // looked up. The check lets a step pass over a column that exists, where a plain ADD
        // COLUMN would fail.
        for (const SchemaColumn& column : step.columns) {
            const std::optional<bool> present = HasColumn(db, dialect, column, error);
            if (!present) {
                return false;
            }
            if (*present) {
                continue;
            }
            QSqlQuery query(db);
            // Identifiers cannot be bound as parameters, so the names from the step are joined
            // into the statement.
            const QString table = (local ? QString() : QStringLiteral("kov.")) + Sql(column.table);
            if (!query.exec(QStringLiteral("ALTER TABLE ") + table +
                            QStringLiteral(" ADD COLUMN ") + Sql(column.column) + u' ' +
                            Sql(column.type))) {
                error = query.lastError();
                return false;
            }
        }
    }
    // Reached only after each step has succeeded. SQLite keeps user_version inside the database
    // file, so a rollback restores it too; the upsert keeps the PostgreSQL table at its single
    // row.
    QSqlQuery record(db);
    // The version is a constant of this program, never outside input.
    const bool recorded =
        local ? record.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion))
              : record.exec(QStringLiteral("INSERT INTO kov.schema (id, schema_version) VALUES (1, "
                                           "%1) ON CONFLICT (id) DO UPDATE SET schema_version = "
                                           "EXCLUDED.schema_version")
                                .arg(kSchemaVersion));
    if (!recorded) {
        error = record.lastError();
        return false;
    }
    return true;
}

bool UpdateLocal(const QSqlDatabase& db, QSqlError& error) {
    // IMMEDIATE takes the write lock at once. A plain BEGIN would put it off until the first
    // write, and two processes could both read the old version.
    QSqlQuery begin(db);
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        error = begin.lastError();
        return false;
    }
    // Read again under the write lock: another station process may have just done it.
    const std::optional<int> stored = StoredSchemaVersion(db, ResultsDialect::LocalSqlite, error);
    // A store that another process has updated meanwhile skips RunSteps, and the empty transaction
    // is simply committed.
    const bool ok = stored && (*stored >= kSchemaVersion ||
                               RunSteps(db, ResultsDialect::LocalSqlite, *stored, error));
    QSqlQuery end(db);
    if (!ok) {
        // The result is ignored so that error still holds the failure that led here.
        end.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    if (!end.exec(QStringLiteral("COMMIT"))) {
        error = end.lastError();
        // A failed COMMIT can leave SQLite's transaction open, which would make the next BEGIN on
        // this connection fail.
        QSqlQuery rollback(db);
        rollback.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return true;
}

bool UpdateLine(const QSqlDatabase& db, QSqlError& error) {
    // A copy of QSqlDatabase refers to the same connection; it is needed because transaction() is
    // not const.
    QSqlDatabase connection = db;
    if (!connection.transaction()) {
        error = connection.lastError();
        return false;
    }
    // Taken before the CREATE statements, since IF NOT EXISTS alone does not keep two sessions
    // from colliding. PostgreSQL releases the lock when the transaction ends, so there is no
    // unlock call.
    QSqlQuery lock(db);
    lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
    lock.addBindValue(kSchemaLockKey);
    bool ok = lock.exec();
    if (!ok) {
        error = lock.lastError();
    }
    for (const char* statement :
         {"CREATE SCHEMA IF NOT EXISTS kov",
          "CREATE TABLE IF NOT EXISTS kov.schema (id smallint PRIMARY KEY CHECK (id = 1), "
          "schema_version integer NOT NULL)"}) {
        QSqlQuery create(db);
        // Once ok is false nothing more is executed, and error keeps the first failure.
        if (ok && !create.exec(QString::fromLatin1(statement))) {
            error = create.lastError();
            ok = false;
        }
    }
    std::optional<int> stored;
    if (ok) {
        stored = StoredSchemaVersion(db, ResultsDialect::LinePostgres, error);
        ok = stored && (*stored >= kSchemaVersion ||
                        RunSteps(db, ResultsDialect::LinePostgres, *stored, error));
    }
    if (!ok) {
        connection.rollback();
        return false;
    }
    if (!connection.commit()) {
        error = connection.lastError();
        return false;
    }
    return true;
}

} // namespace

std::optional<int> StoredSchemaVersion(const QSqlDatabase& db, ResultsDialect dialect,
                                       QSqlError& error) {
    QSqlQuery query(db);
    if (dialect == ResultsDialect::LocalSqlite) {
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
            error = query.lastError();
            return std::nullopt;
        }
        return query.value(0).toInt();
    }
    // to_regclass gives NULL for a missing table instead of raising an error, which inside
    // UpdateLine would abort the whole transaction.
    if (!query.exec(QStringLiteral("SELECT to_regclass('kov.schema') IS NOT NULL")) ||
        !query.next()) {
        error = query.lastError();
        return std::nullopt;
    }
    if (!query.value(0).toBool()) {
        return 0;
    }
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("SELECT schema_version FROM kov.schema WHERE id = 1"))) {
        error = version.lastError();
        return std::nullopt;
    }
    // The table can exist without its row, as it does right after UpdateLine creates it; that
    // counts as version 0.
    return version.next() ? version.value(0).toInt() : 0;
}

bool UpdateSchema(const QSqlDatabase& db, ResultsDialect dialect, QSqlError& error) {
    const std::optional<int> stored = StoredSchemaVersion(db, dialect, error);
    if (!stored) {
        return false;
    }
    if (*stored >= kSchemaVersion) {
        return true;
    }
    return dialect == ResultsDialect::LocalSqlite ? UpdateLocal(db, error) : UpdateLine(db, error);
}
