/*
 * Builds the inputs that the results tests feed to a store, and reads single values back without
 * going through the store's own classes. SampleRun makes a small record, and LargeRun takes a
 * failed one and swaps its node failures for as many as asked. A ScratchDir must outlive the use
 * of the files under its path, since its destructor deletes the folder.
 */
#include "results_fixtures.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <cstdlib>
#include <random>

ScratchDir::ScratchDir(const std::string& tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("kov-" + tag + "-XXXXXX")).string();
    // mkdtemp writes the name it chose over the six X's in place, so pattern then holds the real
    // path. On failure m_path stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
    }
}

ScratchDir::~ScratchDir() {
    if (!m_path.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
}

std::string SafeTestName(const std::string& text) {
    std::string name;
    for (const char c : text) {
        // This goes byte by byte, so a multi-byte UTF-8 character gives several underscores. The
        // cast is needed because isalnum is undefined for negative char values.
        name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
    }
    return name;
}

RunRecord SampleRun(const std::string& station, const std::string& barcode, bool ok,
                    std::int64_t endedAtMs, std::int64_t durationMs) {
    RunRecord run;
    run.strRunId = NewRunId();
    run.strStation = station;
    run.nEndedAtMs = endedAtMs;
    run.nStartedAtMs = endedAtMs - durationMs;
    run.strBarcode = barcode;
    run.strVerdict = ok ? "OK" : "NG";
    run.strFwVersion = "KTC20_12.34_2.1.0_1.0.3";
    run.strBootVersion = "KBLD_01_v1.2.0";
    run.nPanelX = 20;
    run.nPanelY = 20;
    run.strLogFile = "Log/Result/" + barcode + (ok ? "_OK.csv" : "_NG.csv");
    run.vecSteps = {
        {0, "Check Barcode", "OK", "", 100},
        {1, "Preprocessing", "OK", "", 150},
        {2, "OS Test 1", ok ? "OK" : "NG", ok ? "" : "Rx Open 5 Line Error!", 120},
        {3, "Ref-Single", ok ? "OK" : "", "", ok ? 300 : 0},
    };
    if (!ok) {
        run.bHasFailedStep = true;
        run.strFailedStep = "OS Test 1";
        run.strFailedComment = "Rx Open 5 Line Error!";
        // The two entries name different steps, which the pending-run test relies on when it
        // expects two rows in pending_failures.
        run.vecNodeFailures = {{"OS Test 1", 5, -1, -1}, {"Preprocessing", 3, 4, 250}};
    }
    return run;
}

RunRecord LargeRun(int failures) {
    RunRecord run = SampleRun("LINE1-ST01", "SN-LARGE-000001", false, 1'800'000'000'000);
    run.nPanelX = 255;
    run.nPanelY = 141;
    run.vecNodeFailures.clear();
    const char* steps[] = {"Preprocessing", "Cell Single Limit Test", "Single Range Check",
                           "Ref-Single", "Cell Diff Limit Test"};
    std::mt19937 random(7);
    for (int i = 0; i < failures; ++i) {
        // A node number from 0 to 35954 gives x and y in one draw: 1000 becomes x 235, y 3.
        const int node = static_cast<int>(random() % (255 * 141));
        // The cast comes before the subtraction because the generator's type is unsigned and would
        // wrap. Values run from -2500 to 2499.
        run.vecNodeFailures.push_back({steps[i % 5], node % 255, node / 255,
                                       static_cast<std::int64_t>(random() % 5000) - 2500});
    }
    return run;
}

std::vector<HostileText> HostileTexts() {
    std::string junk;
    for (int c = 1; c < 256; ++c) {
        junk += static_cast<char>(c);
    }
    std::string large;
    while (large.size() < 10 * 1024) {
        large += "ten kB of text, with 'quotes', \"double quotes\" and ; -- ";
    }
    return {
        {"quotes", "O'Brien \"the\" barcode"},
        {"sql", "SN1'); DROP TABLE runs; --"},
        {"comment", "-- not a comment /* nor this */ ;"},
        {"html", "<script>alert(1)</script>&amp;<b>"},
        {"binary", junk},
        {"large", large},
        {"hangul", "바코드 불량 — 재검사"},
        {"empty", ""},
    };
}

std::string StoreScalar(const std::filesystem::path& file, const std::string& sql) {
    std::string value;
    const QString name = QStringLiteral("fixture-scalar");
    {
        // The connection and its query must be gone before removeDatabase(), or Qt warns that the
        // connection is still in use; hence the inner block.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(file.string()));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QString::fromStdString(sql)) && query.next()) {
                const QVariant v = query.value(0);
                if (v.typeId() == QMetaType::QByteArray) {
                    const QByteArray bytes = v.toByteArray();
                    value.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                } else {
                    value = v.toString().toStdString();
                }
            } else {
                // Also the answer for a query that returns no row; a file that cannot be opened
                // gives "" instead.
                value = "<error>";
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}
