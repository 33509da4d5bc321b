#include "link/records.h"

PanelInfo ext_stPanelInfo;
NodeMap ext_nRawFrame{};
std::atomic<int> nDeviceState{DEVICE_STATE_UNKNOWN};
std::atomic<bool> bDeviceArrived{false};
