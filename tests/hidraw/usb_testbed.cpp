// usb_testbed: the machine's USB side for the hardware-path tests, built with umockdev. For
// every controller kovsim serves in its folder it plugs in a USB HID controller (sysfs
// usb_device → usb_interface → hid → hidraw, /dev/hidraw<n>) whose feature reports it relays
// to kovsim's socket; for every COM<N> link there, a USB-serial adapter (usb_device →
// usb_interface → usb-serial → tty, /dev/ttyUSB<n>) whose bytes it relays to kovsim's dongle
// pty. When kovsim's side goes away (reset, unplug, dongle restart) the device is unplugged:
// the remove uevents, then its sysfs entries and node go. When it comes back it is plugged in
// again, with a new node number, as the kernel numbers a re-enumerated device.
//
//   usb_testbed --sim-dir DIR [--answer-report-id N]
//
// --answer-report-id makes every controller answer a get-feature with report N in place of
// the report asked for, as a device with a broken report table would.
//
// It runs under umockdev's preload library (re-executing itself with it when started
// without), since umockdev builds a uevent from the sysfs the preload shows. Standard output,
// flushed, one line each:
//   ready <UMOCKDEV_DIR>                  once the devices present at the start are plugged in
//   plug hidraw<n> <instance> VID_XXXX&PID_YYYY
//   unplug hidraw<n> set <S> get <G>      the feature-report ioctls the node answered
//   plug ttyUSB<n> <instance>
//   unplug ttyUSB<n>
//   feature reports: set <S> get <G>      on SIGINT or SIGTERM, over every node, then it ends
// A program started with LD_PRELOAD=libumockdev-preload.so.0 and UMOCKDEV_DIR=<that folder>
// sees these devices instead of the machine's. Exit codes: 0 after a signal, 2 when the
// folder or the test bed cannot be used, 64 for bad arguments.
#include "usb_device_records.h"

#include <devgate/vbus_wire.h>
#include <umockdev.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The report identifier every get-feature is answered with; below 0, the one asked for.
int g_answerReportId = -1;

// Bound of one relayed exchange with kovsim.
constexpr int kExchangeTimeoutMs = 2000;
// A socket or link that appeared is tried this long (a socket exists from bind(), before its
// device listens).
constexpr auto kArrivalWindow = std::chrono::seconds(2);
constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Warn(const std::string& line) {
    std::fprintf(stderr, "usb_testbed: %s\n", line.c_str());
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsControllerSocket(const std::string& name) {
    return EndsWith(name, vbus::kDeviceSuffix);
}

bool IsSerialLink(const std::string& name) {
    const std::string prefix = vbus::kSerialPrefix;
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Writes all of bytes to a non-blocking fd, giving a stalled reader about a second before the
// rest is dropped, as a serial line drops what nobody reads.
void WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    std::size_t sent = 0;
    int stalls = 0;
    while (sent < count) {
        const ssize_t n = ::write(fd, bytes + sent, count - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            stalls = 0;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && ++stalls < 100) {
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, 10);
            continue;
        }
        return;
    }
}

bool MakeRaw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

// One controller of kovsim behind one hidraw node. The ioctl handler runs on umockdev's
// worker thread, plugging and unplugging on the main thread.
struct Controller {
    std::string strSocket;
    std::mutex mutex; //!< Serialises the relayed exchanges; guards nFd, bPresent and rx
    int nFd = -1;
    bool bPresent = false;
    std::vector<std::uint8_t> rx;
    vbus::DeviceInfo info;
    testbed::HidControllerRecord record;
    testbed::HidControllerPaths paths;
    UMockdevIoctlBase* handler = nullptr;
    std::atomic<unsigned> nSet{0};
    std::atomic<unsigned> nGet{0};
};

// One dongle of kovsim behind one USB-serial adapter.
struct Adapter {
    std::string strLink;
    int nFarFd = -1;    // kovsim's pty slave: the dongle
    int nMasterFd = -1; // umockdev's pty master: the station's side
    // The testbed's own hold on the station's side: a pty master whose slave nobody holds
    // reads as hung up, which would wake the relay for ever while the station has the port
    // closed.
    int nHoldFd = -1;
    bool bPresent = false;
    testbed::SerialAdapterRecord record;
    testbed::SerialAdapterPaths paths;
    UMockdevIoctlBase* handler = nullptr;
};

// Sends one request to kovsim and waits for its reply; the caller holds controller.mutex.
// Nothing on a time-out or a closed connection (the main thread unplugs the controller).
std::optional<vbus::Message> Exchange(Controller& controller, std::uint8_t kind,
                                      const std::vector<std::uint8_t>& payload,
                                      std::uint8_t replyKind) {
    if (controller.nFd < 0)
        return std::nullopt;
    const std::vector<std::uint8_t> bytes = vbus::Encode(kind, payload);
    std::size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kExchangeTimeoutMs);
    auto left = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<long long>(ms, 0));
    };
    while (sent < bytes.size()) {
        const ssize_t n = ::send(controller.nFd, bytes.data() + sent, bytes.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && left() > 0) {
            pollfd out{controller.nFd, POLLOUT, 0};
            ::poll(&out, 1, left());
            continue;
        }
        return std::nullopt;
    }
    for (;;) {
        if (std::optional<vbus::Message> message = vbus::TakeMessage(controller.rx))
            return message->kind == replyKind ? message : std::nullopt;
        pollfd in{controller.nFd, POLLIN, 0};
        const int ready = ::poll(&in, 1, left());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        std::uint8_t chunk[4096];
        const ssize_t n = ::recv(controller.nFd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0)
            controller.rx.insert(controller.rx.end(), chunk, chunk + n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return std::nullopt;
    }
}

struct IoctlResult {
    long nResult = -1;
    int nErrno = 0;
};

IoctlResult Failed(int error) {
    return {-1, error};
}

// The client memory an ioctl argument points to, len bytes; owned by the caller.
UMockdevIoctlData* Resolve(UMockdevIoctlClient* client, std::size_t len) {
    GError* error = nullptr;
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, len, &error);
    if (error)
        g_error_free(error);
    return data;
}

IoctlResult CopyOut(UMockdevIoctlClient* client, std::size_t len, const void* bytes,
                    std::size_t count, long result) {
    UMockdevIoctlData* data = Resolve(client, len);
    if (!data)
        return Failed(EFAULT);
    std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(bytes),
                                   static_cast<const std::uint8_t*>(bytes) + count);
    umockdev_ioctl_data_update(data, 0, copy.data(), static_cast<gint>(copy.size()));
    g_object_unref(data);
    return {result, 0};
}

// A text ioctl (name, physical path, unique id): the text with its terminating zero, cut to
// the buffer; the result is the number of bytes copied.
IoctlResult CopyText(UMockdevIoctlClient* client, std::size_t len, const std::string& text) {
    if (len == 0)
        return {0, 0};
    const std::size_t count = std::min(text.size() + 1, len);
    std::string bytes = text;
    bytes.resize(count, '\0');
    return CopyOut(client, len, bytes.data(), count, static_cast<long>(count));
}

IoctlResult SetFeature(Controller& controller, UMockdevIoctlClient* client, std::size_t len) {
    UMockdevIoctlData* data = Resolve(client, len);
    if (!data)
        return Failed(EFAULT);
    std::vector<std::uint8_t> report(data->data, data->data + len);
    g_object_unref(data);
    std::lock_guard lock(controller.mutex);
    if (!controller.bPresent)
        return Failed(ENODEV);
    ++controller.nSet;
    const std::optional<vbus::Message> reply =
        Exchange(controller, vbus::kSetFeature, report, vbus::kSetFeatureReply);
    if (!reply)
        return Failed(ETIMEDOUT);
    // A report the device refuses is a stalled control transfer.
    if (reply->payload.size() != 1 || reply->payload[0] != 1)
        return Failed(EPIPE);
    return {static_cast<long>(len), 0};
}

IoctlResult GetFeature(Controller& controller, UMockdevIoctlClient* client, std::size_t len) {
    UMockdevIoctlData* data = Resolve(client, len);
    if (!data)
        return Failed(EFAULT);
    const std::uint8_t reportId = data->data[0];
    IoctlResult result = Failed(EPIPE);
    {
        std::lock_guard lock(controller.mutex);
        if (!controller.bPresent) {
            g_object_unref(data);
            return Failed(ENODEV);
        }
        ++controller.nGet;
        std::vector<std::uint8_t> request{reportId};
        vbus::PutU16(request, static_cast<std::uint16_t>(len));
        const std::optional<vbus::Message> reply =
            Exchange(controller, vbus::kGetFeature, request, vbus::kGetFeatureReply);
        if (!reply) {
            result = Failed(ETIMEDOUT);
        } else if (reply->payload.size() == len + 1 && reply->payload[0] == 1) {
            std::vector<std::uint8_t> bytes(reply->payload.begin() + 1, reply->payload.end());
            if (g_answerReportId >= 0)
                bytes[0] = static_cast<std::uint8_t>(g_answerReportId);
            umockdev_ioctl_data_update(data, 0, bytes.data(), static_cast<gint>(bytes.size()));
            result = {static_cast<long>(len), 0};
        }
    }
    g_object_unref(data);
    return result;
}

// The hidraw driver's ioctls, answered as the kernel answers them for this device.
IoctlResult HidrawIoctl(Controller& controller, UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    {
        std::lock_guard lock(controller.mutex);
        if (!controller.bPresent)
            return Failed(ENODEV);
    }
    const std::vector<std::uint8_t> descriptor = testbed::ControllerReportDescriptor();
    if (request == HIDIOCGRDESCSIZE) {
        const int size = static_cast<int>(descriptor.size());
        return CopyOut(client, sizeof size, &size, sizeof size, 0);
    }
    if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* data = Resolve(client, sizeof(hidraw_report_descriptor));
        if (!data)
            return Failed(EFAULT);
        std::uint32_t wanted = 0;
        std::memcpy(&wanted, data->data, sizeof wanted);
        IoctlResult result = Failed(EINVAL);
        if (wanted <= HID_MAX_DESCRIPTOR_SIZE - 1) {
            std::vector<std::uint8_t> bytes(
                descriptor.begin(),
                descriptor.begin() +
                    std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(wanted),
                                             static_cast<std::ptrdiff_t>(descriptor.size())));
            umockdev_ioctl_data_update(data, offsetof(hidraw_report_descriptor, value),
                                       bytes.data(), static_cast<gint>(bytes.size()));
            result = {0, 0};
        }
        g_object_unref(data);
        return result;
    }
    if (request == HIDIOCGRAWINFO) {
        hidraw_devinfo info{};
        info.bustype = BUS_USB;
        info.vendor = static_cast<__s16>(controller.record.wVid);
        info.product = static_cast<__s16>(controller.record.wPid);
        return CopyOut(client, sizeof info, &info, sizeof info, 0);
    }
    if (_IOC_TYPE(request) != 'H')
        return Failed(ENOTTY);
    const std::size_t len = _IOC_SIZE(request);
    switch (_IOC_NR(request)) {
    case _IOC_NR(HIDIOCGRAWNAME(0)):
        return CopyText(client, len, controller.paths.strHidName);
    case _IOC_NR(HIDIOCGRAWPHYS(0)):
        return CopyText(client, len, controller.paths.strHidPhys);
    case _IOC_NR(HIDIOCGRAWUNIQ(0)):
        return CopyText(client, len, testbed::RecordValue(controller.record.strSerial));
    case _IOC_NR(HIDIOCSFEATURE(0)):
        return len == 0 ? Failed(EINVAL) : SetFeature(controller, client, len);
    case _IOC_NR(HIDIOCGFEATURE(0)):
        return len == 0 ? Failed(EINVAL) : GetFeature(controller, client, len);
    default:
        return Failed(ENOTTY);
    }
}

gboolean OnHidrawIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    const IoctlResult result = HidrawIoctl(*static_cast<Controller*>(user), client);
    umockdev_ioctl_client_complete(client, result.nResult, result.nErrno);
    return TRUE;
}

// A USB-serial adapter's node is a pty: its ioctls are the pty's own (exclusive mode, line
// settings, flushes, modem lines), carried out on the station's descriptor.
gboolean OnTtyIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    int error = 0;
    GError* failure = nullptr;
    const int result = umockdev_ioctl_client_execute(client, &error, &failure);
    if (failure) {
        g_error_free(failure);
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

class UsbTestbed {
public:
    UsbTestbed(UMockdevTestbed* bed, std::string simDir)
        : bed_(bed), strSimDir_(std::move(simDir)) {
        gchar* root = umockdev_testbed_get_root_dir(bed_);
        strRoot_ = root;
        g_free(root);
    }

    ~UsbTestbed() {
        for (auto& adapter : adapters_)
            for (int* fd : {&adapter->nFarFd, &adapter->nHoldFd})
                if (*fd >= 0)
                    ::close(*fd);
        for (auto& controller : controllers_)
            if (controller->nFd >= 0)
                ::close(controller->nFd);
        // The test bed goes first: its worker thread calls the handlers.
        g_object_unref(bed_);
        for (auto& controller : controllers_)
            g_object_unref(controller->handler);
        for (auto& adapter : adapters_)
            g_object_unref(adapter->handler);
    }

    const std::string& Root() const { return strRoot_; }

    bool Start() {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0 || ::inotify_add_watch(inotify_, strSimDir_.c_str(),
                                                IN_CREATE | IN_DELETE | IN_MOVED_TO |
                                                    IN_MOVED_FROM | IN_ONLYDIR) < 0) {
            Warn("cannot watch " + strSimDir_ + ": " + std::strerror(errno));
            return false;
        }
        if (DIR* dir = ::opendir(strSimDir_.c_str())) {
            while (const dirent* entry = ::readdir(dir))
                Appeared(entry->d_name);
            ::closedir(dir);
        }
        // What was there at the start is plugged in before "ready".
        const auto deadline = Clock::now() + kArrivalWindow;
        while (!pending_.empty() && Clock::now() < deadline) {
            TryPending();
            if (!pending_.empty())
                ::usleep(25000);
        }
        return true;
    }

    int Run(int signalFd) {
        for (;;) {
            std::vector<pollfd> fds{{signalFd, POLLIN, 0}, {inotify_, POLLIN, 0}};
            std::vector<Controller*> controllerAt(2, nullptr);
            std::vector<Adapter*> adapterAt(2, nullptr);
            std::vector<bool> farAt(2, false);
            for (auto& controller : controllers_) {
                if (!controller->bPresent)
                    continue;
                fds.push_back({controller->nFd, POLLRDHUP, 0});
                controllerAt.push_back(controller.get());
                adapterAt.push_back(nullptr);
                farAt.push_back(false);
            }
            for (auto& adapter : adapters_) {
                if (!adapter->bPresent)
                    continue;
                for (bool far : {true, false}) {
                    fds.push_back({far ? adapter->nFarFd : adapter->nMasterFd, POLLIN, 0});
                    controllerAt.push_back(nullptr);
                    adapterAt.push_back(adapter.get());
                    farAt.push_back(far);
                }
            }
            const int ready = ::poll(fds.data(), fds.size(), pending_.empty() ? 500 : 25);
            if (ready < 0 && errno != EINTR) {
                Warn(std::string("poll: ") + std::strerror(errno));
                return 2;
            }
            if (fds[0].revents & POLLIN) {
                Finish();
                return 0;
            }
            if (fds[1].revents & POLLIN)
                DrainInotify();
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                if (Controller* controller = controllerAt[i]) {
                    if (controller->bPresent)
                        Unplug(*controller);
                } else if (Adapter* adapter = adapterAt[i]; adapter && adapter->bPresent) {
                    Relay(*adapter, farAt[i], fds[i].revents);
                }
            }
            TryPending();
        }
    }

private:
    void Finish() {
        unsigned set = 0;
        unsigned get = 0;
        for (auto& controller : controllers_) {
            set += controller->nSet;
            get += controller->nGet;
        }
        Say("feature reports: set " + std::to_string(set) + " get " + std::to_string(get));
    }

    void Appeared(const std::string& name) {
        if (IsControllerSocket(name) || IsSerialLink(name))
            pending_[name] = Clock::now() + kArrivalWindow;
    }

    void Vanished(const std::string& name) {
        pending_.erase(name);
        const std::string path = strSimDir_ + "/" + name;
        for (auto& controller : controllers_)
            if (controller->bPresent && controller->strSocket == path)
                Unplug(*controller);
        for (auto& adapter : adapters_)
            if (adapter->bPresent && adapter->strLink == path)
                Unplug(*adapter);
    }

    void DrainInotify() {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0)
                    continue;
                if (event->mask & (IN_CREATE | IN_MOVED_TO))
                    Appeared(event->name);
                else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                    Vanished(event->name);
            }
        }
    }

    void TryPending() {
        for (auto it = pending_.begin(); it != pending_.end();) {
            const std::string path = strSimDir_ + "/" + it->first;
            const bool done =
                IsControllerSocket(it->first) ? PlugController(path) : PlugAdapter(path);
            if (done || Clock::now() >= it->second)
                it = pending_.erase(it);
            else
                ++it;
        }
    }

    // The USB port a device is plugged into: the same device (kovsim's instance text, the
    // link's name) comes back into the same port, as a real one re-enumerates in place,
    // unless another device holds that port now.
    int PortFor(const std::string& key) {
        std::vector<int> busy;
        for (const auto& controller : controllers_)
            if (controller->bPresent)
                busy.push_back(controller->record.nPort);
        for (const auto& adapter : adapters_)
            if (adapter->bPresent)
                busy.push_back(adapter->record.nPort);
        const auto isBusy = [&](int port) {
            return std::find(busy.begin(), busy.end(), port) != busy.end();
        };
        const auto found = ports_.find(key);
        if (found != ports_.end() && !isBusy(found->second))
            return found->second;
        int port = 2;
        for (const auto& [other, taken] : ports_)
            port = std::max(port, taken + 1);
        ports_[key] = port;
        return port;
    }

    // umockdev leaves the /sys/bus links of a removed USB device behind, and adding the device
    // again trips over them.
    void RemoveBusLinks(const std::string& usbDevice, const std::string& interface) {
        for (const std::string& path : {usbDevice, interface}) {
            const std::string link =
                strRoot_ + "/sys/bus/usb/devices/" + path.substr(path.rfind('/') + 1);
            ::unlink(link.c_str());
        }
    }

    bool AddDevices(const std::string& text) {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(bed_, text.c_str(), &error)) {
            Warn(std::string("cannot add the device: ") + (error ? error->message : "?"));
            if (error)
                g_error_free(error);
            return false;
        }
        return true;
    }

    bool Attach(const std::string& node, UMockdevIoctlBase* handler) {
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(bed_, node.c_str(), handler, &error)) {
            Warn("cannot attach to " + node + ": " + (error ? error->message : "?"));
            if (error)
                g_error_free(error);
            return false;
        }
        return true;
    }

    // The kernel takes a gone device's node away before it sends the remove uevents, so a
    // program that hears the uevent late cannot open the node any more. umockdev removes the
    // node with the sysfs entries, which the uevents still need, so the node is put out of
    // use first: a socket file in its place, which open() refuses (ENXIO, no such device).
    // (A missing node would not do: umockdev's preload library then opens the machine's own
    // node of that name.)
    void RetireNode(const std::string& node) {
        const std::string path = strRoot_ + node;
        ::unlink(path.c_str());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            Warn("cannot retire " + node + ": " + std::strerror(errno));
        ::close(fd);
    }

    void Uevents(const std::vector<std::string>& paths, const char* action) {
        for (const std::string& path : paths)
            umockdev_testbed_uevent(bed_, path.c_str(), action);
    }

    bool PlugController(const std::string& socketPath) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path)
            return true; // never reachable: give up at once
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return false;
        }
        auto controller = std::make_unique<Controller>();
        controller->strSocket = socketPath;
        controller->nFd = fd;
        std::optional<vbus::Message> reply;
        {
            std::lock_guard lock(controller->mutex);
            reply = Exchange(*controller, vbus::kInfoRequest, {}, vbus::kInfoReply);
        }
        std::optional<vbus::DeviceInfo> info;
        if (reply)
            info = vbus::DecodeInfo(reply->payload);
        if (!info) {
            ::close(fd);
            return false;
        }
        controller->info = *info;
        testbed::HidControllerRecord& record = controller->record;
        record.nPort = PortFor("hid:" + info->instance);
        record.nDeviceNumber = nextDeviceNumber_++;
        record.nHidSequence = nextHidSequence_++;
        record.nHidraw = nextHidraw_++;
        record.wVid = info->vid;
        record.wPid = info->pid;
        record.strManufacturer = info->manufacturer;
        record.strProduct = info->product;
        record.strSerial = info->serialNumber;
        controller->paths = testbed::PathsOf(record);
        RemoveBusLinks(controller->paths.strUsbDevice, controller->paths.strInterface);
        // The handler is there before the node: umockdev sends the add uevents, parents
        // first, as it adds the records, and the station may open the node at once.
        controller->handler = umockdev_ioctl_base_new();
        g_signal_connect(controller->handler, "handle-ioctl", G_CALLBACK(OnHidrawIoctl),
                         controller.get());
        controller->bPresent = true;
        Controller& plugged = *controller;
        controllers_.push_back(std::move(controller));
        const testbed::HidControllerPaths& paths = plugged.paths;
        if (!Attach(paths.strNode, plugged.handler) || !AddDevices(testbed::RecordText(record))) {
            std::lock_guard lock(plugged.mutex);
            plugged.bPresent = false;
            ::close(plugged.nFd);
            plugged.nFd = -1;
            return true;
        }
        char hardware[32];
        std::snprintf(hardware, sizeof hardware, "VID_%04X&PID_%04X", record.wVid, record.wPid);
        Say("plug hidraw" + std::to_string(record.nHidraw) + " " + paths.strInstance + " " +
            hardware);
        return true;
    }

    void Unplug(Controller& controller) {
        {
            std::lock_guard lock(controller.mutex);
            controller.bPresent = false;
            if (controller.nFd >= 0)
                ::close(controller.nFd);
            controller.nFd = -1;
        }
        const testbed::HidControllerPaths& paths = controller.paths;
        RetireNode(paths.strNode);
        Uevents({paths.strHidraw, paths.strHid, paths.strInterface, paths.strUsbDevice}, "remove");
        umockdev_testbed_remove_device(bed_, paths.strUsbDevice.c_str());
        Say("unplug hidraw" + std::to_string(controller.record.nHidraw) + " set " +
            std::to_string(controller.nSet) + " get " + std::to_string(controller.nGet));
    }

    bool PlugAdapter(const std::string& linkPath) {
        const int far = ::open(linkPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (far < 0)
            return false;
        if (!::isatty(far) || !MakeRaw(far)) {
            ::close(far);
            return false;
        }
        auto adapter = std::make_unique<Adapter>();
        adapter->strLink = linkPath;
        adapter->nFarFd = far;
        testbed::SerialAdapterRecord& record = adapter->record;
        record.nPort = PortFor("com:" + linkPath.substr(linkPath.rfind('/') + 1));
        record.nDeviceNumber = nextDeviceNumber_++;
        // A new number each time: the station may still hold the old node open.
        record.nTty = nextTty_++;
        adapter->paths = testbed::PathsOf(record);
        RemoveBusLinks(adapter->paths.strUsbDevice, adapter->paths.strInterface);
        adapter->handler = umockdev_ioctl_base_new();
        g_signal_connect(adapter->handler, "handle-ioctl", G_CALLBACK(OnTtyIoctl), nullptr);
        Adapter& plugged = *adapter;
        adapters_.push_back(std::move(adapter));
        const testbed::SerialAdapterPaths& paths = plugged.paths;
        if (!Attach(paths.strNode, plugged.handler) || !AddDevices(testbed::RecordText(record))) {
            ::close(far);
            plugged.nFarFd = -1;
            return true;
        }
        plugged.nMasterFd = umockdev_testbed_get_dev_fd(bed_, paths.strNode.c_str());
        char target[256] = {};
        const std::string node = strRoot_ + paths.strNode;
        const ssize_t length = ::readlink(node.c_str(), target, sizeof target - 1);
        if (plugged.nMasterFd < 0 || length <= 0) {
            Warn("no pty behind " + paths.strNode);
            ::close(far);
            plugged.nFarFd = -1;
            umockdev_testbed_remove_device(bed_, paths.strUsbDevice.c_str());
            return true;
        }
        ::fcntl(plugged.nMasterFd, F_SETFL, ::fcntl(plugged.nMasterFd, F_GETFL) | O_NONBLOCK);
        ::fcntl(plugged.nMasterFd, F_SETFD, FD_CLOEXEC);
        plugged.nHoldFd = ::open(target, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        plugged.bPresent = true;
        Say("plug ttyUSB" + std::to_string(record.nTty) + " " +
            paths.strInterface.substr(paths.strInterface.rfind('/') + 1));
        return true;
    }

    void Unplug(Adapter& adapter) {
        adapter.bPresent = false;
        // Out of use before the pty goes: its number may be given to the next pty at once.
        RetireNode(adapter.paths.strNode);
        // Hang-up first, as the driver does: the station's descriptor reads as hung up and
        // a late open of the node fails. The master's descriptor number is umockdev's, which
        // closes it at the end, so /dev/null takes its place instead of a close.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, adapter.nMasterFd);
            ::close(null);
        }
        for (int* fd : {&adapter.nFarFd, &adapter.nHoldFd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        const testbed::SerialAdapterPaths& paths = adapter.paths;
        Uevents({paths.strTty, paths.strPort, paths.strInterface, paths.strUsbDevice}, "remove");
        umockdev_testbed_remove_device(bed_, paths.strUsbDevice.c_str());
        Say("unplug ttyUSB" + std::to_string(adapter.record.nTty));
    }

    // Moves what one side of an adapter has for the other; a dongle that went away unplugs
    // the adapter.
    void Relay(Adapter& adapter, bool fromFar, short revents) {
        const int from = fromFar ? adapter.nFarFd : adapter.nMasterFd;
        const int to = fromFar ? adapter.nMasterFd : adapter.nFarFd;
        std::uint8_t chunk[4096];
        bool gone = fromFar && (revents & (POLLHUP | POLLERR | POLLNVAL));
        for (;;) {
            const ssize_t n = ::read(from, chunk, sizeof chunk);
            if (n > 0) {
                WriteAll(to, chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EIO && fromFar)
                gone = true;
            break;
        }
        if (gone)
            Unplug(adapter);
    }

    UMockdevTestbed* bed_;
    std::string strSimDir_;
    std::string strRoot_;
    int inotify_ = -1;
    std::map<std::string, Clock::time_point> pending_; // name in the folder → give-up time
    std::map<std::string, int> ports_;
    // Unplugged devices stay listed: their handlers may still be called for descriptors the
    // station has not closed yet.
    std::list<std::unique_ptr<Controller>> controllers_;
    std::list<std::unique_ptr<Adapter>> adapters_;
    int nextDeviceNumber_ = 2;
    int nextHidSequence_ = 1;
    int nextHidraw_ = 0;
    int nextTty_ = 0;
};

int Usage(const char* message) {
    std::fprintf(stderr,
                 "usb_testbed: %s\nusage: usb_testbed --sim-dir DIR [--answer-report-id N]\n",
                 message);
    return 64;
}

// Starts the program again with umockdev's preload library in front.
int RunUnderPreload(char** argv) {
    std::string preload = kPreloadLibrary;
    if (const char* existing = std::getenv("LD_PRELOAD"); existing && *existing)
        preload += std::string(":") + existing;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    // The sanitizers' runtime would insist on coming first.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "usb_testbed: cannot start under %s: %s\n", kPreloadLibrary,
                 std::strerror(errno));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string simDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sim-dir" && i + 1 < argc)
            simDir = argv[++i];
        else if (arg == "--answer-report-id" && i + 1 < argc)
            g_answerReportId = std::atoi(argv[++i]) & 0xFF;
        else
            return Usage(("unknown argument " + arg).c_str());
    }
    if (simDir.empty())
        return Usage("--sim-dir is needed");
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload"))
        return RunUnderPreload(argv);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "usb_testbed: signalfd: %s\n", std::strerror(errno));
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    int status = 2;
    {
        UsbTestbed testbed(umockdev_testbed_new(), simDir);
        if (testbed.Start()) {
            Say("ready " + testbed.Root());
            status = testbed.Run(signalFd);
        }
    }
    ::close(signalFd);
    return status;
}
