// The USB command protocol against a scripted controller on the virtual bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "devgate/devgate.h"
#include "link/records.h"
#include "link/usb_protocol.h"
#include "link_fixture.h"

namespace linktest {
namespace {

// Compares whole strings, so an expected debug line must be given with its "\r\n".
std::size_t Count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// --- GetDeviceMode ---

struct ModeCase {
    const char* name;
    int form;   // reply [1]
    // Depends on the form: a 211 reply has its text from [2], a 210 reply from [3], after which
    // one more letter stands before the mode name.
    int textAt; // first reply byte of the mode text
    const char* text;
    // Expected return value. It is 1 also for a reply that names no known mode, so a caller has to
    // look at nMode to learn whether a mode was found.
    int result;
    int mode;        // LinkContext.nMode afterwards (0: unchanged)
    int deviceState; // afterwards (DEVICE_STATE_UNKNOWN: unchanged)
    const char* status;
};

class GetDeviceModeTest : public LinkTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(GetDeviceModeTest, InterpretsReplyForms) {
    const ModeCase& c = GetParam();
    auto& device = Connect();
    UsbReply reply = Reply({{1, c.form}});
    PutText(reply, c.textAt, c.text);
    device.QueueReplies({reply});
    // Set beforehand so that the clearing by a successful read can be seen.
    bDeviceArrived = true;
    // A marker text: the cases that recognise no mode expect it back, which shows that the status
    // line was left alone.
    ext_stPanelInfo.strStatus = "before";
    LinkContext link;

    EXPECT_EQ(GetDeviceMode(link, 1), c.result);

    EXPECT_EQ(link.nMode, c.mode);
    EXPECT_EQ(nDeviceState, c.deviceState);
    EXPECT_EQ(ext_stPanelInfo.strStatus, c.status);
    EXPECT_FALSE(bDeviceArrived) << "a successful read clears the arrival";
    const auto requests = device.Requests();
    // Stops the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][0], USB_CMD_GET_MODE);
    EXPECT_EQ(requests[0][1], 1) << "target byte";
}

// The cases pair each form with its own spelling and then with the other's. "RROM2" from [3] puts
// ROM2 at [4..7], while "DFU" from [3] lacks the leading letter and must leave mode, state and
// status unchanged.
INSTANTIATE_TEST_SUITE_P(
    Forms, GetDeviceModeTest,
    ::testing::Values(
        ModeCase{"Rom211", 211, 2, "ROM2", 1, 1, DEVICE_STATE_READY, "Test Ready"},
        ModeCase{"Dfu211", 211, 2, "DFU", 1, 2, DEVICE_STATE_DFU, "USB : DFU"},
        ModeCase{"Rom210", 210, 3, "RROM2", 1, 1, DEVICE_STATE_READY, "Test Ready"},
        ModeCase{"SlaveDfu210", 210, 3, "DDFU", 68, 3, DEVICE_STATE_DFU, "USB : DFU"},
        // The 210 letters in a 211 reply: [2..4] is "DDF", not DFU.
        ModeCase{"TaggedDfuIn211", 211, 2, "DDFU", 1, 0, DEVICE_STATE_UNKNOWN, "before"},
        ModeCase{"Rom3", 211, 2, "ROM3", 1, 0, DEVICE_STATE_UNKNOWN, "before"},
        ModeCase{"UntaggedDfuIn210", 210, 3, "DFU", 1, 0, DEVICE_STATE_UNKNOWN, "before"},
        ModeCase{"OtherForm", 99, 2, "ROM2", 1, 0, DEVICE_STATE_UNKNOWN, "before"}),
    [](const auto& testParam) { return std::string(testParam.param.name); });

TEST_F(LinkTest, GetDeviceModeFailedReadChangesNothing) {
    auto& device = Connect();
    device.QueueReplies({std::nullopt});
    bDeviceArrived = true;
    LinkContext link;
    // A failed exchange gives -1, unlike an answered but unknown mode, which gives 1. The arrival
    // stays pending after it.
    EXPECT_EQ(GetDeviceMode(link, 0), -1);
    EXPECT_TRUE(bDeviceArrived);
    EXPECT_EQ(link.nMode, 0);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_UNKNOWN);
}

// --- Slow replies ---

// A reply slower than 500 ms is told once per watch, with its time; fast replies, and reads
// that failed on the bus's time-out (which says nothing of the controller's pace), are not.
TEST_F(LinkTest, SlowReplyIsNoticedOncePerWatchAndOnlyForAnsweredExchanges) {
    auto& device = Connect();
    // Atomic because the device's server thread reads it in the handler while the test changes it.
    std::atomic<int> delayMs{0};
    device.OnRead([&](const UsbRequest&) -> std::optional<UsbReply> {
        // The pause sits between the request and its answer, so it counts towards the reply time
        // that the link measures.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        UsbReply reply = Reply({{1, 211}});
        PutText(reply, 2, "ROM2");
        return reply;
    });
    LinkContext link;
    int ms = 0;
    // Begins with a fresh watch, whatever earlier tests left in it.
    RearmSlowReplyWatch();

    ASSERT_EQ(GetDeviceMode(link, 0), 1);
    EXPECT_FALSE(TakeSlowReplyNotice(ms)) << "a fast controller";

    // With a limit of 150 ms and a delay of 400 ms, the read ends on the time-out while the device
    // is still sleeping.
    DG_SetTransferTimeout(150);
    delayMs = 400; // longer than the bus waits: the read fails
    EXPECT_EQ(GetDeviceMode(link, 0), -1);
    EXPECT_FALSE(TakeSlowReplyNotice(ms)) << "a read that timed out";

    // Leaves room for the 600 ms reply to arrive; the same 2000 ms is the upper bound for the
    // measured time below.
    DG_SetTransferTimeout(2000);
    delayMs = 600;
    ASSERT_EQ(GetDeviceMode(link, 0), 1);
    ASSERT_TRUE(TakeSlowReplyNotice(ms));
    // The device sleeps for at least 600 ms, so a smaller value would mean that part of the wait
    // was not measured.
    EXPECT_GE(ms, 600);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(SlowReplyMessage(ms),
              "controller replies slowly: " + std::to_string(ms) + " ms (over 500 ms)\r\n");
    ASSERT_EQ(GetDeviceMode(link, 0), 1);
    EXPECT_FALSE(TakeSlowReplyNotice(ms)) << "once per watch";

    RearmSlowReplyWatch();
    // Looked at before the next exchange, to show that a new watch does not repeat the notice of
    // the old one.
    EXPECT_FALSE(TakeSlowReplyNotice(ms)) << "nothing slow since the new watch began";
    ASSERT_EQ(GetDeviceMode(link, 0), 1);
    EXPECT_TRUE(TakeSlowReplyNotice(ms)) << "a new watch tells again";
}

// --- Versions ---

UsbReply VerExReply() {
    // Formats as "KOV07_12.ab_2.0.3_1.2.3": the letters from [12..14], [15] as two decimal digits,
    // [18] and [19] in hexadecimal, then [20..22] and [23..25] as dotted decimals. [1] is the echo
    // that tells new firmware from old.
    UsbReply reply = Reply({{1, 220},
                            {15, 7},
                            {16, 0xEE}, // not part of the text
                            {17, 0xEE},
                            {18, 0x12},
                            {19, 0xAB},
                            {20, 2},
                            {21, 0},
                            {22, 3},
                            {23, 1},
                            {24, 2},
                            {25, 3}});
    PutText(reply, 12, "KOV");
    return reply;
}

// Formats as "BOOT_03_v1.2.3": the text from [4..7], [8] as two digits, then [9..11] as dotted
// decimals.
UsbReply BootReply() {
    UsbReply reply = Reply({{8, 3}, {9, 1}, {10, 2}, {11, 3}});
    PutText(reply, 4, "BOOT");
    return reply;
}

// Formats as "KOV05_10.0f_1.4_2.3": the letters from [2..4], [5] as two digits, [6] and [7] in
// hexadecimal. The last two bytes hold two numbers each, one per half: 0x14 gives 1.4 and 0x23
// gives 2.3.
UsbReply Ver1Reply() {
    UsbReply reply = Reply({{5, 5}, {6, 0x10}, {7, 0x0F}, {8, 0x14}, {9, 0x23}});
    PutText(reply, 2, "KOV");
    return reply;
}

TEST_F(LinkTest, ReadFwVersionUsesVersionExOnNewFirmware) {
    auto& device = Connect();
    // One reply for each request in turn: the version, the chip arrangement, whose 2 at [6] means
    // two chips, and the boot version.
    device.QueueReplies({VerExReply(), Reply({{6, 2}}), BootReply()});

    EXPECT_TRUE(ReadFwVersion());

    EXPECT_EQ(ext_stPanelInfo.strFwVersion, "KOV07_12.ab_2.0.3_1.2.3");
    // Major and minor come from [20] and [21] of the version reply; the reply waits of later
    // commands depend on them.
    EXPECT_EQ(ext_stPanelInfo.nFwMajor, 2);
    EXPECT_EQ(ext_stPanelInfo.nFwMinor, 0);
    EXPECT_TRUE(ext_stPanelInfo.bTwoChip);
    EXPECT_EQ(ext_stPanelInfo.strBootVersion, "BOOT_03_v1.2.3");
    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The same command goes out twice, and byte [1] tells the two apart: 0 asks for the version, 1
    // for the chip arrangement.
    EXPECT_EQ(requests[0][0], USB_CMD_GET_VER_EX);
    EXPECT_EQ(requests[0][1], 0);
    EXPECT_EQ(requests[1][0], USB_CMD_GET_VER_EX);
    EXPECT_EQ(requests[1][1], 1);
    EXPECT_EQ(requests[2][0], USB_CMD_GET_BOOT_VER);
    EXPECT_TRUE(operator_.Boxes().empty());
}

TEST_F(LinkTest, ChipArrangementReadFailureKeepsTwoChip) {
    auto& device = Connect();
    // Set to true beforehand, because false could not be told from a flag that the failed read had
    // reset.
    ext_stPanelInfo.bTwoChip = true;
    // Two refusals are needed to fail the arrangement read, as it is tried once more; with one,
    // the retry would take the boot reply as its answer. The version as a whole still succeeds.
    device.QueueReplies({VerExReply(), std::nullopt, std::nullopt, BootReply()});
    EXPECT_TRUE(GetFwVersionEx());
    EXPECT_TRUE(ext_stPanelInfo.bTwoChip);
    EXPECT_EQ(ext_stPanelInfo.strBootVersion, "BOOT_03_v1.2.3");
}

// Each identification read reads a refused reply once more (the controller keeps it until
// the next command): one refusal costs nothing, two fail the read as before.
struct RetryCase {
    const char* name;
    int refusals;
    bool recovered;
};

class IdentificationRetryTest : public LinkTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(IdentificationRetryTest, ARefusedReplyIsReadOnceMore) {
    const RetryCase& c = GetParam();
    auto& device = Connect();
    const std::vector<std::optional<UsbReply>> refused(static_cast<std::size_t>(c.refusals),
                                                       std::nullopt);
    // Past the refusals the reads are answered when the retry can still see it (with no
    // reply queued a read is refused).
    auto withRefusals = [&](std::vector<std::optional<UsbReply>> answers) {
        std::vector<std::optional<UsbReply>> replies = refused;
        // After two refusals the read has given up. An answer queued behind them would stay there
        // and be served to the next command, spoiling the steps that follow.
        if (c.recovered)
            replies.insert(replies.end(), answers.begin(), answers.end());
        return replies;
    };

    // Emptied so that a failed read, which leaves the text alone, shows as an empty string.
    ext_stPanelInfo.strBootVersion.clear();
    device.QueueReplies(withRefusals({BootReply()}));
    GetBootVersion(true);
    EXPECT_EQ(ext_stPanelInfo.strBootVersion, c.recovered ? "BOOT_03_v1.2.3" : "");

    // The records start with a size of 20, the very value that the reply carries, so without this
    // zero a failed read would look like a good one.
    ext_stPanelInfo.nXSize = 0;
    device.QueueReplies(withRefusals({Reply({{2, 20}, {3, 12}})}));
    GetPanelInfo();
    EXPECT_EQ(ext_stPanelInfo.nXSize, c.recovered ? 20 : 0);

    // Drops the requests of the two steps above, so that the count at the end covers
    // GetFwVersionEx alone.
    device.ClearLog();
    ext_stPanelInfo.strFwVersion.clear();
    // The refusals stand before the version reply; the chip arrangement and boot replies after it
    // are read at the first try.
    device.QueueReplies(withRefusals({VerExReply(), Reply({{6, 1}}), BootReply()}));
    EXPECT_EQ(GetFwVersionEx(), c.recovered);
    EXPECT_EQ(ext_stPanelInfo.strFwVersion, c.recovered ? "KOV07_12.ab_2.0.3_1.2.3" : "");
    // A read again is not a request again.
    EXPECT_EQ(device.RequestsWithCode(USB_CMD_GET_VER_EX).size(), c.recovered ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, IdentificationRetryTest,
                         ::testing::Values(RetryCase{"None", 0, true}, RetryCase{"One", 1, true},
                                           RetryCase{"Two", 2, false}),
                         [](const auto& testParam) { return std::string(testParam.param.name); });

// Firmware that does not know USB_CMD_GET_VER_EX either refuses the read (twice: the read is
// tried again) or answers with another echo; both fall back to GET_VER1, and the boot
// version shows "-".
class VersionFallbackTest : public LinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VersionFallbackTest, FallsBackToGetVer1) {
    auto& device = Connect();
    const bool refuseRead = GetParam();
    // Both the first read and its retry have to be refused before the fallback begins.
    std::vector<std::optional<UsbReply>> replies{std::nullopt, std::nullopt};
    // A single reply is enough here: the read succeeds, so it is not tried again, and the wrong
    // echo at [1] leads to the fallback.
    if (!refuseRead)
        replies = {Reply({{1, 0}, {12, 'X'}})};
    replies.push_back(Ver1Reply());
    // A good boot reply is served, and yet the text ends as "-": the command is still sent after
    // the fallback, but its answer is not shown.
    replies.push_back(BootReply());
    device.QueueReplies(replies);
    ext_stPanelInfo.strBootVersion = "old";

    EXPECT_TRUE(ReadFwVersion());

    EXPECT_EQ(ext_stPanelInfo.strFwVersion, "KOV05_10.0f_1.4_2.3");
    // Both numbers come from the one byte 0x14, split into its halves 1 and 4.
    EXPECT_EQ(ext_stPanelInfo.nFwMajor, 1);
    EXPECT_EQ(ext_stPanelInfo.nFwMinor, 4);
    EXPECT_EQ(ext_stPanelInfo.strBootVersion, "-");
    const auto requests = device.Requests();
    // The first request is the extended version command. The count stays at three in both cases
    // because a repeated read sends nothing.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1][0], GET_VER1);
    EXPECT_EQ(requests[2][0], USB_CMD_GET_BOOT_VER);
    EXPECT_TRUE(operator_.Boxes().empty()) << "old firmware is not an error";
}

INSTANTIATE_TEST_SUITE_P(OldFirmware, VersionFallbackTest, ::testing::Values(true, false),
                         [](const auto& testParam) {
                             return testParam.param ? "ReadRefused" : "OtherEcho";
                         });

TEST_F(LinkTest, GetFwVersion1FailuresShowTheirBoxes) {
    auto& device = Connect();
    // Fails the exchange at its write, before any read, which gives the first of the two boxes
    // expected below.
    device.OnWrite([](const UsbRequest&) { return false; });
    EXPECT_FALSE(GetFwVersion1());
    // Back to accepting requests, so that the next failure comes from the read.
    device.OnWrite(nullptr);
    device.QueueReplies({std::nullopt});
    EXPECT_FALSE(GetFwVersion1());
    EXPECT_EQ(operator_.Boxes(),
              (std::vector<std::string>{"Fail to DG_Write63() ret:0 from:GET_VER1",
                                        "Fail to DG_Read64() ret:0 from:GET_VER1"}));

    nDeviceState = DEVICE_STATE_NONE;
    // Empties the log so that the check below sees just the call made without a device.
    device.ClearLog();
    EXPECT_FALSE(GetFwVersion1());
    EXPECT_TRUE(device.Requests().empty()) << "no device: nothing is sent";
}

TEST_F(LinkTest, ReadFwVersionBothFailing) {
    auto& device = Connect();
    device.OnWrite([](const UsbRequest&) { return false; });
    ext_stPanelInfo.strFwVersion = "kept";
    EXPECT_FALSE(ReadFwVersion());
    // The boxes come in the order of the attempts: the extended command, GET_VER1, then the
    // verdict on both. A refused write shows a box for the extended command too, whereas a refused
    // read of it falls back silently.
    EXPECT_EQ(operator_.Boxes(),
              (std::vector<std::string>{"Fail to DG_Write63() ret:0",
                                        "Fail to DG_Write63() ret:0 from:GET_VER1",
                                        "Get Version Failed!!"}));
    EXPECT_EQ(ext_stPanelInfo.strFwVersion, "kept");
}

TEST_F(LinkTest, BootVersionWithZeroFirstByteIsEmpty) {
    auto& device = Connect();
    UsbReply boot = BootReply();
    // [4] is the first letter of the boot text. A zero there ends the string at once, so the
    // number and the version behind it are lost too, and the empty text replaces "old".
    boot[4] = 0;
    device.QueueReplies({boot});
    ext_stPanelInfo.strBootVersion = "old";
    GetBootVersion(true);
    EXPECT_EQ(ext_stPanelInfo.strBootVersion, "");
    EXPECT_TRUE(ext_stPanelInfo.strBootVersion.empty());
}

TEST_F(LinkTest, BootVersionFailedReadKeepsTextEvenWithoutKeep) {
    auto& device = Connect();
    // One entry serves for both tries, since a read that finds the queue empty and no handler is
    // refused as well.
    device.QueueReplies({std::nullopt});
    ext_stPanelInfo.strBootVersion = "old";
    GetBootVersion(false);
    EXPECT_EQ(ext_stPanelInfo.strBootVersion, "old");
}

// Version texts are built from controller bytes: a zero byte cuts the text, and the
// largest byte values still give a bounded text.
TEST(VersionTextTest, ZeroByteEndsTextAndLargeBytesStayBounded) {
    UsbReply ver1 = Ver1Reply();
    // [3] is the second letter, so "KOV" is cut to "K" and the numbers after it disappear as well.
    ver1[3] = 0;
    EXPECT_EQ(FormatFwVersion1(ver1), "K");

    UsbReply full{};
    // Gives every field its longest form: 255 in decimal, ff in hexadecimal and 15.15 for a byte
    // split into halves.
    full.fill(0xFF);
    // The literal is split after the last \xFF because a hexadecimal escape takes in the digits
    // that follow it, and "255" would become part of the character.
    EXPECT_EQ(FormatFwVersion1(full), "\xFF\xFF\xFF"
                                      "255_ff.ff_15.15_15.15");
    EXPECT_EQ(FormatFwVersionEx(full), "\xFF\xFF\xFF"
                                       "255_ff.ff_255.255.255_255.255.255");
    EXPECT_EQ(FormatBootVersion(full), "\xFF\xFF\xFF\xFF"
                                       "_255_v255.255.255");

    UsbReply ex = VerExReply();
    // [14] is the third letter, so two letters remain.
    ex[14] = 0;
    EXPECT_EQ(FormatFwVersionEx(ex), "KO");
}

// --- Reply waiting of the hold and test-mode commands ---

struct FirmwareCase {
    const char* name;
    int major;
    int minor;
    bool twoChip;
    // Whether the hold and test-mode commands wait for an acknowledgement: expected from version
    // 1.5 on, and not with two chips.
    bool waits;
};

class ReplyWaitTest : public LinkTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(ReplyWaitTest, HoldAndTestModeWaitOnlyOnNewSingleChipFirmware) {
    const FirmwareCase& c = GetParam();
    auto& device = Connect();
    SetFirmware(c.major, c.minor, c.twoChip);
    EXPECT_EQ(WaitsForReply(), c.waits);

    // Answers come after a refused read and an unready one.
    device.QueueReplies({std::nullopt, Reply({{2, 0}}), Reply({{2, 3}})});
    // A waiting hold uses up the three replies: the refusal and the 0 at [2] keep it going, the 3
    // ends it. Without the wait the accepted write is enough, and no read takes place.
    EXPECT_EQ(SetRawHold(1), 1);
    EXPECT_EQ(device.ReadCount(), c.waits ? 3 : 0);

    device.ClearLog();
    // A waiting hold has emptied the queue by now, so this handler answers. Test mode is
    // acknowledged by 4 at [2], where the hold takes 3.
    device.OnRead([](const UsbRequest&) { return Reply({{2, 4}}); });
    EXPECT_EQ(SetTestMode(2, 1), 1);
    EXPECT_EQ(device.ReadCount(), c.waits ? 1 : 0);
    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][0], USB_CMD_SET_TEST_MODE);
    EXPECT_EQ(requests[0][1], 2);
    EXPECT_EQ(requests[0][2], 1);
}

TEST_P(ReplyWaitTest, RefusedWriteCountsOnlyWithoutReplyWait) {
    const FirmwareCase& c = GetParam();
    auto& device = Connect();
    SetFirmware(c.major, c.minor, c.twoChip);
    device.OnWrite([](const UsbRequest&) { return false; });
    device.OnRead([](const UsbRequest&) { return Reply({{2, 3}}); });
    // With the wait, the acknowledgement decides and the refused write is passed over, giving 1.
    // Without it, the result of the write is what the caller gets.
    EXPECT_EQ(SetRawHold(1), c.waits ? 1 : 0);
}

// 1.4 and 1.5 stand on either side of the limit. 2.0 shows that the two numbers are compared
// together, as its minor number alone would be too small.
INSTANTIATE_TEST_SUITE_P(Firmware, ReplyWaitTest,
                         ::testing::Values(FirmwareCase{"V1_4", 1, 4, false, false},
                                           FirmwareCase{"V1_5", 1, 5, false, true},
                                           FirmwareCase{"V2_0", 2, 0, false, true},
                                           FirmwareCase{"TwoChipV2_0", 2, 0, true, false}),
                         [](const auto& testParam) { return std::string(testParam.param.name); });

TEST_F(LinkTest, RawHoldGivesUpAfter102Reads) {
    UseSteppingClock(0); // a controller that answers at once: the count decides
    auto& device = Connect();
    SetFirmware(1, 5);
    device.OnRead([](const UsbRequest&) { return Reply({{2, 0}}); });
    EXPECT_EQ(SetRawHold(1), 0);
    // Every read is answered, but with 0 at [2], which is not the acknowledgement, so the wait
    // runs through its whole count.
    EXPECT_EQ(device.ReadCount(), 102);
    EXPECT_EQ(Waits().sleeps, 0) << "the hold is polled back to back";
}

// A controller whose every read takes 100 ms (the clock advances per look, one at the
// write and one after each read): the hold's reply wait ends at 1 s, not after 102 reads.
TEST_F(LinkTest, RawHoldReplyWaitEndsAfterItsTimeBound) {
    UseSteppingClock(100);
    auto& device = Connect();
    SetFirmware(1, 5);
    device.OnRead([](const UsbRequest&) { return Reply({{2, 0}}); });
    EXPECT_EQ(SetRawHold(1), 0);
    // The look at the write is the start, and read n ends n * 100 ms after it. The tenth read
    // therefore reaches the bound of 1000 ms and is the last.
    EXPECT_EQ(device.ReadCount(), kRawHoldReplyWaitMs / 100);
}

// An unanswered read is no departure; once the controller has left the bus (its end of the
// connection closed) the hold's wait ends at its first failed read.
TEST_F(LinkTest, RawHoldEndsAtOnceWhenTheControllerHasLeft) {
    UseSteppingClock(0);
    auto& device = Connect();
    SetFirmware(1, 5);
    EXPECT_FALSE(ControllerLeftTheBus());
    // Nothing is queued and no handler is set, so the device refuses each read but stays
    // connected, and the count limit ends the wait.
    EXPECT_EQ(SetRawHold(1), 0) << "every read refused";
    EXPECT_EQ(device.ReadCount(), 102);
    EXPECT_FALSE(ControllerLeftTheBus()) << "refused reads, the controller is still there";

    device_.reset();
    EXPECT_TRUE(ControllerLeftTheBus());
    // The first hold has already looked at the clock many times, so the second is measured by the
    // difference. The device is gone and can no longer tell its read count.
    const int looksBefore = ClockLooks();
    EXPECT_EQ(SetRawHold(1), 0);
    // The one look is that of the write; a wait that went on would look again after its next read.
    EXPECT_EQ(ClockLooks() - looksBefore, 1) << "no read after the first failed one";

    // Closing takes the exchange mutex, as it does in TearDown.
    std::lock_guard lock(ExchangeMutex());
    DG_Close();
    DG_CloseAll();
    EXPECT_TRUE(ControllerLeftTheBus()) << "no device to transfer with";
}

// A failed read leaves the buffer as it was; the wait must not take those old bytes for
// an answer. With option 4 the buffer holds 4 at [2] until a read succeeds.
TEST_F(LinkTest, TestModeWaitIgnoresBufferOfFailedReads) {
    UseSteppingClock(0); // refused at once: the count decides
    auto& device = Connect();
    SetFirmware(2, 0);
    // The option travels at [2] of the request, and 4 is also the value that acknowledges test
    // mode at [2] of a reply. A wait that looked at the buffer after a refused read would report
    // success here.
    EXPECT_EQ(SetTestMode(1, 4), 0);
    EXPECT_EQ(device.ReadCount(), 102);
    // One pause fewer than reads, each of 20 ms, which makes 2020 ms in total. The debug line
    // below gives 101 after 102 reads.
    EXPECT_EQ(Waits().sleeps, 101);
    EXPECT_EQ(Waits().sleptMs, 101 * 20);
    EXPECT_EQ(Count(DebugLines(), "nReadCnt=101\r\n"), 1u);
    EXPECT_TRUE(operator_.Boxes().empty());
}

TEST_F(LinkTest, ExchangeFailedReadLeavesReplyUntouched) {
    auto& device = Connect();
    device.QueueReplies({std::nullopt});
    // Marks bytes at the front and at the very end, so that a partial overwrite of the 64 bytes
    // would show too.
    UsbReply older = Reply({{1, 217}, {2, 4}, {63, 99}});
    UsbReply buffer = older;
    const UsbRequest request{USB_CMD_SET_TEST_MODE};
    EXPECT_EQ(Exchange(request.data(), buffer.data(), false), EXCHANGE_READ_FAILED);
    EXPECT_EQ(buffer, older);

    device.OnWrite([](const UsbRequest&) { return false; });
    EXPECT_EQ(Exchange(request.data(), buffer.data(), true), EXCHANGE_WRITE_FAILED);
    // The one read is that of the first exchange, as the log has not been cleared in between.
    EXPECT_EQ(device.ReadCount(), 1) << "no read after a refused write";
}

struct WaitModeCase {
    int mode;
    // Whether a wait that gives up shows the operator a box: expected for modes 1 and 2, while 0
    // and 3 fail with the return value alone.
    bool box;
};

class TestModeWaitTest : public LinkTest, public ::testing::WithParamInterface<WaitModeCase> {};

TEST_P(TestModeWaitTest, PumpsBeforeEachReadAndReportsFailure) {
    UseSteppingClock(0); // refused at once: the count decides
    auto& device = Connect();
    SetFirmware(1, 5);
    EXPECT_EQ(SetTestModeWait(static_cast<std::uint8_t>(GetParam().mode), 0), 0);
    // The pumping wait allows 502 reads against the 102 of SetTestMode. It pumps messages once per
    // read and does not sleep.
    EXPECT_EQ(device.ReadCount(), 502);
    EXPECT_EQ(Waits().pumps, 502);
    EXPECT_EQ(Waits().sleeps, 0);
    EXPECT_EQ(operator_.Boxes().size(), GetParam().box ? 1u : 0u);
    // The guard keeps the index [0] away from the empty list of modes 0 and 3.
    if (GetParam().box) {
        EXPECT_EQ(operator_.Boxes()[0], "USB_REPLY_ACK FAIL!! - SET TEST MODE");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TestModeWaitTest,
                         ::testing::Values(WaitModeCase{0, false}, WaitModeCase{1, true},
                                           WaitModeCase{2, true}, WaitModeCase{3, false}));

// Both test-mode waits with a controller that answers every read, but not with the
// acknowledgement; the clock advances by stepMs per look (one at the write, one after each
// read), standing for a read with its pause or pump. A controller that answers at once keeps
// the full count of reads; one whose reads each wait 100 ms for the bus is let go at
// kTestModeReplyWaitMs. The pumping wait's failure box is shown either way.
struct TestModeBoundCase {
    const char* name;
    bool pumping;
    int stepMs;
    // Reads made until the wait ends: the count limit of 102 or 502, or the time bound divided by
    // the step when that is reached first.
    int reads;
};

class TestModeBoundTest : public LinkTest,
                          public ::testing::WithParamInterface<TestModeBoundCase> {};

// Lets one test body drive both waits: SetTestModeWait pumps messages and SetTestMode sleeps
// between reads. The option is 0 in either case.
int EnterTestMode(bool pumping, std::uint8_t mode) {
    return pumping ? SetTestModeWait(mode, 0) : SetTestMode(mode, 0);
}

TEST_P(TestModeBoundTest, ReplyWaitEndsByItsCountOrItsTimeBound) {
    const TestModeBoundCase& c = GetParam();
    UseSteppingClock(c.stepMs);
    auto& device = Connect();
    SetFirmware(2, 0);
    // An answered read without the acknowledgement, which is 4 at [2], so the wait has to go on.
    device.OnRead([](const UsbRequest&) { return Reply({{2, 1}}); });

    // Mode 1 is one of those for which the pumping wait shows its box.
    EXPECT_EQ(EnterTestMode(c.pumping, 1), 0);

    EXPECT_EQ(device.ReadCount(), c.reads);
    const bool timedOut = Count(DebugLines(), "test mode - no answer in 4000 ms\r\n") == 1;
    // The time-out line appears just when the reads add up to the bound. 102 * 20 = 2040 ms and
    // 502 * 6 = 3012 ms stay below 4000 ms, while 40 reads of 100 ms reach it.
    EXPECT_EQ(timedOut, c.reads * c.stepMs == kTestModeReplyWaitMs);
    EXPECT_EQ(operator_.Boxes(), c.pumping ? std::vector<std::string>{"USB_REPLY_ACK FAIL!! - "
                                                                      "SET TEST MODE"}
                                           : std::vector<std::string>{});
}

// The steps of 20 and 6 ms are small enough for the full count to fit into the time bound; with
// 100 ms the time runs out first.
INSTANTIATE_TEST_SUITE_P(
    Waits, TestModeBoundTest,
    ::testing::Values(
        TestModeBoundCase{"PausedReadsAnsweredAtOnce", false, 20, 102},
        TestModeBoundCase{"PumpedReadsAnsweredAtOnce", true, 6, 502},
        TestModeBoundCase{"PausedReadsWaitingForTheBus", false, 100, kTestModeReplyWaitMs / 100},
        TestModeBoundCase{"PumpedReadsWaitingForTheBus", true, 100, kTestModeReplyWaitMs / 100}),
    [](const auto& testParam) { return std::string(testParam.param.name); });

// A controller that has left the bus (its end of the connection closed) ends either wait at
// its first failed read, with no pause after it and the texts of a wait that gave up.
TEST_F(LinkTest, TestModeWaitsEndAtOnceWhenTheControllerHasLeft) {
    for (const bool pumping : {false, true}) {
        SCOPED_TRACE(pumping ? "SetTestModeWait" : "SetTestMode");
        // Called in each pass because it sets the count of looks back to 0, which the check for a
        // single look relies on.
        UseSteppingClock(0);
        Connect();
        SetFirmware(2, 0);
        // Destroying the device closes its end of the connection while Devgate still has it open.
        device_.reset();
        ASSERT_TRUE(ControllerLeftTheBus());
        // Sleeps and debug lines add up over both passes, so each pass compares with what it found
        // at its start.
        const int sleepsBefore = Waits().sleeps;
        const std::size_t linesBefore = DebugLines().size();

        EXPECT_EQ(EnterTestMode(pumping, 2), 0);

        EXPECT_EQ(ClockLooks(), 1) << "no read after the first failed one";
        EXPECT_EQ(Waits().sleeps, sleepsBefore);
        const auto lines = DebugLines();
        // Compares just the lines added by this call: the departure is told once, without the
        // time-out or read-count texts.
        EXPECT_EQ(
            std::vector<std::string>(lines.begin() + static_cast<long>(linesBefore), lines.end()),
            std::vector<std::string>{"test mode - the controller has left the bus\r\n"});
        // The boxes add up too: none after the sleeping wait in the first pass, one after the
        // pumping wait in the second.
        EXPECT_EQ(operator_.Boxes().size(), pumping ? 1u : 0u);
    }
    EXPECT_EQ(operator_.Boxes(), std::vector<std::string>{"USB_REPLY_ACK FAIL!! - SET TEST MODE"});
}

TEST_F(LinkTest, TestModeWaitSucceedsOnAnswer) {
    auto& device = Connect();
    SetFirmware(1, 5);
    // A refused read and an answer of 1 at [2] both keep the wait going; the third reply, with 4,
    // ends it.
    device.QueueReplies({std::nullopt, Reply({{2, 1}}), Reply({{2, 4}})});
    EXPECT_EQ(SetTestModeWait(2, 1), 1);
    EXPECT_EQ(device.ReadCount(), 3);
    // The pump runs for the refused read as well, so a controller that does not answer leaves the
    // message loop alive.
    EXPECT_EQ(Waits().pumps, 3);
    EXPECT_TRUE(operator_.Boxes().empty());
}

// --- Raw blocks ---

// A controller model for raw blocks: node n of the block holds value(n); padding past the
// block carries 0x7FFF so that a write past the block shows.
ScriptedDevice::ReadHandler RawBlockAnswers(int (*value)(int node)) {
    return [value](const UsbRequest& request) -> std::optional<UsbReply> {
        // Refuses a read that follows another command, so that a block read cannot pass on the
        // wrong request.
        if (request[0] != USB_CMD_GET_RAW_BLOCK)
            return std::nullopt;
        const int columns = request[3];
        const int nodes = columns * request[4];
        // The request names its start as column [1] and row [2]. With 20 columns, row 1 and column
        // 10 give node 1 * 20 + 10 = 30.
        const int first = request[2] * columns + request[1];
        UsbReply reply = Reply({{1, USB_CMD_GET_RAW_BLOCK}});
        for (int k = 0; k < 30; ++k) {
            const int node = first + k;
            // The cast keeps the two's complement bits of a negative value: -1000 becomes 0xFC18.
            const auto raw = static_cast<std::uint16_t>(node < nodes ? value(node) : 0x7FFF);
            // Two bytes per node, low byte first, from [2] to [61]: -1000 is sent as 0x18, 0xFC.
            reply[static_cast<std::size_t>(2 + 2 * k)] = static_cast<std::uint8_t>(raw & 0xFF);
            reply[static_cast<std::size_t>(3 + 2 * k)] = static_cast<std::uint8_t>(raw >> 8);
        }
        return reply;
    };
}

// Gives neighbouring nodes different values, so that a shifted block shows. It starts at -1000, is
// still -6 at node 142 and 1 at node 143, which covers both signs within one block.
int SignedRamp(int node) {
    return node * 7 - 1000;
}

TEST_F(LinkTest, RawBlock20x20Takes14PacketsAndIgnoresPaddingOfTheLast) {
    auto& device = Connect();
    device.OnRead(RawBlockAnswers(SignedRamp));
    // A value that the ramp does not take within 400 nodes, where its largest is 399 * 7 - 1000 =
    // 1793, so an untouched element can be told apart.
    ext_nRawFrame.fill(12345);

    EXPECT_EQ(SendUSB_CMD_GET_RAW_BLOCK(20, 20), 1);

    const auto requests = device.Requests();
    // 400 nodes at 30 per packet: 13 full packets and one that is partly filled.
    ASSERT_EQ(requests.size(), 14u);
    for (std::size_t j = 0; j < requests.size(); ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(requests[j][0], USB_CMD_GET_RAW_BLOCK);
        // Packet j starts at node 30 * j; for j = 1 that is node 30, in column 10 of row 1.
        EXPECT_EQ(requests[j][1], (30 * j) % 20) << "start column";
        EXPECT_EQ(requests[j][2], (30 * j) / 20) << "start row";
        EXPECT_EQ(requests[j][3], 20);
        EXPECT_EQ(requests[j][4], 20);
    }
    // The 14th packet carries 400 - 13 * 30 = 10 values; its other 20 are padding.
    for (int node = 0; node < 400; ++node)
        ASSERT_EQ(ext_nRawFrame[static_cast<std::size_t>(node)], SignedRamp(node)) << node;
    // The first element past the block. Storing the padding of the last packet would put 0x7FFF
    // here.
    EXPECT_EQ(ext_nRawFrame[400], 12345) << "nothing written past the block";
    EXPECT_LT(ext_nRawFrame[0], 0) << "values are signed";
}

TEST_F(LinkTest, RawBlockPositionsFollowTheColumnCount) {
    auto& device = Connect();
    device.OnRead(RawBlockAnswers(SignedRamp));
    // Unequal sides tell columns from rows, which the 20 x 20 block cannot do: the positions below
    // come out right with 7 as the divisor, not with 9.
    EXPECT_EQ(SendUSB_CMD_GET_RAW_BLOCK(7, 9), 1); // 63 values: 3 packets
    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1][1], 2); // node 30 = row 4, column 2
    EXPECT_EQ(requests[1][2], 4);
    EXPECT_EQ(requests[2][1], 4); // node 60 = row 8, column 4
    EXPECT_EQ(requests[2][2], 8);
    for (int node = 0; node < 63; ++node)
        EXPECT_EQ(ext_nRawFrame[static_cast<std::size_t>(node)], SignedRamp(node));
}

TEST_F(LinkTest, RawBlockFailures) {
    auto& device = Connect();
    // Wrong echo on the third packet.
    int packets = 0;
    device.OnRead([&packets](const UsbRequest& request) -> std::optional<UsbReply> {
        // Echoes the command in the first two packets and breaks the echo in the third.
        return Reply({{1, ++packets == 3 ? 0 : request[0]}});
    });
    EXPECT_EQ(SendUSB_CMD_GET_RAW_BLOCK(20, 20), -1);
    // The block is given up at the first wrong echo, so the remaining 11 packets are not
    // requested.
    EXPECT_EQ(device.Requests().size(), 3u);

    device.ClearLog();
    device.OnRead(nullptr); // every read refused
    EXPECT_EQ(SendUSB_CMD_GET_RAW_BLOCK(20, 20), -1);
    // A refused read ends the block at its first packet.
    EXPECT_EQ(device.Requests().size(), 1u);

    device.ClearLog();
    device.OnWrite([](const UsbRequest&) { return false; });
    EXPECT_EQ(SendUSB_CMD_GET_RAW_BLOCK(20, 20), -1);
    // After a refused write no reply is asked for.
    EXPECT_EQ(device.ReadCount(), 0);
}

TEST_F(LinkTest, RawBlockSizesOutsideTheNodeMapAreRefusedUnsent) {
    auto& device = Connect();
    device.OnRead(RawBlockAnswers(SignedRamp));
    EXPECT_EQ(SendUSB_CMD_GET_RAW_BLOCK(0, 20), 1) << "an empty block is complete";
    // The node map holds 36008 nodes, and 255 * 142 = 36210 is beyond it although each side fits a
    // byte.
    EXPECT_EQ(SendUSB_CMD_GET_RAW_BLOCK(255, 142), -1) << "36210 nodes";
    // The request carries each side in one byte, where 256 would turn into 0.
    EXPECT_EQ(SendUSB_CMD_GET_RAW_BLOCK(256, 1), -1) << "does not fit a byte";
    EXPECT_EQ(SendUSB_CMD_GET_RAW_BLOCK(-1, 1), -1);
    // Checked before the last call, which is the first one here that sends packets.
    EXPECT_TRUE(device.Requests().empty());
    // The largest row count that fits at 255 columns: 255 * 141 = 35955.
    EXPECT_EQ(SendUSB_CMD_GET_RAW_BLOCK(255, 141), 1) << "35955 nodes fit";
}

// --- Panel size ---

TEST_F(LinkTest, GetPanelInfoSizesAndTwoChipSplit) {
    auto& device = Connect();
    // [2] and [3] are the two sizes, [4] is the master's share of the columns and [6..9] are the
    // panel parameters. The 99 at [5] must turn up in none of the checked fields.
    const UsbReply reply =
        Reply({{1, 0}, {2, 30}, {3, 18}, {4, 12}, {5, 99}, {6, 1}, {7, 2}, {8, 3}, {9, 4}});
    // The same reply twice, so that the difference between the two calls comes from the two-chip
    // flag alone.
    device.QueueReplies({reply, reply});

    GetPanelInfo();
    EXPECT_EQ(ext_stPanelInfo.nXSize, 30);
    EXPECT_EQ(ext_stPanelInfo.nYSize, 18);
    // With a single chip the 12 at [4] is ignored and both shares stay 0.
    EXPECT_EQ(ext_stPanelInfo.nXSizeMaster, 0);
    EXPECT_EQ(ext_stPanelInfo.nXSizeSlave, 0);
    EXPECT_EQ(ext_stPanelInfo.nPanelParams, (std::array<int, 4>{1, 2, 3, 4}));

    ext_stPanelInfo.bTwoChip = true;
    GetPanelInfo();
    EXPECT_EQ(ext_stPanelInfo.nXSizeMaster, 12);
    // The slave's share is computed, not read: 30 columns less the 12 of the master.
    EXPECT_EQ(ext_stPanelInfo.nXSizeSlave, 18);
    EXPECT_EQ(Count(DebugLines(), "30, 18 "), 2u);
}

TEST_F(LinkTest, GetPanelInfoFailedReadChangesNothing) {
    auto& device = Connect();
    device.QueueReplies({std::nullopt});
    GetPanelInfo();
    // 20 x 20 is the size that the records hold after SetUp.
    EXPECT_EQ(ext_stPanelInfo.nXSize, 20);
    EXPECT_EQ(ext_stPanelInfo.nYSize, 20);
}

TEST_F(LinkTest, GetPanelInfoRefusesGridLargerThanNodeMap) {
    auto& device = Connect();
    // 255 * 142 = 36210 nodes exceed the map of 36008, 255 * 141 = 35955 do not.
    device.QueueReplies({Reply({{2, 255}, {3, 142}}), Reply({{2, 255}, {3, 141}})});

    GetPanelInfo();
    // The refused size is not stored. The earlier grid stays, and the flag and the message tell
    // that the panel did not fit.
    EXPECT_EQ(ext_stPanelInfo.nXSize, 20);
    EXPECT_EQ(ext_stPanelInfo.nYSize, 20);
    EXPECT_TRUE(ext_stPanelInfo.bPanelTooLarge);
    EXPECT_EQ(
        operator_.Messages(),
        (std::vector<std::string>{"Panel size 255 x 142 exceeds the node map (36008 nodes)\r\n"}));

    GetPanelInfo();
    EXPECT_EQ(ext_stPanelInfo.nXSize, 255);
    EXPECT_EQ(ext_stPanelInfo.nYSize, 141);
    // A size that fits clears the flag again, so one refused reading does not stick.
    EXPECT_FALSE(ext_stPanelInfo.bPanelTooLarge);
}

// --- Write-only commands ---

TEST_F(LinkTest, HostOsAndResetAreWriteOnly) {
    auto& device = Connect();
    EXPECT_TRUE(NotifyHostOs());
    EXPECT_EQ(SendUSB_CMD_RESET(), 1);
    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0][0], USB_CMD_SET_HOST_OS);
    EXPECT_EQ(requests[0][1], 1) << "not Windows XP";
    EXPECT_EQ(requests[1][0], USB_CMD_RESET);
    // The request is zero past its code, so no bytes of the earlier command are carried along.
    EXPECT_TRUE(std::all_of(requests[1].begin() + 1, requests[1].end(),
                            [](std::uint8_t byte) { return byte == 0; }));
    // Neither command waits for a reply, so success means no more than an accepted write.
    EXPECT_EQ(device.ReadCount(), 0);

    device.OnWrite([](const UsbRequest&) { return false; });
    // A refused write cannot be seen in the return value here, while SendUSB_CMD_RESET reports it
    // with 0.
    EXPECT_TRUE(NotifyHostOs()) << "always true";
    EXPECT_EQ(SendUSB_CMD_RESET(), 0);
}

} // namespace
} // namespace linktest
