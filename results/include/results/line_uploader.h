// The uploader: one thread per station that sends every run of the local store whose
// uploaded_at is empty to the line database, oldest first, each run in one transaction, and
// then notes the upload locally. While the server is away it retries with a back-off that
// doubles up to a limit (20 s, so uploads resume soon after the server is back); the backlog
// is the local store itself, so it survives a restart of the station. No run and no window
// ever waits for it. A statement whose answer does not come within a deadline (a connection
// gone silent: a proxy or a network path that drops everything) has its connection cut: the
// operator is told, and the uploader connects again.
//
// Threading: Start, Wake, Stop and the getters are called from any thread; the callbacks
// run on the uploader thread and must not block on the window thread (post, do not wait).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "results/line_config.h"

struct UploaderSettings {
    std::filesystem::path localStore;
    ConnOptions lineOptions;
    std::chrono::milliseconds firstBackoff{1000};
    std::chrono::milliseconds maxBackoff{20000};
    // The longest a statement may wait for its answer before its connection is cut; above
    // the server's own statement time-out, which ends a statement that runs too long.
    std::chrono::milliseconds statementDeadline{20000};
    int nStatementTimeoutMs = 15000;
    // A look at the local store for runs that another process wrote (no Wake reaches it).
    std::chrono::milliseconds idlePoll{30000};
    int nBatch = 32;
};

class LineUploader {
public:
    // The backlog after a change (-1: the local store cannot be read).
    using WaitingCallback = std::function<void(long long waiting)>;
    // A text for the operator's message list: the server lost, back, a refusal.
    using MessageCallback = std::function<void(const std::string& text)>;

    LineUploader(UploaderSettings settings, WaitingCallback onWaiting, MessageCallback onMessage);
    ~LineUploader(); // Stop with a bounded wait
    LineUploader(const LineUploader&) = delete;
    LineUploader& operator=(const LineUploader&) = delete;

    void Start();
    // A run was added to the local store: look now rather than at the next poll. A back-off
    // in progress is not cut short.
    void Wake();
    // Ends the thread; true when it ended within the limit (else it is left to end by itself,
    // with the callbacks already switched off). A statement waiting for its answer is cut
    // short at once; only a connection attempt in progress can hold the thread (at most its
    // connect time-out).
    bool Stop(std::chrono::milliseconds limit);
    // Waits for the next change of the backlog or of the connection, at most limit.
    void WaitForChange(std::chrono::milliseconds limit);

    long long Waiting() const;  // the last count, -1 before the first
    bool Away() const;          // the last attempt to reach the server failed
    long long Attempts() const; // connection attempts since Start

private:
    struct State;
    std::shared_ptr<State> m_state;
};
