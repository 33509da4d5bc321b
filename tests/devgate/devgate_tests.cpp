// Discovery, open, selection and report transfer against devices served by the test.
#include "devgate_fixture.h"

#include <ostream>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using fakevbus::Report;

// The sockets are taken in name order, so "a" becomes the current device and "b" is merely listed.
// Instance texts are reported in upper case: "sim-1" comes back as "SIM-1".
TEST_F(DevgateTest, TwoDevicesOfOnePairAreBothListedAndTheFirstIsCurrent) {
    Accept(0x1234, 0x0001);
    auto& first = AddDevice("a", 0x1234, 0x0001, "sim-1");
    auto& second = AddDevice("b", 0x1234, 0x0001, "sim-2");

    IdTexts texts;
    ASSERT_EQ(DG_Open(&TheSink(), texts.hardwareId, sizeof texts.hardwareId, texts.instanceId,
                      sizeof texts.instanceId),
              1);
    EXPECT_STREQ(texts.hardwareId, "VID_1234&PID_0001");
    EXPECT_STREQ(texts.instanceId, "SIM-1");

    // The clear has to come first, so that the window drops its old entries before the new ones
    // arrive.
    const auto messages = TheSink().Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, WM_CLEAR_DEVICE);
    EXPECT_EQ(messages[1].message, WM_ADD_DEVICE);
    EXPECT_EQ(messages[1].first, "VID_1234&PID_0001");
    EXPECT_EQ(messages[1].second, "SIM-1");
    EXPECT_EQ(messages[2].message, WM_ADD_DEVICE);
    EXPECT_EQ(messages[2].second, "SIM-2");

    const auto packet = Packet(1);
    ASSERT_EQ(DG_Write63_NoDelay(packet.data()), 1);
    // A write goes to the current device alone, even though both devices match the pair and are
    // listed.
    EXPECT_EQ(first.ReceivedSets().size(), 1u);
    EXPECT_TRUE(second.ReceivedSets().empty());
    EXPECT_EQ(DG_GetVID(), 0x1234);
    EXPECT_EQ(DG_GetPID(), 0x0001);
}

// The device's own identifiers are not among the registered pairs, yet it is listed. Two pairs are
// registered to show that it is not added once per pair. DG_GetVID and DG_GetPID then give the
// first registered pair, not the identifiers of the device.
TEST_F(DevgateTest, ExtraIdentifiersAreListedOnceUnderTheFirstPair) {
    Accept(0x1111, 0x0001);
    Accept(0x2222, 0x0002);
    AddDevice("extra", 0x04DD, 0x97CB, "E1");

    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    const auto added = TheSink().Messages(WM_ADD_DEVICE);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].first, "VID_04DD&PID_97CB");
    EXPECT_EQ(DG_GetVID(), 0x1111);
    EXPECT_EQ(DG_GetPID(), 0x0001);
}

// The lists are joined by index. Vendors become A001, A002, A003 and products 0010, 0020, so the
// pairs are (A001, 0010) and (A002, 0020), and the third vendor has no partner. The device
// A003/0020 is therefore not found, although it was registered in just that combination.
TEST_F(DevgateTest, RegisteringOneProductTwiceShiftsThePairing) {
    Accept(0xA001, 0x0010); // (V1, P1)
    Accept(0xA002, 0x0010); // (V2, P1): P1 is not appended again
    Accept(0xA003, 0x0020); // (V3, P2): pairs as (V2, P2)
    auto& shifted = AddDevice("a", 0xA003, 0x0020, "X");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 0);
    shifted.Remove();

    AddDevice("b", 0xA002, 0x0020, "Y");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(DG_GetVID(), 0xA002);
    EXPECT_EQ(DG_GetPID(), 0x0020);
}

// The search walks the pairs until it meets product 0. Here that is index 0, so the matching pair
// at index 1 is not reached and the device that is present stays unfound.
TEST_F(DevgateTest, ProductZeroEndsThePairs) {
    Accept(0x1111, 0x0000);
    Accept(0x2222, 0x0002);
    AddDevice("a", 0x2222, 0x0002, "A");
    EXPECT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 0);
}

TEST(DevgateFreshProcess, GetPidIsZeroBeforeAnyOpen) {
    // The default style forks the running process, which would hand the child whatever state
    // earlier tests left in the library.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child is a fresh run of this program, so no earlier test has opened anything.
    EXPECT_EXIT(std::exit(DG_GetPID() == 0 && DG_GetVID() == 0 && !DG_IsOpened() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

// The first open succeeds so that there is a list and a current device for the failing open to
// drop. Without it, the failed writes and the failed selection would prove nothing.
TEST_F(DevgateTest, OpenWithNothingPresentClearsAndFails) {
    Accept(0x1234, 0x0001);
    auto& earlier = AddDevice("a", 0x1234, 0x0001, "A");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    earlier.Remove();
    TheSink().Clear();

    IdTexts texts;
    EXPECT_EQ(DG_Open(&TheSink(), texts.hardwareId, sizeof texts.hardwareId, nullptr, 0), 0);
    EXPECT_STREQ(texts.hardwareId, "");
    const auto messages = TheSink().Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, WM_CLEAR_DEVICE);
    const auto packet = Packet(0);
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 0);         // no current device
    EXPECT_EQ(DG_SelectDevice("VID_1234&PID_0001", "A"), 0); // the list is empty
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 0);
}

// An open that finds nothing leaves no current device: also not one that DG_OpenNoHWnd or
// DG_OpenEx opened before, which writes would otherwise still reach.
TEST_F(DevgateTest, FailedOpenAlsoDropsADeviceOpenedWithoutTheList) {
    Accept(0x1234, 0x0001);
    auto& device = AddDevice("a", 0x1234, 0x0001, "A");
    const auto packet = Packet(0);
    // The first pass opens with DG_OpenNoHWnd, the second with DG_OpenEx. Both use the same fake
    // device, whose received reports add up: one after the first pass, two after the second. A
    // write that still got through after the failed open would raise these counts.
    for (bool withWindow : {false, true}) {
        RecordingSink other;
        ASSERT_EQ(withWindow ? DG_OpenEx(&other, nullptr, 0, nullptr, 0)
                             : DG_OpenNoHWnd(nullptr, 0, nullptr, 0),
                  1);
        ASSERT_EQ(DG_Write63_NoDelay(packet.data()), 1);
        // The device stays present; only the registered pair changes. Both lists are emptied
        // together because they are matched by index, and a leftover entry in one would shift the
        // new pair.
        DG_ResetVID();
        DG_ResetPID();
        Accept(0x9999, 0x0009); // nothing of this pair is present
        EXPECT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 0);
        EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 0) << "withWindow " << withWindow;
        EXPECT_EQ(device.ReceivedSets().size(), withWindow ? 2u : 1u);
        DG_ResetVID();
        DG_ResetPID();
        Accept(0x1234, 0x0001);
    }
}

// The window is checked before anything is changed. An invalid or null one gets 0 and no message,
// and the device opened earlier stays current, as the write after the three refusals shows.
TEST_F(DevgateTest, OpenRefusesAnInvalidWindowAndKeepsTheList) {
    Accept(0x1234, 0x0001);
    auto& device = AddDevice("a", 0x1234, 0x0001, "A");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    RecordingSink closed;
    closed.SetValid(false);
    EXPECT_EQ(DG_Open(&closed, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(DG_OpenEx(&closed, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(DG_Open(nullptr, nullptr, 0, nullptr, 0), 0);
    EXPECT_TRUE(closed.Messages().empty());
    const auto packet = Packet(0);
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 1);
    EXPECT_EQ(device.ReceivedSets().size(), 1u);
}

// The caller passes 63 bytes and the library puts report number 20 in front, making 64. Packet(7)
// runs from 7 to 69, so the device sees 20, 7, 8 and so on up to 69. A read, by contrast, hands
// back all 64 bytes including the report number.
TEST_F(DevgateTest, WriteSendsReportTwentyAndReadReturnsTheWholeReport) {
    Accept(0x1234, 0x0001);
    auto& device = AddDevice("a", 0x1234, 0x0001, "A");
    device.OnGetFeature([](std::uint8_t id, std::uint16_t length) {
        auto report = Report(id, length, 0x5A);
        report[1] = 0x42;
        return std::optional(report);
    });
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);

    const auto packet = Packet(7);
    ASSERT_EQ(DG_Write63(packet.data()), 1);
    const auto sets = device.ReceivedSets();
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].size(), 64u);
    EXPECT_EQ(sets[0][0], 20);
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), sets[0].begin() + 1));

    std::array<unsigned char, 64> reply{};
    ASSERT_EQ(DG_Read64(reply.data()), 1);
    EXPECT_EQ(reply[0], 20);
    EXPECT_EQ(reply[1], 0x42);
    EXPECT_EQ(reply[63], 0x5A);
}

// Unlike the 63-byte calls, DG_Write adds no report number: the caller's first byte, 3, is the
// number, and the length stays 5.
TEST_F(DevgateTest, RawReportsPassThroughUnchanged) {
    Accept(0x1234, 0x0001);
    auto& device = AddDevice("a", 0x1234, 0x0001, "A");
    device.OnGetFeature([](std::uint8_t id, std::uint16_t length) {
        return std::optional(Report(id, length, 0x33));
    });
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);

    const unsigned char report[5] = {3, 9, 8, 7, 6};
    ASSERT_EQ(DG_Write(report, 5), 1);
    ASSERT_EQ(device.ReceivedSets().at(0), std::vector<std::uint8_t>(report, report + 5));
    // The first byte of the buffer tells DG_Read which report to ask for, so it must be set before
    // the call. The reply then overwrites the whole buffer.
    unsigned char buffer[9] = {5};
    ASSERT_EQ(DG_Read(buffer, 9), 1);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(buffer[8], 0x33);
}

// A refusal by the device reaches the caller as 0, also from the NoDelay variant, so that one does
// not just send and forget.
TEST_F(DevgateTest, SetFeatureRefusedIsAFailedWrite) {
    Accept(0x1234, 0x0001);
    auto& device = AddDevice("a", 0x1234, 0x0001, "A");
    device.OnSetFeature([](const std::vector<std::uint8_t>&) { return false; });
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    const auto packet = Packet(0);
    EXPECT_EQ(DG_Write63(packet.data()), 0);
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 0);
}

// One reply that DG_Read64 must reject, with a name that serves both as test suffix and as printed
// value.
struct FailedReadCase {
    const char* name;
    std::optional<std::vector<std::uint8_t>> reply; // nothing: refused
};

// Google Test finds this overload by argument-dependent lookup and prints the name in place of a
// dump of the object's bytes. It has to stay in the namespace of the type.
void PrintTo(const FailedReadCase& value, std::ostream* out) {
    *out << value.name;
}

// DevgateTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class FailedReadTest : public DevgateTest, public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(FailedReadTest, LeavesTheCallersBufferUntouched) {
    Accept(0x1234, 0x0001);
    auto& device = AddDevice("a", 0x1234, 0x0001, "A");
    device.QueueGetReply(GetParam().reply);
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);

    // The filler makes a partial copy visible. The reply has to be checked for length and report
    // number before its first byte is copied out, or a failed read would leave a mixed buffer
    // behind.
    std::array<unsigned char, 64> buffer;
    buffer.fill(0xEE);
    EXPECT_EQ(DG_Read64(buffer.data()), 0);
    for (unsigned char byte : buffer)
        ASSERT_EQ(byte, 0xEE);
}

// The lengths 10 and 65 lie on either side of the required 64. The last case has the right length
// but answers for report 21 instead of 20, so a length check alone is not enough.
INSTANTIATE_TEST_SUITE_P(Replies, FailedReadTest,
                         ::testing::Values(FailedReadCase{"Refused", std::nullopt},
                                           FailedReadCase{"Short", Report(20, 10)},
                                           FailedReadCase{"Long", Report(20, 65)},
                                           FailedReadCase{"OtherReportId", Report(21, 64)}),
                         [](const ::testing::TestParamInfo<FailedReadCase>& param) {
                             // Google Test accepts only letters, digits and underscores here, and
                             // the names must be unique within the suite.
                             return param.param.name;
                         });

TEST_F(DevgateTest, WithoutADeviceEveryTransferFailsAndTouchesNothing) {
    // The state of the library is global to the process, so the test drops any current device and
    // selection itself before it checks the transfers.
    DG_Close();
    DG_SelectDevice(nullptr, nullptr);
    std::array<unsigned char, 64> buffer;
    buffer.fill(0xEE);
    const auto packet = Packet(0);
    EXPECT_EQ(DG_Write63(packet.data()), 0);
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 0);
    EXPECT_EQ(DG_Read64(buffer.data()), 0);
    EXPECT_EQ(DG_Write(buffer.data(), 64), 0);
    EXPECT_EQ(DG_Read(buffer.data(), 64), 0);
    for (unsigned char byte : buffer)
        ASSERT_EQ(byte, 0xEE);
}

// DG_Close returns 0 with a current device as well as without one, so its result does not tell
// whether anything was closed.
TEST_F(DevgateTest, CloseTwiceIsHarmless) {
    Accept(0x1234, 0x0001);
    AddDevice("a", 0x1234, 0x0001, "A");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(DG_Close(), 0);
    EXPECT_EQ(DG_Close(), 0);
    const auto packet = Packet(0);
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 0);
    DG_CloseAll(); // the entry's handle went with DG_Close: not closed again
}

TEST_F(DevgateTest, DeviceRemovedAfterOpenFailsTransfersAtOnce) {
    DG_SetTransferTimeout(60000); // a wait on a gone device would outlast the test's time-out
    Accept(0x1234, 0x0001);
    auto& device = AddDevice("a", 0x1234, 0x0001, "A");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    device.Remove();

    std::array<unsigned char, 64> buffer;
    buffer.fill(0xEE);
    const auto packet = Packet(0);
    EXPECT_EQ(DG_Write63(packet.data()), 0);
    EXPECT_EQ(DG_Read64(buffer.data()), 0);
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 0);
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(DevgateTest, HungDeviceFailsWithinTheBound) {
    DG_SetTransferTimeout(50);
    Accept(0x1234, 0x0001);
    auto& device = AddDevice("a", 0x1234, 0x0001, "A");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    // The device falls silent only after the open, which needs its answer to the identity request;
    // a socket that is silent from the start is not listed at all.
    device.SetSilent(true);
    std::array<unsigned char, 64> buffer{};
    EXPECT_EQ(DG_Read64(buffer.data()), 0);
    const auto packet = Packet(0);
    // The NoDelay write waits for the device's answer too, within the same 50 ms, and reports its
    // absence as a failure.
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 0);
}

// Sockets in the folder that never answer the identity request: every socket is asked at
// once and the open waits the short identity bound, not the bus time-out (2 s) per socket.
TEST_F(DevgateTest, SilentSocketsCostOneShortWaitNotTheBusTimeoutEach) {
    Accept(0x1234, 0x0001);
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        AddDevice(name, 0x1234, 0x0001, std::string("silent-") + name).SetSilent(true);
    }
    // The name "f" sorts after the silent ones, so the good device is found only if they do not
    // hold up or end the search.
    auto& good = AddDevice("f", 0x1234, 0x0001, "good");

    const auto started = std::chrono::steady_clock::now();
    char instanceId[64] = {};
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, instanceId, sizeof instanceId), 1);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_STREQ(instanceId, "GOOD");
    EXPECT_EQ(TheSink().Messages(WM_ADD_DEVICE).size(), 1u);
    // Five silent sockets cost 10 s before; now one short wait for all of them.
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    const auto packet = Packet(3);
    ASSERT_EQ(DG_Write63_NoDelay(packet.data()), 1);
    EXPECT_EQ(good.ReceivedSets().size(), 1u);
}

// The first read gives up after 40 ms, while its reply is sent after 120 ms. That reply, filled
// with 0x01, then lies ahead of the answer to the second read. The second read must recognise it
// as belonging to the earlier request, pass over it and return the 0x02 report.
TEST_F(DevgateTest, LateReplyIsSkippedAndTheNextExchangeGetsItsOwn) {
    DG_SetTransferTimeout(40);
    Accept(0x1234, 0x0001);
    auto& device = AddDevice("a", 0x1234, 0x0001, "A");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    device.QueueGetReply(Report(20, 64, 0x01)); // comes too late
    device.QueueGetReply(Report(20, 64, 0x02));
    device.SetReplyDelayMs(120);
    std::array<unsigned char, 64> buffer{};
    EXPECT_EQ(DG_Read64(buffer.data()), 0);
    device.SetReplyDelayMs(0);
    // The longer bound leaves the second read time to receive the late reply first and then its
    // own.
    DG_SetTransferTimeout(2000);
    ASSERT_EQ(DG_Read64(buffer.data()), 1);
    EXPECT_EQ(buffer[1], 0x02);
}

TEST_F(DevgateTest, OpenNoHWndMakesACurrentDeviceThatIsNotListed) {
    Accept(0x1234, 0x0001);
    AddDevice("a", 0x1234, 0x0001, "A");
    IdTexts texts;
    // The open succeeds but gives no identity text: the buffer goes from "stale" to empty. A
    // caller must go by the return value and not by the text.
    ASSERT_EQ(DG_OpenNoHWnd(texts.hardwareId, sizeof texts.hardwareId, nullptr, 0), 1);
    EXPECT_STREQ(texts.hardwareId, "");
    EXPECT_EQ(DG_IsOpened(), 1);
    EXPECT_TRUE(TheSink().Messages(WM_ADD_DEVICE).empty());
    const auto packet = Packet(0);
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 1);
    // A second open replaces the current device; the first handle is closed, not lost.
    ASSERT_EQ(DG_OpenNoHWnd(nullptr, 0, nullptr, 0), 1);
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 1);
}

// DG_OpenEx posts its clear to the window of the preceding DG_Open, not to the window it is given.
// It also ignores the extra identifiers that DG_Open lists, so the 04DD device alone gives 0, and
// only the exact pair 1234/0001 makes it succeed.
TEST_F(DevgateTest, OpenExPostsClearToTheOpenWindowAndFindsExactPairsOnly) {
    Accept(0x1234, 0x0001);
    AddDevice("a", 0x04DD, 0x97CB, "E");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1); // the extra device is listed
    // Drops the clear that DG_Open itself posted, so the count of one below belongs to DG_OpenEx.
    TheSink().Clear();
    RecordingSink other;
    EXPECT_EQ(DG_OpenEx(&other, nullptr, 0, nullptr, 0), 0); // but OpenHidDevice wants the pair
    EXPECT_EQ(TheSink().Messages(WM_CLEAR_DEVICE).size(), 1u);
    EXPECT_TRUE(other.Messages().empty());
    AddDevice("b", 0x1234, 0x0001, "B");
    EXPECT_EQ(DG_OpenEx(&other, nullptr, 0, nullptr, 0), 1);
}

// No pair is registered here, as the function takes the identifiers as arguments. The handle is
// not tied to the current device, so the caller has to close it.
TEST_F(DevgateTest, OpenHidDeviceHandleBelongsToTheCaller) {
    AddDevice("a", 0x1234, 0x0001, "A");
    DG_HANDLE handle = nullptr;
    ASSERT_EQ(OpenHidDevice(&handle, 0x1234, 0x0001), 1);
    ASSERT_NE(handle, nullptr);
    DG_CloseHandle(handle);
    // A failed call sets the handle to null. The variable still holds the closed handle at this
    // point, and keeping that value would invite a second close.
    EXPECT_EQ(OpenHidDevice(&handle, 0x1234, 0x0002), 0);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(DevgateTest, SelectionChoosesTheDeviceWhileThereIsNoCurrentOne) {
    Accept(0x1234, 0x0001);
    auto& first = AddDevice("a", 0x1234, 0x0001, "A");
    auto& second = AddDevice("b", 0x1234, 0x0001, "B");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    DG_Close(); // closes A, the current device
    EXPECT_EQ(DG_IsOpened(), 0);

    // DG_Open keeps a handle for each device it lists, and DG_Close gave up only that of A.
    // Selecting B can therefore bring transfers back without another open.
    EXPECT_EQ(DG_SelectDevice("VID_1234&PID_0001", "B"), 1);
    EXPECT_EQ(DG_IsOpened(), 1);
    IdTexts texts;
    EXPECT_EQ(DG_GetSelectedDevice(texts.hardwareId, sizeof texts.hardwareId, texts.instanceId,
                                   sizeof texts.instanceId),
              1);
    EXPECT_STREQ(texts.hardwareId, "VID_1234&PID_0001");
    EXPECT_STREQ(texts.instanceId, "B");
    const auto packet = Packet(0);
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 1);
    EXPECT_EQ(second.ReceivedSets().size(), 1u);

    // Device strings as the platform's wide characters, cut to the bytes given.
    wchar_t text[64];
    ASSERT_EQ(DG_GetInfoString(text, sizeof text, "HidD_GetSerialNumberString"), 1);
    EXPECT_STREQ(text, L"SN-b");
    // Five wide characters hold four of "Kov Maker" plus the terminator, which leaves "Kov " with
    // its blank.
    ASSERT_EQ(DG_GetInfoString(text, 5 * sizeof(wchar_t), "HidD_GetManufacturerString"), 1);
    EXPECT_STREQ(text, L"Kov ");
    // The name of the string is matched with regard to case: a small "s" in "string" is enough to
    // get nothing.
    EXPECT_EQ(DG_GetInfoString(text, sizeof text, "HidD_GetProductstring"), 0);
    char utf8[64];
    ASSERT_EQ(DG_GetInfoStringUtf8(utf8, sizeof utf8, "HidD_GetProductString"), 1);
    EXPECT_STREQ(utf8, "Kov Panel");

    // Found, but its handle went with DG_Close: selected, and no answer.
    EXPECT_EQ(DG_SelectDevice("VID_1234&PID_0001", "A"), 0);
    EXPECT_EQ(DG_Write63_NoDelay(packet.data()), 0);
    EXPECT_TRUE(first.ReceivedSets().empty());

    // Compared untrimmed: not found, the selection is kept.
    EXPECT_EQ(DG_SelectDevice("VID_1234&PID_0001 ", "B"), 0);
    EXPECT_EQ(DG_SelectDevice("VID_1234&PID_0001", " \t"), 0);
    EXPECT_EQ(DG_GetSelectedDevice(nullptr, 0, texts.instanceId, sizeof texts.instanceId), 1);
    EXPECT_STREQ(texts.instanceId, "A");
    // Two null texts clear the selection, and this counts as success.
    EXPECT_EQ(DG_SelectDevice(nullptr, nullptr), 1);
    EXPECT_EQ(DG_GetSelectedDevice(texts.hardwareId, sizeof texts.hardwareId, texts.instanceId,
                                   sizeof texts.instanceId),
              0);
    EXPECT_STREQ(texts.hardwareId, "");
    EXPECT_STREQ(texts.instanceId, "");
}

// With a current device, the texts are its list entry's: the device transfers use.
TEST_F(DevgateTest, SelectedDeviceTextsNameTheCurrentDevice) {
    Accept(0x1234, 0x0001);
    AddDevice("a", 0x1234, 0x0001, "A");
    AddDevice("b", 0x1234, 0x0001, "B");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    // The selection is accepted, but it takes effect only when there is no current device, so
    // transfers still go to A.
    EXPECT_EQ(DG_SelectDevice("VID_1234&PID_0001", "B"), 1);
    IdTexts texts;
    EXPECT_EQ(DG_GetSelectedDevice(texts.hardwareId, sizeof texts.hardwareId, texts.instanceId,
                                   sizeof texts.instanceId),
              1);
    EXPECT_STREQ(texts.instanceId, "A") << "A is current; the selection waits";
    // A current device that is not listed has no entry to name.
    ASSERT_EQ(DG_OpenNoHWnd(nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(DG_GetSelectedDevice(texts.hardwareId, sizeof texts.hardwareId, texts.instanceId,
                                   sizeof texts.instanceId),
              0);
    EXPECT_STREQ(texts.hardwareId, "");
}

// Texts that do not fit are cut at a character boundary and always terminated.
TEST_F(DevgateTest, TextsAreCutToTheBufferAtACharacterBoundary) {
    // Built directly because AddDevice gives a fixed ASCII product name, and this test needs
    // characters of several bytes.
    fakevbus::FakeVbusDevice device(
        folder_.Path(), "k", vbus::DeviceInfo{0x1234, 0x0001, "Kov", "터치 패널", "SN-k", "K"});
    ASSERT_TRUE(device.Start());
    Accept(0x1234, 0x0001);
    char hardwareId[6];
    ASSERT_EQ(DG_Open(&TheSink(), hardwareId, sizeof hardwareId, nullptr, 0), 1);
    EXPECT_STREQ(hardwareId, "VID_1");
    EXPECT_EQ(DG_SelectDevice("VID_1234&PID_0001", "K"), 1);

    wchar_t wide[16];
    ASSERT_EQ(DG_GetInfoString(wide, sizeof wide, "HidD_GetProductString"), 1);
    EXPECT_STREQ(wide, L"터치 패널");
    // The size is in bytes: room for three wide characters means two and the terminator.
    ASSERT_EQ(DG_GetInfoString(wide, 3 * sizeof(wchar_t), "HidD_GetProductString"), 1);
    EXPECT_STREQ(wide, L"터치");
    // One byte less than a wide character cannot hold even the terminator, so the call fails
    // rather than give an empty text.
    EXPECT_EQ(DG_GetInfoString(wide, sizeof(wchar_t) - 1, "HidD_GetProductString"), 0);
    char utf8[6];
    ASSERT_EQ(DG_GetInfoStringUtf8(utf8, sizeof utf8, "HidD_GetProductString"), 1);
    EXPECT_STREQ(utf8, "터") << "5 bytes hold one three-byte character";
}

// The pairs the opens search, as the library holds them.
TEST_F(DevgateTest, PairsAreReportedAsTheLibraryHoldsThem) {
    Accept(0xA001, 0x0010);
    Accept(0xA002, 0x0010); // P1 again: not appended, so the later pairs shift
    Accept(0xA003, 0x0020);
    DG_SetPID(0x0030); // pairs with the third vendor
    DG_SetPID(0x0040); // past the vendor list: vendor 0
    std::vector<std::pair<int, int>> pairs;
    int vid = -1;
    int pid = -1;
    // DG_GetPair returns 0 past the last pair, which ends the loop. The product list sets the
    // length: four products against three vendors give four pairs, the last with vendor 0.
    for (int i = 0; DG_GetPair(i, &vid, &pid); ++i)
        pairs.emplace_back(vid, pid);
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{
                         {0xA001, 0x0010}, {0xA002, 0x0020}, {0xA003, 0x0030}, {0, 0x0040}}));
    EXPECT_EQ(DG_GetPair(-1, &vid, nullptr), 0);
    // Emptying the products alone leaves no pair, although three vendors are still registered.
    DG_ResetPID();
    EXPECT_EQ(DG_GetPair(0, nullptr, nullptr), 0);
}

TEST_F(DevgateTest, AddingCallbackSeesEveryListedDevice) {
    // Static, because a lambda passed as a plain function pointer cannot capture. It is cleared
    // for the case that the test runs more than once in one process.
    static std::vector<std::string> seen;
    seen.clear();
    DG_RegisterAddingDeviceCallBack([](const char* hardwareId, const char* instanceId) {
        seen.push_back(std::string(hardwareId) + "|" + instanceId);
    });
    Accept(0x1234, 0x0001);
    AddDevice("a", 0x1234, 0x0001, "A");
    AddDevice("b", 0x1234, 0x0001, "B");
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"VID_1234&PID_0001|A", "VID_1234&PID_0001|B"}));
}

// The lock is held by this thread while another one opens, since the point is that an open waits
// for an exchange in progress on a different thread.
TEST_F(DevgateTest, HeldExchangeLockKeepsAnOpenWaiting) {
    Accept(0x1234, 0x0001);
    AddDevice("a", 0x1234, 0x0001, "A");
    std::atomic<bool> opened{false};
    DG_LockExchange();
    std::thread opener([&] {
        DG_Open(&TheSink(), nullptr, 0, nullptr, 0);
        opened = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opened.load());
    // The lock must be released before the join: the opener waits for the lock, and joining it
    // first would leave both threads waiting for each other.
    DG_UnlockExchange();
    opener.join();
    EXPECT_TRUE(opened.load());
}

} // namespace
