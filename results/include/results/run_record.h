// One run as the results stores keep it: the run, its steps in run order and the failing
// nodes of its node tests. Plain C++; the same record goes into the local store, travels to
// the line database and comes back out of either through the read API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The barcode the barcode dialog gives when nothing was scanned.
inline constexpr const char* kUnscannedBarcode = "DEFAULTBARCODE999999999";

// A barcode names a panel only when one was scanned: runs with an empty or the unscanned
// barcode are each a panel of their own, never retests of one another.
inline bool BarcodeNamesAPanel(const std::string& barcode) {
    return !barcode.empty() && barcode != kUnscannedBarcode;
}

struct StepRecord {
    int nSeq = 0;          // 0, 1, ... in run order
    std::string strStep;   // the result list's operation name
    std::string strResult; // "OK", "NG" or ""
    std::string strComment;
    std::int64_t nElapsedMs = 0;
};

// A failing node (x, y) of a node test; a failing Rx line x is (x, -1), a failing Tx line y
// is (-1, y). value is what the test judged there (a deviation, a distance, a verdict code).
struct NodeFailure {
    std::string strStep;
    int nX = 0;
    int nY = 0;
    std::int64_t nValue = 0;
};

// One headline figure of a test with the limits it was judged against (none where the test
// has no limit on that side); ok when the value is within them.
struct MeasurementRecord {
    std::string strStep; // the result list's operation name
    std::string strName; // e.g. "rx_dev_max"
    double fValue = 0;
    std::optional<double> fLow;
    std::optional<double> fHigh;
    bool bOk = true;
};

// A node map of the run that its CSV log does not print (the local store only): the raw
// single or diff map of a run whose steps left no copy of it in the log, so that the
// reference files can still be learned from good panels. map is "raw_single" or "raw_diff".
struct NodeMapRecord {
    std::string strMap;
    int nX = 0;
    int nY = 0;
    std::vector<std::int32_t> vecValues; // X*Y values, node (x, y) at y*X + x
};

inline constexpr const char* kRawSingleMap = "raw_single";
inline constexpr const char* kRawDiffMap = "raw_diff";

struct RunRecord {
    std::string strRunId; // a random UUID, lower-case, without braces
    std::string strStation;
    std::int64_t nStartedAtMs = 0; // UTC, milliseconds since 1970
    std::int64_t nEndedAtMs = 0;
    std::string strBarcode;
    std::string strVerdict;       // "OK" or "NG"
    bool bHasFailedStep = false;  // false: failed_step and failed_comment are NULL
    std::string strFailedStep;    // name of the first NG step
    std::string strFailedComment; // its comment
    std::string strFwVersion;
    std::string strBootVersion;
    int nPanelX = 0;
    int nPanelY = 0;
    std::string strLogFile;               // relative to the program folder, '/' separated
    std::optional<std::string> strSocket; // the --port instance; none when unbound
    std::string strHost;                  // the machine's host name
    std::string strConfigSha256;          // digest of the configuration file the run used
    // (an empty host or digest is stored as NULL)
    std::vector<StepRecord> vecSteps;
    std::vector<NodeFailure> vecNodeFailures;
    std::vector<MeasurementRecord> vecMeasurements;
    std::vector<NodeMapRecord> vecNodeMaps; // local store only; never uploaded
};

// A new random run identifier (version 4 UUID text).
std::string NewRunId();

// The stored text of a node map's values: decimal integers separated by ','.
std::string NodeMapText(const std::vector<std::int32_t>& values);
// Back from that text; false when it is not exactly `expected` 32-bit integers.
bool ParseNodeMapText(const std::string& text, std::size_t expected,
                      std::vector<std::int32_t>& values);
