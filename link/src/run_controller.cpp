#include "link/run_controller.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "devgate/devgate.h"
#include "link/usb_protocol.h"

namespace {

// The hardware texts a listed controller may carry: every accepted pair's, and the extra
// device's that every pair accepts.
std::vector<std::string> AcceptedHardwareTexts(const ControllerIdentity& run) {
    std::vector<std::string> texts{run.strHardwareId};
    const auto add = [&texts](int vid, int pid) {
        char text[32];
        std::snprintf(text, sizeof text, "VID_%04X&PID_%04X", vid & 0xFFFF, pid & 0xFFFF);
        texts.emplace_back(text);
    };
    int vid = 0;
    int pid = 0;
    for (int i = 0; DG_GetPair(i, &vid, &pid); ++i) {
        add(vid, pid);
    }
    add(0x04DD, 0x97CB);
    return texts;
}

} // namespace

bool SameController(const ControllerIdentity& a, const ControllerIdentity& b) {
    if (a.strInstanceId != b.strInstanceId) {
        return false;
    }
    return a.strSerialNumber.empty() || b.strSerialNumber.empty() ||
           a.strSerialNumber == b.strSerialNumber;
}

std::optional<ControllerIdentity> TransferControllerIdentity() {
    std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
    char hardwareId[DG_TEXT_MAX] = "";
    char instanceId[DG_TEXT_MAX] = "";
    if (DG_GetSelectedDevice(hardwareId, sizeof hardwareId, instanceId, sizeof instanceId) != 1) {
        return std::nullopt;
    }
    // Selecting the entry sets the opened flag that the device strings need; the
    // transfers keep going to the same device.
    DG_SelectDevice(hardwareId, instanceId);
    char serial[DG_TEXT_MAX] = "";
    if (DG_GetInfoStringUtf8(serial, sizeof serial, "HidD_GetSerialNumberString") != 1) {
        serial[0] = '\0';
    }
    return ControllerIdentity{hardwareId, instanceId, serial};
}

RunControllerState KeepRunController(const ControllerIdentity& run, int listed) {
    std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
    if (listed != 1) {
        return RunControllerState::Away;
    }
    if (const auto current = TransferControllerIdentity();
        current && SameController(*current, run)) {
        return RunControllerState::Present;
    }
    // Another controller came first in the list: it gets nothing of this run.
    DG_Close();
    for (const std::string& hardwareId : AcceptedHardwareTexts(run)) {
        if (DG_SelectDevice(hardwareId.c_str(), run.strInstanceId.c_str()) != 1) {
            continue;
        }
        if (const auto selected = TransferControllerIdentity();
            selected && SameController(*selected, run)) {
            return RunControllerState::Present;
        }
        break;
    }
    DG_SelectDevice(nullptr, nullptr);
    return RunControllerState::Replaced;
}
