/*
 * Converts run and measurement records into bound SQL values, and builds the INSERT statements
 * that take them. The two dialects differ in how they treat text: the local store can keep
 * arbitrary bytes as a blob, while the line database gets text with replacement characters. Each
 * statement builder pairs with a bind function through placeholder names, so a query must be
 * prepared with the builder's SQL before its bind function is called, and both must be given the
 * same dialect.
 */
#include "sql_values.h"

#include <QSqlQuery>
#include <QStringList>

#include <atomic>

#include "results/iso_time.h"

// Decodes each sequence and checks the resulting code point, not just the bit patterns. Empty
// input counts as well-formed.
bool IsUtf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The smallest code point that needs this length; a smaller result means an overlong form.
        // C0 80 decodes to 0, below 0x80, and is refused.
        unsigned minimum = 0;
        unsigned code = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            minimum = 0x80;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            minimum = 0x800;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            minimum = 0x10000;
            code = c & 0x07;
        } else {
            // A continuation byte with no lead byte before it (80 to BF), or a byte from F8 up,
            // cannot start a sequence.
            return false;
        }
        // Must come before the loop below, which reads up to bytes[i + length - 1]; a sequence cut
        // off at the end is malformed.
        if (i + length > n) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: for C3 A9, code starts at 3 and becomes (3 <<
            // 6) | 0x29 = 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        // Surrogates are refused even when encoded in the right length: ED A0 80 gives 0xD800. The
        // upper limit catches leads such as F5, which pass the mask above but decode past
        // 0x10FFFF.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

QVariant LocalText(const std::string& text) {
    if (IsUtf8(text)) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QVariant LineText(const std::string& text) {
    // The explicit size carries the text past an embedded NUL, which the next step then replaces.
    QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    value.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
    return value;
}

std::string TextOf(const QVariant& value) {
    if (value.isNull()) {
        return {};
    }
    // A blob is copied byte for byte; going through toString() would decode it as UTF-8 and lose
    // the bytes that made it a blob.
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return value.toString().toStdString();
}

// The result is never empty, so callers can show it as it is.
std::string ErrorText(const QSqlError& error) {
    // One line for the message list: libpq's texts come on several, indented.
    const std::string database = error.databaseText().simplified().toStdString();
    const std::string driver = error.driverText().simplified().toStdString();
    // The database's own words say what went wrong; the driver's only what it was doing.
    if (database.empty()) {
        return driver.empty() ? std::string("unknown error") : driver;
    }
    return database;
}

QString NewConnectionName(const char* purpose) {
    // One counter serves all purposes and threads, and the atomic increment gives each call its
    // own number; the first name ends in -1.
    static std::atomic<unsigned long long> counter{0};
    return QStringLiteral("kov-results-%1-%2").arg(QString::fromUtf8(purpose)).arg(++counter);
}

namespace {

QString ColumnName(std::string_view column) {
    return QString::fromLatin1(column.data(), static_cast<qsizetype>(column.size()));
}

} // namespace

QString RunInsertSql(ResultsDialect dialect) {
    const bool local = dialect == ResultsDialect::LocalSqlite;
    QStringList columns;
    QStringList values;
    // Names and placeholders are appended in the same pass, so the two lists stay in step. A time
    // column x becomes CAST(:x AS timestamptz) for PostgreSQL because its value is bound as text.
    for (const std::string_view column : kRunColumnNames) {
        columns << ColumnName(column);
        const QString placeholder = u':' + ColumnName(column);
        values << (!local && IsRunTimeColumn(column)
                       ? QStringLiteral("CAST(") + placeholder + QStringLiteral(" AS timestamptz)")
                       : placeholder);
    }
    const std::string_view table = RunsTable(dialect);
    return QStringLiteral("INSERT INTO ") + ColumnName(table) + QStringLiteral(" (") +
           columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
           values.join(QStringLiteral(", ")) + u')' +
           (local ? QString() : QStringLiteral(" ON CONFLICT (run_id) DO NOTHING"));
}

// The placeholders come from kRunColumnNames, so a column added there needs a bindValue here as
// well.
void BindRunColumns(QSqlQuery& query, const RunRecord& run, ResultsDialect dialect) {
    const bool local = dialect == ResultsDialect::LocalSqlite;
    const auto text = [local](const std::string& value) {
        return local ? LocalText(value) : LineText(value);
    };
    // A QVariant with a type but no value is null and is bound as SQL NULL.
    const QVariant none{QMetaType(QMetaType::QString)};
    const auto textOrNull = [&](bool present, const std::string& value) {
        return present ? text(value) : none;
    };
    query.bindValue(QStringLiteral(":run_id"), QString::fromStdString(run.strRunId));
    query.bindValue(QStringLiteral(":station"), text(run.strStation));
    query.bindValue(QStringLiteral(":started_at"),
                    QString::fromStdString(IsoUtcText(run.nStartedAtMs)));
    query.bindValue(QStringLiteral(":ended_at"),
                    QString::fromStdString(IsoUtcText(run.nEndedAtMs)));
    query.bindValue(QStringLiteral(":barcode"), text(run.strBarcode));
    query.bindValue(QStringLiteral(":verdict"), text(run.strVerdict));
    // Both columns depend on the same flag: a failed step with an empty comment stores empty text,
    // while a run without a failed step stores NULL in both.
    query.bindValue(QStringLiteral(":failed_step"),
                    textOrNull(run.bHasFailedStep, run.strFailedStep));
    query.bindValue(QStringLiteral(":failed_comment"),
                    textOrNull(run.bHasFailedStep, run.strFailedComment));
    query.bindValue(QStringLiteral(":fw_version"), text(run.strFwVersion));
    query.bindValue(QStringLiteral(":boot_version"), text(run.strBootVersion));
    query.bindValue(QStringLiteral(":panel_x"), run.nPanelX);
    query.bindValue(QStringLiteral(":panel_y"), run.nPanelY);
    query.bindValue(QStringLiteral(":log_file"), text(run.strLogFile));
    // value_or only supplies an argument for the call; a missing socket is still bound as NULL.
    query.bindValue(QStringLiteral(":socket"),
                    textOrNull(run.strSocket.has_value(), run.strSocket.value_or("")));
    // For the host and the hash an empty string means not known, and is stored as NULL.
    query.bindValue(QStringLiteral(":host"), textOrNull(!run.strHost.empty(), run.strHost));
    query.bindValue(QStringLiteral(":config_sha256"),
                    textOrNull(!run.strConfigSha256.empty(), run.strConfigSha256));
}

QString MeasurementInsertSql(ResultsDialect dialect) {
    return QStringLiteral("INSERT INTO ") + ColumnName(MeasurementsTable(dialect)) +
           QStringLiteral(" (run_id, step, name, value, low, high, ok) VALUES (:run_id, :step, "
                          ":name, :value, :low, :high, :ok)");
}

void BindMeasurement(QSqlQuery& query, const QVariant& runId, const MeasurementRecord& measurement,
                     ResultsDialect dialect) {
    const bool local = dialect == ResultsDialect::LocalSqlite;
    const QVariant none{QMetaType(QMetaType::Double)};
    query.bindValue(QStringLiteral(":run_id"), runId);
    query.bindValue(QStringLiteral(":step"),
                    local ? LocalText(measurement.strStep) : LineText(measurement.strStep));
    query.bindValue(QStringLiteral(":name"),
                    local ? LocalText(measurement.strName) : LineText(measurement.strName));
    query.bindValue(QStringLiteral(":value"), measurement.fValue);
    // The test is for presence, not for the number, so a limit of 0 is stored as 0 and only a
    // missing one becomes NULL.
    query.bindValue(QStringLiteral(":low"), measurement.fLow ? QVariant(*measurement.fLow) : none);
    query.bindValue(QStringLiteral(":high"),
                    measurement.fHigh ? QVariant(*measurement.fHigh) : none);
    query.bindValue(QStringLiteral(":ok"), measurement.bOk ? 1 : 0);
}
