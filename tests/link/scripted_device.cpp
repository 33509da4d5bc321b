/*
 * Plays a USB controller behind a Unix-domain socket. The constructor binds the socket and starts
 * one thread, on which Serve polls a wake pipe, the listener and the connected clients, cuts
 * incoming bytes into messages and passes them to Answer. Answer replies from the test's queue and
 * handlers and logs what arrived, all under mutex_, which the test's own calls take too. The
 * destructor wakes the thread through the pipe and joins it before it closes the descriptors.
 */
#include "scripted_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "devgate/vbus_wire.h"

namespace linktest {

// Bytes not listed stay zero, and values are cut to 8 bits. An index past the report makes at()
// throw, so a wrong test table shows up at once.
UsbReply Reply(std::initializer_list<std::pair<int, int>> bytes) {
    UsbReply reply{};
    reply[0] = kUsbReportId;
    for (const auto& [index, value] : bytes)
        reply.at(static_cast<std::size_t>(index)) = static_cast<std::uint8_t>(value);
    return reply;
}

// The terminating zero is not copied, so a byte already set right behind the text keeps its value.
void PutText(UsbReply& reply, int from, const char* text) {
    for (int i = 0; text[i] != '\0'; ++i)
        reply.at(static_cast<std::size_t>(from + i)) = static_cast<std::uint8_t>(text[i]);
}

ScriptedDevice::ScriptedDevice(const std::string& folder, const std::string& name,
                               std::uint16_t vid, std::uint16_t pid)
    : socketPath_(folder + "/" + name + vbus::kDeviceSuffix), vid_(vid), pid_(pid) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs one byte more than its length for the terminating zero, hence >= and not >.
    if (socketPath_.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + socketPath_);
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    ::unlink(socketPath_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot serve " + socketPath_ + ": " + std::strerror(errno));
    // Started last: Serve uses the listener and the pipe, and Answer uses the mutex and the log,
    // so all must exist by now.
    server_ = std::thread([this] { Serve(); });
}

ScriptedDevice::~ScriptedDevice() {
    // The value is of no account; Serve leaves its loop on any event at the pipe's read end.
    const char stop = 'x';
    (void)!::write(wakeFds_[1], &stop, 1);
    if (server_.joinable())
        server_.join();
    ::unlink(socketPath_.c_str());
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// The handler later runs on the server thread with mutex_ held, so it must not call this device's
// own methods: the mutex is not recursive. An empty handler brings back the default of accepting.
void ScriptedDevice::OnWrite(WriteHandler handler) {
    std::lock_guard lock(mutex_);
    onWrite_ = std::move(handler);
}

void ScriptedDevice::OnRead(ReadHandler handler) {
    std::lock_guard lock(mutex_);
    onRead_ = std::move(handler);
}

// Adds behind replies still waiting from earlier calls; nothing here drops leftovers.
void ScriptedDevice::QueueReplies(std::vector<std::optional<UsbReply>> replies) {
    std::lock_guard lock(mutex_);
    for (auto& reply : replies)
        queued_.push_back(std::move(reply));
}

std::vector<UsbRequest> ScriptedDevice::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<UsbRequest> ScriptedDevice::RequestsWithCode(std::uint8_t code) const {
    std::lock_guard lock(mutex_);
    std::vector<UsbRequest> matching;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
                 [code](const UsbRequest& request) { return request[0] == code; });
    return matching;
}

int ScriptedDevice::ReadCount() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

// Clears the log alone. Queued replies, handlers and the last accepted request stay.
void ScriptedDevice::ClearLog() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    reads_ = 0;
}

std::vector<std::uint8_t> ScriptedDevice::Answer(std::uint8_t kind,
                                                 const std::vector<std::uint8_t>& payload) {
    std::lock_guard lock(mutex_);
    if (kind == vbus::kInfoRequest) {
        vbus::DeviceInfo info;
        info.vid = vid_;
        info.pid = pid_;
        info.manufacturer = "Link test";
        info.product = "Scripted controller";
        info.serialNumber = "0001";
        // The identifier is written in decimal: 0x3000 gives SCRIPTED-12288.
        info.instance = "SCRIPTED-" + std::to_string(pid_);
        return vbus::EncodeInfo(info);
    }
    if (kind == vbus::kSetFeature) {
        UsbRequest request{};
        // Report byte 0 is the identifier; the request starts at report byte 1.
        const std::size_t count =
            payload.size() > 1 ? std::min<std::size_t>(payload.size() - 1, request.size()) : 0;
        std::copy_n(payload.begin() + 1, count, request.begin());
        // Logged before the handler decides, so refused requests are in the log as well.
        requests_.push_back(request);
        const bool accepted = !onWrite_ || onWrite_(request);
        // A refused request leaves lastAccepted_ alone, so the next read is answered for the
        // request accepted before it.
        if (accepted)
            lastAccepted_ = request;
        const std::uint8_t status = accepted ? 1 : 0;
        return vbus::Encode(vbus::kSetFeatureReply, &status, 1);
    }
    if (kind == vbus::kGetFeature) {
        ++reads_;
        // The length asked for stands in the two bytes after the first; a payload too short to
        // hold it asks for 0 bytes.
        const std::size_t wanted = payload.size() >= 3 ? vbus::GetU16(payload.data() + 1) : 0;
        std::optional<UsbReply> reply;
        // An empty entry is used up like any other and refuses this read; the read handler is not
        // asked in its place.
        if (!queued_.empty()) {
            reply = queued_.front();
            queued_.pop_front();
        } else if (onRead_) {
            reply = onRead_(lastAccepted_);
        }
        std::vector<std::uint8_t> answer;
        answer.push_back(reply ? 1 : 0);
        if (reply) {
            // The answer has the length asked for after its status byte: a longer wish is padded
            // with zeros, a shorter one cuts the reply.
            answer.resize(1 + wanted, 0);
            std::copy_n(reply->begin(), std::min(wanted, reply->size()), answer.begin() + 1);
        }
        return vbus::Encode(vbus::kGetFeatureReply, answer);
    }
    // An unknown kind gives an empty answer, for which Serve writes nothing.
    return {};
}

void ScriptedDevice::Serve() {
    std::map<int, std::vector<std::uint8_t>> clients; // fd -> bytes not yet framed
    for (;;) {
        // Rebuilt each round because clients come and go. Entries 0 and 1 are fixed, so clients
        // start at 2; one accepted in this round is polled from the next.
        std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const auto& [fd, buffer] : clients)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                clients[client];
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const int fd = fds[i].fd;
            std::uint8_t chunk[4096];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            // Zero means the client hung up, a negative value an error; both drop the client with
            // its unframed bytes. Erasing is fine here since the loop walks fds, not the map.
            if (got <= 0) {
                ::close(fd);
                clients.erase(fd);
                continue;
            }
            auto& buffer = clients[fd];
            buffer.insert(buffer.end(), chunk, chunk + got);
            // One read may bring part of a message or several; what is incomplete stays in the
            // buffer for the next read.
            while (auto message = vbus::TakeMessage(buffer)) {
                const auto answer = Answer(message->kind, message->payload);
                std::size_t sent = 0;
                // A write may take only part of the answer, so sending goes on from where it
                // stopped.
                while (sent < answer.size()) {
                    const ssize_t put = ::write(fd, answer.data() + sent, answer.size() - sent);
                    if (put <= 0)
                        break;
                    sent += static_cast<std::size_t>(put);
                }
            }
        }
    }
    for (const auto& [fd, buffer] : clients)
        ::close(fd);
}

} // namespace linktest
