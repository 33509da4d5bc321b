// The virtual bus's wire protocol: how a simulated device on a Unix-domain socket and the
// station talk. Shared by the library's virtual bus and the simulator; header-only, no
// dependency beyond the standard library.
//
// Every message, either way: one kind byte, a payload length (u16 little-endian), the
// payload. A device answers each request in order on the connection it came in on.
//   'I' station: no payload                   'i' device: vid u16, pid u16, then four texts
//                                                 (u16 length + UTF-8): manufacturer,
//                                                 product, serial number, instance
//   'S' station: feature report, byte 0 = id  's' device: 1 byte, 1 accepted / 0 refused
//   'G' station: report id (1), length (u16) 'g' device: status (1 ok / 0 refused), then
//                                                 exactly the length asked when 1
// A device's socket file name ends in ".hid"; the bus lists them in name order. A
// simulated serial device is a pty slave linked into the same folder as "COM<N>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vbus {

inline constexpr std::uint8_t kInfoRequest = 'I';
inline constexpr std::uint8_t kInfoReply = 'i';
inline constexpr std::uint8_t kSetFeature = 'S';
inline constexpr std::uint8_t kSetFeatureReply = 's';
inline constexpr std::uint8_t kGetFeature = 'G';
inline constexpr std::uint8_t kGetFeatureReply = 'g';
inline constexpr std::size_t kHeaderSize = 3;
inline constexpr std::size_t kMaxPayload = 0xFFFF;
inline constexpr const char* kDeviceSuffix = ".hid";
inline constexpr const char* kSerialPrefix = "COM";

struct Message {
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> payload;
};

struct DeviceInfo {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    std::string instance;
};

inline void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The whole message as bytes on the wire; a payload past kMaxPayload is cut.
inline std::vector<std::uint8_t> Encode(std::uint8_t kind, const std::uint8_t* payload,
                                        std::size_t length) {
    if (length > kMaxPayload)
        length = kMaxPayload;
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize + length);
    out.push_back(kind);
    PutU16(out, static_cast<std::uint16_t>(length));
    if (length > 0)
        out.insert(out.end(), payload, payload + length);
    return out;
}

inline std::vector<std::uint8_t> Encode(std::uint8_t kind,
                                        const std::vector<std::uint8_t>& payload) {
    return Encode(kind, payload.data(), payload.size());
}

// Reads the whole message that starts at data[at] when the size bytes hold one and moves at
// past it; nothing, and at unchanged, while the message is incomplete. For taking many
// messages from one buffer without moving the rest after each.
inline std::optional<Message> ReadMessage(const std::uint8_t* data, std::size_t size,
                                          std::size_t& at) {
    if (at > size || size - at < kHeaderSize)
        return std::nullopt;
    const std::size_t length = GetU16(data + at + 1);
    if (size - at - kHeaderSize < length)
        return std::nullopt;
    Message message;
    message.kind = data[at];
    message.payload.assign(data + at + kHeaderSize, data + at + kHeaderSize + length);
    at += kHeaderSize + length;
    return message;
}

// Takes one whole message from the front of buffer when it holds one; the bytes taken are
// removed. Returns nothing while the message is incomplete.
inline std::optional<Message> TakeMessage(std::vector<std::uint8_t>& buffer) {
    std::size_t taken = 0;
    std::optional<Message> message = ReadMessage(buffer.data(), buffer.size(), taken);
    if (message)
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(taken));
    return message;
}

inline std::vector<std::uint8_t> EncodeInfo(const DeviceInfo& info) {
    std::vector<std::uint8_t> payload;
    std::size_t bytes = 4;
    for (const std::string* text :
         {&info.manufacturer, &info.product, &info.serialNumber, &info.instance}) {
        bytes += 2 + (text->size() > 0x4000 ? 0x4000 : text->size());
    }
    payload.reserve(bytes);
    PutU16(payload, info.vid);
    PutU16(payload, info.pid);
    for (const std::string* text :
         {&info.manufacturer, &info.product, &info.serialNumber, &info.instance}) {
        const std::size_t length = text->size() > 0x4000 ? 0x4000 : text->size();
        PutU16(payload, static_cast<std::uint16_t>(length));
        payload.insert(payload.end(), text->begin(),
                       text->begin() + static_cast<std::ptrdiff_t>(length));
    }
    return Encode(kInfoReply, payload);
}

// Decodes an 'i' payload; nothing when it is short or a text runs past its end.
inline std::optional<DeviceInfo> DecodeInfo(const std::vector<std::uint8_t>& payload) {
    if (payload.size() < 4)
        return std::nullopt;
    DeviceInfo info;
    info.vid = GetU16(payload.data());
    info.pid = GetU16(payload.data() + 2);
    std::size_t at = 4;
    for (std::string* text :
         {&info.manufacturer, &info.product, &info.serialNumber, &info.instance}) {
        if (payload.size() - at < 2)
            return std::nullopt;
        const std::size_t length = GetU16(payload.data() + at);
        at += 2;
        if (payload.size() - at < length)
            return std::nullopt;
        text->assign(reinterpret_cast<const char*>(payload.data() + at), length);
        at += length;
    }
    return info;
}

} // namespace vbus
