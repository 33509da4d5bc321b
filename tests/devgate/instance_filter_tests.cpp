// DG_SetInstanceFilter: a station bound to one port sees only that port's controller, in
// listings, opens, selection and device-change notices; serial links are not filtered.
#include "devgate_fixture.h"

#include <algorithm>

namespace {

class InstanceFilterTest : public DevgateTest {
protected:
    // The filter is library state that outlives a test, and the base fixture never resets it. Left
    // set, it would hide controllers from the tests that follow.
    void TearDown() override {
        DG_SetInstanceFilter(nullptr);
        DevgateTest::TearDown();
    }

    // Three controllers of one pair on one bus, as three sockets of a fixture.
    void AddThreeSockets() {
        Accept(0x1234, 0x0001);
        // All three share one pair, so only the instance tells them apart. The socket names sort
        // a, b, c, which fixes the order the listing tests expect.
        AddDevice("a", 0x1234, 0x0001, "port-a");
        AddDevice("b", 0x1234, 0x0001, "port-b");
        AddDevice("c", 0x1234, 0x0001, "port-c");
    }

    // Reads the add-device messages in posting order. The sink keeps them until it is cleared, so
    // the result covers every listing since then, not just the latest open.
    static std::vector<std::string> ListedInstances() {
        std::vector<std::string> listed;
        for (const PostedMessage& posted : TheSink().Messages(WM_ADD_DEVICE))
            listed.push_back(posted.second);
        return listed;
    }

    // The "#" before and "&0000#" after make this match a whole instance: "PORT" would not match
    // "PORT-A". Notices carry upper-cased instances, so pass the name that way.
    static bool AnyNoticeNames(const std::string& instance) {
        const auto notices = TheSink().Messages(WM_DEVICECHANGE);
        return std::any_of(notices.begin(), notices.end(), [&](const PostedMessage& posted) {
            return posted.first.find("#" + instance + "&0000#") != std::string::npos;
        });
    }
};

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// An empty list means that the open is expected to fail.
struct FilterCase {
    const char* name;
    const char* filter;
    std::vector<std::string> listed;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class InstanceFilterListing : public InstanceFilterTest,
                              public ::testing::WithParamInterface<FilterCase> {};

TEST_P(InstanceFilterListing, OpenListsOnlyTheBoundPort) {
    AddThreeSockets();
    DG_SetInstanceFilter(GetParam().filter);
    IdTexts texts;
    const int opened = DG_Open(&TheSink(), texts.hardwareId, sizeof texts.hardwareId,
                               texts.instanceId, sizeof texts.instanceId);
    // The result says whether anything was opened, not how many were found: three listed
    // controllers still give 1.
    EXPECT_EQ(opened, GetParam().listed.empty() ? 0 : 1);
    EXPECT_EQ(ListedInstances(), GetParam().listed);
    // Both buffers start as "stale", so an empty text here shows that a failed open clears it too.
    // On success it names the first controller listed.
    EXPECT_EQ(texts.instanceId, GetParam().listed.empty() ? "" : GetParam().listed.front());
}

// "PORT" begins all three instances yet lists none, because the whole text must be equal. Two
// blanks are cut down to nothing and count as no filter.
INSTANTIATE_TEST_SUITE_P(
    Filters, InstanceFilterListing,
    ::testing::Values(
        FilterCase{"Unbound", nullptr, {"PORT-A", "PORT-B", "PORT-C"}},
        FilterCase{"EmptyIsUnbound", "  ", {"PORT-A", "PORT-B", "PORT-C"}},
        FilterCase{"Middle", "PORT-B", {"PORT-B"}},
        // The texts are compared as the library makes them: upper-cased, blanks around cut.
        FilterCase{"AsTyped", " port-c\n", {"PORT-C"}},
        FilterCase{"APrefixIsNotThePort", "PORT", {}}, FilterCase{"AbsentPort", "port-z", {}}),
    [](const ::testing::TestParamInfo<FilterCase>& param) { return param.param.name; });

TEST_F(InstanceFilterTest, EveryOpenReachesOnlyTheBoundController) {
    Accept(0x1234, 0x0001);
    for (const char* name : {"a", "b"}) {
        auto& device = AddDevice(name, 0x1234, 0x0001, std::string("port-") + name);
        // Each device fills its reports with its own letter, so a reply shows which controller was
        // reached. Byte 0 holds the report identifier, which is why the checks below look at byte
        // 1.
        const auto mark = static_cast<std::uint8_t>(name[0]);
        device.OnGetFeature([mark](std::uint8_t id, std::uint16_t length) {
            return std::optional(fakevbus::Report(id, length, mark));
        });
    }
    // Port b sorts second, so an open that simply took the first match would read back 'a'.
    DG_SetInstanceFilter("port-b");
    std::array<unsigned char, 64> reply{};

    ASSERT_EQ(DG_OpenEx(&TheSink(), nullptr, 0, nullptr, 0), 1);
    ASSERT_EQ(DG_Read64(reply.data()), 1);
    EXPECT_EQ(reply[1], 'b');

    ASSERT_EQ(DG_OpenNoHWnd(nullptr, 0, nullptr, 0), 1);
    ASSERT_EQ(DG_Read64(reply.data()), 1);
    EXPECT_EQ(reply[1], 'b');

    DG_HANDLE handle = nullptr;
    // This open takes the pair as arguments and hands out a handle of its own, which the test must
    // close itself.
    ASSERT_EQ(OpenHidDevice(&handle, 0x1234, 0x0001), 1);
    DG_CloseHandle(handle);

    // The other port cannot be selected by its texts either.
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(DG_SelectDevice("VID_1234&PID_0001", "PORT-A"), 0);
    EXPECT_EQ(DG_SelectDevice("VID_1234&PID_0001", "PORT-B"), 1);

    // Two controllers of the right pair are still on the bus, so these failures come from the
    // filter alone. A changed filter takes effect on the next open.
    DG_SetInstanceFilter("port-z");
    EXPECT_EQ(OpenHidDevice(&handle, 0x1234, 0x0001), 0);
    EXPECT_EQ(DG_OpenEx(&TheSink(), nullptr, 0, nullptr, 0), 0);
}

TEST_F(InstanceFilterTest, NoticesNameOnlyTheBoundPortAndEverySerialLink) {
    Accept(0x1234, 0x0001);
    DG_SetInstanceFilter("port-b");
    // Registered before any device exists, so that each arrival below happens under the watcher.
    ASSERT_EQ(DG_RegHidDevNotify(&TheSink()), 1);
    auto& a = AddDevice("a", 0x1234, 0x0001, "port-a");
    AddDevice("b", 0x1234, 0x0001, "port-b");
    ASSERT_TRUE(TheSink().WaitForChange(DBT_DEVICEARRIVAL));
    AddDevice("c", 0x1234, 0x0001, "port-c");
    a.Remove();
    // One watcher thread posts in the order it sees: once the link's notice is in, every
    // notice of the sockets before it has been posted or dropped.
    const std::string link = folder_.Path() + "/COM7";
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    // WaitForChange would return at once with port b's arrival, the first one recorded, so the
    // link is looked for by its full path, for up to five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto linkSeen = [&] {
        for (const PostedMessage& posted : TheSink().Messages(WM_DEVICECHANGE))
            if (posted.first == link)
                return true;
        return false;
    };
    while (!linkSeen() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(linkSeen());

    const auto notices = TheSink().Messages(WM_DEVICECHANGE);
    // One notice for port b and one for the link. The arrivals of a and c and the removal of a
    // must leave nothing; the assertion also guards the index below.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].first.find("#PORT-B&0000#"), std::string::npos);
    EXPECT_FALSE(AnyNoticeNames("PORT-A"));
    EXPECT_FALSE(AnyNoticeNames("PORT-C"));
}

TEST_F(InstanceFilterTest, AControllerThatReenumeratesOnItsPortStaysVisible) {
    Accept(0x1234, 0x0001);
    DG_SetInstanceFilter("port-b");
    ASSERT_EQ(DG_RegHidDevNotify(&TheSink()), 1);
    AddDevice("c", 0x1234, 0x0001, "port-c");
    auto& before = AddDevice("b", 0x1234, 0x0001, "port-b");
    ASSERT_TRUE(TheSink().WaitForChange(DBT_DEVICEARRIVAL));
    before.Remove();
    ASSERT_TRUE(TheSink().WaitForChange(DBT_DEVICEREMOVECOMPLETE));
    // Port c, with the same pair, is still on the bus, but the filter keeps the open from falling
    // back to it.
    EXPECT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 0);

    // Back on the same port under a new socket, as a controller after its reset.
    TheSink().Clear();
    // The socket name differs from the first one while the instance stays the same, so the filter
    // has to follow the instance.
    AddDevice("b-again", 0x1234, 0x0001, "port-b");
    // This needs the sink cleared beforehand, or the wait would return the first arrival of port
    // b, recorded before its removal.
    const auto arrival = TheSink().WaitForChange(DBT_DEVICEARRIVAL);
    ASSERT_TRUE(arrival);
    EXPECT_NE(arrival->first.find("#PORT-B&0000#"), std::string::npos);
    TheSink().Clear();
    EXPECT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(ListedInstances(), std::vector<std::string>{"PORT-B"});
}

} // namespace
