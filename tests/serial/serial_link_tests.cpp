// The bridge's port, port list and operations against a scripted dongle on a pty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "config/test_config.h"
#include "fake_dongle.h"
#include "link/acquisition.h"
#include "link/serial/bridge_parser.h"
#include "link/serial/serial_bridge.h"
#include "link/usb_protocol.h"
#include "station_model/operator_iface.h"
#include "station_model/station_clock.h"

namespace {

using namespace std::chrono_literals;

// Pauses of the link cost 1 ms of real time and are added up as asked.
std::atomic<long> sleptMs{0};
// Serves as the station clock's sleep. The real millisecond lets the dongle's and the port's
// threads run between two polls, while a wait of 101 passes of 25 ms costs about a tenth of a
// second instead of 2.5 s.
void CountingSleep(int ms) {
    sleptMs += ms;
    std::this_thread::sleep_for(1ms);
}

// Appends and reads go through the same lock, so a message may come from another thread than the
// test's.
class RecordingPanel final : public QuietOperatorPanel {
public:
    void AppendMessage(const std::string& text) override {
        std::lock_guard lock(mutex);
        messages.push_back(text);
    }
    // Returns a copy, so the caller can examine it after the lock is released.
    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }

private:
    std::mutex mutex; //!< Protects messages
    std::vector<std::string> messages;
};

// Keeps the box texts without a lock, so boxes have to be raised on the thread that reads them.
// Barcode and password requests are answered with false at once, and the password check passed in
// is not called.
class RecordingDialogs final : public OperatorDialogs {
public:
    void MessageBox(const std::string& text, const std::string&) override { boxes.push_back(text); }
    bool AskBarcode(std::string&) override { return false; }
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }
    std::vector<std::string> boxes;
};

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// limit. The 2 ms pause is real time and does not go through CountingSleep, so waiting here leaves
// sleptMs unchanged.
template <typename Predicate> bool WaitFor(Predicate done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Builds a query reply: the length counts the two status bytes plus the data, and both length and
// status go low byte first. Four data bytes give length 6, sent as 06 00, and a reply of 2 + 2 + 2
// + 4 + 2 = 12 bytes. FF bytes in the data are not escaped.
Bytes Reply(std::uint16_t status, const Bytes& data) {
    const std::size_t length = data.size() + 2;
    Bytes out{0xFF,
              0x03,
              static_cast<std::uint8_t>(length & 0xFF),
              static_cast<std::uint8_t>(length >> 8),
              static_cast<std::uint8_t>(status & 0xFF),
              static_cast<std::uint8_t>(status >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), {0xFF, 0x04});
    return out;
}

// Put ahead of a real reply or frame. It ends without the closing FF 04, so the parser has to find
// the start of the next frame by itself.
const Bytes kNoise = {0xFF, 0x09, 0x12, 0x34, 0xFF, 0x04, 0xFF, 0xDB,
                      'x',  0xFF, 0x04, 0xFF, 0xE4, 0x00, 0x55, 0xAA};
const Bytes kAck = {0xFF, 0x01, 0xFF, 0x04};

// A 2 x 2 frame whose values are base, base+1, -base, -(base+1).
Bytes RawFrame(int base) {
    Bytes out{0xFF, 0x02};
    // Values go high byte first, unlike the length and status in Reply. Base 100 gives 00 64, 00
    // 65, FF 9C, FF 9B, so the negative values also put FF bytes inside the frame that must not be
    // taken for its end.
    for (const int value : {base, base + 1, -base, -(base + 1)}) {
        const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        out.push_back(static_cast<std::uint8_t>(bits >> 8));
        out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    }
    out.insert(out.end(), {0xFF, 0x04});
    return out;
}

// The link layer works on global records, so each test starts from defaults and puts them back.
// The port is opened on a real pty, while the clock, the debug sink and the operator interfaces
// are replaced.
class SerialLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLinkRecords();
        SetConfigDefaults();
        // Only the sleep is replaced; the clock's other members keep their default values.
        SetStationClock({.sleep = CountingSleep});
        SetLinkDebugSink([](const std::string&) {});
        SetOperatorInterfaces(&panel, &dialogs);
        sleptMs = 0;
    }
    void TearDown() override {
        // The port goes first, while the panel, the dialogs and the counting sleep are still
        // installed. This also runs for tests that opened no port or closed it themselves, so
        // closing has to accept a link without one.
        CloseSerialBridge(*link);
        // The globals point at members of this fixture and must not outlive it.
        SetOperatorInterfaces(nullptr, nullptr);
        SetLinkDebugSink(nullptr);
        SetStationClock({});
        ResetLinkRecords();
        SetConfigDefaults();
    }

    // Starts the dongle as COM<port> and opens the bridge by search.
    void Connect(FakeDongle::Responder responder, int port = 9) {
        // A failed ASSERT leaves only this helper, and the calling test goes on. A test that then
        // uses link->pComm may find it null.
        ASSERT_TRUE(dongle.Start(std::move(responder)));
        ASSERT_TRUE(dongle.LinkAs(folder.Path(), port));
        ASSERT_EQ(OpenSerialBridge(-1, *link), 1);
    }

    // Declared first and therefore destroyed last, after the link and the dongle that use it.
    SimFolder folder;
    FakeDongle dongle;
    std::unique_ptr<LinkContext> link = std::make_unique<LinkContext>();
    RecordingPanel panel;
    RecordingDialogs dialogs;
};

// --- Port list ---

TEST_F(SerialLinkTest, PortListEndsWithSimulatedLinksInAscendingNumber) {
    // The higher number is linked first, so the ascending result cannot come from the order of
    // creation.
    FakeDongle second;
    ASSERT_TRUE(dongle.Start(nullptr));
    ASSERT_TRUE(second.Start(nullptr));
    ASSERT_TRUE(second.LinkAs(folder.Path(), 12));
    ASSERT_TRUE(dongle.LinkAs(folder.Path(), 3));
    // Neither a link to a regular file nor a name that is not COM<digits> is a port.
    const std::string file = folder.Path() + "/not-a-tty";
    std::ofstream(file) << "x";
    std::filesystem::create_symlink(file, folder.Path() + "/COM40");
    // Both names lead to a real terminal, so only the name check can keep them out.
    std::filesystem::create_symlink(dongle.SlavePath(), folder.Path() + "/COMX");
    std::filesystem::create_symlink(dongle.SlavePath(), folder.Path() + "/COM7.bak");

    const std::vector<int> ports = FindSerialPorts();
    // Guards the end() - 2 below, which would be undefined for a shorter list. Only the tail is
    // compared because the machine may have serial ports of its own in front.
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(std::vector<int>(ports.end() - 2, ports.end()), (std::vector<int>{3, 12}));
    EXPECT_EQ(std::count(ports.begin(), ports.end(), 40), 0);
    EXPECT_EQ(SerialDeviceForPort(12), folder.Path() + "/COM12");

    // The search takes the last port: 12.
    ASSERT_EQ(OpenSerialBridge(-1, *link), 1);
    EXPECT_EQ(ext_stSerialPort.byPort, 12);
    EXPECT_EQ(link->pComm->DeviceName(), folder.Path() + "/COM12");
}

// The same folder is refused at mode 0777 and accepted again at 0700, so its permissions must be
// looked at on each call and not remembered from an earlier one.
TEST_F(SerialLinkTest, FolderWritableByOthersHoldsNoPorts) {
    ASSERT_TRUE(dongle.Start(nullptr));
    ASSERT_TRUE(dongle.LinkAs(folder.Path(), 9));
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
    EXPECT_EQ(SerialLinkFolder(), "");
    EXPECT_EQ(SerialDeviceForPort(9), "");
    ::chmod(folder.Path().c_str(), 0700);
    EXPECT_EQ(SerialLinkFolder(), folder.Path());
}

// A link name is COM followed by digits up to the end of the path, with or without a folder in
// front. COM alone and COM9x both fail.
TEST(SerialLinkPath, NamesOfSerialLinks) {
    EXPECT_TRUE(IsSerialLinkPath("/tmp/devgate-1000/COM9"));
    EXPECT_TRUE(IsSerialLinkPath("COM123"));
    EXPECT_FALSE(IsSerialLinkPath("/tmp/devgate-1000/sim-1.hid"));
    EXPECT_FALSE(IsSerialLinkPath("/tmp/devgate-1000/COM"));
    EXPECT_FALSE(IsSerialLinkPath("/tmp/devgate-1000/COM9x"));
    EXPECT_FALSE(IsSerialLinkPath("\\\\?\\HID#VID_1234&PID_5678"));
}

// --- Open ---

TEST_F(SerialLinkTest, OpenBySearchConnects) {
    Connect(nullptr);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_SERIAL);
    EXPECT_TRUE(bDeviceArrived);
    EXPECT_EQ(ext_stPanelInfo.strStatus, "Test Ready");
    EXPECT_NE(link->pComm, nullptr);
    EXPECT_EQ(ext_stSerialPort.byPort, 9);
    // SetUp cleared the counter, so this is the pause asked for by the opening alone.
    EXPECT_GE(sleptMs, 500);
}

TEST_F(SerialLinkTest, OpenOfMissingPortFails) {
    // Start from another state, so that NONE below proves that the failed open wrote it.
    nDeviceState = DEVICE_STATE_READY;
    EXPECT_EQ(OpenSerialBridge(7, *link), 0);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_NONE);
    EXPECT_EQ(ext_stPanelInfo.strStatus, "I2C Disconnect");
    EXPECT_EQ(link->pComm, nullptr);
}

// The search takes USB adapters and COM<N> links only: with none (the dongle away for its
// restart, or never plugged in) it finds nothing, whatever built-in ttyS ports the machine
// has, and says so.
TEST_F(SerialLinkTest, SearchWithoutAnAdapterTakesNoBuiltInPort) {
    // Called for its effect: it fills the list that SerialPortList returns.
    FindSerialPorts();
    // With a real adapter the search would rightly open that one, and the expectations below would
    // not hold.
    for (const SerialPortEntry& entry : SerialPortList()) {
        if (entry.bAdapter)
            GTEST_SKIP() << "this machine has a USB serial adapter: " << entry.strDevice;
    }
    ASSERT_TRUE(dongle.Start(nullptr));
    ASSERT_TRUE(dongle.LinkAs(folder.Path(), 9));
    // The first search succeeds, so the failure below can only come from the removed link. It also
    // leaves an open port, which the second search has to close even though it finds nothing to
    // replace it.
    ASSERT_EQ(OpenSerialBridge(-1, *link), 1);
    std::filesystem::remove(folder.Path() + "/COM9");
    EXPECT_EQ(OpenSerialBridge(-1, *link), 0);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_NONE);
    EXPECT_EQ(ext_stPanelInfo.strStatus, "I2C Disconnect");
    EXPECT_EQ(link->pComm, nullptr);
}

TEST_F(SerialLinkTest, ReopenClosesThePreviousPort) {
    Connect(nullptr);
    CComm* first = link->pComm;
    // Opens by number this time, where Connect went through the search.
    ASSERT_EQ(OpenSerialBridge(9, *link), 1);
    EXPECT_NE(link->pComm, nullptr);
    (void)first; // the first port is closed and deleted: the second open of the same
                 // exclusive pty succeeded only because of that
    CloseSerialBridge(*link);
    EXPECT_EQ(link->pComm, nullptr);
}

// A second CComm gets 0 for the same device while the bridge holds it.
TEST_F(SerialLinkTest, PortIsExclusive) {
    Connect(nullptr);
    CComm other;
    EXPECT_EQ(other.Open(folder.Path() + "/COM9", ext_stSerialPort), 0);
}

TEST(SerialPort, RefusesWhatIsNotATerminal) {
    char path[] = "/tmp/serial-file-XXXXXX";
    // mkstemp writes the chosen name into path, which is why it is a writable array.
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    CComm comm;
    EXPECT_EQ(comm.Open(path, SerialPortSettings{}), 0);
    EXPECT_FALSE(comm.IsConnected());
    ::unlink(path);
}

// --- Receive buffer ---

TEST(SerialReceiveBuffer, TakesFromTheFront) {
    // TakeReceived hands out at most what is there and returns that number: asked for 8 with two
    // bytes left it gives 2, then 0 once empty.
    CComm comm;
    const Bytes bytes = {1, 2, 3, 4, 5};
    comm.AppendReceived(bytes.data(), bytes.size());
    std::uint8_t out[8] = {};
    EXPECT_EQ(comm.TakeReceived(3, out), 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(comm.TakeReceived(8, out), 2);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{4, 5}));
    EXPECT_EQ(comm.TakeReceived(8, out), 0);
    // The total counts arrivals and does not go down when bytes are taken.
    EXPECT_EQ(comm.TotalReceived(), 5u);
}

// 10000 + 240 bytes fill the buffer exactly. The next 300 do not fit, and then everything held is
// dropped, not just the oldest 300 bytes, so the count falls from 10240 to 300.
TEST(SerialReceiveBuffer, OverflowDropsOlderData) {
    CComm comm;
    const Bytes old(10000, 0x11);
    const Bytes fits(240, 0x22);
    const Bytes overflow(300, 0x33);
    comm.AppendReceived(old.data(), old.size());
    comm.AppendReceived(fits.data(), fits.size());
    EXPECT_EQ(comm.ReceivedCount(), CComm::kReceiveBufferSize);
    comm.AppendReceived(overflow.data(), overflow.size());
    ASSERT_EQ(comm.ReceivedCount(), 300);
    std::uint8_t out[300];
    comm.TakeReceived(300, out);
    EXPECT_TRUE(std::all_of(out, out + 300, [](std::uint8_t b) { return b == 0x33; }));

    // A chunk larger than the buffer keeps its newest bytes.
    Bytes huge(CComm::kReceiveBufferSize + 5, 0x44);
    // Only the very last byte differs. Finding it at the end shows that the surplus 5 bytes were
    // cut from the front of the chunk.
    huge.back() = 0x55;
    comm.AppendReceived(huge.data(), huge.size());
    ASSERT_EQ(comm.ReceivedCount(), CComm::kReceiveBufferSize);
    std::vector<std::uint8_t> all(CComm::kReceiveBufferSize);
    comm.TakeReceived(CComm::kReceiveBufferSize, all.data());
    EXPECT_EQ(all.back(), 0x55);
}

TEST_F(SerialLinkTest, ReceiveThreadFillsTheBufferAndSeesHangup) {
    Connect(nullptr);
    // Includes 00, 04, 80 and FF, so the port has to pass bytes raw, without terminal processing.
    // Nothing parses them here; the count is that of the receive thread alone.
    const Bytes bytes = {0xFF, 0x01, 0xFF, 0x04, 0x00, 0x80};
    dongle.Send(bytes);
    ASSERT_TRUE(WaitFor([&] { return link->pComm->ReceivedCount() == 6; }, 2s));
    std::uint8_t out[6];
    link->pComm->TakeReceived(6, out);
    EXPECT_EQ(Bytes(out, out + 6), bytes);

    // A lost port differs from a port never opened: sending fails in both cases, but only here
    // does the operator get a box.
    dongle.Hangup();
    EXPECT_TRUE(WaitFor([&] { return link->pComm->IsPortLost(); }, 2s));
    EXPECT_EQ(SendBridgeCommand(*link, 0x20, nullptr, 0), 0);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"ERROR"});
}

// --- Frames to the bridge ---

TEST_F(SerialLinkTest, CommandFrameLayout) {
    Connect(nullptr);
    const unsigned char config[5] = {5, 0, 0, 0, 3};
    EXPECT_EQ(SendBridgeCommand(*link, 0xE8, config, 5), 1);
    EXPECT_EQ(SendBridgeCommand(*link, 0xC8, nullptr, 0), 1);
    ASSERT_TRUE(WaitFor([&] { return dongle.RawBytes().size() == 17; }, 2s));
    EXPECT_EQ(dongle.RawBytes(), (Bytes{0xFF, 0x01, 0x31, 0xE8, 5, 0, 0, 0, 3, 0xFF, 0x04, //
                                        0xFF, 0x01, 0x31, 0xC8, 0xFF, 0x04}));
}

// Without a port the failure is told by the return value alone.
TEST_F(SerialLinkTest, CommandWithoutPortFails) {
    EXPECT_EQ(SendBridgeCommand(*link, 0x20, nullptr, 0), 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// --- Queries ---

struct QueryCase {
    const char* name;
    int subCode;
    std::uint16_t status;
    Bytes data;
    bool expected;
    std::string version; // strFwVersion after the query ("before" when unchanged)
    int x, y;            // panel size after the query
};

class DongleQueryTable : public SerialLinkTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(DongleQueryTable, ReplyToQuery) {
    const QueryCase& c = GetParam();
    Connect([&](const StationFrame& frame) {
        // Other commands get no bytes back, so only the query itself can bring the reply.
        if (frame.command != 0x47)
            return Bytes{};
        Bytes out = kNoise;
        const Bytes reply = Reply(c.status, c.data);
        out.insert(out.end(), reply.begin(), reply.end());
        return out;
    });
    ext_stPanelInfo.strFwVersion = "before";
    EXPECT_EQ(DongleQuery(*link, c.subCode), c.expected);
    EXPECT_EQ(ext_stPanelInfo.strFwVersion, c.version);
    EXPECT_EQ(ext_stPanelInfo.nXSize, c.x);
    EXPECT_EQ(ext_stPanelInfo.nYSize, c.y);
    const auto frames = dongle.Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The sub-code travels in the third data byte.
    EXPECT_EQ(frames[0].data, (Bytes{0x04, 0x00, static_cast<std::uint8_t>(c.subCode), 0x00}));
}

// In the version reply the fourth byte prints in decimal and the rest as hex digits: 20 gives
// KTC20, 12 34 gives 12.34, 21 gives 2.1 and 03 gives 0.3. Sizes are words with the low byte
// first: 23 00 0F 00 is 35 by 15. Status FFFF fails the version query, but the size query still
// returns true and keeps the old size.
INSTANTIATE_TEST_SUITE_P(
    Replies, DongleQueryTable,
    ::testing::Values(
        QueryCase{"Version",
                  0,
                  0,
                  {'K', 'T', 'C', 20, 0x12, 0x34, 0x21, 0x03},
                  true,
                  "KTC20_12.34_2.1_0.3",
                  20,
                  20},
        QueryCase{"VersionNoAnswer", 0, 0xFFFF, {}, false, "before", 20, 20},
        QueryCase{"VersionZeroByteEndsText", 0, 0, {'K', 0, 'C', 1, 2, 3, 4, 5}, true, "K", 20, 20},
        QueryCase{"PanelSize", 1, 0, {0x23, 0x00, 0x0F, 0x00}, true, "before", 35, 15},
        QueryCase{"PanelSizeNoAnswer", 1, 0xFFFF, {}, true, "before", 20, 20},
        QueryCase{"PanelSizeTooLarge", 1, 0, {0xFF, 0x00, 0xFF, 0x00}, true, "before", 20, 20},
        QueryCase{"OtherSubCode", 2, 0, {1, 2}, true, "before", 20, 20}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The refused 255 by 255 does not make the query fail: it returns true, and the flag and a single
// message carry the refusal.
TEST_F(SerialLinkTest, PanelSizeTooLargeIsRefusedAndSaid) {
    Connect([](const StationFrame&) { return Reply(0, {0xFF, 0x00, 0xFF, 0x00}); });
    EXPECT_TRUE(DongleQuery(*link, 1));
    EXPECT_TRUE(ext_stPanelInfo.bPanelTooLarge);
    ASSERT_EQ(panel.Messages().size(), 1u);
}

TEST_F(SerialLinkTest, QueryWithoutReplyGivesUpAfter101Passes) {
    Connect(nullptr);
    // Opening the port has already added its own pauses.
    sleptMs = 0;
    ext_stPanelInfo.strFwVersion = "before";
    EXPECT_FALSE(DongleQuery(*link, 0));
    EXPECT_EQ(sleptMs, 101 * 25);
    EXPECT_EQ(ext_stPanelInfo.strFwVersion, "before");
}

TEST_F(SerialLinkTest, LateReplyAfterTimeoutIsDropped) {
    Connect(nullptr);
    EXPECT_FALSE(DongleQuery(*link, 1));
    // The reply arrives when nobody waits for it: it is dropped, not written anywhere.
    dongle.Send(Reply(0, {0x05, 0x00, 0x06, 0x00}));
    // 12 is the whole length of the reply, so the parser sees it complete.
    ASSERT_TRUE(WaitFor([&] { return link->pComm->ReceivedCount() == 12; }, 2s));
    ParseBridgeBytes(*link);
    std::uint32_t word = 0;
    EXPECT_FALSE(TakeRingWord(*link, word));
    // A reply that was accepted would have made this 5.
    EXPECT_EQ(ext_stPanelInfo.nXSize, 20);
}

// In a state that forbids parsing the bytes stay in the receive buffer, so they are still there to
// be read once the state allows it.
TEST_F(SerialLinkTest, ParsingOnlyWhileBridgeStateAllowsIt) {
    Connect(nullptr);
    dongle.Send(kAck);
    ASSERT_TRUE(WaitFor([&] { return link->pComm->ReceivedCount() == 4; }, 2s));
    nDeviceState = DEVICE_STATE_UNKNOWN;
    ParseBridgeBytes(*link);
    EXPECT_EQ(link->pComm->ReceivedCount(), 4);
    nDeviceState = DEVICE_STATE_RUNNING;
    ParseBridgeBytes(*link);
    std::uint32_t word = 0;
    ASSERT_TRUE(TakeRingWord(*link, word));
    EXPECT_EQ(word, kRingAck);
}

// --- Acquisition ---

class BridgeAcquisitionTest : public SerialLinkTest {
protected:
    // The base SetUp resets the records and has to run first, or it would undo these values. The 2
    // by 2 grid matches the four values of RawFrame.
    void SetUp() override {
        SerialLinkTest::SetUp();
        ext_stConfig.nPROTOCOL = 1;
        ext_stPanelInfo.nXSize = 2;
        ext_stPanelInfo.nYSize = 2;
    }
};

TEST_F(BridgeAcquisitionTest, ReadsFramesAfterScanConfiguration) {
    // Shared with the dongle's thread, which may still answer after the test body ends.
    auto requests = std::make_shared<std::atomic<int>>(0);
    Connect([requests](const StationFrame& frame) {
        if (frame.command == 0x20) {
            Bytes out = kNoise;
            // The nth request is answered with base 100 * n, so the values found later tell which
            // request they came from.
            const Bytes raw = RawFrame(100 * ++*requests);
            out.insert(out.end(), raw.begin(), raw.end());
            return out;
        }
        return frame.command == 0x2F || frame.command == 0xE8 ? kAck : Bytes{};
    });
    nDeviceState = DEVICE_STATE_RUNNING;
    ext_stConfig.nOS_TEST_WAIT = 3;
    AcquireFrames(*link, 1, false, 2);

    EXPECT_TRUE(panel.Messages().empty());
    const auto frames = dongle.Frames();
    // Scan start, scan configuration and at least three frame requests.
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(frames[0].command, 0x2F);
    EXPECT_EQ(frames[1].command, 0xE8);
    // The last byte is the final argument given to AcquireFrames.
    EXPECT_EQ(frames[1].data, (Bytes{5, 0, 0, 0, 2}));
    EXPECT_GE(dongle.CountOf(0x20), 3);
    // The frame holds a whole frame of a request after the first two.
    const int base = ext_nRawFrame[0];
    EXPECT_GE(base, 300);
    EXPECT_EQ(base % 100, 0);
    EXPECT_EQ(ext_nRawFrame[1], base + 1);
    EXPECT_EQ(ext_nRawFrame[2], -base);
    EXPECT_EQ(ext_nRawFrame[3], -(base + 1));
}

// The dongle acknowledges neither 0x2F nor 0xE8 here, and the frame is still read, so a missing
// acknowledgement must not stop the acquisition.
TEST_F(BridgeAcquisitionTest, WaitVariantAndOptionDoNotMatter) {
    Connect(
        [&](const StationFrame& frame) { return frame.command == 0x20 ? RawFrame(7) : Bytes{}; });
    nDeviceState = DEVICE_STATE_RUNNING;
    ext_stConfig.nOS_TEST_WAIT = 0; // read as 1
    AcquireFrames(*link, 0, true, 1);
    EXPECT_TRUE(panel.Messages().empty());
    EXPECT_EQ(ext_nRawFrame[0], 7);
    EXPECT_EQ(dongle.Frames()[1].data, (Bytes{5, 0, 0, 0, 1}));
}

// If the old marker counted, the wait would end at once and report a frame that never came. The
// sum of pauses holds a single frame wait although two frames are asked for, so the first timeout
// ends the acquisition.
TEST_F(BridgeAcquisitionTest, StaleMarkerDoesNotCountAndTheWaitIsBounded) {
    Connect(nullptr); // a bridge that never sends a frame
    nDeviceState = DEVICE_STATE_RUNNING;
    ext_stConfig.nOS_TEST_WAIT = 2;
    PushRingWord(*link, kRingRawFrame); // left from an earlier frame
    // Eight values are marked but a 2 by 2 grid uses four, so the fifth shows where the zeroing
    // stops.
    std::fill_n(ext_nRawFrame.begin(), 8, 99);
    sleptMs = 0;
    AcquireFrames(*link, 1, false, 1);
    EXPECT_EQ(panel.Messages(), std::vector<std::string>{"Enter Test Mode Fail!\r\n"});
    EXPECT_EQ(sleptMs, 20 + 20 + kBridgeFrameWaitMs);
    EXPECT_TRUE(std::all_of(ext_nRawFrame.begin(), ext_nRawFrame.begin() + 4,
                            [](std::int32_t v) { return v == 0; }));
    EXPECT_EQ(ext_nRawFrame[4], 99) << "only the used part is zeroed";
}

TEST_F(BridgeAcquisitionTest, BytesOfThePreviousScanAreDropped) {
    Connect(
        [&](const StationFrame& frame) { return frame.command == 0x20 ? RawFrame(5) : Bytes{}; });
    dongle.Send(RawFrame(1)); // arrived before this acquisition's scan configuration
    // Make sure the old bytes really are in the buffer before the acquisition starts; a first
    // value of 1 would mean they were used.
    ASSERT_TRUE(WaitFor([&] { return link->pComm->ReceivedCount() > 0; }, 2s));
    nDeviceState = DEVICE_STATE_RUNNING;
    ext_stConfig.nOS_TEST_WAIT = 1;
    AcquireFrames(*link, 1, false, 1);
    EXPECT_EQ(ext_nRawFrame[0], 5);
}

// The missing port is noticed before the first pause, so the counter stays at 0.
TEST_F(BridgeAcquisitionTest, NoPortFailsAtOnce) {
    nDeviceState = DEVICE_STATE_RUNNING;
    AcquireFrames(*link, 1, false, 1);
    EXPECT_EQ(panel.Messages(), std::vector<std::string>{"Enter Test Mode Fail!\r\n"});
    EXPECT_EQ(sleptMs, 0);
}

// The flag is checked before anything is sent: the dongle sees no frame, and the single message
// names the cause.
TEST_F(BridgeAcquisitionTest, GridTooLargeReadsNothing) {
    Connect(nullptr);
    ext_stPanelInfo.bPanelTooLarge = true;
    AcquireFrames(*link, 1, false, 1);
    ASSERT_EQ(panel.Messages().size(), 1u);
    EXPECT_NE(panel.Messages()[0].find("larger than the node map"), std::string::npos);
    EXPECT_TRUE(dongle.Frames().empty());
}

} // namespace
