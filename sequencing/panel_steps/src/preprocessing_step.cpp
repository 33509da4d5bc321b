/*
 * Checks the enabled scan modes in the order single, diff, TDM and keeps the data of each. The
 * check asks for frames through callbacks, and afterwards the last frame and the difference map
 * are copied into the mode's own maps. The reference-file OS steps and the sensing steps read the
 * single and diff raw maps, so this step belongs before them. The first mode that fails ends the
 * step.
 */
#include <algorithm>

#include "config/test_config.h"
#include "link/acquisition.h"
#include "panel_step_table.h"
#include "paneltests/panel_records.h"
#include "paneltests/panel_size.h"
#include "paneltests/preprocessing.h"
#include "paneltests/preprocessing_maps.h"
#include "station_model/run_state.h"
#include "step_support.h"

namespace {

// Preprocessing of the mode in ext_nScanMode through the acquisition; the difference map of
// the check is diffMap.
bool PreprocessCheck(MainWindow& wnd, NodeMap& diffMap) {
    const PanelSize size = CurrentPanelSize();
    // The frame size is four per node, so 400 nodes give 1600. A size that does not fit leaves the
    // previous frame size in place.
    if (PanelSizeFits(size)) {
        ext_stTestPara.nFrameSize = size.Nodes() * 4;
    }
    // Captured by value, so each acquisition of this check uses the mode it began with.
    const int mode = ext_nScanMode;
    const PreprocessDevice device{[&wnd, mode](int option, bool wait) {
                                      AcquireFrames(wnd.Link(), static_cast<std::uint8_t>(option),
                                                    wait, mode);
                                  },
                                  [](int milliseconds) { PanelStepPause(milliseconds); }};
    // Calls the overload that takes a device, not this function again.
    return PreprocessCheck(device, size.nX, size.nY, ext_stConfig.nPRETHRES, ext_stConfig.nPREDELAY,
                           diffMap);
}

// One row of the mode loop. The switch is a copy, while the two maps are references to the shared
// ones, so assigning to them changes what later steps and the view read.
struct ModeMaps {
    int nMode;
    int nSwitch;
    const char* szError; // comment; the message line adds "\r\n"
    NodeMap& preDiff;
    NodeMap& raw;
};

int PreprocessingStep(MainWindow& wnd) {
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_PREPROCESSING;
    EnterPanelStep();
    Panel().SetStatusLabel("Now PreProcessing...", kStepCaptionColour, 30);
    Panel().AppendMessage("PreProcessing Start\r\n");

    // Read once, so that both comparisons judge the same value.
    const int state = nDeviceState;
    if (state != DEVICE_STATE_READY && state != DEVICE_STATE_RUNNING) {
        Panel().AppendMessage("DFU Mode Error\r\n");
        // Recorded as NG so that the log's verdict of the run says NG.
        FailPanelStep(wnd, ENUM_TEST_STEP_TEST_PREPROCESSING, "DFU Mode Error");
        Panel().ShowStepResults();
        Panel().RepaintRawDataView();
        return 1;
    }

    const ModeMaps modes[] = {
        {SCAN_MODE_SINGLE, ext_stConfig.nIsSINGLE, "Preprocessing Error - Single",
         ext_nPreDiffSingle, ext_nRawSingle},
        {SCAN_MODE_DIFF, ext_stConfig.nIsDIFF, "Preprocessing Error - Diff", ext_nPreDiffDiff,
         ext_nRawDiff},
        {SCAN_MODE_TDM, ext_stConfig.nIsTDM, "Preprocessing Error - TDM", ext_nPreDiffTdm,
         ext_nRawTdm},
    };
    for (const ModeMaps& mode : modes) {
        if (mode.nSwitch == 0) {
            continue;
        }
        // Set before the check, which takes its mode from here.
        ext_nScanMode = mode.nMode;
        static NodeMap diffMap; // one run thread; too large for its stack
        const bool ok = PreprocessCheck(wnd, diffMap);
        // The data of a failed mode are kept too: the view and the log show its last attempt.
        mode.preDiff = diffMap;
        mode.raw = ext_nRawFrame;
        // Repainted per mode, so the view shows one mode's data while the next is still being
        // acquired.
        Panel().RepaintRawDataView();
        if (!ok) {
            Panel().AppendMessage(std::string(mode.szError) + "\r\n");
            // The modes after the failed one are not checked, and their maps keep what they held
            // before.
            FailPanelStep(wnd, ENUM_TEST_STEP_TEST_PREPROCESSING, mode.szError);
            Panel().ShowStepResults();
            Panel().RepaintRawDataView();
            return 1;
        }
    }
    // Reached when no enabled mode failed; with all three switches 0 nothing is checked and the
    // step passes.
    Panel().AppendMessage("Preprocessing OK\r\n");
    PassPanelStep(wnd, ENUM_TEST_STEP_TEST_PREPROCESSING);
    Panel().ShowStepResults();
    Panel().RepaintRawDataView();
    return 1;
}

constexpr PanelStep kSteps[] = {{ENUM_TEST_STEP_TEST_PREPROCESSING, &PreprocessingStep}};

} // namespace

PanelStepGroup PreprocessingSteps() {
    return {.steps = kSteps, .runStartClear = &ClearPreprocessingFailMap};
}
