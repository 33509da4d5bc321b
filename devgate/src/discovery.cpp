// Identifier lists, discovery, open, selection and the device list.
#include "device_path.h"
#include "instance_filter.h"
#include "library_state.h"
#include "utf8_text.h"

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
    // The lists pair by position and compare on their low 16 bits. Vendors {0x04DD} with products
    // {0x97CB, 0x1234, 0, 0x5678} give (0x04DD, 0x97CB) and (0, 0x1234); the third product ends
    // the walk, so 0x5678 is not reached.
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < state.products.size(); ++i) {
        const auto pid = static_cast<std::uint16_t>(state.products[i] & 0xFFFF);
        // The test follows the mask, so an entry such as 0x10000 also counts as 0 and ends the
        // pairs.
        if (pid == 0)
            break;
        const auto vid =
            static_cast<std::uint16_t>(i < state.vendors.size() ? state.vendors[i] & 0xFFFF : 0);
        pairs.push_back({vid, pid});
    }
    return pairs;
}

// Entries are stored as registered, so the mask is applied here as in Pairs: an entry of
// 0xFFFFFFFF, stored from -1, matches 0xFFFF.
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
    // A station bound to a port never lists, opens or selects another port's controller.
    std::erase_if(interfaces, [](const BusInterface& interface) {
        return !InstanceVisible(interface.instanceId);
    });
    return interfaces;
}

// The caller owns the returned handle, and CloseHandle is what gives back both the device and the
// allocation. Null when the bus cannot open the interface.
DG_HANDLE OpenInterface(const BusInterface& interface) {
    void* device = interface.bus->open(interface);
    if (!device)
        return nullptr;
    return new DG_Device_{interface.bus, device};
}

// The copy includes the terminator and is made with new char[], because the receiver of the
// message gives it back through DG_FreeMessageParameter, which uses delete[].
char* NewText(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The window is asked again before the post, since a stored one can have gone since it was
// registered; a null window is ignored.
void PostToWindow(DG_WindowSink* window, unsigned message, std::uintptr_t wParam,
                  std::intptr_t lParam) {
    if (SinkIsWindow(window))
        SinkPost(window, message, wParam, lParam);
}

// Makes handle the current device. A current device that no list entry holds is closed
// when it is replaced, so that it is not lost.
void SetCurrent(LibraryState& state, DG_HANDLE handle, bool own) {
    // The comparison with handle keeps a device from being closed while it is being made current
    // again. Handles of list entries are passed with own false, because CloseAllLocked closes
    // them.
    if (state.current && state.currentIsOwn && state.current != handle)
        CloseHandle(state.current);
    state.current = handle;
    state.currentIsOwn = handle && own;
}

// Both texts must match exactly, including letter case. The index is what DG_SelectDevice stores
// as the selection, so it holds only while the list keeps its order.
int FindDevice(const LibraryState& state, const std::string& hardwareId,
               const std::string& instanceId) {
    for (std::size_t i = 0; i < state.devices.size(); ++i)
        if (state.devices[i].strHardwareId == hardwareId &&
            state.devices[i].strInstanceId == instanceId)
            return static_cast<int>(i);
    return -1;
}

// The entry records the searched pair, not the interface's own identifiers. When 0x04DD:0x97CB is
// found while 0x1234:0x0001 is searched, the entry says 0x1234 and 0x0001.
void AddDevice(LibraryState& state, DG_HANDLE handle, Pair pair, const BusInterface& interface) {
    state.devices.push_back(
        DeviceEntry{handle, pair.vid, pair.pid, interface.hardwareId, interface.instanceId});
}

void NotifyDeviceAdded(LibraryState& state, const std::string& hardwareId,
                       const std::string& instanceId) {
    // The callback runs on the opening thread with the exchange lock held, and its texts are
    // borrowed, so it must copy what it wants to keep.
    if (state.addingCallback)
        state.addingCallback(hardwareId.c_str(), instanceId.c_str());
    // The window is checked before the texts are allocated; without a receiver nobody would free
    // them. The receiver owns both and frees each one separately.
    if (SinkIsWindow(state.window))
        SinkPost(state.window, WM_ADD_DEVICE, reinterpret_cast<std::uintptr_t>(NewText(hardwareId)),
                 reinterpret_cast<std::intptr_t>(NewText(instanceId)));
}

// True only when this call added a device. A device listed under an earlier pair is skipped, so a
// pair whose matches are all listed already returns false and leaves the current device and the
// two texts alone.
bool OpenAllMatching(LibraryState& state, Pair pair, const std::vector<BusInterface>& interfaces,
                     std::string& hardwareId, std::string& instanceId) {
    bool listed = false;
    for (const BusInterface& interface : interfaces) {
        // Only this search accepts the extra device; OpenHidDeviceLocked compares with the
        // requested pair alone.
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
            // The first device added becomes current but stays owned by its list entry, hence own
            // false.
            SetCurrent(state, handle, false);
            hardwareId = interface.hardwareId;
            instanceId = interface.instanceId;
            listed = true;
        }
    }
    return listed;
}

int OpenHidDeviceLocked(DG_HANDLE* handle, int vid, int pid) {
    // Enumerates afresh on each call and tries further matches when one cannot be opened. The
    // opened device is not listed, so the caller has to keep or close the handle; it is set to
    // null when nothing opens. vid and pid are not masked, so values above 0xFFFF match nothing.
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
        // No list entry holds this device, so own is true and SetCurrent closes it when it is
        // replaced.
        SetCurrent(state, handle, true);
        state.currentVid = pair.vid;
        state.currentPid = pair.pid;
        // The search ends with the first pair that opens. If that device fails this query it is
        // closed again through SetCurrent, and later pairs are not tried.
        if (!handle->bus->getCapabilities(handle->device)) {
            // A device that does not answer is no open device.
            SetCurrent(state, nullptr, false);
            return 0;
        }
        state.opened = true;
        return 1;
    }
    // With no device found, one left over from an earlier open is dropped as well, and closed if
    // no list entry holds it.
    SetCurrent(state, nullptr, false);
    return 0;
}

// Closes what the list holds; a current device without an entry stays open. selectedIndex is not
// changed and can then point past the end, so its readers compare it with the list size.
void CloseAllLocked(LibraryState& state) {
    for (DeviceEntry& entry : state.devices) {
        if (!entry.hDevice)
            continue;
        // Cleared before the handle is freed, or transfers would go on using a deleted handle.
        if (entry.hDevice == state.current)
            state.current = nullptr;
        CloseHandle(entry.hDevice);
    }
    state.devices.clear();
}

std::string_view TrimmedRight(const char* text) {
    std::string_view view(text);
    // The cast is needed because isspace is undefined for negative char values, which bytes of
    // non-ASCII text can be.
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back())))
        view.remove_suffix(1);
    return view;
}

// The entry that holds handle in the device list, or null.
const DeviceEntry* EntryOf(const LibraryState& state, DG_HANDLE handle) {
    // An entry whose device was closed keeps a null handle, so without this test a null argument
    // would match that entry.
    if (!handle)
        return nullptr;
    for (const DeviceEntry& entry : state.devices)
        if (entry.hDevice == handle)
            return &entry;
    return nullptr;
}

// The device DG_GetInfoString reads: as for transfers, and only while the opened flag is set.
DG_HANDLE InfoDevice(LibraryState& state, const char* name, DeviceString& which) {
    // which is set only for a known name, so callers may use it only when the result is not null.
    if (!name || !state.opened)
        return nullptr;
    if (std::strcmp(name, "HidD_GetManufacturerString") == 0)
        which = DeviceString::Manufacturer;
    else if (std::strcmp(name, "HidD_GetProductString") == 0)
        which = DeviceString::Product;
    else if (std::strcmp(name, "HidD_GetSerialNumberString") == 0)
        which = DeviceString::SerialNumber;
    else
        return nullptr;
    return TransferDevice(state);
}

// The device string name asks for, as UTF-8; false when there is none to read.
bool ReadInfoText(const char* name, std::string& text) {
    Lock lock(ExchangeMutex());
    DeviceString which{};
    DG_HANDLE device = InfoDevice(State(), name, which);
    return device && device->bus->getString(device->device, which, text);
}

} // namespace

DEVGATE_API int DG_SetVID(int vid) {
    Lock lock(ExchangeMutex());
    // Repeated vendors are kept because position matters to Pairs: two products of one vendor need
    // that vendor entered twice.
    State().vendors.push_back(static_cast<std::uint32_t>(vid));
    return 1;
}

DEVGATE_API int DG_SetPID(int pid) {
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    // Duplicates are compared on the low 16 bits, and one that is left out still returns 1.
    if (!ListContains(state.products, static_cast<std::uint16_t>(pid & 0xFFFF)))
        state.products.push_back(static_cast<std::uint32_t>(pid));
    return 1;
}

DEVGATE_API void DG_ResetVID(void) {
    Lock lock(ExchangeMutex());
    State().vendors.clear();
}

DEVGATE_API void DG_ResetPID(void) {
    Lock lock(ExchangeMutex());
    State().products.clear();
}

// index counts the usable pairs, not the raw product entries, so a caller can walk from 0 until
// the result is 0. Either output may be null.
DEVGATE_API int DG_GetPair(int index, int* vid, int* pid) {
    Lock lock(ExchangeMutex());
    const std::vector<Pair> pairs = Pairs(State());
    if (index < 0 || static_cast<std::size_t>(index) >= pairs.size())
        return 0;
    const Pair& pair = pairs[static_cast<std::size_t>(index)];
    if (vid)
        *vid = pair.vid;
    if (pid)
        *pid = pair.pid;
    return 1;
}

DEVGATE_API int DG_GetVID(void) {
    Lock lock(ExchangeMutex());
    // This is the searched pair's vendor, which differs from the device's own when the extra
    // device was opened under another pair.
    return State().currentVid;
}

DEVGATE_API int DG_GetPID(void) {
    Lock lock(ExchangeMutex());
    return State().currentPid;
}

DEVGATE_API int DG_IsOpened(void) {
    Lock lock(ExchangeMutex());
    return State().opened ? 1 : 0;
}

DEVGATE_API int DG_DeviceCheck(const DG_DeviceChangeRecord* notice, char* hardwareId,
                               int hardwareIdLength, char* instanceId, int instanceIdLength) {
    constexpr std::size_t nameOffset = offsetof(DG_DeviceChangeRecord, dbcc_name);
    // The size must reach past the name's offset, so that at least one byte of the name belongs to
    // the record.
    if (!notice || notice->dbcc_size <= nameOffset ||
        notice->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return 0;
    const std::size_t room = std::min<std::size_t>(notice->dbcc_size - nameOffset, kNoticePathMax);
    // The name is bounded by the record's size and by kNoticePathMax, so it need not be terminated
    // within them.
    const std::string_view path(notice->dbcc_name, strnlen(notice->dbcc_name, room));

    const std::optional<std::uint16_t> vid = ScanIdentifier(path, "VID", "vid", "Vid");
    if (!vid)
        return 0;
    const std::optional<std::uint16_t> pid = ScanIdentifier(path, "PID", "pid", "Pid");
    if (!pid)
        return 0;
    // The texts are filled in before the lists are consulted, so a caller gets them for an
    // unregistered device too, with result 0.
    if (std::optional<DevicePathTexts> texts = ParseDevicePath(path)) {
        CopyText(texts->hardwareId, hardwareId, hardwareIdLength);
        CopyText(texts->instanceId, instanceId, instanceIdLength);
    }
    Lock lock(ExchangeMutex());
    // Vendor and product are looked up separately, not as a registered pair.
    return ListContains(State().vendors, *vid) && ListContains(State().products, *pid) ? 1 : 0;
}

DEVGATE_API int DG_Open(DG_WindowSink* window, char* hardwareId, int hardwareIdLength,
                        char* instanceId, int instanceIdLength) {
    // Emptied first, so that each early return leaves terminated, empty texts.
    CopyText("", hardwareId, hardwareIdLength);
    CopyText("", instanceId, instanceIdLength);
    if (!SinkIsWindow(window))
        return 0;
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    // Stored before any device is opened, because NotifyDeviceAdded posts to the stored window.
    state.window = window;
    CloseAllLocked(state);
    // An open that lists nothing leaves no current device, also none that DG_OpenEx or
    // DG_OpenNoHWnd opened earlier: transfers must not reach a device the open did not find.
    SetCurrent(state, nullptr, false);
    // Posted ahead of the WM_ADD_DEVICE messages of this open, so that the receiver clears its old
    // list before the new entries arrive.
    PostToWindow(window, WM_CLEAR_DEVICE, 0, 0);

    std::string firstHardwareId;
    std::string firstInstanceId;
    int result = 0;
    // One enumeration serves all pairs, and none is made when there is nothing to search for.
    const std::vector<Pair> pairs = Pairs(state);
    const std::vector<BusInterface> interfaces =
        pairs.empty() ? std::vector<BusInterface>{} : EnumerateAll();
    for (const Pair& pair : pairs) {
        std::string pairHardwareId;
        std::string pairInstanceId;
        if (!OpenAllMatching(state, pair, interfaces, pairHardwareId, pairInstanceId))
            continue;
        if (firstHardwareId.empty())
            firstHardwareId = pairHardwareId;
        if (firstInstanceId.empty())
            firstInstanceId = pairInstanceId;
        // Overwritten by each pair that adds a device. With two such pairs the returned texts come
        // from the first, while the current device and these identifiers come from the last.
        state.currentVid = pair.vid;
        state.currentPid = pair.pid;
        result = 1;
    }
    CopyText(firstHardwareId, hardwareId, hardwareIdLength);
    CopyText(firstInstanceId, instanceId, instanceIdLength);
    return result;
}

DEVGATE_API int DG_OpenEx(DG_WindowSink* window, char* hardwareId, int hardwareIdLength,
                          char* instanceId, int instanceIdLength) {
    CopyText("", hardwareId, hardwareIdLength);
    CopyText("", instanceId, instanceIdLength);
    if (!SinkIsWindow(window))
        return 0;
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    // Empties the list before the search. The device found becomes current without a list entry,
    // and the two texts stay empty.
    CloseAllLocked(state);
    PostToWindow(state.window, WM_CLEAR_DEVICE, 0, 0);
    return OpenFirstOfPairs(state);
}

DEVGATE_API int DG_OpenNoHWnd(char* hardwareId, int hardwareIdLength, char* instanceId,
                              int instanceIdLength) {
    Lock lock(ExchangeMutex());
    CopyText("", hardwareId, hardwareIdLength);
    CopyText("", instanceId, instanceIdLength);
    // The device list stays open here, unlike in DG_OpenEx; a listed device that is replaced as
    // current remains open in its entry.
    return OpenFirstOfPairs(State());
}

DEVGATE_API int OpenHidDevice(DG_HANDLE* handle, int vid, int pid) {
    if (!handle)
        return 0;
    Lock lock(ExchangeMutex());
    // The device does not become current. The handle belongs to the caller, who gives it back with
    // DG_CloseHandle.
    return OpenHidDeviceLocked(handle, vid, pid);
}

DEVGATE_API void DG_CloseHandle(DG_HANDLE handle) {
    Lock lock(ExchangeMutex());
    const LibraryState& state = State();
    // Handles the library keeps are closed only by the library.
    if (!handle || handle == state.current || EntryOf(state, handle))
        return;
    CloseHandle(handle);
}

DEVGATE_API int DG_SelectDevice(const char* hardwareId, const char* instanceId) {
    Lock lock(ExchangeMutex());
    LibraryState& state = State();
    // A null text clears the selection and counts as success; transfers then have only the current
    // device to use.
    if (!hardwareId || !instanceId) {
        state.selectedIndex = -1;
        return 1;
    }
    // Trimming serves only the test for blank texts; the lookup below compares them as given.
    if (TrimmedRight(hardwareId).empty() || TrimmedRight(instanceId).empty())
        return 0;
    const int index = FindDevice(state, hardwareId, instanceId);
    if (index < 0)
        return 0;
    state.selectedIndex = index;
    // The current device goes before the selected one, as in TransferDevice, so the query reaches
    // the device that transfers would use. The selection stays even if the query fails.
    DG_HANDLE device =
        state.current ? state.current : state.devices[static_cast<std::size_t>(index)].hDevice;
    if (!device || !device->bus->getCapabilities(device->device))
        return 0;
    state.opened = true;
    return 1;
}

DEVGATE_API int DG_GetSelectedDevice(char* hardwareId, int hardwareIdLength, char* instanceId,
                                     int instanceIdLength) {
    Lock lock(ExchangeMutex());
    const LibraryState& state = State();
    CopyText("", hardwareId, hardwareIdLength);
    CopyText("", instanceId, instanceIdLength);
    const DeviceEntry* entry = nullptr;
    if (state.current) {
        // The device transfers use: the current device's list entry, when it has one.
        entry = EntryOf(state, state.current);
    } else if (state.selectedIndex >= 0 &&
               static_cast<std::size_t>(state.selectedIndex) < state.devices.size()) {
        entry = &state.devices[static_cast<std::size_t>(state.selectedIndex)];
    }
    // A current device without a list entry ends here, even when a selection exists, since the
    // selection is not what transfers would use.
    if (!entry)
        return 0;
    CopyText(entry->strHardwareId, hardwareId, hardwareIdLength);
    CopyText(entry->strInstanceId, instanceId, instanceIdLength);
    return 1;
}

DEVGATE_API int DG_GetInfoString(wchar_t* buffer, int bufferLength, const char* name) {
    std::string text;
    if (!buffer || bufferLength < static_cast<int>(sizeof(wchar_t)) || !ReadInfoText(name, text))
        return 0;
    CopyWideText(text, buffer, bufferLength);
    return 1;
}

DEVGATE_API int DG_GetInfoStringUtf8(char* buffer, int bufferLength, const char* name) {
    std::string text;
    if (!buffer || bufferLength < 1 || !ReadInfoText(name, text))
        return 0;
    CopyText(text, buffer, bufferLength);
    return 1;
}

DEVGATE_API void DG_CloseAll(void) {
    Lock lock(ExchangeMutex());
    CloseAllLocked(State());
}

DEVGATE_API DG_AddingDeviceCallBack DG_RegisterAddingDeviceCallBack(DG_AddingDeviceCallBack cb) {
    Lock lock(ExchangeMutex());
    State().addingCallback = cb;
    // Returns the callback just registered, not the previous one; null turns the calls off.
    return cb;
}

DEVGATE_API void DG_LockExchange(void) {
    // The same thread must unlock once for each lock. Until then other threads wait in every
    // export that takes this lock.
    ExchangeMutex().lock();
}

DEVGATE_API void DG_UnlockExchange(void) {
    ExchangeMutex().unlock();
}

DEVGATE_API void DG_FreeMessageParameter(void* parameter) {
    // Texts and records are both allocated as char arrays.
    delete[] static_cast<char*>(parameter);
}
