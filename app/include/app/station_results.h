// The station's results: every run that writes a CSV log also leaves one record in the local
// store Log/results.sqlite, and, when Configs/Line.ini names a line database, the uploader
// sends the records there.
//
// The record is written in one transaction just before the log (as pending), and joins the
// store when the log is there; a station stopped in between (power cut, kill) finds the
// pending record at its next start and keeps it when its log exists, or drops it when the log
// never appeared. So the store holds exactly the runs whose logs exist. The join (which turns
// the node failures into rows: tens of thousands for a bad panel) is done on a thread of its
// own, so the run pays only for the short write before its log.
//
// A failed write never changes the run's verdict or its log: the operator reads "Results
// store write failed: <reason>".
//
// Threading: Start on the window thread; BeforeLog and AfterLog on the thread that writes the
// log (run thread or window thread), never two runs at once; the getters from any thread. The
// hooks are called from any of those threads and from the uploader thread: they must post,
// not wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "results/line_config.h"
#include "station_model/station_lock.h"

class LineUploader;
class LocalResultsStore;

struct StationResultsHooks {
    // A line for the operator's message list (without a line end).
    std::function<void(const std::string& text)> message;
    // The line database's backlog changed (only while the line database is on).
    std::function<void(long long waiting)> waitingChanged;
};

struct StationResultsTiming {
    std::chrono::milliseconds firstBackoff{1000};
    std::chrono::milliseconds maxBackoff{20000};
    // How long a statement may wait for the line database's answer (UploaderSettings).
    std::chrono::milliseconds statementDeadline{20000};
};

class StationResults {
public:
    StationResults(std::filesystem::path programFolder, std::filesystem::path workingFolder,
                   StationResultsHooks hooks, StationResultsTiming timing = {});
    ~StationResults(); // stops the uploader (bounded)
    StationResults(const StationResults&) = delete;
    StationResults& operator=(const StationResults&) = delete;

    // Reads Line.ini, checks the local store (a damaged one is moved aside), settles the runs
    // a stopped station left pending, and starts the uploader when the line database is on.
    void Start();

    // The run's records are complete and its log is about to be written.
    void BeforeLog();
    // The run's log was written to logPath.
    void AfterLog(const std::string& logPath);

    const LineConfig& Line() const { return m_line; }
    // The port (instance text) the station is bound to, recorded with every run; empty when
    // unbound.
    void SetSocket(std::string socket) { m_strSocket = std::move(socket); }
    bool LineDbOn() const { return m_line.bLineDb; }
    // The backlog of the line database (-1 before it is known or when it is off).
    long long Waiting() const;
    // Waits until every run given to AfterLog has joined the store.
    void Flush();
    // Flush, then waits (bounded) for the uploader to send the backlog while the server
    // answers: true when nothing is left.
    bool FinishUploads(std::chrono::milliseconds limit);
    // Joins the runs still to join, ends the uploader (bounded); no hook is called
    // afterwards.
    void Stop();

    // The file of the local store.
    const std::filesystem::path& StorePath() const { return m_storePath; }

private:
    void Message(const std::string& text);
    void SettlePending();
    enum class WriteOutcome { Written, Busy, Failed };
    // busyTimeoutMs: how long the write waits for another connection's lock; a store still
    // locked then is Busy (nothing said), any other failure is said.
    WriteOutcome Write(const struct RunRecord& run, std::optional<int> pendingForm,
                       int busyTimeoutMs = 10000);
    std::string RelativeToProgram(const std::string& path) const;
    std::string FindLogOf(const struct PendingLog& pending) const;
    void JoinRuns(); // the joining thread

    const std::filesystem::path m_programFolder;
    const std::filesystem::path m_workingFolder;
    const std::filesystem::path m_storePath;
    StationResultsHooks m_hooks;
    const StationResultsTiming m_timing;
    LineConfig m_line;
    std::string m_strSocket;
    std::unique_ptr<LineUploader> m_uploader;
    // A connection held from Start to Stop (window thread). Without one, each run's
    // connection would be the last to close, and SQLite copies the whole WAL into the
    // database and removes it when the last connection closes: that on every run.
    std::unique_ptr<LocalResultsStore> m_keeper;

    // The store's work of the runs, in order, on the joining thread: a record the run could
    // not write at once (the store was locked), and the runs whose logs are written, to join
    // the store.
    struct ResultsJob {
        std::string strRunId;
        std::string strLogFile;                 // a join: the run's log
        std::shared_ptr<const RunRecord> write; // a record to write (pending, nForm)
        int nForm = 0;
    };
    std::mutex m_joinMutex; //!< Protects m_joins, m_bJoining, m_bStopJoining
    std::condition_variable m_joinChanged;
    std::deque<ResultsJob> m_joins;
    bool m_bJoining = false;
    bool m_bStopJoining = false;
    std::thread m_joiner;
    std::unique_ptr<StationFolderLock> m_folderLock; // held while the station runs

    std::mutex m_mutex;                        //!< Protects m_pendingRunId, m_bWriteFailed
    std::optional<std::string> m_pendingRunId; // written before the log, not yet confirmed
    bool m_bWriteFailed = false;               // BeforeLog failed for this run
    bool m_bBeforeLogCalled = false;
};
