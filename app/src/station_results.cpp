#include "app/station_results.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

#include "config/test_config.h"
#include "logging/test_log.h"
#include "results/capture/run_capture.h"
#include "results/iso_time.h"
#include "results/line_uploader.h"
#include "results/results_store.h"
#include "station_model/trace.h"

namespace {

namespace fs = std::filesystem;

// How far from the record's time the log's own clock reading may lie: the log takes its
// reading a moment after the record, and a slow disk may stretch that.
constexpr std::int64_t kLogTimeBeforeS = 2;
// With both limits, a record made at second 100 is matched against the 33 seconds from 98 to 130.
constexpr std::int64_t kLogTimeAfterS = 30;

LogTime LogTimeOf(std::int64_t seconds) {
    const LocalCalendar local = LocalCalendarOf(seconds * 1000);
    return LogTime{local.nYear, local.nMonth,  local.nDay,
                   local.nHour, local.nMinute, local.nSecond};
}

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the tail. For "a.csv" and ".csv" the comparison starts at position 1.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// The store path is built from the member, since the parameter has been moved from by then; this
// needs m_programFolder declared before m_storePath.
StationResults::StationResults(fs::path programFolder, fs::path workingFolder,
                               StationResultsHooks hooks, StationResultsTiming timing)
    : m_programFolder(std::move(programFolder)), m_workingFolder(std::move(workingFolder)),
      m_storePath(LocalStorePath(m_programFolder)), m_hooks(std::move(hooks)), m_timing(timing) {}

StationResults::~StationResults() {
    Stop();
}

// Runs the hook on the calling thread, which may be the joiner, so the hook must cope with calls
// from there.
void StationResults::Message(const std::string& text) {
    DebugTrace("%s\n", text.c_str());
    if (m_hooks.message) {
        m_hooks.message(text);
    }
}

void StationResults::Start() {
    // Tools that change the folder (kovref adopt) see a station at work by this lock.
    if (!m_folderLock) {
        std::string reason;
        m_folderLock = StationFolderLock::HoldShared(m_programFolder.string(),
                                                     std::chrono::seconds(5), reason);
        if (!m_folderLock) {
            DebugTrace("station folder lock: %s\n", reason.c_str());
        }
    }
    m_line = ReadLineConfig(m_workingFolder);
    for (const std::string& text : m_line.vecMessages) {
        Message(text);
    }
    const LocalStoreCheck check = PrepareLocalStore(m_storePath);
    if (!check.strMessage.empty()) {
        Message(check.strMessage);
    }
    if (check.bUsable) {
        SettlePending();
        m_keeper =
            std::make_unique<LocalResultsStore>(m_storePath, LocalResultsStore::Mode::ReadWrite);
    }
    m_joiner = std::thread([this] { JoinRuns(); });
    if (!m_line.bLineDb) {
        return;
    }
    UploaderSettings settings;
    settings.localStore = m_storePath;
    settings.lineOptions = m_line.connOptions;
    settings.firstBackoff = m_timing.firstBackoff;
    settings.maxBackoff = m_timing.maxBackoff;
    settings.statementDeadline = m_timing.statementDeadline;
    m_uploader = std::make_unique<LineUploader>(
        settings,
        [this](long long waiting) {
            if (m_hooks.waitingChanged) {
                m_hooks.waitingChanged(waiting);
            }
        },
        [this](const std::string& text) {
            if (m_hooks.message) {
                m_hooks.message(text);
            }
        });
    m_uploader->Start();
}

void StationResults::Stop() {
    if (m_joiner.joinable()) {
        {
            std::lock_guard lock(m_joinMutex);
            m_bStopJoining = true;
        }
        m_joinChanged.notify_all();
        m_joiner.join(); // local disk work only: every queued run is joined first
    }
    if (m_uploader) {
        // A statement in progress is cut at once; only a connection attempt can hold the
        // thread, and it is not waited for beyond this.
        m_uploader->Stop(std::chrono::milliseconds(1000));
    }
    m_keeper.reset();
}

void StationResults::JoinRuns() {
    std::unique_lock lock(m_joinMutex);
    for (;;) {
        m_joinChanged.wait(lock, [this] { return m_bStopJoining || !m_joins.empty(); });
        if (m_joins.empty()) {
            return; // stopping, nothing left
        }
        const ResultsJob job = m_joins.front();
        m_joins.pop_front();
        m_bJoining = true;
        const bool stopping = m_bStopJoining;
        lock.unlock();
        if (job.write) {
            // The run's record, written once the store is free (each attempt waits out the
            // busy time-out); a stopping station tries once more and then says so.
            for (;;) {
                const WriteOutcome outcome = Write(*job.write, job.nForm);
                if (outcome != WriteOutcome::Busy) {
                    break;
                }
                std::lock_guard stopLock(m_joinMutex);
                if (stopping || m_bStopJoining) {
                    Message("Results store write failed: the store stays locked by another "
                            "program");
                    break;
                }
            }
        } else {
            LocalResultsStore store(m_storePath, LocalResultsStore::Mode::ReadWrite);
            if (!store.ConfirmLog(job.strRunId, job.strLogFile)) {
                // The record stays pending; the next start finds its log and joins it.
                Message("Results store write failed: " + store.LastError());
            }
        }
        if (m_uploader) {
            m_uploader->Wake();
        }
        lock.lock();
        m_bJoining = false;
        m_joinChanged.notify_all();
    }
}

void StationResults::Flush() {
    std::unique_lock lock(m_joinMutex);
    m_joinChanged.wait(lock, [this] { return m_joins.empty() && !m_bJoining; });
}

// Returns -1 when there is no uploader. If the store gives no count, the uploader's last one is
// used.
long long StationResults::Waiting() const {
    if (!m_uploader) {
        return -1;
    }
    // Asked of the store itself: the uploader's last count may be older than the last run.
    LocalResultsStore store(m_storePath, LocalResultsStore::Mode::ReadOnly);
    return store.CountWaiting().value_or(m_uploader->Waiting());
}

// The limit starts only after Flush, which waits without a bound. The count is tested before the
// deadline, so even a limit of 0 gives true when nothing is waiting.
bool StationResults::FinishUploads(std::chrono::milliseconds limit) {
    Flush();
    if (!m_uploader) {
        return true;
    }
    m_uploader->Wake();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (Waiting() == 0) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        // A server found away is not waited for.
        if (now >= deadline || m_uploader->Away()) {
            return false;
        }
        // Sleeps at most 100 ms before counting again, and less near the end: with 40 ms left it
        // waits no more than 40.
        m_uploader->WaitForChange(std::min<std::chrono::milliseconds>(
            std::chrono::milliseconds(100),
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
    }
}

// For program folder /p, the log /p/log/a.csv becomes log/a.csv. If the plain comparison leads
// outside the folder, both paths are resolved first, since a symbolic link can hide that they
// share a root. A log that is still outside keeps its path as given.
std::string StationResults::RelativeToProgram(const std::string& path) const {
    const fs::path log(path);
    fs::path relative = log.lexically_relative(m_programFolder);
    if (relative.empty() || *relative.begin() == "..") {
        std::error_code error;
        const fs::path base = fs::weakly_canonical(m_programFolder, error);
        const fs::path full = fs::weakly_canonical(log, error);
        relative = full.lexically_relative(base);
        if (relative.empty() || *relative.begin() == "..") {
            return log.generic_string();
        }
    }
    return relative.generic_string();
}

namespace {

// How long a run's own write waits for a store another program holds locked: a moment.
constexpr int kQuickBusyMs = 100;

// Whether name is the log name that starts with stem: stem, an optional copy number
// ("-2"), then the verdict's end ("_OK.csv"). A longer barcode that begins with the
// pending run's ("K12" for "K1") is another panel's log.
bool IsLogNameOf(const std::string& name, const std::string& stem, const std::string& end) {
    if (name.size() < stem.size() + end.size() || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - end.size(), end.size(), end) != 0) {
        return false;
    }
    const std::string middle = name.substr(stem.size(), name.size() - stem.size() - end.size());
    return middle.empty() || (middle.size() > 1 && middle[0] == '-' &&
                              middle.find_first_not_of("0123456789", 1) == std::string::npos);
}

} // namespace

std::string StationResults::FindLogOf(const PendingLog& pending) const {
    if (pending.strVerdict != "OK" && pending.strVerdict != "NG") {
        return {};
    }
    const char* verdict = pending.strVerdict.c_str();
    const std::int64_t at = pending.nPreparedAtMs / 1000;
    // Name beginnings the log may have, nearest time first, by folder.
    std::vector<std::pair<fs::path, std::string>> prefixes;
    for (std::int64_t s = at - kLogTimeBeforeS; s <= at + kLogTimeAfterS; ++s) {
        const LogTime time = LogTimeOf(s);
        std::string name = LogFileName(time, pending.strBarcode, pending.strFwVersion, verdict);
        name.resize(name.size() - (std::string("_") + verdict + ".csv").size());
        prefixes.emplace_back(LogFolder(m_programFolder, pending.nLogForm, time, verdict), name);
    }
    std::set<fs::path> folders;
    for (const auto& [folder, prefix] : prefixes) {
        folders.insert(folder);
    }
    LocalResultsStore store(m_storePath, LocalResultsStore::Mode::ReadWrite);
    const std::string tail = std::string("_") + verdict;
    std::string best;
    std::size_t bestRank = prefixes.size();
    for (const fs::path& folder : folders) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!EndsWith(name, ".csv") || name.find(tail) == std::string::npos) {
                continue;
            }
            for (std::size_t rank = 0; rank < bestRank; ++rank) {
                if (prefixes[rank].first != folder ||
                    !IsLogNameOf(name, prefixes[rank].second, tail + ".csv")) {
                    continue;
                }
                const std::string relative = RelativeToProgram(it->path().string());
                if (store.IsLogFileNamed(relative).value_or(true)) {
                    break;
                }
                best = relative;
                bestRank = rank;
                break;
            }
        }
    }
    return best;
}

// Queued runs are pending in the store as well, so a caller must empty the queue with Flush first
// once the joiner is running.
void StationResults::SettlePending() {
    std::vector<PendingLog> pending;
    {
        LocalResultsStore store(m_storePath, LocalResultsStore::Mode::ReadWrite);
        if (!store.ListPendingLogs(pending)) {
            return;
        }
    }
    for (const PendingLog& run : pending) {
        const std::string log = FindLogOf(run);
        LocalResultsStore store(m_storePath, LocalResultsStore::Mode::ReadWrite);
        if (!log.empty()) {
            // Confirmed before the next run is searched for, so that FindLogOf then finds this log
            // already named.
            store.ConfirmLog(run.strRunId, log);
            DebugTrace("results: run %s kept with its log %s\n", run.strRunId.c_str(), log.c_str());
        } else {
            store.DropRun(run.strRunId);
            DebugTrace("results: run %s dropped: its log was never written\n",
                       run.strRunId.c_str());
        }
    }
}

StationResults::WriteOutcome
StationResults::Write(const RunRecord& run, std::optional<int> pendingForm, int busyTimeoutMs) {
    std::string reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
        LocalResultsStore store(m_storePath, LocalResultsStore::Mode::ReadWrite, busyTimeoutMs);
        if (store.WriteRun(run, pendingForm)) {
            return WriteOutcome::Written;
        }
        if (store.LastErrorIsBusy()) {
            return WriteOutcome::Busy;
        }
        reason = store.LastError();
        if (!store.LastErrorIsDamage() || attempt > 0) {
            break;
        }
        // A store that went bad under the station: moved aside, and the run goes into a new
        // one.
        const LocalStoreCheck check = PrepareLocalStore(m_storePath);
        if (!check.strMessage.empty()) {
            Message(check.strMessage);
        }
    }
    Message("Results store write failed: " + reason);
    return WriteOutcome::Failed;
}

void StationResults::BeforeLog() {
    {
        std::lock_guard lock(m_mutex);
        // A record of an earlier run whose log was never written (after the runs still to
        // join, which are pending too).
        if (m_pendingRunId) {
            m_pendingRunId.reset();
            Flush();
            SettlePending();
        }
        m_bBeforeLogCalled = true;
        m_bWriteFailed = false;
    }
    RunRecord run = CaptureRunRecord(m_line.strStation, WallClockMs());
    run.strRunId = NewRunId();
    if (!m_strSocket.empty()) {
        run.strSocket = m_strSocket;
    }
    // A store another program holds locked never holds the run: the record waits its turn
    // on the joining thread, before the run's join, and the run counts as pending meanwhile.
    WriteOutcome outcome = Write(run, ext_stConfig.nFORM, kQuickBusyMs);
    if (outcome == WriteOutcome::Busy && m_joiner.joinable()) {
        DebugTrace("results: the store is locked; run %s is written when it is free\n",
                   run.strRunId.c_str());
        {
            std::lock_guard joinLock(m_joinMutex);
            m_joins.push_back(ResultsJob{
                run.strRunId, {}, std::make_shared<const RunRecord>(run), ext_stConfig.nFORM});
        }
        m_joinChanged.notify_all();
        outcome = WriteOutcome::Written;
    } else if (outcome == WriteOutcome::Busy) {
        outcome = Write(run, ext_stConfig.nFORM);
    }
    const bool written = outcome == WriteOutcome::Written;
    std::lock_guard lock(m_mutex);
    if (written) {
        m_pendingRunId = run.strRunId;
    } else {
        m_bWriteFailed = true;
    }
}

void StationResults::AfterLog(const std::string& logPath) {
    std::optional<std::string> pending;
    bool beforeCalled = false;
    {
        std::lock_guard lock(m_mutex);
        pending.swap(m_pendingRunId);
        beforeCalled = m_bBeforeLogCalled;
        m_bBeforeLogCalled = false;
        m_bWriteFailed = false;
    }
    const std::string relative = RelativeToProgram(logPath);
    if (pending && m_joiner.joinable()) {
        {
            std::lock_guard lock(m_joinMutex);
            m_joins.push_back(ResultsJob{*pending, relative, nullptr, 0});
        }
        m_joinChanged.notify_all();
        return;
    }
    if (pending) {
        LocalResultsStore store(m_storePath, LocalResultsStore::Mode::ReadWrite);
        if (!store.ConfirmLog(*pending, relative)) {
            Message("Results store write failed: " + store.LastError());
        }
    } else if (!beforeCalled) {
        // No record before the log (a caller without BeforeLog): the whole record now.
        RunRecord run = CaptureRunRecord(m_line.strStation, WallClockMs());
        run.strRunId = NewRunId();
        if (!m_strSocket.empty()) {
            run.strSocket = m_strSocket;
        }
        run.strLogFile = relative;
        Write(run, std::nullopt);
    }
    if (m_uploader) {
        m_uploader->Wake();
    }
}
