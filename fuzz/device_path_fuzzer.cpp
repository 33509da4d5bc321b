// Interface paths and device-change records: the token parse, the identifier scan, the
// sysfs path of a hidraw node, and DG_DeviceCheck on a record whose stated size and
// contents are the fuzzer's (the record buffer is exactly dbcc_size bytes, so a read past
// the stated size is caught). Paths the library builds itself must parse back to the texts
// they were built from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/bus.h"
#include "common/fuzz_support.h"
#include "devgate/devgate.h"
#include "device_path.h"

namespace {

// Aborting is what makes libFuzzer keep the input as a failure; [[noreturn]] lets callers use a
// checked optional after the call.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// Builds a record whose stated size may disagree with its contents. A statedSize below
// kNameOffset, say 0, still gets kNameOffset bytes, with no room for a name.
void CheckDeviceRecord(const std::vector<std::uint8_t>& name, std::uint32_t statedSize,
                       std::uint32_t type) {
    constexpr std::size_t kNameOffset = offsetof(DG_DeviceChangeRecord, dbcc_name);
    // At least the fixed fields, which a caller of DG_DeviceCheck always has.
    const std::size_t bytes = std::max<std::size_t>(statedSize, kNameOffset);
    std::vector<std::uint8_t> buffer(bytes, 0);
    // An empty vector may hand memcpy a null pointer, which is undefined even for zero bytes. A
    // name that fills the room is cut there and leaves no terminator inside the buffer.
    if (!name.empty()) {
        std::memcpy(buffer.data() + kNameOffset, name.data(),
                    std::min(name.size(), bytes - kNameOffset));
    }
    auto* record = reinterpret_cast<DG_DeviceChangeRecord*>(buffer.data());
    // The stated size goes in unclamped, so it can be smaller than the buffer but never larger.
    record->dbcc_size = statedSize;
    record->dbcc_devicetype = type;
    char hardwareId[DG_TEXT_MAX] = "";
    char instanceId[DG_TEXT_MAX] = "";
    const int result =
        DG_DeviceCheck(record, hardwareId, sizeof hardwareId, instanceId, sizeof instanceId);
    if (result != 0 && result != 1) {
        Fail("DG_DeviceCheck result outside 0 and 1");
    }
    // Both arrays start zero-filled, so an output left untouched passes; only one overwritten to
    // its last byte without a terminator fails.
    if (std::memchr(hardwareId, '\0', sizeof hardwareId) == nullptr ||
        std::memchr(instanceId, '\0', sizeof instanceId) == nullptr) {
        Fail("DG_DeviceCheck left a text unterminated");
    }
    // Null outputs of size 0 must be survived too; the result does not matter here.
    DG_DeviceCheck(record, nullptr, 0, nullptr, 0);
}

// A path built by InterfacePath gives back its texts (devgate.h names the exceptions).
void CheckRoundTrip(std::uint16_t vid, std::uint16_t pid, int interfaceNumber,
                    const std::string& rawInstance) {
    // The round trip is held to the text InstanceText returns, not to the raw input.
    const std::string instance = devgate::InstanceText(rawInstance);
    const std::string path = devgate::InterfacePath(vid, pid, interfaceNumber, instance);
    // These instances contain the marks the parser looks for, so only the exact text comparisons
    // are waived: "VID7" is still compared, "VID7PID" is not. Parsing, the identifier scan and the
    // record check below apply to both.
    const bool exception =
        instance.find("HID") != std::string::npos ||
        (instance.find("VID") != std::string::npos && instance.find("PID") != std::string::npos);
    const std::optional<devgate::DevicePathTexts> texts = devgate::ParseDevicePath(path);
    if (!texts) {
        Fail("built path not parsed: " + path);
    }
    if (!exception && texts->hardwareId != devgate::HardwareText(vid, pid)) {
        Fail("hardware text lost from " + path);
    }
    if (!exception && texts->instanceId != instance) {
        Fail("instance text \"" + instance + "\" came back as \"" + texts->instanceId + "\"");
    }
    const auto scannedVid = devgate::ScanIdentifier(path, "VID", "vid", "Vid");
    const auto scannedPid = devgate::ScanIdentifier(path, "PID", "pid", "Pid");
    if (!scannedVid || *scannedVid != vid || !scannedPid || *scannedPid != pid) {
        Fail("identifiers lost from " + path);
    }
    // Longer paths skip this check; DG_DeviceCheck must otherwise split the record just as
    // ParseDevicePath split the path, exceptions included.
    if (path.size() <= 255) {
        // The record comes from the library, so the deleter gives it back through
        // DG_FreeMessageParameter rather than delete.
        std::unique_ptr<DG_DeviceChangeRecord, void (*)(DG_DeviceChangeRecord*)> record(
            DG_NewDeviceChangeRecord(path.c_str()),
            [](DG_DeviceChangeRecord* r) { DG_FreeMessageParameter(reinterpret_cast<void*>(r)); });
        char hardwareId[DG_TEXT_MAX] = "";
        char instanceId[DG_TEXT_MAX] = "";
        DG_DeviceCheck(record.get(), hardwareId, sizeof hardwareId, instanceId, sizeof instanceId);
        if (hardwareId != texts->hardwareId || instanceId != texts->instanceId) {
            Fail("DG_DeviceCheck reads the record otherwise than the path: " + path);
        }
    }
}

} // namespace

// Runs once before the first input, so each input meets the same VID and PID setting.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DG_ResetVID();
    DG_ResetPID();
    DG_SetVID(0x2B4C);
    DG_SetPID(0x0101);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    // The order of these reads is the input format, and changing it gives saved inputs another
    // meaning. The numbers take 8 bytes, or 9 when the Bool is even and a type byte follows; an
    // empty input gives all zeros.
    const std::uint16_t vid = input.U16();
    const std::uint16_t pid = input.U16();
    const int interfaceNumber = input.Byte();
    const std::uint32_t statedSize = input.U16();
    const std::uint32_t type = input.Bool() ? DBT_DEVTYP_DEVICEINTERFACE : input.Byte();
    const std::vector<std::uint8_t> rest = input.Rest();
    const std::string text(rest.begin(), rest.end());

    // Results are dropped: arbitrary text, zero bytes included, only has to be survived.
    devgate::ParseDevicePath(text);
    devgate::ScanIdentifier(text, "VID", "vid", "Vid");
    devgate::ParseHidrawDevpath(text);
    if (const auto identity = devgate::ParseHidrawDevpath(text)) {
        if (identity->instance.empty() || identity->interfaceNumber < 0 ||
            identity->interfaceNumber > 255) {
            Fail("hidraw identity outside its bounds");
        }
    }
    CheckDeviceRecord(rest, statedSize, type);
    // The cap keeps the built path short while still letting it pass the 255 characters where the
    // record check stops.
    CheckRoundTrip(vid, pid, interfaceNumber, text.substr(0, 300));
    return 0;
}
