// Bringing a store's tables up to kSchemaVersion: the steps of results_schema.h that the
// store's recorded version has not seen, in order, in one transaction, then the new version.
#pragma once

#include <QSqlError>
#include <optional>

#include "results/results_schema.h"

class QSqlDatabase;

// The version the store records: 0 for a store that records none (made before stores had
// versions, or empty); nothing when it cannot be read.
std::optional<int> StoredSchemaVersion(const QSqlDatabase& db, ResultsDialect dialect,
                                       QSqlError& error);

// Runs the missing steps. The local store's caller holds no transaction; the line
// database's steps run under an advisory lock, so stations starting together take turns.
// A store already at (or past) kSchemaVersion is not written to at all.
bool UpdateSchema(const QSqlDatabase& db, ResultsDialect dialect, QSqlError& error);
