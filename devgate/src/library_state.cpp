/*
 * Creates the one state record and its lock on first use, and closes or picks device handles; none
 * of these functions takes the lock itself, so callers hold ExchangeMutex around the state.
 */
#include "library_state.h"

namespace devgate {

std::recursive_mutex& ExchangeMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

LibraryState& State() {
    static LibraryState state;
    return state;
}

void CloseHandle(DG_HANDLE handle) {
    if (!handle)
        return;
    if (handle->device)
        handle->bus->close(handle->device);
    delete handle;
}

DG_HANDLE TransferDevice(LibraryState& state) {
    if (state.current)
        return state.current;
    if (state.selectedIndex >= 0 &&
        static_cast<std::size_t>(state.selectedIndex) < state.devices.size())
        return state.devices[static_cast<std::size_t>(state.selectedIndex)].hDevice;
    return nullptr;
}

} // namespace devgate
