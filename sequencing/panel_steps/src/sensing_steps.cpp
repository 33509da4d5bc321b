/*
 * Compares the raw data of the single or diff mode with a reference file. The step clears its
 * deviation map, reads the controller's version and size again, and only then builds the reference
 * names and loads the values. The raw map is copied to the sense map and compared, and a result
 * below 1 passes. Most of this data travels in shared maps and ext_nScanMode rather than in
 * arguments, so the order of the calls matters.
 */
#include <algorithm>
#include <cstdio>

#include "config/test_config.h"
#include "link/usb_protocol.h"
#include "panel_step_table.h"
#include "paneltests/panel_records.h"
#include "paneltests/panel_size.h"
#include "paneltests/reference_files.h"
#include "paneltests/sensing_test.h"
#include "serial_link.h"
#include "station_model/run_state.h"
#include "step_support.h"

namespace {

// The controller's version and size may have changed since identification (an update, a
// different panel): asked again before the reference is chosen.
void RefreshIdentification(MainWindow& wnd) {
    // Only the value 1 uses the bridge; every other protocol value takes the direct reads.
    if (ext_stConfig.nPROTOCOL == 1) {
        const PanelSerialLink serial = CurrentPanelSerialLink();
        // Both operations are needed: if either is missing, neither is called, and the step goes
        // on with the version and size it already has.
        if (serial.readVersion == nullptr || serial.readPanelSize == nullptr) {
            Panel().AppendMessage(kSerialBridgeNotReady);
        } else {
            serial.readVersion(wnd);
            PanelStepPause(50);
            serial.readPanelSize(wnd);
            PanelStepPause(50);
        }
    } else {
        ReadFwVersion(); // shows "Get Version Failed!!" itself
        PanelStepPause(50);
        GetPanelInfo();
        PanelStepPause(50);
    }
    Panel().SetFwVersionText(ext_stPanelInfo.strFwVersion);
    Panel().SetBootVersionText(ext_stPanelInfo.strBootVersion.empty()
                                   ? std::string("Device Empty")
                                   : ext_stPanelInfo.strBootVersion);
}

int SensingStep(MainWindow& wnd, int nMode) {
    const bool bSingle = nMode == SCAN_MODE_SINGLE;
    const int slot = bSingle ? ENUM_TEST_STEP_TEST_REF_SINGLE : ENUM_TEST_STEP_TEST_REF_DIFF;
    NodeMap& deviation = bSingle ? ext_nSenseDevSingle : ext_nSenseDevDiff;
    EnterPanelStep();
    ext_stTestPara.nRunningStep = slot;
    ext_nScanMode = nMode;
    {
        const PanelSize size = CurrentPanelSize();
        // A size that does not fit clears the whole map instead of a part of it.
        const int nodes = PanelSizeFits(size) ? size.Nodes() : kNodeMapCapacity;
        // Cleared before anything can fail, so a step that ends without a comparison does not
        // leave an earlier run's deviations for the current nodes.
        std::fill_n(deviation.begin(), nodes, 0);
    }
    Panel().SetStatusLabel(bSingle ? "Sensing Test 1 Start" : "Sensing Test 2 Start",
                           kStepCaptionColour, 30);
    RefreshIdentification(wnd);

    // Taken again after the refresh, which may have changed the size used for clearing above.
    const PanelSize size = CurrentPanelSize();
    // Missing reference names are reported first, even when the size is unusable too.
    if (!MakeSensingReferenceNames(nMode)) {
        FailPanelStep(wnd, slot, "Reference Empty");
    } else if (!PanelSizeFits(size)) {
        FailPanelStep(wnd, slot, kPanelSizeErrorText);
    } else {
        const int nodes = size.Nodes();
        const int read = ReadSensingReference();
        // With 300 values read for 400 nodes the line says "300 of 400" and the comparison still
        // runs. A negative result adds no line here.
        if (read >= 0 && read < nodes) {
            // The nodes without a reference value are compared with 0 and so normally fail.
            char line[96];
            std::snprintf(line, sizeof line, "Reference file holds %d of %d values\r\n", read,
                          nodes);
            Panel().AppendMessage(line);
        }
        const NodeMap& raw = bSingle ? ext_nRawSingle : ext_nRawDiff;
        NodeMap& sense = bSingle ? ext_nSenseSingle : ext_nSenseDiff;
        // Must come before CompareSensingData, which takes no arguments and so depends on the maps
        // and the mode set up here.
        std::copy_n(raw.begin(), nodes, sense.begin());
        if (CompareSensingData() < 1) {
            PassPanelStep(wnd, slot);
        } else {
            FailPanelStep(wnd, slot, "Sensing Data Error");
        }
    }
    // Runs for every outcome, including a missing reference or an unusable size.
    PanelSerialTestModeZero(wnd);
    Panel().ShowStepResults();
    Panel().RepaintRawDataView();
    return 1;
}

int SensingTest1Step(MainWindow& wnd) {
    return SensingStep(wnd, SCAN_MODE_SINGLE);
}
int SensingTest2Step(MainWindow& wnd) {
    return SensingStep(wnd, SCAN_MODE_DIFF);
}

constexpr PanelStep kSteps[] = {
    {ENUM_TEST_STEP_TEST_REF_SINGLE, &SensingTest1Step},
    {ENUM_TEST_STEP_TEST_REF_DIFF, &SensingTest2Step},
};

} // namespace

// Nothing to register for the run start or the data reset: each step clears its own deviation map.
PanelStepGroup SensingSteps() {
    return {.steps = kSteps};
}
