// UpdateTableImage: programs every table of a table image, then resets every chip.
#include <algorithm>
#include <cstring>

#include "config/test_config.h"
#include "firmware/flash_programming.h"
#include "firmware/image_file.h"
#include "flash_internal.h"
#include "link/records.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"
#include "station_model/step_ending.h"

namespace {

using flash::DebugLine;
using flash::Format;

// Brings the controller into DFU mode, reads the table image chosen by the boot flag, and writes
// its tables one after another over request and reply exchanges. For each table the device is
// selected, the flash erased if the table asks for it, the address announced and the data sent in
// numbered packets. The exchange steps report a failure as text, which travels up unchanged to
// UpdateTableImage and ends the update at the first one. The chips are reset only after every
// table has gone through.
constexpr int kAckReads = 10;
constexpr int kAckPauseMs = 10;
constexpr int kSlaveModeTries = 10;
constexpr int kSlaveModePauseMs = 200;

// Byte [1] must repeat the command's code, so a reply to a different command does not count even
// if its [2] is 1.
bool IsAck(const UsbReply& reply, std::uint8_t code) {
    return reply[1] == code && reply[2] == 1;
}

// Up to ten reads, 10 ms apart, for the acknowledgement [1] = code, [2] = 1. The caller
// holds the exchange lock. afterRead runs after every read with its number (from 0).
template <typename AfterRead>
bool WaitForTableAck(std::uint8_t code, UsbReply& reply, bool& lastReadOk, AfterRead afterRead) {
    for (int read = 0; read < kAckReads; ++read) {
        // lastReadOk keeps the result of the latest read for the caller; SetAddress needs it to
        // tell a failed tenth read from a reply that was merely no acknowledgement.
        lastReadOk = ReadReply(reply.data()) != 0;
        afterRead(read);
        if (lastReadOk && IsAck(reply, code)) {
            return true;
        }
        // There is no pause after the last read, so ten reads wait at most 9 * 10 = 90 ms. A pause
        // cut short ends the wait with false, just as running out of reads does.
        if (read + 1 < kAckReads && !flash::Pause(kAckPauseMs)) {
            return false;
        }
    }
    return false;
}

std::string SetDevice(const FwTableEntry& table) {
    UsbRequest request = flash::MakeRequest(USB_CMD_SET_DEVICE);
    request[1] = table.DeviceNumber();
    UsbReply reply = flash::SeedReply(request);
    // Held over both the write and the read, so that no other holder of this lock can exchange
    // between them and take the reply.
    std::lock_guard lock(ExchangeMutex());
    const int written = WriteRequest(request.data(), true);
    DebugLine(Format("Set Device %d\n", table.DeviceNumber()));
    if (!written) {
        return "USB_CMD_SET_DEVICE Error";
    }
    // Any reply is accepted; a failed read only passes while the buffer shows [2] = 1.
    if (!ReadReply(reply.data()) && reply[2] != 1) {
        return "USB_CMD_SET_DEVICE Error";
    }
    return "";
}

std::string EraseTable(const FwTableEntry& table) {
    UsbRequest request = flash::MakeRequest(USB_CMD_FLASH_ERASE);
    request[1] = table.byEraseSel;
    request[2] = table.byEraseTime;
    UsbReply reply = flash::SeedReply(request);
    const int written = WriteRequest(request.data(), true);
    DebugLine(Format("Erase %dms\n", table.EraseTimeMs()));
    // The controller is busy for the whole announced time, also after a failed write.
    if (!flash::Pause(table.EraseTimeMs()) || !written) {
        return "USB_CMD_FLASH_ERASE Error";
    }
    std::lock_guard lock(ExchangeMutex());
    bool lastReadOk = false;
    const bool acked = WaitForTableAck(USB_CMD_FLASH_ERASE, reply, lastReadOk, [](int read) {
        DebugLine(Format("EraseCount:%d\n", read));
    });
    return acked ? "" : "USB_CMD_FLASH_ERASE Error";
}

std::string SetAddress(const FwTableEntry& table, std::uint32_t packets) {
    UsbRequest request = flash::MakeRequest(USB_CMD_FLASH_SET_ADDR);
    // The numbers go low byte first: 300 packets (0x012C) give [1] = 0x2C and [2] = 0x01. The loop
    // below does the same over four bytes, address in [3] to [6] and byte count in [7] to [10].
    request[1] = static_cast<std::uint8_t>(packets & 0xFF);
    request[2] = static_cast<std::uint8_t>(packets >> 8);
    for (int i = 0; i < 4; ++i) {
        request[3 + i] = static_cast<std::uint8_t>(table.dwFlashAddr >> (8 * i));
        request[7 + i] = static_cast<std::uint8_t>(table.dwByteCount >> (8 * i));
    }
    UsbReply reply = flash::SeedReply(request);
    std::lock_guard lock(ExchangeMutex());
    if (!WriteRequest(request.data(), true)) {
        return "USB_CMD_FLASH_SET_ADDR Error";
    }
    bool lastReadOk = false;
    if (WaitForTableAck(USB_CMD_FLASH_SET_ADDR, reply, lastReadOk, [](int) {})) {
        return "";
    }
    // A stop also makes the wait return false. It has to be sorted out here, before the lenient
    // rule below, which could let the interrupted table go on to its packets.
    if (flash::StopRequested()) {
        return "USB_CMD_FLASH_SET_ADDR Error";
    }
    // The controller's quirk kept by the station: without an acknowledgement the table is
    // written anyway, unless the tenth read failed and the buffer it left shows neither
    // byte of one.
    if (!lastReadOk && reply[1] != USB_CMD_FLASH_SET_ADDR && reply[2] != 1) {
        return "USB_CMD_FLASH_SET_ADDR Error";
    }
    return "";
}

std::string WritePacket(const std::uint8_t* data, std::uint32_t count, std::uint32_t index) {
    UsbRequest request = flash::MakeRequest(USB_CMD_FLASH_WRITE);
    request[1] = static_cast<std::uint8_t>(index & 0xFF);
    request[2] = static_cast<std::uint8_t>(index >> 8);
    // The data follows the three header bytes. The caller limits count to kTablePacketBytes; only
    // a table's last packet may be shorter.
    std::memcpy(&request[3], data, count);
    UsbReply reply = flash::SeedReply(request);
    std::lock_guard lock(ExchangeMutex());
    if (!WriteRequest(request.data(), true)) {
        return "USB_CMD_FLASH_WRITE Error";
    }
    bool lastReadOk = false;
    // Stricter than SetAddress: a packet without an acknowledgement fails the whole update.
    if (!WaitForTableAck(USB_CMD_FLASH_WRITE, reply, lastReadOk, [](int) {})) {
        return "USB_CMD_FLASH_WRITE Error";
    }
    return "";
}

// Polls target 1 up to ten times, with at most 9 * 200 ms = 1.8 s of pauses. A stop during a pause
// gives the same error as a slave that never reports DFU mode.
std::string WaitForSlaveDfu(MainWindow& wnd) {
    for (int attempt = 0; attempt < kSlaveModeTries; ++attempt) {
        DebugLine(Format("Get Mode Slave(Target %d, Retry : %d)\n", 1, attempt));
        if (GetDeviceMode(wnd.Link(), 1) == kDeviceModeSlaveDfu) {
            return "";
        }
        if (attempt + 1 < kSlaveModeTries && !flash::Pause(kSlaveModePauseMs)) {
            break;
        }
    }
    return "USB_CMD_GET_MODE Error";
}

// Programs the tables in file order; progress grows by 100 / N / packets per packet.
std::string ProgramTables(const TableImage& image, double& progress) {
    const int tables = image.nTables;
    for (int i = 0; i < tables; ++i) {
        const FwTableEntry& table = image.vecTables[static_cast<std::size_t>(i)];
        std::string failure = SetDevice(table);
        if (!failure.empty()) {
            return failure;
        }
        DebugLine(Format("Table %d Update Start!\n", i));
        if (table.Erases()) {
            failure = EraseTable(table);
            if (!failure.empty()) {
                return failure;
            }
        }
        const std::uint32_t packets = table.PacketCount();
        // The packet count announced here is the same value that bounds the write loop.
        failure = SetAddress(table, packets);
        if (!failure.empty()) {
            return failure;
        }
        DebugLine(Format("Firmware Writing %d Table Start.(pkt %u)\n", i, packets));
        const std::uint8_t* data = image.TableData(static_cast<std::size_t>(i));
        for (std::uint32_t k = 0; k < packets; ++k) {
            const std::uint32_t offset = k * kTablePacketBytes;
            // For a table of two full packets plus 5 bytes, k = 2 leaves a count of 5. The
            // subtraction is unsigned, so offset must not pass dwByteCount.
            const std::uint32_t count = std::min(kTablePacketBytes, table.dwByteCount - offset);
            failure = WritePacket(data + offset, count, k);
            if (!failure.empty()) {
                return failure;
            }
            // Every table has an equal share whatever its size: with 2 tables, one of 4 packets
            // moves 12.5 per packet and one of a single packet moves 50. A table without packets
            // never reaches this division.
            progress += 100.0 / tables / packets;
            flash::ShowProgress(progress);
        }
    }
    return "";
}

void ResetTargets(int targets) {
    // Runs from the highest target down, so target 0 is reset last: three targets go 2, 1, 0, with
    // a pause after the first two.
    for (int t = targets - 1; t >= 0; --t) {
        DebugLine(Format("Reset Target %d\n", t));
        UsbRequest change = flash::MakeRequest(USB_CMD_CHANGE_MODE);
        change[1] = static_cast<std::uint8_t>(t);
        change[2] = 82; // 'R': run the firmware
        // A failed mode change is only logged; the reset is still sent and the remaining targets
        // still get their turn.
        if (!WriteRequest(change.data(), true)) {
            DebugLine("Can't Change Mode\n");
        }
        SendUSB_CMD_RESET();
        if (t != 0) {
            flash::Pause(100);
        }
    }
}

} // namespace

int UpdateTableImage(MainWindow& wnd) {
    const bool boot = wnd.m_bBootUpdate;
    // Announced on the first attempt only; while either retry counter is nonzero the operator sees
    // no second start message.
    if (wnd.m_nDfuRetry == 0 && nUpdateRetry == 0) {
        Panel().AppendMessage(boot ? "Bootloader Update Start\r\n" : "FW Update Start\r\n");
    }
    DebugLine("FW Update Start!!\n");

    if (!flash::EnterDfuMode(wnd)) {
        flash::DfuModeNotFound(wnd);
        return 0;
    }
    // Cleared once DFU mode is reached, so attempts counted before do not carry over into a later
    // update.
    wnd.m_nDfuRetry = 0;

    TableImage image;
    const std::string& path = boot ? ext_stConfig.strBOOTFILEPATH : ext_stConfig.strFWFILEPATH;
    const std::string readFailure = ReadTableImage(path, image);
    if (!readFailure.empty()) {
        UpdateFailed(wnd, readFailure);
        return 0;
    }
    // An image for a single target has no slave to wait for.
    if (image.nTargets > 1) {
        const std::string failure = WaitForSlaveDfu(wnd);
        if (!failure.empty()) {
            UpdateFailed(wnd, failure);
            return 0;
        }
    }
    DebugLine("F/W update process is started!\n");

    double progress = 0.0;
    const std::string failure = ProgramTables(image, progress);
    if (!failure.empty()) {
        UpdateFailed(wnd, failure);
        return 0;
    }
    DebugLine("FW Update Complete!\n");
    ResetTargets(image.nTargets);

    // The sum of the packet shares is floating point and may end slightly off 100, so the final
    // value is set outright.
    flash::ShowProgress(100.0);
    // A stop during these two seconds returns before the dispatch below, so the wait step is not
    // started.
    if (!flash::Pause(2000)) {
        return 0;
    }
    flash::ShowProgress(100.0);
    SetDispatch(wnd, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
    return 0;
}
