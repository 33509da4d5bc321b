/*
 * Sends finished runs from the local results store to the line database on a background thread,
 * while a second thread cuts the connection when an exchange takes too long. The threads and the
 * public object share one State, held by shared pointers. A round opens what is not open yet,
 * counts the backlog, uploads a batch and marks each run once it is sent; a failure drops the
 * broken side and backs off. Start begins the work, Wake shortens an idle wait, and Stop switches
 * the callbacks off before it waits for the threads.
 */
#include "results/line_uploader.h"

#include <QSqlDatabase>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "results/iso_time.h"
#include "results/line_database.h"
#include "results/results_store.h"
#include "sql_values.h"
#include "station_model/trace.h"

// Three mutexes guard separate groups of fields, and the code here takes them one after another,
// never nested. Callbacks run with callbackMutex held, so a callback may call Waiting or Wake but
// must not call Stop, which locks that same mutex.
struct LineUploader::State {
    explicit State(UploaderSettings s, WaitingCallback w, MessageCallback m)
        : settings(std::move(s)), onWaiting(std::move(w)), onMessage(std::move(m)) {}

    const UploaderSettings settings;

    std::mutex mutex; //!< Protects stopping, woken, finished, waiting, serverAwayCount
    std::condition_variable changed;
    bool stopping = false;
    bool woken = false;
    bool finished = false;
    // -1 means the backlog is unknown: not counted yet, or the local store could not be read.
    long long waiting = -1;
    unsigned long long serverAwayCount = 0; // connection or upload failures so far
    // True from the moment the line schema is ready until the next ServerAway.
    std::atomic<bool> connected{false};
    std::atomic<long long> attempts{0};

    std::mutex callbackMutex; //!< Protects callbacksOn and the callbacks' calls
    bool callbacksOn = true;
    WaitingCallback onWaiting;
    MessageCallback onMessage;

    std::thread thread;

    // The statement deadline: the uploader thread arms it around every exchange with the
    // line database; the watchdog thread cuts the connection's socket when it passes, and Stop
    // cuts it at once. The socket is forgotten (under the lock) before the connection closes,
    // so a number the system gives out again is never touched.
    std::mutex deadlineMutex; //!< Protects lineSocket, deadline, armed, socketCut, watchdogEnd
    std::condition_variable deadlineChanged;
    int lineSocket = -1;
    std::chrono::steady_clock::time_point deadline{};
    bool armed = false;
    // Stays set until SetLineSocket starts over, so repeated Disarm calls for one connection give
    // the same answer.
    bool socketCut = false;
    bool watchdogEnd = false;
    std::thread watchdog;

    void SetLineSocket(int socket) {
        std::lock_guard lock(deadlineMutex);
        lineSocket = socket;
        armed = false;
        socketCut = false;
    }
    void Arm() {
        {
            std::lock_guard lock(deadlineMutex);
            deadline = std::chrono::steady_clock::now() + settings.statementDeadline;
            armed = true;
        }
        // Wakes the watchdog from its wait without a time limit, so that it takes up the new
        // deadline.
        deadlineChanged.notify_all();
    }
    // False when the deadline passed and the connection was cut.
    bool Disarm() {
        std::lock_guard lock(deadlineMutex);
        armed = false;
        // Stop cuts through the same flag, so false can also mean that the uploader is being
        // stopped.
        return !socketCut;
    }
    // The caller holds deadlineMutex. Shutting the socket down ends a blocked read or write but
    // leaves the descriptor open, so closing it remains the connection's job.
    void CutSocketLocked() {
        if (lineSocket >= 0 && !socketCut) {
            ::shutdown(lineSocket, SHUT_RDWR);
            socketCut = true;
        }
    }
    void Watch() {
        std::unique_lock lock(deadlineMutex);
        while (!watchdogEnd) {
            if (!armed) {
                deadlineChanged.wait(lock);
                continue;
            }
            // A timeout alone proves nothing: before the lock is taken again, the uploader may
            // have disarmed or armed anew with a later deadline. So both are checked again under
            // the lock.
            if (deadlineChanged.wait_until(lock, deadline) == std::cv_status::timeout && armed &&
                std::chrono::steady_clock::now() >= deadline) {
                CutSocketLocked();
                // With the deadline in the past, staying armed would make this loop spin;
                // disarmed, it goes back to the wait without a limit.
                armed = false;
            }
        }
    }

    bool Stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Waits for the time, for Stop, and for Wake.
    void Pause(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        // woken is a latch: a Wake that came while the thread was busy ends the next pause at once
        // instead of being lost.
        changed.wait_for(lock, time, [&] { return stopping || woken; });
        woken = false;
    }
    // Waits until the time or Stop; true when Wake came first (the wait is not over).
    bool PauseUntil(std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(mutex);
        changed.wait_until(lock, until, [&] { return stopping || woken; });
        const bool wokenEarly = woken && !stopping && std::chrono::steady_clock::now() < until;
        woken = false;
        return wokenEarly;
    }

    void Message(const std::string& text) {
        DebugTrace("%s\n", text.c_str());
        std::lock_guard lock(callbackMutex);
        if (callbacksOn && onMessage) {
            onMessage(text);
        }
    }

    void ReportWaiting(long long count) {
        bool change = false;
        {
            std::lock_guard lock(mutex);
            // Waiters are notified on each call, but the callback runs only when the number
            // changed. mutex is released before the callback, which may therefore ask for Waiting.
            change = waiting != count;
            waiting = count;
        }
        changed.notify_all();
        if (!change) {
            return;
        }
        std::lock_guard lock(callbackMutex);
        if (callbacksOn && onWaiting) {
            onWaiting(count);
        }
    }

    void ServerAway() {
        connected = false;
        {
            std::lock_guard lock(mutex);
            // Counting failures lets WaitForChange notice another failed attempt even when
            // connected was false already.
            ++serverAwayCount;
        }
        changed.notify_all();
    }

    void Run();
};

// The connection is opened, used and removed on this thread, as Qt requires. Each failed stage
// backs off and returns to the top of the loop, which picks up at the first thing that is not
// ready.
void LineUploader::State::Run() {
    const QString lineName = NewConnectionName("line");
    std::unique_ptr<LocalResultsStore> local;
    bool lineOpen = false;
    bool schemaReady = false;
    // Limits an outage to one message; further failures go to the trace until the connection is
    // back.
    bool announcedAway = false;
    bool announcedLocal = false;
    int failures = 0;

    auto closeLine = [&] {
        SetLineSocket(-1);
        {
            // The handle must be gone before removeDatabase, which complains about connections
            // still in use; hence the inner scope. The false keeps the lookup from reopening the
            // connection.
            QSqlDatabase db = QSqlDatabase::database(lineName, false);
            if (db.isValid()) {
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(lineName);
        lineOpen = false;
        schemaReady = false;
    };
    auto countWaiting = [&] {
        const std::optional<long long> count = local ? local->CountWaiting() : std::nullopt;
        ReportWaiting(count.value_or(-1));
        return count.has_value();
    };
    // The back-off is not cut short by a new run, but the backlog shown is kept up to date.
    auto backOff = [&] {
        // Doubles once per earlier failure in a row, up to the maximum. With 1 s first and 30 s at
        // most, the waits are 1, 2, 4, 8, 16 and then 30 s; the loop ends once delay reaches the
        // maximum, so it does not grow without bound.
        auto delay = settings.firstBackoff;
        for (int i = 0; i < failures && delay < settings.maxBackoff; ++i) {
            delay *= 2;
        }
        ++failures;
        const auto until = std::chrono::steady_clock::now() + std::min(delay, settings.maxBackoff);
        while (PauseUntil(until)) {
            if (local) {
                countWaiting();
            }
        }
    };
    const long long deadlineMs = settings.statementDeadline.count();
    // Whole seconds plus a tenth cut off, not rounded: 2000 ms gives "2", 2570 ms gives "2.5".
    const std::string silentText =
        "no answer within " + std::to_string(deadlineMs / 1000) +
        (deadlineMs % 1000 != 0 ? "." + std::to_string(deadlineMs % 1000 / 100) : "") +
        " s, the connection is dropped";
    auto lineAway = [&](const std::string& what, std::string reason) {
        // Must come before closeLine, which resets socketCut. A cut socket makes the driver report
        // some connection error, so the real cause replaces it.
        if (!Disarm()) {
            reason = silentText;
        }
        closeLine();
        ServerAway();
        if (!announcedAway) {
            Message("Line DB: " + what + " (" + reason + "); retrying");
            announcedAway = true;
        } else {
            DebugTrace("Line DB: %s (%s)\n", what.c_str(), reason.c_str());
        }
        backOff();
    };

    while (!Stopping()) {
        if (!local || !local->IsOpen()) {
            local = std::make_unique<LocalResultsStore>(settings.localStore,
                                                        LocalResultsStore::Mode::ReadWrite);
            if (!local->IsOpen()) {
                if (!announcedLocal) {
                    Message("Line DB: the local results store cannot be read (" +
                            local->LastError() + "); retrying");
                    announcedLocal = true;
                }
                local.reset();
                ReportWaiting(-1);
                backOff();
                continue;
            }
            announcedLocal = false;
        }
        if (!countWaiting()) {
            local.reset();
            backOff();
            continue;
        }
        if (!lineOpen) {
            // Counts attempts to connect, not uploads.
            ++attempts;
            std::string error;
            if (!OpenLineConnection(lineName, settings.lineOptions, error,
                                    settings.nStatementTimeoutMs)) {
                lineAway("cannot reach the line database", error);
                continue;
            }
            lineOpen = true;
            SetLineSocket(LineConnectionSocket(lineName));
        }
        if (!schemaReady) {
            std::string error;
            Arm();
            const bool made = EnsureLineSchema(lineName, error);
            // When the schema call fails, Disarm is skipped here and lineAway does it. A call that
            // succeeded on a connection cut meanwhile still counts as failed.
            if (!made || !Disarm()) {
                lineAway("the line database refused its tables", error);
                continue;
            }
            schemaReady = true;
            {
                // Set under the mutex, so a WaitForChange about to sleep cannot miss it.
                std::lock_guard lock(mutex);
                connected = true;
            }
            changed.notify_all();
            if (announcedAway) {
                Message("Line DB: connected");
                announcedAway = false;
            }
        }

        std::vector<std::string> ids;
        if (!local->WaitingRunIds(settings.nBatch, ids)) {
            local.reset();
            backOff();
            continue;
        }
        // Nothing to send: the back-off starts afresh, and a Wake ends the pause early.
        if (ids.empty()) {
            failures = 0;
            Pause(settings.idlePoll);
            continue;
        }
        bool failed = false;
        for (const std::string& id : ids) {
            if (Stopping()) {
                break;
            }
            RunRecord run;
            if (!local->ReadRun(id, run)) {
                // An empty error text tells a run that no longer exists from a store that failed.
                if (!local->LastError().empty()) {
                    local.reset();
                    failed = true;
                    break;
                }
                continue; // gone meanwhile
            }
            std::string error;
            Arm();
            const bool sent = UploadRun(lineName, run, error);
            // Disarm stands first so that it runs whatever sent says; otherwise the deadline would
            // run on into the work on the local store.
            if (!Disarm() || !sent) {
                lineAway("lost the line database", error);
                failed = true;
                break;
            }
            if (!local->MarkUploaded(id, WallClockMs())) {
                // Sent but not noted: the next round sends it again, and the line database
                // keeps the first copy.
                local.reset();
                failed = true;
                break;
            }
            failures = 0;
        }
        if (local) {
            countWaiting();
        }
        // A store failure has reset local, a line failure has not; that tells which one still
        // needs its back-off.
        if (failed && local) {
            continue; // lineAway has backed off already
        }
        if (failed) {
            backOff();
        }
    }
    closeLine();
    local.reset();
}

LineUploader::LineUploader(UploaderSettings settings, WaitingCallback onWaiting,
                           MessageCallback onMessage)
    : m_state(std::make_shared<State>(std::move(settings), std::move(onWaiting),
                                      std::move(onMessage))) {}

LineUploader::~LineUploader() {
    Stop(std::chrono::milliseconds(3000));
}

void LineUploader::Start() {
    // A second Start while the thread exists does nothing. stopping is never cleared, so a Start
    // after Stop uploads nothing.
    if (m_state->thread.joinable()) {
        return;
    }
    std::shared_ptr<State> state = m_state;
    m_state->watchdog = std::thread([state] { state->Watch(); });
    m_state->thread = std::thread([state] {
        state->Run();
        {
            std::lock_guard lock(state->mutex);
            // Set after Run has closed its connections. std::thread has no join with a time limit,
            // so Stop waits for this flag instead.
            state->finished = true;
        }
        state->changed.notify_all();
    });
}

void LineUploader::Wake() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->woken = true;
    }
    m_state->changed.notify_all();
}

bool LineUploader::Stop(std::chrono::milliseconds limit) {
    State& s = *m_state;
    {
        std::lock_guard lock(s.callbackMutex);
        // Waits for a callback in progress; after that none starts, even if Stop returns false and
        // the thread lives on.
        s.callbacksOn = false;
    }
    if (!s.thread.joinable()) {
        return true;
    }
    bool ended = false;
    {
        std::unique_lock lock(s.mutex);
        // Set before the socket is cut, so that the uploader, failing on the cut, finds stopping
        // set and leaves its back-off at once.
        s.stopping = true;
        s.changed.notify_all();
    }
    {
        // A statement waiting for an answer ends now rather than at its deadline.
        std::lock_guard lock(s.deadlineMutex);
        s.CutSocketLocked();
    }
    {
        std::unique_lock lock(s.mutex);
        ended = s.changed.wait_for(lock, limit, [&] { return s.finished; });
    }
    {
        std::lock_guard lock(s.deadlineMutex);
        // The watchdog ends only after the wait, so deadlines still hold while the uploader winds
        // down.
        s.watchdogEnd = true;
    }
    s.deadlineChanged.notify_all();
    if (s.watchdog.joinable()) {
        s.watchdog.join();
    }
    if (ended) {
        s.thread.join();
        return true;
    }
    // A server that stopped answering in the middle of a statement: the thread keeps the
    // state it uses alive and ends by itself.
    DebugTrace("Line DB: the uploader did not stop within %lld ms\n",
               static_cast<long long>(limit.count()));
    // Without the detach, destroying the still joinable std::thread in State would terminate the
    // program.
    s.thread.detach();
    return false;
}

void LineUploader::WaitForChange(std::chrono::milliseconds limit) {
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    // The snapshot is taken under the lock the wait uses, so a change after it is seen; changes
    // before the call do not count.
    const long long waiting = s.waiting;
    const unsigned long long away = s.serverAwayCount;
    const bool connected = s.connected;
    s.changed.wait_for(lock, limit, [&] {
        return s.waiting != waiting || s.serverAwayCount != away || s.connected != connected ||
               s.finished;
    });
}

bool LineUploader::Away() const {
    std::lock_guard lock(m_state->mutex);
    // Before the first failure this is false, even though nothing is connected yet.
    return m_state->serverAwayCount > 0 && !m_state->connected;
}

long long LineUploader::Waiting() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->waiting;
}

long long LineUploader::Attempts() const {
    return m_state->attempts;
}
