/*
 * Plays a USB controller with firmware, boot loader and flash, as a Scenario describes it.
 * SetFeature takes a request and Handle turns it into state and usually a new reply_, which
 * GetFeature then hands out, so a station writes first and reads afterwards. Leaving the bus is
 * only queued in pending_ and collected through TakeBusAction; Restart sets up the state for the
 * next start. Refused commands, failed or garbage reads, delays and an unplug are mixed in on the
 * way. Deadlines use the caller's time, while the latency really sleeps.
 */
#include "controller.h"

#include <cstdio>
#include <thread>

namespace kovsim {

namespace {

// Low byte first: 10 02 00 00 (hex) gives 0x210, or 528. The flash table command uses this order.
std::uint32_t GetU32Le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// High byte first: 00 00 02 10 (hex) gives 528. The legacy image size comes in this order.
std::uint32_t GetU32Be(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// The sum wraps at 256: 0xFF and 0x02 give 0x01.
std::uint8_t Sum8(const std::uint8_t* p, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += p[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

// The SplitMix64 generator. Its only memory is the caller's state, so equal starting states give
// equal garbage and a run can be repeated.
std::uint64_t NextRandom(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::string Hex(int value) {
    // Masking to one byte keeps the text at four characters plus the terminator, which fits the
    // buffer.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

// Commands only the firmware knows; the boot loader of DFU mode answers them with an empty
// report, as it does any command it does not know.
bool FirmwareOnly(std::uint8_t code) {
    // Commands not listed here, such as reset, mode, boot version and the flash commands, reach
    // their handlers in both modes.
    switch (code) {
    case GET_VER1:
    case USB_CMD_GET_VER_EX:
    case USB_CMD_GET_PANEL_INFO:
    case USB_CMD_GET_RAW_BLOCK:
    case USB_CMD_RAW_HOLD:
    case USB_CMD_SET_TEST_MODE:
    case GET_EVENT:
        return true;
    default:
        return false;
    }
}

} // namespace

Controller::Controller(const Scenario& scenario, Logger logger)
    : scenario_(scenario), logger_(std::move(logger)), panel_(scenario),
      versions_(scenario.versions) {
    bHasFirmware_ = !scenario.bStartInDfu;
    bDfu_ = scenario.bStartInDfu;
    // A read before the first command thus returns a valid report with no content.
    reply_ = Blank();
    // Entries for the same command add up: 2 and 3 times make its first 5 attempts fail.
    for (const FlashFailure& failure : scenario.vecFlashFail)
        mapFailLeft_[failure.nCommand] += failure.nTimes;
}

void Controller::Log(const std::string& line) const {
    if (logger_)
        logger_(line);
}

Controller::Reply Controller::Blank() const {
    Reply reply{};
    reply[0] = kReportId;
    return reply;
}

// The switch to DFU needs no event of its own: once now reaches dfuAt_ the answer is true. bDfu_
// covers a controller that started in DFU.
bool Controller::InDfu(Millis now) const {
    return bDfu_ || (dfuAt_ && now >= *dfuAt_);
}

// flash.fail: the first n commands of a code are refused (negative acknowledgement, or the
// write itself for the commands without one), so a station sees a whole attempt fail.
bool Controller::Refuse(std::uint8_t code) {
    auto left = mapFailLeft_.find(code);
    if (left == mapFailLeft_.end() || left->second <= 0)
        return false;
    // Each call that refuses uses up one refusal, so a command must ask only once.
    --left->second;
    Log("flash: refusing command " + Hex(code) + " (" + std::to_string(left->second) +
        " refusals left)");
    return true;
}

// Code in byte 1, result in byte 2. LegacyAck has a fixed tag in byte 1 and both values one place
// further on.
void Controller::Ack(std::uint8_t code, bool ok) {
    reply_ = Blank();
    reply_[1] = code;
    reply_[2] = ok ? 1 : 0;
}

void Controller::LegacyAck(std::uint8_t code, bool ok) {
    reply_ = Blank();
    reply_[1] = USB_REPLY_FLASH_ACK;
    reply_[2] = code;
    reply_[3] = ok ? 1 : 0;
}

bool Controller::SetFeature(const std::uint8_t* report, std::size_t length, Millis now) {
    if (scenario_.nLatencyUs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(scenario_.nLatencyUs));
    // A malformed report is turned down before it is counted, so it does not bring the unplug
    // nearer.
    if (length < 2 || report[0] != kReportId)
        return false;
    // The report identifier is dropped, so request[0] is the command code. The rest stays zero for
    // a short report, which matters because the handlers read as far as request[62] without
    // knowing the length.
    std::array<std::uint8_t, 63> request{};
    for (std::size_t i = 1; i < length && i <= request.size(); ++i)
        request[i - 1] = report[i];
    ++nCommands_;
    const std::uint8_t code = request[0];
    // These three commands have no acknowledgement that could say no, so the write itself fails.
    // The flash commands call Refuse in Handle instead, which keeps the count at one per command.
    const bool refusesWrite =
        (code == USB_CMD_SET_DEVICE || code == USB_CMD_ENTER_DFU || code == USB_CMD_CHANGE_MODE) &&
        Refuse(code);
    // After a refused write reply_ still holds the answer to an earlier command.
    if (!refusesWrite)
        Handle(request.data(), now);
    // The command that reaches the limit is still carried out before the unplug. The unplug then
    // replaces a rejoin that the same command may have queued; -1 stands for no replug time given.
    if (scenario_.nUnplugAfter > 0 && nCommands_ == scenario_.nUnplugAfter && !bUnplugged_) {
        bUnplugged_ = true;
        Log("fault: unplugged after " + std::to_string(nCommands_) + " commands");
        pending_.kind = BusAction::Kind::Unplug;
        pending_.nBackAfterMs = scenario_.nReplugMs ? *scenario_.nReplugMs : -1;
    }
    return !refusesWrite;
}

std::optional<std::vector<std::uint8_t>> Controller::GetFeature(std::uint8_t reportId,
                                                                std::size_t length, Millis) {
    if (scenario_.nLatencyUs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(scenario_.nLatencyUs));
    if (reportId != kReportId)
        return std::nullopt;
    // Failed reads count too. With nReadFailEvery = 5, reads 5, 10 and 15 fail.
    ++nReads_;
    if (scenario_.nReadFailEvery > 0 && nReads_ % scenario_.nReadFailEvery == 0)
        return std::nullopt;
    // A single window of failures: nReadFailAfter = 10 and nReadFailCount = 3 fail reads 11, 12
    // and 13.
    if (nReads_ > scenario_.nReadFailAfter &&
        nReads_ - scenario_.nReadFailAfter <= scenario_.nReadFailCount)
        return std::nullopt;
    std::vector<std::uint8_t> out(length, 0);
    if (scenario_.nGarbageEvery > 0 && nReads_ % scenario_.nGarbageEvery == 0) {
        for (auto& byte : out)
            byte = static_cast<std::uint8_t>(NextRandom(nGarbageState_) & 0xFF);
        // Nonsense content, but still report 20: the HID layer frames every report, and
        // one of another identifier would reach the station as a refused read.
        out[0] = kReportId;
        // Returns before the leave check below, so a garbled last acknowledgement does not count
        // as read and can be fetched again.
        return out;
    }
    // A longer request is filled up with zeros, a shorter one is cut. reply_ is kept, so reading
    // again gives the same report until a command changes it.
    for (std::size_t i = 0; i < length && i < reply_.size(); ++i)
        out[i] = reply_[i];
    if (bLeaveAfterRead_) {
        // The last acknowledgement of a legacy update has been read: restart now.
        bLeaveAfterRead_ = false;
        // Clears the fallback deadline as well, or TakeBusAction would queue a second rejoin.
        leaveBy_.reset();
        pending_.kind = BusAction::Kind::Rejoin;
        pending_.nBackAfterMs = 300;
    }
    return out;
}

BusAction Controller::TakeBusAction(Millis now) {
    // The fallback for a station that never reads the last legacy acknowledgement: the controller
    // leaves once the deadline has passed.
    if (leaveBy_ && now >= *leaveBy_) {
        leaveBy_.reset();
        bLeaveAfterRead_ = false;
        pending_.kind = BusAction::Kind::Rejoin;
        pending_.nBackAfterMs = 300;
    }
    BusAction action = pending_;
    // Emptied with the hand-over, so one queued action is delivered once.
    pending_ = BusAction{};
    return action;
}

void Controller::Restart() {
    // Only a completed update changes the versions and whether firmware is present; after another
    // restart both are as before.
    if (bUpdateComplete_) {
        bHasFirmware_ = !scenario_.bDfuAfterUpdate;
        if (scenario_.versionsAfter)
            versions_ = *scenario_.versionsAfter;
        Log(bHasFirmware_ ? "controller: update complete, firmware runs"
                          : "controller: update complete, boot loader waits in download mode");
    }
    bUpdateComplete_ = false;
    // Must follow the update block, which may change bHasFirmware_. A DFU mode entered by command
    // ends here if firmware is present.
    bDfu_ = !bHasFirmware_;
    dfuAt_.reset();
    nTestMode_ = 0;
    nTestOption_ = 0;
    bHeld_ = false;
    nResetTarget_ = 0;
    bErasePending_ = false;
    bTableWritten_ = false;
    bLegacyStarted_ = false;
    nLegacyReceived_ = 0;
    nLegacySize_ = 0;
    // Ends a drawing script; flash contents, the selected device and the read and command counters
    // survive a restart.
    script_ = nullptr;
    reply_ = Blank();
}

bool Controller::WriteFlashDump(std::string& error) const {
    // Without a file name no dump is wanted, which counts as success.
    if (scenario_.strFlashDump.empty())
        return true;
    return flash_.Dump(scenario_.strFlashDump, error);
}

void Controller::ModeReply(int target, Millis now) {
    const bool dfu = InDfu(now);
    reply_ = Blank();
    // The first slave answers in the tagged form; the connected chip in the form the
    // scenario gives it.
    const int form = target == 0 ? scenario_.nModeForm : 210;
    // Form 211 puts the name at byte 2, for example "ROM2". The other form echoes the target at
    // byte 2 and starts its longer name at byte 3.
    if (form == 211) {
        reply_[1] = USB_REPLY_MODE;
        const char* name = dfu ? "DFU" : "ROM2";
        for (int i = 0; name[i] != '\0'; ++i)
            reply_[2 + i] = static_cast<std::uint8_t>(name[i]);
    } else {
        reply_[1] = USB_CMD_GET_MODE;
        reply_[2] = static_cast<std::uint8_t>(target);
        const char* name = dfu ? "DDFU" : "RROM2";
        for (int i = 0; name[i] != '\0'; ++i)
            reply_[3 + i] = static_cast<std::uint8_t>(name[i]);
    }
}

// Without a hold, a new frame is taken for the block at 0,0 or when there is none yet. Later
// blocks use that same frame, so a picture read in several packets fits together.
void Controller::RawBlock(const std::uint8_t* request) {
    int col = request[1];
    int row = request[2];
    const int columns = request[3];
    const int rows = request[4];
    // A block read without a held frame reads what the panel shows right now.
    if (!bHeld_ && (vecHeldFrame_.empty() || (col == 0 && row == 0)))
        panel_.NextFrame(
            FrameNameForTestMode(nTestMode_, scenario_.nPid, scenario_.frames.count("single3")),
            vecHeldFrame_);
    reply_ = Blank();
    reply_[1] = USB_CMD_GET_RAW_BLOCK;
    if (columns == 0 || rows == 0)
        return;
    // One packet carries 30 values in bytes 2 to 61. columns and rows are end positions, not
    // counts from the start: beginning at column 28 of row 0 with columns = 32, it holds columns
    // 28 to 31, then 0 to 25 of row 1.
    for (int k = 0; k < 30; ++k) {
        if (row >= rows)
            break; // the tail of the last packet stays zero
        std::int16_t value = 0;
        // Positions outside the panel read as zero but still take their place in the packet.
        if (col < scenario_.nX && row < scenario_.nY)
            value = vecHeldFrame_[static_cast<std::size_t>(row * scenario_.nX + col)];
        // The unsigned view keeps the two's complement bits for the split: -2 goes out as FE FF.
        const auto bits = static_cast<std::uint16_t>(value);
        reply_[2 + 2 * k] = static_cast<std::uint8_t>(bits & 0xFF);
        reply_[3 + 2 * k] = static_cast<std::uint8_t>(bits >> 8);
        if (++col >= columns) {
            col = 0;
            ++row;
        }
    }
}

void Controller::DrawingEvent(const std::uint8_t* request) {
    reply_ = Blank();
    const int first = request[1];
    DrawingParams params{request[1], request[2], request[3], request[4], request[5]};
    auto describe = [](const DrawingParams& p) {
        return "regions=" + std::to_string(p.nRegions) +
               " direction=" + std::to_string(p.nDirection) +
               " inner_th=" + std::to_string(p.nInnerTh) +
               " first_th=" + std::to_string(p.nFirstTh) + " last_th=" + std::to_string(p.nLastTh);
    };
    // 20 ends the drawing and gets a blank reply; 0 below only asks for the next event; other
    // values bring new parameters.
    if (first == 20) {
        vecEndRequests_.push_back(params);
        Log("GET_EVENT end request: " + describe(params));
        script_ = nullptr;
        return;
    }
    // Falls through to the script, so the parameter request itself already gets the first scripted
    // reply.
    if (first != 0) {
        vecParamRequests_.push_back(params);
        Log("GET_EVENT parameters: " + describe(params));
        // Every parameter request starts the scripted replies again, so one script
        // serves the Rx and the Tx step alike.
        script_ = &scenario_.vecDrawingReplies;
        nScriptAt_ = 0;
        nScriptRepeat_ = 0;
    }
    if (script_ == nullptr || nScriptAt_ >= script_->size())
        return; // no touch, no event
    const DrawingReply& entry = (*script_)[nScriptAt_];
    // An entry with nRepeat = 3 answers three requests before the next one takes over; 0 and 1
    // both answer once. entry was bound before the index moves on and stays valid.
    if (++nScriptRepeat_ >= entry.nRepeat) {
        ++nScriptAt_;
        nScriptRepeat_ = 0;
    }
    const std::size_t count = entry.vecTouches.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& touch = entry.vecTouches[i];
        // Six bytes per touch, starting at 1, 7, 13 and so on. Ten touches end at byte 60, just
        // before the count in byte 61.
        const std::size_t at = 1 + 6 * i;
        reply_[at] = 1;
        reply_[at + 1] = static_cast<std::uint8_t>(touch[0]);
        reply_[at + 2] = static_cast<std::uint8_t>(touch[1] & 0xFF);
        reply_[at + 3] = static_cast<std::uint8_t>(touch[1] >> 8);
        reply_[at + 4] = static_cast<std::uint8_t>(touch[2] & 0xFF);
        reply_[at + 5] = static_cast<std::uint8_t>(touch[2] >> 8);
    }
    reply_[61] = static_cast<std::uint8_t>(count);
    if (entry.event) {
        const auto& event = *entry.event;
        // Two values share the byte: event[0] = 1 and event[1] = 3 give 0x31.
        reply_[62] = static_cast<std::uint8_t>(((event[1] & 0x0F) << 4) | (event[0] & 0x0F));
        reply_[63] = static_cast<std::uint8_t>(event[2]);
    }
}

// Reset, host, change mode and enter DFU leave reply_ as it was; the other commands replace it.
void Controller::Handle(const std::uint8_t* request, Millis now) {
    const std::uint8_t code = request[0];
    if (FirmwareOnly(code) && InDfu(now)) {
        reply_ = Blank();
        Log("controller: DFU mode does not know command " + Hex(code));
        return;
    }
    switch (code) {
    case USB_CMD_RESET:
        // A reset after CHANGE_MODE of a slave restarts only that chip; otherwise the
        // controller leaves the bus and enumerates again.
        if (nResetTarget_ != 0) {
            Log("controller: slave " + std::to_string(nResetTarget_) + " restarts");
            // The target holds for one reset only; the next one restarts the controller itself.
            nResetTarget_ = 0;
            return;
        }
        // A table update has no final command of its own: the reset after at least one stored
        // packet completes it, and Restart acts on that.
        if (bTableWritten_)
            bUpdateComplete_ = true;
        Log("controller: reset, re-enumerating");
        pending_.kind = BusAction::Kind::Rejoin;
        pending_.nBackAfterMs = 300;
        return;
    case USB_CMD_SET_HOST_OS:
        nHostOs_ = request[1];
        Log(std::string("controller: host is ") + (request[1] == 0 ? "Windows XP" : "not XP"));
        return;
    case USB_CMD_CHANGE_MODE:
        nResetTarget_ = request[1];
        Log("controller: change mode target " + std::to_string(request[1]) + " to " +
            Hex(request[2]));
        return;
    case USB_CMD_ENTER_DFU:
        // A repeated request while the switch is under way does not postpone it.
        if (!InDfu(now) && !dfuAt_) {
            // Stores only the deadline. Until then the mode reply still names the firmware and
            // firmware commands still work.
            dfuAt_ = now + scenario_.nDfuEnterMs;
            Log("controller: entering DFU mode in " + std::to_string(scenario_.nDfuEnterMs) +
                " ms");
        }
        return;
    case USB_CMD_SET_DEVICE:
        nDevice_ = request[1];
        reply_ = Blank();
        reply_[1] = code;
        reply_[2] = 1;
        return;
    case USB_CMD_FLASH_ERASE: {
        const bool ok = !Refuse(code);
        // Nothing is erased yet, because the range is known only when FLASH_SET_ADDR brings the
        // address and size.
        if (ok && request[1] >= 6)
            bErasePending_ = true;
        Ack(code, ok);
        return;
    }
    case USB_CMD_FLASH_SET_ADDR: {
        bool ok = !Refuse(code);
        if (ok) {
            // Address and size are added below in 64 bits, since a 32-bit sum could wrap:
            // 0xFFFFFFF0 + 0x20 would come out as 0x10 and pass.
            nTableAddr_ = GetU32Le(request + 3);
            nTableBytes_ = GetU32Le(request + 7);
            // A chip has no flash past its size: such a table is refused, and the packets
            // that follow land nowhere.
            if (std::uint64_t{nTableAddr_} + nTableBytes_ > scenario_.nFlashBytes) {
                Log("flash: device " + std::to_string(nDevice_) + " table at " +
                    std::to_string(nTableAddr_) + ", " + std::to_string(nTableBytes_) +
                    " bytes ends past the flash size of " + std::to_string(scenario_.nFlashBytes) +
                    " bytes; refused");
                nTableAddr_ = 0;
                // With a size of zero no offset lies inside the table, so later writes store
                // nothing.
                nTableBytes_ = 0;
                ok = false;
            } else {
                if (bErasePending_)
                    flash_.Erase(nDevice_, nTableAddr_, nTableBytes_);
                Log("flash: device " + std::to_string(nDevice_) + " table at " +
                    std::to_string(nTableAddr_) + ", " + std::to_string(nTableBytes_) + " bytes");
            }
            // Used up by a processed command. A refused one skips this line and keeps the erase
            // pending for the retry.
            bErasePending_ = false;
        }
        Ack(code, ok);
        return;
    }
    case USB_CMD_FLASH_WRITE: {
        const bool ok = !Refuse(code);
        if (ok) {
            const std::uint32_t index = request[1] | (request[2] << 8);
            // Packets are placed by index, 60 bytes apart, so their order does not matter. In a
            // table of 130 bytes, index 2 starts at 120 and only 10 bytes are written.
            const std::uint64_t offset = 60ULL * index;
            if (offset < nTableBytes_) {
                const std::size_t count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(60, nTableBytes_ - offset));
                flash_.Write(nDevice_, static_cast<std::uint32_t>(nTableAddr_ + offset),
                             request + 3, count);
                bTableWritten_ = true;
            }
        }
        Ack(code, ok);
        return;
    }
    case USB_CMD_DN_SIZE: {
        const bool ok = !Refuse(code);
        reply_ = Blank();
        reply_[1] = USB_REPLY_DN_SIZE;
        // A refusal shows as a size of zero in the reply, since this command has no result byte.
        if (ok) {
            nLegacySize_ = GetU32Be(request + 2);
            for (int i = 0; i < 4; ++i)
                reply_[3 + i] = request[2 + i];
            Log("flash: legacy image of " + std::to_string(nLegacySize_) + " bytes");
        }
        return;
    }
    case USB_CMD_ERASE_FLASH: {
        const bool ok = !Refuse(code);
        if (ok) {
            flash_.EraseDevice(request[1]);
            bLegacyStarted_ = true;
            // A new erase starts the image again from its first byte.
            nLegacyReceived_ = 0;
        }
        LegacyAck(code, ok);
        return;
    }
    case USB_CMD_XFER_DATA: {
        const int count = request[1];
        // The checksum sits at byte 62 whatever the count. The range test comes first, so the sum
        // never runs past the 60 data bytes.
        const bool valid = count >= 1 && count <= 60 && Sum8(request + 2, count) == request[62];
        const bool inside = std::uint64_t{nLegacyReceived_} + static_cast<std::uint64_t>(count) <=
                            scenario_.nFlashBytes;
        // Refuse comes last, so only a packet that would otherwise be accepted uses up a refusal.
        const bool ok = valid && inside && !Refuse(code);
        if (ok) {
            // The packets carry no address: the bytes received so far give the place. A rejected
            // packet does not move it, so sending it again fills the same spot.
            flash_.Write(0, nLegacyReceived_, request + 2, static_cast<std::size_t>(count));
            nLegacyReceived_ += static_cast<std::uint32_t>(count);
            if (bLegacyStarted_ && nLegacySize_ > 0 && nLegacyReceived_ >= nLegacySize_) {
                Log("flash: legacy image complete");
                bUpdateComplete_ = true;
                // The restart waits until the acknowledgement set below has been read, or until
                // 1000 ms have passed.
                bLeaveAfterRead_ = true;
                leaveBy_ = now + 1000;
            }
        } else if (!valid) {
            Log("flash: XFER_DATA with a bad length or checksum");
        } else if (!inside) {
            Log("flash: XFER_DATA past the flash size of " + std::to_string(scenario_.nFlashBytes) +
                " bytes; refused");
        }
        LegacyAck(code, ok);
        return;
    }
    case USB_CMD_CRC_L:
    case USB_CMD_CRC_H:
    case USB_CMD_INFO_SECTOR: {
        // Checks the packet's own sum over all 60 data bytes; the contents are not looked at
        // further.
        const bool valid = Sum8(request + 2, 60) == request[62];
        LegacyAck(code, valid && !Refuse(code));
        return;
    }
    case USB_CMD_GET_BOOT_VER:
        // The version starts at byte 4 here, but at byte 2 in the GET_VER1 reply.
        reply_ = Blank();
        reply_[1] = code;
        for (int i = 0; i < 8; ++i)
            reply_[4 + i] = versions_.byBoot[static_cast<std::size_t>(i)];
        return;
    case GET_VER1:
        reply_ = Blank();
        reply_[1] = code;
        for (int i = 0; i < 8; ++i)
            reply_[2 + i] = versions_.byVer1[static_cast<std::size_t>(i)];
        return;
    case USB_CMD_GET_MODE:
        ModeReply(request[1], now);
        return;
    case USB_CMD_GET_PANEL_INFO:
        reply_ = Blank();
        reply_[1] = code;
        reply_[2] = static_cast<std::uint8_t>(scenario_.nX);
        reply_[3] = static_cast<std::uint8_t>(scenario_.nY);
        reply_[4] = static_cast<std::uint8_t>(scenario_.nXMaster);
        for (int i = 0; i < 4; ++i)
            reply_[6 + i] = scenario_.byPanelParams[static_cast<std::size_t>(i)];
        return;
    case USB_CMD_GET_RAW_BLOCK:
        RawBlock(request);
        return;
    case USB_CMD_RAW_HOLD:
        if (request[1] == 1) {
            panel_.NextFrame(FrameNameForTestMode(nTestMode_, scenario_.nPid,
                                                  scenario_.frames.count("single3") != 0),
                             vecHeldFrame_);
            // From now on block reads stay on this frame, until the hold is released, the test
            // mode is set or the controller restarts.
            bHeld_ = true;
        } else {
            bHeld_ = false;
        }
        reply_ = Blank();
        reply_[1] = code;
        reply_[2] = 3;
        return;
    case USB_CMD_SET_TEST_MODE:
        if (nTestMode_ != request[1] || nTestOption_ != request[2])
            Log("controller: test mode " + std::to_string(request[1]) + " option " +
                std::to_string(request[2]));
        // Set before BeginRead, because the frame name is chosen from the mode.
        nTestMode_ = request[1];
        nTestOption_ = request[2];
        // A held frame belongs to the mode that was just left.
        bHeld_ = false;
        panel_.BeginRead(FrameNameForTestMode(nTestMode_, scenario_.nPid,
                                              scenario_.frames.count("single3") != 0));
        reply_ = Blank();
        reply_[1] = code;
        reply_[2] = 4;
        return;
    case GET_EVENT:
        DrawingEvent(request);
        return;
    case USB_CMD_GET_VER_EX:
        reply_ = Blank();
        if (!versions_.byVerEx)
            return; // firmware that does not know the command echoes nothing
        reply_[1] = code;
        // Selector 0 returns 14 version bytes from byte 12, selector 1 the number of chips in byte
        // 6. Another selector gets only the echoed code.
        if (request[1] == 0) {
            for (int i = 0; i < 14; ++i)
                reply_[12 + i] = (*versions_.byVerEx)[static_cast<std::size_t>(i)];
        } else if (request[1] == 1) {
            reply_[6] = versions_.bTwoChip ? 2 : 1;
        }
        return;
    default:
        // The blank reply keeps the answer to an earlier command from being taken for this one.
        reply_ = Blank();
        Log("controller: unknown command " + Hex(code));
        return;
    }
}

} // namespace kovsim
