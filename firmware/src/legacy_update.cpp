// UpdateLegacyImage: erase, size, the two CRC blocks, the information sector, then the
// firmware data in 60-byte packets, each acknowledged in the legacy form
// [1] = 238, [2] = command, [3] = 1.
#include <algorithm>

#include "config/test_config.h"
#include "firmware/flash_programming.h"
#include "firmware/image_file.h"
#include "flash_internal.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"
#include "station_model/step_ending.h"

namespace {

using flash::DebugLine;
using flash::Format;

// Ten reads have nine pauses between them, so a silent controller costs about 180 ms in
// WaitForLegacyAck and 900 ms in SendSize, besides the reads themselves.
constexpr int kAckReads = 10;
constexpr int kLegacyPollMs = 20;
constexpr int kSizePollMs = 100;

// The sum modulo 256: FF and 02 add up to 0x101 and give 01.
std::uint8_t Sum8(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint8_t>(sum);
}

// The failure texts of one command. They let WaitForLegacyAck serve several commands while the
// code handed to UpdateFailed still names the one that failed.
struct LegacyAckTexts {
    const char* readFail;
    const char* ackMissing;
    const char* cmdFail;
};

// The acknowledgement loop of CRC_L, CRC_H, the information sector and each data packet:
// up to ten reads, 20 ms apart, until [1] = 238 and [2] = code; the acknowledgement must
// carry [3] = 1. The caller holds the exchange lock.
std::string WaitForLegacyAck(std::uint8_t code, UsbReply& reply, const LegacyAckTexts& texts) {
    // Holds the outcome of the latest read only: a failed read is forgotten once a later one
    // succeeds.
    bool lastReadOk = false;
    for (int read = 0; read < kAckReads; ++read) {
        lastReadOk = ReadReply(reply.data()) != 0;
        if (lastReadOk && reply[1] == USB_REPLY_FLASH_ACK && reply[2] == code) {
            // A matching acknowledgement ends the wait at once, even when it reports a failure; a
            // refusal is not polled again.
            return reply[3] == 1 ? "" : texts.cmdFail;
        }
        // No pause follows the tenth read, as nothing is left to wait for. The text returned on a
        // stop request goes no further, since UpdateFailed returns at once while the request
        // stands.
        if (read + 1 < kAckReads && !flash::Pause(kLegacyPollMs)) {
            return texts.readFail;
        }
    }
    if (!lastReadOk) {
        return texts.readFail;
    }
    // With [1] = 238 at this point, the last reply acknowledged some other command, which counts
    // as a command failure whatever its [3] says.
    return reply[1] != USB_REPLY_FLASH_ACK ? texts.ackMissing : texts.cmdFail;
}

std::string EraseFlash() {
    DebugLine("SEND ERASE CMD\n");
    UsbRequest request = flash::MakeRequest(USB_CMD_ERASE_FLASH);
    UsbReply reply = flash::SeedReply(request);
    const int written = WriteRequest(request.data(), true);
    // The erase gets a second before the first poll, and the exchange lock is taken only
    // afterwards, so this function does not hold it through that pause. A failed write is reported
    // after the same second.
    if (!flash::Pause(1000) || !written) {
        return "USB_Erase_Flash Write64 Fail!";
    }
    std::lock_guard lock(ExchangeMutex());
    bool lastReadOk = false;
    for (int read = 0; read < kAckReads; ++read) {
        lastReadOk = ReadReply(reply.data()) != 0;
        // Judged before the pause but acted on after it, so the controller has another 20 ms
        // between its acknowledgement and the size command.
        const bool done =
            lastReadOk && reply[1] == USB_REPLY_FLASH_ACK && reply[2] == USB_CMD_ERASE_FLASH;
        if (!flash::Pause(kLegacyPollMs)) {
            return "USB_Erase_Flash Read64 Fail!";
        }
        if (done) {
            return "";
        }
    }
    if (!lastReadOk) {
        return "USB_Erase_Flash Read64 Fail!";
    }
    // Without the erase acknowledgement the transfer goes on; only an acknowledgement of
    // another command that reports a failure stops it.
    if (reply[1] == USB_REPLY_FLASH_ACK && reply[2] != USB_CMD_ERASE_FLASH && reply[3] != 1) {
        return "USB_Erase_Flash Read Cmd Fail!";
    }
    return "";
}

std::string SendSize(const LegacyImageHeader& header) {
    DebugLine("SEND Firmware size\n");
    UsbRequest request = flash::MakeRequest(USB_CMD_DN_SIZE);
    request[1] = 0; // target
    // The size bytes go out as the header holds them, most significant first: 0x00012345 travels
    // as 00 01 23 45 in [2..5] and is expected back in [3..6], one place further on.
    std::copy(header.bySize.begin(), header.bySize.end(), request.begin() + 2);
    UsbReply reply = flash::SeedReply(request);
    std::lock_guard lock(ExchangeMutex());
    const int written = WriteRequest(request.data(), true);
    DebugLine(Format("FIRMWARE SIZE : %x\n", header.DataSize()));
    if (!written) {
        return "Send_DnSize_Verify Write Fail!";
    }
    for (int read = 0; read < kAckReads; ++read) {
        const bool ok = ReadReply(reply.data()) != 0;
        // A failed read matters only on the tenth try; earlier ones are simply repeated.
        if (!ok && read + 1 == kAckReads) {
            return "Send_DnSize_Verify Read64 Fail!";
        }
        if (ok && reply[1] == USB_REPLY_DN_SIZE) {
            return std::equal(header.bySize.begin(), header.bySize.end(), reply.begin() + 3)
                       ? ""
                       : "Send_DnSize_Verify ERROR!";
        }
        if (read + 1 < kAckReads && !flash::Pause(kSizePollMs)) {
            return "Send_DnSize_Verify Read64 Fail!";
        }
    }
    // A controller that never echoes the size gets the data without the check.
    return "";
}

// CRC_L, CRC_H: [1] = target, [2..33] the 32 header bytes, [62] the sum of [2..61].
std::string SendCrc(std::uint8_t code, const std::array<std::uint8_t, FW_CRC_SIZE>& crc,
                    const char* debugLine, const char* writeFail, const LegacyAckTexts& texts) {
    DebugLine(debugLine);
    UsbRequest request = flash::MakeRequest(code);
    std::copy(crc.begin(), crc.end(), request.begin() + 2);
    // The CRC bytes end at [33], so [34..61] are still 0 and add nothing to the sum.
    request[62] = Sum8(&request[2], 60);
    UsbReply reply = flash::SeedReply(request);
    // Held from the write to the end of the wait, so that no other exchange under this lock can
    // come between the command and its acknowledgement.
    std::lock_guard lock(ExchangeMutex());
    if (!WriteRequest(request.data(), true)) {
        return writeFail;
    }
    return WaitForLegacyAck(code, reply, texts);
}

std::string SendInformationSector(const LegacyImageHeader& header) {
    DebugLine("SEND Infomation Sector\n");
    UsbRequest request = flash::MakeRequest(USB_CMD_INFO_SECTOR);
    // The 8 version bytes fill [2..9] and the 14 date bytes follow directly in [10..23]; a change
    // of either field size must keep the two from overlapping.
    std::copy(header.byVersion.begin(), header.byVersion.end(), request.begin() + 2);
    std::copy(header.byDate.begin(), header.byDate.end(), request.begin() + 10);
    request[62] = Sum8(&request[2], 60);
    UsbReply reply = flash::SeedReply(request);
    if (!WriteRequest(request.data(), true)) {
        return "Information Write64 Fail!";
    }
    // This second passes before the lock is taken, so only the polling that follows holds it.
    if (!flash::Pause(1000)) {
        return "Information Read64 Fail!";
    }
    std::lock_guard lock(ExchangeMutex());
    return WaitForLegacyAck(
        USB_CMD_INFO_SECTOR, reply,
        {"Information Read64 Fail!", "Information ACK not received!", "Information Cmd Fail!"});
}

std::string SendData(LegacyImageFile& file, std::uint32_t size) {
    const LegacyAckTexts texts{"XFER_DATA Read64 Fail!", "XFER_DATA ACK not received!",
                               "XFER_DATA Cmd Fail!"};
    // For a size of 130 the packets carry 60, 60 and 10 bytes, while sent steps through 60, 120
    // and 180 and so ends the loop. Both counters are 64 bits wide, so that the step past a size
    // near the 32-bit limit cannot wrap.
    std::uint64_t sent = 0;
    std::uint64_t readSoFar = 0;
    while (sent < size) {
        // Shown before the packet goes out, so 130 bytes give 0.00%, 46.15% and 92.31%; the 100%
        // comes from UpdateLegacyImage. The call stays outside the lock below, because the panel
        // waits for the window thread, which might itself be waiting for the lock.
        flash::ShowProgress(static_cast<double>(sent) * 100.0 / size);
        UsbRequest request = flash::MakeRequest(USB_CMD_XFER_DATA);
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kLegacyPacketBytes, size - readSoFar));
        const std::size_t got = file.ReadData(&request[2], want);
        readSoFar += got;
        // The file ends before the size its header announced: an empty packet would only
        // be refused, so the attempt stops here with a code of its own.
        if (got == 0) {
            return "FW_DATA read fail!";
        }
        // The receiver learns the true length from [1]. The sum covers just these bytes, and the
        // unused rest of the packet stays 0.
        request[1] = static_cast<std::uint8_t>(got);
        request[62] = Sum8(&request[2], got);
        UsbReply reply = flash::SeedReply(request);
        std::string failure;
        {
            // Taken anew for each packet and released before the next panel call.
            std::lock_guard lock(ExchangeMutex());
            if (!WriteRequest(request.data(), true)) {
                return "Send_XferData Write Fail!";
            }
            failure = WaitForLegacyAck(USB_CMD_XFER_DATA, reply, texts);
        }
        if (!failure.empty()) {
            return failure;
        }
        sent += kLegacyPacketBytes;
    }
    return "";
}

// Runs the steps in their fixed order, each only while failure is still empty, so the first code
// that occurs is the one returned. The data comes last, from the position where Open left the
// file.
std::string TransferLegacyImage(LegacyImageFile& file) {
    const LegacyImageHeader& header = file.Header();
    std::string failure = EraseFlash();
    if (failure.empty()) {
        failure = SendSize(header);
    }
    if (failure.empty()) {
        failure = SendCrc(USB_CMD_CRC_L, header.byCrcL, "SEND CRC_L\n", "CRC_L Write64 Fail!",
                          {"CRC_L Read64 Fail!", "CRC_L ACK not received!", "CRC_L Cmd Fail!"});
    }
    if (failure.empty()) {
        failure = SendCrc(USB_CMD_CRC_H, header.byCrcH, "SEND CRC_H\n", "CRC_H Write64 Fail!",
                          {"CRC_H Read64 Fail!", "CRC_H ACK not received!", "CRC_H Cmd Fail!"});
    }
    if (failure.empty()) {
        failure = SendInformationSector(header);
    }
    if (failure.empty()) {
        if (!flash::Pause(1000)) {
            return "Send_XferData Write Fail!";
        }
        DebugLine("Firmware Writing Start.\n");
        failure = SendData(file, header.DataSize());
    }
    return failure;
}

} // namespace

int UpdateLegacyImage(MainWindow& wnd) {
    // The wait for DFU mode is bounded as in the table thread: ten attempts, then
    // "Enter DFU Mode Fail".
    if (!flash::EnterDfuMode(wnd)) {
        flash::DfuModeNotFound(wnd);
        return 0;
    }
    wnd.m_nDfuRetry = 0;

    const std::string& path =
        wnd.m_bBootUpdate ? ext_stConfig.strBOOTFILEPATH : ext_stConfig.strFWFILEPATH;
    DebugLine(Format("F/W update filename : %s\n", path.c_str()));
    LegacyImageFile file;
    const std::string openFailure = file.Open(path);
    if (!openFailure.empty()) {
        UpdateFailed(wnd, openFailure);
        return 0;
    }
    DebugLine("F/W update process is started!\n");
    const std::string failure = TransferLegacyImage(file);
    file.Close();
    if (!failure.empty()) {
        UpdateFailed(wnd, failure);
        return 0;
    }
    if (!flash::Pause(500)) {
        return 0;
    }
    // The verdict goes to the slot of the update that runs (3 or 5).
    TestResults[flash::UpdateStepOf(wnd)] = 0;
    flash::ShowProgress(100.0);
    SetDispatch(wnd, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
    return 0;
}
