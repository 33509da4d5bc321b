// The tables of both results stores, the only place the schema is written: the ordered
// steps that build it and bring an older store up to date, and the tables and columns a
// store holds once they have run. The local store (SQLite) keeps times as ISO 8601 UTC text
// with milliseconds and adds uploaded_at to runs; the line database (PostgreSQL) keeps the
// same tables in schema kov with times as timestamptz.
//
// A store records how far it is built: the local store in SQLite's user_version, the line
// database in the one row of kov.schema. A step only ever adds (a table, an index, a
// column), so a station reads and writes a store that a newer station has taken further.
#pragma once

#include <span>
#include <string_view>

enum class ResultsDialect {
    LocalSqlite,
    LinePostgres,
};

// The version a store has once every step below has run.
inline constexpr int kSchemaVersion = 2;

// A column a step adds to a table that may already hold runs. table is the bare name
// ("runs"); the line database's table is in schema kov.
struct SchemaColumn {
    std::string_view table;
    std::string_view column;
    std::string_view type;
};

// One step: its statements (each creates what is missing, so it may run again), then the
// columns it adds where they are missing.
struct SchemaStep {
    int nVersion = 0;
    std::span<const std::string_view> statements;
    std::span<const SchemaColumn> columns;
};

// The steps in order, version 1 first.
std::span<const SchemaStep> SchemaSteps(ResultsDialect dialect);

// A table of a store at kSchemaVersion with all its columns (bare names).
struct SchemaTable {
    std::string_view table;
    std::span<const std::string_view> columns;
};

// Every table and column a store holds at kSchemaVersion, for a check of an existing store.
std::span<const SchemaTable> ExpectedSchema(ResultsDialect dialect);

// Table names as a query names them: "runs" locally, "kov.runs" in the line database.
std::string_view RunsTable(ResultsDialect dialect);
std::string_view StepsTable(ResultsDialect dialect);
std::string_view NodeFailuresTable(ResultsDialect dialect);
std::string_view MeasurementsTable(ResultsDialect dialect);

// The runs columns both stores share, in the order the stores write them; every value is
// bound by its column's name (":station").
inline constexpr std::string_view kRunColumnNames[] = {
    "run_id",      "station",        "started_at", "ended_at",      "barcode", "verdict",
    "failed_step", "failed_comment", "fw_version", "boot_version",  "panel_x", "panel_y",
    "log_file",    "socket",         "host",       "config_sha256",
};
// Of those, the ones holding a time (timestamptz in the line database).
inline bool IsRunTimeColumn(std::string_view column) {
    return column == "started_at" || column == "ended_at";
}
