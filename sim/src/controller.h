// The simulated touch controller: the USB command protocol over feature report 20, as
// the station drives it. Pure logic: the bus and the clock are the caller's, so tests can
// drive it packet by packet and tick time by hand.
#pragma once

#include "flash_memory.h"
#include "panel_model.h"
#include "scenario.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kovsim {

inline constexpr std::uint8_t kReportId = 20;
inline constexpr std::size_t kReportSize = 64;

inline constexpr std::uint8_t USB_CMD_RESET = 0xA2;
inline constexpr std::uint8_t USB_CMD_SET_HOST_OS = 0xA8;
inline constexpr std::uint8_t USB_CMD_CHANGE_MODE = 0xB2;
inline constexpr std::uint8_t USB_CMD_SET_DEVICE = 0xB4;
inline constexpr std::uint8_t USB_CMD_FLASH_ERASE = 0xB6;
inline constexpr std::uint8_t USB_CMD_FLASH_SET_ADDR = 0xB7;
inline constexpr std::uint8_t USB_CMD_FLASH_WRITE = 0xB9;
inline constexpr std::uint8_t USB_CMD_ENTER_DFU = 0xC0;
inline constexpr std::uint8_t USB_CMD_DN_SIZE = 0xC1;
inline constexpr std::uint8_t USB_REPLY_DN_SIZE = 0xC2;
inline constexpr std::uint8_t USB_CMD_ERASE_FLASH = 0xC3;
inline constexpr std::uint8_t USB_CMD_XFER_DATA = 0xC5;
inline constexpr std::uint8_t USB_CMD_GET_BOOT_VER = 0xC7;
inline constexpr std::uint8_t GET_VER1 = 0xD0;
inline constexpr std::uint8_t USB_CMD_GET_MODE = 0xD2;
inline constexpr std::uint8_t USB_REPLY_MODE = 0xD3;
inline constexpr std::uint8_t USB_CMD_GET_PANEL_INFO = 0xD4;
inline constexpr std::uint8_t USB_CMD_GET_RAW_BLOCK = 0xD6;
inline constexpr std::uint8_t USB_CMD_RAW_HOLD = 0xD7;
inline constexpr std::uint8_t USB_CMD_SET_TEST_MODE = 0xD9;
inline constexpr std::uint8_t GET_EVENT = 0xDA;
inline constexpr std::uint8_t USB_CMD_GET_VER_EX = 0xDC;
inline constexpr std::uint8_t USB_CMD_CRC_L = 0xE0;
inline constexpr std::uint8_t USB_CMD_CRC_H = 0xE1;
inline constexpr std::uint8_t USB_CMD_INFO_SECTOR = 0xE2;
inline constexpr std::uint8_t USB_REPLY_FLASH_ACK = 0xEE;

// Milliseconds of a steady clock; the caller supplies them.
using Millis = std::int64_t;

// What the bus around the controller has to do after an exchange.
struct BusAction {
    enum class Kind { None, Rejoin, Unplug };
    Kind kind = Kind::None;
    int nBackAfterMs = -1; // -1: stays away
};

// The drawing test's parameters as a GET_EVENT request carried them.
struct DrawingParams {
    int nRegions = 0;
    int nDirection = 0;
    int nInnerTh = 0;
    int nFirstTh = 0;
    int nLastTh = 0;
};

class Controller {
public:
    using Logger = std::function<void(const std::string&)>;

    Controller(const Scenario& scenario, Logger logger);

    // A feature report set by the station: byte 0 the report id, then request [0..62].
    // Returns whether the report was accepted.
    bool SetFeature(const std::uint8_t* report, std::size_t length, Millis now);
    // A feature report read by the station; nothing when the read is refused.
    std::optional<std::vector<std::uint8_t>> GetFeature(std::uint8_t reportId, std::size_t length,
                                                        Millis now);
    // The bus action the last exchanges asked for (taken once), or one due by now.
    BusAction TakeBusAction(Millis now);
    // The controller starts again after it re-joined the bus (reset, re-plug).
    void Restart();

    bool WriteFlashDump(std::string& error) const;

    // For tests and the log.
    bool InDfu(Millis now) const;
    const FlashMemory& Flash() const { return flash_; }
    const std::vector<DrawingParams>& ParamRequests() const { return vecParamRequests_; }
    const std::vector<DrawingParams>& EndRequests() const { return vecEndRequests_; }
    int TestMode() const { return nTestMode_; }
    int HostOs() const { return nHostOs_; }

private:
    using Reply = std::array<std::uint8_t, kReportSize>;

    void Handle(const std::uint8_t* request, Millis now);
    Reply Blank() const;
    bool Refuse(std::uint8_t code);
    void Ack(std::uint8_t code, bool ok);
    void LegacyAck(std::uint8_t code, bool ok);
    void ModeReply(int target, Millis now);
    void RawBlock(const std::uint8_t* request);
    void DrawingEvent(const std::uint8_t* request);
    void Log(const std::string& line) const;

    Scenario scenario_;
    Logger logger_;
    PanelModel panel_;
    Versions versions_;
    Reply reply_{};

    bool bHasFirmware_ = true;
    bool bDfu_ = false;
    std::optional<Millis> dfuAt_; // DFU answers from this time on
    int nTestMode_ = 0;
    int nTestOption_ = 0;
    int nHostOs_ = -1;
    std::vector<std::int16_t> vecHeldFrame_;
    bool bHeld_ = false;

    // Flash programming.
    FlashMemory flash_;
    std::map<int, int> mapFailLeft_;
    int nDevice_ = 0;
    bool bErasePending_ = false;
    std::uint32_t nTableAddr_ = 0;
    std::uint32_t nTableBytes_ = 0;
    bool bTableWritten_ = false;
    int nResetTarget_ = 0;
    std::uint32_t nLegacySize_ = 0;
    std::uint32_t nLegacyReceived_ = 0;
    bool bLegacyStarted_ = false;
    bool bUpdateComplete_ = false;
    bool bLeaveAfterRead_ = false;
    std::optional<Millis> leaveBy_;

    // Drawing script.
    const std::vector<DrawingReply>* script_ = nullptr;
    std::size_t nScriptAt_ = 0;
    int nScriptRepeat_ = 0;
    std::vector<DrawingParams> vecParamRequests_;
    std::vector<DrawingParams> vecEndRequests_;

    // Faults.
    long nCommands_ = 0;
    long nReads_ = 0;
    std::uint64_t nGarbageState_ = 0x5EED;
    bool bUnplugged_ = false;

    BusAction pending_;
};

} // namespace kovsim
