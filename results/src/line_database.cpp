/*
 * Sends finished runs to the shared PostgreSQL database through Qt's QPSQL driver. Functions find
 * their connection by its Qt name, so OpenLineConnection must succeed first, and EnsureLineSchema
 * should bring the tables up to date before UploadRun writes to them. A run goes up in one
 * transaction with its steps, node failures and measurements, so the database holds all of it or
 * nothing. A failing call returns false with the reason in error.
 */
#include "results/line_database.h"

#include <libpq-fe.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <utility>
#include <vector>

#include "results/iso_time.h"
#include "results/results_schema.h"
#include "schema_update.h"
#include "sql_values.h"

namespace {

// libpq's own quoting of a connection-string value.
QString Quoted(const std::string& value) {
    // Wraps the value in single quotes and puts a backslash before each quote or backslash inside:
    // O'Brien becomes 'O\'Brien'. Spaces then need no further care.
    QString text = QStringLiteral("'");
    for (const QChar c : QString::fromStdString(value)) {
        if (c == u'\'' || c == u'\\') {
            text += u'\\';
        }
        text += c;
    }
    return text + u'\'';
}

// Each step row binds 6 values, so a full statement carries 384.
constexpr int kStepRowsPerInsert = 64;

} // namespace

bool OpenLineConnection(const QString& name, const ConnOptions& options, std::string& error,
                        int statementTimeoutMs) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    if (!db.isValid()) {
        error = "the Qt PostgreSQL driver (QPSQL) is not installed";
        return false;
    }
    QStringList extra;
    std::vector<std::string> given;
    std::string serverOptions;
    // Host, database and user have setters of their own in Qt. All the other keys, the port among
    // them, travel as quoted key=value pairs in the connect options.
    for (const auto& [key, value] : options) {
        if (key == "host") {
            db.setHostName(QString::fromStdString(value));
        } else if (key == "dbname") {
            db.setDatabaseName(QString::fromStdString(value));
        } else if (key == "user") {
            db.setUserName(QString::fromStdString(value));
        } else if (key == "options") {
            serverOptions = value; // joined with the statement time-out below
        } else {
            // The driver joins its connect options with ';', so a ';' inside a value
            // cannot be passed through it.
            if (value.find(';') != std::string::npos) {
                error = "[RESULTS_DB]: the value of " + key + " holds a ';'";
                return false;
            }
            extra << QString::fromStdString(key) + u'=' + Quoted(value);
        }
        given.push_back(key);
    }
    // Adds a default just for a key the station's configuration did not give, so a value in the
    // connection string wins.
    const auto unless = [&](const char* key, const QString& value) {
        if (std::find(given.begin(), given.end(), key) == given.end()) {
            extra << QString::fromLatin1(key) + u'=' + value;
        }
    };
    unless("connect_timeout", QString::number(kLineConnectTimeoutSeconds));
    unless("application_name", QStringLiteral("'KovAutoTool'"));
    unless("keepalives", QStringLiteral("1"));
    unless("keepalives_idle", QString::number(kLineKeepaliveIdleSeconds));
    unless("keepalives_interval", QString::number(kLineKeepaliveIntervalSeconds));
    unless("keepalives_count", QString::number(kLineKeepaliveCount));
    unless("tcp_user_timeout", QString::number(kLineTcpUserTimeoutMs));
    // A time-out of 0 or less adds nothing, and one already named in the options text is kept.
    // With 5000 and the options -c search_path=x the result is -c search_path=x -c
    // statement_timeout=5000.
    if (statementTimeoutMs > 0 && serverOptions.find("statement_timeout") == std::string::npos) {
        serverOptions += (serverOptions.empty() ? "" : " ") + std::string("-c statement_timeout=") +
                         std::to_string(statementTimeoutMs);
    }
    if (!serverOptions.empty()) {
        // The loop above sets the options value aside before its own ';' test, so the test is made
        // here on the joined text.
        if (serverOptions.find(';') != std::string::npos) {
            error = "[RESULTS_DB]: the value of options holds a ';'";
            return false;
        }
        extra << QStringLiteral("options=") + Quoted(serverOptions);
    }
    // Must come before open, as Qt reads the connect options when it connects.
    db.setConnectOptions(extra.join(u';'));
    if (!db.open()) {
        error = ErrorText(db.lastError());
        return false;
    }
    return true;
}

// Gives the file descriptor under the connection, or -1 when there is none to give. libpq still
// owns the descriptor: it must not be closed by the caller, and it is out of date once the
// connection closes.
int LineConnectionSocket(const QString& name) {
    // The false keeps Qt from opening the connection as a side effect of looking it up.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isValid() || !db.isOpen() || db.driver() == nullptr) {
        return -1;
    }
    const QVariant handle = db.driver()->handle();
    // The driver's handle is libpq's connection (its type named "PGconn*" or, by its
    // structure's name, "pg_conn*").
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "PGconn*") != 0 &&
                              qstrcmp(handle.typeName(), "pg_conn*") != 0)) {
        return -1;
    }
    // The variant holds the pointer itself, so constData is the address of a pointer and has to be
    // read through once more. The type name test above is what makes this cast valid.
    PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
    return connection != nullptr ? PQsocket(connection) : -1;
}

bool EnsureLineSchema(const QString& name, std::string& error) {
    QSqlError failure;
    if (!UpdateSchema(QSqlDatabase::database(name, false), ResultsDialect::LinePostgres, failure)) {
        error = "cannot bring the line database's tables up to date: " + ErrorText(failure);
        return false;
    }
    return true;
}

// Can be repeated for the same run: a second call finds the run row in place, adds nothing and
// returns true. The caller may therefore send a run again when it does not know whether the last
// attempt got through.
bool UploadRun(const QString& name, const RunRecord& run, std::string& error) {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.transaction()) {
        error = ErrorText(db.lastError());
        return false;
    }
    // Takes the error's text before rolling back and returns false, so a failed statement can
    // leave the function in a single return.
    auto fail = [&](const QSqlError& failure) {
        error = ErrorText(failure);
        db.rollback();
        return false;
    };
    const QVariant runId = LineText(run.strRunId);
    const QVariant noText{QMetaType(QMetaType::QString)};

    QSqlQuery insertRun(db);
    insertRun.prepare(RunInsertSql(ResultsDialect::LinePostgres));
    BindRunColumns(insertRun, run, ResultsDialect::LinePostgres);
    if (!insertRun.exec()) {
        return fail(insertRun.lastError());
    }
    // The run row goes in first since its row count decides whether anything else is to be sent.
    // As the parts are committed together, a run row already there stands for a complete run.
    if (insertRun.numRowsAffected() == 0) {
        // Sent before: the line database holds it with its steps and failures.
        if (!db.commit()) {
            error = ErrorText(db.lastError());
            return false;
        }
        return true;
    }

    for (std::size_t first = 0; first < run.vecSteps.size(); first += kStepRowsPerInsert) {
        // The last statement carries what is left: 150 steps go as 64, 64 and 22 rows. A run
        // without steps skips the loop.
        const std::size_t rows =
            std::min<std::size_t>(kStepRowsPerInsert, run.vecSteps.size() - first);
        QString sql = QStringLiteral(
            "INSERT INTO kov.steps (run_id, seq, step, result, comment, elapsed_ms) VALUES ");
        for (std::size_t i = 0; i < rows; ++i) {
            sql += i == 0 ? QStringLiteral("(?, ?, ?, ?, ?, ?)")
                          : QStringLiteral(", (?, ?, ?, ?, ?, ?)");
        }
        QSqlQuery insertSteps(db);
        insertSteps.prepare(sql);
        // The values must be bound row by row in the order of the column list, because the
        // placeholders are matched by position.
        for (std::size_t i = 0; i < rows; ++i) {
            const StepRecord& step = run.vecSteps[first + i];
            insertSteps.addBindValue(runId);
            insertSteps.addBindValue(step.nSeq);
            insertSteps.addBindValue(LineText(step.strStep));
            insertSteps.addBindValue(LineText(step.strResult));
            insertSteps.addBindValue(LineText(step.strComment));
            insertSteps.addBindValue(static_cast<qlonglong>(step.nElapsedMs));
        }
        if (!insertSteps.exec()) {
            return fail(insertSteps.lastError());
        }
    }

    // Node failures go in one statement per step: three arrays of numbers, unnested side by
    // side. Only digits, '-' and commas make up the arrays' texts, and they are bound like
    // every other value.
    struct StepArrays {
        // Lists of numbers kept in step: the same position in all three belongs to one failure.
        // Failures (1, 2, 0) and (3, 4, -5) give 1,3 and 2,4 and 0,-5.
        std::string xs, ys, values;
    };
    std::vector<std::pair<std::string, StepArrays>> byStep;
    for (const NodeFailure& f : run.vecNodeFailures) {
        auto found = std::find_if(byStep.begin(), byStep.end(),
                                  [&](const auto& entry) { return entry.first == f.strStep; });
        if (found == byStep.end()) {
            byStep.push_back({f.strStep, {}});
            // push_back may move the vector's storage, so the iterator is taken anew and not
            // reused.
            found = byStep.end() - 1;
        }
        StepArrays& arrays = found->second;
        // Looking at xs alone is enough, as the three texts grow together.
        const char* separator = arrays.xs.empty() ? "" : ",";
        arrays.xs += separator + std::to_string(f.nX);
        arrays.ys += separator + std::to_string(f.nY);
        arrays.values += separator + std::to_string(f.nValue);
    }
    for (const auto& [step, arrays] : byStep) {
        QSqlQuery insertFailures(db);
        // The three arrays have equal length, so PostgreSQL pairs their elements into one row per
        // failure, with the run and step repeated on each. The number of bound values stays at
        // five however many failures there are.
        insertFailures.prepare(
            QStringLiteral("INSERT INTO kov.node_failures (run_id, step, x, y, value) SELECT ?, ?, "
                           "unnest(CAST(? AS integer[])), unnest(CAST(? AS integer[])), "
                           "unnest(CAST(? AS bigint[]))"));
        insertFailures.addBindValue(runId);
        insertFailures.addBindValue(LineText(step));
        // Braces make the list a PostgreSQL array literal, such as {1,3}, which the CAST in the
        // statement turns into numbers.
        insertFailures.addBindValue(QString::fromStdString("{" + arrays.xs + "}"));
        insertFailures.addBindValue(QString::fromStdString("{" + arrays.ys + "}"));
        insertFailures.addBindValue(QString::fromStdString("{" + arrays.values + "}"));
        if (!insertFailures.exec()) {
            return fail(insertFailures.lastError());
        }
    }
    if (!run.vecMeasurements.empty()) {
        QSqlQuery insertMeasurement(db);
        // Prepared once and executed for each measurement with new values, which spares parsing
        // the statement again.
        insertMeasurement.prepare(MeasurementInsertSql(ResultsDialect::LinePostgres));
        for (const MeasurementRecord& measurement : run.vecMeasurements) {
            BindMeasurement(insertMeasurement, runId, measurement, ResultsDialect::LinePostgres);
            if (!insertMeasurement.exec()) {
                return fail(insertMeasurement.lastError());
            }
        }
    }
    // Nothing counts as stored until this succeeds, so true is returned after the commit and not
    // before.
    if (!db.commit()) {
        error = ErrorText(db.lastError());
        return false;
    }
    return true;
}
