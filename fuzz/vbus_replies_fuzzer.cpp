// The library's virtual bus against a device that answers with any bytes: a listening
// socket in a private folder, served by one device thread that sends the fuzz bytes as its
// whole answer to each connection and then closes its side. The station side opens the
// device (info request), then sets and gets feature reports as the input's plan says. Every
// call must come back (the closed side ends each wait at once), and a report is filled only
// from a whole reply. The device thread lives as long as the process: a thread per input
// cost more than the exchanges under test.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bus/bus.h"
#include "common/fuzz_support.h"
#include "devgate/vbus_wire.h"

namespace {

// The bus's wait when a device answers late, and how late it answers. The shortest wait the
// bus allows, and one input in 64: late answers cost real time.
constexpr int kLateWaitMs = 1;
constexpr int kLateMs = 2;

int listener = -1;
std::string socketPath;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void Listen() {
    socketPath = fuzz::ScratchFolder() + "/dev.hid";
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0 || socketPath.size() >= sizeof address.sun_path) {
        Fail("no socket for the device");
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        Fail("device socket cannot listen");
    }
}

bool SendAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t n = ::send(fd, bytes + sent, count - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// What the device answers to the next connection, and how many it has taken and finished.
struct DeviceScript {
    std::mutex mutex; //!< Protects every field.
    std::condition_variable changed;
    std::vector<std::uint8_t> answer;
    std::size_t split = 0;
    bool late = false;
    std::uint64_t accepted = 0;
    std::uint64_t served = 0;
};
DeviceScript device;

// Sends the answer (the part after split only after a pause longer than the bus's wait
// when late is set, so that requests time out and their replies arrive late), closes the
// sending side, and reads the requests until the station closes its end (so that the
// station never meets a reset connection mid-request).
void Serve(int fd, const std::vector<std::uint8_t>& answer, std::size_t split, bool late) {
    split = std::min(split, answer.size());
    if (SendAll(fd, answer.data(), split)) {
        if (late) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kLateMs));
        }
        SendAll(fd, answer.data() + split, answer.size() - split);
    }
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

[[noreturn]] void DeviceThread() {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            Fail("the device cannot accept");
        }
        std::vector<std::uint8_t> answer;
        std::size_t split = 0;
        bool late = false;
        {
            std::lock_guard<std::mutex> lock(device.mutex);
            ++device.accepted;
            answer = device.answer;
            split = device.split;
            late = device.late;
        }
        Serve(fd, answer, split, late);
        {
            std::lock_guard<std::mutex> lock(device.mutex);
            ++device.served;
        }
        device.changed.notify_all();
    }
}

bool ConnectionWaiting() {
    pollfd ready{listener, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
}

// Waits until the device has finished every connection the station made, so that the next
// input's answer never meets this input's connection. The station closed its ends first,
// so each one finishes at once; should one not, the input is a hang.
void WaitForTheDevice() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::unique_lock<std::mutex> lock(device.mutex);
    while (device.served != device.accepted || ConnectionWaiting()) {
        if (device.changed.wait_until(lock, std::min(giveUp, std::chrono::steady_clock::now() +
                                                                 std::chrono::milliseconds(1))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= giveUp) {
            Fail("the device never finished a connection");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Listen();
    // The closed side ends every wait; the bound is only there should that ever fail.
    devgate::SetVirtualBusTimeoutMs(1000);
    std::thread(DeviceThread).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const int operations = input.IntInRange(0, 8);
    std::vector<std::uint8_t> plan = input.Bytes(static_cast<std::size_t>(operations) * 2);
    plan.resize(static_cast<std::size_t>(operations) * 2, 0);
    // Late answers cost real time (every later request waits out the bus's bound too).
    const bool late = (input.Byte() & 63) == 63;
    const std::size_t split = input.U16();
    std::vector<std::uint8_t> answer = input.Rest();
    devgate::SetVirtualBusTimeoutMs(late ? kLateWaitMs : 1000);

    // The interface as the bus listed it: the identifiers of the device's first message
    // when it is an info reply, so that the open goes on to the reports.
    devgate::BusInterface interface;
    interface.bus = &devgate::VirtualBus();
    interface.openPath = socketPath;
    {
        std::vector<std::uint8_t> copy = answer;
        if (const auto message = vbus::TakeMessage(copy)) {
            if (const auto info = vbus::DecodeInfo(message->payload)) {
                interface.vid = info->vid;
                interface.pid = info->pid;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        device.answer = std::move(answer);
        device.split = split;
        device.late = late;
    }

    void* handle = devgate::VirtualBus().open(interface);
    if (handle != nullptr) {
        for (int op = 0; op < operations; ++op) {
            const std::uint8_t which = plan[static_cast<std::size_t>(op) * 2];
            const std::size_t length = 1 + plan[static_cast<std::size_t>(op) * 2 + 1] % 72;
            std::vector<std::uint8_t> report(length, 0x5A);
            report[0] = 20;
            switch (which % 4) {
            case 0: {
                const int result = devgate::VirtualBus().setFeature(handle, report.data(), length);
                if (result != 0 && result != 1) {
                    Fail("set feature result outside 0 and 1");
                }
                break;
            }
            case 1: {
                const std::vector<std::uint8_t> before = report;
                const int result = devgate::VirtualBus().getFeature(handle, report.data(), length);
                if (result == 0 && report != before) {
                    Fail("a failed get feature changed the report");
                }
                if (result == 1 && report[0] != 20) {
                    Fail("a report other than the one asked for was taken");
                }
                break;
            }
            case 2: {
                std::string text;
                devgate::VirtualBus().getString(handle, devgate::DeviceString::Product, text);
                break;
            }
            default:
                devgate::VirtualBus().getCapabilities(handle);
                break;
            }
        }
        devgate::VirtualBus().close(handle);
    }
    WaitForTheDevice();
    return 0;
}
