// What kovrun keeps of each run, and the --json report of all runs. Plain C++.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/console_operator.h"

struct KovrunRunRecord {
    int nIndex = 0;
    // "OK" or "NG" as the status label showed it; "timeout" when the run never ended.
    std::string strLabel;
    // The run's verdict: the label said OK and no step recorded NG.
    bool bOk = false;
    std::vector<ConsoleStepRow> vecRows;
    std::uint32_t dwStartTime = 0;
    std::uint32_t dwEndTime = 0;
    std::string strLogPath;
    // The barcode the run took (empty without a barcode step).
    std::string strBarcode;
    // The log was due ([LOG] 1) but could not be written.
    bool bLogFailed = false;
    // From TEST to the verdict as the station measured it; -1 when not known.
    std::int64_t nCycleMs = -1;
};

// The runs of one kovrun, kept in an unnamed temporary file instead of memory, so that a
// long soak (--runs 100000) keeps the same size however many runs it makes. When no such
// file can be made or written, the runs stay in memory (none is ever lost).
class KovrunRunSpool {
public:
    KovrunRunSpool();
    ~KovrunRunSpool();
    KovrunRunSpool(const KovrunRunSpool&) = delete;
    KovrunRunSpool& operator=(const KovrunRunSpool&) = delete;

    void Append(const KovrunRunRecord& run);
    int Count() const { return nCount_; }
    bool AllOk() const { return nCount_ > 0 && bAllOk_; }
    // Every run in the order appended.
    void ForEach(const std::function<void(const KovrunRunRecord&)>& visit) const;

private:
    bool ReadAll(std::vector<KovrunRunRecord>& runs) const;
    void KeepInMemory();

    std::FILE* pFile_ = nullptr;
    std::vector<KovrunRunRecord> vecMemory_;
    int nCount_ = 0;
    bool bAllOk_ = true;
};

// {"exit_code": n, "total": "OK", "runs": [{"run": 1, "verdict": "OK", "label": "OK",
//   "barcode": "..", "start_ms": .., "end_ms": .., "duration_ms": .., "cycle_ms": .. (or
//   null), "log": "..", "log_failed": false,
//   "steps": [{"row": 0,
//   "id": 0, "name": "Check Barcode", "result": "OK", "comment": ""}, ...]}, ...]}
std::string FormatKovrunReport(const std::vector<KovrunRunRecord>& runs, int exitCode);

// Writes the report through a new temporary file in the same folder renamed over the
// target. False with error (the path and the system's reason) when it could not be written.
bool WriteKovrunReport(const std::string& path, const std::vector<KovrunRunRecord>& runs,
                       int exitCode, std::string& error);
// The same report of the runs of a spool.
std::string FormatKovrunSpoolReport(const KovrunRunSpool& runs, int exitCode);
bool WriteKovrunSpoolReport(const std::string& path, const KovrunRunSpool& runs, int exitCode,
                            std::string& error);

// A JSON string literal of text (quotes included); bytes below 0x20 are escaped, and so is
// each byte that is not part of well-formed UTF-8 (as \u00XX).
std::string JsonString(const std::string& text);
