// Texts and numbers between the records and Qt SQL's values. Every value of a record goes
// into a statement as a bound parameter made here; no value is ever pasted into SQL text.
#pragma once

#include <QByteArray>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include <string>
#include <string_view>
#include <vector>

#include "results/results_schema.h"
#include "results/run_record.h"

class QSqlDatabase;
class QSqlQuery;

// True when the bytes are well-formed UTF-8.
bool IsUtf8(std::string_view bytes);

// A text for the local store: UTF-8 text as a text value; bytes that are not UTF-8 as a
// blob, so that SQLite keeps them exactly as they came.
QVariant LocalText(const std::string& text);
// A text for the line database: PostgreSQL text holds neither NUL nor bytes that are not
// UTF-8; each such byte becomes U+FFFD, everything else is kept exactly.
QVariant LineText(const std::string& text);
// The column value back as the bytes that went in (text or blob); "" for NULL.
std::string TextOf(const QVariant& value);

// The database's own text of the error (the driver's when there is none), on one line.
std::string ErrorText(const QSqlError& error);

// A connection name no other connection of the process uses.
QString NewConnectionName(const char* purpose);

// Whether the local store holds a table (a store written by an older station may lack one).
bool LocalHasTable(const QSqlDatabase& db, const char* table);
// The node maps of one run of the local store (none when its store has no node_maps table).
bool ReadLocalNodeMaps(const QSqlDatabase& db, const std::string& runId,
                       std::vector<NodeMapRecord>& out, std::string& error);

// The INSERT of one runs row, every value a placeholder named after its column; the line
// database's statement adds ON CONFLICT (run_id) DO NOTHING.
QString RunInsertSql(ResultsDialect dialect);
// Binds every column of that statement by name.
void BindRunColumns(QSqlQuery& query, const RunRecord& run, ResultsDialect dialect);

// The INSERT of one measurements row, and the binding of its values by name.
QString MeasurementInsertSql(ResultsDialect dialect);
void BindMeasurement(QSqlQuery& query, const QVariant& runId, const MeasurementRecord& measurement,
                     ResultsDialect dialect);

// What of the newer parts of the schema a store being read holds (a store of an older
// station read without changing it lacks them).
struct RunColumnsPresent {
    bool bRunDetails = true;   // runs.socket, runs.host, runs.config_sha256
    bool bMeasurements = true; // the measurements table
};

// One run's whole record from either store, columns read by name; false with an empty
// error when the store holds no such run. The one reading of a run: the read API and the
// local store (the uploader's read) both come here.
bool ReadRunRecord(const QSqlDatabase& db, ResultsDialect dialect, const RunColumnsPresent& present,
                   const std::string& runId, RunRecord& out, std::string& error);
