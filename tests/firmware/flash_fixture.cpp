#include "flash_fixture.h"

#include "config/test_config.h"
#include "firmware/flash_programming.h"
#include "link/records.h"
#include "link/usb_protocol.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"

namespace fwtest {

namespace {

// The sleep hook is a plain function without a context argument, so its record lives at file level
// and SetUp has to empty it between tests.
std::mutex pauseMutex;
std::vector<int> pauses;

void RecordPause(int ms) {
    std::lock_guard lock(pauseMutex);
    pauses.push_back(ms);
}

// Least significant byte first: 00 10 00 00 gives 0x1000. The request must hold four bytes from
// at.
std::uint32_t GetU32(const UsbRequest& request, int at) {
    const auto i = static_cast<std::size_t>(at);
    return std::uint32_t{request[i]} | (std::uint32_t{request[i + 1]} << 8) |
           (std::uint32_t{request[i + 2]} << 16) | (std::uint32_t{request[i + 3]} << 24);
}

UsbReply Blank() {
    UsbReply reply{};
    reply[0] = kUsbReportId;
    return reply;
}

void PutMode(UsbReply& reply, int target, bool dfu) {
    // The connected chip answers in form 211, the slave in the tagged form 210.
    if (target == 0) {
        reply[1] = USB_REPLY_MODE;
        linktest::PutText(reply, 2, dfu ? "DFU" : "ROM2");
    } else {
        reply[1] = USB_CMD_GET_MODE;
        reply[2] = static_cast<std::uint8_t>(target);
        linktest::PutText(reply, 3, dfu ? "DDFU" : "RROM2");
    }
}

// These commands are acknowledged with USB_REPLY_FLASH_ACK in [1], their own code in [2] and the
// result in [3]; the others carry the code in [1] and the result in [2].
bool IsLegacy(std::uint8_t code) {
    return code == USB_CMD_ERASE_FLASH || code == USB_CMD_XFER_DATA || code == USB_CMD_CRC_L ||
           code == USB_CMD_CRC_H || code == USB_CMD_INFO_SECTOR;
}

} // namespace

std::vector<int> FlashPauses() {
    std::lock_guard lock(pauseMutex);
    return pauses;
}

// Both handlers capture this, so the object must stay alive and in place while the device can call
// them.
FlashController::FlashController(linktest::ScriptedDevice& device) {
    device.OnWrite([this](const UsbRequest& request) { return OnWrite(request); });
    device.OnRead([this](const UsbRequest& last) { return OnRead(last); });
}

Bytes FlashController::Flashed(int device, std::uint32_t address, std::size_t count) const {
    std::lock_guard lock(mutex_);
    // Unwritten bytes keep the 0xFF. With three bytes flashed at 0x1000, asking for five from
    // 0x0FFF returns FF, the three bytes, FF.
    Bytes bytes(count, 0xFF);
    const auto found = flash.find(device);
    if (found == flash.end())
        return bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = found->second.find(address + static_cast<std::uint32_t>(i));
        if (byte != found->second.end())
            bytes[i] = byte->second;
    }
    return bytes;
}

bool FlashController::OnWrite(const UsbRequest& request) {
    std::lock_guard lock(mutex_);
    // With nWritesBeforeGone = 3 the counter reaches 3 after three accepted writes and the fourth
    // is refused; -1 turns this off. Both refusals return before any state changes, so a refused
    // write is not counted.
    if (nWritesBeforeGone >= 0 && nWrites_ >= nWritesBeforeGone)
        return false;
    const std::uint8_t code = request[0];
    const auto script = scripts.find(code);
    if (script != scripts.end() && script->second.bRefuseWrite)
        return false;
    ++nWrites_;
    // Restarting here makes the read limits of a script count from the latest accepted write.
    nReadsSinceWrite_ = 0;
    const bool negative = script != scripts.end() && script->second.bNegative;
    switch (code) {
    case USB_CMD_ENTER_DFU:
        if (bEntersDfu)
            bDfu = true;
        break;
    case USB_CMD_SET_DEVICE:
        nDevice_ = request[1];
        break;
    case USB_CMD_FLASH_SET_ADDR:
        // A rejected address leaves the previous address and count in force for the data packets
        // that follow. It is the one command here whose effect bNegative holds back; for the
        // others it alters just the reply.
        if (!negative) {
            dwAddr_ = GetU32(request, 3);
            dwCount_ = GetU32(request, 7);
        }
        break;
    case USB_CMD_FLASH_WRITE: {
        // The packet number is 16 bits, low byte first, and each packet covers 60 bytes. The
        // second loop condition drops the padding of the last packet: with a count of 130, packet
        // 2 stores offsets 120 to 129 and ignores its other 50 bytes.
        const std::uint32_t index = request[1] | (request[2] << 8);
        for (std::uint32_t i = 0; i < 60 && index * 60 + i < dwCount_; ++i)
            flash[nDevice_][dwAddr_ + index * 60 + i] = request[3 + i];
        break;
    }
    case USB_CMD_XFER_DATA:
        // Byte 1 is the number of data bytes, which start at byte 2, so padding after them is not
        // recorded.
        legacyData.insert(legacyData.end(), request.begin() + 2, request.begin() + 2 + request[1]);
        break;
    case USB_CMD_CHANGE_MODE:
        changeModes.emplace_back(request[1], request[2]);
        break;
    case USB_CMD_RESET:
        ++nResets;
        break;
    case USB_CMD_GET_MODE:
        if (request[1] == 1)
            ++nSlaveAttempts_;
        break;
    default:
        break;
    }
    return true;
}

std::optional<UsbReply> FlashController::OnRead(const UsbRequest& last) {
    std::lock_guard lock(mutex_);
    // Numbered from 0 for the first read after a write.
    const int read = nReadsSinceWrite_++;
    const auto script = scripts.find(last[0]);
    if (script != scripts.end()) {
        // The order of these checks matters: permanent failure wins over silence, and silence
        // comes before the temporary failures. With nSilentReads = 2 and nFailedReads = 1, reads 0
        // and 1 are blank, read 2 is refused and read 3 is answered. nAnswersThenFail is compared
        // with the read number, so blank reads use it up too.
        const AckScript& s = script->second;
        if (s.bFailAllReads || (s.nAnswersThenFail >= 0 && read >= s.nAnswersThenFail))
            return std::nullopt;
        if (read < s.nSilentReads)
            return Blank();
        if (read < s.nSilentReads + s.nFailedReads)
            return std::nullopt;
    }
    return Answer(last);
}

// Must be called with mutex_ held, as OnRead does; it takes no lock itself because std::mutex
// cannot be locked twice by one thread. A fixed reply in the script replaces the whole answer,
// including the effect of bNegative.
UsbReply FlashController::Answer(const UsbRequest& last) {
    const std::uint8_t code = last[0];
    const auto script = scripts.find(code);
    if (script != scripts.end() && script->second.reply)
        return *script->second.reply;
    const bool negative = script != scripts.end() && script->second.bNegative;
    UsbReply reply = Blank();
    if (code == USB_CMD_GET_MODE) {
        // The write has already raised nSlaveAttempts_, so the first attempt compares 1 with the
        // threshold. A threshold of 0 reports DFU at once; with 2, attempts 1 and 2 report ROM and
        // the third DFU.
        const bool dfu = last[1] == 0 ? bDfu : nSlaveAttempts_ > nSlaveDfuAtAttempt;
        PutMode(reply, last[1], dfu);
    } else if (code == USB_CMD_DN_SIZE) {
        // This reply has no result byte. Success is the size echoed from request bytes 2..5 into
        // reply bytes 3..6, and a negative answer leaves those at zero.
        reply[1] = USB_REPLY_DN_SIZE;
        if (!negative)
            std::copy(last.begin() + 2, last.begin() + 6, reply.begin() + 3);
    } else if (IsLegacy(code)) {
        reply[1] = USB_REPLY_FLASH_ACK;
        reply[2] = code;
        reply[3] = negative ? 0 : 1;
    } else {
        reply[1] = code;
        reply[2] = negative ? 0 : 1;
    }
    return reply;
}

void FakeWindow::SetTimer(int id, int periodMs) {
    std::lock_guard lock(mutex_);
    timers_.emplace_back(id, periodMs);
}

std::vector<std::pair<int, int>> FakeWindow::Timers() const {
    std::lock_guard lock(mutex_);
    return timers_;
}

void RecordingPanel::AppendMessage(const std::string& text) {
    std::lock_guard lock(mutex_);
    messages_.push_back(text);
}

void RecordingPanel::SetUpdateProgressText(const std::string& text) {
    std::lock_guard lock(mutex_);
    progress_.push_back(text);
}

void RecordingPanel::MessageBox(const std::string& text, const std::string&) {
    std::lock_guard lock(mutex_);
    // The prefix lets a test tell a box from a plain message while both stay in one list in the
    // order shown.
    messages_.push_back("box: " + text);
}

std::vector<std::string> RecordingPanel::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void RecordingPanel::Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
    progress_.clear();
}

std::vector<std::string> RecordingPanel::Progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void FlashTest::SetUp() {
    LinkTest::SetUp();
    SetOperatorInterfaces(&panel_, &panel_);
    panel_.Clear();
    {
        std::lock_guard lock(pauseMutex);
        pauses.clear();
    }
    SetStationClock({.sleep = RecordPause});
    ResetTestPara();
    TestResults.Fill(-1);
    TestComments.Clear();
    ResetUpdateRetry();
    nDeviceState = DEVICE_STATE_RUNNING;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_FWUPDATE;
    ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_WAIT;
    window_.m_bFlashRunning = true;
}

void FlashTest::TearDown() {
    SetStationClock({});
    controller_.reset();
    LinkTest::TearDown();
}

// A second call replaces the controller, so a reference from the first one is then dangling.
FlashController& FlashTest::Controller() {
    auto& device = Connect();
    controller_ = std::make_unique<FlashController>(device);
    return *controller_;
}

// Path, boot flag and running step are set together so that they name the same kind of update; the
// step overrides the firmware default from SetUp.
void FlashTest::UseImage(const Bytes& image, bool boot) {
    const std::string path = folder_.File(boot ? "boot.bin" : "fw.bin");
    WriteFile(path, image);
    window_.m_bBootUpdate = boot;
    (boot ? ext_stConfig.strBOOTFILEPATH : ext_stConfig.strFWFILEPATH) = path;
    ext_stTestPara.nRunningStep =
        boot ? ENUM_TEST_STEP_TEST_BOOTUPDATE : ENUM_TEST_STEP_TEST_FWUPDATE;
}

std::vector<UsbRequest> FlashTest::Sent(std::uint8_t code) const {
    return device_->RequestsWithCode(code);
}

std::vector<std::uint8_t> FlashTest::SentCodes() const {
    std::vector<std::uint8_t> codes;
    for (const UsbRequest& request : device_->Requests())
        codes.push_back(request[0]);
    return codes;
}

} // namespace fwtest
