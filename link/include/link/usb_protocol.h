// The controller's USB command protocol: packet conventions, command codes, the exchange
// lock, and the identification and mode operations that fill ext_stPanelInfo.
//
// A request is a 63-byte packet, byte 0 the command code, every byte not set 0; Devgate
// sends it as feature report 20 (report byte 0 = 20, report bytes 1..63 = request bytes
// 0..62). A reply is the whole 64-byte feature report as DG_Read64 returns it: reply [0]
// is the report identifier 20, reply [1] the controller's first byte. Note the shift of
// one: a code sent in request [0] comes back in reply [1].
//
// Every byte a controller sends is outside input: texts built from reply bytes end at
// the first zero byte and are bounded; sizes that do not fit a NodeMap are refused.
//
// Threading: every operation takes ExchangeMutex() around its write and its read(s), so
// the window thread, the run thread and the flash programming thread never interleave
// exchanges on Devgate's one report buffer. The mutex is recursive: a caller that needs
// several exchanges in a row (an update sequence, a drawing poll) holds it around them.
// Whoever holds it must not wait for the window thread (a Panel() or Dialogs() call from
// the run thread does): the window thread may be waiting for the mutex. The operations
// here show their messages and boxes only after releasing it. The test-mode reply waits
// hold it for each read and release it across the pauses between reads, so that a wait on
// a controller that has gone never keeps the window thread's device notices waiting.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "link/records.h"

// --- Packet conventions ---
inline constexpr int kUsbRequestSize = 63;
inline constexpr int kUsbReplySize = 64;
inline constexpr std::uint8_t kUsbReportId = 20;

using UsbRequest = std::array<std::uint8_t, kUsbRequestSize>;
using UsbReply = std::array<std::uint8_t, kUsbReplySize>;

// --- Command codes (request [0]); W = pausing write, N = write without the pause ---
inline constexpr std::uint8_t USB_CMD_RESET = 162;          // 0xA2 N, no reply
inline constexpr std::uint8_t USB_CMD_SET_HOST_OS = 168;    // 0xA8 N, no reply
inline constexpr std::uint8_t USB_CMD_CHANGE_MODE = 178;    // 0xB2 W, no reply
inline constexpr std::uint8_t USB_CMD_SET_DEVICE = 180;     // 0xB4 W
inline constexpr std::uint8_t USB_CMD_FLASH_ERASE = 182;    // 0xB6 W
inline constexpr std::uint8_t USB_CMD_FLASH_SET_ADDR = 183; // 0xB7 W
inline constexpr std::uint8_t USB_CMD_FLASH_WRITE = 185;    // 0xB9 W
inline constexpr std::uint8_t USB_CMD_ENTER_DFU = 192;      // 0xC0 W, no reply
inline constexpr std::uint8_t USB_CMD_DN_SIZE = 193;        // 0xC1 W
inline constexpr std::uint8_t USB_CMD_ERASE_FLASH = 195;    // 0xC3 W
inline constexpr std::uint8_t USB_CMD_XFER_DATA = 197;      // 0xC5 W
inline constexpr std::uint8_t USB_CMD_GET_BOOT_VER = 199;   // 0xC7 W
inline constexpr std::uint8_t GET_VER1 = 208;               // 0xD0 W
inline constexpr std::uint8_t USB_CMD_GET_MODE = 210;       // 0xD2 W
inline constexpr std::uint8_t USB_CMD_GET_PANEL_INFO = 212; // 0xD4 W
inline constexpr std::uint8_t USB_CMD_GET_RAW_BLOCK = 214;  // 0xD6 N
inline constexpr std::uint8_t USB_CMD_RAW_HOLD = 215;       // 0xD7 N
inline constexpr std::uint8_t USB_CMD_SET_TEST_MODE = 217;  // 0xD9 N
inline constexpr std::uint8_t GET_EVENT = 218;              // 0xDA W
inline constexpr std::uint8_t USB_CMD_GET_VER_EX = 220;     // 0xDC W
inline constexpr std::uint8_t USB_CMD_CRC_L = 224;          // 0xE0 W
inline constexpr std::uint8_t USB_CMD_CRC_H = 225;          // 0xE1 W
inline constexpr std::uint8_t USB_CMD_INFO_SECTOR = 226;    // 0xE2 W

// Codes that occur only in replies.
inline constexpr std::uint8_t USB_REPLY_DN_SIZE = 194;
inline constexpr std::uint8_t USB_REPLY_MODE = 211;
inline constexpr std::uint8_t USB_REPLY_FLASH_ACK = 238;

// GetDeviceMode's result for a slave chip found in DFU mode (a reply of form 210).
inline constexpr int kDeviceModeSlaveDfu = 68;

// --- Exchange ---

// The one lock around every controller exchange (a write and its read), and around
// DG_Open, DG_OpenEx, DG_OpenNoHWnd, DG_CloseAll and DG_Close: Devgate keeps one shared
// report buffer and its device list is rebuilt by an open.
std::recursive_mutex& ExchangeMutex();

// Results of Exchange.
inline constexpr int EXCHANGE_OK = 1;
inline constexpr int EXCHANGE_WRITE_FAILED = 0;
inline constexpr int EXCHANGE_READ_FAILED = -1;

// Writes request (63 bytes) with DG_Write63 when pause is true, else DG_Write63_NoDelay,
// and reads the 64-byte reply into reply, under ExchangeMutex(). A failed write reads
// nothing; a failed read leaves reply exactly as it was (callers that wait on reply bytes
// see the older contents). Result: EXCHANGE_OK, EXCHANGE_WRITE_FAILED or
// EXCHANGE_READ_FAILED.
int Exchange(const std::uint8_t* request, std::uint8_t* reply, bool pause);

// One write or one read, under ExchangeMutex(); results as Devgate's (1 / 0).
int WriteRequest(const std::uint8_t* request, bool pause);
int ReadReply(std::uint8_t* reply);

// --- Slow replies ---

// A controller whose writes or reads take longer than this still works, but every bounded
// wait of a run is stretched by it: the operator is told once per run and once per
// identification.
inline constexpr int kSlowReplyMs = 500;

// Starts a new watch over the exchanges' times (a run or an identification begins).
void RearmSlowReplyWatch();
// True once per watch, with the slowest time, when an exchange that succeeded took longer
// than kSlowReplyMs. The caller tells the operator (SlowReplyMessage) outside any exchange.
bool TakeSlowReplyNotice(int& milliseconds);
// "controller replies slowly: <ms> ms (over 500 ms)\r\n"
std::string SlowReplyMessage(int milliseconds);

// --- Transport ---

// The transfers the command protocol makes: Devgate's report exports unless another table
// is set (an in-memory controller for tests and fuzzing: the same protocol code, no system
// call). Only the transfers of a timed transport feed the slow-reply watch. deviceLeft,
// asked after a failed transfer, is nonzero when the controller has left the bus, so that
// no later transfer can reach it (Devgate's DG_DeviceLeft); nullptr: never known.
struct UsbTransport {
    int (*write63)(const std::uint8_t* request);        // with the library's pause
    int (*write63NoDelay)(const std::uint8_t* request); // without it
    int (*read64)(std::uint8_t* reply);
    bool bTimed;
    int (*deviceLeft)();
};
void SetUsbTransport(const UsbTransport* transport); // nullptr restores Devgate's

// Whether the controller has left the bus (the transport's deviceLeft), under
// ExchangeMutex(): a failed hold or read that only went unanswered is no departure.
bool ControllerLeftTheBus();

// --- Waiting hooks ---

// Pauses of the protocol (the 20 ms between test-mode reads), through the station's clock.
void LinkSleep(int ms);

// PumpMessagesBriefly: processes the station's pending events for about 2 ms when
// called on the window thread, else pauses briefly. The station installs a pump that
// knows its event loop; the default (no pump installed) is a plain 2 ms sleep.
using MessagePumpFn = void (*)(int ms);
void SetMessagePump(MessagePumpFn pump); // nullptr restores the default
void PumpMessagesBriefly();

// Debug lines of the protocol (standard output by default). kovrun or a test may
// redirect them; nothing reads them for behaviour. The sink may be called with
// ExchangeMutex() held, so it must return without waiting for another thread.
using LinkDebugSinkFn = void (*)(const std::string& line);
void SetLinkDebugSink(LinkDebugSinkFn sink); // nullptr restores the default
void LinkDebugLine(const std::string& line);

// --- Operations ---
//
// The identification reads (versions, chip arrangement, boot loader version, panel size) read
// a refused reply once more before they count as failed: the controller keeps its reply until
// the next command.

// True when the controller answers USB_CMD_RAW_HOLD and USB_CMD_SET_TEST_MODE: a single
// chip with firmware 1.5 or newer.
bool WaitsForReply();

// Asks the panel size: nXSize, nYSize, the master/slave split when bTwoChip is set, and
// reply [6]..[9] into nPanelParams. A failed exchange changes nothing. A grid of more
// than kNodeMapCapacity nodes is refused: the sizes stay as they were, bPanelTooLarge is
// set (acquisition then refuses to read) and the message list says why.
void GetPanelInfo();

// Asks the mode of the connected chip (target 0) or the first slave (target 1).
// Result -1 on a failed exchange, 68 for a slave in DFU mode (form 210), else 1.
int GetDeviceMode(LinkContext& link, std::uint8_t target);

// Boot loader version into strBootVersion ("-" when keep is false and the read worked).
void GetBootVersion(bool keep);

// Version by GET_VER1 (older firmware); shows a message box on a failed exchange.
bool GetFwVersion1();

// Version by USB_CMD_GET_VER_EX (sub-code 0), then the chip arrangement (sub-code 1),
// then the boot loader version. False when the firmware does not know the command.
bool GetFwVersionEx();

// GetFwVersionEx, else GetFwVersion1, else the message box "Get Version Failed!!".
// True when one of the two succeeded.
bool ReadFwVersion();

// Longest reply wait of one hold, from its write: the 102 reads are back to back and a
// controller holds a frame within a few scan periods, but each read of a controller that
// stopped answering may wait for the bus's time-out.
inline constexpr int kRawHoldReplyWaitMs = 1000;

// Holds (1) or releases (0) a raw frame in the controller. 1 when accepted, else 0. Under
// the reply wait: 0 after 102 reads without the answer, once kRawHoldReplyWaitMs have
// passed (the station's clock), or at the first failed read of a controller that has left
// the bus.
int SetRawHold(int on);

// Longest reply wait of a test-mode change, from its write. A controller acknowledges a new
// test mode once its scan is set up again, within a few scan periods (tens of milliseconds);
// answered at once, the 102 reads with 20 ms pauses take about 2.1 s and the 502 pumped
// reads 1 to 3 s, so the reads' count decides for a controller that answers. The bound ends
// a wait whose reads each wait for the bus's time-out (2 s on the virtual bus, 5 s for a
// USB control transfer), which would otherwise last minutes.
inline constexpr int kTestModeReplyWaitMs = 4000;

// Sets the controller's test mode and mode option. 1 when accepted, else 0. Under the reply
// wait: 0 after 102 reads without the answer, once kTestModeReplyWaitMs have passed (the
// station's clock), or at the first failed read of a controller that has left the bus.
int SetTestMode(std::uint8_t mode, std::uint8_t option);

// As SetTestMode, pumping the station's events between reads (up to 502 reads, under the
// same time bound and departure check); shows "USB_REPLY_ACK FAIL!! - SET TEST MODE" when it
// gives up on a mode other than 0 and 3.
int SetTestModeWait(std::uint8_t mode, std::uint8_t option);

// Tells the controller the host system (never Windows XP here). Always true.
bool NotifyHostOs();

// Reads a columns x rows block of raw node values into ext_nRawFrame, row-major with
// row length columns. 1 after the last packet (also for an empty block), -1 on a failed
// exchange, a wrong echo, or a block that does not fit in single bytes or a NodeMap.
int SendUSB_CMD_GET_RAW_BLOCK(int columns, int rows);

// Sends USB_CMD_RESET; nothing is read (the controller restarts). Result of the write.
int SendUSB_CMD_RESET();

// --- Reply interpretation, plain functions (also used by tests) ---

// Texts of the version replies, built from controller bytes; a zero byte ends the text.
std::string FormatFwVersion1(const UsbReply& reply);
std::string FormatFwVersionEx(const UsbReply& reply);
std::string FormatBootVersion(const UsbReply& reply);
