// What the results tests share: scratch folders, sample runs, the hostile texts every store
// must keep exactly, a look into a store file with plain SQL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "results/run_record.h"

class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A test name of letters, digits and '_' only.
std::string SafeTestName(const std::string& text);

// A run with a few steps and node failures; ended at endedAtMs after durationMs.
RunRecord SampleRun(const std::string& station, const std::string& barcode, bool ok,
                    std::int64_t endedAtMs, std::int64_t durationMs = 4000);

// A run at 255 x 141 whose node tests failed at `failures` nodes in all.
RunRecord LargeRun(int failures);

struct HostileText {
    const char* name;
    std::string text;
};
// Quotes, ';', '--', SQL and HTML that must never run, bytes that are not UTF-8 (no NUL),
// 10 kB of text, Hangul.
std::vector<HostileText> HostileTexts();

// The value of a one-row, one-column query on a store file, read with its own connection
// ("" for NULL).
std::string StoreScalar(const std::filesystem::path& file, const std::string& sql);

// The text of a file of tests/results/data/.
std::string ResultsTestData(const std::string& name);
// Runs the statements of an SQL text (one per line ending in ';', "--" lines skipped) on a
// new SQLite file; false with the failing statement and SQLite's reason in error.
bool MakeStoreFromSql(const std::filesystem::path& file, const std::string& sql,
                      std::string& error);
// The whole of a store file as text: user_version, every table's, index's and column's
// definition, and every row of every table in a fixed order.
std::string StoreDump(const std::filesystem::path& file);

// A run of the newest schema: socket, host, configuration digest and measured values, two
// limits and one a side.
RunRecord RunWithDetails(const std::string& station, const std::string& barcode,
                         std::int64_t endedAtMs);

// Four sockets of LINE1-ST03 and one of LINE1-ST04 on the same port text as ST03's first,
// plus an unbound ST04 run; socket 1-2.3:1.0 has a weak fixture pin: every NG run of it
// failed "Cell Single Limit Test" at node (7, 4). The figures, counted by hand, are in the
// definition. Panels 20 x 20, the runs on 2024-05-01 from 08:00 UTC.
std::vector<RunRecord> FourSocketRuns();
