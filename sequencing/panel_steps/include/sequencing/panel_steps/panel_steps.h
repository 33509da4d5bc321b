// The panel-test steps of a run: preprocessing (6), OS Test 1 (7), OS Test 2 (8), OS Test 1
// TDM (9), Ref-Single (11), Ref-Diff (12), the cell limit tests (18, 19) and the range
// checks (20, 21). Each runs on the run thread with the main window, follows the step
// protocol of the run driver and returns 1. The step functions belong to their group files
// (src/<group>_steps.cpp), each of which lists its own in a table (src/panel_step_table.h).
#pragma once

#include <cstdint>

#include "link/records.h"
#include "sequencing/run_driver.h"
#include "station_model/main_window.h"

// The comment of a step whose panel size cannot be analysed (no size reported, or more nodes
// than a node map holds): nothing is judged, the step fails.
inline constexpr const char* kPanelSizeErrorText = "Panel Size Error!";
// The comment of a reference-file OS step whose minimum/maximum files could not be loaded
// (the loader has shown its message boxes).
inline constexpr const char* kReferenceFileErrorText = "Reference File Error!";

// Which function of a step the driver runs: 7 and 8 have one for [SIGNATURE] 0 (Plain) and
// one for a nonzero [SIGNATURE] (Signature, the reference-file OS tests); every other step
// has only Plain. 9 is OS Test 1 with TDM, a step of its own.
enum class StepVariant { Plain, Signature };

// Registers every panel step with the run driver, each group's table in turn, with what the
// groups empty at run start (the near-limit cells, the preprocessing fail map) and with
// ResetTestPara (the open/short statistics).
void RegisterPanelSteps();

// The function RegisterPanelSteps registers for an identifier and variant; null for one that
// is not a panel step. Lets a step be run by itself.
StepFunction FindPanelStep(int id, StepVariant variant = StepVariant::Plain);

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
