// A scripted controller on Devgate's virtual bus: a Unix-domain socket "<name>.hid" in a
// folder, speaking the wire protocol of devgate/vbus_wire.h. The test decides every
// answer: whether a set-feature (a request) is accepted, and what each get-feature (a
// read) returns, from a list of replies and then from a responder function.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/usb_protocol.h"

namespace linktest {

// A reply report with byte 0 = 20 and the listed bytes set (index as in reply [k]).
UsbReply Reply(std::initializer_list<std::pair<int, int>> bytes);
// Sets reply [from..] to the characters of text.
void PutText(UsbReply& reply, int from, const char* text);

class ScriptedDevice {
public:
    // Accepts or refuses one request (the 63 request bytes, code first).
    using WriteHandler = std::function<bool(const UsbRequest& request)>;
    // Answers a read after lastRequest (the last accepted request); nothing = refused.
    using ReadHandler = std::function<std::optional<UsbReply>(const UsbRequest& lastRequest)>;

    ScriptedDevice(const std::string& folder, const std::string& name, std::uint16_t vid,
                   std::uint16_t pid);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // Default: every request accepted; reads answered by the queue, then refused.
    void OnWrite(WriteHandler handler);
    void OnRead(ReadHandler handler);
    // Replies served in order to the next reads, before the read handler is asked;
    // nothing in an entry means that read is refused.
    void QueueReplies(std::vector<std::optional<UsbReply>> replies);

    // Every request received (accepted or not), in order.
    std::vector<UsbRequest> Requests() const;
    // Requests received whose code is code.
    std::vector<UsbRequest> RequestsWithCode(std::uint8_t code) const;
    int ReadCount() const;
    void ClearLog();

    const std::string& SocketPath() const { return socketPath_; }

private:
    void Serve();
    std::vector<std::uint8_t> Answer(std::uint8_t kind, const std::vector<std::uint8_t>& payload);

    std::string socketPath_;
    std::uint16_t vid_;
    std::uint16_t pid_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread server_;

    mutable std::mutex mutex_; //!< Protects everything below (the server thread and the test)
    WriteHandler onWrite_;
    ReadHandler onRead_;
    std::deque<std::optional<UsbReply>> queued_;
    std::vector<UsbRequest> requests_;
    UsbRequest lastAccepted_{};
    int reads_ = 0;
};

} // namespace linktest
