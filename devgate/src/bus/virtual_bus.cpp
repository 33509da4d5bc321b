// Virtual bus. Each simulated device is a socket "<name>.hid" in the socket folder; every
// request is answered in order on the connection it came in on. Every wait is bounded by
// the bus time-out. A request whose reply is late is counted, and the late reply is
// skipped when it arrives, so the connection stays in step with the device; a closed
// connection is a removed device and fails every later transfer.
//
// A reply is waited for in the receive call itself (a blocking socket whose receive
// time-out is the time left), so an exchange costs one send and one receive per message.
//
// Identity requests are bounded by a shorter time-out of their own: enumeration runs on the
// caller's thread (the station's window thread) at every device notice, so every socket of
// the folder is asked at once and a silent one costs that short wait once, not the bus
// time-out per socket.
#include "bus/virtual_bus.h"

#include "bus/bus.h"
#include "devgate/vbus_wire.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace devgate {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_timeoutMs{2000};

// A device answers an identity request at once; one that has not within this bound is not
// listed this time.
constexpr int kInfoTimeoutMs = 500;

int InfoTimeoutMs() {
    return std::min(kInfoTimeoutMs, g_timeoutMs.load());
}

// A late reply is skipped when it comes; past this many the device is taken as dead.
constexpr int kMaxLateReplies = 8;

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsDeviceName(const std::string& name) {
    return EndsWith(name, vbus::kDeviceSuffix);
}

bool IsSerialLinkName(const std::string& name) {
    const std::string prefix = vbus::kSerialPrefix;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

bool MakeFolderLevels(const std::string& path) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string level = path.substr(0, at);
        if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// The device's socket as a connection's stream. The socket blocks for receiving, bounded by
// its receive time-out; sends never block (MSG_DONTWAIT) and wait in poll when the socket is
// full.
class SocketStream final : public VirtualBusStream {
public:
    explicit SocketStream(int fd) : fd_(fd) {}
    ~SocketStream() override { ::close(fd_); }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    // Whether the device has closed its end (left the bus); nothing is read.
    bool PeerGone() const override {
        pollfd ready{fd_, POLLRDHUP, 0};
        return ::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    bool Send(const std::vector<std::uint8_t>& bytes, Deadline deadline) override {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{fd_, POLLOUT, 0};
                const int ready = ::poll(&p, 1, RemainingMs(deadline));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                    return false;
                continue;
            }
            return false;
        }
        return true;
    }

    long Receive(std::uint8_t* buffer, std::size_t size, Deadline deadline) override {
        for (;;) {
            const auto left = std::chrono::duration_cast<Micros>(deadline - Clock::now());
            if (left.count() <= 0)
                return -1;
            // The socket's wait is the time left. Within a millisecond of it the one set
            // stands, so the usual first wait of a request pays for no system call; one cut
            // short for an earlier request is given its length back.
            const Micros slack = std::chrono::milliseconds(1);
            if ((left + slack < receiveTimeout_ || left > receiveTimeout_ + slack) &&
                !SetReceiveTimeout(left))
                return 0;
            const ssize_t n = ::recv(fd_, buffer, size, 0);
            if (n > 0)
                return static_cast<long>(n);
            // EAGAIN: the receive time-out ran out; the loop ends it at the deadline.
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            return 0;
        }
    }

private:
    using Micros = std::chrono::microseconds;

    bool SetReceiveTimeout(Micros wait) {
        // A zero time-out would mean "wait for ever": the shortest wait is one microsecond.
        const long long us = std::max<long long>(wait.count(), 1);
        timeval value{};
        value.tv_sec = static_cast<time_t>(us / 1000000);
        value.tv_usec = static_cast<suseconds_t>(us % 1000000);
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
            return false;
        receiveTimeout_ = Micros(us);
        return true;
    }

    int fd_;
    Micros receiveTimeout_{0}; // the socket's receive time-out as last set; 0 = not set
};

std::atomic<VirtualBusConnector> g_connector{nullptr};

// One connection to a simulated device: requests and their replies over its stream.
class Connection {
public:
    explicit Connection(std::unique_ptr<VirtualBusStream> stream) : stream_(std::move(stream)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Alive() const { return stream_ != nullptr; }

    // Whether the device has closed its end (left the bus) while no request was under way.
    bool PeerGone() const { return !stream_ || stream_->PeerGone(); }

    // Sends one request and waits for its reply of replyKind, at most boundMs (the bus
    // time-out when 0).
    std::optional<vbus::Message> Request(std::uint8_t kind,
                                         const std::vector<std::uint8_t>& payload,
                                         std::uint8_t replyKind, int boundMs = 0) {
        if (!stream_)
            return std::nullopt;
        const auto bound = std::chrono::milliseconds(boundMs > 0 ? boundMs : g_timeoutMs.load());
        const Clock::time_point deadline = Clock::now() + bound;
        if (!stream_->Send(vbus::Encode(kind, payload), deadline)) {
            Close();
            return std::nullopt;
        }
        for (;;) {
            if (std::optional<vbus::Message> message = vbus::TakeMessage(rx_)) {
                if (lateReplies_ > 0) {
                    --lateReplies_;
                    continue;
                }
                if (message->kind != replyKind) {
                    // The device no longer speaks the protocol; nothing it sends can be trusted.
                    Close();
                    return std::nullopt;
                }
                return message;
            }
            if (!Receive(deadline)) {
                if (stream_ && ++lateReplies_ > kMaxLateReplies)
                    Close();
                return std::nullopt;
            }
        }
    }

    void Close() { stream_.reset(); }

private:
    // Reads what has come; false on time-out (connection kept) or a closed connection.
    bool Receive(Clock::time_point deadline) {
        std::uint8_t chunk[4096];
        const long n = stream_->Receive(chunk, sizeof chunk, deadline);
        if (n > 0) {
            rx_.insert(rx_.end(), chunk, chunk + n);
            return true;
        }
        if (n == 0)
            Close();
        return false;
    }

    std::unique_ptr<VirtualBusStream> stream_;
    std::vector<std::uint8_t> rx_;
    int lateReplies_ = 0;
};

// A connected stream socket to the device at socketPath, non-blocking; -1 when there is
// none to connect to.
int ConnectSocket(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A Unix-domain connect either completes or fails at once (EAGAIN: backlog full).
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<Connection> Connect(const std::string& socketPath) {
    if (const VirtualBusConnector connector = g_connector.load()) {
        std::unique_ptr<VirtualBusStream> stream = connector(socketPath);
        return stream ? std::make_unique<Connection>(std::move(stream)) : nullptr;
    }
    const int fd = ConnectSocket(socketPath);
    if (fd < 0)
        return nullptr;
    // Receiving blocks from here on, bounded by the receive time-out set per request.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<Connection>(std::make_unique<SocketStream>(fd));
}

std::optional<vbus::DeviceInfo> AskInfo(Connection& connection) {
    std::optional<vbus::Message> reply =
        connection.Request(vbus::kInfoRequest, {}, vbus::kInfoReply, InfoTimeoutMs());
    if (!reply)
        return std::nullopt;
    return vbus::DecodeInfo(reply->payload);
}

BusInterface MakeInterface(const std::string& socketPath, const std::string& name,
                           const vbus::DeviceInfo& info) {
    BusInterface interface;
    interface.bus = &VirtualBus();
    interface.openPath = socketPath;
    interface.vid = info.vid;
    interface.pid = info.pid;
    interface.hardwareId = HardwareText(info.vid, info.pid);
    const std::string stem = name.substr(0, name.size() - std::strlen(vbus::kDeviceSuffix));
    interface.instanceId = InstanceText(info.instance.empty() ? stem : info.instance);
    interface.interfacePath = InterfacePath(info.vid, info.pid, 0, interface.instanceId);
    return interface;
}

// Asks every named device of the folder for its identity at once and waits for all answers
// together, at most the info time-out: entry i is the interface of names[i], or nothing
// when that socket could not be reached or did not answer in time.
std::vector<std::optional<BusInterface>> QueryDevices(const std::string& folder,
                                                      const std::vector<std::string>& names) {
    struct Pending {
        int fd = -1;
        std::vector<std::uint8_t> rx;
    };
    std::vector<std::optional<BusInterface>> found(names.size());
    std::vector<Pending> pending(names.size());
    const std::vector<std::uint8_t> request = vbus::Encode(vbus::kInfoRequest, {});
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int fd = ConnectSocket(folder + "/" + names[i]);
        // The request is three bytes into an empty socket buffer: it goes at once or not.
        if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                           static_cast<ssize_t>(request.size())) {
            pending[i].fd = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(InfoTimeoutMs());
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].fd >= 0) {
                fds.push_back({pending[i].fd, POLLIN, 0});
                index.push_back(i);
            }
        }
        const int wait = RemainingMs(deadline);
        if (fds.empty() || wait <= 0)
            break;
        const int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready < 0 && errno != EINTR)
            break;
        for (std::size_t k = 0; ready > 0 && k < fds.size(); ++k) {
            if (fds[k].revents == 0)
                continue;
            Pending& device = pending[index[k]];
            std::uint8_t chunk[512];
            const ssize_t n = ::recv(device.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            bool done = n <= 0; // closed, or an error: no identity from this one
            if (n > 0) {
                device.rx.insert(device.rx.end(), chunk, chunk + n);
                if (std::optional<vbus::Message> reply = vbus::TakeMessage(device.rx)) {
                    done = true;
                    std::optional<vbus::DeviceInfo> info;
                    if (reply->kind == vbus::kInfoReply)
                        info = vbus::DecodeInfo(reply->payload);
                    if (info)
                        found[index[k]] =
                            MakeInterface(folder + "/" + names[index[k]], names[index[k]], *info);
                } else if (device.rx.size() > vbus::kHeaderSize + vbus::kMaxPayload) {
                    done = true;
                }
            }
            if (done) {
                ::close(device.fd);
                device.fd = -1;
            }
        }
    }
    for (Pending& device : pending)
        if (device.fd >= 0)
            ::close(device.fd);
    return found;
}

std::vector<std::string> ListNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (IsDeviceName(name))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Interface paths of the devices seen, by socket path, so that a removal notice can name
// the device whose socket has already gone.
std::mutex g_knownMutex;
std::map<std::string, std::string> g_knownDevices;

void Remember(const BusInterface& interface) {
    std::lock_guard<std::mutex> lock(g_knownMutex);
    g_knownDevices[interface.openPath] = interface.interfacePath;
}

std::optional<std::string> Forget(const std::string& socketPath) {
    std::lock_guard<std::mutex> lock(g_knownMutex);
    auto it = g_knownDevices.find(socketPath);
    if (it == g_knownDevices.end())
        return std::nullopt;
    std::string path = it->second;
    g_knownDevices.erase(it);
    return path;
}

bool Known(const std::string& socketPath) {
    std::lock_guard<std::mutex> lock(g_knownMutex);
    return g_knownDevices.count(socketPath) != 0;
}

struct VirtualDevice {
    std::unique_ptr<Connection> connection;
    vbus::DeviceInfo info;
};

void Enumerate(std::vector<BusInterface>& out) {
    const std::optional<std::string> folder = VirtualBusFolder();
    if (!folder)
        return;
    for (std::optional<BusInterface>& interface : QueryDevices(*folder, ListNames(*folder))) {
        if (interface) {
            Remember(*interface);
            out.push_back(std::move(*interface));
        }
    }
}

void* Open(const BusInterface& interface) {
    auto device = std::make_unique<VirtualDevice>();
    device->connection = Connect(interface.openPath);
    if (!device->connection)
        return nullptr;
    std::optional<vbus::DeviceInfo> info = AskInfo(*device->connection);
    // The socket may have been taken over by another device since it was listed.
    if (!info || info->vid != interface.vid || info->pid != interface.pid)
        return nullptr;
    device->info = std::move(*info);
    return device.release();
}

int SetFeature(void* handle, const std::uint8_t* report, std::size_t length) {
    auto* device = static_cast<VirtualDevice*>(handle);
    if (length == 0 || length > vbus::kMaxPayload)
        return 0;
    std::vector<std::uint8_t> payload(report, report + length);
    std::optional<vbus::Message> reply =
        device->connection->Request(vbus::kSetFeature, payload, vbus::kSetFeatureReply);
    return reply && reply->payload.size() == 1 && reply->payload[0] == 1 ? 1 : 0;
}

int GetFeature(void* handle, std::uint8_t* report, std::size_t length) {
    auto* device = static_cast<VirtualDevice*>(handle);
    if (length == 0 || length > vbus::kMaxPayload - 1)
        return 0;
    std::vector<std::uint8_t> payload{report[0]};
    vbus::PutU16(payload, static_cast<std::uint16_t>(length));
    std::optional<vbus::Message> reply =
        device->connection->Request(vbus::kGetFeature, payload, vbus::kGetFeatureReply);
    // A reply counts only when it is whole; whether it is the report asked for is the
    // transfer's check, the same for every bus.
    if (!reply || reply->payload.size() != length + 1 || reply->payload[0] != 1)
        return 0;
    std::memcpy(report, reply->payload.data() + 1, length);
    return 1;
}

int GetCapabilities(void* handle) {
    const Connection& connection = *static_cast<VirtualDevice*>(handle)->connection;
    return connection.Alive() && !connection.PeerGone() ? 1 : 0;
}

int GetString(void* handle, DeviceString which, std::string& utf8) {
    const vbus::DeviceInfo& info = static_cast<VirtualDevice*>(handle)->info;
    switch (which) {
    case DeviceString::Manufacturer:
        utf8 = info.manufacturer;
        break;
    case DeviceString::Product:
        utf8 = info.product;
        break;
    case DeviceString::SerialNumber:
        utf8 = info.serialNumber;
        break;
    }
    return 1;
}

void Close(void* handle) {
    delete static_cast<VirtualDevice*>(handle);
}

// Watches the socket folder with inotify. A socket file appears at bind(), before the
// device listens, so a new device is asked for its identity again until it answers or a
// second has passed.
class FolderWatcher : public BusWatcher {
public:
    FolderWatcher() {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        Rewatch(nullptr);
    }
    ~FolderWatcher() override {
        if (inotify_ >= 0)
            ::close(inotify_);
    }

    std::vector<int> PollFds() const override {
        return inotify_ >= 0 ? std::vector<int>{inotify_} : std::vector<int>{};
    }

    int TimeoutMs() const override { return pending_.empty() ? 1000 : 25; }

    void OnReadable(int fd, const BusChangeHandler& handler) override {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                HandleEvent(*event, handler);
            }
        }
    }

    void Tick(const BusChangeHandler& handler) override {
        if (watch_ < 0 && Clock::now() >= nextRewatch_)
            Rewatch(&handler);
        if (pending_.empty())
            return;
        std::vector<std::string> names;
        for (const auto& [name, giveUp] : pending_)
            names.push_back(name);
        const std::vector<std::optional<BusInterface>> found = QueryDevices(folder_, names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto it = pending_.find(names[i]);
            if (found[i]) {
                Remember(*found[i]);
                handler(BusChange{true, found[i]->interfacePath});
                pending_.erase(it);
            } else if (Clock::now() >= it->second) {
                pending_.erase(it);
            }
        }
    }

private:
    void HandleEvent(const inotify_event& event, const BusChangeHandler& handler) {
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (event.wd == watch_) {
                if (!(event.mask & IN_IGNORED))
                    ::inotify_rm_watch(inotify_, watch_);
                watch_ = -1;
                nextRewatch_ = Clock::now() + std::chrono::seconds(1);
            }
            return;
        }
        if (event.wd != watch_ || event.len == 0)
            return;
        const std::string name = event.name;
        const bool arrival = event.mask & (IN_CREATE | IN_MOVED_TO);
        const bool removal = event.mask & (IN_DELETE | IN_MOVED_FROM);
        if (IsSerialLinkName(name)) {
            if (arrival || removal)
                handler(BusChange{arrival, folder_ + "/" + name});
            return;
        }
        if (!IsDeviceName(name))
            return;
        if (arrival) {
            pending_[name] = Clock::now() + std::chrono::seconds(1);
        } else if (removal) {
            pending_.erase(name);
            if (std::optional<std::string> path = Forget(folder_ + "/" + name))
                handler(BusChange{false, *path});
        }
    }

    // (Re)establishes the watch. When it follows a lost watch, devices that came or went
    // meanwhile are reported as they would have been.
    void Rewatch(const BusChangeHandler* handler) {
        nextRewatch_ = Clock::now() + std::chrono::seconds(1);
        if (inotify_ < 0)
            return;
        const std::optional<std::string> folder = VirtualBusFolder();
        if (!folder)
            return;
        folder_ = *folder;
        watch_ = ::inotify_add_watch(inotify_, folder_.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (watch_ < 0)
            return;
        const std::vector<std::string> present = ListNames(folder_);
        if (handler) {
            std::vector<std::string> gone;
            {
                std::lock_guard<std::mutex> lock(g_knownMutex);
                for (const auto& [socketPath, interfacePath] : g_knownDevices) {
                    const std::size_t slash = socketPath.rfind('/');
                    if (socketPath.compare(0, slash, folder_) == 0 &&
                        std::find(present.begin(), present.end(), socketPath.substr(slash + 1)) ==
                            present.end())
                        gone.push_back(socketPath);
                }
            }
            for (const std::string& socketPath : gone)
                if (std::optional<std::string> path = Forget(socketPath))
                    (*handler)(BusChange{false, *path});
        }
        std::vector<std::string> unknown;
        for (const std::string& name : present) {
            if (Known(folder_ + "/" + name))
                continue;
            if (handler)
                pending_[name] = Clock::now() + std::chrono::seconds(1);
            else
                unknown.push_back(name);
        }
        // Present before the watch began: learnt so that their removal can be named.
        for (const std::optional<BusInterface>& interface : QueryDevices(folder_, unknown))
            if (interface)
                Remember(*interface);
    }

    int inotify_ = -1;
    int watch_ = -1;
    std::string folder_;
    Clock::time_point nextRewatch_{};
    std::map<std::string, Clock::time_point> pending_; // socket name → give-up time
};

std::unique_ptr<BusWatcher> Watch() {
    auto watcher = std::make_unique<FolderWatcher>();
    if (watcher->PollFds().empty())
        return nullptr;
    return watcher;
}

const BusOps kVirtualBus{"virtual",       Enumerate, Open,  SetFeature, GetFeature,
                         GetCapabilities, GetString, Close, Watch};

} // namespace

std::optional<std::string> VirtualBusFolder() {
    std::string folder;
    if (const char* dir = std::getenv("DEVGATE_SIM_DIR"); dir && *dir) {
        folder = dir;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        folder = std::string(runtime) + "/devgate";
    } else {
        folder = "/tmp/devgate-" + std::to_string(::geteuid());
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        return std::nullopt;
    if (folder.front() != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return std::nullopt;
        folder = std::string(cwd) + "/" + folder;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT || !MakeFolderLevels(folder) || ::lstat(folder.c_str(), &info) != 0)
            return std::nullopt;
    }
    // Whoever can write into the folder can pose as a device: only ours, and only ours.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)))
        return std::nullopt;
    return folder;
}

const BusOps& VirtualBus() {
    return kVirtualBus;
}

void SetVirtualBusConnector(VirtualBusConnector connector) {
    g_connector = connector;
}

void SetVirtualBusTimeoutMs(int milliseconds) {
    g_timeoutMs.store(std::clamp(milliseconds, 1, 60000));
}

} // namespace devgate
