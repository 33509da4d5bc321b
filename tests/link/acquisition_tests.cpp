// Raw frame acquisition over USB against a scripted controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "config/test_config.h"
#include "link/acquisition.h"
#include "link/records.h"
#include "link/usb_protocol.h"
#include "link_fixture.h"

namespace linktest {
namespace {

// A controller that acknowledges test modes and holds, counts the frames it was asked to
// hold, and fills frame f's node n with f * 1000 - n (negative values included). The
// first refuseHolds hold requests are refused.
class FrameController {
public:
    // Both handlers capture this, so the controller has to outlive the traffic on the device.
    explicit FrameController(ScriptedDevice& device) {
        device.OnWrite([this](const UsbRequest& request) {
            // Byte 1 is 1 for a hold and 0 for its release. A release is accepted without touching
            // the counters, so frame_ counts accepted holds alone.
            if (request[0] == USB_CMD_RAW_HOLD && request[1] == 1) {
                if (refused_ < refuseHolds) {
                    ++refused_;
                    // Returning false refuses the write. frame_ stays put, so the first accepted
                    // hold yields frame 1 however many refusals came before it.
                    return false;
                }
                ++frame_;
            }
            return true;
        });
        device.OnRead([this](const UsbRequest& request) -> std::optional<UsbReply> {
            switch (request[0]) {
            case USB_CMD_SET_TEST_MODE:
                return Reply({{1, request[0]}, {2, 4}});
            case USB_CMD_RAW_HOLD:
                return Reply({{1, request[0]}, {2, 3}});
            case USB_CMD_GET_RAW_BLOCK:
                return Block(request);
            default:
                return std::nullopt;
            }
        });
    }

    // Shared by Block and the assertions, so both sides follow one formula: frame 3, node 5 gives
    // 2995. The result must fit in 16 signed bits, since Block sends two bytes per node; frame 33
    // would exceed that at node 0.
    static int Value(int frame, int node) { return frame * 1000 - node; }

    // Set it before the acquisition starts; with 0 the first hold is accepted.
    std::atomic<int> refuseHolds{0};

private:
    UsbReply Block(const UsbRequest& request) const {
        const int columns = request[3];
        // Nodes are numbered row by row: byte 1 is the start column, byte 2 the row and byte 3 the
        // row length. With column 6, row 2 and 28 columns, the block starts at node 62 and runs to
        // node 91, on into the next row.
        const int first = request[2] * columns + request[1];
        UsbReply reply = Reply({{1, USB_CMD_GET_RAW_BLOCK}});
        for (int k = 0; k < 30; ++k) {
            // The cast keeps the two's complement bits of a negative value, and the low byte goes
            // first: frame 1, node 1005 is -5, hence 0xFFFB, sent as 0xFB and then 0xFF. Thirty
            // nodes fill reply bytes 2 to 61.
            const auto raw = static_cast<std::uint16_t>(Value(frame_, first + k));
            reply[static_cast<std::size_t>(2 + 2 * k)] = static_cast<std::uint8_t>(raw & 0xFF);
            reply[static_cast<std::size_t>(3 + 2 * k)] = static_cast<std::uint8_t>(raw >> 8);
        }
        return reply;
    }

    std::atomic<int> refused_{0};
    std::atomic<int> frame_{0};
};

// Byte 1 tells the two kinds apart: on = 1 gives the holds, on = 0 the releases. The device logs
// refused writes too, which lets the tests count failed attempts.
std::vector<UsbRequest> HoldRequests(const ScriptedDevice& device, int on) {
    std::vector<UsbRequest> holds = device.RequestsWithCode(USB_CMD_RAW_HOLD);
    std::erase_if(holds, [on](const UsbRequest& request) { return request[1] != on; });
    return holds;
}

// Compares whole lines including the line break, so a search for "fail Count 1" is not satisfied
// by "fail Count 1999".
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ChooseTestModeTest, SingleReadsDependOnProductAndSetting) {
    struct Case {
        int scanMode, productId, setting, mode;
    };
    // In these cases scan mode 1 gives 3 when the product is 0x4000 or above and the setting is
    // not 0, otherwise 1; 0x3FFF and 0x4000 sit on either side of the limit. Scan modes 2 and 3
    // come back unchanged.
    const Case cases[] = {
        {1, 0x4000, 1, 3}, {1, 0x4000, 0, 1}, {1, 0x3FFF, 1, 1}, {1, 0xFFFF, 7, 3},
        {2, 0x4000, 1, 2}, {3, 0x3FFF, 0, 3}, {3, 0x4000, 1, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseTestMode(c.scanMode, c.productId, c.setting), c.mode)
            << "scan " << c.scanMode << " pid " << c.productId << " setting " << c.setting;
    }
}

TEST_F(LinkTest, ThreeFramesLeaveTheThird) {
    auto& device = Connect();
    FrameController controller(device);
    SetFirmware(2, 0);
    ext_stConfig.nOS_TEST_WAIT = 3;

    LinkContext link;
    AcquireFrames(link, 1, false, 2);

    const auto requests = device.Requests();
    // One test mode request, then for each frame one hold, 14 block reads and one release: 1 + 3 *
    // 16 = 49. The 400 nodes checked below need 14 blocks of 30, as 13 would stop at 390.
    ASSERT_EQ(requests.size(), 1u + 3u * (1u + 14u + 1u));
    EXPECT_EQ(requests[0][0], USB_CMD_SET_TEST_MODE);
    EXPECT_EQ(requests[0][1], 2) << "diff scan mode";
    EXPECT_EQ(requests[0][2], 1) << "mode option";
    for (int frame = 0; frame < 3; ++frame) {
        // The groups of 16 follow the test mode request, so the frames start at 1, 17 and 33.
        const std::size_t at = 1 + 16 * static_cast<std::size_t>(frame);
        EXPECT_EQ(requests[at][0], USB_CMD_RAW_HOLD);
        EXPECT_EQ(requests[at][1], 1);
        EXPECT_EQ(requests[at + 1][0], USB_CMD_GET_RAW_BLOCK);
        EXPECT_EQ(requests[at + 15][0], USB_CMD_RAW_HOLD);
        EXPECT_EQ(requests[at + 15][1], 0);
    }
    // A later frame overwrites the earlier one, so node 0 must be 3000 and node 399 must be 2601.
    // ASSERT stops at the first wrong node.
    for (int node = 0; node < 400; ++node)
        ASSERT_EQ(ext_nRawFrame[static_cast<std::size_t>(node)], FrameController::Value(3, node));
    EXPECT_TRUE(operator_.Messages().empty());
}

class FrameCountTest : public LinkTest, public ::testing::WithParamInterface<int> {};

TEST_P(FrameCountTest, ReadsOsTestWaitFramesAndAtLeastOne) {
    auto& device = Connect();
    FrameController controller(device);
    ext_stConfig.nOS_TEST_WAIT = GetParam();
    LinkContext link;
    AcquireFrames(link, 0, false, 3);
    // No hold is refused here, so the number of holds is the number of frames. Settings of -5 and
    // 0 still give one frame.
    EXPECT_EQ(HoldRequests(device, 1).size(), static_cast<std::size_t>(std::max(1, GetParam())));
}

INSTANTIATE_TEST_SUITE_P(OsTestWait, FrameCountTest, ::testing::Values(-5, 0, 1, 2));

struct ModeChoiceCase {
    const char* name;
    std::uint16_t pid;
    int setting;
    int testMode;
};

class AcquireModeChoiceTest : public LinkTest,
                              public ::testing::WithParamInterface<ModeChoiceCase> {};

TEST_P(AcquireModeChoiceTest, SingleReadSendsChosenTestMode) {
    auto& device = Connect(GetParam().pid);
    FrameController controller(device);
    ext_stConfig.nSENSING1_SETTING = GetParam().setting;
    ext_stConfig.nOS_TEST_WAIT = 1;
    LinkContext link;
    AcquireFrames(link, 0, false, 1);
    const auto modes = device.RequestsWithCode(USB_CMD_SET_TEST_MODE);
    // Must be an ASSERT, because the next lines index the first entry.
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0][1], GetParam().testMode);
    EXPECT_EQ(modes[0][2], 0);
}

INSTANTIATE_TEST_SUITE_P(Products, AcquireModeChoiceTest,
                         ::testing::Values(ModeChoiceCase{"Pid4000Setting1", 0x4000, 1, 3},
                                           ModeChoiceCase{"Pid3FFFSetting1", 0x3FFF, 1, 1},
                                           ModeChoiceCase{"Pid4000Setting0", 0x4000, 0, 1}),
                         [](const auto& testParam) { return std::string(testParam.param.name); });

// Old firmware answers no hold: a hold counts as done when its write is accepted, so a
// refused write is a failed hold. The clock stands still in the count's tests: a controller
// that refuses at once, where the 2000 holds decide and not the time.
TEST_F(LinkTest, HoldFailuresUpTo1999AreRetried) {
    UseSteppingClock(0);
    auto& device = Connect();
    FrameController controller(device);
    SetFirmware(1, 4);
    ext_stConfig.nOS_TEST_WAIT = 1;
    controller.refuseHolds = 1999;
    LinkContext link;

    AcquireFrames(link, 0, false, 2);

    EXPECT_TRUE(operator_.Messages().empty());
    // 1999 refused attempts and the accepted one. What follows is an ordinary single frame: 14
    // blocks and one release.
    EXPECT_EQ(HoldRequests(device, 1).size(), 2000u);
    EXPECT_EQ(device.RequestsWithCode(USB_CMD_GET_RAW_BLOCK).size(), 14u);
    EXPECT_EQ(HoldRequests(device, 0).size(), 1u);
    // Refused holds do not advance the controller's frame, so this is frame 1 and node 5 reads
    // 995.
    EXPECT_EQ(ext_nRawFrame[5], FrameController::Value(1, 5));
    const auto lines = DebugLines();
    EXPECT_TRUE(HasLine(lines, "raw data - fail Count 1\n"));
    EXPECT_TRUE(HasLine(lines, "raw data - fail Count 1999\n"));
}

TEST_F(LinkTest, The2000thConsecutiveHoldFailureEndsTheAcquisition) {
    UseSteppingClock(0);
    auto& device = Connect();
    FrameController controller(device);
    SetFirmware(1, 4);
    // Three frames are wanted, yet the failure in the first one ends the whole run: the message
    // comes once, and neither a block read nor a release follows.
    ext_stConfig.nOS_TEST_WAIT = 3;
    controller.refuseHolds = 1'000'000;
    LinkContext link;

    AcquireFrames(link, 0, false, 2);

    EXPECT_EQ(operator_.Messages(), (std::vector<std::string>{"Set Raw Data Fail!\r\n"}));
    EXPECT_EQ(HoldRequests(device, 1).size(), 2000u);
    EXPECT_TRUE(device.RequestsWithCode(USB_CMD_GET_RAW_BLOCK).empty());
    EXPECT_TRUE(HoldRequests(device, 0).empty());
    EXPECT_TRUE(HasLine(DebugLines(), "raw data - fail Count 2000\n"));
}

TEST_F(LinkTest, HoldFailureCountRestartsWithEachFrame) {
    UseSteppingClock(0);
    auto& device = Connect();
    FrameController controller(device);
    SetFirmware(1, 4);
    ext_stConfig.nOS_TEST_WAIT = 2;
    LinkContext link;
    // 1500 refusals before frame 1 and, once frame 1 is held, 1500 more before frame 2.
    device.OnWrite([refused = 0, held = 0](const UsbRequest& request) mutable {
        if (request[0] == USB_CMD_RAW_HOLD && request[1] == 1) {
            if (refused < 1500 * (held + 1)) {
                ++refused;
                return false;
            }
            ++held;
        }
        return true;
    });

    AcquireFrames(link, 0, false, 2);

    EXPECT_TRUE(operator_.Messages().empty());
    EXPECT_EQ(device.RequestsWithCode(USB_CMD_GET_RAW_BLOCK).size(), 28u);
}

// A controller that refuses holds slowly: 10 ms pass with each refusal (the clock advances
// per look, one look when the frame's first hold is asked and one after each refusal).
// Refusals for less than 3 s before a hold is accepted cost nothing; the refusal that
// reaches 3 s ends the acquisition, long before 2000 of them.
struct SlowRefusalCase {
    const char* name;
    // Holds refused before one is accepted. A number far above what fits into 3 s makes the
    // controller refuse to the end.
    int refusals;
    bool fails;
};

class SlowRefusalTest : public LinkTest, public ::testing::WithParamInterface<SlowRefusalCase> {};

TEST_P(SlowRefusalTest, HoldRefusalsAreBoundedInTime) {
    const SlowRefusalCase& c = GetParam();
    UseSteppingClock(10);
    auto& device = Connect();
    FrameController controller(device);
    SetFirmware(1, 4);
    ext_stConfig.nOS_TEST_WAIT = 1;
    controller.refuseHolds = c.refusals;
    LinkContext link;

    AcquireFrames(link, 0, false, 2);

    // Both cases make 300 requests. After 299 refusals 2990 ms have passed and the 300th hold is
    // accepted; with endless refusals the 300th one reaches 3000 ms and ends the run.
    EXPECT_EQ(HoldRequests(device, 1).size(), static_cast<std::size_t>(kRawHoldFailingMs / 10));
    EXPECT_EQ(device.RequestsWithCode(USB_CMD_GET_RAW_BLOCK).size(), c.fails ? 0u : 14u);
    EXPECT_EQ(operator_.Messages(), c.fails ? std::vector<std::string>{"Set Raw Data Fail!\r\n"}
                                            : std::vector<std::string>{});
    EXPECT_EQ(HasLine(DebugLines(), "raw data - no frame held for 3000 ms\n"), c.fails);
}

INSTANTIATE_TEST_SUITE_P(Refusals, SlowRefusalTest,
                         ::testing::Values(SlowRefusalCase{"ForJustUnder3sThenHeld",
                                                           kRawHoldFailingMs / 10 - 1, false},
                                           SlowRefusalCase{"Forever", 1'000'000, true}),
                         [](const auto& testParam) { return std::string(testParam.param.name); });

TEST_F(LinkTest, RefusedTestModeReadsNoFrame) {
    auto& device = Connect();
    SetFirmware(1, 4);
    device.OnWrite([](const UsbRequest& request) { return request[0] != USB_CMD_SET_TEST_MODE; });
    LinkContext link;
    AcquireFrames(link, 1, false, 2);
    EXPECT_EQ(operator_.Messages(), (std::vector<std::string>{"Enter Test Mode Fail!\r\n"}));
    // The refused request itself is logged; it is not repeated, and no hold follows it.
    EXPECT_EQ(device.Requests().size(), 1u);
}

TEST_F(LinkTest, UnansweredTestModeWaitShowsBoxAndMessage) {
    auto& device = Connect();
    // An answer is awaited from firmware 1.5, unlike 1.4 in the tests above. No controller is
    // scripted here, so the request stays unanswered and the missing answer counts as a failure.
    SetFirmware(1, 5);
    LinkContext link;
    AcquireFrames(link, 1, true, 2);
    EXPECT_EQ(operator_.Boxes(),
              (std::vector<std::string>{"USB_REPLY_ACK FAIL!! - SET TEST MODE"}));
    EXPECT_EQ(operator_.Messages(), (std::vector<std::string>{"Enter Test Mode Fail!\r\n"}));
    EXPECT_EQ(device.ReadCount(), 502);
    EXPECT_TRUE(device.RequestsWithCode(USB_CMD_RAW_HOLD).empty());
}

TEST_F(LinkTest, PanelLargerThanNodeMapIsNotRead) {
    auto& device = Connect();
    // 200 x 200 makes 40000 nodes, more than the 36008 the map can take.
    device.QueueReplies({Reply({{2, 200}, {3, 200}})});
    GetPanelInfo();
    // Drops what GetPanelInfo sent, so that an empty log proves the acquisition itself sent
    // nothing.
    device.ClearLog();
    LinkContext link;
    // A marker: node 0 still being 7 afterwards shows that it was neither filled nor cleared.
    ext_nRawFrame.fill(7);

    AcquireFrames(link, 0, false, 2);

    EXPECT_TRUE(device.Requests().empty());
    const auto messages = operator_.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "Panel larger than the node map (36008 nodes): no frame read\r\n");
    EXPECT_EQ(ext_nRawFrame[0], 7);
}

TEST_F(LinkTest, LinkOtherThanUsbReadsNothingOverUsb) {
    auto& device = Connect();
    for (const int protocol : {1, 2, -1}) {
        ext_stConfig.nPROTOCOL = protocol;
        LinkContext link;
        AcquireFrames(link, 0, false, 2);
    }
    EXPECT_TRUE(device.Requests().empty());
    // Three runs give one message each; the vector constructor with a count makes three copies of
    // the text.
    EXPECT_EQ(operator_.Messages(), (std::vector<std::string>(3, "Enter Test Mode Fail!\r\n")));
}

} // namespace
} // namespace linktest
