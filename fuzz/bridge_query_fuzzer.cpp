// The serial bridge's operations against a dongle that sends anything: the bridge's port is
// the byte pipe in memory (CComm::OpenInMemory), taken by the link as OpenSerialBridge takes
// an opened port. Each operation of the input's plan is a query (firmware version, panel
// size, another sub-code), a frame acquisition or a plain parse; the bytes the dongle sends
// for it arrive, through the receive buffer's own path, at the pause the input picks, so
// replies come early, late or never. No system call per input: the link's pauses cost
// nothing and the station's requests go to a sink.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/fuzz_support.h"
#include "link/records.h"
#include "link/serial/serial_bridge.h"
#include "link/usb_protocol.h"
#include "station_model/station_clock.h"

namespace {

constexpr int kDonglePort = 7;

LinkContext* dongleLink = nullptr;

// The bytes of the running operation, sent at the pause numbered feedAtPause.
std::vector<std::uint8_t> pending;
int feedAtPause = 0;
int pausesSeen = 0;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

volatile std::uint8_t requestSink = 0;

// What the station sends to the dongle: read whole (a short request buffer shows), dropped.
void TakeRequest(const std::uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        requestSink = static_cast<std::uint8_t>(requestSink ^ bytes[i]);
    }
}

// Delivers the pending bytes as the receive thread would: in chunks of its read size.
void Feed() {
    if (pending.empty() || dongleLink->pComm == nullptr) {
        return;
    }
    for (std::size_t at = 0; at < pending.size(); at += CComm::kReadChunk) {
        const std::size_t count = std::min<std::size_t>(CComm::kReadChunk, pending.size() - at);
        dongleLink->pComm->AppendReceived(pending.data() + at, count);
    }
    pending.clear();
}

void Pause(int) {
    if (pausesSeen++ == feedAtPause) {
        Feed();
    }
}

void NoLine(const std::string&) {}

void CheckRecords() {
    if (!NodeGridFits(ext_stPanelInfo.nXSize, ext_stPanelInfo.nYSize)) {
        Fail("panel size taken that does not fit a node map");
    }
    const std::string& version = ext_stPanelInfo.strFwVersion;
    if (version.find('\0') != std::string::npos || version.size() > 95) {
        Fail("version text with a zero byte or past its buffer");
    }
    if (dongleLink->nRingWrite < 0 || dongleLink->nRingWrite >= kRingWords ||
        dongleLink->nRingRead < 0 || dongleLink->nRingRead >= kRingWords) {
        Fail("ring index outside the ring");
    }
}

void MakeDongle() {
    dongleLink = new LinkContext;
    auto port = std::make_unique<CComm>();
    port->OpenInMemory("COM" + std::to_string(kDonglePort), &TakeRequest);
    if (OpenSerialBridgeOver(std::move(port), kDonglePort, *dongleLink) != 1) {
        Fail("the in-memory dongle does not open");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceOperator();
    SetStationClock({.sleep = &Pause});
    SetLinkDebugSink(&NoLine);
    MakeDongle();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    ext_stPanelInfo.nXSize = input.IntInRange(0, 40);
    ext_stPanelInfo.nYSize = input.IntInRange(0, 40);
    ext_stPanelInfo.bPanelTooLarge = false;
    ext_stPanelInfo.strFwVersion.clear();
    nDeviceState = DEVICE_STATE_SERIAL;
    DiscardBridgeInput(*dongleLink);
    ClearBridgeRing(*dongleLink);

    const int operations = input.IntInRange(1, 4);
    for (int op = 0; op < operations && !input.Empty(); ++op) {
        const std::uint8_t which = input.Byte();
        feedAtPause = input.IntInRange(0, 3);
        pausesSeen = 0;
        pending = input.Bytes(input.U16() % 2048);
        switch (which % 5) {
        case 0:
            DongleQuery(*dongleLink, 0);
            break;
        case 1:
            DongleQuery(*dongleLink, 1);
            break;
        case 2:
            DongleQuery(*dongleLink, 2);
            break;
        case 3:
            AcquireFramesOverBridge(*dongleLink, 1 + (which >> 3) % 3, 1 + ((which >> 5) & 1));
            break;
        default:
            Feed();
            ParseBridgeBytes(*dongleLink);
            break;
        }
        pending.clear();
        CheckRecords();
    }
    return 0;
}
