// The installed serial bridge operations of the panel steps.
#pragma once

#include "sequencing/panel_steps/panel_steps.h"

inline constexpr const char* kSerialBridgeNotReady = "Serial Bridge Not Ready\r\n";

PanelSerialLink CurrentPanelSerialLink();

// The serial tail of the OS and sensing steps: with [PROTOCOL] 1, the controller back to test
// mode 0 through the bridge (command 0x2F, 20 ms, ring emptied, 20 ms, command 0xE8 with
// the payload 5, 0, 0, 0, 0, 20 ms). Nothing is read back. Nothing happens for [PROTOCOL] 0.
void PanelSerialTestModeZero(MainWindow& wnd);
