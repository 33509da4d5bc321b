// The line database (PostgreSQL through Qt SQL's QPSQL driver): opening a connection from the
// options of a connection string, creating the schema where it is missing, and sending one
// run. Used by the uploader thread and by the read API.
//
// Threading: a connection belongs to the thread that opened it.
#pragma once

#include <QString>

#include <string>

#include "results/line_config.h"
#include "results/run_record.h"

// Seconds a connection attempt may take when the connection string sets no
// connect_timeout: libpq itself would wait for ever.
inline constexpr int kLineConnectTimeoutSeconds = 10;

// Adds a QPSQL connection named name and opens it; false with the reason (the connection
// stays added: remove it with QSqlDatabase::removeDatabase either way).
bool OpenLineConnection(const QString& name, const ConnOptions& options, std::string& error);

// Creates schema kov and its tables when any of them is missing (under an advisory lock, so
// that stations starting together do not race); nothing when all are there, so a role
// without CREATE rights works on tables a DBA made.
bool EnsureLineSchema(const QString& name, std::string& error);

// Sends one run in one transaction: INSERT ... ON CONFLICT (run_id) DO NOTHING, and its
// steps and node failures only when the run row was new, so a run sent twice (the station
// stopped before it noted the upload) is stored once. true when the run is in the line
// database afterwards.
bool UploadRun(const QString& name, const RunRecord& run, std::string& error);
