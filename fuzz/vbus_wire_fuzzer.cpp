// The virtual bus's wire format (vbus_wire.h), as both ends read it: messages taken from a
// stream of any bytes, info payloads decoded, and what the encoders make read back as it
// was written.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "devgate/vbus_wire.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool SameInfo(const vbus::DeviceInfo& a, const vbus::DeviceInfo& b) {
    return a.vid == b.vid && a.pid == b.pid && a.manufacturer == b.manufacturer &&
           a.product == b.product && a.serialNumber == b.serialNumber && a.instance == b.instance;
}

void CheckInfoRoundTrip(const vbus::DeviceInfo& info) {
    std::vector<std::uint8_t> wire = vbus::EncodeInfo(info);
    const std::optional<vbus::Message> message = vbus::TakeMessage(wire);
    if (!message || message->kind != vbus::kInfoReply || !wire.empty()) {
        Fail("encoded info is not one whole message");
    }
    const std::optional<vbus::DeviceInfo> decoded = vbus::DecodeInfo(message->payload);
    if (!decoded || !SameInfo(*decoded, info)) {
        Fail("info did not read back as it was written");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first message is taken from a buffer holding the whole stream, as both ends take
    // them; the rest are read in place (what taking runs), without moving the bytes after
    // each one.
    std::vector<std::uint8_t> stream(data, data + size);
    std::size_t consumed = 0;
    std::optional<vbus::Message> message = vbus::TakeMessage(stream);
    if (message) {
        consumed = vbus::kHeaderSize + message->payload.size();
        if (consumed > size || stream.size() != size - consumed ||
            !std::equal(stream.begin(), stream.end(), data + consumed)) {
            Fail("taking a message did not remove exactly its bytes");
        }
    } else if (stream.size() != size) {
        Fail("an incomplete message was taken");
    }
    for (; message; message = vbus::ReadMessage(data, size, consumed)) {
        if (consumed > size) {
            Fail("more bytes taken than the stream held");
        }
        if (const std::optional<vbus::DeviceInfo> info = vbus::DecodeInfo(message->payload)) {
            if (info->manufacturer.size() + info->product.size() + info->serialNumber.size() +
                    info->instance.size() + 12 >
                message->payload.size()) {
                Fail("decoded texts longer than their payload");
            }
            // Texts above 0x4000 bytes are cut by the encoder; here every text fits a payload
            // of at most 0xFFFF bytes, so only the round trip of shorter ones is exact.
            if (info->manufacturer.size() <= 0x4000 && info->product.size() <= 0x4000 &&
                info->serialNumber.size() <= 0x4000 && info->instance.size() <= 0x4000) {
                CheckInfoRoundTrip(*info);
            }
        }
        std::vector<std::uint8_t> again = vbus::Encode(message->kind, message->payload);
        const std::optional<vbus::Message> back = vbus::TakeMessage(again);
        if (!back || back->kind != message->kind || back->payload != message->payload ||
            !again.empty()) {
            Fail("message did not read back as it was written");
        }
    }
    // Whatever is left is an incomplete message: it must stay until the rest comes.
    const std::size_t left = size - consumed;
    if (left >= vbus::kHeaderSize &&
        left >= vbus::kHeaderSize + vbus::GetU16(data + consumed + 1)) {
        Fail("a whole message was left in the buffer");
    }
    return 0;
}
