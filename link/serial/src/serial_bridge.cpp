/*
 * Operates the bridge over one serial port: connects it, sends framed commands and polls for the
 * answers. BridgeState, one per process, owns the port, the parser's position and the reply being
 * waited for; a LinkContext holds a plain pointer to the port and the ring of markers. The public
 * operations take BridgeMutex and leave the work to helpers that expect it held. A query or an
 * acquisition sends its command, then alternates parsing, taking markers from the ring and short
 * sleeps until its marker shows up or its passes run out.
 */
#include "link/serial/serial_bridge.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "link/serial/bridge_parser.h"
#include "link/usb_protocol.h"
#include "station_model/operator_iface.h"

SerialPortSettings ext_stSerialPort;

namespace {

constexpr std::uint8_t kBridgeHeader[3] = {0xFF, 0x01, 0x31};
constexpr std::uint8_t kBridgeTrailer[2] = {0xFF, 0x04};
constexpr std::uint8_t kCommandRawFrame = 0x20;
constexpr std::uint8_t kCommandStopScan = 0x2F;
constexpr std::uint8_t kCommandQuery = 0x47;
constexpr std::uint8_t kCommandScanConfig = 0xE8;

// 101 passes with a 25 ms pause each limit the wait for a reply to about 2.5 s.
constexpr int kQueryPasses = 101;
constexpr int kQueryPauseMs = 25;
constexpr int kFramePauseMs = 20;
constexpr int kOpenSettleMs = 500;

// The serial link's own state: the one port, the parser and the pending query reply.
struct BridgeState {
    std::unique_ptr<CComm> pComm;
    LinkContext* pOwner = nullptr; // the LinkContext whose pComm points at the port
    BridgeParserState parser;
    BridgeReply* pPendingReply = nullptr;
    // Has room for the largest request ParseLocked makes: two bytes for each node of a full node
    // map, plus 50. The two sizes must change together.
    std::array<std::uint8_t, 2 * kNodeMapCapacity + 50> byScratch{};
};

BridgeState& State() {
    static BridgeState state;
    return state;
}

// NoPort and WriteFailed are kept apart because only a failed write brings up the message box.
enum class SendResult { Sent, NoPort, WriteFailed };

// Needs BridgeMutex held, so that the pieces of two frames cannot mix on the line. Stop scanning,
// without data, goes out as FF 01 31 2F FF 04. The first write that fails ends the call, so the
// bridge may have received part of a frame.
SendResult SendLocked(LinkContext& link, std::uint8_t command, const unsigned char* data,
                      int count) {
    CComm* comm = link.pComm;
    if (comm == nullptr || !comm->IsConnected())
        return SendResult::NoPort;
    if (count < 0 || (count > 0 && data == nullptr))
        return SendResult::WriteFailed;
    // One write per piece, as the bridge firmware has always been fed.
    if (comm->Write(kBridgeHeader, 3) == 0 || comm->Write(&command, 1) == 0)
        return SendResult::WriteFailed;
    for (int i = 0; i < count; ++i) {
        if (comm->Write(data + i, 1) == 0)
            return SendResult::WriteFailed;
    }
    return comm->Write(kBridgeTrailer, 2) == 1 ? SendResult::Sent : SendResult::WriteFailed;
}

void ShowWriteError(SendResult result) {
    if (result == SendResult::WriteFailed)
        Dialogs().MessageBox("ERROR");
}

// The result -1 makes the parser drop raw frames and the acquisition refuse to start.
int NodesOfGrid() {
    const int x = ext_stPanelInfo.nXSize;
    const int y = ext_stPanelInfo.nYSize;
    return NodeGridFits(x, y) ? x * y : -1;
}

void ParseLocked(LinkContext& link) {
    CComm* comm = link.pComm;
    const int state = nDeviceState;
    // In other device states the bytes are left in the port's buffer, not dropped.
    if (comm == nullptr || (state != DEVICE_STATE_SERIAL && state != DEVICE_STATE_RUNNING))
        return;
    BridgeState& bridge = State();
    const int nodes = NodesOfGrid();
    // A 10 x 10 grid asks for 250 bytes. A grid that does not fit counts as 0 nodes and still asks
    // for 50, so query replies get through and can correct the size.
    const int wanted = 2 * std::max(nodes, 0) + 50;
    const int taken = comm->TakeReceived(wanted, bridge.byScratch.data());
    if (taken <= 0)
        return;
    // The bytes taken can end in the middle of a frame; bridge.parser keeps the place for the next
    // call.
    ParseBridgeChunk(bridge.parser, bridge.byScratch.data(), static_cast<std::size_t>(taken),
                     BridgeParseTargets{&ext_nRawFrame, nodes, bridge.pPendingReply, &link});
}

// Also fine with no port open. The port is closed and its thread joined first, then the plain
// pointers to it are cleared, and only then is the object deleted.
void CloseLocked(LinkContext& link) {
    BridgeState& bridge = State();
    if (bridge.pComm)
        bridge.pComm->Close();
    // The context that opened the port may be another one than link, and its pointer would dangle
    // after the reset below.
    if (bridge.pOwner != nullptr && bridge.pOwner->pComm == bridge.pComm.get())
        bridge.pOwner->pComm = nullptr;
    if (link.pComm == bridge.pComm.get())
        link.pComm = nullptr;
    bridge.pComm.reset();
    bridge.pOwner = nullptr;
    // A new port must not continue a frame that the old one left half received.
    bridge.parser = BridgeParserState{};
}

// The bytes 'A' 'B' 'C' 05 12 34 21 30 (hex after the letters) give "ABC05_12.34_2.1_3.0": the
// fourth byte is printed in decimal, the next two in hex, and the last two are split into their
// upper and lower four bits.
std::string FormatBridgeVersion(const BridgeReply& reply) {
    const auto& d = reply.byData;
    char text[96];
    std::snprintf(text, sizeof text, "%c%c%c%02d_%02x.%02x_%d.%d_%d.%d", d[0], d[1], d[2], d[3],
                  d[4], d[5], d[6] >> 4, d[6] & 0x0F, d[7] >> 4, d[7] & 0x0F);
    return text; // a zero byte from the controller ends the text
}

// The pending reply exists only while its query runs, whatever way the query ends.
class PendingReply {
public:
    // Create it with BridgeMutex held and one at a time: the parser knows a single pending reply,
    // and the destructor of a second one would clear the pointer of the first.
    PendingReply() : reply_(std::make_unique<BridgeReply>()) {
        State().pPendingReply = reply_.get();
    }
    // Runs before reply_ is freed, so the parser cannot be left with a pointer to freed memory.
    ~PendingReply() { State().pPendingReply = nullptr; }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    const BridgeReply& Reply() const { return *reply_; }

private:
    std::unique_ptr<BridgeReply> reply_;
};

} // namespace

std::recursive_mutex& BridgeMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {
int TakeOpenedBridge(std::unique_ptr<CComm> comm, int chosen, LinkContext& link);
} // namespace

int OpenSerialBridge(int port, LinkContext& link) {
    std::lock_guard lock(BridgeMutex());
    int chosen = port;
    std::string device;
    if (port < 0) {
        FindSerialPorts();
        const std::vector<SerialPortEntry> list = SerialPortList();
        // Searching from the back finds the last adapter: with ports 0 (built in), 3 and 5
        // (adapters), 5 is taken.
        const auto last = std::find_if(list.rbegin(), list.rend(),
                                       [](const SerialPortEntry& entry) { return entry.bAdapter; });
        if (last == list.rend()) {
            // No bridge anywhere: the station says so instead of waiting on a built-in port.
            CloseLocked(link);
            nDeviceState = DEVICE_STATE_NONE;
            ext_stPanelInfo.strStatus = "I2C Disconnect";
            return 0;
        }
        chosen = last->nPort;
        device = last->strDevice;
    } else {
        device = SerialDeviceForPort(port);
    }

    // The old port goes before the new one is opened: CComm holds its device exclusively, so
    // reconnecting to the same device would otherwise fail.
    CloseLocked(link);
    auto comm = std::make_unique<CComm>();
    SerialPortSettings settings = ext_stSerialPort;
    settings.byPort = static_cast<std::uint8_t>(chosen);
    // An unknown port number gives an empty device name and ends here too. The new CComm is still
    // local, so it is deleted on return and no context ever points to it.
    if (device.empty() || comm->Open(device, settings) == 0) {
        nDeviceState = DEVICE_STATE_NONE;
        ext_stPanelInfo.strStatus = "I2C Disconnect";
        return 0;
    }
    return TakeOpenedBridge(std::move(comm), chosen, link);
}

int OpenSerialBridgeOver(std::unique_ptr<CComm> comm, int port, LinkContext& link) {
    std::lock_guard lock(BridgeMutex());
    CloseLocked(link);
    return TakeOpenedBridge(std::move(comm), port, link);
}

namespace {

// The rest of an open once the port is open: under the bridge's lock.
int TakeOpenedBridge(std::unique_ptr<CComm> comm, int chosen, LinkContext& link) {
    SerialPortSettings settings = ext_stSerialPort;
    settings.byPort = static_cast<std::uint8_t>(chosen);
    ext_stSerialPort.byPort = settings.byPort;
    BridgeState& bridge = State();
    bridge.pComm = std::move(comm);
    bridge.pOwner = &link;
    bridge.parser = BridgeParserState{};
    // The context only borrows the port; BridgeState owns it, and CloseLocked takes the pointer
    // back.
    link.pComm = bridge.pComm.get();

    LinkSleep(kOpenSettleMs);
    ClearRing(link);
    char line[96];
    std::snprintf(line, sizeof line, "Serial port is connected sucessfully! (115200-n-8-1) Com%d\n",
                  chosen);
    LinkDebugLine(line);
    // Set after the pause and the ring reset; ParseLocked takes no bytes unless the state is this
    // one or DEVICE_STATE_RUNNING.
    nDeviceState = DEVICE_STATE_SERIAL;
    bDeviceArrived = true;
    ext_stPanelInfo.strStatus = "Test Ready";
    return 1;
}

} // namespace

void CloseSerialBridge(LinkContext& link) {
    std::lock_guard lock(BridgeMutex());
    CloseLocked(link);
}

int SendBridgeCommand(LinkContext& link, std::uint8_t command, const unsigned char* data,
                      int count) {
    SendResult result;
    {
        // The inner block ends the lock before ShowWriteError runs, so an open message box does
        // not block the other bridge operations.
        std::lock_guard lock(BridgeMutex());
        result = SendLocked(link, command, data, count);
    }
    ShowWriteError(result);
    return result == SendResult::Sent ? 1 : 0;
}

void ParseBridgeBytes(LinkContext& link) {
    std::lock_guard lock(BridgeMutex());
    ParseLocked(link);
}

void ClearBridgeRing(LinkContext& link) {
    std::lock_guard lock(BridgeMutex());
    ClearRing(link);
}

void DiscardBridgeInput(LinkContext& link) {
    std::lock_guard lock(BridgeMutex());
    if (link.pComm != nullptr)
        link.pComm->DiscardReceived();
    // Resetting the position is enough: a node counter left over from a half-received frame is put
    // right when the next raw frame starts.
    State().parser.nPos = 0;
}

bool DongleQuery(LinkContext& link, int subCode) {
    SendResult sent = SendResult::Sent;
    bool tooLarge = false;
    bool result = false;
    {
        // Held through all the waiting passes, so other bridge operations wait until the query
        // ends.
        std::lock_guard lock(BridgeMutex());
        const PendingReply pending;
        // The sub-code goes low byte first: sub-code 1 is sent as 04 00 01 00.
        const unsigned char request[4] = {0x04, 0x00, static_cast<unsigned char>(subCode & 0xFF),
                                          static_cast<unsigned char>((subCode >> 8) & 0xFF)};
        sent = SendLocked(link, kCommandQuery, request, 4);
        bool complete = false;
        // The first parse comes right after the send, the pauses between later ones. When the send
        // failed the loop is skipped and the query ends as unanswered.
        for (int pass = 0; sent == SendResult::Sent && pass < kQueryPasses; ++pass) {
            ParseLocked(link);
            std::uint32_t word = 0;
            // Markers of other kinds are taken out and ignored. kRingStop ends only this pass's
            // reading, not the query.
            while (!complete && TakeRingWord(link, word) && word != kRingStop)
                complete = word == kRingReply;
            if (complete)
                break;
            LinkSleep(kQueryPauseMs);
        }
        const BridgeReply& reply = pending.Reply();
        if (!complete) {
            LinkDebugLine("No response from dongle!\nPlease, Check the usb cable.\n");
        } else if (subCode == 0) {
            if (reply.wStatus != kBridgeStatusNoAnswer) {
                ext_stPanelInfo.strFwVersion = FormatBridgeVersion(reply);
                LinkDebugLine("Read F/W Version From Device.\n Device's current F/W version is " +
                              ext_stPanelInfo.strFwVersion + "\n");
                result = true;
            }
        } else if (subCode == 1) {
            if (reply.wStatus != kBridgeStatusNoAnswer) {
                const auto& d = reply.byData;
                // Both sizes come low byte first: 2C 01 is 44 + 256 = 300.
                const int x = d[0] | (d[1] << 8);
                const int y = d[2] | (d[3] << 8);
                if (NodeGridFits(x, y)) {
                    ext_stPanelInfo.nXSize = x;
                    ext_stPanelInfo.nYSize = y;
                    ext_stPanelInfo.bPanelTooLarge = false;
                } else {
                    // The old size stays in force, but this flag makes AcquireFramesOverBridge
                    // refuse until a later query returns a size that fits.
                    ext_stPanelInfo.bPanelTooLarge = true;
                    tooLarge = true;
                }
                char line[48];
                std::snprintf(line, sizeof line, "X : %d, Y : %d\n", x, y);
                LinkDebugLine(line);
            }
            result = true;
        } else {
            // For other sub-codes the result says only that a reply came; its data goes away with
            // the pending reply.
            result = true;
        }
    }
    ShowWriteError(sent);
    if (tooLarge) {
        Panel().AppendMessage("Panel larger than the node map (" +
                              std::to_string(kNodeMapCapacity) + " nodes): size not taken\r\n");
    }
    return result;
}

int AcquireFramesOverBridge(LinkContext& link, int scanMode, int frames) {
    SendResult sent = SendResult::Sent;
    int result = BRIDGE_ACQUIRE_OK;
    {
        std::lock_guard lock(BridgeMutex());
        const int nodes = NodesOfGrid();
        // Checked before the first command, so a refused acquisition leaves the bridge's scanning
        // as it was.
        if (nodes < 0 || ext_stPanelInfo.bPanelTooLarge)
            return BRIDGE_ACQUIRE_TOO_LARGE;
        sent = SendLocked(link, kCommandStopScan, nullptr, 0);
        if (sent == SendResult::Sent) {
            LinkSleep(kFramePauseMs);
            // The scan is stopped first, then old markers, unparsed bytes and a half-parsed frame
            // are dropped, and only then is the new configuration sent. In another order, data
            // from the old scan mode could pass for the new one.
            ClearRing(link);
            // Frames still on their way belong to the previous scan configuration.
            if (link.pComm != nullptr)
                link.pComm->DiscardReceived();
            State().parser.nPos = 0;
            LinkSleep(kFramePauseMs);
            const unsigned char config[5] = {0x05, 0x00, 0x00, 0x00,
                                             static_cast<unsigned char>(scanMode)};
            sent = SendLocked(link, kCommandScanConfig, config, 5);
        }
        // 2000 ms at 20 ms a pass makes 100 passes, so one frame can be requested up to 100 times.
        const int passes = kBridgeFrameWaitMs / kFramePauseMs;
        for (int frame = 0; sent == SendResult::Sent && frame < frames; ++frame) {
            bool done = false;
            for (int pass = 0; !done && pass < passes; ++pass) {
                // Only a marker that follows this request counts.
                std::uint32_t word = 0;
                while (TakeRingWord(link, word)) {
                }
                sent = SendLocked(link, kCommandRawFrame, nullptr, 0);
                if (sent != SendResult::Sent)
                    break;
                // What arrives during the 20 ms pause is parsed in the next pass, after that pass
                // has sent its own request.
                ParseLocked(link);
                // Stops at the first raw-frame marker and discards the other words before it.
                while (!done && TakeRingWord(link, word))
                    done = word == kRingRawFrame;
                if (!done)
                    LinkSleep(kFramePauseMs);
            }
            // A failed send skips this branch, so ext_nRawFrame is zeroed only when the bridge
            // took the requests but no frame came. Zeroing keeps a partly written frame from being
            // taken for a measurement, and the remaining frames are not tried.
            if (sent == SendResult::Sent && !done) {
                std::fill_n(ext_nRawFrame.begin(), nodes, 0);
                LinkDebugLine("raw data - fail Count 1\n");
                result = BRIDGE_ACQUIRE_NO_FRAME;
                break;
            }
        }
    }
    ShowWriteError(sent);
    // A failed send takes precedence over the value in result, which is still BRIDGE_ACQUIRE_OK at
    // that point.
    if (sent != SendResult::Sent)
        return BRIDGE_ACQUIRE_NO_LINK;
    return result;
}
