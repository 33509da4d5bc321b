#include "link/usb_protocol.h"
#include "station_model/trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "devgate/devgate.h"
#include "station_model/operator_iface.h"
#include "station_model/station_clock.h"

namespace {

// Reads of the reply waits, counted from the first read.
constexpr int kRawHoldReads = 102;
constexpr int kTestModeReads = 102;
constexpr int kTestModeWaitReads = 502;
constexpr int kTestModeReadPauseMs = 20;
constexpr int kPumpBudgetMs = 2;

// Reply [2] of the controller's acknowledgement: of a test mode set, of a raw frame hold.
constexpr std::uint8_t kTestModeAck = 4;
constexpr std::uint8_t kRawHoldAck = 3;

// Raw node values per USB_CMD_GET_RAW_BLOCK reply: 60 payload bytes from reply [2].
constexpr int kValuesPerRawPacket = 30;

void DefaultSleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void DefaultDebugSink(const std::string& line) {
    DebugTraceText(line);
}

using Clock = std::chrono::steady_clock;

// The slowest successful write or read since the watch was re-armed, and whether it was
// told already.
std::atomic<int> slowestReplyMs{0};
std::atomic<bool> slowReplyTold{false};

void NoteTransferTime(Clock::time_point started) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    const int ms = static_cast<int>(std::min<long long>(elapsed, 1 << 30));
    int seen = slowestReplyMs.load();
    while (ms > seen && !slowestReplyMs.compare_exchange_weak(seen, ms)) {
    }
}

int DevgateWrite63(const std::uint8_t* request) {
    return DG_Write63(request);
}
int DevgateWrite63NoDelay(const std::uint8_t* request) {
    return DG_Write63_NoDelay(request);
}
int DevgateRead64(std::uint8_t* reply) {
    return DG_Read64(reply);
}
int DevgateDeviceLeft() {
    return DG_DeviceLeft();
}
constexpr UsbTransport kDevgateTransport{&DevgateWrite63, &DevgateWrite63NoDelay, &DevgateRead64,
                                         true, &DevgateDeviceLeft};
std::atomic<const UsbTransport*> transport{&kDevgateTransport};

// The transfers, timed: only one that succeeded tells how fast the controller is (a failed
// one took the bus's time-out, which says nothing of the controller's pace).
int TimedWrite63(const std::uint8_t* request, bool pause) {
    const UsbTransport& t = *transport.load();
    if (!t.bTimed)
        return pause ? t.write63(request) : t.write63NoDelay(request);
    const Clock::time_point started = Clock::now();
    const int written = pause ? t.write63(request) : t.write63NoDelay(request);
    if (written)
        NoteTransferTime(started);
    return written;
}

int TimedRead64(std::uint8_t* reply) {
    const UsbTransport& t = *transport.load();
    if (!t.bTimed)
        return t.read64(reply);
    const Clock::time_point started = Clock::now();
    const int read = t.read64(reply);
    if (read)
        NoteTransferTime(started);
    return read;
}

bool TransportDeviceLeft() {
    const UsbTransport& t = *transport.load();
    return t.deviceLeft != nullptr && t.deviceLeft() != 0;
}

std::atomic<MessagePumpFn> pumpHook{nullptr};
std::atomic<LinkDebugSinkFn> debugHook{nullptr};

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a bounded buffer. A %c of a zero byte writes a terminator, so the text
// ends there: that is how version texts built from controller bytes are cut.
std::string Printf(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0)
        return {};
    return std::string(buffer); // up to the first zero byte
}

UsbRequest MakeRequest(std::uint8_t code) {
    UsbRequest request{};
    request[0] = code;
    return request;
}

// The reply buffer starts as a copy of the request: the wait loops below look at it after
// a failed read and then see the request (or an older reply), never a fresh zero buffer.
UsbReply SeedReply(const UsbRequest& request) {
    UsbReply reply{};
    std::copy(request.begin(), request.end(), reply.begin());
    return reply;
}

int Write(const UsbRequest& request, bool pause) {
    return TimedWrite63(request.data(), pause);
}

// The controller keeps its reply until the next command, so a refused read of an
// identification reply is read once more: one refused transfer must not leave a healthy
// controller with no version (the boot loader check would then compare "-").
int ReadIdentificationReply(std::uint8_t* reply) {
    if (TimedRead64(reply))
        return 1;
    LinkDebugLine("identification reply refused, reading it again\n");
    return TimedRead64(reply);
}

// An identification exchange: the write, then the read with its one retry.
int IdentificationExchange(const UsbRequest& request, UsbReply& reply) {
    std::lock_guard lock(ExchangeMutex());
    if (!Write(request, true))
        return EXCHANGE_WRITE_FAILED;
    return ReadIdentificationReply(reply.data()) ? EXCHANGE_OK : EXCHANGE_READ_FAILED;
}

bool BytesAre(const UsbReply& reply, int from, const char* text) {
    for (int i = 0; text[i] != '\0'; ++i) {
        if (reply[static_cast<std::size_t>(from + i)] != static_cast<std::uint8_t>(text[i]))
            return false;
    }
    return true;
}

void SetReadyMode(LinkContext& link) {
    link.nMode = 1;
    nDeviceState = DEVICE_STATE_READY;
    ext_stPanelInfo.strStatus = "Test Ready";
}

void SetDfuMode(LinkContext& link, int mode) {
    link.nMode = mode;
    nDeviceState = DEVICE_STATE_DFU;
    ext_stPanelInfo.strStatus = "USB : DFU";
}

// Shared by SetTestMode and SetTestModeWait: the write, then, when the controller
// answers this command, up to maxReads reads for reply [2] = 4, for kTestModeReplyWaitMs at
// most, ending at the first failed read once the controller has left the bus. The plain
// variant pauses 20 ms between reads; the pumping variant processes the station's events
// before each.
int SetTestModeWith(std::uint8_t mode, std::uint8_t option, int maxReads, bool pumpEachRead,
                    bool* gaveUp) {
    UsbRequest request = MakeRequest(USB_CMD_SET_TEST_MODE);
    request[1] = mode;
    request[2] = option;
    std::unique_lock lock(ExchangeMutex());
    const int written = Write(request, false);
    if (!WaitsForReply())
        return written;
    // The buffer holds the request until a read succeeds; request [2] is the option, which
    // the station never sends as 4, so a failed read is never taken for the answer.
    UsbReply reply = SeedReply(request);
    const long long since = StationNowMs();
    // The lock is held for each read only, not across the pauses between them: a controller
    // that has gone keeps this wait going for seconds, and the window thread's device
    // notices (the open that follows a removal) must not wait behind it.
    auto pauseUnlocked = [&lock](auto&& pause) {
        lock.unlock();
        pause();
        lock.lock();
    };
    for (int reads = 0;;) {
        if (pumpEachRead)
            pauseUnlocked([] { PumpMessagesBriefly(); });
        const int read = TimedRead64(reply.data());
        ++reads;
        if (read && reply[2] == kTestModeAck)
            return 1;
        if (reads >= maxReads)
            break;
        if (!read && TransportDeviceLeft()) {
            LinkDebugLine("test mode - the controller has left the bus\r\n");
            break;
        }
        if (StationNowMs() - since >= kTestModeReplyWaitMs) {
            LinkDebugLine(Printf("test mode - no answer in %d ms\r\n", kTestModeReplyWaitMs));
            break;
        }
        if (!pumpEachRead) {
            pauseUnlocked([] { LinkSleep(kTestModeReadPauseMs); });
            LinkDebugLine(Printf("nReadCnt=%d\r\n", reads));
        }
    }
    *gaveUp = true;
    return 0;
}

} // namespace

std::recursive_mutex& ExchangeMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

int Exchange(const std::uint8_t* request, std::uint8_t* reply, bool pause) {
    std::lock_guard lock(ExchangeMutex());
    const int written = TimedWrite63(request, pause);
    if (!written)
        return EXCHANGE_WRITE_FAILED;
    return TimedRead64(reply) ? EXCHANGE_OK : EXCHANGE_READ_FAILED;
}

int WriteRequest(const std::uint8_t* request, bool pause) {
    std::lock_guard lock(ExchangeMutex());
    return TimedWrite63(request, pause);
}

int ReadReply(std::uint8_t* reply) {
    std::lock_guard lock(ExchangeMutex());
    return TimedRead64(reply);
}

void SetUsbTransport(const UsbTransport* table) {
    transport = table != nullptr ? table : &kDevgateTransport;
}

bool ControllerLeftTheBus() {
    std::lock_guard lock(ExchangeMutex());
    return TransportDeviceLeft();
}

void RearmSlowReplyWatch() {
    slowestReplyMs = 0;
    slowReplyTold = false;
}

bool TakeSlowReplyNotice(int& milliseconds) {
    const int slowest = slowestReplyMs.load();
    if (slowest <= kSlowReplyMs || slowReplyTold.exchange(true))
        return false;
    milliseconds = slowest;
    return true;
}

std::string SlowReplyMessage(int milliseconds) {
    return Printf("controller replies slowly: %d ms (over %d ms)\r\n", milliseconds, kSlowReplyMs);
}

void LinkSleep(int ms) {
    StationSleep(ms);
}

void SetMessagePump(MessagePumpFn pump) {
    pumpHook = pump;
}

void PumpMessagesBriefly() {
    const MessagePumpFn pump = pumpHook.load();
    (pump ? pump : DefaultSleep)(kPumpBudgetMs);
}

void SetLinkDebugSink(LinkDebugSinkFn sink) {
    debugHook = sink;
}

void LinkDebugLine(const std::string& line) {
    const LinkDebugSinkFn sink = debugHook.load();
    (sink ? sink : DefaultDebugSink)(line);
}

std::string FormatFwVersion1(const UsbReply& r) {
    return Printf("%c%c%c%02d_%02x.%02x_%d.%d_%d.%d", r[2], r[3], r[4], r[5], r[6], r[7], r[8] >> 4,
                  r[8] & 0x0F, r[9] >> 4, r[9] & 0x0F);
}

std::string FormatFwVersionEx(const UsbReply& r) {
    return Printf("%c%c%c%02d_%02x.%02x_%d.%d.%d_%d.%d.%d", r[12], r[13], r[14], r[15], r[18],
                  r[19], r[20], r[21], r[22], r[23], r[24], r[25]);
}

std::string FormatBootVersion(const UsbReply& r) {
    return Printf("%c%c%c%c_%02d_v%d.%d.%d", r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11]);
}

bool WaitsForReply() {
    return !ext_stPanelInfo.bTwoChip &&
           (ext_stPanelInfo.nFwMajor > 1 || ext_stPanelInfo.nFwMinor >= 5);
}

void GetPanelInfo() {
    const UsbRequest request = MakeRequest(USB_CMD_GET_PANEL_INFO);
    UsbReply reply = SeedReply(request);
    if (IdentificationExchange(request, reply) != EXCHANGE_OK)
        return;
    const int x = reply[2];
    const int y = reply[3];
    if (!NodeGridFits(x, y)) {
        // A NodeMap holds 36008 nodes; every panel test indexes X x Y of it. Such a panel
        // cannot be tested, so its size is not taken and acquisition refuses to read.
        ext_stPanelInfo.bPanelTooLarge = true;
        const std::string text = Printf("Panel size %d x %d exceeds the node map (%d nodes)\r\n", x,
                                        y, kNodeMapCapacity);
        LinkDebugLine(text);
        Panel().AppendMessage(text);
        return;
    }
    ext_stPanelInfo.bPanelTooLarge = false;
    ext_stPanelInfo.nXSize = x;
    ext_stPanelInfo.nYSize = y;
    ext_stPanelInfo.nXSizeMaster = 0;
    ext_stPanelInfo.nXSizeSlave = 0;
    if (ext_stPanelInfo.bTwoChip) {
        ext_stPanelInfo.nXSizeMaster = reply[4];
        ext_stPanelInfo.nXSizeSlave = reply[2] - reply[4];
    }
    for (std::size_t i = 0; i < ext_stPanelInfo.nPanelParams.size(); ++i)
        ext_stPanelInfo.nPanelParams[i] = reply[6 + i];
    LinkDebugLine(Printf("%d, %d ", x, y));
}

int GetDeviceMode(LinkContext& link, std::uint8_t target) {
    UsbRequest request = MakeRequest(USB_CMD_GET_MODE);
    request[1] = target;
    UsbReply reply = SeedReply(request);
    if (Exchange(request.data(), reply.data(), true) != EXCHANGE_OK)
        return -1;
    bDeviceArrived = false;
    if (reply[1] == USB_REPLY_MODE) {
        if (BytesAre(reply, 2, "ROM2"))
            SetReadyMode(link);
        else if (BytesAre(reply, 2, "DFU"))
            SetDfuMode(link, 2);
        return 1;
    }
    if (reply[1] == USB_CMD_GET_MODE) {
        // Form 210: reply [3] is a one-letter tag, the mode name follows it.
        if (BytesAre(reply, 3, "RROM2")) {
            SetReadyMode(link);
            return 1;
        }
        if (BytesAre(reply, 3, "DDFU")) {
            SetDfuMode(link, 3);
            return kDeviceModeSlaveDfu;
        }
    }
    return 1;
}

void GetBootVersion(bool keep) {
    const UsbRequest request = MakeRequest(USB_CMD_GET_BOOT_VER);
    UsbReply reply = SeedReply(request);
    if (IdentificationExchange(request, reply) != EXCHANGE_OK)
        return;
    ext_stPanelInfo.strBootVersion = FormatBootVersion(reply);
    if (!keep)
        ext_stPanelInfo.strBootVersion = "-";
}

bool GetFwVersion1() {
    if (nDeviceState == DEVICE_STATE_NONE)
        return false;
    const UsbRequest request = MakeRequest(GET_VER1);
    UsbReply reply = SeedReply(request);
    // The boxes are shown after the exchange has released the lock: a modal box may wait
    // for the operator for as long as it likes. A failed transfer's result is always 0.
    const int exchanged = IdentificationExchange(request, reply);
    if (exchanged == EXCHANGE_WRITE_FAILED) {
        Dialogs().MessageBox("Fail to DG_Write63() ret:0 from:GET_VER1");
        return false;
    }
    if (exchanged == EXCHANGE_READ_FAILED) {
        Dialogs().MessageBox("Fail to DG_Read64() ret:0 from:GET_VER1");
        return false;
    }
    ext_stPanelInfo.strFwVersion = FormatFwVersion1(reply);
    ext_stPanelInfo.nFwMajor = reply[8] >> 4;
    ext_stPanelInfo.nFwMinor = reply[8] & 0x0F;
    LinkDebugLine(ext_stPanelInfo.strFwVersion + " ");
    GetBootVersion(false);
    return true;
}

bool GetFwVersionEx() {
    UsbRequest request = MakeRequest(USB_CMD_GET_VER_EX);
    UsbReply reply = SeedReply(request);
    const int exchanged = IdentificationExchange(request, reply);
    if (exchanged == EXCHANGE_WRITE_FAILED) {
        Dialogs().MessageBox("Fail to DG_Write63() ret:0");
        return false;
    }
    // Older firmware does not know the command: no answer, or another echo.
    if (exchanged != EXCHANGE_OK || reply[1] != USB_CMD_GET_VER_EX)
        return false;
    ext_stPanelInfo.strFwVersion = FormatFwVersionEx(reply);
    ext_stPanelInfo.nFwMajor = reply[20];
    ext_stPanelInfo.nFwMinor = reply[21];
    LinkDebugLine(ext_stPanelInfo.strFwVersion + " ");

    request[1] = 1; // chip arrangement
    UsbReply arrangement = SeedReply(request);
    const int arranged = IdentificationExchange(request, arrangement);
    if (arranged == EXCHANGE_WRITE_FAILED)
        return false;
    if (arranged == EXCHANGE_OK)
        ext_stPanelInfo.bTwoChip = (arrangement[6] == 2);

    GetBootVersion(true);
    return true;
}

bool ReadFwVersion() {
    if (GetFwVersionEx())
        return true;
    if (GetFwVersion1())
        return true;
    Dialogs().MessageBox("Get Version Failed!!");
    return false;
}

int SetRawHold(int on) {
    UsbRequest request = MakeRequest(USB_CMD_RAW_HOLD);
    request[1] = static_cast<std::uint8_t>(on);
    std::lock_guard lock(ExchangeMutex());
    const int written = Write(request, false);
    if (!WaitsForReply())
        return written;
    // Polled back to back: the controller answers as soon as the frame is held. Under the
    // reply wait the write's own result does not count, only an answer does. A controller
    // whose reads wait for the bus's time-out ends the wait by its time bound; one that has
    // left the bus ends it at once.
    const long long since = StationNowMs();
    UsbReply reply = SeedReply(request);
    for (int reads = 0; reads < kRawHoldReads; ++reads) {
        const int read = TimedRead64(reply.data());
        if (read && reply[2] == kRawHoldAck)
            return read;
        if (!read && TransportDeviceLeft())
            return 0;
        if (StationNowMs() - since >= kRawHoldReplyWaitMs)
            return 0;
    }
    return 0;
}

int SetTestMode(std::uint8_t mode, std::uint8_t option) {
    bool gaveUp = false;
    return SetTestModeWith(mode, option, kTestModeReads, false, &gaveUp);
}

int SetTestModeWait(std::uint8_t mode, std::uint8_t option) {
    bool gaveUp = false;
    const int result = SetTestModeWith(mode, option, kTestModeWaitReads, true, &gaveUp);
    if (gaveUp && mode != 0 && mode != 3)
        Dialogs().MessageBox("USB_REPLY_ACK FAIL!! - SET TEST MODE");
    return result;
}

bool NotifyHostOs() {
    UsbRequest request = MakeRequest(USB_CMD_SET_HOST_OS);
    request[1] = 1; // 0 would mean Windows XP
    WriteRequest(request.data(), false);
    return true;
}

int SendUSB_CMD_GET_RAW_BLOCK(int columns, int rows) {
    // Both counts travel as single bytes and the block lands in a NodeMap.
    if (columns < 0 || rows < 0 || columns > 255 || rows > 255 || !NodeGridFits(columns, rows)) {
        LinkDebugLine(Printf("raw block %d x %d refused\n", columns, rows));
        return -1;
    }
    const int packets = (columns * rows * 2 + 59) / 60;
    if (packets == 0)
        return 1;
    std::lock_guard lock(ExchangeMutex());
    int row = 0;
    int col = 0;
    for (int packet = 0; packet < packets; ++packet) {
        UsbRequest request = MakeRequest(USB_CMD_GET_RAW_BLOCK);
        request[1] = static_cast<std::uint8_t>(col);
        request[2] = static_cast<std::uint8_t>(row);
        request[3] = static_cast<std::uint8_t>(columns);
        request[4] = static_cast<std::uint8_t>(rows);
        if (!Write(request, false))
            return -1;
        UsbReply reply{};
        if (!TimedRead64(reply.data()) || reply[1] != USB_CMD_GET_RAW_BLOCK)
            return -1;
        for (int k = 0; k < kValuesPerRawPacket; ++k) {
            const auto low = reply[static_cast<std::size_t>(2 + 2 * k)];
            const auto high = reply[static_cast<std::size_t>(3 + 2 * k)];
            ext_nRawFrame[static_cast<std::size_t>(row * columns + col)] =
                static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
            if (++col == columns) {
                col = 0;
                if (++row == rows) {
                    // The last packet's payload past the block is padding.
                    row = 0;
                    break;
                }
            }
        }
    }
    return 1;
}

int SendUSB_CMD_RESET() {
    const UsbRequest request = MakeRequest(USB_CMD_RESET);
    return WriteRequest(request.data(), false);
}
