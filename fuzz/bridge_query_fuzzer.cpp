// The serial bridge's operations against a dongle that sends anything: a pseudo-terminal
// linked into a private virtual-bus folder as COM7, opened by OpenSerialBridge as the
// station opens a simulated dongle, with its receive thread. Each operation of the input's
// plan is a query (firmware version, panel size, another sub-code), a frame acquisition or
// a plain parse; the bytes the dongle sends for it arrive at the pause the input picks, so
// replies come early, late or never. The link's pauses cost nothing (they wait only for
// the receive thread to take the bytes).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/fuzz_support.h"
#include "link/records.h"
#include "link/serial/serial_bridge.h"
#include "link/usb_protocol.h"

namespace {

constexpr int kDonglePort = 7;

int master = -1;
LinkContext* dongleLink = nullptr;

// The bytes of the running operation, sent at the pause numbered feedAtPause.
std::vector<std::uint8_t> pending;
int feedAtPause = 0;
int pausesSeen = 0;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Takes what the station sent to the dongle, so that its writes never block.
void DrainMaster() {
    std::uint8_t sink[4096];
    while (::read(master, sink, sizeof sink) > 0) {
    }
}

// Sends the pending bytes and waits (bounded) until the receive thread has them.
void Feed() {
    if (pending.empty() || dongleLink->pComm == nullptr) {
        return;
    }
    const std::uint64_t target = dongleLink->pComm->TotalReceived() + pending.size();
    std::size_t sent = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (sent < pending.size() && std::chrono::steady_clock::now() < giveUp) {
        const ssize_t n = ::write(master, pending.data() + sent, pending.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            DrainMaster();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    pending.clear();
    while (dongleLink->pComm->TotalReceived() < target &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// The station's requests wait in the pty until they are read. A request is at most 10
// bytes and the pty holds kilobytes: taking them at every pause would be most of what an
// acquisition costs (a missing frame is asked for a hundred times), so they are taken at
// every 32nd pause, when bytes are fed and after each operation.
constexpr int kPausesPerDrain = 32;
int pausesSinceDrain = 0;

void Pause(int) {
    if (++pausesSinceDrain == kPausesPerDrain) {
        pausesSinceDrain = 0;
        DrainMaster();
    }
    if (pausesSeen++ == feedAtPause) {
        DrainMaster();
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
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        Fail("no pseudo-terminal");
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const std::string folder = fuzz::ScratchFolder();
    const std::string comLink = folder + "/COM" + std::to_string(kDonglePort);
    if (::symlink(::ptsname(master), comLink.c_str()) != 0) {
        Fail("no COM dongleLink");
    }
    ::setenv("DEVGATE_SIM_DIR", folder.c_str(), 1);
    dongleLink = new LinkContext;
    if (OpenSerialBridge(kDonglePort, *dongleLink) != 1) {
        Fail("the simulated dongle does not open");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceOperator();
    SetLinkSleep(&Pause);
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
        DrainMaster();
        CheckRecords();
    }
    return 0;
}
