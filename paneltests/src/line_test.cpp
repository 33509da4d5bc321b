/*
 * Tests a touch panel for open and shorted lines by comparing the mean of each Rx and Tx line with
 * a reference, then turns the outcome into text, node marks and measured figures. RunOsLineTest
 * drives the test: BuildLineStatistics splits the mode's raw map into lines and means in the
 * LinkContext, JudgeLines turns the means into verdicts, and these go into the mode's OsLineResult
 * under ext_mtxPanelResults. OsLineFailureText reads the verdicts back under the same lock. The
 * marking and measuring functions at the end work from StepRecords instead, and first decide
 * whether the node variant or the line variant applies.
 */
#include "paneltests/line_test.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "config/test_config.h"
#include "paneltests/panel_results_lock.h"
#include "paneltests/panel_size.h"
#include "paneltests/preprocessing_maps.h"
#include "paneltests/scan_mode.h"
#include "station_model/run_state.h"

namespace {

// A mode without a raw map gives nullptr, which BuildLineStatistics tests before it reads a node.
const NodeMap* PreprocessingMapOfMode(int nMode) {
    switch (nMode) {
    case SCAN_MODE_SINGLE:
        return &ext_nRawSingle;
    case SCAN_MODE_DIFF:
        return &ext_nRawDiff;
    case SCAN_MODE_TDM:
        return &ext_nRawTdm;
    default:
        return nullptr;
    }
}

// Called when a request is refused, so that the lines and means of an earlier run are not taken
// for the present one.
void ClearStatistics(LinkContext& link) {
    link.vecRxLine.clear();
    link.vecTxLine.clear();
    link.vecRxMean.clear();
    link.vecTxMean.clear();
}

} // namespace

// An unknown mode returns the limits as OsLineLimits initialises them, with nothing read from the
// configuration.
OsLineLimits OsLineLimitsFromConfig(int nMode) {
    const TestConfig& c = ext_stConfig;
    OsLineLimits limits;
    switch (nMode) {
    case SCAN_MODE_SINGLE:
        // The values are matched to the members by position, so their order here must follow the
        // declaration of OsLineLimits.
        limits = {c.nSENSING1_REF,
                  c.nSENSING1_OS_OPEN,
                  c.nSENSING1_OS_LIMIT_RX,
                  c.nSENSING1_OS_LIMIT_TX,
                  c.nSENSING1_OS_STD_CHK != 0,
                  c.nSENSING1_OS_LIMIT_RX_STD,
                  c.nSENSING1_OS_LIMIT_TX_STD};
        break;
    case SCAN_MODE_DIFF:
        // The diff mode takes no neighbour check from the configuration: the check is off and both
        // of its limits are 0.
        limits = {c.nSENSING2_REF,
                  c.nSENSING2_OS_OPEN,
                  c.nSENSING2_OS_LIMIT_RX,
                  c.nSENSING2_OS_LIMIT_TX,
                  false,
                  0,
                  0};
        break;
    case SCAN_MODE_TDM:
        limits = {c.nSENSING1_OS_TDM_Ref,          c.nSENSING1_OS_TDM_OPEN,
                  c.nSENSING1_OS_TDM_RX,           c.nSENSING1_OS_TDM_TX,
                  c.nSENSING1_OS_TDM_STD_CHK != 0, c.nSENSING1_OS_TDM_RX_STD,
                  c.nSENSING1_OS_TDM_TX_STD};
        break;
    default:
        break;
    }
    return limits;
}

// An empty list has mean 0, which also keeps the division away from a zero count.
float LineMean(const std::vector<float>& values) {
    if (values.empty()) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (float value : values) {
        sum += value;
    }
    return sum / static_cast<float>(values.size());
}

// The values come in as a copy because they are sorted in place; the caller's line order must
// survive. nMedianIndex is therefore a position in the sorted copy, not a line number. An empty
// list returns -1 and leaves the four outputs as they were.
int GetMedianMinMax(std::vector<float> values, float& fMedian, int& nMedianIndex, float& fMax,
                    float& fMin) {
    const std::size_t n = values.size();
    if (n == 0) {
        return -1;
    }
    // Exchange sort: equal values are never swapped.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (values[j] < values[i]) {
                std::swap(values[i], values[j]);
            }
        }
    }
    // The values 5, 1, 4, 2 sort to 1, 2, 4, 5: n is 4, middle is 1 and the median is 2. With five
    // values middle is 2, the true centre.
    const std::size_t middle = n % 2 == 1 ? n / 2 : n / 2 - 1; // the lower middle, no averaging
    fMedian = values[middle];
    nMedianIndex = static_cast<int>(middle);
    fMax = values[n - 1];
    fMin = values[0];
    return 1;
}

// Divides by the count itself, not the count less one, so a single value gives 0 instead of a
// division by zero.
float GetPopulationStd(const std::vector<float>& values) {
    if (values.empty()) {
        return 0.0f;
    }
    const float mean = LineMean(values);
    float sum = 0.0f;
    for (float value : values) {
        const float difference = value - mean;
        sum += difference * difference;
    }
    return std::sqrt(sum / static_cast<float>(values.size()));
}

void BuildLineStatistics(LinkContext& link, int nMode, int nX, int nY) {
    const NodeMap* source = PreprocessingMapOfMode(nMode);
    OsLineResult* result = OsLineResultOfMode(nMode);
    // The size must be checked before the loops, which index the fixed maps with it and do no
    // checking of their own.
    if (source == nullptr || result == nullptr || !PanelSizeFits(nX, nY)) {
        ClearStatistics(link);
        return;
    }
    const auto X = static_cast<std::size_t>(nX);
    const auto Y = static_cast<std::size_t>(nY);
    // Both tables get their full size here, since the loop below writes by index and does not
    // append.
    link.vecRxLine.assign(X, std::vector<float>(Y));
    link.vecTxLine.assign(Y, std::vector<float>(X));
    for (std::size_t y = 0; y < Y; ++y) {
        for (std::size_t x = 0; x < X; ++x) {
            const std::int32_t value = (*source)[y * X + x];
            link.vecRxLine[x][y] = static_cast<float>(value);
            link.vecTxLine[y][x] = static_cast<float>(value);
            result->nRawMap[y * X + x] = value;
        }
    }
    link.vecRxMean.resize(X);
    link.vecTxMean.resize(Y);
    for (std::size_t x = 0; x < X; ++x) {
        link.vecRxMean[x] = LineMean(link.vecRxLine[x]);
    }
    for (std::size_t y = 0; y < Y; ++y) {
        link.vecTxMean[y] = LineMean(link.vecTxLine[y]);
    }
}

void BuildLineStatistics(LinkContext& link, int nMode) {
    const PanelSize size = CurrentPanelSize();
    BuildLineStatistics(link, nMode, size.nX, size.nY);
}

// Returns the number of failing lines among the first nJudged. A line fails when its mean is
// further than nLimit from fRef; a deviation equal to the limit passes. With bStdCheck a smaller
// deviation fails too, if it exceeds a third of the limit and the spread over the line and its
// neighbours exceeds nStdLimit.
int JudgeLines(const std::vector<float>& vecMean, int nJudged, float fRef, int nLimit,
               bool bStdCheck, int nStdLimit, bool bNotConnected,
               std::vector<std::int32_t>& verdicts, float& fStdMax) {
    // Lines past nJudged keep this OK verdict, so the list still has one entry for each mean.
    verdicts.assign(vecMean.size(), OS_LINE_OK);
    fStdMax = 0.0f;
    const int n = std::clamp(nJudged, 0, static_cast<int>(vecMean.size()));
    int failing = 0;
    for (int i = 0; i < n; ++i) {
        const float dev = std::fabs(vecMean[static_cast<std::size_t>(i)] - fRef);
        bool fails = dev > static_cast<float>(nLimit);
        // A line already failing on its deviation skips the spread, so fStdMax covers just the
        // lines that got this far.
        if (!fails && bStdCheck) {
            // The neighbourhood of the first and the last line is the line and its one
            // neighbour. A direction of one line has only itself (sigma 0).
            int from = std::max(i - 1, 0);
            int to = std::min(i + 1, n - 1);
            if (i == 0) {
                to = std::min(1, n - 1);
            } else if (i == n - 1) {
                from = n - 2;
            }
            const std::vector<float> neighbourhood(vecMean.begin() + from,
                                                   vecMean.begin() + to + 1);
            const float sigma = GetPopulationStd(neighbourhood);
            fStdMax = std::max(fStdMax, sigma);
            fails = static_cast<double>(dev) > static_cast<double>(nLimit) / 3.0 &&
                    static_cast<double>(sigma) > static_cast<double>(nStdLimit);
        }
        if (!fails) {
            continue;
        }
        ++failing;
        // An isolated failing line is open; each line of a run of adjacent failing lines is
        // shorted.
        if (i == 0) {
            verdicts[0] = OS_LINE_OPEN;
        } else if (verdicts[static_cast<std::size_t>(i - 1)] != OS_LINE_OK) {
            verdicts[static_cast<std::size_t>(i)] = OS_LINE_SHORT;
            verdicts[static_cast<std::size_t>(i - 1)] = OS_LINE_SHORT;
        } else {
            verdicts[static_cast<std::size_t>(i)] = OS_LINE_OPEN;
        }
    }
    // Applied after judging, so that the open marks of a disconnected panel never make a
    // following failing line look shorted.
    if (bNotConnected) {
        // Just the judged lines are overwritten, and the count returned below remains that of the
        // lines that failed their limits.
        std::fill(verdicts.begin(), verdicts.begin() + n, OS_LINE_OPEN);
    }
    return failing;
}

// Returns -1 for a mode without a result record or a size that does not fit, before anything is
// written. Otherwise it returns kOsPanelNotConnected or the failing Rx and Tx lines added
// together. The statistics must be built first, as each later step reads the means from link.
int RunOsLineTest(LinkContext& link, int nMode, const OsLineLimits& limits, int nX, int nY) {
    OsLineResult* result = OsLineResultOfMode(nMode);
    if (result == nullptr || !PanelSizeFits(nX, nY)) {
        return -1;
    }
    BuildLineStatistics(link, nMode, nX, nY);

    float fRxMedian = 0.0f;
    float fTxMedian = 0.0f;
    int medianIndex = 0;
    GetMedianMinMax(link.vecRxMean, fRxMedian, medianIndex, result->fRxMax, result->fRxMin);
    GetMedianMinMax(link.vecTxMean, fTxMedian, medianIndex, result->fTxMax, result->fTxMin);
    // A configured reference of -1 asks for the panel's own median, taken separately for Rx and
    // Tx; another value serves both directions.
    if (limits.nRef == -1) {
        result->fRxRef = fRxMedian;
        result->fTxRef = fTxMedian;
    } else {
        result->fRxRef = static_cast<float>(limits.nRef);
        result->fTxRef = static_cast<float>(limits.nRef);
    }
    result->fRawAvg = LineMean(link.vecRxMean);
    const float fTxAvg = LineMean(link.vecTxMean);
    const float fOpenLimit = static_cast<float>(limits.nOpenLimit);
    // An average below the open limit in either direction counts as not connected; one equal to
    // the limit does not.
    const bool bNotConnected = result->fRawAvg < fOpenLimit || fTxAvg < fOpenLimit;

    // The last Rx line of the diff map carries no difference of its own: it is never judged.
    const int nRxJudged = nMode == SCAN_MODE_DIFF ? nX - 1 : nX;
    // The diff mode is excluded here as well, because the limits may come from a caller and not
    // from OsLineLimitsFromConfig.
    const bool bStdCheck = nMode != SCAN_MODE_DIFF && limits.bStdCheck;
    // Uses the same clamp as JudgeLines, so the reported maximum covers the same lines as the
    // verdicts.
    auto largestDeviation = [](const std::vector<float>& means, int nJudged, float fRef) {
        float largest = 0.0f;
        const int n = std::clamp(nJudged, 0, static_cast<int>(means.size()));
        for (int i = 0; i < n; ++i) {
            largest = std::max(largest, std::fabs(means[static_cast<std::size_t>(i)] - fRef));
        }
        return largest;
    };
    result->fRxDevMax = largestDeviation(link.vecRxMean, nRxJudged, result->fRxRef);
    result->fTxDevMax = largestDeviation(link.vecTxMean, nY, result->fTxRef);
    std::vector<std::int32_t> rxVerdicts;
    std::vector<std::int32_t> txVerdicts;
    float fStdRxMax = 0.0f;
    float fStdTxMax = 0.0f;
    int failing = JudgeLines(link.vecRxMean, nRxJudged, result->fRxRef, limits.nRxLimit, bStdCheck,
                             limits.nRxStdLimit, bNotConnected, rxVerdicts, fStdRxMax);
    failing += JudgeLines(link.vecTxMean, nY, result->fTxRef, limits.nTxLimit, bStdCheck,
                          limits.nTxStdLimit, bNotConnected, txVerdicts, fStdTxMax);
    // In the diff mode no spread was worked out, so the two fields are left untouched instead of
    // being set to 0.
    if (nMode != SCAN_MODE_DIFF) {
        result->fStdRxMax = fStdRxMax;
        result->fStdTxMax = fStdTxMax;
    }
    {
        // The verdicts were built in local lists, so the lock is held just for the copy. Both
        // directions are replaced under one lock, and OsLineFailureText cannot pair the Rx lines
        // of one run with the Tx lines of another.
        std::lock_guard lock(ext_mtxPanelResults);
        result->vecRxResult.assign(rxVerdicts.begin(), rxVerdicts.end());
        result->vecTxResult.assign(txVerdicts.begin(), txVerdicts.end());
    }
    return bNotConnected ? kOsPanelNotConnected : failing;
}

int RunOsLineTest(LinkContext& link, int nMode) {
    const PanelSize size = CurrentPanelSize();
    return RunOsLineTest(link, nMode, OsLineLimitsFromConfig(nMode), size.nX, size.nY);
}

namespace {

// Each item brings its own leading blank and trailing comma. Verdicts open at 3 and short at 5 and
// 6 give " Open 3, Short 5, Short 6".
std::string VerdictPart(const std::vector<std::int32_t>& verdicts, std::size_t count) {
    std::string part;
    // The longest item, " Short " with a 20-digit index and a comma, takes 29 bytes with its
    // terminator.
    char item[32];
    for (std::size_t i = 0; i < count && i < verdicts.size(); ++i) {
        if (verdicts[i] == OS_LINE_SHORT) {
            std::snprintf(item, sizeof item, " Short %zu,", i);
            part += item;
        } else if (verdicts[i] == OS_LINE_OPEN) {
            std::snprintf(item, sizeof item, " Open %zu,", i);
            part += item;
        }
    }
    if (!part.empty()) {
        // Drops the comma after the last item; the test for empty is needed because pop_back on an
        // empty string is undefined.
        part.pop_back();
    }
    return part;
}

} // namespace

std::string OsLineFailureText(const OsLineResult& result) {
    std::string rx;
    std::string tx;
    {
        std::lock_guard lock(ext_mtxPanelResults);
        rx = VerdictPart(result.vecRxResult, result.vecRxResult.size());
        tx = VerdictPart(result.vecTxResult, result.vecTxResult.size());
    }
    std::string text;
    if (!rx.empty()) {
        text += "Rx" + rx + " Line";
    }
    if (!tx.empty()) {
        text += " Tx" + tx + " Line";
    }
    return text + " Error!";
}

// The sign carries the kind of fault: positive is reported as short, negative as open, and 0 is
// passed over.
std::string OsNodeFailureText(const std::vector<std::int32_t>& vecNodeResult) {
    std::string part;
    char item[32];
    for (std::size_t k = 0; k < vecNodeResult.size(); ++k) {
        if (vecNodeResult[k] > 0) {
            std::snprintf(item, sizeof item, " Short %zu,", k);
            part += item;
        } else if (vecNodeResult[k] < 0) {
            std::snprintf(item, sizeof item, " Open %zu,", k);
            part += item;
        }
    }
    std::string text;
    if (!part.empty()) {
        part.pop_back();
        text = "Node" + part;
    }
    return text + " Error!";
}

namespace {

// Refers to the step records without copying them, so it must not outlive the StepRecords it was
// made from.
struct OpenShortFindings {
    std::span<const std::int32_t> nodeResults; // the reference-file variant's
    std::span<const std::int32_t> rx, tx;      // the line variant's verdicts
    const OsLineFigures* figures;
};

// With [SIGNATURE] (never in TDM) the reference-file variant ran, else the line test.
bool NodeVariant(const StepRecords& in, int id) {
    return id != ENUM_TEST_STEP_TEST_OS1_TDM && in.Config().nSIGNATURE != 0;
}

// An id other than OS2 or the TDM step is treated as the single mode. TDM has no node results, in
// line with NodeVariant refusing it.
OpenShortFindings OpenShortOf(const StepRecords& in, int id) {
    switch (id) {
    case ENUM_TEST_STEP_TEST_OS2:
        return {in.vecNodeDiff, in.vecRxDiff, in.vecTxDiff, &in.osDiff};
    case ENUM_TEST_STEP_TEST_OS1_TDM:
        return {{}, in.vecRxTdm, in.vecTxTdm, &in.osTdm};
    default:
        return {in.vecNodeSingle, in.vecRxSingle, in.vecTxSingle, &in.osSingle};
    }
}

} // namespace

void MarkOpenShortNodes(const StepRecords& in, int id, NodeMarkSink& sink) {
    const OpenShortFindings f = OpenShortOf(in, id);
    if (!NodeVariant(in, id)) {
        MarkLines(in, f.rx, f.tx, sink);
        return;
    }
    MarkNodes(in, sink, [&](std::size_t i, int, int, std::int64_t& value) {
        // HasEntry has to come first: the list may be shorter than the panel, and the index after
        // it is not checked.
        if (!HasEntry(f.nodeResults, i) || f.nodeResults[i] == 0) {
            return false;
        }
        value = f.nodeResults[i];
        return true;
    });
}

void MeasureOpenShort(const StepRecords& in, int id, MeasureSink& sink) {
    const OpenShortFindings f = OpenShortOf(in, id);
    if (NodeVariant(in, id)) {
        // Without node results nothing is reported; two zeros would read as a panel inside its
        // window.
        if (f.nodeResults.empty()) {
            return;
        }
        // A node result is value - minimum (< 0) below the window, value - maximum (> 0)
        // above.
        double below = 0;
        // Both start at 0, so results of -5, 0 and 12 give 5 below and 12 above, and a panel
        // inside its window gives 0 twice.
        double above = 0;
        for (std::size_t i = 0; i < std::min(f.nodeResults.size(), in.Nodes()); ++i) {
            below = std::max(below, -static_cast<double>(f.nodeResults[i]));
            above = std::max(above, static_cast<double>(f.nodeResults[i]));
        }
        // The upper limit is 0 because a node inside its window has result 0; a larger figure
        // means that at least one node lies outside.
        sink.Measured("below_min_max", below, std::nullopt, 0.0);
        sink.Measured("above_max_max", above, std::nullopt, 0.0);
        return;
    }
    const OsLineFigures& l = *f.figures;
    // The average has just a lower limit, below which the line test takes the panel as not
    // connected; the deviations have just an upper one.
    sink.Measured("raw_avg", l.fRawAvg, static_cast<double>(l.nOpenLimit), std::nullopt);
    sink.Measured("rx_dev_max", l.fRxDevMax, std::nullopt, static_cast<double>(l.nRxLimit));
    sink.Measured("tx_dev_max", l.fTxDevMax, std::nullopt, static_cast<double>(l.nTxLimit));
    // The neighbour spread is worked out only where the neighbour check is on (never in the
    // diff mode): without it there is no figure, not a zero.
    if (id == ENUM_TEST_STEP_TEST_OS2 || !l.bStdCheck) {
        return;
    }
    sink.Measured("rx_std_max", l.fStdRxMax, std::nullopt, static_cast<double>(l.nRxStdLimit));
    sink.Measured("tx_std_max", l.fStdTxMax, std::nullopt, static_cast<double>(l.nTxStdLimit));
}
