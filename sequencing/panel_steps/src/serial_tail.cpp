/*
 * Keeps the installed bridge operations and uses them to return the controller to test mode 0.
 * Callers work on a copy taken under the mutex, so no lock is held during sends and pauses, and
 * operations installed meanwhile apply from the next fetch.
 */
#include <mutex>

#include "config/test_config.h"
#include "sequencing/panel_steps/panel_steps.h"
#include "serial_link.h"
#include "station_model/operator_iface.h"
#include "step_support.h"

namespace {

std::mutex serialLinkMutex; //!< Protects serialLink
PanelSerialLink serialLink;

// Used when the installed operations include no clearRing.
void ClearRingDirectly(LinkContext& link) {
    link.nRingWrite = 0;
    link.nRingRead = 0;
    link.dwRing.fill(0);
}

} // namespace

void SetPanelSerialLink(const PanelSerialLink& link) {
    std::lock_guard lock(serialLinkMutex);
    serialLink = link;
}

PanelSerialLink CurrentPanelSerialLink() {
    std::lock_guard lock(serialLinkMutex);
    return serialLink;
}

void PanelSerialTestModeZero(MainWindow& wnd) {
    if (ext_stConfig.nPROTOCOL != 1) {
        return;
    }
    const PanelSerialLink serial = CurrentPanelSerialLink();
    // Only sendCommand is indispensable here; the ring can be emptied without an installed
    // operation.
    if (serial.sendCommand == nullptr) {
        Panel().AppendMessage(kSerialBridgeNotReady);
        return;
    }
    LinkContext& link = wnd.Link();
    serial.sendCommand(link, 0x2F, nullptr, 0);
    PanelStepPause(20);
    (serial.clearRing ? serial.clearRing : &ClearRingDirectly)(link);
    PanelStepPause(20);
    // The scan configuration: length word 5 (little-endian), two bytes unused, mode 0.
    const std::uint8_t payload[5] = {5, 0, 0, 0, 0};
    serial.sendCommand(link, 0xE8, payload, 5);
    PanelStepPause(20);
}
