// Report transfer: the 63-byte family through the one report buffer, and raw reports.
#include "library_state.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace devgate;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr unsigned char kReportId = 20;
constexpr std::size_t kReportSize = 64;

// Gives the controller time to prepare its reply before the read that follows.
void PauseAfterWrite() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int Write63(const unsigned char* packet, bool pause) {
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    DG_HANDLE device = TransferDevice(state);
    if (!device || !packet)
        return 0;
    state.reportBuffer[0] = kReportId;
    std::memcpy(state.reportBuffer + 1, packet, kReportSize - 1);
    const int result = device->bus->setFeature(device->device, state.reportBuffer, kReportSize);
    if (pause)
        PauseAfterWrite();
    return result;
}

// Reads the feature report whose identifier report[0] holds. A device that answers with
// another report is refused, whatever the bus: its bytes are no reply to this request.
int GetFeatureReport(DG_HANDLE device, std::uint8_t* report, std::size_t length) {
    const std::uint8_t asked = report[0];
    return device->bus->getFeature(device->device, report, length) && report[0] == asked ? 1 : 0;
}

} // namespace

DEVGATE_API int DG_Write63(const unsigned char* packet) {
    return Write63(packet, true);
}

DEVGATE_API int DG_Write63_NoDelay(const unsigned char* packet) {
    return Write63(packet, false);
}

DEVGATE_API int DG_Read64(unsigned char* buffer) {
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    DG_HANDLE device = TransferDevice(state);
    if (!device || !buffer)
        return 0;
    // Cleared first, so that a short reply never hands on bytes of an earlier one.
    std::memset(state.reportBuffer, 0, kReportSize);
    state.reportBuffer[0] = kReportId;
    if (!GetFeatureReport(device, state.reportBuffer, kReportSize))
        return 0;
    std::memcpy(buffer, state.reportBuffer, kReportSize);
    return 1;
}

DEVGATE_API int DG_DeviceLeft(void) {
    Lock lock(ExchangeMutex());
    DG_HANDLE device = TransferDevice(State());
    return !device || !device->bus->getCapabilities(device->device) ? 1 : 0;
}

DEVGATE_API int DG_Write(const unsigned char* report, int length) {
    Lock lock(ExchangeMutex());
    DG_HANDLE device = TransferDevice(State());
    if (!device || !report || length < 1)
        return 0;
    const int result =
        device->bus->setFeature(device->device, report, static_cast<std::size_t>(length));
    PauseAfterWrite();
    return result;
}

DEVGATE_API int DG_Read(unsigned char* report, int length) {
    Lock lock(ExchangeMutex());
    DG_HANDLE device = TransferDevice(State());
    if (!device || !report || length < 1)
        return 0;
    std::vector<unsigned char> reply(report, report + length);
    if (!GetFeatureReport(device, reply.data(), reply.size()))
        return 0;
    std::memcpy(report, reply.data(), reply.size());
    return 1;
}

DEVGATE_API int DG_Close(void) {
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    if (state.current) {
        // The list entry that held it keeps no handle, so it is never closed twice.
        for (DeviceEntry& entry : state.devices)
            if (entry.hDevice == state.current)
                entry.hDevice = nullptr;
        CloseHandle(state.current);
        state.current = nullptr;
        state.currentIsOwn = false;
    }
    state.opened = false;
    return 0;
}

DEVGATE_API void DG_SetTransferTimeout(int milliseconds) {
    SetVirtualBusTimeoutMs(milliseconds);
}
