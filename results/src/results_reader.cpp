/*
 * Reads stored runs, with their steps, measurements and node failures, from either the local
 * SQLite store or the line's PostgreSQL database. OpenLocal and OpenLine check that the needed
 * tables exist and hand out a reader that owns a named Qt connection until it is destroyed. On
 * construction the reader probes which optional columns and tables are there, and the queries
 * leave out what is missing. WhereClause writes a filter's placeholders and BindFilter supplies
 * their values, so the two must agree in order and number. Query methods return false with an
 * error text when the database fails, and rows may have been handed over before that.
 */
#include "results/results_reader.h"

#include <algorithm>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "results/iso_time.h"
#include "results/line_config.h"
#include "results/line_database.h"
#include "sql_values.h"

namespace {

namespace fs = std::filesystem;

// The length is passed along because a string_view need not end in a null character.
QString Sql(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString MeasurementsTableOf(ResultsDialect dialect) {
    return Sql(MeasurementsTable(dialect));
}

// NULL and text that is no number both come back empty: "12.5" gives 12.5, "abc" gives nothing.
// That keeps a missing limit apart from a limit of 0.
std::optional<double> RealOf(const QVariant& value) {
    if (value.isNull()) {
        return std::nullopt;
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

void RemoveConnection(const QString& name) {
    {
        // The scope ends the handle before removeDatabase, which complains while a handle to the
        // connection is still alive.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid()) {
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

// Expects name to be an open connection and takes it over: the destructor closes and removes it.
ResultsReader::ResultsReader(QString name, ResultsDialect dialect)
    : m_strName(std::move(name)), m_dialect(dialect) {
    ProbeColumns();
}

// A store written before runs kept their socket and measured values still reads: those
// parts are simply empty.
void ResultsReader::ProbeColumns() {
    QSqlQuery probe(QSqlDatabase::database(m_strName, false));
    const bool local = m_dialect == ResultsDialect::LocalSqlite;
    // The condition lets no row through, so a probe only tests whether the names resolve.
    // PostgreSQL takes no integer as a condition, SQLite takes 0.
    const QString none = local ? QStringLiteral(" WHERE 0") : QStringLiteral(" WHERE false");
    m_bHasSocket =
        probe.exec(QStringLiteral("SELECT socket FROM ") + Sql(RunsTable(m_dialect)) + none);
    // Probed apart from socket alone, since a store may have that column without the other two. A
    // store that passes this probe has passed the one before as well.
    m_bHasRunDetails = probe.exec(QStringLiteral("SELECT socket, host, config_sha256 FROM ") +
                                  Sql(RunsTable(m_dialect)) + none);
    m_bHasMeasurements =
        probe.exec(QStringLiteral("SELECT run_id, step, name, value, low, high, ok FROM ") +
                   MeasurementsTableOf(m_dialect) + none);
}

ResultsReader::~ResultsReader() {
    RemoveConnection(m_strName);
}

std::unique_ptr<ResultsReader> ResultsReader::OpenLocal(const fs::path& file, std::string& error) {
    std::error_code fsError;
    // Turns away a missing file or a directory before a connection is registered, so there is
    // nothing to clean up on this path.
    if (!fs::is_regular_file(file, fsError)) {
        error = "no results store at " + file.string();
        return nullptr;
    }
    const QString name = NewConnectionName("reader");
    // Failures are gathered here and handled after the scope, when db and the probe query are gone
    // and the connection can be removed.
    std::string failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (!db.isValid()) {
            failure = "the Qt SQLite driver (QSQLITE) is not installed";
        } else {
            db.setDatabaseName(QString::fromStdString(file.string()));
            // Reads wait up to 10 s for a lock held by a writer instead of failing at once, and
            // the store cannot be changed through this connection.
            db.setConnectOptions(
                QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000;QSQLITE_OPEN_READONLY"));
            if (!db.open()) {
                failure = file.string() + ": " + ErrorText(db.lastError());
            }
        }
        if (failure.empty()) {
            // SQLite opens a file without looking at its content, so a file of another kind shows
            // up only at the first query. The measurements table is not demanded here;
            // ProbeColumns treats it as optional.
            QSqlQuery probe(db);
            for (const char* table : {"runs", "steps", "node_failures", "pending_logs"}) {
                if (!probe.exec(QStringLiteral("SELECT count(*) FROM %1 WHERE 0")
                                    .arg(QLatin1String(table)))) {
                    failure = file.string() + " is not a results store (" +
                              ErrorText(probe.lastError()) + ")";
                    break;
                }
            }
        }
    }
    if (!failure.empty()) {
        RemoveConnection(name);
        error = failure;
        return nullptr;
    }
    return std::unique_ptr<ResultsReader>(new ResultsReader(name, ResultsDialect::LocalSqlite));
}

std::unique_ptr<ResultsReader> ResultsReader::OpenLine(const std::string& connInfo,
                                                       std::string& error) {
    ConnOptions options;
    if (!ParseConnInfo(connInfo, options, error)) {
        error = "not a connection string: " + error;
        return nullptr;
    }
    // Refused before a connection is tried, so such a string never gets as far as the driver.
    if (HasPassword(options)) {
        error = "put the database password in the pgpass file, not in the connection string";
        return nullptr;
    }
    const QString name = NewConnectionName("reader");
    std::string failure;
    if (!OpenLineConnection(name, options, failure)) {
        // The name may be registered even though opening failed; RemoveConnection copes with both
        // cases.
        RemoveConnection(name);
        error = failure;
        return nullptr;
    }
    {
        QSqlQuery probe(QSqlDatabase::database(name, false));
        // There is no pending_logs here: WhereClause asks for that table in the local store only.
        for (const char* table : {"kov.runs", "kov.steps", "kov.node_failures"}) {
            if (!probe.exec(QStringLiteral("SELECT count(*) FROM %1 WHERE false")
                                .arg(QLatin1String(table)))) {
                failure = "the line database holds no results tables (" +
                          ErrorText(probe.lastError()) + ")";
                break;
            }
        }
    }
    if (!failure.empty()) {
        RemoveConnection(name);
        error = failure;
        return nullptr;
    }
    return std::unique_ptr<ResultsReader>(new ResultsReader(name, ResultsDialect::LinePostgres));
}

// Builds the condition on the runs table under the given alias, with a leading " WHERE ", or an
// empty string when there is no term. Values never enter the text; they become placeholders. A
// term added, removed or moved here needs the same change in BindFilter.
QString ResultsReader::WhereClause(const RunFilter& filter, const char* alias) const {
    const bool local = m_dialect == ResultsDialect::LocalSqlite;
    const QString a = QLatin1String(alias);
    QStringList terms;
    // Times are bound as text. PostgreSQL needs the cast to compare them as points in time, while
    // SQLite compares the stored text itself.
    const QString time = local ? QStringLiteral("?") : QStringLiteral("CAST(? AS timestamptz)");
    if (filter.nSinceMs) {
        terms << a + QStringLiteral(".started_at >= ") + time;
    }
    // The range includes its start and excludes its end, so with the ranges 0 to 1000 and 1000 to
    // 2000 a run started at 1000 falls into the second one only.
    if (filter.nUntilMs) {
        terms << a + QStringLiteral(".started_at < ") + time;
    }
    if (filter.strStation) {
        terms << a + QStringLiteral(".station = ?");
    }
    if (filter.strSocket) {
        // A store written before runs kept their socket holds no run of any socket.
        terms << (m_bHasSocket ? a + QStringLiteral(".socket = ?")
                               : (local ? QStringLiteral("0") : QStringLiteral("false")));
    }
    if (filter.strBarcode) {
        terms << a + QStringLiteral(".barcode = ?");
    }
    if (filter.strFirmware) {
        terms << a + QStringLiteral(".fw_version = ?");
    }
    if (filter.strVerdict) {
        terms << a + QStringLiteral(".verdict = ?");
    }
    // Locally, a run stays hidden as long as its log is pending. This term is added whatever the
    // filter holds, so only the PostgreSQL clause can be empty.
    if (local) {
        terms << QStringLiteral("NOT EXISTS (SELECT 1 FROM pending_logs p WHERE p.run_id = ") + a +
                     QStringLiteral(".run_id)");
    }
    return terms.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

// Adds the values by position, in the order WhereClause wrote them. A filter with station and
// verdict gives "station = ? AND verdict = ?", so the station must be bound first. Called after
// prepare, since the values belong to the prepared statement.
void ResultsReader::BindFilter(QSqlQuery& query, const RunFilter& filter) const {
    const bool local = m_dialect == ResultsDialect::LocalSqlite;
    if (filter.nSinceMs) {
        query.addBindValue(QString::fromStdString(IsoUtcText(*filter.nSinceMs)));
    }
    if (filter.nUntilMs) {
        query.addBindValue(QString::fromStdString(IsoUtcText(*filter.nUntilMs)));
    }
    if (filter.strStation) {
        query.addBindValue(local ? LocalText(*filter.strStation) : LineText(*filter.strStation));
    }
    if (filter.strSocket && m_bHasSocket) {
        query.addBindValue(local ? LocalText(*filter.strSocket) : LineText(*filter.strSocket));
    }
    // The order of this list is the order of the last three placeholders in WhereClause.
    for (const auto* text : {&filter.strBarcode, &filter.strFirmware, &filter.strVerdict}) {
        if (text->has_value()) {
            query.addBindValue(local ? LocalText(**text) : LineText(**text));
        }
    }
}

bool ResultsReader::ForEachRun(const RunFilter& filter,
                               const std::function<void(const RunRow&)>& visit,
                               std::string& error) {
    const bool local = m_dialect == ResultsDialect::LocalSqlite;
    // Whole milliseconds since the epoch. The cast alone would round, so 1234.7 would become 1235;
    // floor gives 1234.
    const QString started = local ? QStringLiteral("r.started_at")
                                  : QStringLiteral("CAST(floor(EXTRACT(EPOCH FROM r.started_at) "
                                                   "* 1000) AS bigint)");
    const QString ended = local ? QStringLiteral("r.ended_at")
                                : QStringLiteral("CAST(floor(EXTRACT(EPOCH FROM r.ended_at) * "
                                                 "1000) AS bigint)");
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    // Lets Qt drop rows already passed instead of keeping the whole result in memory.
    query.setForwardOnly(true);
    // Columns are read by position below. NULL stands in for a missing socket column so that
    // position 12 exists in either case. The run id at the end of the sort keys fixes the order of
    // runs with equal times.
    query.prepare(
        QStringLiteral("SELECT r.run_id, r.station, ") + started + QStringLiteral(", ") + ended +
        QStringLiteral(", r.barcode, r.verdict, r.failed_step, r.failed_comment, "
                       "r.panel_x, r.panel_y, r.fw_version, r.log_file, ") +
        (m_bHasSocket ? QStringLiteral("r.socket") : QStringLiteral("NULL")) +
        QStringLiteral(" FROM ") + Sql(RunsTable(m_dialect)) + QStringLiteral(" r") +
        WhereClause(filter, "r") + QStringLiteral(" ORDER BY r.started_at, r.ended_at, r.run_id"));
    BindFilter(query, filter);
    if (!query.exec()) {
        error = ErrorText(query.lastError());
        return false;
    }
    // One row object is filled again and again, so a visitor must copy what it wants to keep
    // beyond its call.
    RunRow row;
    while (query.next()) {
        row.strRunId = TextOf(query.value(0));
        row.strStation = TextOf(query.value(1));
        if (local) {
            // A time that cannot be parsed becomes 0 and does not end the listing.
            row.nStartedAtMs = ParseIsoUtc(TextOf(query.value(2))).value_or(0);
            row.nEndedAtMs = ParseIsoUtc(TextOf(query.value(3))).value_or(0);
        } else {
            row.nStartedAtMs = query.value(2).toLongLong();
            row.nEndedAtMs = query.value(3).toLongLong();
        }
        row.strBarcode = TextOf(query.value(4));
        row.strVerdict = TextOf(query.value(5));
        // Keeps a run without a failed step (NULL) apart from one whose failed step is an empty
        // text.
        row.bHasFailedStep = !query.value(6).isNull();
        row.strFailedStep = TextOf(query.value(6));
        row.strFailedComment = TextOf(query.value(7));
        row.nPanelX = query.value(8).toInt();
        row.nPanelY = query.value(9).toInt();
        row.strFwVersion = TextOf(query.value(10));
        row.strLogFile = TextOf(query.value(11));
        row.strSocket = TextOf(query.value(12));
        visit(row);
    }
    // next() returns false at the end and on an error alike; only lastError tells a complete
    // listing from one that broke off.
    if (query.lastError().isValid()) {
        error = ErrorText(query.lastError());
        return false;
    }
    return true;
}

// "<table> <alias>" joined with the runs of the selection; without a selection no join: a
// row of a run that is not there (yet) is only one whose log is pending.
QString ResultsReader::RowsOfSelectedRuns(std::string_view table, const char* alias,
                                          const RunFilter& filter) const {
    const QString a = QLatin1String(alias);
    // Must name each filter field that WhereClause turns into a placeholder. If one were left out,
    // the query would lack the placeholder for a value BindFilter still binds.
    const bool selects = filter.nSinceMs || filter.nUntilMs || filter.strStation ||
                         filter.strSocket || filter.strBarcode || filter.strFirmware ||
                         filter.strVerdict;
    // The returned text may already end in a WHERE clause, so callers add GROUP BY after it but no
    // further condition.
    if (selects) {
        return Sql(table) + QStringLiteral(" ") + a + QStringLiteral(" JOIN ") +
               Sql(RunsTable(m_dialect)) + QStringLiteral(" r ON r.run_id = ") + a +
               QStringLiteral(".run_id") + WhereClause(filter, "r");
    }
    // The pending check works on the table's own run_id, which spares the join with runs.
    if (m_dialect == ResultsDialect::LocalSqlite) {
        return Sql(table) + QStringLiteral(" ") + a +
               QStringLiteral(" WHERE NOT EXISTS (SELECT 1 FROM pending_logs p WHERE p.run_id = ") +
               a + QStringLiteral(".run_id)");
    }
    return Sql(table) + QStringLiteral(" ") + a;
}

// Joins the number of visible runs and the latest end time into a text to compare for equality
// with an earlier one. A run that arrives late with an older end time still changes the count.
bool ResultsReader::ChangeToken(std::string& token, std::string& error) {
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT count(*), max(r.ended_at) FROM ") +
                  Sql(RunsTable(m_dialect)) + QStringLiteral(" r") + WhereClause({}, "r"));
    // An aggregate without GROUP BY gives one row even when there are no runs; max is then NULL
    // and the token is "0/".
    if (!query.exec() || !query.next()) {
        error = ErrorText(query.lastError());
        return false;
    }
    token = query.value(0).toString().toStdString() + "/" + query.value(1).toString().toStdString();
    return true;
}

bool ResultsReader::ForEachStepTime(const RunFilter& filter,
                                    const std::function<void(const StepTimeRow&)>& visit,
                                    std::string& error) {
    // Step times are whole milliseconds that repeat: counted per value in the database, a
    // hundred thousand runs come back as a few thousand rows.
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    query.setForwardOnly(true);
    // A step that took 120 ms in three runs comes back as one row with nElapsedMs 120 and nCount
    // 3. min(s.seq) is taken per step and time, so rows of the same step can carry different nSeq
    // values. The rows come in no particular order.
    query.prepare(QStringLiteral("SELECT s.step, min(s.seq), s.elapsed_ms, count(*) FROM ") +
                  RowsOfSelectedRuns(StepsTable(m_dialect), "s", filter) +
                  QStringLiteral(" GROUP BY s.step, s.elapsed_ms"));
    BindFilter(query, filter);
    if (!query.exec()) {
        error = ErrorText(query.lastError());
        return false;
    }
    StepTimeRow row;
    while (query.next()) {
        row.strStep = TextOf(query.value(0));
        row.nSeq = query.value(1).toInt();
        row.nElapsedMs = query.value(2).toLongLong();
        row.nCount = query.value(3).toLongLong();
        visit(row);
    }
    if (query.lastError().isValid()) {
        error = ErrorText(query.lastError());
        return false;
    }
    return true;
}

bool ResultsReader::MeasurementSummaries(const RunFilter& filter,
                                         std::vector<MeasurementSummary>& out, std::string& error) {
    out.clear();
    // A store without measurements is no error: the result is empty and the call succeeds.
    if (!m_bHasMeasurements) {
        return true;
    }
    // One pass in the database: a value and its square summed per figure. Values of a figure
    // lie far closer together than the precision of a double would need for the difference
    // of the two sums to lose its digits.
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    query.setForwardOnly(true);
    // sum(1 - m.ok) counts the failed values, which relies on ok being stored as 0 or 1.
    query.prepare(QStringLiteral("SELECT m.step, m.name, count(*), sum(m.value), "
                                 "sum(m.value * m.value), sum(1 - m.ok) FROM ") +
                  RowsOfSelectedRuns(MeasurementsTableOf(m_dialect).toStdString(), "m", filter) +
                  QStringLiteral(" GROUP BY m.step, m.name"));
    BindFilter(query, filter);
    if (!query.exec()) {
        error = ErrorText(query.lastError());
        return false;
    }
    while (query.next()) {
        MeasurementSummary summary;
        summary.strStep = TextOf(query.value(0));
        summary.strName = TextOf(query.value(1));
        summary.nCount = query.value(2).toLongLong();
        const double sum = query.value(3).toDouble();
        const double squares = query.value(4).toDouble();
        summary.nNotOk = query.value(5).toLongLong();
        if (summary.nCount > 0) {
            summary.fMean = sum / static_cast<double>(summary.nCount);
            // Sum of squares minus sum times mean. For 2, 4 and 6 the sum is 12, the squares add
            // up to 56 and the mean is 4, giving 56 - 48 = 8, the same as 4 + 0 + 4. Rounding can
            // push a result near zero slightly below it; max stops that, as a later square root
            // would fail on it.
            summary.fSumSquaredDeviations = std::max(0.0, squares - sum * summary.fMean);
        }
        out.push_back(std::move(summary));
    }
    if (query.lastError().isValid()) {
        error = ErrorText(query.lastError());
        return false;
    }
    return true;
}

// Visits the measurements run by run, oldest run first. A latestRuns of 0 or less sets no limit on
// the runs.
bool ResultsReader::ForEachMeasurement(const RunFilter& filter, int latestRuns,
                                       const std::function<void(const MeasurementRow&)>& visit,
                                       std::string& error) {
    if (!m_bHasMeasurements) {
        return true;
    }
    const QString measurements = MeasurementsTableOf(m_dialect);
    const QString runs = Sql(RunsTable(m_dialect));
    QString since;
    if (latestRuns > 0) {
        // The start of the latest-th newest run of the selection, or every run when there are
        // fewer.
        since = QStringLiteral(" AND r.started_at >= COALESCE((SELECT q.started_at FROM ") + runs +
                QStringLiteral(" q") + WhereClause(filter, "q") +
                QStringLiteral(" ORDER BY q.started_at DESC LIMIT 1 OFFSET %1), r.started_at)")
                    .arg(latestRuns - 1);
    }
    QString where = WhereClause(filter, "r");
    // since begins with " AND", so there has to be a WHERE before it. The clause is empty only for
    // the line database with an empty filter.
    if (where.isEmpty()) {
        where = QStringLiteral(" WHERE 1 = 1");
    }
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    query.setForwardOnly(true);
    // Within a run, the figures in the order of its steps, then by name.
    query.prepare(QStringLiteral("SELECT m.run_id, m.step, m.name, m.value, m.low, m.high, m.ok "
                                 "FROM ") +
                  measurements + QStringLiteral(" m JOIN ") + runs +
                  QStringLiteral(" r ON r.run_id = m.run_id") + where + since +
                  QStringLiteral(" ORDER BY r.started_at, r.ended_at, r.run_id, (SELECT "
                                 "min(s.seq) FROM ") +
                  Sql(StepsTable(m_dialect)) +
                  QStringLiteral(" s WHERE s.run_id = m.run_id AND s.step = m.step), m.step, "
                                 "m.name"));
    BindFilter(query, filter);
    // The filter's placeholders now stand in the statement twice, in the outer condition and in
    // the subquery, so the values are bound twice. A filter with just a station gives two question
    // marks and two values.
    if (latestRuns > 0) {
        BindFilter(query, filter);
    }
    if (!query.exec()) {
        error = ErrorText(query.lastError());
        return false;
    }
    MeasurementRow row;
    while (query.next()) {
        row.strRunId = TextOf(query.value(0));
        row.strStep = TextOf(query.value(1));
        row.strName = TextOf(query.value(2));
        const std::optional<double> value = RealOf(query.value(3));
        if (!value) {
            continue; // a value that is no number measures nothing
        }
        row.fValue = *value;
        // A limit that is NULL stays empty, so a visitor can tell an open side from a limit of 0.
        row.fLow = RealOf(query.value(4));
        row.fHigh = RealOf(query.value(5));
        row.bOk = query.value(6).toInt() != 0;
        visit(row);
    }
    if (query.lastError().isValid()) {
        error = ErrorText(query.lastError());
        return false;
    }
    return true;
}

// Gives one row per stored node failure, newest run first, so a visitor that keeps the first few
// runs of a node has the latest ones. It joins the runs even without a filter, because the order
// needs their times.
bool ResultsReader::ForEachNodeFailureRun(
    const RunFilter& filter, const std::function<void(const NodeFailureRunRow&)>& visit,
    std::string& error) {
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT f.step, f.x, f.y, f.run_id FROM ") +
                  Sql(NodeFailuresTable(m_dialect)) + QStringLiteral(" f JOIN ") +
                  Sql(RunsTable(m_dialect)) + QStringLiteral(" r ON r.run_id = f.run_id") +
                  WhereClause(filter, "r") +
                  QStringLiteral(" ORDER BY r.started_at DESC, r.ended_at DESC, r.run_id DESC"));
    BindFilter(query, filter);
    if (!query.exec()) {
        error = ErrorText(query.lastError());
        return false;
    }
    NodeFailureRunRow row;
    while (query.next()) {
        row.strStep = TextOf(query.value(0));
        row.nX = query.value(1).toInt();
        row.nY = query.value(2).toInt();
        row.strRunId = TextOf(query.value(3));
        visit(row);
    }
    if (query.lastError().isValid()) {
        error = ErrorText(query.lastError());
        return false;
    }
    return true;
}

bool ResultsReader::CountNodeFailures(const RunFilter& filter, std::vector<NodeFailureCount>& out,
                                      std::string& error) {
    out.clear();
    QSqlQuery query(QSqlDatabase::database(m_strName, false));
    query.setForwardOnly(true);
    const QString socket = m_bHasSocket ? QStringLiteral("r.socket") : QStringLiteral("NULL");
    // One row per station, socket, step and node: a node that failed once in each of three runs on
    // the same station and socket gives a count of 3. The socket comes last, at position 5, after
    // the count.
    query.prepare(QStringLiteral("SELECT r.station, f.step, f.x, f.y, count(*), ") + socket +
                  QStringLiteral(" FROM ") + Sql(NodeFailuresTable(m_dialect)) +
                  QStringLiteral(" f JOIN ") + Sql(RunsTable(m_dialect)) +
                  QStringLiteral(" r ON r.run_id = f.run_id") + WhereClause(filter, "r") +
                  QStringLiteral(" GROUP BY r.station, ") +
                  (m_bHasSocket ? QStringLiteral("r.socket, ") : QString()) +
                  QStringLiteral("f.step, f.x, f.y"));
    BindFilter(query, filter);
    if (!query.exec()) {
        error = ErrorText(query.lastError());
        return false;
    }
    while (query.next()) {
        NodeFailureCount count;
        count.strStation = TextOf(query.value(0));
        count.strStep = TextOf(query.value(1));
        count.nX = query.value(2).toInt();
        count.nY = query.value(3).toInt();
        count.nCount = query.value(4).toLongLong();
        count.strSocket = TextOf(query.value(5));
        out.push_back(std::move(count));
    }
    return true;
}

// Passes on what the probes found, so that ReadRunRecord does not ask for columns this store
// lacks.
bool ResultsReader::ReadRun(const std::string& runId, RunRecord& out, std::string& error) {
    RunColumnsPresent present;
    present.bRunDetails = m_bHasRunDetails;
    present.bMeasurements = m_bHasMeasurements;
    return ReadRunRecord(QSqlDatabase::database(m_strName, false), m_dialect, present, runId, out,
                         error);
}

// Fills out with one run and its parts. False with an empty error means there is no such run;
// false with a text means a query failed, and out may then be partly filled. Unlike the listings,
// it does not leave out a run whose log is pending.
bool ReadRunRecord(const QSqlDatabase& db, ResultsDialect dialect, const RunColumnsPresent& present,
                   const std::string& runId, RunRecord& out, std::string& error) {
    // Clears leftovers of an earlier run, so parts that are not read below are empty.
    out = RunRecord{};
    error.clear();
    const bool local = dialect == ResultsDialect::LocalSqlite;
    const QVariant id = local ? LocalText(runId) : LineText(runId);
    QStringList columns;
    for (const std::string_view name : kRunColumnNames) {
        const QString column =
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        const bool detail = name == "socket" || name == "host" || name == "config_sha256";
        if (detail && !present.bRunDetails) {
            // The alias keeps the name, because the values are fetched by column name further
            // down. The converted times need one for the same reason.
            columns << QStringLiteral("NULL AS ") + column;
        } else if (!local && IsRunTimeColumn(name)) {
            columns << QStringLiteral("CAST(floor(EXTRACT(EPOCH FROM ") + column +
                           QStringLiteral(") * 1000) AS bigint) AS ") + column;
        } else {
            columns << column;
        }
    }
    QSqlQuery run(db);
    run.setForwardOnly(true);
    run.prepare(QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) +
                QStringLiteral(" FROM ") + Sql(RunsTable(dialect)) +
                QStringLiteral(" WHERE run_id = ?"));
    run.addBindValue(id);
    if (!run.exec()) {
        error = ErrorText(run.lastError());
        return false;
    }
    // No row and no error: the empty error text is what tells the caller the run does not exist.
    if (!run.next()) {
        return false;
    }
    const auto text = [&run](const char* column) {
        return TextOf(run.value(QLatin1String(column)));
    };
    // Gives milliseconds for both dialects: local text is parsed, with 0 when that fails, while
    // the line query has converted the time already.
    const auto time = [&](const char* column) {
        return local ? ParseIsoUtc(text(column)).value_or(0)
                     : run.value(QLatin1String(column)).toLongLong();
    };
    out.strRunId = text("run_id");
    out.strStation = text("station");
    out.nStartedAtMs = time("started_at");
    out.nEndedAtMs = time("ended_at");
    out.strBarcode = text("barcode");
    out.strVerdict = text("verdict");
    out.bHasFailedStep = !run.value(QStringLiteral("failed_step")).isNull();
    out.strFailedStep = text("failed_step");
    out.strFailedComment = text("failed_comment");
    out.strFwVersion = text("fw_version");
    out.strBootVersion = text("boot_version");
    out.nPanelX = run.value(QStringLiteral("panel_x")).toInt();
    out.nPanelY = run.value(QStringLiteral("panel_y")).toInt();
    out.strLogFile = text("log_file");
    // On NULL, strSocket keeps the default that RunRecord gives it.
    if (!run.value(QStringLiteral("socket")).isNull()) {
        out.strSocket = text("socket");
    }
    out.strHost = text("host");
    out.strConfigSha256 = text("config_sha256");

    QSqlQuery steps(db);
    steps.setForwardOnly(true);
    steps.prepare(QStringLiteral("SELECT seq, step, result, comment, elapsed_ms FROM ") +
                  Sql(StepsTable(dialect)) + QStringLiteral(" WHERE run_id = ? ORDER BY seq"));
    steps.addBindValue(id);
    if (!steps.exec()) {
        error = ErrorText(steps.lastError());
        return false;
    }
    while (steps.next()) {
        StepRecord step;
        step.nSeq = steps.value(QStringLiteral("seq")).toInt();
        step.strStep = TextOf(steps.value(QStringLiteral("step")));
        step.strResult = TextOf(steps.value(QStringLiteral("result")));
        step.strComment = TextOf(steps.value(QStringLiteral("comment")));
        step.nElapsedMs = steps.value(QStringLiteral("elapsed_ms")).toLongLong();
        out.vecSteps.push_back(std::move(step));
    }
    // The local store keeps failures in the order they were written; the line database has
    // no such order, so they come sorted.
    QSqlQuery failures(db);
    failures.setForwardOnly(true);
    // Sorted means by step, then row by row: x 1, y 0 comes before x 0, y 1.
    failures.prepare(QStringLiteral("SELECT step, x, y, value FROM ") +
                     Sql(NodeFailuresTable(dialect)) +
                     (local ? QStringLiteral(" WHERE run_id = ? ORDER BY rowid")
                            : QStringLiteral(" WHERE run_id = ? ORDER BY step, y, x")));
    failures.addBindValue(id);
    if (!failures.exec()) {
        error = ErrorText(failures.lastError());
        return false;
    }
    while (failures.next()) {
        NodeFailure failure;
        failure.strStep = TextOf(failures.value(QStringLiteral("step")));
        failure.nX = failures.value(QStringLiteral("x")).toInt();
        failure.nY = failures.value(QStringLiteral("y")).toInt();
        failure.nValue = failures.value(QStringLiteral("value")).toLongLong();
        out.vecNodeFailures.push_back(std::move(failure));
    }
    // Without the table the list stays empty and the read still succeeds.
    if (present.bMeasurements) {
        QSqlQuery measurements(db);
        measurements.setForwardOnly(true);
        measurements.prepare(QStringLiteral("SELECT step, name, value, low, high, ok FROM ") +
                             Sql(MeasurementsTable(dialect)) +
                             QStringLiteral(" WHERE run_id = ? ORDER BY step, name"));
        measurements.addBindValue(id);
        if (!measurements.exec()) {
            error = ErrorText(measurements.lastError());
            return false;
        }
        while (measurements.next()) {
            MeasurementRecord measurement;
            measurement.strStep = TextOf(measurements.value(QStringLiteral("step")));
            measurement.strName = TextOf(measurements.value(QStringLiteral("name")));
            // A value that is no number is kept as 0 here, together with its limits and ok flag,
            // whereas ForEachMeasurement skips such a row.
            measurement.fValue = RealOf(measurements.value(QStringLiteral("value"))).value_or(0);
            measurement.fLow = RealOf(measurements.value(QStringLiteral("low")));
            measurement.fHigh = RealOf(measurements.value(QStringLiteral("high")));
            measurement.bOk = measurements.value(QStringLiteral("ok")).toInt() != 0;
            out.vecMeasurements.push_back(std::move(measurement));
        }
    }
    // Node maps are read from the local store only; for a run from the line database vecNodeMaps
    // stays empty. A failure here fails the whole read, although the other parts are already in
    // out.
    if (local && !ReadLocalNodeMaps(db, runId, out.vecNodeMaps, error)) {
        return false;
    }
    return true;
}
