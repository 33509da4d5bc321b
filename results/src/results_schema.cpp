#include "results/results_schema.h"

#include <array>

namespace {

// Version 1: the tables of the first stations.
// pending_logs (local only): runs whose record was written just before their CSV log. The
// record joins the store's runs once the log is there; a run whose log never appeared is
// removed when the store is next opened by a station. Readers and the uploader skip them.
// pending_failures (local only): the node failures of such a run, one row per step holding
// a JSON array of [x, y, value]; they become rows of node_failures when the run joins.
constexpr std::array<std::string_view, 9> kLocalV1 = {
    "CREATE TABLE IF NOT EXISTS runs ("
    "run_id TEXT PRIMARY KEY, station TEXT NOT NULL, started_at TEXT NOT NULL, "
    "ended_at TEXT NOT NULL, barcode TEXT NOT NULL, "
    "verdict TEXT NOT NULL CHECK (verdict IN ('OK', 'NG')), failed_step TEXT, "
    "failed_comment TEXT, fw_version TEXT, boot_version TEXT, panel_x INTEGER, "
    "panel_y INTEGER, log_file TEXT, uploaded_at TEXT)",
    "CREATE TABLE IF NOT EXISTS steps ("
    "run_id TEXT NOT NULL, seq INTEGER NOT NULL, step TEXT NOT NULL, result TEXT NOT NULL, "
    "comment TEXT, elapsed_ms INTEGER, PRIMARY KEY (run_id, seq))",
    "CREATE TABLE IF NOT EXISTS node_failures ("
    "run_id TEXT NOT NULL, step TEXT NOT NULL, x INTEGER NOT NULL, y INTEGER NOT NULL, "
    "value INTEGER)",
    "CREATE TABLE IF NOT EXISTS pending_logs ("
    "run_id TEXT PRIMARY KEY, log_form INTEGER NOT NULL, prepared_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS pending_failures ("
    "run_id TEXT NOT NULL, step TEXT NOT NULL, triples TEXT NOT NULL)",
    // node_maps (local only): the raw maps a run's log does not print, as comma-separated
    // integers in node order.
    "CREATE TABLE IF NOT EXISTS node_maps ("
    "run_id TEXT NOT NULL, map TEXT NOT NULL, x_size INTEGER NOT NULL, "
    "y_size INTEGER NOT NULL, vals TEXT NOT NULL, PRIMARY KEY (run_id, map))",
    "CREATE INDEX IF NOT EXISTS node_failures_run ON node_failures (run_id)",
    "CREATE INDEX IF NOT EXISTS runs_started ON runs (started_at)",
    // The backlog of the uploader, oldest first, without a scan of every run.
    "CREATE INDEX IF NOT EXISTS runs_waiting ON runs (ended_at) WHERE uploaded_at IS NULL",
};

constexpr std::array<std::string_view, 6> kLineV1 = {
    "CREATE SCHEMA IF NOT EXISTS kov",
    "CREATE TABLE IF NOT EXISTS kov.runs ("
    "run_id text PRIMARY KEY, station text NOT NULL, started_at timestamptz NOT NULL, "
    "ended_at timestamptz NOT NULL, barcode text NOT NULL, "
    "verdict text NOT NULL CHECK (verdict IN ('OK', 'NG')), failed_step text, "
    "failed_comment text, fw_version text, boot_version text, panel_x integer, "
    "panel_y integer, log_file text)",
    "CREATE TABLE IF NOT EXISTS kov.steps ("
    "run_id text NOT NULL REFERENCES kov.runs (run_id) ON DELETE CASCADE, "
    "seq integer NOT NULL, step text NOT NULL, result text NOT NULL, comment text, "
    "elapsed_ms bigint, PRIMARY KEY (run_id, seq))",
    "CREATE TABLE IF NOT EXISTS kov.node_failures ("
    "run_id text NOT NULL REFERENCES kov.runs (run_id) ON DELETE CASCADE, "
    "step text NOT NULL, x integer NOT NULL, y integer NOT NULL, value bigint)",
    "CREATE INDEX IF NOT EXISTS node_failures_run ON kov.node_failures (run_id)",
    "CREATE INDEX IF NOT EXISTS runs_started ON kov.runs (started_at)",
};

// Version 2: each run's socket, host and configuration digest, and its measured values
// with the limits they were judged against (NULL where there is none; ok 1 or 0).
constexpr std::array<std::string_view, 1> kLocalV2 = {
    "CREATE TABLE IF NOT EXISTS measurements ("
    "run_id TEXT NOT NULL, step TEXT NOT NULL, name TEXT NOT NULL, value REAL NOT NULL, "
    "low REAL, high REAL, ok INTEGER NOT NULL CHECK (ok IN (0, 1)), "
    "PRIMARY KEY (run_id, step, name))",
};
constexpr std::array<SchemaColumn, 3> kLocalV2Columns = {{
    {"runs", "socket", "TEXT"},
    {"runs", "host", "TEXT"},
    {"runs", "config_sha256", "TEXT"},
}};

constexpr std::array<std::string_view, 1> kLineV2 = {
    "CREATE TABLE IF NOT EXISTS kov.measurements ("
    "run_id text NOT NULL REFERENCES kov.runs (run_id) ON DELETE CASCADE, "
    "step text NOT NULL, name text NOT NULL, value double precision NOT NULL, "
    "low double precision, high double precision, "
    "ok smallint NOT NULL CHECK (ok IN (0, 1)), PRIMARY KEY (run_id, step, name))",
};
constexpr std::array<SchemaColumn, 3> kLineV2Columns = {{
    {"runs", "socket", "text"},
    {"runs", "host", "text"},
    {"runs", "config_sha256", "text"},
}};

constexpr std::array<SchemaStep, 2> kLocalSteps = {{
    {1, kLocalV1, {}},
    {2, kLocalV2, kLocalV2Columns},
}};
constexpr std::array<SchemaStep, 2> kLineSteps = {{
    {1, kLineV1, {}},
    {2, kLineV2, kLineV2Columns},
}};

// The tables once every step has run.
constexpr std::array<std::string_view, 17> kRunsColumnsLocal = {
    "run_id",      "station",        "started_at", "ended_at",     "barcode",      "verdict",
    "failed_step", "failed_comment", "fw_version", "boot_version", "panel_x",      "panel_y",
    "log_file",    "uploaded_at",    "socket",     "host",         "config_sha256"};
constexpr std::array<std::string_view, 16> kRunsColumnsLine = {
    "run_id",      "station",        "started_at", "ended_at",     "barcode", "verdict",
    "failed_step", "failed_comment", "fw_version", "boot_version", "panel_x", "panel_y",
    "log_file",    "socket",         "host",       "config_sha256"};
constexpr std::array<std::string_view, 6> kStepsColumns = {"run_id", "seq",     "step",
                                                           "result", "comment", "elapsed_ms"};
constexpr std::array<std::string_view, 5> kNodeFailuresColumns = {"run_id", "step", "x", "y",
                                                                  "value"};
constexpr std::array<std::string_view, 7> kMeasurementsColumns = {"run_id", "step", "name", "value",
                                                                  "low",    "high", "ok"};
constexpr std::array<std::string_view, 3> kPendingLogsColumns = {"run_id", "log_form",
                                                                 "prepared_at"};
constexpr std::array<std::string_view, 3> kPendingFailuresColumns = {"run_id", "step", "triples"};
constexpr std::array<std::string_view, 5> kNodeMapsColumns = {"run_id", "map", "x_size", "y_size",
                                                              "vals"};

constexpr std::array<SchemaTable, 7> kLocalTables = {{
    {"runs", kRunsColumnsLocal},
    {"steps", kStepsColumns},
    {"node_failures", kNodeFailuresColumns},
    {"pending_logs", kPendingLogsColumns},
    {"pending_failures", kPendingFailuresColumns},
    {"node_maps", kNodeMapsColumns},
    {"measurements", kMeasurementsColumns},
}};
constexpr std::array<SchemaTable, 4> kLineTables = {{
    {"runs", kRunsColumnsLine},
    {"steps", kStepsColumns},
    {"node_failures", kNodeFailuresColumns},
    {"measurements", kMeasurementsColumns},
}};

} // namespace

std::span<const SchemaStep> SchemaSteps(ResultsDialect dialect) {
    if (dialect == ResultsDialect::LocalSqlite) {
        return kLocalSteps;
    }
    return kLineSteps;
}

std::span<const SchemaTable> ExpectedSchema(ResultsDialect dialect) {
    if (dialect == ResultsDialect::LocalSqlite) {
        return kLocalTables;
    }
    return kLineTables;
}

std::string_view RunsTable(ResultsDialect dialect) {
    return dialect == ResultsDialect::LocalSqlite ? "runs" : "kov.runs";
}

std::string_view StepsTable(ResultsDialect dialect) {
    return dialect == ResultsDialect::LocalSqlite ? "steps" : "kov.steps";
}

std::string_view NodeFailuresTable(ResultsDialect dialect) {
    return dialect == ResultsDialect::LocalSqlite ? "node_failures" : "kov.node_failures";
}

std::string_view MeasurementsTable(ResultsDialect dialect) {
    return dialect == ResultsDialect::LocalSqlite ? "measurements" : "kov.measurements";
}
