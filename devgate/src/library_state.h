// The library's one state record and the exchange lock that guards it.
#pragma once

#include "bus/bus.h"
#include "devgate/devgate.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// An open device: the bus that opened it and the bus's own device object.
struct DG_Device_ {
    const devgate::BusOps* bus = nullptr;
    void* device = nullptr;
};

namespace devgate {

struct DeviceEntry {
    DG_HANDLE hDevice = nullptr; // null once DG_Close has closed it as the current device
    std::uint16_t wVid = 0;
    std::uint16_t wPid = 0;
    std::string strHardwareId;
    std::string strInstanceId;
};

struct LibraryState {
    std::vector<std::uint32_t> vendors;
    std::vector<std::uint32_t> products;
    std::vector<DeviceEntry> devices;
    DG_HANDLE current = nullptr;
    // The current device is not a list entry's (DG_OpenEx, DG_OpenNoHWnd): it is closed
    // when replaced or closed, never by DG_CloseAll.
    bool currentIsOwn = false;
    int selectedIndex = -1;
    bool opened = false;
    std::uint16_t currentVid = 0;
    std::uint16_t currentPid = 0;
    DG_WindowSink* window = nullptr;
    DG_AddingDeviceCallBack addingCallback = nullptr;
    unsigned char reportBuffer[64] = {};
};

// Every export that reads or changes the state holds this lock, so an open never runs
// while a write or a read is in progress. Recursive: DG_LockExchange lets a caller hold it
// across a write and its read, and the device-added callback may call back in.
std::recursive_mutex& ExchangeMutex();
LibraryState& State();

// Closes an open device and frees its handle.
void CloseHandle(DG_HANDLE handle);
// The device every transfer uses: the current device, else the selected entry's.
DG_HANDLE TransferDevice(LibraryState& state);

// A window sink's two operations; a sink without them is no window.
inline bool SinkIsWindow(const DG_WindowSink* window) {
    return window && window->pfnIsWindow && window->pfnPostMessage &&
           window->pfnIsWindow(window->pContext) != 0;
}
inline void SinkPost(DG_WindowSink* window, unsigned message, std::uintptr_t wParam,
                     std::intptr_t lParam) {
    window->pfnPostMessage(window->pContext, message, wParam, lParam);
}

} // namespace devgate
