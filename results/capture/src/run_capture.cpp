#include "results/capture/run_capture.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "config/test_config.h"
#include "link/records.h"
#include "paneltests/cell_test.h"
#include "paneltests/line_test.h"
#include "paneltests/panel_records.h"
#include "paneltests/preprocessing.h"
#include "paneltests/preprocessing_maps.h"
#include "paneltests/run_snapshot.h"
#include "station_model/run_state.h"

namespace {

bool Has(std::span<const std::int32_t> table, std::size_t index) {
    return index < table.size();
}

int Slot(std::span<const std::int32_t> results, int slot) {
    return static_cast<std::size_t>(slot) < results.size() ? results[slot] : -1;
}

bool Ran(std::span<const std::int32_t> results, int slot) {
    return Slot(results, slot) != -1;
}

class Collector {
public:
    Collector(const NodeFailureInputs& in, std::vector<NodeFailure>& out)
        : m_in(in), m_out(out), m_nodes(static_cast<std::size_t>(std::max(in.nX, 0)) *
                                        static_cast<std::size_t>(std::max(in.nY, 0))) {}

    // judge(i, x, y, value) returns true for a failing node and sets value.
    template <typename Judge> void Nodes(int step, Judge judge) {
        const char* name = TestStepDisplayName(step);
        const auto X = static_cast<std::size_t>(m_in.nX);
        for (std::size_t i = 0; i < m_nodes; ++i) {
            std::int64_t value = 0;
            const int x = static_cast<int>(i % X);
            const int y = static_cast<int>(i / X);
            if (judge(i, x, y, value)) {
                m_out.push_back(NodeFailure{name, x, y, value});
            }
        }
    }

    void Lines(int step, std::span<const std::int32_t> rx, std::span<const std::int32_t> tx) {
        const char* name = TestStepDisplayName(step);
        for (std::size_t x = 0; x < rx.size() && x < static_cast<std::size_t>(m_in.nX); ++x) {
            if (rx[x] != 0) {
                m_out.push_back(NodeFailure{name, static_cast<int>(x), -1, rx[x]});
            }
        }
        for (std::size_t y = 0; y < tx.size() && y < static_cast<std::size_t>(m_in.nY); ++y) {
            if (tx[y] != 0) {
                m_out.push_back(NodeFailure{name, -1, static_cast<int>(y), tx[y]});
            }
        }
    }

private:
    const NodeFailureInputs& m_in;
    std::vector<NodeFailure>& m_out;
    std::size_t m_nodes;
};

void Preprocessing(const NodeFailureInputs& in, Collector& c) {
    const std::span<const std::int32_t> modes[] = {
        in.Config().nIsSINGLE != 0 ? in.nPreDiffSingle : std::span<const std::int32_t>(),
        in.Config().nIsDIFF != 0 ? in.nPreDiffDiff : std::span<const std::int32_t>(),
        in.Config().nIsTDM != 0 ? in.nPreDiffTdm : std::span<const std::int32_t>(),
    };
    c.Nodes(ENUM_TEST_STEP_TEST_PREPROCESSING, [&](std::size_t i, int, int, std::int64_t& value) {
        if (!Has(in.nPreUnstable, i) || in.nPreUnstable[i] == 0) {
            return false;
        }
        // The largest difference of the modes that ran.
        for (const auto& map : modes) {
            if (Has(map, i)) {
                value = std::max<std::int64_t>(value, std::llabs(map[i]));
            }
        }
        return true;
    });
}

void OsNodes(int step, std::span<const std::int32_t> results, Collector& c) {
    c.Nodes(step, [&](std::size_t i, int, int, std::int64_t& value) {
        if (!Has(results, i) || results[i] == 0) {
            return false;
        }
        value = results[i];
        return true;
    });
}

void Sensing(int step, std::span<const std::int32_t> deviation, int limit, bool diff, int X,
             Collector& c) {
    c.Nodes(step, [&](std::size_t i, int x, int, std::int64_t& value) {
        // The diff map's last Rx column is never judged.
        if ((diff && x == X - 1) || !Has(deviation, i)) {
            return false;
        }
        value = deviation[i];
        return std::llabs(value) > limit;
    });
}

// The cell tests' nodes as JudgeCellNode judges them; the value kept is the deviation that
// failed (Rx first), else the Rx deviation.
void Cell(const NodeFailureInputs& in, bool diff, Collector& c) {
    const CellLimits limits = CellTestLimits(in.Config(), diff);
    const std::span<const std::int32_t> devRx = diff ? in.nCellDevRxDiff : in.nCellDevRxSingle;
    const std::span<const std::int32_t> devTx = diff ? in.nCellDevTxDiff : in.nCellDevTxSingle;
    const std::span<const std::int32_t> counted = diff ? in.nCellFailDiff : in.nCellFailSingle;
    const int X = in.nX;
    const int step = diff ? ENUM_TEST_STEP_TEST_CELL_DIFF : ENUM_TEST_STEP_TEST_CELL_SINGLE;
    c.Nodes(step, [&](std::size_t i, int x, int, std::int64_t& value) {
        const CellNodeMarks marks =
            JudgeCellNode(devRx, devTx, counted, i, diff && x == X - 1, limits.nRx, limits.nTx);
        if (!marks.Failed()) {
            return false;
        }
        value = marks.bRx ? devRx[i] : (marks.bTx ? devTx[i] : (Has(devRx, i) ? devRx[i] : 0));
        return true;
    });
}

void Range(const NodeFailureInputs& in, int step, bool judgedLast, Collector& c) {
    const bool diff = step == ENUM_TEST_STEP_TEST_RANGE_DIFF;
    const std::span<const std::int32_t> data = diff ? in.nRangeDataDiff : in.nRangeDataSingle;
    const int X = in.nX;
    c.Nodes(step, [&](std::size_t i, int x, int, std::int64_t& value) {
        if (!Has(data, i)) {
            return false;
        }
        value = data[i];
        if (judgedLast) {
            return Has(in.nRangeFail, i) && in.nRangeFail[i] == 1;
        }
        return RangeNodeFails(diff, data[i], x == X - 1, in.Config().nRANGECHK_STRENGTH,
                              in.Config().nRANGECHK_MAXIMUM);
    });
}

} // namespace

std::vector<NodeFailure> CollectNodeFailures(const NodeFailureInputs& in) {
    std::vector<NodeFailure> out;
    if (in.nX < 1 || in.nY < 1 || !NodeGridFits(in.nX, in.nY)) {
        return out;
    }
    Collector c(in, out);
    // The range check that ran last owns the fail flags.
    int lastRange = -1;
    for (const int id : in.vecStepOrder) {
        if ((id == ENUM_TEST_STEP_TEST_RANGE_SINGLE || id == ENUM_TEST_STEP_TEST_RANGE_DIFF) &&
            Ran(in.TestResults, id)) {
            lastRange = id;
        }
    }
    for (const int id : in.vecStepOrder) {
        if (!IsTestSlot(id) || !Ran(in.TestResults, id)) {
            continue;
        }
        switch (id) {
        case ENUM_TEST_STEP_TEST_PREPROCESSING:
            Preprocessing(in, c);
            break;
        case ENUM_TEST_STEP_TEST_OS1:
            if (in.Config().nSIGNATURE != 0) {
                OsNodes(id, in.vecNodeSingle, c);
            } else {
                c.Lines(id, in.vecRxSingle, in.vecTxSingle);
            }
            break;
        case ENUM_TEST_STEP_TEST_OS2:
            if (in.Config().nSIGNATURE != 0) {
                OsNodes(id, in.vecNodeDiff, c);
            } else {
                c.Lines(id, in.vecRxDiff, in.vecTxDiff);
            }
            break;
        case ENUM_TEST_STEP_TEST_OS1_TDM:
            c.Lines(id, in.vecRxTdm, in.vecTxTdm);
            break;
        case ENUM_TEST_STEP_TEST_REF_SINGLE:
            Sensing(id, in.nSenseDevSingle, in.Config().nSENSING1_LIMIT, false, in.nX, c);
            break;
        case ENUM_TEST_STEP_TEST_REF_DIFF:
            Sensing(id, in.nSenseDevDiff, in.Config().nSENSING2_LIMIT, true, in.nX, c);
            break;
        case ENUM_TEST_STEP_TEST_CELL_SINGLE:
            Cell(in, false, c);
            break;
        case ENUM_TEST_STEP_TEST_CELL_DIFF:
            Cell(in, true, c);
            break;
        case ENUM_TEST_STEP_TEST_RANGE_SINGLE:
        case ENUM_TEST_STEP_TEST_RANGE_DIFF:
            Range(in, id, id == lastRange, c);
            break;
        default:
            break;
        }
    }
    return out;
}

namespace {

class MeasurementSink {
public:
    explicit MeasurementSink(std::vector<MeasurementRecord>& out) : m_out(out) {}

    void Add(int step, const char* name, double value, std::optional<double> low,
             std::optional<double> high) {
        const bool ok = (!low || value >= *low) && (!high || value <= *high);
        m_out.push_back(MeasurementRecord{TestStepDisplayName(step), name, value, low, high, ok});
    }

private:
    std::vector<MeasurementRecord>& m_out;
};

// The largest of f(value) over the nodes of a map, skipping the diff map's unjudged last Rx
// column; nothing when no node was there.
template <typename F>
std::optional<double> LargestOver(std::span<const std::int32_t> map, int X, std::size_t nodes,
                                  bool skipLastColumn, F f) {
    std::optional<double> most;
    const std::size_t n = std::min(map.size(), nodes);
    for (std::size_t i = 0; i < n; ++i) {
        if (skipLastColumn && static_cast<int>(i % static_cast<std::size_t>(X)) == X - 1) {
            continue;
        }
        const double v = f(static_cast<double>(map[i]));
        most = most ? std::max(*most, v) : v;
    }
    return most;
}

void OsLine(int step, const OsLineFigures& f, MeasurementSink& sink) {
    sink.Add(step, "raw_avg", f.fRawAvg, static_cast<double>(f.nOpenLimit), std::nullopt);
    sink.Add(step, "rx_dev_max", f.fRxDevMax, std::nullopt, static_cast<double>(f.nRxLimit));
    sink.Add(step, "tx_dev_max", f.fTxDevMax, std::nullopt, static_cast<double>(f.nTxLimit));
    // The neighbour spread is worked out only where the neighbour check is on (never in the
    // diff mode): without it there is no figure, not a zero.
    if (step == ENUM_TEST_STEP_TEST_OS2 || !f.bStdCheck) {
        return;
    }
    sink.Add(step, "rx_std_max", f.fStdRxMax, std::nullopt, static_cast<double>(f.nRxStdLimit));
    sink.Add(step, "tx_std_max", f.fStdTxMax, std::nullopt, static_cast<double>(f.nTxStdLimit));
}

void OsNodeWindow(int step, std::span<const std::int32_t> results, std::size_t nodes,
                  MeasurementSink& sink) {
    if (results.empty()) {
        return;
    }
    // A node result is value - minimum (< 0) below the window, value - maximum (> 0) above.
    double below = 0;
    double above = 0;
    for (std::size_t i = 0; i < std::min(results.size(), nodes); ++i) {
        below = std::max(below, -static_cast<double>(results[i]));
        above = std::max(above, static_cast<double>(results[i]));
    }
    sink.Add(step, "below_min_max", below, std::nullopt, 0.0);
    sink.Add(step, "above_max_max", above, std::nullopt, 0.0);
}

} // namespace

std::vector<MeasurementRecord> CollectMeasurements(const MeasurementInputs& m) {
    std::vector<MeasurementRecord> out;
    if (m.pNodes == nullptr) {
        return out;
    }
    const NodeFailureInputs& in = *m.pNodes;
    if (in.nX < 1 || in.nY < 1 || !NodeGridFits(in.nX, in.nY)) {
        return out;
    }
    const int X = in.nX;
    const std::size_t nodes = static_cast<std::size_t>(in.nX) * static_cast<std::size_t>(in.nY);
    MeasurementSink sink(out);
    auto largestAbs = [&](std::span<const std::int32_t> map, bool skipLast) {
        return LargestOver(map, X, nodes, skipLast, [](double v) { return std::fabs(v); });
    };
    auto largest = [&](std::span<const std::int32_t> map, bool skipLast) {
        return LargestOver(map, X, nodes, skipLast, [](double v) { return v; });
    };
    for (const int id : in.vecStepOrder) {
        if (!IsTestSlot(id) || !Ran(in.TestResults, id)) {
            continue;
        }
        switch (id) {
        case ENUM_TEST_STEP_TEST_PREPROCESSING: {
            const struct {
                int on;
                std::span<const std::int32_t> map;
                const char* name;
            } modes[] = {{in.Config().nIsSINGLE, in.nPreDiffSingle, "read_diff_max_single"},
                         {in.Config().nIsDIFF, in.nPreDiffDiff, "read_diff_max_diff"},
                         {in.Config().nIsTDM, in.nPreDiffTdm, "read_diff_max_tdm"}};
            for (const auto& mode : modes) {
                if (mode.on == 0) {
                    continue;
                }
                if (const auto most = largestAbs(mode.map, false)) {
                    sink.Add(id, mode.name, *most, std::nullopt,
                             static_cast<double>(m.nPreThreshold));
                }
            }
            break;
        }
        case ENUM_TEST_STEP_TEST_OS1:
            in.Config().nSIGNATURE != 0 ? OsNodeWindow(id, in.vecNodeSingle, nodes, sink)
                                        : OsLine(id, m.osSingle, sink);
            break;
        case ENUM_TEST_STEP_TEST_OS2:
            in.Config().nSIGNATURE != 0 ? OsNodeWindow(id, in.vecNodeDiff, nodes, sink)
                                        : OsLine(id, m.osDiff, sink);
            break;
        case ENUM_TEST_STEP_TEST_OS1_TDM:
            OsLine(id, m.osTdm, sink);
            break;
        case ENUM_TEST_STEP_TEST_CELL_SINGLE:
        case ENUM_TEST_STEP_TEST_CELL_DIFF: {
            const bool diff = id == ENUM_TEST_STEP_TEST_CELL_DIFF;
            const CellLimits limits = CellTestLimits(in.Config(), diff);
            const auto rx = largest(diff ? in.nCellDevRxDiff : in.nCellDevRxSingle, diff);
            const auto tx = largest(diff ? in.nCellDevTxDiff : in.nCellDevTxSingle, diff);
            if (rx) {
                sink.Add(id, "rx_dev_max", *rx, std::nullopt, static_cast<double>(limits.nRx));
            }
            if (tx) {
                sink.Add(id, "tx_dev_max", *tx, std::nullopt, static_cast<double>(limits.nTx));
            }
            break;
        }
        case ENUM_TEST_STEP_TEST_RANGE_SINGLE:
        case ENUM_TEST_STEP_TEST_RANGE_DIFF: {
            const bool diff = id == ENUM_TEST_STEP_TEST_RANGE_DIFF;
            const std::span<const std::int32_t> data =
                diff ? in.nRangeDataDiff : in.nRangeDataSingle;
            const auto most = largest(data, diff);
            const auto least = LargestOver(data, X, nodes, diff, [](double v) { return -v; });
            if (!most || !least) {
                break;
            }
            // The values a node may take and pass: margin + strength up to the maximum less
            // the margin (less the strength too in the diff map).
            const double margin = RangeMargin(in.Config().nRANGECHK_MAXIMUM);
            const double low = margin + in.Config().nRANGECHK_STRENGTH;
            const double high = in.Config().nRANGECHK_MAXIMUM - margin -
                                (diff ? in.Config().nRANGECHK_STRENGTH : 0);
            sink.Add(id, "value_min", -*least, low, high);
            sink.Add(id, "value_max", *most, low, high);
            break;
        }
        case ENUM_TEST_STEP_TEST_REF_SINGLE:
        case ENUM_TEST_STEP_TEST_REF_DIFF: {
            const bool diff = id == ENUM_TEST_STEP_TEST_REF_DIFF;
            const auto most = largestAbs(diff ? in.nSenseDevDiff : in.nSenseDevSingle, diff);
            if (most) {
                sink.Add(id, "ref_dev_max", *most, std::nullopt,
                         static_cast<double>(diff ? in.Config().nSENSING2_LIMIT
                                                  : in.Config().nSENSING1_LIMIT));
            }
            break;
        }
        default:
            break;
        }
    }
    return out;
}

std::vector<NodeMapRecord> UnloggedRawMaps(const RawMapInputs& in) {
    std::vector<NodeMapRecord> maps;
    if (in.nX < 1 || in.nY < 1 || !NodeGridFits(in.nX, in.nY) ||
        Slot(in.TestResults, ENUM_TEST_STEP_TEST_PREPROCESSING) != 0) {
        return maps;
    }
    const std::size_t nodes = static_cast<std::size_t>(in.nX) * static_cast<std::size_t>(in.nY);
    auto keep = [&](const char* name, std::span<const std::int32_t> raw,
                    std::initializer_list<int> copies) {
        for (const int slot : copies) {
            if (Ran(in.TestResults, slot)) {
                return;
            }
        }
        if (raw.size() < nodes) {
            return;
        }
        maps.push_back(NodeMapRecord{
            name, in.nX, in.nY,
            std::vector<std::int32_t>(raw.begin(), raw.begin() + static_cast<long>(nodes))});
    };
    if (in.nIsSINGLE != 0) {
        keep(kRawSingleMap, in.nRawSingle,
             {ENUM_TEST_STEP_TEST_OS1, ENUM_TEST_STEP_TEST_RANGE_SINGLE,
              ENUM_TEST_STEP_TEST_REF_SINGLE});
    }
    if (in.nIsDIFF != 0) {
        keep(kRawDiffMap, in.nRawDiff,
             {ENUM_TEST_STEP_TEST_OS2, ENUM_TEST_STEP_TEST_RANGE_DIFF,
              ENUM_TEST_STEP_TEST_REF_DIFF});
    }
    return maps;
}

namespace {

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

const char* ResultText(int result) {
    if (result == 0) {
        return "OK";
    }
    return result == 1 ? "NG" : "";
}

} // namespace

RunRecord CaptureRunRecord(const std::string& station, std::int64_t endedAtMs) {
    const RunSnapshot lists = TakeRunSnapshot();
    const auto& results = lists.nResults;
    // The list ends with the end step, which is no row of the result list.
    std::vector<int> steps;
    for (const int id : lists.vecStepList) {
        if (IsTestSlot(id) && TestStepDisplayName(id)[0] != '\0') {
            steps.push_back(id);
        }
    }

    RunRecord run;
    run.strStation = station;
    run.nEndedAtMs = endedAtMs;
    const std::uint32_t span = lists.dwEndTime - lists.dwStartTime;
    run.nStartedAtMs = endedAtMs - static_cast<std::int64_t>(span);
    run.strBarcode = lists.strBarcode;
    run.strFwVersion = lists.strFwVersion;
    run.strBootVersion = lists.strBootVersion;
    run.nPanelX = lists.nXSize;
    run.nPanelY = lists.nYSize;

    bool anyNg = false;
    for (std::size_t seq = 0; seq < steps.size(); ++seq) {
        const int id = steps[seq];
        const int result = results[static_cast<std::size_t>(id)];
        StepRecord step;
        step.nSeq = static_cast<int>(seq);
        step.strStep = TestStepDisplayName(id);
        step.strResult = ResultText(result);
        step.strComment = TestComments.Get(id);
        step.nElapsedMs = TestElapsed.Get(id);
        if (result == 1 && !run.bHasFailedStep) {
            run.bHasFailedStep = true;
            run.strFailedStep = step.strStep;
            run.strFailedComment = step.strComment;
        }
        anyNg = anyNg || result == 1;
        run.vecSteps.push_back(std::move(step));
    }
    // The verdict is the log's: NG when any slot holds NG, listed or not.
    for (int slot = 0; slot < kTestSlotCount && !anyNg; ++slot) {
        if (results[static_cast<std::size_t>(slot)] == 1) {
            anyNg = true;
            run.bHasFailedStep = true;
            run.strFailedStep = TestStepDisplayName(slot);
            run.strFailedComment = TestComments.Get(slot);
        }
    }
    run.strVerdict = anyNg ? "NG" : "OK";

    const TestConfig& c = lists.config;
    NodeFailureInputs in;
    in.nX = run.nPanelX;
    in.nY = run.nPanelY;
    in.pConfig = &c;
    in.TestResults = results;
    in.vecStepOrder = steps;
    in.nPreUnstable = ext_nPreUnstable;
    in.nPreDiffSingle = ext_nPreDiffSingle;
    in.nPreDiffDiff = ext_nPreDiffDiff;
    in.nPreDiffTdm = ext_nPreDiffTdm;
    in.vecRxSingle = lists.vecRxSingle;
    in.vecTxSingle = lists.vecTxSingle;
    in.vecRxDiff = lists.vecRxDiff;
    in.vecTxDiff = lists.vecTxDiff;
    in.vecRxTdm = lists.vecRxTdm;
    in.vecTxTdm = lists.vecTxTdm;
    in.vecNodeSingle = lists.vecNodeSingle;
    in.vecNodeDiff = lists.vecNodeDiff;
    in.nSenseDevSingle = ext_nSenseDevSingle;
    in.nSenseDevDiff = ext_nSenseDevDiff;
    in.nCellDevRxSingle = lists.nCellDevRxSingle;
    in.nCellDevTxSingle = lists.nCellDevTxSingle;
    in.nCellFailSingle = lists.nCellFailSingle;
    in.nCellDevRxDiff = lists.nCellDevRxDiff;
    in.nCellDevTxDiff = lists.nCellDevTxDiff;
    in.nCellFailDiff = lists.nCellFailDiff;
    in.nRangeDataSingle = lists.nRangeDataSingle;
    in.nRangeDataDiff = lists.nRangeDataDiff;
    in.nRangeFail = lists.nRangeFail;
    run.vecNodeFailures = CollectNodeFailures(in);

    MeasurementInputs measured;
    measured.pNodes = &in;
    const struct {
        int mode;
        const OsLineResult& result;
        OsLineFigures& figures;
    } lines[] = {{SCAN_MODE_SINGLE, ext_stOsSingle, measured.osSingle},
                 {SCAN_MODE_DIFF, ext_stOsDiff, measured.osDiff},
                 {SCAN_MODE_TDM, ext_stOsTdm, measured.osTdm}};
    for (const auto& line : lines) {
        const OsLineLimits limits = OsLineLimitsFromConfig(line.mode);
        const OsLineResult& r = line.result;
        line.figures =
            OsLineFigures{r.fRawAvg,         r.fRxRef,        r.fTxRef,         r.fRxDevMax,
                          r.fTxDevMax,       r.fStdRxMax,     r.fStdTxMax,      limits.nOpenLimit,
                          limits.nRxLimit,   limits.nTxLimit, limits.bStdCheck, limits.nRxStdLimit,
                          limits.nTxStdLimit};
    }
    measured.nPreThreshold = c.nPRETHRES == 0 ? kDefaultPreThreshold : c.nPRETHRES;
    run.vecMeasurements = CollectMeasurements(measured);
    run.strHost = HostName();
    run.strConfigSha256 = ConfigFileSha256();

    RawMapInputs raw;
    raw.nX = run.nPanelX;
    raw.nY = run.nPanelY;
    raw.TestResults = results;
    raw.nIsSINGLE = c.nIsSINGLE;
    raw.nIsDIFF = c.nIsDIFF;
    raw.nRawSingle = ext_nRawSingle;
    raw.nRawDiff = ext_nRawDiff;
    run.vecNodeMaps = UnloggedRawMaps(raw);
    return run;
}
