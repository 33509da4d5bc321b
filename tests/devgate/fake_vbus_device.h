// A simulated HID device on the virtual bus, served from a thread of the test itself, and a
// temporary socket folder to put it in. Header-only; for any test that needs a device
// behind libdevgate without running kovsim.
//
//   fakevbus::TempSimFolder folder;                    // sets DEVGATE_SIM_DIR
//   fakevbus::FakeVbusDevice device(folder.Path(), "dev1", {0x04DD, 0x97CB, "Maker",
//                                   "Panel", "SN1", "SIM-1"});
//   device.OnGetFeature([](std::uint8_t id, std::uint16_t length) { ...reply bytes... });
//   ASSERT_TRUE(device.Start());
//
// Replies: a get-feature request takes the first queued reply (QueueGetReply), else the
// OnGetFeature handler's answer, else a refusal; a set-feature request is recorded and
// answered by the OnSetFeature handler (accepted unless one says otherwise).
#pragma once

#include "devgate/vbus_wire.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fakevbus {

// A fresh 0700 folder under /tmp, named in DEVGATE_SIM_DIR while it lives; removed with
// everything in it afterwards (DEVGATE_SIM_DIR is then restored).
class TempSimFolder {
public:
    TempSimFolder() {
        char pattern[] = "/tmp/devgate-test-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            path_ = made;
        if (const char* previous = std::getenv("DEVGATE_SIM_DIR"))
            previous_ = previous;
        ::setenv("DEVGATE_SIM_DIR", path_.c_str(), 1);
    }
    ~TempSimFolder() {
        if (previous_)
            ::setenv("DEVGATE_SIM_DIR", previous_->c_str(), 1);
        else
            ::unsetenv("DEVGATE_SIM_DIR");
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempSimFolder(const TempSimFolder&) = delete;
    TempSimFolder& operator=(const TempSimFolder&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::optional<std::string> previous_;
};

class FakeVbusDevice {
public:
    using GetHandler = std::function<std::optional<std::vector<std::uint8_t>>(
        std::uint8_t id, std::uint16_t length)>;
    using SetHandler = std::function<bool(const std::vector<std::uint8_t>& report)>;

    // name: the socket's name without ".hid".
    FakeVbusDevice(std::string folder, std::string name, vbus::DeviceInfo info)
        : socketPath_(std::move(folder) + "/" + std::move(name) + vbus::kDeviceSuffix),
          info_(std::move(info)) {}
    ~FakeVbusDevice() { Remove(); }
    FakeVbusDevice(const FakeVbusDevice&) = delete;
    FakeVbusDevice& operator=(const FakeVbusDevice&) = delete;

    const std::string& SocketPath() const { return socketPath_; }

    void OnGetFeature(GetHandler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        getHandler_ = std::move(handler);
    }
    void OnSetFeature(SetHandler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        setHandler_ = std::move(handler);
    }
    // One reply for one coming get-feature request; nothing queued: a refusal.
    void QueueGetReply(std::optional<std::vector<std::uint8_t>> report) {
        std::lock_guard<std::mutex> lock(mutex_);
        queuedGets_.push_back(std::move(report));
    }
    // Silent: requests are read and counted but never answered (a hung device).
    void SetSilent(bool silent) { silent_ = silent; }
    // Answers the identity request, then nothing: feature requests are never answered.
    void SetSilentAfterInfo(bool silent) { silentAfterInfo_ = silent; }
    // Every answer waits this long first (a slow device); keep it short in unit tests.
    void SetReplyDelayMs(int milliseconds) { replyDelayMs_ = milliseconds; }

    std::vector<std::vector<std::uint8_t>> ReceivedSets() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return receivedSets_;
    }
    int Requests() const { return requests_.load(); }
    int Connections() const { return connections_.load(); }
    // Connections accepted and not yet closed by the station.
    int OpenConnections() const { return openConnections_.load(); }

    // Binds and listens, then serves on its own thread. The socket file is there on return.
    bool Start() {
        if (listener_ >= 0)
            return true;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath_.size() >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (listener_ < 0 || wake_ < 0 ||
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            CloseFds();
            return false;
        }
        thread_ = std::thread([this] { Serve(); });
        return true;
    }

    // The device leaves the bus: its connections close and its socket file goes.
    void Remove() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (listener_ >= 0)
            ::unlink(socketPath_.c_str());
        CloseFds();
    }

private:
    struct Client {
        int fd;
        std::vector<std::uint8_t> rx;
    };

    void CloseFds() {
        for (Client& client : clients_)
            ::close(client.fd);
        clients_.clear();
        if (listener_ >= 0)
            ::close(listener_);
        if (wake_ >= 0)
            ::close(wake_);
        listener_ = wake_ = -1;
    }

    void Serve() {
        for (;;) {
            std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const Client& client : clients_)
                fds.push_back({client.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    clients_.push_back({fd, {}});
                    ++connections_;
                    ++openConnections_;
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                Client& client = clients_[i - 2];
                std::uint8_t chunk[4096];
                const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    ::close(client.fd);
                    client.fd = -1;
                    --openConnections_;
                    continue;
                }
                if (n > 0)
                    client.rx.insert(client.rx.end(), chunk, chunk + n);
                while (std::optional<vbus::Message> request = vbus::TakeMessage(client.rx)) {
                    ++requests_;
                    if (silent_ || (silentAfterInfo_ && request->kind != vbus::kInfoRequest))
                        continue;
                    if (replyDelayMs_ > 0)
                        std::this_thread::sleep_for(
                            std::chrono::milliseconds(replyDelayMs_.load()));
                    const std::vector<std::uint8_t> reply = Answer(*request);
                    if (!reply.empty())
                        SendAll(client.fd, reply);
                }
            }
            clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                          [](const Client& c) { return c.fd < 0; }),
                           clients_.end());
        }
    }

    std::vector<std::uint8_t> Answer(const vbus::Message& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (request.kind) {
        case vbus::kInfoRequest:
            return vbus::EncodeInfo(info_);
        case vbus::kSetFeature: {
            receivedSets_.push_back(request.payload);
            const bool accepted = !setHandler_ || setHandler_(request.payload);
            return vbus::Encode(vbus::kSetFeatureReply, {static_cast<std::uint8_t>(accepted)});
        }
        case vbus::kGetFeature: {
            if (request.payload.size() != 3)
                return vbus::Encode(vbus::kGetFeatureReply, {0});
            const std::uint8_t id = request.payload[0];
            const std::uint16_t length = vbus::GetU16(request.payload.data() + 1);
            std::optional<std::vector<std::uint8_t>> report;
            if (!queuedGets_.empty()) {
                report = std::move(queuedGets_.front());
                queuedGets_.pop_front();
            } else if (getHandler_) {
                report = getHandler_(id, length);
            }
            if (!report)
                return vbus::Encode(vbus::kGetFeatureReply, {0});
            // A scripted reply is sent as scripted, so a test can also send a wrong length.
            std::vector<std::uint8_t> payload{1};
            payload.insert(payload.end(), report->begin(), report->end());
            return vbus::Encode(vbus::kGetFeatureReply, payload);
        }
        default:
            return {};
        }
    }

    static void SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0 && errno != EINTR)
                return;
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }
    }

    std::string socketPath_;
    vbus::DeviceInfo info_;
    int listener_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::vector<Client> clients_; // the serving thread's only
    mutable std::mutex mutex_;    //!< Protects the handlers, the queue and the recorded sets
    GetHandler getHandler_;
    SetHandler setHandler_;
    std::deque<std::optional<std::vector<std::uint8_t>>> queuedGets_;
    std::vector<std::vector<std::uint8_t>> receivedSets_;
    std::atomic<bool> silent_{false};
    std::atomic<bool> silentAfterInfo_{false};
    std::atomic<int> replyDelayMs_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> openConnections_{0};
};

// A report of the asked length: byte 0 the identifier, then fill.
inline std::vector<std::uint8_t> Report(std::uint8_t id, std::uint16_t length,
                                        std::uint8_t fill = 0) {
    std::vector<std::uint8_t> report(length, fill);
    if (!report.empty())
        report[0] = id;
    return report;
}

} // namespace fakevbus
