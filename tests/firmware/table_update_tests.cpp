// UpdateTableImage against the scripted flash controller: the command sequence and its
// bytes, erase and acknowledgement waits with their quirks, the slave mode check, the
// progress texts, the resets at the end and the handover.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "config/test_config.h"
#include "firmware/flash_programming.h"
#include "firmware/image_file.h"
#include "flash_fixture.h"
#include "link/usb_protocol.h"
#include "station_model/run_state.h"

namespace fwtest {
namespace {

// Adds up a list of pauses in milliseconds, for checks on the total waiting time instead of the
// order of the waits. An empty list gives 0.
int TotalMs(const std::vector<int>& pauses) {
    return std::accumulate(pauses.begin(), pauses.end(), 0);
}

// Picks out one kind of wait by its length, which works as long as no other wait of the same run
// has that length. The cast turns the signed difference type of std::count into the int used by
// the checks.
int CountOf(const std::vector<int>& pauses, int ms) {
    return static_cast<int>(std::count(pauses.begin(), pauses.end(), ms));
}

using TableUpdateTest = FlashTest;

TEST_F(TableUpdateTest, ProgramsEveryTableThenResetsAndHandsOver) {
    FlashController& controller = Controller();
    std::vector<TableSpec> tables(2);
    // The high nibble of the first value selects the device, so 0x10 is read back as device 1 and
    // 0x20 as device 2 below. The second value decides about the erase: in the tables of these
    // tests 6 leads to an erase request, 5 and 0 do not.
    tables[0] = {0x10, 6, 25, 0x00008000, Pattern(130, 1)}; // 3 packets, the last of 10 bytes
    tables[1] = {0x20, 5, 0, 0x00000100, Pattern(60, 2)};   // no erase, 1 packet
    UseImage(BuildTableImage(1, tables));

    EXPECT_EQ(UpdateTableImage(window_), 0);

    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
    EXPECT_EQ(window_.m_nCurrentTest, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
    EXPECT_EQ(controller.Flashed(1, 0x8000, 130), tables[0].data);
    EXPECT_EQ(controller.Flashed(2, 0x100, 60), tables[1].data);
    const std::vector<std::uint8_t> expected = {
        USB_CMD_ENTER_DFU,      USB_CMD_GET_MODE,       USB_CMD_SET_DEVICE,  USB_CMD_FLASH_ERASE,
        USB_CMD_FLASH_SET_ADDR, USB_CMD_FLASH_WRITE,    USB_CMD_FLASH_WRITE, USB_CMD_FLASH_WRITE,
        USB_CMD_SET_DEVICE,     USB_CMD_FLASH_SET_ADDR, USB_CMD_FLASH_WRITE, USB_CMD_CHANGE_MODE,
        USB_CMD_RESET};
    // Device selection and address are sent once per table, and the erase just for the first one.
    // The mode change and the reset come after the last table, so a controller is not restarted
    // between two tables.
    EXPECT_EQ(SentCodes(), expected);

    const auto erase = Sent(USB_CMD_FLASH_ERASE);
    EXPECT_EQ(erase[0][1], 6);
    EXPECT_EQ(erase[0][2], 25);
    const auto setAddr = Sent(USB_CMD_FLASH_SET_ADDR);
    // Numbers in this request go least significant byte first: the address 0x8000 arrives as 0x00,
    // 0x80, 0x00 in bytes 3 to 5. The packet count is 130 / 60 rounded up, which is 3.
    EXPECT_EQ(setAddr[0][1] | (setAddr[0][2] << 8), 3);                              // packets
    EXPECT_EQ(setAddr[0][3] | (setAddr[0][4] << 8) | (setAddr[0][5] << 16), 0x8000); // address
    EXPECT_EQ(setAddr[0][7], 130);                                                   // bytes
    const auto writes = Sent(USB_CMD_FLASH_WRITE);
    EXPECT_EQ(writes[2][1], 2); // packet index
    // The payload starts at byte 3. The third packet carries data bytes 120 to 129, so the last
    // one sits at 3 + 9, and the byte after it has to be 0.
    EXPECT_EQ(writes[2][3 + 9], tables[0].data[129]);
    EXPECT_EQ(writes[2][3 + 10], 0) << "a remainder packet carries only its bytes";
    EXPECT_EQ(Sent(USB_CMD_SET_DEVICE)[1][1], 2) << "high nibble of byDevice";
    EXPECT_EQ(controller.changeModes, (std::vector<std::pair<int, int>>{{0, 82}}));

    // 500 ms pump, 25 x 40 ms erase before the first poll, 2 s before the handover.
    const std::vector<int> pauses = FlashPauses();
    EXPECT_EQ(pauses, (std::vector<int>{500, 1000, 2000}));
    // Each table gets an equal share of the progress, whatever its size. The three packets of the
    // first table fill the first half in thirds, 16.67, 33.33 and 50, and the single packet of the
    // second one fills the other half at once. The last two entries repeat 100% after the data.
    EXPECT_EQ(panel_.Progress(), (std::vector<std::string>{"16.67%", "33.33%", "50.00%", "100.00%",
                                                           "100.00%", "100.00%"}));
    EXPECT_EQ(panel_.Messages(), (std::vector<std::string>{"FW Update Start\r\n"}));
}

TEST_F(TableUpdateTest, PacketsOfTheEdgeByteCounts) {
    struct Case {
        std::uint32_t bytes;
        std::size_t packets;
        std::size_t lastBytes;
    };
    // 120 is an exact multiple of 60 and must not produce an empty third packet, while 121 needs a
    // third packet for a single byte.
    for (const Case c : {Case{120, 2, 60}, Case{121, 3, 1}}) {
        SCOPED_TRACE(c.bytes);
        // The cases share one fixture object, so SetUp and TearDown are called by hand to separate
        // them, in addition to the calls Google Test makes around the body.
        SetUp();
        FlashController& controller = Controller();
        std::vector<TableSpec> tables(1);
        tables[0] = {0x00, 0, 0, 0x200, Pattern(c.bytes, 3)};
        UseImage(BuildTableImage(1, tables));
        UpdateTableImage(window_);
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
        const auto setAddr = Sent(USB_CMD_FLASH_SET_ADDR);
        ASSERT_EQ(setAddr.size(), 1u);
        EXPECT_EQ(setAddr[0][1] | (setAddr[0][2] << 8), static_cast<int>(c.packets));
        EXPECT_EQ(Sent(USB_CMD_FLASH_WRITE).size(), c.packets);
        EXPECT_EQ(controller.Flashed(0, 0x200, c.bytes), tables[0].data);
        if (c.packets > 0) {
            // The byte right after the data must still read 0xFF, so nothing beyond the announced
            // count was programmed. For 121 bytes that is address 0x200 + 121 = 0x279.
            EXPECT_EQ(controller.Flashed(0, 0x200 + c.bytes, 1), Bytes{0xFF});
            // With one table, each packet adds one entry from the start of the list, so the entry
            // of the last packet has the index packets - 1.
            EXPECT_EQ(panel_.Progress()[c.packets - 1], "100.00%");
        }
        TearDown();
    }
}

// One table for the master, no erase: the slave mode check and the resets of two chips.
std::vector<TableSpec> OneSmallTable() {
    std::vector<TableSpec> tables(1);
    // 60 bytes fill exactly one packet, and the 5 means no erase, so no erase wait mixes with the
    // pauses that the tests below count.
    tables[0] = {0x00, 5, 0, 0x100, Pattern(60, 5)};
    return tables;
}

TEST_F(TableUpdateTest, TwoChipsAreResetSlaveFirst) {
    FlashController& controller = Controller();
    // The slave reports DFU mode at the first question, which keeps the 200 ms waits out of the
    // pause list.
    controller.nSlaveDfuAtAttempt = 0;
    UseImage(BuildTableImage(2, OneSmallTable()));
    UpdateTableImage(window_);
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
    // Slave first, with 100 ms before the master.
    EXPECT_EQ(controller.changeModes, (std::vector<std::pair<int, int>>{{1, 82}, {0, 82}}));
    EXPECT_EQ(controller.nResets, 2);
    EXPECT_EQ(FlashPauses(), (std::vector<int>{500, 100, 2000}));
}

// An image that would flash nothing is refused like one that points outside the file: the
// attempt fails before any table command, nothing is reset, and "FW Update OK" never shows.
TEST_F(TableUpdateTest, ImageThatFlashesNothingOrWrapsIsRefusedBeforeAnyTableCommand) {
    struct Case {
        const char* name;
        Bytes image;
    };
    std::vector<TableSpec> empty(1);
    // A table that asks for an erase but has no data: going on would erase without writing
    // anything back.
    empty[0] = {0x00, 6, 1, 0x100, {}};
    std::vector<TableSpec> wraps(1);
    // 0xFFFFFFC5 + 60 = 0x100000001, one byte past 4 GiB. In 32 bits the end would wrap to 1 and
    // look smaller than the start, so a plain comparison with the end would miss it.
    wraps[0] = {0x00, 6, 1, 0xFFFFFFC5u, Pattern(60, 6)};
    for (const Case& c : {Case{"no tables", BuildTableImage(2, {})},
                          Case{"a table of no bytes", BuildTableImage(1, empty)},
                          Case{"a table past 4 GiB", BuildTableImage(1, wraps)}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        FlashController& controller = Controller();
        // With the slave ready at once, the two-chip image cannot fail in the slave check instead
        // of for its missing tables.
        controller.nSlaveDfuAtAttempt = 0;
        nUpdateRetry = kMaxUpdateRetries;
        UseImage(c.image);
        UpdateTableImage(window_);
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
        EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_FWUPDATE), "FW Update Fail");
        EXPECT_EQ(panel_.Messages().back(), std::string(kFwTableRangeError) + "\r\n");
        EXPECT_TRUE(Sent(USB_CMD_SET_DEVICE).empty());
        EXPECT_TRUE(Sent(USB_CMD_FLASH_SET_ADDR).empty());
        EXPECT_EQ(controller.nResets, 0);
        TearDown();
    }
}

TEST_F(TableUpdateTest, SlaveInDfuModeAtTheTenthAttemptIsAccepted) {
    FlashController& controller = Controller();
    // Attempts are counted from 0, so 9 is the tenth question. Nine waits of 200 ms lie before it.
    controller.nSlaveDfuAtAttempt = 9;
    UseImage(BuildTableImage(2, OneSmallTable()));
    UpdateTableImage(window_);
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
    EXPECT_EQ(CountOf(FlashPauses(), 200), 9);
}

TEST_F(TableUpdateTest, SlaveNeverInDfuModeIsAFailedAttempt) {
    FlashController& controller = Controller();
    // One more than the test above: the slave would be ready at an eleventh question, which is
    // never asked.
    controller.nSlaveDfuAtAttempt = 10;
    UseImage(BuildTableImage(2, OneSmallTable()));
    UpdateTableImage(window_);
    EXPECT_EQ(nUpdateRetry, 1);
    EXPECT_FALSE(window_.m_bFlashRunning) << "a new attempt is asked for";
    // The step is left alone, since a failure with retries left must not end the test run.
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_WAIT);
    std::size_t slaveAsks = 0;
    // The master is asked with the same command, so byte 1 is needed to pick out the questions to
    // the slave.
    for (const auto& request : Sent(USB_CMD_GET_MODE))
        slaveAsks += request[1] == 1;
    EXPECT_EQ(slaveAsks, 10u);
    EXPECT_TRUE(Sent(USB_CMD_SET_DEVICE).empty());
    EXPECT_EQ(controller.nResets, 0);
}

// Each failure ends the attempt with its code; the code shows once the retries are used.
struct TableFailureCase {
    // Used as the suffix of the generated test name, so it has to be unique in the suite and a
    // valid part of an identifier.
    const char* name;
    std::uint8_t code;
    AckScript script;
    const char* failure; // "" when the update goes on
};

class TableAckTest : public FlashTest, public ::testing::WithParamInterface<TableFailureCase> {};

TEST_P(TableAckTest, AcknowledgementRules) {
    const TableFailureCase& c = GetParam();
    FlashController& controller = Controller();
    controller.scripts[c.code] = c.script;
    std::vector<TableSpec> tables(1);
    // The 6 with a count of 0 still sends an erase request, which the erase cases need, but 0 x 40
    // ms adds no wait.
    tables[0] = {0x00, 6, 0, 0x0, Pattern(60, 4)};
    UseImage(BuildTableImage(1, tables));
    nUpdateRetry = kMaxUpdateRetries; // the last attempt: the code is shown

    UpdateTableImage(window_);

    if (*c.failure == '\0') {
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
        // Not even the start message appears, because it belongs to the first attempt and the
        // retry counter already stands at its maximum.
        EXPECT_EQ(panel_.Messages().size(), 0u);
    } else {
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
        ASSERT_FALSE(panel_.Messages().empty());
        EXPECT_EQ(panel_.Messages().back(), std::string(c.failure) + "\r\n");
        EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_FWUPDATE), "FW Update Fail");
        EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_FWUPDATE), 1);
        // Resets belong to the successful end. After a failure the chip must not be restarted on
        // flash that may be half written.
        EXPECT_EQ(controller.nResets, 0);
    }
}

UsbReply ReplyOf(std::initializer_list<std::pair<int, int>> bytes) {
    return linktest::Reply(bytes);
}

// Each command has its own rule. SET_DEVICE needs a reply but accepts any content. Erase and write
// need their acknowledgement within ten reads, so nine misses pass and ten fail. SET_ADDR goes on
// without an acknowledgement as long as reads are answered, and when the tenth read fails, what
// the buffer still holds decides.
INSTANTIATE_TEST_SUITE_P(
    Rules, TableAckTest,
    ::testing::Values(
        TableFailureCase{"SetDeviceWriteRefused",
                         USB_CMD_SET_DEVICE,
                         {.bRefuseWrite = true},
                         "USB_CMD_SET_DEVICE Error"},
        TableFailureCase{"SetDeviceReadFails",
                         USB_CMD_SET_DEVICE,
                         {.bFailAllReads = true},
                         "USB_CMD_SET_DEVICE Error"},
        TableFailureCase{"SetDeviceAnyReplyAccepted",
                         USB_CMD_SET_DEVICE,
                         {.reply = ReplyOf({{1, 0x55}, {2, 0}})},
                         ""},
        TableFailureCase{"EraseWriteRefused",
                         USB_CMD_FLASH_ERASE,
                         {.bRefuseWrite = true},
                         "USB_CMD_FLASH_ERASE Error"},
        TableFailureCase{"EraseAckAtTenthRead", USB_CMD_FLASH_ERASE, {.nSilentReads = 9}, ""},
        TableFailureCase{
            "EraseNoAck", USB_CMD_FLASH_ERASE, {.nSilentReads = 10}, "USB_CMD_FLASH_ERASE Error"},
        TableFailureCase{
            "EraseRefused", USB_CMD_FLASH_ERASE, {.bNegative = true}, "USB_CMD_FLASH_ERASE Error"},
        TableFailureCase{"EraseReadsFail",
                         USB_CMD_FLASH_ERASE,
                         {.bFailAllReads = true},
                         "USB_CMD_FLASH_ERASE Error"},
        TableFailureCase{"SetAddrWriteRefused",
                         USB_CMD_FLASH_SET_ADDR,
                         {.bRefuseWrite = true},
                         "USB_CMD_FLASH_SET_ADDR Error"},
        // Ten answered reads without the acknowledgement: written as if acknowledged.
        TableFailureCase{"SetAddrRefusedGoesOn", USB_CMD_FLASH_SET_ADDR, {.bNegative = true}, ""},
        // The tenth read fails; the buffer still holds the request (1 packet, [2] = 0).
        TableFailureCase{"SetAddrReadsFail",
                         USB_CMD_FLASH_SET_ADDR,
                         {.bFailAllReads = true},
                         "USB_CMD_FLASH_SET_ADDR Error"},
        // The tenth read fails, but the first answer left 183 in [1] of the buffer.
        TableFailureCase{"SetAddrStaleBufferGoesOn",
                         USB_CMD_FLASH_SET_ADDR,
                         {.nAnswersThenFail = 1, .reply = ReplyOf({{1, 183}, {2, 0}})},
                         ""},
        TableFailureCase{"WriteRefused",
                         USB_CMD_FLASH_WRITE,
                         {.bRefuseWrite = true},
                         "USB_CMD_FLASH_WRITE Error"},
        TableFailureCase{"WriteAckAtTenthRead", USB_CMD_FLASH_WRITE, {.nFailedReads = 9}, ""},
        TableFailureCase{
            "WriteNoAck", USB_CMD_FLASH_WRITE, {.nSilentReads = 10}, "USB_CMD_FLASH_WRITE Error"}),
    [](const ::testing::TestParamInfo<TableFailureCase>& param) { return param.param.name; });

TEST_F(TableUpdateTest, SetAddrWithoutAcknowledgementReadsTenTimes10MsApart) {
    FlashController& controller = Controller();
    controller.scripts[USB_CMD_FLASH_SET_ADDR] = {.bNegative = true};
    std::vector<TableSpec> tables(1);
    tables[0] = {0x00, 0, 0, 0x0, Pattern(60, 4)};
    UseImage(BuildTableImage(1, tables));
    UpdateTableImage(window_);
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_FWUPDATE_WAIT);
    // Ten reads have nine gaps between them, so there is no pause after the last one.
    EXPECT_EQ(CountOf(FlashPauses(), 10), 9);
}

TEST_F(TableUpdateTest, ImageThatCannotBeReadIsAFailedAttempt) {
    struct Case {
        const char* name;
        Bytes image;
        const char* code;
    };
    std::vector<TableSpec> tables(1);
    tables[0] = {0x00, 0, 0, 0x0, Pattern(60, 4)};
    // The override announces 61 bytes, one more than the 60 the table really carries, so the range
    // runs over the end of the file.
    tables[0].bOverrideRange = true;
    tables[0].dwDataOffset = 88;
    tables[0].dwByteCount = 61;
    for (const Case& c : {Case{"past the end", BuildTableImage(1, tables), kFwTableRangeError},
                          Case{"missing", {}, kFwFileEmpty}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        Controller();
        nUpdateRetry = kMaxUpdateRetries;
        UseImage(c.image);
        // Set after UseImage, so that the missing file name is the last value the path gets before
        // the update.
        if (c.image.empty())
            ext_stConfig.strFWFILEPATH = folder_.File("missing.bin");
        UpdateTableImage(window_);
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
        EXPECT_EQ(panel_.Messages().back(), std::string(c.code) + "\r\n");
        // The image is read and checked before the first table command, so an unusable file leaves
        // the device untouched.
        EXPECT_TRUE(Sent(USB_CMD_SET_DEVICE).empty());
        TearDown();
    }
}

TEST_F(TableUpdateTest, ControllerGoneMidTransferEndsTheAttempt) {
    FlashController& controller = Controller();
    controller.nWritesBeforeGone = 6; // ENTER_DFU, GET_MODE, SET_DEVICE, SET_ADDR, 2 packets
    std::vector<TableSpec> tables(1);
    // 600 bytes make ten packets, so the controller disappears after the second with eight still
    // to send.
    tables[0] = {0x00, 0, 0, 0x0, Pattern(600, 4)};
    UseImage(BuildTableImage(1, tables));
    UpdateTableImage(window_);
    EXPECT_EQ(nUpdateRetry, 1);
    EXPECT_FALSE(window_.m_bFlashRunning);

    // The next attempts find no controller: DFU mode is never seen, and the update fails
    // after the bounded number of tries.
    for (int attempt = 0; attempt <= kMaxDfuRetries; ++attempt) {
        window_.m_bFlashRunning = true;
        UpdateTableImage(window_);
    }
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_FWUPDATE), "Enter DFU Mode Fail");
    EXPECT_EQ(panel_.Messages().back(), "Enter DFU Mode Fail\r\n");
    // Giving up also clears the DFU counter, so that a later update starts with all its tries.
    EXPECT_EQ(window_.m_nDfuRetry, 0);
}

TEST_F(TableUpdateTest, DfuModeNotSeenAsksTimer1010ForAnotherAttempt) {
    FlashController& controller = Controller();
    controller.bEntersDfu = false;
    // This image would be refused for having no tables, yet the attempts below count as DFU
    // retries. The DFU check therefore has to come before the image check.
    UseImage(BuildTableImage(1, {}), true);
    for (int attempt = 1; attempt <= kMaxDfuRetries; ++attempt) {
        window_.m_bFlashRunning = true;
        UpdateTableImage(window_);
        EXPECT_EQ(window_.m_nDfuRetry, attempt);
        EXPECT_FALSE(window_.m_bFlashRunning);
        // The cleared flag and the armed timer belong together: the timer triggers the next
        // attempt, and the flag must be down for it to start.
        EXPECT_EQ(window_.Timers().back(), std::make_pair(int{ENUM_TIMER_FW_UPDATE}, 100));
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_WAIT);
    }
    // The start message shows once, for the first attempt.
    EXPECT_EQ(panel_.Messages(), (std::vector<std::string>{"Bootloader Update Start\r\n"}));
    window_.m_bFlashRunning = true;
    UpdateTableImage(window_);
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
    EXPECT_EQ(ext_stTestPara.nRunningStep, ENUM_TEST_STEP_TEST_BOOTUPDATE);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_BOOTUPDATE), 1);
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_BOOTUPDATE), "Enter DFU Mode Fail");
    EXPECT_EQ(window_.m_nDfuRetry, 0);
    // Each attempt contributes its 500 ms pump and nothing else, the final one included, so an
    // attempt that does not see DFU mode adds no further waits.
    EXPECT_EQ(TotalMs(FlashPauses()), 500 * (kMaxDfuRetries + 1));
}

TEST_F(TableUpdateTest, NoDeviceStateSendsNoEnterDfu) {
    Controller();
    nDeviceState = DEVICE_STATE_NONE;
    UseImage(BuildTableImage(1, {}));
    UpdateTableImage(window_);
    EXPECT_TRUE(Sent(USB_CMD_ENTER_DFU).empty());
    // Without ENTER_DFU the controller does not reach DFU mode, so the run is handled like any
    // attempt that does not see it and counts as the first DFU retry.
    EXPECT_EQ(window_.m_nDfuRetry, 1);
}

} // namespace
} // namespace fwtest
