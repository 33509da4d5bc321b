// Interface paths and the identity texts taken from them. Plain C++, no platform calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devgate {

struct DevicePathTexts {
    std::string hardwareId;
    std::string instanceId;
};

// Splits an interface path of the token form (\\?\HID#VID_xxxx&PID_yyyy&MI_00#7&2a8f1c3&0&0000
// #{guid}) into its hardware text (VID_XXXX&PID_YYYY) and instance text (7&2A8F1C3&0).
// Nothing when the path is empty after removing trailing white space.
std::optional<DevicePathTexts> ParseDevicePath(std::string_view path);

// The identifier that follows the first of the three spellings of word ("VID", "vid", "Vid"
// for vendor): up to 4 hexadecimal digits starting 4 characters after it; no digits read as
// 0. Nothing when none of the spellings occurs.
std::optional<std::uint16_t> ScanIdentifier(std::string_view path, std::string_view upper,
                                            std::string_view lower, std::string_view title);

// Identity of a hidraw node taken from its sysfs device path, e.g.
// /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/0003:04DD:97CB.0001/hidraw/hidraw0
// gives bus 0x0003 (USB), vid 0x04DD, pid 0x97CB, instance "1-2.3:1.0" and interface number 0.
// Works from the path alone, so also for a removal notice whose sysfs entries are already gone.
struct HidrawIdentity {
    std::uint16_t bus = 0;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string instance;
    int interfaceNumber = 0;
};
std::optional<HidrawIdentity> ParseHidrawDevpath(std::string_view devpath);

} // namespace devgate
