// The panel-test steps of a run: preprocessing (6), OS Test 1 (7), OS Test 2 (8), OS Test 1
// TDM (9), Ref-Single (11), Ref-Diff (12), the cell limit tests (18, 19) and the range
// checks (20, 21). Each runs on the run thread with the main window, follows the step
// protocol of the run driver and returns 1.
#pragma once

#include <cstdint>

#include "link/records.h"
#include "station_model/main_window.h"

// The comment of a step whose panel size cannot be analysed (no size reported, or more nodes
// than a node map holds): nothing is judged, the step fails.
inline constexpr const char* kPanelSizeErrorText = "Panel Size Error!";
// The comment of a reference-file OS step whose minimum/maximum files could not be loaded
// (the loader has shown its message boxes).
inline constexpr const char* kReferenceFileErrorText = "Reference File Error!";

// Preprocessing of the mode in ext_nScanMode through the acquisition; see PreprocessCheck in
// paneltests/preprocessing.h. The difference map of the check is diffMap.
bool PreprocessCheck(MainWindow& wnd, NodeMap& diffMap);

int PreprocessingStep(MainWindow& wnd);      // 6
int OsTest1Step(MainWindow& wnd, bool bTdm); // 7, or 9 with bTdm
int OsTest2Step(MainWindow& wnd);            // 8
int OsTest1RefFileStep(MainWindow& wnd);     // 7 when [SIGNATURE] is nonzero
int OsTest2RefFileStep(MainWindow& wnd);     // 8 when [SIGNATURE] is nonzero
int SensingTest1Step(MainWindow& wnd);       // 11
int SensingTest2Step(MainWindow& wnd);       // 12
int CellSingleStep(MainWindow& wnd);         // 18
int CellDiffStep(MainWindow& wnd);           // 19
int RangeSingleStep(MainWindow& wnd);        // 20
int RangeDiffStep(MainWindow& wnd);          // 21

// Registers every step above with the run driver (7 and 8 in both variants, 9 as OS Test 1
// with TDM), the open/short statistics reset with ResetTestPara and the near-limit clear
// with the run start.
void RegisterPanelSteps();

// --- The serial bridge's part ---
//
// With [PROTOCOL] 1 the steps talk to the controller through the bridge. The bridge code
// installs these operations; until it has, a step that needs one appends
// "Serial Bridge Not Ready\r\n" and goes on.
struct PanelSerialLink {
    // Sends one bridge frame with a command and its payload; true when written.
    bool (*sendCommand)(LinkContext& link, std::uint8_t command, const std::uint8_t* payload,
                        int length) = nullptr;
    // Empties the bridge receive ring (both indices 0, every word 0) under the ring's lock.
    void (*clearRing)(LinkContext& link) = nullptr;
    // The bridge's version read and its panel-size read (the sensing steps' refresh).
    void (*readVersion)(MainWindow& wnd) = nullptr;
    void (*readPanelSize)(MainWindow& wnd) = nullptr;
};
void SetPanelSerialLink(const PanelSerialLink& link);

// The serial tail of the OS and sensing steps: with [PROTOCOL] 1, the controller back to test
// mode 0 through the bridge (command 0x2F, 20 ms, ring emptied, 20 ms, command 0xE8 with
// the payload 5, 0, 0, 0, 0, 20 ms). Nothing is read back. Nothing happens for [PROTOCOL] 0.
void PanelSerialTestModeZero(MainWindow& wnd);
