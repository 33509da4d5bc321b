// hidraw bus: hidapi (hidraw backend) to open a node and for its feature reports; libudev for
// the list of nodes, a node's physical instance and device strings, and arrival and removal
// notices, those of the USB serial adapters (a bridge dongle's port) included.
#include "bus/bus.h"
#include "device_path.h"
#include "utf8_text.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace devgate {

namespace {

// Turns "/dev/hidraw3" into "hidraw3", the form udev's sysname lookup takes; a path without a
// slash comes back whole.
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A sysfs string as valid UTF-8 (a broken sequence becomes U+FFFD), at most limit
// characters long.
std::string Utf8Prefix(const std::string& text, std::size_t limit) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < limit; ++count)
        AppendUtf8(out, NextCodePoint(text, at));
    return out;
}

// The buses whose HID devices are listed (those hidapi's hidraw backend lists): USB,
// Bluetooth, I2C and SPI.
bool ListedHidBus(std::uint16_t bus) {
    return bus == 0x03 || bus == 0x05 || bus == 0x18 || bus == 0x1C;
}

std::optional<std::string> Text(const char* value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A hidraw node's sysfs entries may go at any moment (a reset re-enumerates the controller,
// a cable is pulled), also in the middle of reading them: every value read here may be
// missing, and a missing one only leaves out what it would have told. hidapi 0.13's own
// enumeration and device strings read the HID device's uevent file as if it were always
// there, and end the process when it has just gone, so neither is used.
void Enumerate(std::vector<BusInterface>& out) {
    udev* context = udev_new();
    if (!context)
        return;
    udev_enumerate* scan = udev_enumerate_new(context);
    if (scan && udev_enumerate_add_match_subsystem(scan, "hidraw") >= 0 &&
        udev_enumerate_scan_devices(scan) >= 0) {
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan)) {
            const char* syspath = udev_list_entry_get_name(entry);
            udev_device* node = syspath ? udev_device_new_from_syspath(context, syspath) : nullptr;
            if (!node)
                continue;
            const char* devnode = udev_device_get_devnode(node);
            const char* devpath = udev_device_get_devpath(node);
            // Identifiers and port come from the device path, as in the notices.
            const std::optional<HidrawIdentity> identity =
                devpath ? ParseHidrawDevpath(devpath) : std::nullopt;
            if (devnode && identity && ListedHidBus(identity->bus)) {
                BusInterface interface;
                interface.bus = &HidrawBus();
                interface.openPath = devnode;
                interface.vid = identity->vid;
                interface.pid = identity->pid;
                interface.hardwareId = HardwareText(identity->vid, identity->pid);
                interface.instanceId = InstanceText(identity->instance);
                interface.interfacePath = InterfacePath(
                    identity->vid, identity->pid, identity->interfaceNumber, interface.instanceId);
                out.push_back(std::move(interface));
            }
            udev_device_unref(node);
        }
    }
    if (scan)
        udev_enumerate_unref(scan);
    udev_unref(context);
}

// An open node and its device strings, read when it was opened.
struct HidrawDevice {
    hid_device* hid = nullptr;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serialNumber;
    // A transfer failed because the node's device is no longer there (ENODEV): it has left
    // the bus, and no later transfer can reach it.
    bool bLeft = false;
};

// A transfer's result (a byte count, -1 on failure), noting a device that has left.
int Transferred(HidrawDevice* device, int result) {
    if (result < 0 && errno == ENODEV)
        device->bLeft = true;
    return result > 0 ? 1 : 0;
}

// The strings as hidapi gives them: a USB device's manufacturer and product from the USB
// device, another bus's product from the HID device's name; the serial number is the HID
// device's unique text on every bus.
void ReadDeviceStrings(const std::string& node, HidrawDevice& device) {
    udev* context = udev_new();
    if (!context)
        return;
    udev_device* raw =
        udev_device_new_from_subsystem_sysname(context, "hidraw", BaseName(node).c_str());
    udev_device* hid =
        raw ? udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr) : nullptr;
    if (hid) {
        device.serialNumber = Text(udev_device_get_property_value(hid, "HID_UNIQ"));
        const std::optional<HidrawIdentity> identity =
            ParseHidrawDevpath(udev_device_get_devpath(raw) ? udev_device_get_devpath(raw) : "");
        udev_device* usb =
            identity && identity->bus == 0x03
                ? udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device")
                : nullptr;
        if (usb) {
            device.manufacturer = Text(udev_device_get_sysattr_value(usb, "manufacturer"));
            device.product = Text(udev_device_get_sysattr_value(usb, "product"));
        } else {
            device.manufacturer = std::string();
            device.product = Text(udev_device_get_property_value(hid, "HID_NAME"));
        }
    }
    // The parents belong to raw and go with it.
    if (raw)
        udev_device_unref(raw);
    udev_unref(context);
}

HidrawDevice* AsHidraw(void* device) {
    return static_cast<HidrawDevice*>(device);
}

void* Open(const BusInterface& interface) {
    hid_device* hid = hid_open_path(interface.openPath.c_str());
    if (!hid)
        return nullptr;
    auto* device = new HidrawDevice{hid, std::nullopt, std::nullopt, std::nullopt, false};
    ReadDeviceStrings(interface.openPath, *device);
    return device;
}

int SetFeature(void* device, const std::uint8_t* report, std::size_t length) {
    HidrawDevice* hidraw = AsHidraw(device);
    return Transferred(hidraw, hid_send_feature_report(hidraw->hid, report, length));
}

int GetFeature(void* device, std::uint8_t* report, std::size_t length) {
    HidrawDevice* hidraw = AsHidraw(device);
    return Transferred(hidraw, hid_get_feature_report(hidraw->hid, report, length));
}

// hidapi 0.13 offers no report descriptor; a node that opened answers for its capabilities
// until a transfer found its device gone.
int GetCapabilities(void* device) {
    return device && !AsHidraw(device)->bLeft ? 1 : 0;
}

int GetString(void* device, DeviceString which, std::string& utf8) {
    const HidrawDevice* hidraw = AsHidraw(device);
    const std::optional<std::string>* text = nullptr;
    switch (which) {
    case DeviceString::Manufacturer:
        text = &hidraw->manufacturer;
        break;
    case DeviceString::Product:
        text = &hidraw->product;
        break;
    case DeviceString::SerialNumber:
        text = &hidraw->serialNumber;
        break;
    }
    if (!text || !*text)
        return 0;
    // At most 255 characters, as through hidapi's wide buffer.
    utf8 = Utf8Prefix(**text, 255);
    return 1;
}

void Close(void* device) {
    HidrawDevice* hidraw = AsHidraw(device);
    hid_close(hidraw->hid);
    delete hidraw;
}

// Whether a tty is a USB serial adapter's (ttyUSB, ttyACM): its device path runs through a
// USB host controller ("/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0"). Read from the path alone, so
// also for a removal whose sysfs entries are gone; consoles and ptys are not under USB.
bool IsUsbSerialPath(std::string_view devpath) {
    // Tries each "/usb" in turn, since one without a digit after it, as in "/usbmisc", is no bus
    // directory; "/usb1" matches through its '1'.
    for (std::size_t at = devpath.find("/usb"); at != std::string_view::npos;
         at = devpath.find("/usb", at + 1)) {
        const std::size_t digit = at + 4;
        if (digit < devpath.size() && devpath[digit] >= '0' && devpath[digit] <= '9')
            return true;
    }
    return false;
}

// Arrivals and removals of hidraw nodes and of USB serial adapters' ttys. Without a udev
// daemon the "udev" source never speaks, so the kernel's own uevents are read instead.
class UdevWatcher : public BusWatcher {
public:
    // Any failure here leaves monitor_ null, which Ready reports and Watch turns into a null
    // watcher.
    UdevWatcher() {
        context_ = udev_new();
        if (!context_)
            return;
        struct stat info {};
        const bool daemonRuns = ::stat("/run/udev/control", &info) == 0;
        monitor_ = udev_monitor_new_from_netlink(context_, daemonRuns ? "udev" : "kernel");
        if (!monitor_)
            return;
        // The filters come before enabling, which installs them on the socket; events of other
        // subsystems then do not wake the thread.
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }
    ~UdevWatcher() override {
        if (monitor_)
            udev_monitor_unref(monitor_);
        if (context_)
            udev_unref(context_);
    }

    bool Ready() const { return monitor_ != nullptr; }

    std::vector<int> PollFds() const override {
        // A missing descriptor gives an empty list, so -1 is never handed to the poll.
        const int fd = monitor_ ? udev_monitor_get_fd(monitor_) : -1;
        return fd >= 0 ? std::vector<int>{fd} : std::vector<int>{};
    }

    // Tick has nothing to do on this bus, so this only bounds the thread's sleep; events arrive
    // through the descriptor.
    int TimeoutMs() const override { return 1000; }

    void OnReadable(int, const BusChangeHandler& handler) override {
        // The monitor socket is non-blocking, so the loop drains all queued events and ends on
        // null. Each device received carries a reference that must be dropped.
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            Report(device, handler);
            udev_device_unref(device);
        }
    }

    void Tick(const BusChangeHandler&) override {}

private:
    static void Report(udev_device* device, const BusChangeHandler& handler) {
        const char* subsystem = udev_device_get_subsystem(device);
        const char* action = udev_device_get_action(device);
        const char* devpath = udev_device_get_devpath(device);
        if (!subsystem || !action || !devpath)
            return;
        const std::string_view what = action;
        // Other actions, such as "change" or "bind", concern a node that is already present and
        // would otherwise be reported as removals.
        if (what != "add" && what != "remove")
            return;
        if (std::string_view(subsystem) == "tty") {
            // The serial link's notice names the port's node, as a COM<N> link's names the link.
            if (!IsUsbSerialPath(devpath))
                return;
            const char* node = udev_device_get_devnode(device);
            const char* name = udev_device_get_sysname(device);
            if (node || name)
                handler(BusChange{what == "add", node ? node : std::string("/dev/") + name});
            // A tty event ends here even with no name to report; it must not reach the hidraw
            // parsing.
            return;
        }
        if (std::string_view(subsystem) != "hidraw")
            return;
        // The identity comes from the event's path text, not from sysfs attributes, so it can
        // still be had on removal.
        const std::optional<HidrawIdentity> identity = ParseHidrawDevpath(devpath);
        if (!identity)
            return;
        handler(BusChange{what == "add",
                          InterfacePath(identity->vid, identity->pid, identity->interfaceNumber,
                                        InstanceText(identity->instance))});
    }

    udev* context_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

std::unique_ptr<BusWatcher> Watch() {
    // When the monitor could not be set up, the watcher is destroyed here and its destructor
    // releases the udev context.
    auto watcher = std::make_unique<UdevWatcher>();
    if (!watcher->Ready())
        return nullptr;
    return watcher;
}

// The initialisers are positional and must follow the field order of BusOps.
const BusOps kHidrawBus{"hidraw",        Enumerate, Open,  SetFeature, GetFeature,
                        GetCapabilities, GetString, Close, Watch};

} // namespace

// Returns the same static object each time, so the bus pointer stored in every listed interface
// stays valid.
const BusOps& HidrawBus() {
    return kHidrawBus;
}

} // namespace devgate
