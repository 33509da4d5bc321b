/*
 * Runs the cell limit tests and the range checks through one shared template. Each step function
 * supplies its mode, slot, texts and an analysis to call, and a result below 1 passes the step.
 * The cell tests may borrow the sensing limits: a limit of -1 is overwritten in ext_stConfig
 * itself, so the analysis finds the substitute there without being passed it. The limits are put
 * back once the step results have been shown.
 */
#include "config/test_config.h"
#include "panel_step_table.h"
#include "paneltests/cell_range_maps.h"
#include "paneltests/cell_test.h"
#include "paneltests/panel_records.h"
#include "station_model/run_state.h"
#include "step_support.h"

namespace {

// A cell limit of -1 takes its fallback key for the duration of the step; the key reads -1
// again afterwards.
class LimitSubstitution {
public:
    // Exactly -1 means "not set"; any other limit, 0 included, stays as it is. With limit -1 and
    // fallback 300 the configuration reads 300 until PutBack makes it -1 again.
    LimitSubstitution(int& limit, int fallback) : limit_(limit), bReplaced_(limit == -1) {
        if (bReplaced_) {
            limit_ = fallback;
        }
    }
    // May be called repeatedly: the first call clears the flag, so later ones, the destructor's
    // included, write nothing.
    void PutBack() {
        if (bReplaced_) {
            limit_ = -1;
            bReplaced_ = false;
        }
    }
    // Covers an exception leaving the step early, which would otherwise keep the fallback in the
    // configuration.
    ~LimitSubstitution() { PutBack(); }
    // A copy would put the limit back at its own end while the original still needs the fallback.
    LimitSubstitution(const LimitSubstitution&) = delete;
    LimitSubstitution& operator=(const LimitSubstitution&) = delete;

private:
    int& limit_;
    bool bReplaced_;
};

// What differs between the four steps in texts, mode and slot. A null message line is not written,
// but szComment must not be null, because it is converted to a std::string.
struct CellRangeStep {
    const char* szCaption;
    const char* szStartLine; // nullptr: none
    int nMode;
    int nSlot;
    const char* szOkLine;
    const char* szComment;
    const char* szFailLine;
};

// The analysis runs on the calling thread, after mode, slot and limits are in place, and not at
// all when the panel size cannot be used.
template <typename Analysis>
int RunCellRangeStep(MainWindow& wnd, const CellRangeStep& step, bool bCellTest,
                     Analysis analysis) {
    EnterPanelStep();
    Panel().SetStatusLabel(step.szCaption, kStepCaptionColour, 25);
    if (step.szStartLine != nullptr) {
        Panel().AppendMessage(step.szStartLine);
    }
    ext_nScanMode = step.nMode;
    ext_stTestPara.nRunningStep = step.nSlot;
    // Unlike the limits, a raised wait stays in ext_stConfig after the step.
    if (bCellTest && ext_stConfig.nOS_TEST_WAIT < 1) {
        ext_stConfig.nOS_TEST_WAIT = 1;
    }
    TestConfig& c = ext_stConfig;
    // Any mode other than SCAN_MODE_SINGLE takes the DIFF limits and their fallbacks.
    const bool bSingle = step.nMode == SCAN_MODE_SINGLE;
    LimitSubstitution rx(bSingle ? c.nCELL_TEST_LIMIT_SINGLE_RX : c.nCELL_TEST_LIMIT_DIFF_RX,
                         bSingle ? c.nSENSING1_OS_LIMIT_RX : c.nSENSING2_OS_LIMIT_RX);
    LimitSubstitution tx(bSingle ? c.nCELL_TEST_LIMIT_SINGLE_TX : c.nCELL_TEST_LIMIT_DIFF_TX,
                         bSingle ? c.nSENSING1_OS_LIMIT_TX : c.nSENSING2_OS_LIMIT_TX);
    // The range checks run with the limits as configured, so a -1 is back before their analysis
    // starts.
    if (!bCellTest) {
        rx.PutBack();
        tx.PutBack();
    }

    if (!PanelSizeUsable()) {
        FailPanelStep(wnd, step.nSlot, kPanelSizeErrorText);
        Panel().AppendMessage(std::string(kPanelSizeErrorText) + "\r\n");
    } else if (analysis() < 1) {
        PassPanelStep(wnd, step.nSlot);
        if (step.szOkLine != nullptr) {
            Panel().AppendMessage(step.szOkLine);
        }
    } else {
        FailPanelStep(wnd, step.nSlot, step.szComment);
        if (step.szFailLine != nullptr) {
            Panel().AppendMessage(step.szFailLine);
        }
    }
    Panel().ShowStepResults();
    // From here on the configuration reads as before the step, so the repaint below no longer
    // meets the fallback limits.
    rx.PutBack();
    tx.PutBack();
    Panel().RepaintRawDataView();
    return 1;
}

int CellSingleStep(MainWindow& wnd) {
    return RunCellRangeStep(wnd,
                            {"Cell pass/fail test Start...", "Cell Pass/Fail Test Start\r\n",
                             SCAN_MODE_SINGLE, ENUM_TEST_STEP_TEST_CELL_SINGLE,
                             "Cell Pass/Fail Test OK\r\n", "LimitChk Error!!",
                             "Cell Pass/Fail Test Error\r\n"},
                            true, [&wnd] { return CellSingleLimitTest(wnd.Link()); });
}

int CellDiffStep(MainWindow& wnd) {
    return RunCellRangeStep(wnd,
                            {"Cell pass/fail test Start...", nullptr, SCAN_MODE_DIFF,
                             ENUM_TEST_STEP_TEST_CELL_DIFF, nullptr, "LimitChk Error!!", nullptr},
                            true, [&wnd] { return CellDiffLimitTest(wnd.Link()); });
}

int RangeSingleStep(MainWindow& wnd) {
    return RunCellRangeStep(wnd,
                            {"Range Check Single Test...", nullptr, SCAN_MODE_SINGLE,
                             ENUM_TEST_STEP_TEST_RANGE_SINGLE, nullptr, "RangeChk Single Error!!",
                             nullptr},
                            false, [] { return RangeCheck(); });
}

int RangeDiffStep(MainWindow& wnd) {
    return RunCellRangeStep(wnd,
                            {"Range Check Diff Test...", "Range Check Diff Test Start\r\n",
                             SCAN_MODE_DIFF, ENUM_TEST_STEP_TEST_RANGE_DIFF,
                             "Range Check Diff Test OK\r\n", "RangeChk Diff Error!!",
                             "Range Check Diff Test Error\r\n"},
                            false, [] { return RangeCheck(); });
}

constexpr PanelStep kSteps[] = {
    {ENUM_TEST_STEP_TEST_CELL_SINGLE, &CellSingleStep},
    {ENUM_TEST_STEP_TEST_CELL_DIFF, &CellDiffStep},
    {ENUM_TEST_STEP_TEST_RANGE_SINGLE, &RangeSingleStep},
    {ENUM_TEST_STEP_TEST_RANGE_DIFF, &RangeDiffStep},
};

} // namespace

PanelStepGroup CellRangeSteps() {
    return {.steps = kSteps, .runStartClear = &ClearCellNearLimit};
}
