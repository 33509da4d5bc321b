// The bytes the I2C bridge sends back, in chunks as the port delivers them, through the
// frame parser with its raw frame, pending reply and receive ring; the grid size and
// whether a query waits may change between chunks, as they do between a query and an
// acquisition. The second half goes through ParseBridgeBytes, taking the bytes from a
// port's receive buffer as the station does.
//
// The parser may write only the first nNodes values of the node map it was given for a
// frame, only the reply's data bytes, and only the ring.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fuzz_support.h"
#include "link/records.h"
#include "link/serial/bridge_parser.h"
#include "link/serial/comm.h"
#include "link/serial/serial_bridge.h"
#include "link/usb_protocol.h"
#include "station_model/station_clock.h"

namespace {

constexpr std::int32_t kUntouched = 0x7EADBEEF;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void NoSleep(int) {}
void NoLine(const std::string&) {}

void CheckRing(const LinkContext& link) {
    if (link.nRingWrite < 0 || link.nRingWrite >= kRingWords || link.nRingRead < 0 ||
        link.nRingRead >= kRingWords) {
        Fail("ring index outside the ring");
    }
}

// A map of sentinels to fill from and compare with: a loop here would be instrumented for
// coverage and cost more than the parsing.
const NodeMap& UntouchedMap() {
    static const NodeMap* map = [] {
        auto* made = new NodeMap;
        made->fill(kUntouched);
        return made;
    }();
    return *map;
}

// The node map a chunked parse writes into: one heap block for the whole run (its bounds
// are checked as a fresh one's), filled anew for each input. A new map per input cost a
// fresh mapping of its 144 KB, page by page, more than the parsing.
NodeMap& ChunkFrame() {
    static NodeMap* map = new NodeMap;
    return *map;
}

void FillUntouched(NodeMap& map) {
    std::memcpy(map.data(), UntouchedMap().data(), sizeof map);
}

void CheckMapTail(const NodeMap& map, int highestNodes) {
    const std::size_t from = static_cast<std::size_t>(std::max(highestNodes, 0));
    if (std::memcmp(map.data() + from, UntouchedMap().data() + from,
                    (map.size() - from) * sizeof map[0]) != 0) {
        std::fprintf(stderr, "node past %d written, frames had at most %d nodes\n", highestNodes,
                     highestNodes);
        std::abort();
    }
}

// The parser on its own, with targets of the fuzzer's choice for every chunk.
void ParseInChunks(fuzz::InputReader& input, const std::vector<std::uint8_t>& bytes) {
    NodeMap* frame = &ChunkFrame();
    FillUntouched(*frame);
    auto reply = std::make_unique<BridgeReply>();
    auto link = std::make_unique<LinkContext>();
    BridgeParserState state;
    int highestNodes = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t chunk = 1 + input.Byte();
        const std::uint8_t steer = input.Byte();
        // Mostly small grids; sometimes the largest, a negative one or one past the map.
        int nodes = (steer & 0x0F) * (steer >> 4);
        switch (input.Byte() % 16) {
        case 0:
            nodes = -1;
            break;
        case 1:
            nodes = kNodeMapCapacity;
            break;
        case 2:
            nodes = kNodeMapCapacity + 1;
            break;
        default:
            break;
        }
        if (nodes >= 0 && nodes <= kNodeMapCapacity) {
            highestNodes = std::max(highestNodes, nodes);
        }
        BridgeParseTargets targets{frame, nodes, (steer & 1) ? reply.get() : nullptr, link.get()};
        const std::size_t count = std::min(chunk, bytes.size() - at);
        ParseBridgeChunk(state, bytes.data() + at, count, targets);
        at += count;
        CheckRing(*link);
        if (reply->wLength > kBridgeReplyDataSize) {
            Fail("reply longer than its record");
        }
        // A reader takes words as the query and the acquisition do.
        std::uint32_t word = 0;
        for (int taken = 0; taken < (steer >> 5) && TakeRingWord(*link, word); ++taken) {
        }
        CheckRing(*link);
    }
    CheckMapTail(*frame, highestNodes);
}

// The station's path: bytes arrive in the port's receive buffer and ParseBridgeBytes takes
// at most 2*X*Y + 50 of them per call into ext_nRawFrame and the ring.
void ParseFromPort(fuzz::InputReader& input, const std::vector<std::uint8_t>& bytes) {
    const int x = input.IntInRange(0, 40);
    const int y = input.IntInRange(0, 40);
    ext_stPanelInfo.nXSize = x;
    ext_stPanelInfo.nYSize = y;
    FillUntouched(ext_nRawFrame);
    nDeviceState = input.Bool() ? DEVICE_STATE_SERIAL : DEVICE_STATE_RUNNING;

    auto comm = std::make_unique<CComm>();
    auto link = std::make_unique<LinkContext>();
    link->pComm = comm.get();
    DiscardBridgeInput(*link); // the parser starts at a frame start
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t count = std::min<std::size_t>(1 + input.U16() % 512, bytes.size() - at);
        comm->AppendReceived(bytes.data() + at, count);
        at += count;
        // Sometimes the station falls behind, and the receive buffer's overflow rule shows.
        const int calls = input.IntInRange(0, 4);
        for (int call = 0; call < calls && comm->ReceivedCount() > 0; ++call) {
            ParseBridgeBytes(*link);
        }
        CheckRing(*link);
    }
    while (comm->ReceivedCount() > 0) {
        const int before = comm->ReceivedCount();
        ParseBridgeBytes(*link);
        if (comm->ReceivedCount() >= before) {
            Fail("ParseBridgeBytes took nothing from a non-empty buffer");
        }
    }
    CheckMapTail(ext_nRawFrame, x * y);
    link->pComm = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceOperator();
    SetStationClock({.sleep = &NoSleep});
    SetLinkDebugSink(&NoLine);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::size_t steering = input.U16() % 256;
    const std::vector<std::uint8_t> steer = input.Bytes(steering);
    const std::vector<std::uint8_t> bytes = input.Rest();
    fuzz::InputReader steerInput(steer.data(), steer.size());
    ParseInChunks(steerInput, bytes);
    ParseFromPort(steerInput, bytes);
    return 0;
}
