// The HID bus seam: every bus (hidraw, virtual) implements one table of operations, and
// the library core sees devices only through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace devgate {

struct BusOps;

// One present HID interface as a bus lists it. hardwareId and instanceId are the identity
// texts the device list compares; interfacePath is the path a device-change notice carries
// for this interface (the token form DG_DeviceCheck reads).
struct BusInterface {
    const BusOps* bus = nullptr;
    std::string openPath; // what the bus's open takes (a /dev/hidrawN node, a socket path)
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string hardwareId;
    std::string instanceId;
    std::string interfacePath;
};

enum class DeviceString { Manufacturer, Product, SerialNumber };

// A device-change event seen by a bus's watcher: path is the interface path for HID
// interfaces, the link's own path for a serial link of the virtual bus, or the node of a USB
// serial adapter ("/dev/ttyUSB0").
struct BusChange {
    bool arrival = true;
    std::string path;
};

using BusChangeHandler = std::function<void(const BusChange&)>;

// A watcher: fds to poll plus a function that drains them when readable. It lives on the
// library's notification thread, which calls Tick after every wake-up and sleeps at most
// TimeoutMs between wake-ups.
class BusWatcher {
public:
    virtual ~BusWatcher() = default;
    virtual std::vector<int> PollFds() const = 0;
    virtual void OnReadable(int fd, const BusChangeHandler& handler) = 0;
    virtual void Tick(const BusChangeHandler& handler) = 0;
    virtual int TimeoutMs() const = 0;
};

// The table of operations of one bus. Results are 1/0 as at the exports. A device object
// belongs to the bus that opened it and is released by its close.
struct BusOps {
    const char* name;
    void (*enumerate)(std::vector<BusInterface>& out);
    void* (*open)(const BusInterface& interface);
    int (*setFeature)(void* device, const std::uint8_t* report, std::size_t length);
    int (*getFeature)(void* device, std::uint8_t* report, std::size_t length);
    int (*getCapabilities)(void* device);
    int (*getString)(void* device, DeviceString which, std::string& utf8);
    void (*close)(void* device);
    // A watcher for this bus's arrivals and removals, or null when the bus cannot watch.
    std::unique_ptr<BusWatcher> (*watch)();
};

// The buses in platform order: the hidraw bus, then the virtual bus.
const std::vector<const BusOps*>& AllBuses();

const BusOps& HidrawBus();
const BusOps& VirtualBus();

// Bound of every wait of the virtual bus (connect, request, reply); 2000 ms unless set.
void SetVirtualBusTimeoutMs(int milliseconds);

// Shared by both buses: "VID_XXXX&PID_YYYY".
std::string HardwareText(std::uint16_t vid, std::uint16_t pid);
// An instance text made fit for the '#'-separated interface path: upper-cased, with '#',
// '{', '}', '\' and control characters replaced by '_'.
std::string InstanceText(const std::string& raw);
// \\?\HID#VID_XXXX&PID_YYYY&MI_nn#<instance>&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}
std::string InterfacePath(std::uint16_t vid, std::uint16_t pid, int interfaceNumber,
                          const std::string& instance);

} // namespace devgate
