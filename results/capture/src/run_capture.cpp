/*
 * Turns the program-wide records of an ended run into one RunRecord. CaptureRunRecord takes a
 * snapshot, builds the step records over it, fills in the steps and the verdict, and then has the
 * collectors add failures, measurements and raw maps. Both collectors walk the steps that ran
 * through ForEachStepThatRan and call the function in the step's table row, with a sink that turns
 * each report into a row of the output. A step without such a function adds nothing.
 */
#include "results/capture/run_capture.h"

#include <unistd.h>

#include <initializer_list>
#include <optional>

#include "config/test_config.h"
#include "paneltests/run_snapshot.h"
#include "station_model/run_state.h"

namespace {

// The rows of the listed steps that ran, in run order.
template <typename Visit>
void ForEachStepThatRan(const StepRecords& in, std::span<const StepDescriptor> steps, Visit visit) {
    // Without a valid grid no step is visited, so both collectors return empty lists.
    if (!in.GridFits()) {
        return;
    }
    // The order of this list becomes the order of the collected rows.
    for (const int id : in.vecStepOrder) {
        const StepDescriptor* step = FindStepDescriptor(steps, id);
        if (step != nullptr && in.Ran(id)) {
            visit(*step);
        }
    }
}

const char* NameOf(const StepDescriptor& step) {
    return step.szName != nullptr ? step.szName : "";
}

// Made anew for each step, so that its rows carry that step's name. It appends to the collector's
// vector by reference and must not outlive it.
class NodeFailureSink final : public NodeMarkSink {
public:
    NodeFailureSink(const char* step, std::vector<NodeFailure>& out) : m_step(step), m_out(out) {}
    void Failed(int x, int y, std::int64_t value) override {
        m_out.push_back(NodeFailure{m_step, x, y, value});
    }

private:
    const char* m_step;
    std::vector<NodeFailure>& m_out;
};

class MeasurementSink final : public MeasureSink {
public:
    MeasurementSink(const char* step, std::vector<MeasurementRecord>& out)
        : m_step(step), m_out(out) {}
    void Measured(const char* name, double value, std::optional<double> low,
                  std::optional<double> high) override {
        // A missing bound counts as kept, and a given bound is inclusive: with high 20 and no low,
        // 20 is ok and 20.5 is not.
        const bool ok = (!low || value >= *low) && (!high || value <= *high);
        m_out.push_back(MeasurementRecord{m_step, name, value, low, high, ok});
    }

private:
    const char* m_step;
    std::vector<MeasurementRecord>& m_out;
};

} // namespace

std::vector<NodeFailure> CollectNodeFailures(const StepRecords& in,
                                             std::span<const StepDescriptor> steps) {
    std::vector<NodeFailure> out;
    ForEachStepThatRan(in, steps, [&](const StepDescriptor& step) {
        if (step.markNodes != nullptr) {
            NodeFailureSink sink(NameOf(step), out);
            step.markNodes(in, step.nId, sink);
        }
    });
    return out;
}

std::vector<MeasurementRecord> CollectMeasurements(const StepRecords& in,
                                                   std::span<const StepDescriptor> steps) {
    std::vector<MeasurementRecord> out;
    ForEachStepThatRan(in, steps, [&](const StepDescriptor& step) {
        if (step.measure != nullptr) {
            MeasurementSink sink(NameOf(step), out);
            step.measure(in, step.nId, sink);
        }
    });
    return out;
}

std::vector<NodeMapRecord> UnloggedRawMaps(const StepRecords& in) {
    std::vector<NodeMapRecord> maps;
    if (!in.GridFits() || in.Result(ENUM_TEST_STEP_TEST_PREPROCESSING) != 0) {
        return maps;
    }
    const std::size_t nodes = in.Nodes();
    auto keep = [&](const char* name, std::span<const std::int32_t> raw,
                    std::initializer_list<int> copies) {
        for (const int slot : copies) {
            // A single step that ran and prints this map is enough to leave it out.
            if (in.Ran(slot)) {
                return;
            }
        }
        // A map with fewer entries than the grid is dropped, since the copy below would read past
        // its end.
        if (raw.size() < nodes) {
            return;
        }
        // Copies just the panel's part: a 10 by 20 panel takes the first 200 entries, even if the
        // map holds more.
        maps.push_back(NodeMapRecord{
            name, in.nX, in.nY,
            std::vector<std::int32_t>(raw.begin(), raw.begin() + static_cast<long>(nodes))});
    };
    if (in.Config().nIsSINGLE != 0) {
        keep(kRawSingleMap, in.nRawSingle,
             {ENUM_TEST_STEP_TEST_OS1, ENUM_TEST_STEP_TEST_RANGE_SINGLE,
              ENUM_TEST_STEP_TEST_REF_SINGLE});
    }
    if (in.Config().nIsDIFF != 0) {
        keep(kRawDiffMap, in.nRawDiff,
             {ENUM_TEST_STEP_TEST_OS2, ENUM_TEST_STEP_TEST_RANGE_DIFF,
              ENUM_TEST_STEP_TEST_REF_DIFF});
    }
    return maps;
}

namespace {

std::string HostName() {
    char name[256] = {};
    // One byte less than the buffer is offered, so the last one stays zero and ends the string
    // even if a long name is cut off.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

// Results other than 0 and 1, such as the -1 of an unknown slot, give an empty text.
const char* ResultText(int result) {
    if (result == 0) {
        return "OK";
    }
    return result == 1 ? "NG" : "";
}

// The first failed step of the run: the first listed step that failed, else (a step that
// failed outside the list) the first slot holding NG.
int FirstFailedStep(const StepRecords& run, std::span<const int> listed) {
    // Goes by the order of the list, not by slot number, so the step that comes first in the run
    // is named.
    for (const int id : listed) {
        if (run.Result(id) == 1) {
            return id;
        }
    }
    for (int slot = 0; slot < static_cast<int>(run.TestResults.size()); ++slot) {
        if (run.Result(slot) == 1) {
            return slot;
        }
    }
    return -1;
}

} // namespace

RunRecord CaptureRunRecord(const std::string& station, std::int64_t endedAtMs) {
    // Kept in a named variable for the whole function because records holds views into its
    // vectors.
    const RunSnapshot lists = TakeRunSnapshot();
    const StepRecords records = RecordsOf(lists);
    // The list ends with the end step, which is no row of the result list.
    std::vector<int> steps;
    for (const int id : lists.vecStepList) {
        // Reading the first character is valid because the name is an empty string, not null, for
        // an unknown id.
        if (IsTestSlot(id) && TestStepDisplayName(id)[0] != '\0') {
            steps.push_back(id);
        }
    }

    RunRecord run;
    run.strStation = station;
    run.nEndedAtMs = endedAtMs;
    // Unsigned subtraction stays right when the 32-bit clock wraps once during the run: a start of
    // 4294967290 and an end of 10 give 16 ms.
    const std::uint32_t span = lists.dwEndTime - lists.dwStartTime;
    run.nStartedAtMs = endedAtMs - static_cast<std::int64_t>(span);
    run.strBarcode = lists.strBarcode;
    run.strFwVersion = lists.strFwVersion;
    run.strBootVersion = lists.strBootVersion;
    run.nPanelX = lists.nXSize;
    run.nPanelY = lists.nYSize;

    for (std::size_t seq = 0; seq < steps.size(); ++seq) {
        const int id = steps[seq];
        StepRecord step;
        // Numbered from 0 over the steps kept above, so left-out entries make no gaps.
        step.nSeq = static_cast<int>(seq);
        step.strStep = TestStepDisplayName(id);
        step.strResult = ResultText(records.Result(id));
        // Comments and times are read live, not from the snapshot, so they must still belong to
        // this run.
        step.strComment = TestComments.Get(id);
        step.nElapsedMs = TestElapsed.Get(id);
        run.vecSteps.push_back(std::move(step));
    }
    // The verdict is the log's: NG when any slot holds NG, listed or not.
    const bool anyNg = AnyResultNg(records.TestResults);
    run.strVerdict = anyNg ? "NG" : "OK";
    if (anyNg) {
        // Looked up just when some slot holds NG, as the search returns -1 otherwise.
        const int failed = FirstFailedStep(records, steps);
        run.bHasFailedStep = true;
        run.strFailedStep = TestStepDisplayName(failed);
        run.strFailedComment = TestComments.Get(failed);
    }

    run.vecNodeFailures = CollectNodeFailures(records);
    run.vecMeasurements = CollectMeasurements(records);
    run.vecNodeMaps = UnloggedRawMaps(records);
    run.strHost = HostName();
    run.strConfigSha256 = ConfigFileSha256();
    return run;
}
