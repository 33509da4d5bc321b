// Identifier lists, discovery, open, selection and the device list.
#include "device_path.h"
#include "library_state.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

using namespace devgate;

namespace {

// The extra device accepted under whatever pair is searched.
constexpr std::uint16_t kExtraVid = 0x04DD;
constexpr std::uint16_t kExtraPid = 0x97CB;

// The longest interface path a device-change notice is examined with; longer paths are
// cut, so that the identifiers near its start are still read.
constexpr std::size_t kNoticePathMax = 255;

using Lock = std::lock_guard<std::recursive_mutex>;

struct Pair {
    std::uint16_t vid;
    std::uint16_t pid;
};

// Product entry i pairs with vendor entry i (vendor 0 past the vendor list's end); a
// product of 0 ends the pairs.
std::vector<Pair> Pairs(const LibraryState& state) {
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < state.products.size(); ++i) {
        const auto pid = static_cast<std::uint16_t>(state.products[i] & 0xFFFF);
        if (pid == 0)
            break;
        const auto vid =
            static_cast<std::uint16_t>(i < state.vendors.size() ? state.vendors[i] & 0xFFFF : 0);
        pairs.push_back({vid, pid});
    }
    return pairs;
}

bool ListContains(const std::vector<std::uint32_t>& list, std::uint16_t value) {
    for (std::uint32_t entry : list)
        if ((entry & 0xFFFF) == value)
            return true;
    return false;
}

std::vector<BusInterface> EnumerateAll() {
    std::vector<BusInterface> interfaces;
    for (const BusOps* bus : AllBuses())
        bus->enumerate(interfaces);
    return interfaces;
}

DG_HANDLE OpenInterface(const BusInterface& interface) {
    void* device = interface.bus->open(interface);
    if (!device)
        return nullptr;
    return new DG_Device_{interface.bus, device};
}

void SetText(std::string* out, const std::string& text) {
    if (out)
        *out = text;
}

char* NewText(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void PostToWindow(DG_WindowSink* window, unsigned message, std::uintptr_t wParam,
                  std::intptr_t lParam) {
    if (window && window->IsWindow())
        window->PostMessage(message, wParam, lParam);
}

// Makes handle the current device. A current device that no list entry holds is closed
// when it is replaced, so that it is not lost.
void SetCurrent(LibraryState& state, DG_HANDLE handle, bool own) {
    if (state.current && state.currentIsOwn && state.current != handle)
        CloseHandle(state.current);
    state.current = handle;
    state.currentIsOwn = handle && own;
}

int FindDevice(const LibraryState& state, const std::string& hardwareId,
               const std::string& instanceId) {
    for (std::size_t i = 0; i < state.devices.size(); ++i)
        if (state.devices[i].strHardwareId == hardwareId &&
            state.devices[i].strInstanceId == instanceId)
            return static_cast<int>(i);
    return -1;
}

void AddDevice(LibraryState& state, DG_HANDLE handle, Pair pair, const BusInterface& interface) {
    state.devices.push_back(
        DeviceEntry{handle, pair.vid, pair.pid, interface.hardwareId, interface.instanceId});
}

void NotifyDeviceAdded(LibraryState& state, const std::string& hardwareId,
                       const std::string& instanceId) {
    if (state.addingCallback)
        state.addingCallback(hardwareId, instanceId);
    if (state.window && state.window->IsWindow())
        state.window->PostMessage(WM_ADD_DEVICE,
                                  reinterpret_cast<std::uintptr_t>(NewText(hardwareId)),
                                  reinterpret_cast<std::intptr_t>(NewText(instanceId)));
}

bool OpenAllMatching(LibraryState& state, Pair pair, const std::vector<BusInterface>& interfaces,
                     std::string& hardwareId, std::string& instanceId) {
    bool listed = false;
    for (const BusInterface& interface : interfaces) {
        const bool matches = (interface.vid == pair.vid && interface.pid == pair.pid) ||
                             (interface.vid == kExtraVid && interface.pid == kExtraPid);
        if (!matches || FindDevice(state, interface.hardwareId, interface.instanceId) >= 0)
            continue;
        DG_HANDLE handle = OpenInterface(interface);
        if (!handle)
            continue;
        AddDevice(state, handle, pair, interface);
        NotifyDeviceAdded(state, interface.hardwareId, interface.instanceId);
        if (!listed) {
            SetCurrent(state, handle, false);
            hardwareId = interface.hardwareId;
            instanceId = interface.instanceId;
            listed = true;
        }
    }
    return listed;
}

int OpenHidDeviceLocked(DG_HANDLE* handle, int vid, int pid) {
    for (const BusInterface& interface : EnumerateAll()) {
        if (interface.vid != vid || interface.pid != pid)
            continue;
        if (DG_HANDLE opened = OpenInterface(interface)) {
            *handle = opened;
            return 1;
        }
    }
    *handle = nullptr;
    return 0;
}

// The first present device of the first pair that has one becomes the current device.
int OpenFirstOfPairs(LibraryState& state) {
    for (const Pair& pair : Pairs(state)) {
        DG_HANDLE handle = nullptr;
        if (!OpenHidDeviceLocked(&handle, pair.vid, pair.pid))
            continue;
        SetCurrent(state, handle, true);
        state.currentVid = pair.vid;
        state.currentPid = pair.pid;
        if (!handle->bus->getCapabilities(handle->device))
            return 0;
        state.opened = true;
        return 1;
    }
    SetCurrent(state, nullptr, false);
    return 0;
}

void CloseAllLocked(LibraryState& state) {
    for (DeviceEntry& entry : state.devices) {
        if (!entry.hDevice)
            continue;
        if (entry.hDevice == state.current)
            state.current = nullptr;
        CloseHandle(entry.hDevice);
    }
    state.devices.clear();
}

std::string_view TrimmedRight(const char* text) {
    std::string_view view(text);
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back())))
        view.remove_suffix(1);
    return view;
}

// Copies utf8 into a buffer of length bytes, null-terminated, cut at a character boundary.
void CopyText(const std::string& utf8, char* buffer, int length) {
    std::size_t count = std::min(utf8.size(), static_cast<std::size_t>(length - 1));
    while (count > 0 && count < utf8.size() &&
           (static_cast<unsigned char>(utf8[count]) & 0xC0) == 0x80)
        --count;
    std::memcpy(buffer, utf8.data(), count);
    buffer[count] = '\0';
}

} // namespace

DEVGATE_API int DG_SetVID(int vid) {
    Lock lock(ExchangeMutex());
    State().vendors.push_back(static_cast<std::uint32_t>(vid));
    return 1;
}

DEVGATE_API int DG_SetPID(int pid) {
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    if (!ListContains(state.products, static_cast<std::uint16_t>(pid & 0xFFFF)))
        state.products.push_back(static_cast<std::uint32_t>(pid));
    return 1;
}

DEVGATE_API void DG_ResetVID() {
    Lock lock(ExchangeMutex());
    State().vendors.clear();
}

DEVGATE_API void DG_ResetPID() {
    Lock lock(ExchangeMutex());
    State().products.clear();
}

DEVGATE_API int DG_GetVID() {
    Lock lock(ExchangeMutex());
    return State().currentVid;
}

DEVGATE_API int DG_GetPID() {
    Lock lock(ExchangeMutex());
    return State().currentPid;
}

DEVGATE_API int DG_IsOpened() {
    Lock lock(ExchangeMutex());
    return State().opened ? 1 : 0;
}

DEVGATE_API int DG_DeviceCheck(const DG_DeviceChangeRecord* notice, std::string* hardwareId,
                               std::string* instanceId) {
    constexpr std::size_t nameOffset = offsetof(DG_DeviceChangeRecord, dbcc_name);
    if (!notice || notice->dbcc_size <= nameOffset ||
        notice->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return 0;
    const std::size_t room = std::min<std::size_t>(notice->dbcc_size - nameOffset, kNoticePathMax);
    const std::string_view path(notice->dbcc_name, strnlen(notice->dbcc_name, room));

    const std::optional<std::uint16_t> vid = ScanIdentifier(path, "VID", "vid", "Vid");
    if (!vid)
        return 0;
    const std::optional<std::uint16_t> pid = ScanIdentifier(path, "PID", "pid", "Pid");
    if (!pid)
        return 0;
    if (std::optional<DevicePathTexts> texts = ParseDevicePath(path)) {
        SetText(hardwareId, texts->hardwareId);
        SetText(instanceId, texts->instanceId);
    }
    Lock lock(ExchangeMutex());
    // Vendor and product are looked up separately, not as a registered pair.
    return ListContains(State().vendors, *vid) && ListContains(State().products, *pid) ? 1 : 0;
}

DEVGATE_API int DG_Open(DG_WindowSink* window, std::string* hardwareId, std::string* instanceId) {
    if (!window || !window->IsWindow())
        return 0;
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    state.window = window;
    CloseAllLocked(state);
    PostToWindow(window, WM_CLEAR_DEVICE, 0, 0);
    SetText(hardwareId, "");
    SetText(instanceId, "");

    const std::vector<Pair> pairs = Pairs(state);
    if (pairs.empty())
        return 0;
    const std::vector<BusInterface> interfaces = EnumerateAll();
    int result = 0;
    for (const Pair& pair : pairs) {
        std::string pairHardwareId;
        std::string pairInstanceId;
        if (!OpenAllMatching(state, pair, interfaces, pairHardwareId, pairInstanceId))
            continue;
        if (hardwareId && hardwareId->empty())
            *hardwareId = pairHardwareId;
        if (instanceId && instanceId->empty())
            *instanceId = pairInstanceId;
        state.currentVid = pair.vid;
        state.currentPid = pair.pid;
        result = 1;
    }
    return result;
}

DEVGATE_API int DG_OpenEx(DG_WindowSink* window, std::string* hardwareId, std::string* instanceId) {
    if (!window || !window->IsWindow())
        return 0;
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    CloseAllLocked(state);
    PostToWindow(state.window, WM_CLEAR_DEVICE, 0, 0);
    SetText(hardwareId, "");
    SetText(instanceId, "");
    return OpenFirstOfPairs(state);
}

DEVGATE_API int DG_OpenNoHWnd(std::string* hardwareId, std::string* instanceId) {
    Lock lock(ExchangeMutex());
    SetText(hardwareId, "");
    SetText(instanceId, "");
    return OpenFirstOfPairs(State());
}

DEVGATE_API int OpenHidDevice(DG_HANDLE* handle, int vid, int pid) {
    if (!handle)
        return 0;
    Lock lock(ExchangeMutex());
    return OpenHidDeviceLocked(handle, vid, pid);
}

DEVGATE_API void DG_CloseHandle(DG_HANDLE handle) {
    Lock lock(ExchangeMutex());
    const LibraryState& state = State();
    // Handles the library keeps are closed only by the library.
    if (!handle || handle == state.current)
        return;
    for (const DeviceEntry& entry : state.devices)
        if (entry.hDevice == handle)
            return;
    CloseHandle(handle);
}

DEVGATE_API void DG_SelectDevice(const char* hardwareId, const char* instanceId) {
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    if (!hardwareId || !instanceId) {
        state.selectedIndex = -1;
        return;
    }
    if (TrimmedRight(hardwareId).empty() || TrimmedRight(instanceId).empty())
        return;
    const int index = FindDevice(state, hardwareId, instanceId);
    if (index < 0)
        return;
    state.selectedIndex = index;
    DG_HANDLE device =
        state.current ? state.current : state.devices[static_cast<std::size_t>(index)].hDevice;
    if (device && device->bus->getCapabilities(device->device))
        state.opened = true;
}

DEVGATE_API void DG_GetSelectedDevice(std::string* hardwareId, std::string* instanceId) {
    Lock lock(ExchangeMutex());
    const LibraryState& state = State();
    SetText(hardwareId, "");
    SetText(instanceId, "");
    if (state.current || state.selectedIndex < 0 ||
        static_cast<std::size_t>(state.selectedIndex) >= state.devices.size())
        return;
    const DeviceEntry& entry = state.devices[static_cast<std::size_t>(state.selectedIndex)];
    SetText(hardwareId, entry.strHardwareId);
    SetText(instanceId, entry.strInstanceId);
}

DEVGATE_API int DG_GetInfoString(char* buffer, int bufferLength, const char* name) {
    if (!buffer || bufferLength < 1 || !name)
        return 0;
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    DG_HANDLE device = TransferDevice(state);
    if (!state.opened || !device)
        return 0;
    DeviceString which;
    if (std::strcmp(name, "HidD_GetManufacturerString") == 0)
        which = DeviceString::Manufacturer;
    else if (std::strcmp(name, "HidD_GetProductString") == 0)
        which = DeviceString::Product;
    else if (std::strcmp(name, "HidD_GetSerialNumberString") == 0)
        which = DeviceString::SerialNumber;
    else
        return 0;
    std::string text;
    if (!device->bus->getString(device->device, which, text))
        return 0;
    CopyText(text, buffer, bufferLength);
    return 1;
}

DEVGATE_API void DG_CloseAll() {
    Lock lock(ExchangeMutex());
    CloseAllLocked(State());
}

DEVGATE_API DG_AddingDeviceCallBack DG_RegisterAddingDeviceCallBack(DG_AddingDeviceCallBack cb) {
    Lock lock(ExchangeMutex());
    State().addingCallback = cb;
    return cb;
}

DEVGATE_API void DG_LockExchange() {
    ExchangeMutex().lock();
}

DEVGATE_API void DG_UnlockExchange() {
    ExchangeMutex().unlock();
}
