// The library's virtual bus against a device that answers with any bytes, over the bus's
// stream seam: the connection's stream is in memory and hands out the fuzz bytes as the
// device's whole answer, then reports the far side closed. The station side opens the device
// (info request), then sets and gets feature reports as the input's plan says. Every call
// must come back, and a report is filled only from a whole reply. A late answer (the part
// after the split arrives once the request's wait has run out) is a receive whose time ran
// out: the same protocol code as over the socket, without a system call.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/virtual_bus.h"
#include "common/fuzz_support.h"
#include "devgate/vbus_wire.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

const std::string kSocketPath = "/fuzz/dev.hid";

// What the device answers to the next connection.
struct DeviceScript {
    std::vector<std::uint8_t> answer;
    std::size_t split = 0;
    bool late = false;
};
DeviceScript device;

// The device's side of one connection: the answer, in the pieces a socket would deliver,
// a wait that runs out at the split when the rest comes late, then the closed side.
class AnswerStream final : public devgate::VirtualBusStream {
public:
    explicit AnswerStream(const DeviceScript& script)
        : answer_(script.answer), split_(std::min(script.split, script.answer.size())),
          late_(script.late) {}

    bool Send(const std::vector<std::uint8_t>& bytes, Deadline) override {
        // The device reads every request whole (the station never meets a reset mid-request).
        sent_ += bytes.size();
        return true;
    }

    long Receive(std::uint8_t* buffer, std::size_t size, Deadline) override {
        if (late_ && at_ == split_ && !waitedAtSplit_) {
            waitedAtSplit_ = true;
            return -1;
        }
        const std::size_t end = at_ < split_ ? split_ : answer_.size();
        const std::size_t count = std::min(size, end - at_);
        if (count == 0) {
            return 0;
        }
        std::memcpy(buffer, answer_.data() + at_, count);
        at_ += count;
        return static_cast<long>(count);
    }

    // The device closes its sending side after its answer.
    bool PeerGone() const override { return at_ >= answer_.size(); }

private:
    const std::vector<std::uint8_t>& answer_;
    std::size_t split_;
    bool late_;
    std::size_t at_ = 0;
    std::size_t sent_ = 0;
    bool waitedAtSplit_ = false;
};

std::unique_ptr<devgate::VirtualBusStream> ConnectToTheDevice(const std::string& path) {
    if (path != kSocketPath) {
        Fail("a connection to another device");
    }
    return std::make_unique<AnswerStream>(device);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    devgate::SetVirtualBusConnector(&ConnectToTheDevice);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const int operations = input.IntInRange(0, 8);
    std::vector<std::uint8_t> plan = input.Bytes(static_cast<std::size_t>(operations) * 2);
    plan.resize(static_cast<std::size_t>(operations) * 2, 0);
    const bool late = (input.Byte() & 63) == 63;
    const std::size_t split = input.U16();
    std::vector<std::uint8_t> answer = input.Rest();

    // The interface as the bus listed it: the identifiers of the device's first message
    // when it is an info reply, so that the open goes on to the reports.
    devgate::BusInterface interface;
    interface.bus = &devgate::VirtualBus();
    interface.openPath = kSocketPath;
    {
        std::vector<std::uint8_t> copy = answer;
        if (const auto message = vbus::TakeMessage(copy)) {
            if (const auto info = vbus::DecodeInfo(message->payload)) {
                interface.vid = info->vid;
                interface.pid = info->pid;
            }
        }
    }
    device.answer = std::move(answer);
    device.split = split;
    device.late = late;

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
    return 0;
}
