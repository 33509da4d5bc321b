#include "link/records.h"

#include <cstring>

PanelInfo ext_stPanelInfo;
NodeMap ext_nRawFrame{};
std::atomic<int> nDeviceState{DEVICE_STATE_UNKNOWN};
std::atomic<bool> bDeviceArrived{false};

void ResetLinkRecords() {
    ext_stPanelInfo.strStatus.clear();
    ext_stPanelInfo.strFwVersion.clear();
    ext_stPanelInfo.strBootVersion.clear();
    ext_stPanelInfo.nFwMajor = 0;
    ext_stPanelInfo.nFwMinor = 0;
    ext_stPanelInfo.nXSize = 20;
    ext_stPanelInfo.nYSize = 20;
    ext_stPanelInfo.nXSizeMaster = 0;
    ext_stPanelInfo.nXSizeSlave = 0;
    ext_stPanelInfo.bTwoChip = false;
    ext_stPanelInfo.nPanelParams = {};
    ext_stPanelInfo.bPanelTooLarge = false;
    // One library call for the 36008 values: a fuzz target that resets the records for every
    // input would otherwise count each iteration of an instrumented loop.
    std::memset(ext_nRawFrame.data(), 0, sizeof ext_nRawFrame);
    nDeviceState = DEVICE_STATE_UNKNOWN;
    bDeviceArrived = false;
}
