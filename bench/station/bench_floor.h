// The exchange floor: the wire messages of one controller exchange over a bare Unix socket
// pair to a trivial answering process, the yardstick of the exchange figures
// (bench_exchange) and of the largest run's overhead per exchange (bench_runs).
#pragma once

#include <sys/socket.h>

#include "bench_support.h"
#include "devgate/vbus_wire.h"

namespace kovbench {

constexpr std::uint16_t kVid = 0x2B47;
constexpr std::uint16_t kPid = 0x3011;
constexpr std::size_t kReportSize = 64;

inline bool ReadExactly(int fd, std::uint8_t* bytes, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::recv(fd, bytes + got, length - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

inline bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The trivial device: answers info, set-feature and get-feature requests of one
// connection, as they come in, until it closes. It reads whatever has arrived in one call,
// as kovsim does, so that the floor pays no more system calls than a real device.
inline void AnswerConnection(int fd) {
    vbus::DeviceInfo info;
    info.vid = kVid;
    info.pid = kPid;
    info.instance = "ECHO-1";
    const std::vector<std::uint8_t> infoReply = vbus::EncodeInfo(info);
    const std::uint8_t accepted = 1;
    const std::vector<std::uint8_t> setReply = vbus::Encode(vbus::kSetFeatureReply, &accepted, 1);
    std::vector<std::uint8_t> getReplyPayload(1 + kReportSize, 0);
    getReplyPayload[0] = 1;
    getReplyPayload[1] = 20;
    getReplyPayload[2] = 214;
    const std::vector<std::uint8_t> getReply =
        vbus::Encode(vbus::kGetFeatureReply, getReplyPayload);
    std::vector<std::uint8_t> pending;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        pending.insert(pending.end(), chunk, chunk + n);
        while (std::optional<vbus::Message> message = vbus::TakeMessage(pending)) {
            const std::vector<std::uint8_t>* answer = nullptr;
            if (message->kind == vbus::kInfoRequest)
                answer = &infoReply;
            else if (message->kind == vbus::kSetFeature)
                answer = &setReply;
            else if (message->kind == vbus::kGetFeature && message->payload.size() == 3)
                answer = &getReply;
            if (answer == nullptr || !WriteAll(fd, answer->data(), answer->size()))
                return;
        }
    }
}

inline std::vector<std::uint8_t> RawBlockRequest() {
    std::vector<std::uint8_t> packet(63, 0);
    packet[0] = 214; // USB_CMD_GET_RAW_BLOCK at column 0, row 0 of a 20 x 20 frame
    packet[3] = 20;
    packet[4] = 20;
    return packet;
}

// The set-feature carrying a raw block request and the get-feature of its answer.
struct FloorMessages {
    std::vector<std::uint8_t> setMessage;
    std::vector<std::uint8_t> getMessage;
    FloorMessages() {
        std::vector<std::uint8_t> report(kReportSize, 0);
        report[0] = 20;
        const std::vector<std::uint8_t> request = RawBlockRequest();
        std::copy(request.begin(), request.end(), report.begin() + 1);
        setMessage = vbus::Encode(vbus::kSetFeature, report);
        std::vector<std::uint8_t> getPayload{20};
        vbus::PutU16(getPayload, static_cast<std::uint16_t>(kReportSize));
        getMessage = vbus::Encode(vbus::kGetFeature, getPayload);
    }
};

// One exchange as the library puts it on the wire, by hand.
inline bool BareExchange(int fd, const FloorMessages& messages, std::uint8_t* reply) {
    std::uint8_t accepted[vbus::kHeaderSize + 1];
    return WriteAll(fd, messages.setMessage.data(), messages.setMessage.size()) &&
           ReadExactly(fd, accepted, sizeof accepted) &&
           WriteAll(fd, messages.getMessage.data(), messages.getMessage.size()) &&
           ReadExactly(fd, reply, vbus::kHeaderSize + 1 + kReportSize);
}

// The floor's mean exchange time in microseconds, measured for about the given time
// against a child answering process; nothing when it could not be measured.
inline std::optional<double> MeasureFloorUs(std::chrono::milliseconds duration) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(fds[0]);
        AnswerConnection(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    const FloorMessages messages;
    std::uint8_t reply[vbus::kHeaderSize + 1 + kReportSize];
    bool ok = true;
    for (int warmUp = 0; ok && warmUp < 200; ++warmUp)
        ok = BareExchange(fds[0], messages, reply);
    long exchanges = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + duration;
    while (ok && std::chrono::steady_clock::now() < end) {
        for (int i = 0; ok && i < 100; ++i)
            ok = BareExchange(fds[0], messages, reply);
        exchanges += 100;
    }
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ok || exchanges == 0)
        return std::nullopt;
    return us / static_cast<double>(exchanges);
}

} // namespace kovbench
