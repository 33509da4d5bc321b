// Program-wide records of the controller link, shared by the link, the panel tests, the
// log and the views. Plain C++; no device access here.
//
// Threading: PanelInfo and the node maps are written by the window thread (identification)
// or the run thread (acquisition, tests) and read by the window thread (view, panel)
// without locks, as single words; the scalar fields that another thread polls are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Room for the largest panel any controller of the line reports.
inline constexpr int kNodeMapCapacity = 36008;

// One signed value per node; X x Y used, row-major: node (x, y) at index y*X + x. A row
// is a Tx line, a column an Rx line.
using NodeMap = std::array<std::int32_t, kNodeMapCapacity>;

// What the controller reported when it was identified.
struct PanelInfo {
    std::string strStatus;
    std::string strFwVersion;
    std::string strBootVersion;
    int nFwMajor = 0;
    int nFwMinor = 0;
    std::atomic<int> nXSize{20}; // Rx lines, values per row
    std::atomic<int> nYSize{20}; // Tx lines, rows
    int nXSizeMaster = 0;
    int nXSizeSlave = 0;
    std::atomic<bool> bTwoChip{false};
    // Reply [6]..[9] of USB_CMD_GET_PANEL_INFO: "the further panel parameters".
    std::array<int, 4> nPanelParams{};
    // The controller last reported a grid larger than a NodeMap; nXSize and nYSize kept
    // their values and the acquisition refuses to read frames until a size that fits.
    std::atomic<bool> bPanelTooLarge{false};
};

// True when an x by y grid fits in a NodeMap.
inline bool NodeGridFits(long long x, long long y) {
    return x >= 0 && y >= 0 && x * y <= kNodeMapCapacity;
}

extern PanelInfo ext_stPanelInfo;

// The acquisition frame: the last frame read. Written only by the acquisition.
extern NodeMap ext_nRawFrame;

// Device state (0 unknown, 1 USB controller ready, 2 DFU mode, 3 no controller,
// 4 run in progress, 5 controller behind the serial bridge).
enum DeviceState : int {
    DEVICE_STATE_UNKNOWN = 0,
    DEVICE_STATE_READY = 1,
    DEVICE_STATE_DFU = 2,
    DEVICE_STATE_NONE = 3,
    DEVICE_STATE_RUNNING = 4,
    DEVICE_STATE_SERIAL = 5,
};
extern std::atomic<int> nDeviceState;
extern std::atomic<bool> bDeviceArrived;

inline constexpr int kRingWords = 1024;
inline constexpr std::uint32_t kRingAck = 0xA001;
inline constexpr std::uint32_t kRingRawFrame = 0xA002;
inline constexpr std::uint32_t kRingReply = 0xA003;

class CComm; // serial port of the bridge

// One per main window; handed to the link and test code.
struct LinkContext {
    // Mode seen by USB_CMD_GET_MODE: 1 firmware (test ready), 2 DFU in a reply of form
    // 211, 3 DFU in a reply of form 210.
    std::atomic<int> nMode{0};

    // Serial receive ring: completion markers written by the bridge parser. Both indices
    // are taken modulo kRingWords.
    std::array<std::uint32_t, kRingWords> dwRing{};
    std::atomic<int> nRingWrite{0};
    std::atomic<int> nRingRead{0};

    // Result of the drawing-event exchange; -1 until one is reported.
    std::atomic<int> nDrawingResult{-1};

    // Line statistics of the open/short and cell tests: vecRxLine[x] holds the Y values of
    // Rx line x in order of y; vecTxLine[y] the X values of Tx line y.
    std::vector<std::vector<float>> vecRxLine;
    std::vector<std::vector<float>> vecTxLine;
    std::vector<float> vecRxMean;
    std::vector<float> vecTxMean;

    // The open bridge port, when [PROTOCOL] is 1 (owned by the serial link code).
    CComm* pComm = nullptr;
};

// Puts ext_stPanelInfo, ext_nRawFrame, nDeviceState and bDeviceArrived back to their
// values at program start (for tests and for a station that starts over).
void ResetLinkRecords();
