// The installed serial bridge operations of the panel steps.
#pragma once

#include "sequencing/panel_steps/panel_steps.h"

inline constexpr const char* kSerialBridgeNotReady = "Serial Bridge Not Ready\r\n";

PanelSerialLink CurrentPanelSerialLink();
