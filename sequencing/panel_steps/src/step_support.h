// What every panel step shares: entry, pass and fail of the step protocol, pauses.
#pragma once

#include <string>

#include "link/records.h"
#include "station_model/main_window.h"
#include "station_model/operator_iface.h"

inline constexpr Rgb kStepCaptionColour{70, 70, 70};

// Clears bTestNext, lets the raw data view draw the running step's data.
void EnterPanelStep();
// The step's slot OK, then advance.
void PassPanelStep(MainWindow& wnd, int nSlot);
// The step's slot NG with a comment, then the error step.
void FailPanelStep(MainWindow& wnd, int nSlot, const std::string& comment);
void PanelStepPause(int milliseconds);
// True when the panel size of PanelInfo can be analysed.
bool PanelSizeUsable();
