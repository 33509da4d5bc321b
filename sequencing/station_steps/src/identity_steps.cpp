// Run start, barcode, firmware reset and the two version checks.
#include <algorithm>
#include <cstdio>

#include "config/test_config.h"
#include "sequencing/run_control/run_control.h"
#include "sequencing/run_control/station_link.h"
#include "sequencing/station_steps/station_steps.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"
#include "station_model/trace.h"
#include "step_helpers.h"

// Records no result and leaves nRunningStep alone: there is nothing to check, so bTestNext is set
// at once and the run can advance.
int RunStartStep(MainWindow& wnd) {
    ext_stTestPara.bTestNext = true;
    SetDispatch(wnd, ENUM_TEST_STEP_TEST_WAIT);
    ext_stTestPara.dwStartTime = TickCountMs();
    // A slow controller is told once per run.
    if (StationOps().RearmSlowReplyWatch) {
        StationOps().RearmSlowReplyWatch();
    }
    Panel().ShowStepResults();
    wnd.SetRunMenuState(false);
    return 1;
}

// bTestNext stays false while the dialog is open and turns true only after strBarcode and the
// step's result are stored, so the run cannot advance without a barcode.
int BarcodeStep(MainWindow& wnd) {
    (void)wnd;
    Panel().SetStatusLabel("Barcode Check", kCaptionColour, kCaptionPoints);
    Panel().AppendMessage("Barcode Check\r\n");
    ext_stTestPara.nStepTick = 0;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_BARCODE;
    ext_stTestPara.bTestNext = false;

    // The dialog always closes with a barcode: cancelling an empty box enters the default.
    std::string entered;
    // When the dialog returns false, text it may have left behind is dropped, which leads to the
    // default barcode below.
    if (!Dialogs().AskBarcode(entered)) {
        entered.clear();
    }
    // Blanks around a scan are not the panel's (a second Space of a double TEST press lands
    // in front of it): the log and the store get the barcode without them.
    const std::size_t first = entered.find_first_not_of(" \t\r\n\v\f");
    // Only the ends are trimmed. "  AB 12\n" has first = 2 and its last kept character at 6, so 6
    // + 1 - 2 = 5 characters remain: "AB 12". An all-blank entry must be caught before substr,
    // which throws for a start of npos.
    entered = first == std::string::npos
                  ? std::string()
                  : entered.substr(first, entered.find_last_not_of(" \t\r\n\v\f") + 1 - first);
    // Tested after trimming, so that an entry of blanks alone also becomes the default.
    if (entered.empty()) {
        entered = kDefaultBarcode;
    }
    // Cutting comes after trimming, so leading blanks do not use up any of the 24 characters.
    if (entered.size() > kMaxBarcodeLength) {
        entered.resize(kMaxBarcodeLength);
    }
    strBarcode = entered;

    // The barcode is not compared with anything: the step always passes.
    RecordStep(ENUM_TEST_STEP_TEST_BARCODE, 0);
    ext_stTestPara.bTestNext = true;
    Panel().SetBarcodeText(strBarcode);
    Panel().ShowStepResults();
    return 1;
}

// When a reset is sent, the function returns before it has finished: bTestNext stays false and the
// dispatch stays on the wait step, with the timer armed for the follow-up.
int FwResetStep(MainWindow& wnd) {
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_FWRESET;
    if (ext_stConfig.nPROTOCOL == 1 || StepListContains(ENUM_TEST_STEP_TEST_FWUPDATE)) {
        // The firmware update restarts the controller anyway.
        RecordStep(ENUM_TEST_STEP_TEST_FWRESET, -1, "Skipped..");
        ext_stTestPara.bTestNext = true;
    } else {
        // The flag, the wait count and the timer are prepared before SendReset; clearing
        // bResetDone afterwards could wipe out a completion that came quickly.
        ext_stTestPara.bResetDone = false;
        ext_stTestPara.bTestNext = false;
        SetDispatch(wnd, ENUM_TEST_STEP_TEST_WAIT);
        wnd.m_nResetWaitCount = 0;
        wnd.SetTimer(ENUM_TIMER_FW_RESET_WAIT, 100);
        StationOps().SendReset();
    }
    Panel().ShowStepResults();
    return 1;
}

int BootVersionCheckStep(MainWindow& wnd) {
    DebugTrace("Check Boot Version\n");
    ext_stTestPara.bTestNext = false;
    Panel().AppendMessage("Bootloader Version Check\r\n");
    Panel().SetStatusLabel("Boot Version Check", kCaptionColour, kCaptionPoints);
    // A boot version already stored is used again; only an empty one is asked for, and only on
    // protocol 0.
    if (ext_stPanelInfo.strBootVersion.empty() && ext_stConfig.nPROTOCOL == 0) {
        StationOps().GetBootVersion(false);
        StationSleep(50);
    }
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_CHECK_BOOTVER;
    // A reference to the stored field, so it shows what the query above has just read.
    const std::string& actual = ext_stPanelInfo.strBootVersion;
    const std::string& expected = ext_stConfig.strTARGETBOOTVER;
    if (actual == expected) {
        RecordStep(ENUM_TEST_STEP_TEST_CHECK_BOOTVER, 0);
        ext_stTestPara.bTestNext = true;
        SetDispatch(wnd, ENUM_TEST_STEP_TEST_WAIT);
        Panel().AppendMessage("Bootloader Version Check OK\r\n");
    } else {
        Panel().AppendMessage("Bootloader Version Check NG\r\n");
        // The NG stays in the slot even if an update follows: UpdateStep skips its work only for a
        // 0 here, and JudgeCheckAgain looks for the 1.
        RecordStep(ENUM_TEST_STEP_TEST_CHECK_BOOTVER, 1);
        if (StepListContains(ENUM_TEST_STEP_TEST_BOOTUPDATE)) {
            // The update that follows decides: a good update has this check judged again.
            VersionBeforeUpdate(true) = actual;
            ext_stTestPara.bTestNext = true;
            SetDispatch(wnd, ENUM_TEST_STEP_TEST_WAIT);
        } else {
            // Records the slot again, now with the reason, for example "1.02 != 1.03". bTestNext
            // stays false, so only the error step follows.
            RecordStep(ENUM_TEST_STEP_TEST_CHECK_BOOTVER, 1, actual + " != " + expected);
            SetDispatch(wnd, ENUM_TEST_STEP_TEST_ERROR);
        }
    }
    Panel().ShowStepResults();
    return 1;
}

int FwVersionCheckStep(MainWindow& wnd) {
    ext_stTestPara.bTestNext = false;
    Panel().AppendMessage("FW Version Check\r\n");
    Panel().SetStatusLabel("FW Version Check", kCaptionColour, kCaptionPoints);
    if (ext_stPanelInfo.strFwVersion.empty()) {
        if (ext_stConfig.nPROTOCOL == 0) {
            // GetFwVersion1 is tried only if GetFwVersionEx fails. When both fail the operator is
            // told, and the comparison below still runs on whatever strFwVersion holds.
            if (!StationOps().GetFwVersionEx() && !StationOps().GetFwVersion1()) {
                Dialogs().MessageBox("Get Version Failed!!");
            }
            StationSleep(50);
            StationOps().GetPanelInfo();
            StationSleep(50);
        } else if (ext_stConfig.nPROTOCOL == 1) {
            StationOps().DongleQuery(wnd.Link(), 0);
            StationSleep(50);
            StationOps().DongleQuery(wnd.Link(), 1);
            StationSleep(50);
        }
    }
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_CHECK_FWVER;
    const std::string& actual = ext_stPanelInfo.strFwVersion;
    const std::string& expected = ext_stConfig.strTARGETFWVER;
    if (actual == expected) {
        RecordStep(ENUM_TEST_STEP_TEST_CHECK_FWVER, 0);
        ext_stTestPara.bTestNext = true;
        SetDispatch(wnd, ENUM_TEST_STEP_TEST_WAIT);
        Panel().AppendMessage("FW Version Check OK\r\n");
    } else {
        Panel().AppendMessage("FW Version Check NG\r\n");
        RecordStep(ENUM_TEST_STEP_TEST_CHECK_FWVER, 1);
        if (StepListContains(ENUM_TEST_STEP_TEST_FWUPDATE)) {
            // Stores a copy, because the read after the update replaces strFwVersion and
            // JudgeCheckAgain needs the old text for its comment.
            VersionBeforeUpdate(false) = actual;
            ext_stTestPara.bTestNext = true;
            SetDispatch(wnd, ENUM_TEST_STEP_TEST_WAIT);
        } else {
            RecordStep(ENUM_TEST_STEP_TEST_CHECK_FWVER, 1, actual + " != " + expected);
            SetDispatch(wnd, ENUM_TEST_STEP_TEST_ERROR);
        }
    }
    Panel().ShowStepResults();
    return 1;
}
