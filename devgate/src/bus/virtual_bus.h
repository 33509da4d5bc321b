// The virtual bus: simulated HID devices serving the wire protocol of vbus_wire.h on
// Unix-domain stream sockets in one folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devgate {

// The socket folder: $DEVGATE_SIM_DIR, else $XDG_RUNTIME_DIR/devgate, else
// /tmp/devgate-<uid>; missing levels are made with mode 0700. Nothing when the folder
// cannot be made, is not a real folder, belongs to another user or is writable by others.
std::optional<std::string> VirtualBusFolder();

// The byte stream of one connection to a simulated device, over which the bus speaks the
// wire protocol: the device's socket, or (tests, fuzzing) a stream in memory, so that the
// same protocol code runs without a system call.
class VirtualBusStream {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    virtual ~VirtualBusStream() = default;
    // Sends every byte before deadline; false when the stream failed.
    virtual bool Send(const std::vector<std::uint8_t>& bytes, Deadline deadline) = 0;
    // What has come, waiting at most until deadline: the count copied into buffer (> 0), 0
    // when the far side closed or the stream failed, -1 when the time ran out.
    virtual long Receive(std::uint8_t* buffer, std::size_t size, Deadline deadline) = 0;
    // Whether the far side has closed its end (it left the bus), looked at without reading
    // or waiting.
    virtual bool PeerGone() const = 0;
};

// Makes the stream of a new connection to the device at socketPath (nullptr: none).
using VirtualBusConnector = std::unique_ptr<VirtualBusStream> (*)(const std::string& socketPath);
// nullptr restores the sockets.
void SetVirtualBusConnector(VirtualBusConnector connector);

} // namespace devgate
