// UpdateLegacyImage against the scripted flash controller, UpdateFailed's retries and the
// thread starter.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/test_config.h"
#include "firmware/flash_programming.h"
#include "flash_fixture.h"
#include "link/usb_protocol.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"

namespace fwtest {
namespace {

// Adds count bytes from index from onwards and keeps the low 8 bits, the form in which the legacy
// requests carry their checksum in byte 62. Bytes that add up to 300 give 300 - 256 = 44. The loop
// checks no bounds, so from + count must stay inside the request.
std::uint8_t Sum(const UsbRequest& request, int from, int count) {
    unsigned sum = 0;
    for (int i = from; i < from + count; ++i)
        sum += request[static_cast<std::size_t>(i)];
    return static_cast<std::uint8_t>(sum);
}

using LegacyUpdateTest = FlashTest;

TEST_F(LegacyUpdateTest, TransfersHeaderBlocksAndDataThenHandsOver) {
    FlashController& controller = Controller();
    const Bytes data = Pattern(150, 7); // 60 + 60 + 30
    const Bytes image = BuildLegacyImage(data);
    UseImage(image);

    EXPECT_EQ(UpdateLegacyImage(window_), 0);

    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_FWUPDATE), 0);
    EXPECT_EQ(controller.legacyData, data);
    // The image header goes out in three requests ahead of the data, and 150 bytes at 60 per
    // packet need three transfers. The comparison is exact, so an added, missing or reordered
    // command fails here.
    const std::vector<std::uint8_t> expected = {
        USB_CMD_ENTER_DFU, USB_CMD_GET_MODE, USB_CMD_ERASE_FLASH, USB_CMD_DN_SIZE,
        USB_CMD_CRC_L,     USB_CMD_CRC_H,    USB_CMD_INFO_SECTOR, USB_CMD_XFER_DATA,
        USB_CMD_XFER_DATA, USB_CMD_XFER_DATA};
    EXPECT_EQ(SentCodes(), expected);
    EXPECT_EQ(controller.nResets, 0) << "the legacy thread sends no reset";

    const UsbRequest size = Sent(USB_CMD_DN_SIZE)[0];
    EXPECT_EQ(size[1], 0);
    // The size travels most significant byte first in bytes 2 to 5. 150 fits in one byte, so it
    // lands in byte 5 and the three before it stay 0.
    EXPECT_EQ((std::vector<int>{size[2], size[3], size[4], size[5]}),
              (std::vector<int>{0, 0, 0, 150}));
    const UsbRequest crcL = Sent(USB_CMD_CRC_L)[0];
    // The header is split by offset: image bytes 0 to 31 go into CRC_L, 32 to 63 into CRC_H and 64
    // to 85 into the information request, each part copied to byte 2 onwards.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 32, crcL.begin() + 2));
    // The checksum spans the whole 60-byte payload area, bytes 2 to 61, although only 32 of them
    // are compared with the image.
    EXPECT_EQ(crcL[62], Sum(crcL, 2, 60));
    const UsbRequest crcH = Sent(USB_CMD_CRC_H)[0];
    EXPECT_TRUE(std::equal(image.begin() + 32, image.begin() + 64, crcH.begin() + 2));
    const UsbRequest info = Sent(USB_CMD_INFO_SECTOR)[0];
    EXPECT_TRUE(std::equal(image.begin() + 64, image.begin() + 86, info.begin() + 2));
    EXPECT_EQ(info[62], Sum(info, 2, 60));
    const auto packets = Sent(USB_CMD_XFER_DATA);
    // Byte 1 of a data packet is the number of bytes it carries. The third one has 150 - 120 = 30,
    // and its checksum is taken over those 30.
    EXPECT_EQ(packets[2][1], 30);
    EXPECT_EQ(packets[2][62], Sum(packets[2], 2, 30));

    // Progress is counted in bytes and begins with an entry for no data sent: 0/150, 60/150,
    // 120/150 and 150/150.
    EXPECT_EQ(panel_.Progress(),
              (std::vector<std::string>{"0.00%", "40.00%", "80.00%", "100.00%"}));
    // 500 pump, 1000 erase, 20 after the erase reply, 1000 information, 1000 before the
    // data, 500 at the end.
    EXPECT_EQ(FlashPauses(), (std::vector<int>{500, 1000, 20, 1000, 1000, 500}));
}

TEST_F(LegacyUpdateTest, BootLoaderUpdateRecordsItsOwnSlot) {
    Controller();
    UseImage(BuildLegacyImage(Pattern(60, 1)), true);
    UpdateLegacyImage(window_);
    // Both kinds of update hand over to the same wait step. Only the result slot depends on the
    // boot loader flag, and the other slot keeps its -1.
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_BOOTUPDATE), 0);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_FWUPDATE), -1);
}

struct LegacyCase {
    // Becomes the suffix of the generated test name, so it must be unique in the suite and hold
    // nothing but letters, digits and underscores.
    const char* name;
    std::uint8_t code;
    AckScript script;
    const char* failure; // "" when the update goes on
};

class LegacyAckTest : public FlashTest, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyAckTest, AcknowledgementRules) {
    const LegacyCase& c = GetParam();
    FlashController& controller = Controller();
    // The script is stored under one command code and must be in place before the call below,
    // which runs the update to its end.
    controller.scripts[c.code] = c.script;
    UseImage(BuildLegacyImage(Pattern(60, 3)));
    // With the retries used up, the first failure is final. Otherwise UpdateFailed would just
    // count it, and neither the message nor the error step checked below would appear.
    nUpdateRetry = kMaxUpdateRetries;

    UpdateLegacyImage(window_);

    // The pointer is dereferenced, so a case that goes on needs "" and never a null pointer.
    if (*c.failure == '\0') {
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
        EXPECT_TRUE(panel_.Messages().empty());
    } else {
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
        // An ASSERT, because back() on an empty vector in the next check would be undefined.
        ASSERT_FALSE(panel_.Messages().empty());
        EXPECT_EQ(panel_.Messages().back(), std::string(c.failure) + "\r\n");
        EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_FWUPDATE), "FW Update Fail");
    }
}

// Each pair is a byte position in the reply and its value: {1, 238} puts 238 into byte 1.
UsbReply ReplyOf(std::initializer_list<std::pair<int, int>> bytes) {
    return linktest::Reply(bytes);
}

// The stages treat silence differently. Ten reads without an acknowledgement are tolerated after
// the erase and size requests, but end the attempt for CRC_L, CRC_H, the information request and
// the data. Reads that all fail are an error even for erase and size. Failed reads use up the same
// ten: CRC_L still succeeds after nine of them.
INSTANTIATE_TEST_SUITE_P(
    Rules, LegacyAckTest,
    ::testing::Values(
        LegacyCase{"EraseWriteRefused",
                   USB_CMD_ERASE_FLASH,
                   {.bRefuseWrite = true},
                   "USB_Erase_Flash Write64 Fail!"},
        LegacyCase{"EraseReadsFail",
                   USB_CMD_ERASE_FLASH,
                   {.bFailAllReads = true},
                   "USB_Erase_Flash Read64 Fail!"},
        LegacyCase{"EraseNoAckGoesOn", USB_CMD_ERASE_FLASH, {.nSilentReads = 10}, ""},
        LegacyCase{"EraseOtherCommandFailed",
                   USB_CMD_ERASE_FLASH,
                   {.reply = ReplyOf({{1, 238}, {2, 197}, {3, 0}})},
                   "USB_Erase_Flash Read Cmd Fail!"},
        LegacyCase{"SizeWriteRefused",
                   USB_CMD_DN_SIZE,
                   {.bRefuseWrite = true},
                   "Send_DnSize_Verify Write Fail!"},
        LegacyCase{"SizeReadsFail",
                   USB_CMD_DN_SIZE,
                   {.bFailAllReads = true},
                   "Send_DnSize_Verify Read64 Fail!"},
        LegacyCase{
            "SizeWrongEcho", USB_CMD_DN_SIZE, {.bNegative = true}, "Send_DnSize_Verify ERROR!"},
        LegacyCase{"SizeNever194GoesOn", USB_CMD_DN_SIZE, {.nSilentReads = 10}, ""},
        LegacyCase{"SizeEchoAtTenthRead", USB_CMD_DN_SIZE, {.nSilentReads = 9}, ""},
        LegacyCase{
            "CrcLWriteRefused", USB_CMD_CRC_L, {.bRefuseWrite = true}, "CRC_L Write64 Fail!"},
        LegacyCase{"CrcLReadsFail", USB_CMD_CRC_L, {.bFailAllReads = true}, "CRC_L Read64 Fail!"},
        LegacyCase{"CrcLNoAck", USB_CMD_CRC_L, {.nSilentReads = 10}, "CRC_L ACK not received!"},
        LegacyCase{"CrcLOtherCommand",
                   USB_CMD_CRC_L,
                   {.reply = ReplyOf({{1, 238}, {2, 225}, {3, 1}})},
                   "CRC_L Cmd Fail!"},
        LegacyCase{"CrcLRefused", USB_CMD_CRC_L, {.bNegative = true}, "CRC_L Cmd Fail!"},
        LegacyCase{"CrcLAckAtTenthRead", USB_CMD_CRC_L, {.nFailedReads = 9}, ""},
        LegacyCase{"CrcHRefused", USB_CMD_CRC_H, {.bNegative = true}, "CRC_H Cmd Fail!"},
        LegacyCase{"CrcHNoAck", USB_CMD_CRC_H, {.nSilentReads = 10}, "CRC_H ACK not received!"},
        LegacyCase{"InfoWriteRefused",
                   USB_CMD_INFO_SECTOR,
                   {.bRefuseWrite = true},
                   "Information Write64 Fail!"},
        LegacyCase{"InfoReadsFail",
                   USB_CMD_INFO_SECTOR,
                   {.bFailAllReads = true},
                   "Information Read64 Fail!"},
        LegacyCase{"InfoNoAck",
                   USB_CMD_INFO_SECTOR,
                   {.nSilentReads = 10},
                   "Information ACK not received!"},
        LegacyCase{
            "InfoRefused", USB_CMD_INFO_SECTOR, {.bNegative = true}, "Information Cmd Fail!"},
        LegacyCase{"DataWriteRefused",
                   USB_CMD_XFER_DATA,
                   {.bRefuseWrite = true},
                   "Send_XferData Write Fail!"},
        LegacyCase{
            "DataReadsFail", USB_CMD_XFER_DATA, {.bFailAllReads = true}, "XFER_DATA Read64 Fail!"},
        LegacyCase{
            "DataNoAck", USB_CMD_XFER_DATA, {.nSilentReads = 10}, "XFER_DATA ACK not received!"},
        LegacyCase{"DataRefused", USB_CMD_XFER_DATA, {.bNegative = true}, "XFER_DATA Cmd Fail!"}),
    [](const ::testing::TestParamInfo<LegacyCase>& param) { return param.param.name; });

TEST_F(LegacyUpdateTest, HeaderFailureIsAFailedAttempt) {
    FlashController& controller = Controller();
    const Bytes full = BuildLegacyImage({});
    // The information part reaches up to byte 85, so a file cut to 70 bytes breaks off inside the
    // header.
    UseImage(Bytes(full.begin(), full.begin() + 70));
    UpdateLegacyImage(window_);
    EXPECT_EQ(nUpdateRetry, 1);
    EXPECT_FALSE(window_.m_bFlashRunning);
    // The header problem is found before the erase request goes out, so the old flash content has
    // not been asked to go.
    EXPECT_TRUE(Sent(USB_CMD_ERASE_FLASH).empty());
    (void)controller;
}

TEST_F(LegacyUpdateTest, FileShorterThanItsSizeStopsWithoutAnEmptyPacket) {
    FlashController& controller = Controller();
    UseImage(BuildLegacyImage(Pattern(70, 2), 200)); // announces 200, holds 70
    nUpdateRetry = kMaxUpdateRetries;
    UpdateLegacyImage(window_);
    EXPECT_EQ(controller.legacyData, Pattern(70, 2));
    // The 70 bytes present leave as 60 + 10. The next read finds nothing and has to fail there; an
    // empty packet would show up as a third transfer.
    EXPECT_EQ(Sent(USB_CMD_XFER_DATA).size(), 2u);
    EXPECT_EQ(panel_.Messages().back(), "FW_DATA read fail!\r\n");
}

TEST_F(LegacyUpdateTest, DfuWaitIsBounded) {
    FlashController& controller = Controller();
    controller.bEntersDfu = false;
    UseImage(BuildLegacyImage(Pattern(60, 1)));
    for (int attempt = 1; attempt <= kMaxDfuRetries; ++attempt) {
        // The test plays the caller: it marks the attempt as running, and the routine clears the
        // flag and arms the timer to ask for the next one.
        window_.m_bFlashRunning = true;
        UpdateLegacyImage(window_);
        EXPECT_EQ(window_.m_nDfuRetry, attempt);
        EXPECT_FALSE(window_.m_bFlashRunning);
        EXPECT_EQ(window_.Timers().back(), std::make_pair(int{ENUM_TIMER_FW_UPDATE}, 100));
    }
    // The calls in the loop used up the allowed retries, so this further one gives up and moves to
    // the error step.
    UpdateLegacyImage(window_);
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_FWUPDATE), "Enter DFU Mode Fail");
    // The whole list is compared, which also shows that the earlier attempts put nothing on the
    // panel, not even a start message.
    EXPECT_EQ(panel_.Messages(), (std::vector<std::string>{"Enter DFU Mode Fail\r\n"}));
    EXPECT_TRUE(Sent(USB_CMD_ERASE_FLASH).empty());
}

// --- UpdateFailed ---

TEST_F(LegacyUpdateTest, FiveSilentRetriesThenTheSixthFailureShows) {
    for (const bool boot : {false, true}) {
        SCOPED_TRACE(boot ? "boot loader" : "firmware");
        // Both rounds share one fixture object, so its hooks are called by hand around each round.
        // Google Test calls them around the test body as well, so they must tolerate being
        // repeated.
        SetUp();
        window_.m_bBootUpdate = boot;
        const int step = boot ? ENUM_TEST_STEP_TEST_BOOTUPDATE : ENUM_TEST_STEP_TEST_FWUPDATE;
        for (int failure = 1; failure <= kMaxUpdateRetries; ++failure) {
            window_.m_bFlashRunning = true;
            // A return of 1 means the failure was just counted: the counter goes up and the
            // running flag drops so that a new attempt can start.
            EXPECT_EQ(UpdateFailed(window_, "code " + std::to_string(failure)), 1);
            EXPECT_EQ(nUpdateRetry, failure);
            EXPECT_FALSE(window_.m_bFlashRunning);
        }
        EXPECT_TRUE(panel_.Messages().empty());
        EXPECT_EQ(TestResults.Get(step), -1);

        window_.m_bFlashRunning = true;
        // A return of 0 marks the final failure. Only now do the message, the result 1 and the
        // error step appear, and the counter goes back to 0 so that a later update has its full
        // number of retries.
        EXPECT_EQ(UpdateFailed(window_, "last code"), 0);
        EXPECT_EQ(panel_.Messages(), (std::vector<std::string>{"last code\r\n"}));
        EXPECT_EQ(ext_stTestPara.nRunningStep, step);
        EXPECT_EQ(TestResults.Get(step), 1);
        EXPECT_EQ(TestComments.Get(step), boot ? "Bootloader Update Fail" : "FW Update Fail");
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
        EXPECT_EQ(window_.m_nCurrentTest, ENUM_TEST_STEP_TEST_ERROR);
        EXPECT_EQ(nUpdateRetry, 0);
        EXPECT_TRUE(window_.m_bFlashRunning) << "a final failure asks for no new attempt";
        TearDown();
    }
}

// --- The thread ---

TEST_F(LegacyUpdateTest, StarterRunsTheChosenRoutineOnItsOwnThread) {
    FlashController& controller = Controller();
    std::vector<TableSpec> tables(1);
    tables[0] = {0x00, 0, 0, 0x10, Pattern(90, 6)};
    UseImage(BuildTableImage(1, tables));
    // Passing true goes with a table image here; the 90 bytes found in the controller's flash
    // afterwards show that the table routine ran.
    ASSERT_TRUE(StartFlashProgrammingThread(window_, true));
    // The limit turns a hanging thread into a failed check instead of an endless test, and the
    // steady clock is not affected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (IsFlashThreadActive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(IsFlashThreadActive());
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
    EXPECT_EQ(controller.Flashed(0, 0x10, 90), tables[0].data);
    // Stopping must report success even when the thread has already ended by itself.
    EXPECT_TRUE(StopFlashThread(100));
}

TEST_F(LegacyUpdateTest, StopEndsALongWaitWithoutTouchingTheRun) {
    SetStationClock({}); // the real, interruptible pause
    FlashController& controller = Controller();
    std::vector<TableSpec> tables(1);
    tables[0] = {0x00, 6, 250, 0x0, Pattern(60, 6)}; // a 10 s erase
    UseImage(BuildTableImage(1, tables));
    ASSERT_TRUE(StartFlashProgrammingThread(window_, true));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Sent(USB_CMD_FLASH_ERASE).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(StopFlashThread(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(3));
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_WAIT);
    EXPECT_EQ(nUpdateRetry, 0);
    (void)controller;
}

} // namespace
} // namespace fwtest
