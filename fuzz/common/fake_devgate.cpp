#include "fake_devgate.h"

#include <algorithm>
#include <cstring>

#include "devgate/devgate.h"

namespace fuzz {

namespace {

std::vector<std::uint8_t> replyFeed;
std::size_t feedAt = 0;
std::size_t readsServed = 0;
std::size_t writesSeen = 0;
bool leavesAtEnd = false;

constexpr std::size_t kRecordBytes = 64;

// The control byte of the record the next read takes, or nothing when the feed is empty.
bool NextControl(std::uint8_t& control) {
    if (feedAt >= replyFeed.size()) {
        return false;
    }
    control = replyFeed[feedAt];
    return true;
}

unsigned char packetSink[63];

int Write(const unsigned char* packet) {
    // A copy of the whole packet: the sanitizer checks the request buffer's 63 bytes, and no
    // instrumented loop runs per byte.
    std::memcpy(packetSink, packet, sizeof packetSink);
    ++writesSeen;
    std::uint8_t control = 0;
    if (NextControl(control) && (control & 2) != 0) {
        // The failed write consumes its record: the controller never saw the request.
        feedAt += kRecordBytes;
        return 0;
    }
    return 1;
}

} // namespace

void SetReplyFeed(std::vector<std::uint8_t> feed, bool leaves) {
    replyFeed = std::move(feed);
    leavesAtEnd = leaves;
    feedAt = 0;
    readsServed = 0;
    writesSeen = 0;
}

std::size_t ReadsServed() {
    return readsServed;
}

std::size_t WritesSeen() {
    return writesSeen;
}

} // namespace fuzz

using fuzz::feedAt;
using fuzz::replyFeed;

// Reads the whole 63-byte packet, so that a shorter request buffer shows as a fault.
DEVGATE_API int DG_Write63(const unsigned char* packet) {
    return fuzz::Write(packet);
}

DEVGATE_API int DG_Write63_NoDelay(const unsigned char* packet) {
    return fuzz::Write(packet);
}

int fuzz::FeedWrite63(const std::uint8_t* packet) {
    return fuzz::Write(packet);
}

int fuzz::FeedRead64(std::uint8_t* buffer) {
    return DG_Read64(buffer);
}

int fuzz::FeedDeviceLeft() {
    return DG_DeviceLeft();
}

DEVGATE_API int DG_DeviceLeft(void) {
    return fuzz::leavesAtEnd && feedAt >= replyFeed.size() ? 1 : 0;
}

DEVGATE_API int DG_Read64(unsigned char* buffer) {
    std::uint8_t control = 0;
    if (!fuzz::NextControl(control)) {
        return 0;
    }
    const std::size_t start = feedAt + 1;
    feedAt += fuzz::kRecordBytes;
    if ((control & 1) != 0) {
        return 0; // a failed read leaves the buffer untouched
    }
    ++fuzz::readsServed;
    // One copy of the record's bytes, not a loop: each iteration of an instrumented loop
    // costs more than the exchange around it.
    unsigned char report[64] = {};
    report[0] = 20;
    if (start < replyFeed.size()) {
        std::memcpy(report + 1, replyFeed.data() + start,
                    std::min<std::size_t>(63, replyFeed.size() - start));
    }
    std::memcpy(buffer, report, sizeof report);
    return 1;
}

DEVGATE_API int DG_GetPID() {
    return 0x0101;
}
