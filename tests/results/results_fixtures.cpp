/*
 * Builds the records and store files that the results tests work on, and reads store files back
 * with plain SQL. SampleRun makes the base record; LargeRun, RunWithDetails and FourSocketRuns
 * call it and then replace parts of the result, so a change there reaches them too. The SQLite
 * helpers each use a fixed Qt connection name of their own, so one helper must not run twice at
 * the same moment. They keep the database and query objects in an inner block, because Qt wants
 * these gone before removeDatabase.
 */
#include "results_fixtures.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

// mkdtemp writes the folder's real name over the six X characters, which is why the pattern is a
// writable string. m_path is set after success and otherwise stays empty, which the destructor
// relies on.
ScratchDir::ScratchDir(const std::string& tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("kov-" + tag + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
    }
}

// The error_code form of remove_all reports a file system failure without throwing; an exception
// leaving a destructor would end the test process.
ScratchDir::~ScratchDir() {
    if (!m_path.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
}

std::string SafeTestName(const std::string& text) {
    std::string name;
    for (const char c : text) {
        // The cast is needed because isalnum is undefined for negative values, and bytes above 127
        // are negative where char is signed. Each replaced byte gives one '_', so "a-b" and "a b"
        // both become "a_b".
        name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
    }
    return name;
}

// Each call takes a new run id, so two records made from the same arguments are still two runs to
// a store. The start is derived: an end of 10000 with a duration of 4000 starts at 6000.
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
    // A failed run stops at "OS Test 1": "Ref-Single" then has an empty result and no elapsed
    // time. The step times of an OK run add up to 670 ms and do not follow durationMs.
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
        // The failures belong to two different steps, and tests count on that. The first has an x
        // of 5 and -1 for y, as a whole line failed; the second is node (3, 4) with the value 250.
        run.vecNodeFailures = {{"OS Test 1", 5, -1, -1}, {"Preprocessing", 3, 4, 250}};
    }
    return run;
}

// The failed step and comment stay those of SampleRun; the panel size and the node failures are
// replaced. With 0 failures the run is still NG but has an empty list.
RunRecord LargeRun(int failures) {
    RunRecord run = SampleRun("LINE1-ST01", "SN-LARGE-000001", false, 1'800'000'000'000);
    run.nPanelX = 255;
    run.nPanelY = 141;
    run.vecNodeFailures.clear();
    const char* steps[] = {"Preprocessing", "Cell Single Limit Test", "Single Range Check",
                           "Ref-Single", "Cell Diff Limit Test"};
    // With a fixed seed the standard generator gives the same nodes and values on every call, so
    // runs differ in their ids and not in their failures.
    std::mt19937 random(7);
    for (int i = 0; i < failures; ++i) {
        // One number picks the node, counted row by row: 600 gives x = 600 % 255 = 90 and y = 600
        // / 255 = 2. The same node can come up more than once.
        const int node = static_cast<int>(random() % (255 * 141));
        // The remainder is made signed before 2500 is taken off, so that small ones go below zero
        // instead of wrapping. Values run from -2500 to 2499.
        run.vecNodeFailures.push_back({steps[i % 5], node % 255, node / 255,
                                       static_cast<std::int64_t>(random() % 5000) - 2500});
    }
    return run;
}

std::vector<HostileText> HostileTexts() {
    std::string junk;
    // The counter is an int because a char could not reach 256 to end the loop. Starting at 1
    // leaves out NUL, which gives 255 bytes.
    for (int c = 1; c < 256; ++c) {
        junk += static_cast<char>(c);
    }
    std::string large;
    // Whole sentences are appended, so the text ends at or a little past 10240 bytes.
    while (large.size() < 10 * 1024) {
        large += "ten kB of text, with 'quotes', \"double quotes\" and ; -- ";
    }
    // The names become parts of test names, so they must be unique and hold letters, digits and
    // '_'.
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
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(file.string()));
        // Read-only, so that a look at a store neither changes it nor creates a file where there
        // was none.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QString::fromStdString(sql)) && query.next()) {
                const QVariant v = query.value(0);
                // A blob is copied by its length and not decoded as text, so NUL bytes and invalid
                // UTF-8 come through unchanged.
                if (v.typeId() == QMetaType::QByteArray) {
                    const QByteArray bytes = v.toByteArray();
                    value.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                } else {
                    value = v.toString().toStdString();
                }
            } else {
                // A statement that fails and one that finds no row give the same text, which
                // differs from the "" of a NULL.
                value = "<error>";
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

std::string ResultsTestData(const std::string& name) {
    std::ifstream in(std::filesystem::path(KOV_RESULTS_TEST_DATA) / name, std::ios::binary);
    // A file that cannot be opened reads as empty text, since the iterator is then at its end from
    // the start.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool MakeStoreFromSql(const std::filesystem::path& file, const std::string& sql,
                      std::string& error) {
    const QString name = QStringLiteral("fixture-make");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(file.string()));
        ok = db.open();
        if (!ok) {
            error = db.lastError().text().toStdString();
        }
        std::istringstream lines(sql);
        std::string line;
        std::string statement;
        while (ok && std::getline(lines, line)) {
            // Comment lines are skipped between statements. After a blank line the statement
            // already holds a newline, so a "--" line there goes to SQLite with the next
            // statement, where it is a comment as well.
            if (statement.empty() && line.rfind("--", 0) == 0) {
                continue;
            }
            statement += line;
            // A statement ends where ';' is the last character of a line, so one may span several
            // lines, but a ';' followed by a space does not end it.
            if (statement.empty() || statement.back() != ';') {
                statement += '\n';
                continue;
            }
            QSqlQuery query(db);
            if (!query.exec(QString::fromStdString(statement))) {
                error = statement + ": " + query.lastError().text().toStdString();
                ok = false;
            }
            statement.clear();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

std::string StoreDump(const std::filesystem::path& file) {
    std::string dump;
    const QString name = QStringLiteral("fixture-dump");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(file.string()));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            return "<cannot open>";
        }
        QSqlQuery query(db);
        query.exec(QStringLiteral("PRAGMA user_version"));
        dump += "user_version " + (query.next() ? query.value(0).toString().toStdString() : "?");
        dump += '\n';
        std::vector<std::string> tables;
        // Sorting by type and name keeps the order of creation out of the dump. Table names are
        // collected first and their rows read after this query is done.
        query.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY type, name"));
        while (query.next()) {
            dump += query.value(0).toString().toStdString() + ' ' +
                    query.value(1).toString().toStdString() + ": " +
                    query.value(2).toString().toStdString() + '\n';
            if (query.value(0).toString() == QStringLiteral("table")) {
                tables.push_back(query.value(1).toString().toStdString());
            }
        }
        for (const std::string& table : tables) {
            QSqlQuery rows(db);
            // The sort goes by column position, so it needs tables of at least three columns. The
            // name is put in unquoted and must be a plain identifier.
            rows.exec(QString::fromStdString("SELECT * FROM " + table + " ORDER BY 1, 2, 3"));
            while (rows.next()) {
                dump += table + ':';
                for (int i = 0; i < rows.record().count(); ++i) {
                    const QVariant v = rows.value(i);
                    // NULL is spelled out so that it differs from an empty text in the dump.
                    dump += ' ' + (v.isNull() ? std::string("NULL") : v.toString().toStdString());
                }
                dump += '\n';
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return dump;
}

RunRecord RunWithDetails(const std::string& station, const std::string& barcode,
                         std::int64_t endedAtMs) {
    RunRecord run = SampleRun(station, barcode, false, endedAtMs);
    run.strSocket = "1-2.3:1.0";
    run.strHost = "line1-pc07";
    run.strConfigSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    // The limits are a lower and an upper one: 1812.25 passes above 1500 with no upper limit,
    // 412.5 fails over 400, and 2100 passes between 1000 and 3000.
    run.vecMeasurements = {
        {"OS Test 1", "raw_avg", 1812.25, 1500.0, std::nullopt, true},
        {"OS Test 1", "rx_dev_max", 412.5, std::nullopt, 400.0, false},
        {"Single Range Check", "value_max", 2100.0, 1000.0, 3000.0, true},
    };
    return run;
}

std::vector<RunRecord> FourSocketRuns() {
    struct Hand {
        const char* station;
        const char* socket; // nullptr: unbound
        const char* barcode;
        int failX; // -1: OK; else the failing node of the cell test
        int failY;
        std::int64_t durationMs;
    };
    // Counted by hand, per (station, socket):
    //   ST03 1-2.1: runs 3 ok 2 ng 1, panels A1 A2, first runs OK A1: 0.5, retests 1,
    //               cycles 10000 11000 12000: median 11000, p95 12000
    //   ST03 1-2.2: runs 2 ok 2 ng 0, first-pass 1, retests 0, median 10000, p95 10000
    //   ST03 1-2.3: runs 6 ok 2 ng 4, panels C1..C4, first run OK C4 only: 0.25, retests 2,
    //               cycles 9000 x4 10000 14000: median 9000, p95 (6th) 14000
    //   ST03 1-2.4: runs 3 ok 2 ng 1, first runs OK D2: 0.5, retests 1, cycles 10000 12000
    //               13000: median 12000, p95 13000
    //   ST04 1-2.1: runs 1 ok 1, first-pass 1, retests 0, median 8000, p95 8000
    //   ST04 unbound: one NG run, at node (7, 4) too: in no socket's figures or map
    // Node (7, 4): 4 failures at ST03 1-2.3, 0 at every other socket, 5 over the line.
    const Hand hands[] = {
        {"LINE1-ST03", "1-2.1:1.0", "A1", -1, -1, 10000},
        {"LINE1-ST03", "1-2.2:1.0", "B1", -1, -1, 10000},
        {"LINE1-ST03", "1-2.3:1.0", "C1", 7, 4, 9000},
        {"LINE1-ST03", "1-2.4:1.0", "D1", 12, 9, 13000},
        {"LINE1-ST04", "1-2.1:1.0", "E1", -1, -1, 8000},
        {"LINE1-ST04", nullptr, "F1", 7, 4, 8000},
        {"LINE1-ST03", "1-2.1:1.0", "A2", 1, 1, 12000},
        {"LINE1-ST03", "1-2.3:1.0", "C1", 7, 4, 9000},
        {"LINE1-ST03", "1-2.4:1.0", "D1", -1, -1, 10000},
        {"LINE1-ST03", "1-2.1:1.0", "A2", -1, -1, 11000},
        {"LINE1-ST03", "1-2.3:1.0", "C1", -1, -1, 14000},
        {"LINE1-ST03", "1-2.2:1.0", "B2", -1, -1, 10000},
        {"LINE1-ST03", "1-2.3:1.0", "C2", 7, 4, 9000},
        {"LINE1-ST03", "1-2.4:1.0", "D2", -1, -1, 12000},
        {"LINE1-ST03", "1-2.3:1.0", "C3", 7, 4, 9000},
        {"LINE1-ST03", "1-2.3:1.0", "C4", -1, -1, 10000},
    };
    std::vector<RunRecord> runs;
    std::int64_t start = 1'714'550'400'000; // 2024-05-01T08:00:00Z
    // The rows are in time order, one start a minute, so a panel's first run is its first row. The
    // longest run takes 14 s, so no two overlap.
    for (const Hand& hand : hands) {
        const bool ok = hand.failX < 0;
        RunRecord run =
            SampleRun(hand.station, hand.barcode, ok, start + hand.durationMs, hand.durationMs);
        if (hand.socket != nullptr) {
            run.strSocket = hand.socket;
        }
        // Replaces the failure that SampleRun put in, so the row's node is the single failing node
        // of the run.
        if (!ok) {
            run.strFailedStep = "Cell Single Limit Test";
            run.strFailedComment = "Cell Single Limit Error!";
            run.vecNodeFailures = {{"Cell Single Limit Test", hand.failX, hand.failY, 900}};
        }
        runs.push_back(std::move(run));
        start += 60'000;
    }
    return runs;
}
