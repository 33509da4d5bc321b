/*
 * Runs the open/short steps in two ways. The line tests are given the controller link and judge
 * lines, while the reference-file variants judge node by node a raw map that is already in memory.
 * Both set the scan mode and the running slot first, record a pass or a failure with its comment,
 * and then end through FinishOsStep, whatever the outcome.
 */
#include <algorithm>

#include "config/test_config.h"
#include "panel_step_table.h"
#include "paneltests/line_test.h"
#include "paneltests/panel_records.h"
#include "paneltests/panel_size.h"
#include "serial_link.h"
#include "station_model/run_state.h"
#include "step_support.h"

namespace {

void RaiseOsTestWait() {
    if (ext_stConfig.nOS_TEST_WAIT < 1) {
        ext_stConfig.nOS_TEST_WAIT = 1;
    }
}

// Called after the verdict is recorded, since ShowStepResults takes no result from the caller.
// With the serial bridge in use, the results appear only after the pauses of the serial tail.
void FinishOsStep(MainWindow& wnd) {
    PanelSerialTestModeZero(wnd);
    Panel().ShowStepResults();
    Panel().RepaintRawDataView();
}

// The outcome of a line test r of a mode: pass, panel not connected, or the failing lines.
void RecordLineTest(MainWindow& wnd, int nSlot, int nMode, int r, const char* szOk,
                    const char* szOpenLine) {
    // Only 0 passes; every other value ends in FailPanelStep with a comment chosen below.
    if (r == 0) {
        Panel().AppendMessage(szOk);
        PassPanelStep(wnd, nSlot);
        return;
    }
    std::string comment;
    if (r == kOsPanelNotConnected) {
        // Here the recorded comment and the message line differ; in the other failures the message
        // is the comment plus a line end.
        comment = "TSP Open Error!";
        Panel().AppendMessage(szOpenLine);
    } else {
        // -1: the size could not be analysed; the verdict lists would be an earlier run's.
        comment = r == -1 ? kPanelSizeErrorText : OsLineFailureText(*OsLineResultOfMode(nMode));
        Panel().AppendMessage(comment + "\r\n");
    }
    FailPanelStep(wnd, nSlot, comment);
}

// Copies the raw map into the mode's result and has the node test judge it. PreprocessingStep is
// one source of these raw maps, so the verdict concerns data acquired before this step.
int OsRefFileStep(MainWindow& wnd, int nMode, int nSlot, const char* szCaption,
                  const NodeMap& raw) {
    EnterPanelStep();
    Panel().SetStatusLabel(szCaption, kStepCaptionColour, 30);
    ext_nScanMode = nMode;
    ext_stTestPara.nRunningStep = nSlot;
    RaiseOsTestWait();
    OsNodeResult& result = *OsNodeResultOfMode(nMode);
    const PanelSize size = CurrentPanelSize();
    // Nothing is copied for an unusable size, as Nodes() could then exceed the map. The test is
    // still called and its -1 is explained below.
    if (PanelSizeFits(size)) {
        std::copy_n(raw.begin(), size.Nodes(), result.nNodeMap.begin());
    }
    const int r = RunOsNodeTest(nMode);
    if (r == 0) {
        PassPanelStep(wnd, nSlot);
    } else if (r == -1) {
        // A result of -1 has two causes, told apart by the size taken before the test: a size that
        // fits leaves the reference files as the reason.
        FailPanelStep(wnd, nSlot,
                      PanelSizeFits(size) ? kReferenceFileErrorText : kPanelSizeErrorText);
    } else {
        std::string comment;
        {
            // The failure list is shared, so its text is built under the lock; the step is
            // recorded after the lock is released.
            std::lock_guard lock(ext_mtxPanelResults);
            comment = OsNodeFailureText(result.vecNodeResult);
        }
        FailPanelStep(wnd, nSlot, comment);
    }
    FinishOsStep(wnd);
    return 1;
}

int OsTest1Step(MainWindow& wnd, bool bTdm) {
    Panel().AppendMessage(bTdm ? "OS Test 1 TDM Start\r\n" : "OS Test 1 Start\r\n");
    EnterPanelStep();
    Panel().SetStatusLabel("OS Test 1 Start", kStepCaptionColour, 30);
    // bTdm chooses the mode, the slot and the message lines together; the caption is the same for
    // both. The mode goes both to ext_nScanMode and to the test as an argument.
    const int mode = bTdm ? SCAN_MODE_TDM : SCAN_MODE_SINGLE;
    const int slot = bTdm ? ENUM_TEST_STEP_TEST_OS1_TDM : ENUM_TEST_STEP_TEST_OS1;
    ext_nScanMode = mode;
    ext_stTestPara.nRunningStep = slot;
    RaiseOsTestWait();
    const int r = RunOsLineTest(wnd.Link(), mode);
    RecordLineTest(wnd, slot, mode, r, bTdm ? "OS Test 1 TDM OK\r\n" : "OS Test 1 OK\r\n",
                   "TSP Open Error, Pleae Connect TSP\r\n");
    FinishOsStep(wnd);
    return 1;
}

int OsTest2Step(MainWindow& wnd) {
    Panel().SetStatusLabel("OS Test 2 Start", kStepCaptionColour, 30);
    Panel().AppendMessage("OS Test 2 Start\r\n");
    EnterPanelStep();
    ext_nScanMode = SCAN_MODE_DIFF;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_OS2;
    RaiseOsTestWait();
    const int r = RunOsLineTest(wnd.Link(), SCAN_MODE_DIFF);
    RecordLineTest(wnd, ENUM_TEST_STEP_TEST_OS2, SCAN_MODE_DIFF, r, "OS Test 2 OK\r\n",
                   "TSP Open Error!\r\n");
    FinishOsStep(wnd);
    return 1;
}

int OsTest1RefFileStep(MainWindow& wnd) {
    return OsRefFileStep(wnd, SCAN_MODE_SINGLE, ENUM_TEST_STEP_TEST_OS1, "OS Test 1 Start",
                         ext_nRawSingle);
}

int OsTest2RefFileStep(MainWindow& wnd) {
    return OsRefFileStep(wnd, SCAN_MODE_DIFF, ENUM_TEST_STEP_TEST_OS2, "OS Test 2 Start",
                         ext_nRawDiff);
}

int OsTest1WithoutTdm(MainWindow& wnd) {
    return OsTest1Step(wnd, false);
}

int OsTest1WithTdm(MainWindow& wnd) {
    return OsTest1Step(wnd, true);
}

// The Signature rows reuse the identifier of their Plain row, so identifier and variant together
// name a function. OS Test 1 TDM has no Signature row.
constexpr PanelStep kSteps[] = {
    {ENUM_TEST_STEP_TEST_OS1, &OsTest1WithoutTdm},
    {ENUM_TEST_STEP_TEST_OS1, &OsTest1RefFileStep, StepVariant::Signature},
    {ENUM_TEST_STEP_TEST_OS2, &OsTest2Step},
    {ENUM_TEST_STEP_TEST_OS2, &OsTest2RefFileStep, StepVariant::Signature},
    {ENUM_TEST_STEP_TEST_OS1_TDM, &OsTest1WithTdm},
};

} // namespace

PanelStepGroup OsSteps() {
    return {.steps = kSteps, .runDataReset = &ResetOsLineStatistics};
}
