// The read API of both results stores: the runs of a selection, the node failures counted
// per node, one run's whole record. kovreport reads through it; so can any other program
// that works on the line's records. It never creates or changes anything, and a local store
// is read as a reader (runs whose log is still being written are left out).
//
// Threading: a reader belongs to the thread that opened it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "results/results_schema.h"
#include "results/run_record.h"

// Which runs: started at or after sinceMs, before untilMs, of one station, of one socket,
// of one barcode.
struct RunFilter {
    std::optional<std::int64_t> nSinceMs;
    std::optional<std::int64_t> nUntilMs;
    std::optional<std::string> strStation;
    std::optional<std::string> strSocket; // runs.socket; a store without it has no such runs
    std::optional<std::string> strBarcode;
    std::optional<std::string> strFirmware; // fw_version
    std::optional<std::string> strVerdict;  // "OK" or "NG"
};

// What a report reads of each run.
struct RunRow {
    std::string strRunId;
    std::string strStation;
    std::int64_t nStartedAtMs = 0;
    std::int64_t nEndedAtMs = 0;
    std::string strBarcode;
    std::string strVerdict;
    bool bHasFailedStep = false;
    std::string strFailedStep;
    std::string strFailedComment;
    int nPanelX = 0;
    int nPanelY = 0;
    std::string strFwVersion;
    std::string strLogFile; // relative to the program folder, '/' separated
    std::string strSocket;  // the port instance; empty when unbound or not kept by the store
};

// How many runs of the selection took nElapsedMs in one step (nSeq: the earliest place the
// step took in a run).
struct StepTimeRow {
    std::string strStep;
    int nSeq = 0;
    std::int64_t nElapsedMs = 0;
    long long nCount = 1;
};

// One figure's values over the selection: count, mean, the sum of squared deviations from
// the mean, and how many were judged outside their limits.
struct MeasurementSummary {
    std::string strStep;
    std::string strName;
    long long nCount = 0;
    double fMean = 0;
    double fSumSquaredDeviations = 0;
    long long nNotOk = 0;
};

// One measured value of a run of the selection, with the limits it was judged against.
struct MeasurementRow {
    std::string strRunId;
    std::string strStep;
    std::string strName;
    double fValue = 0;
    std::optional<double> fLow;
    std::optional<double> fHigh;
    bool bOk = true;
};

// One failing node of one run of the selection (for the runs behind a heat-map cell).
struct NodeFailureRunRow {
    std::string strStep;
    int nX = 0;
    int nY = 0;
    std::string strRunId;
};

// How many runs of a selection failed at one node (or line) of one step.
struct NodeFailureCount {
    std::string strStation;
    std::string strStep;
    int nX = 0;
    int nY = 0;
    long long nCount = 0;
    std::string strSocket; // empty when unbound
};

class ResultsReader {
public:
    // Log/results.sqlite of a station folder, or any store file.
    static std::unique_ptr<ResultsReader> OpenLocal(const std::filesystem::path& file,
                                                    std::string& error);
    // The line database (a libpq connection string; a password in it is refused, as in
    // Line.ini).
    static std::unique_ptr<ResultsReader> OpenLine(const std::string& connInfo, std::string& error);
    ~ResultsReader();
    ResultsReader(const ResultsReader&) = delete;
    ResultsReader& operator=(const ResultsReader&) = delete;

    // Each run of the selection, in the order they started (then ended, then by run_id).
    bool ForEachRun(const RunFilter& filter, const std::function<void(const RunRow&)>& visit,
                    std::string& error);
    // A text that changes whenever a run joins or leaves the store (its run count and latest
    // end): cheap, for a live page that recomputes only when there is something new.
    bool ChangeToken(std::string& token, std::string& error);
    // The step times of the runs of the selection, counted per step and value (in no
    // particular order).
    bool ForEachStepTime(const RunFilter& filter,
                         const std::function<void(const StepTimeRow&)>& visit, std::string& error);
    // Each figure's summary over the runs of the selection; none from a store written
    // before stores kept measured values.
    bool MeasurementSummaries(const RunFilter& filter, std::vector<MeasurementSummary>& out,
                              std::string& error);
    // The measured values of the latest latestRuns runs of the selection (0: of every run),
    // runs in the order they started, a run's figures in the order of its steps.
    bool ForEachMeasurement(const RunFilter& filter, int latestRuns,
                            const std::function<void(const MeasurementRow&)>& visit,
                            std::string& error);
    // Every failing node of the runs of the selection, the latest runs first.
    bool ForEachNodeFailureRun(const RunFilter& filter,
                               const std::function<void(const NodeFailureRunRow&)>& visit,
                               std::string& error);
    // Failures per (station, socket, step, x, y) over the runs of the selection.
    bool CountNodeFailures(const RunFilter& filter, std::vector<NodeFailureCount>& out,
                           std::string& error);
    // One run's record with its steps and node failures (and, from a local store, the node
    // maps its log does not print); false with an empty error when the store holds no such
    // run.
    bool ReadRun(const std::string& runId, RunRecord& out, std::string& error);

private:
    ResultsReader(QString name, ResultsDialect dialect);
    QString WhereClause(const RunFilter& filter, const char* alias) const;
    void BindFilter(class QSqlQuery& query, const RunFilter& filter) const;

    void ProbeColumns();
    QString RowsOfSelectedRuns(std::string_view table, const char* alias,
                               const RunFilter& filter) const;

    QString m_strName;
    ResultsDialect m_dialect;
    bool m_bHasSocket = false;       // runs.socket
    bool m_bHasRunDetails = false;   // runs.socket, runs.host, runs.config_sha256
    bool m_bHasMeasurements = false; // the measurements table
};
