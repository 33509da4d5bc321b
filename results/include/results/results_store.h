// The local results store, Log/results.sqlite beside the logs (Qt SQL, QSQLITE): WAL
// journal, synchronous=FULL, one transaction per run.
//
// Threading: a LocalResultsStore is one connection to the file and belongs to the thread that
// made it; make one per thread (a run thread makes one for its write, the uploader keeps its
// own). Several connections, also in several processes, may use the file at once: SQLite
// serialises the writers (busy timeout 10 s) and WAL lets readers go on meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "results/run_record.h"

// The file of the local store below a program folder.
std::filesystem::path LocalStorePath(const std::filesystem::path& programFolder);

// What opening for writing found.
struct LocalStoreCheck {
    bool bUsable = false;     // the store is there and its tables exist
    bool bMovedAside = false; // a damaged file was moved aside and a new store started
    std::string strMessage;   // for the operator: what was wrong (empty when nothing was)
};

// The station's open at start-up and after a write found the store damaged: creates the
// file and its tables when missing (a store of an older station is brought up to date
// first, every run kept); a file that is not a store, fails SQLite's quick check, or lacks a
// table or column of the schema is renamed to results.sqlite.corrupt-<time> (with its -wal and -shm
// files) and a new store is started in its place. A link at the path is refused (never followed,
// never moved).
LocalStoreCheck PrepareLocalStore(const std::filesystem::path& file);

// A run whose record was written before its log (see WriteRun).
struct PendingLog {
    std::string strRunId;
    int nLogForm = 0;
    std::int64_t nPreparedAtMs = 0;
    std::string strBarcode;
    std::string strVerdict;
    std::string strFwVersion;
};

class LocalResultsStore {
public:
    enum class Mode {
        ReadWrite, // creates the file and the tables when missing
        ReadOnly,  // never creates or changes anything (kovreport, the read API)
    };

    // busyTimeoutMs: how long a statement waits for another connection's lock.
    LocalResultsStore(const std::filesystem::path& file, Mode mode, int busyTimeoutMs = 10000);
    ~LocalResultsStore();
    LocalResultsStore(const LocalResultsStore&) = delete;
    LocalResultsStore& operator=(const LocalResultsStore&) = delete;

    bool IsOpen() const { return m_bOpen; }
    // The reason of the last failure: SQLite's own text.
    const std::string& LastError() const { return m_strError; }
    // True when the last failure says the file is not a store or is damaged.
    bool LastErrorIsDamage() const { return m_bDamage; }
    // True when the last failure was another connection holding the store locked.
    bool LastErrorIsBusy() const { return m_bBusy; }
    // SQLite's quick check of the whole file and the schema's tables and columns (after the
    // open brought an older store up to date); false with LastError saying what is wrong,
    // and LastErrorIsDamage set when the file itself is at fault.
    bool CheckHealth();

    // One transaction: the run, its steps and its node failures. With pendingLogForm the
    // record is pending (its log is about to be written with that [FORM]): readers and the
    // uploader leave it alone until ConfirmLog, and its node failures wait in one text per
    // step, so that this write costs little whatever their number.
    bool WriteRun(const RunRecord& run, std::optional<int> pendingLogForm = std::nullopt);
    // Many runs in one transaction (imports, tools): all of them or none.
    bool WriteRuns(const std::vector<RunRecord>& runs);
    // The log of a pending run exists at logFile: the run joins the store, its node
    // failures become rows.
    bool ConfirmLog(const std::string& runId, const std::string& logFile);
    // Removes a run (rows of every table).
    bool DropRun(const std::string& runId);
    bool ListPendingLogs(std::vector<PendingLog>& out);

    // The backlog of the line database: runs with an empty uploaded_at, oldest first.
    std::optional<long long> CountWaiting();
    bool WaitingRunIds(int limit, std::vector<std::string>& out);
    bool MarkUploaded(const std::string& runId, std::int64_t uploadedAtMs);

    // The whole record of one run, its node failures grouped by step (steps in the order
    // they first appear); false (and LastError empty) when there is none.
    bool ReadRun(const std::string& runId, RunRecord& out);
    // Whether a run of the store names logFile as its log (nothing when the store cannot
    // be read).
    std::optional<bool> IsLogFileNamed(const std::string& logFile);

private:
    bool Fail(const class QSqlError& error);
    bool Rollback(const class QSqlError& error);
    bool InsertRun(const RunRecord& run, std::optional<int> pendingLogForm);
    bool ConfirmLogInTransaction(const std::string& runId, const std::string& logFile);
    bool Exec(const char* sql);
    bool EnsureSchema();
    bool CheckColumns();

    QString m_strName;
    bool m_bOpen = false;
    bool m_bDamage = false;
    bool m_bBusy = false;
    std::string m_strError;
    // A store opened for writing has every part of the schema; a read-only one may not.
    bool m_bHasRunDetails = true;
    bool m_bHasMeasurements = true;
};
