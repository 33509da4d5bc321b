// hidraw bus: hidapi (hidraw backend) for enumeration and feature reports, libudev for the
// physical instance of a node and for arrival and removal notices, those of the USB serial
// adapters (a bridge dongle's port) included.
#include "bus/bus.h"
#include "device_path.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <cwchar>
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

// wchar_t is 32 bits wide on Linux, so each element is one code point and no surrogate pairs need
// joining. A null pointer gives an empty text.
std::string Utf8(const wchar_t* wide) {
    std::string out;
    for (; wide && *wide; ++wide) {
        auto c = static_cast<std::uint32_t>(*wide);
        // Surrogates and values past 0x10FFFF have no UTF-8 form; U+FFFD replaces them so that the
        // output stays well-formed.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For example U+00E9: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give
            // 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The identity of /dev/hidrawN from its place in sysfs.
std::optional<HidrawIdentity> IdentityOfNode(udev* context, const std::string& node) {
    if (!context)
        return std::nullopt;
    udev_device* device =
        udev_device_new_from_subsystem_sysname(context, "hidraw", BaseName(node).c_str());
    if (!device)
        return std::nullopt;
    std::optional<HidrawIdentity> identity;
    // The devpath string belongs to the device object, so it is parsed before the reference is
    // dropped.
    if (const char* devpath = udev_device_get_devpath(device))
        identity = ParseHidrawDevpath(devpath);
    udev_device_unref(device);
    return identity;
}

void Enumerate(std::vector<BusInterface>& out) {
    // Zero for both identifiers makes hidapi list every HID device; picking the accepted pairs is
    // left to the caller.
    hid_device_info* list = hid_enumerate(0, 0);
    udev* context = udev_new();
    for (const hid_device_info* info = list; info; info = info->next) {
        if (!info->path)
            continue;
        BusInterface interface;
        interface.bus = &HidrawBus();
        interface.openPath = info->path;
        interface.vid = info->vendor_id;
        interface.pid = info->product_id;
        interface.hardwareId = HardwareText(info->vendor_id, info->product_id);
        // hidapi gives -1 when it knows no interface number; 0 then fills the path's MI_nn field,
        // unless sysfs supplies a number below.
        int interfaceNumber = info->interface_number < 0 ? 0 : info->interface_number;
        if (std::optional<HidrawIdentity> identity = IdentityOfNode(context, info->path)) {
            interface.instanceId = InstanceText(identity->instance);
            interfaceNumber = identity->interfaceNumber;
        } else {
            // Without a sysfs identity, or when udev_new failed, the node name serves as the
            // instance: "/dev/hidraw3" becomes "HIDRAW3".
            interface.instanceId = InstanceText(BaseName(info->path));
        }
        // Report builds its paths with the same helper and the same sysfs parse, so a notice can
        // be matched to an interface listed here.
        interface.interfacePath =
            InterfacePath(interface.vid, interface.pid, interfaceNumber, interface.instanceId);
        out.push_back(std::move(interface));
    }
    if (context)
        udev_unref(context);
    // Freed only after the loop, because info and its path point into this list; the interfaces
    // keep their own string copies.
    hid_free_enumeration(list);
}

// Null when hidapi cannot open the node. Otherwise the caller holds the device until it passes it
// to Close.
void* Open(const BusInterface& interface) {
    return hid_open_path(interface.openPath.c_str());
}

int SetFeature(void* device, const std::uint8_t* report, std::size_t length) {
    // hidapi returns the number of bytes sent or -1, so any positive count becomes 1.
    return hid_send_feature_report(static_cast<hid_device*>(device), report, length) > 0 ? 1 : 0;
}

int GetFeature(void* device, std::uint8_t* report, std::size_t length) {
    // On entry byte 0 of report names the report identifier wanted; hidapi reads it before filling
    // the buffer.
    return hid_get_feature_report(static_cast<hid_device*>(device), report, length) > 0 ? 1 : 0;
}

// hidapi 0.13 offers no report descriptor; a node that opened answers for its capabilities.
int GetCapabilities(void* device) {
    return device ? 1 : 0;
}

int GetString(void* device, DeviceString which, std::string& utf8) {
    wchar_t text[256] = {};
    auto* hid = static_cast<hid_device*>(device);
    // Stays negative if which matches no case, so such a request fails like a device error.
    int result = -1;
    switch (which) {
    case DeviceString::Manufacturer:
        result = hid_get_manufacturer_string(hid, text, 255);
        break;
    case DeviceString::Product:
        result = hid_get_product_string(hid, text, 255);
        break;
    case DeviceString::SerialNumber:
        result = hid_get_serial_number_string(hid, text, 255);
        break;
    }
    // Leaves before utf8 is assigned, so the caller's string keeps its value on failure.
    if (result < 0)
        return 0;
    // hidapi was told 255 characters and may fill them all without a terminator; the 256th element
    // guarantees one for Utf8.
    text[255] = L'\0';
    utf8 = Utf8(text);
    return 1;
}

void Close(void* device) {
    hid_close(static_cast<hid_device*>(device));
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
