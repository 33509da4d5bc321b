#include "link/acquisition.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "config/test_config.h"
#include "devgate/devgate.h"
#include "link/usb_protocol.h"
#include "station_model/operator_iface.h"
#include "station_model/station_clock.h"

#include "link/serial/serial_bridge.h"

namespace {

constexpr int kProductIdSensingVariant = 0x4000;

int CurrentProductId() {
    // DG_GetPID reads the device list that an open rebuilds.
    std::lock_guard lock(ExchangeMutex());
    return DG_GetPID();
}

void AppendPanelTooLarge() {
    Panel().AppendMessage("Panel larger than the node map (" + std::to_string(kNodeMapCapacity) +
                          " nodes): no frame read\r\n");
}

// Whether the holds of a frame refused so far end the acquisition before the count limit:
// the controller has left the bus (no later hold can reach it), or the refusals have lasted
// kRawHoldFailingMs since the frame's first hold (a controller that answers slowly, or
// not at all, would otherwise keep the run for the count's 2000 reply waits).
bool HoldGivenUp(long long holdingSince) {
    if (ControllerLeftTheBus()) {
        LinkDebugLine("raw data - the controller has left the bus\n");
        return true;
    }
    if (StationNowMs() - holdingSince >= kRawHoldFailingMs) {
        LinkDebugLine("raw data - no frame held for " + std::to_string(kRawHoldFailingMs) +
                      " ms\n");
        return true;
    }
    return false;
}

void AcquireFramesOverUsb(std::uint8_t option, bool waitVariant, int scanMode) {
    const int columns = ext_stPanelInfo.nXSize;
    const int rows = ext_stPanelInfo.nYSize;
    if (ext_stPanelInfo.bPanelTooLarge || !NodeGridFits(columns, rows)) {
        AppendPanelTooLarge();
        return;
    }

    const auto mode = static_cast<std::uint8_t>(
        ChooseTestMode(scanMode, CurrentProductId(), ext_stConfig.nSENSING1_SETTING));
    const int entered = waitVariant ? SetTestModeWait(mode, option) : SetTestMode(mode, option);
    if (entered == 0) {
        Panel().AppendMessage("Enter Test Mode Fail!\r\n");
        return;
    }

    const int frames = std::max(1, ext_stConfig.nOS_TEST_WAIT);
    int failures = 0;
    long long holdingSince = 0; // when the first hold of this frame was asked
    for (int frame = 0; frame < frames;) {
        if (failures == 0)
            holdingSince = StationNowMs();
        if (SetRawHold(1) == 0) {
            ++failures;
            char line[64];
            std::snprintf(line, sizeof line, "raw data - fail Count %d\n", failures);
            LinkDebugLine(line);
            if (failures >= kRawHoldFailureLimit || HoldGivenUp(holdingSince)) {
                Panel().AppendMessage("Set Raw Data Fail!\r\n");
                return;
            }
            continue; // the same frame again
        }
        // A bad block is not detected here: preprocessing compares two reads.
        SendUSB_CMD_GET_RAW_BLOCK(columns, rows);
        SetRawHold(0);
        failures = 0;
        ++frame;
    }
}

} // namespace

// Only scan mode 1 can be changed: with product id 0x4000 and a nonzero setting it becomes 3, with
// 0x3FFF it stays 1.
int ChooseTestMode(int scanMode, int productId, int sensing1Setting) {
    if (scanMode != 1)
        return scanMode;
    if (productId >= kProductIdSensingVariant)
        return sensing1Setting != 0 ? 3 : 1;
    return 1;
}

void AcquireFrames(LinkContext& link, std::uint8_t option, bool waitVariant, int scanMode) {
    if (ext_stConfig.nPROTOCOL == 0) {
        AcquireFramesOverUsb(option, waitVariant, scanMode);
        return;
    }
    if (ext_stConfig.nPROTOCOL == 1) {
        // The option and the wait variant mean nothing to the bridge.
        const int frames = std::max(1, ext_stConfig.nOS_TEST_WAIT);
        const int result = AcquireFramesOverBridge(link, scanMode, frames);
        if (result == BRIDGE_ACQUIRE_TOO_LARGE) {
            AppendPanelTooLarge();
        } else if (result != BRIDGE_ACQUIRE_OK) {
            // No port, a command not sent, or no frame within the bounded wait (the frame
            // is left zero).
            Panel().AppendMessage("Enter Test Mode Fail!\r\n");
        }
        return;
    }
    Panel().AppendMessage("Enter Test Mode Fail!\r\n");
}
