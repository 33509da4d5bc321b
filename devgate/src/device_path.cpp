#include "device_path.h"

#include "bus/bus.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace devgate {

namespace {

std::string_view TrimTrailingSpace(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string UpTo(std::string_view token, std::size_t end) {
    return std::string(token.substr(0, end));
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Keeps empty parts, so "/a/b" gives "", "a" and "b", and empty text gives one empty part. The
// parts are views into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// "0003:04DD:97CB.0001": bus, vendor, product (hexadecimal) and a sequence number.
bool ParseHidDeviceName(std::string_view name, std::uint16_t& bus, std::uint16_t& vid,
                        std::uint16_t& pid) {
    if (name.size() < 15 || name[4] != ':' || name[9] != ':' || name[14] != '.')
        return false;
    auto hex16 = [&](std::size_t at, std::uint16_t& out) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int digit = HexValue(name[at + i]);
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        out = static_cast<std::uint16_t>(value);
        return true;
    };
    return hex16(0, bus) && hex16(5, vid) && hex16(10, pid);
}

} // namespace

// Nothing is returned only for blank input; a path without usable tokens gives a result whose
// texts were never set. "\\?\HID#VID_04DD&PID_97CB&MI_00#7&1A&0&0000#{...}" gives hardwareId
// "VID_04DD&PID_97CB" and instanceId "7&1A&0".
std::optional<DevicePathTexts> ParseDevicePath(std::string_view path) {
    path = TrimTrailingSpace(path);
    if (path.empty())
        return std::nullopt;
    std::string upper(path);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    DevicePathTexts texts;
    for (std::string_view token : Split(upper, '#')) {
        if (Contains(token, "HID"))
            continue;
        if (Contains(token, "VID") && Contains(token, "PID")) {
            const std::size_t amp = token.rfind('&');
            if (amp != std::string_view::npos)
                texts.hardwareId = UpTo(token, amp);
            continue;
        }
        if (Contains(token, "{"))
            continue;
        // The first token that is none of the above is taken as the instance and ends the scan.
        // Cutting at its last '&' drops the "&0000" that InterfacePath appends.
        const std::size_t amp = token.rfind('&');
        if (amp != std::string_view::npos)
            texts.instanceId = UpTo(token, amp);
        break;
    }
    return texts;
}

// The spellings are tried in order of preference, not of position in the path. Four characters are
// skipped from the match, the length of a prefix such as "VID_", then at most four hexadecimal
// digits are read, so the value fits 16 bits. A match with no digit after it gives 0, not nothing.
std::optional<std::uint16_t> ScanIdentifier(std::string_view path, std::string_view upper,
                                            std::string_view lower, std::string_view title) {
    std::size_t at = path.find(upper);
    if (at == std::string_view::npos)
        at = path.find(lower);
    if (at == std::string_view::npos)
        at = path.find(title);
    if (at == std::string_view::npos)
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at + 4; i < path.size() && i < at + 8; ++i) {
        const int digit = HexValue(path[i]);
        if (digit < 0)
            break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<HidrawIdentity> ParseHidrawDevpath(std::string_view devpath) {
    const std::vector<std::string_view> parts = Split(devpath, '/');
    // .../<parent>/<hid device>/hidraw/hidrawN
    for (std::size_t i = 2; i + 1 < parts.size(); ++i) {
        if (parts[i] != "hidraw")
            continue;
        HidrawIdentity identity;
        if (!ParseHidDeviceName(parts[i - 1], identity.bus, identity.vid, identity.pid))
            return std::nullopt;
        const std::string_view parent = parts[i - 2];
        if (parent.empty())
            return std::nullopt;
        identity.instance = std::string(parent);
        // A USB interface is "<port path>:<configuration>.<interface>".
        const std::size_t colon = parent.rfind(':');
        const std::size_t dot = parent.rfind('.');
        if (colon != std::string_view::npos && dot != std::string_view::npos && dot > colon) {
            int number = 0;
            bool digits = dot + 1 < parent.size();
            for (std::size_t k = dot + 1; k < parent.size(); ++k) {
                if (!std::isdigit(static_cast<unsigned char>(parent[k]))) {
                    digits = false;
                    break;
                }
                number = number * 10 + (parent[k] - '0');
                if (number > 255) {
                    digits = false;
                    break;
                }
            }
            if (digits)
                identity.interfaceNumber = number;
        }
        return identity;
    }
    return std::nullopt;
}

std::string HardwareText(std::uint16_t vid, std::uint16_t pid) {
    char text[32];
    std::snprintf(text, sizeof text, "VID_%04X&PID_%04X", vid, pid);
    return text;
}

// '#' and '{' steer ParseDevicePath, so they must not survive inside an instance; "a#b" becomes
// "A_B". Upper case matches the parser, which raises the whole path before splitting it.
std::string InstanceText(const std::string& raw) {
    std::string text = raw;
    for (char& c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '#' || c == '{' || c == '}' || c == '\\')
            c = '_';
        else
            c = static_cast<char>(std::toupper(u));
    }
    return text;
}

std::string InterfacePath(std::uint16_t vid, std::uint16_t pid, int interfaceNumber,
                          const std::string& instance) {
    char mi[16];
    // The mask holds the number to two digits, so 256 would come out as "00".
    std::snprintf(mi, sizeof mi, "&MI_%02X", static_cast<unsigned>(interfaceNumber) & 0xFF);
    return std::string("\\\\?\\HID#") + HardwareText(vid, pid) + mi + "#" + instance +
           "&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

} // namespace devgate
