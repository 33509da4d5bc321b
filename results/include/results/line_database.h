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

// What a connection of the station sets where the connection string sets none: libpq's TCP
// keepalives and tcp_user_timeout, so that a network path that went away ends the connection
// instead of TCP's quarter of an hour, and, for the uploader, a statement time-out on the
// server.
inline constexpr int kLineKeepaliveIdleSeconds = 10;
inline constexpr int kLineKeepaliveIntervalSeconds = 5;
inline constexpr int kLineKeepaliveCount = 3;
inline constexpr int kLineTcpUserTimeoutMs = 20000;
inline constexpr int kLineStatementTimeoutMs = 15000;

// Adds a QPSQL connection named name and opens it; false with the reason (the connection
// stays added: remove it with QSqlDatabase::removeDatabase either way). statementTimeoutMs > 0
// sets the server's statement_timeout unless the connection string's options set one.
bool OpenLineConnection(const QString& name, const ConnOptions& options, std::string& error,
                        int statementTimeoutMs = 0);

// The socket of the open connection name, or -1. The uploader shuts it down to end a
// statement whose answer does not come (a silent connection): the connection then fails at
// once, and nothing else ever touches the socket.
int LineConnectionSocket(const QString& name);

// Creates schema kov and its tables, or brings those of an older station up to date (under
// an advisory lock, so that stations starting together do not race); nothing when
// kov.schema records the current version, so a role without CREATE rights works on tables
// a DBA made (and recorded).
bool EnsureLineSchema(const QString& name, std::string& error);

// Sends one run in one transaction: INSERT ... ON CONFLICT (run_id) DO NOTHING, and its
// steps, node failures and measurements only when the run row was new, so a run sent twice (the
// station stopped before it noted the upload) is stored once. true when the run is in the line
// database afterwards.
bool UploadRun(const QString& name, const RunRecord& run, std::string& error);
