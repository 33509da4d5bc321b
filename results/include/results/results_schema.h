// The tables of both results stores: one CREATE TABLE IF NOT EXISTS text per table and
// dialect, the only place the schema is written. The local store (SQLite) keeps times as
// ISO 8601 UTC text with milliseconds and adds uploaded_at to runs; the line database
// (PostgreSQL) keeps the same tables in schema kov with times as timestamptz.
#pragma once

#include <span>
#include <string_view>

enum class ResultsDialect {
    LocalSqlite,
    LinePostgres,
};

// The statements that create whatever of the schema is missing, in order (schema, tables,
// indexes). Each is safe to run again.
std::span<const std::string_view> SchemaStatements(ResultsDialect dialect);

// Table names as a query names them: "runs" locally, "kov.runs" in the line database.
std::string_view RunsTable(ResultsDialect dialect);
std::string_view StepsTable(ResultsDialect dialect);
std::string_view NodeFailuresTable(ResultsDialect dialect);

// The runs columns both stores share, in insert order.
inline constexpr std::string_view kRunColumns =
    "run_id, station, started_at, ended_at, barcode, verdict, failed_step, failed_comment, "
    "fw_version, boot_version, panel_x, panel_y, log_file";
