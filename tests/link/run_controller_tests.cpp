// The run's controller after a re-open of the device list: kept as the one the transfers
// reach, or reported away or replaced, against devices served by the test.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "devgate/devgate.h"
#include "devgate/window_sink.h"
#include "fake_vbus_device.h"
#include "link/run_controller.h"
#include "link/usb_protocol.h"

namespace {

constexpr std::uint16_t kVid = 0x1A2B;
constexpr std::uint16_t kRomPid = 0x3000;
constexpr std::uint16_t kDfuPid = 0x3001;

// Frees what the library posts; the list is all these tests look at.
class FreeingSink final : public devgate::WindowSink {
public:
    bool IsWindow() const override { return true; }
    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message == WM_ADD_DEVICE) {
            DG_FreeMessageParameter(reinterpret_cast<void*>(wParam));
        }
        DG_FreeMessageParameter(reinterpret_cast<void*>(lParam));
    }
};

class RunControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DG_ResetVID();
        DG_ResetPID();
        DG_SetVID(kVid);
        DG_SetPID(kRomPid);
        DG_SetVID(kVid);
        DG_SetPID(kDfuPid);
    }
    void TearDown() override {
        std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
        DG_Close();
        DG_CloseAll();
        DG_SelectDevice(nullptr, nullptr);
    }

    // Socket names sort as given: the device named first is listed first.
    fakevbus::FakeVbusDevice& Serve(const std::string& name, const std::string& instance,
                                    const std::string& serial, std::uint16_t pid = kRomPid) {
        devices_.push_back(std::make_unique<fakevbus::FakeVbusDevice>(
            folder_.Path(), name, vbus::DeviceInfo{kVid, pid, "Kov", "Panel", serial, instance}));
        EXPECT_TRUE(devices_.back()->Start());
        return *devices_.back();
    }
    int Open() {
        std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
        return DG_Open(&sink_, nullptr, 0, nullptr, 0);
    }
    static bool Write() {
        const std::array<unsigned char, 63> packet{0xD0};
        return DG_Write63_NoDelay(packet.data()) == 1;
    }

    fakevbus::TempSimFolder folder_;
    FreeingSink sink_;
    std::vector<std::unique_ptr<fakevbus::FakeVbusDevice>> devices_;
};

TEST_F(RunControllerTest, IdentityIsTheListedDeviceTheTransfersReach) {
    Serve("a", "1-2:1.0", "SN-A");
    ASSERT_EQ(Open(), 1);
    const auto identity = TransferControllerIdentity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->strHardwareId, "VID_1A2B&PID_3000");
    EXPECT_EQ(identity->strInstanceId, "1-2:1.0");
    EXPECT_EQ(identity->strSerialNumber, "SN-A");
    std::lock_guard<std::recursive_mutex> lock(ExchangeMutex());
    DG_Close();
    DG_SelectDevice(nullptr, nullptr);
    EXPECT_FALSE(TransferControllerIdentity()) << "nothing current, nothing selected";
}

// Another controller that comes first in the list gets nothing: the transfers stay on the
// run's controller.
TEST_F(RunControllerTest, RunsControllerKeepsTheTransfersWhenAnotherIsListedFirst) {
    auto& runs = Serve("b", "1-2:1.0", "SN-A");
    ASSERT_EQ(Open(), 1);
    const auto run = TransferControllerIdentity();
    ASSERT_TRUE(run);
    auto& other = Serve("a", "1-3:1.0", "SN-B");
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(KeepRunController(*run, 1), RunControllerState::Present);
    EXPECT_TRUE(Write());
    EXPECT_EQ(runs.ReceivedSets().size(), 1u);
    EXPECT_TRUE(other.ReceivedSets().empty());
}

TEST_F(RunControllerTest, AwayWhenNothingIsListedReplacedWhenAnotherIs) {
    auto& runs = Serve("a", "1-2:1.0", "SN-A");
    ASSERT_EQ(Open(), 1);
    const auto run = TransferControllerIdentity();
    ASSERT_TRUE(run);
    runs.Remove();
    EXPECT_EQ(KeepRunController(*run, Open()), RunControllerState::Away);

    auto& other = Serve("b", "1-3:1.0", "SN-B");
    EXPECT_EQ(KeepRunController(*run, Open()), RunControllerState::Replaced);
    EXPECT_FALSE(Write()) << "nothing of the run reaches the other controller";
    EXPECT_TRUE(other.ReceivedSets().empty());
}

// The same port with another panel on it: its serial number tells it apart.
TEST_F(RunControllerTest, AnotherSerialOnTheSamePortIsAnotherController) {
    auto& runs = Serve("a", "1-2:1.0", "SN-A");
    ASSERT_EQ(Open(), 1);
    const auto run = TransferControllerIdentity();
    ASSERT_TRUE(run);
    runs.Remove();
    auto& other = Serve("b", "1-2:1.0", "SN-B");
    EXPECT_EQ(KeepRunController(*run, Open()), RunControllerState::Replaced);
    EXPECT_FALSE(Write());
    EXPECT_TRUE(other.ReceivedSets().empty());
}

// A firmware reset or an update brings the same controller back, perhaps in download mode
// under another product identifier: still the run's controller.
TEST_F(RunControllerTest, SameControllerComingBackIsPresent) {
    auto& runs = Serve("a", "1-2:1.0", "SN-A");
    ASSERT_EQ(Open(), 1);
    const auto run = TransferControllerIdentity();
    ASSERT_TRUE(run);
    runs.Remove();
    auto& back = Serve("a2", "1-2:1.0", "SN-A", kDfuPid);
    Serve("0-other", "1-3:1.0", "SN-B"); // listed first, under the first pair
    EXPECT_EQ(KeepRunController(*run, Open()), RunControllerState::Present);
    EXPECT_TRUE(Write());
    EXPECT_EQ(back.ReceivedSets().size(), 1u);
}

TEST(SameControllerTest, InstanceDecidesAndSerialNumbersWhenBothAreKnown) {
    const ControllerIdentity a{"VID_1A2B&PID_3000", "1-2:1.0", "SN-A"};
    EXPECT_TRUE(SameController(a, {"VID_1A2B&PID_3001", "1-2:1.0", "SN-A"}));
    EXPECT_TRUE(SameController(a, {"VID_1A2B&PID_3000", "1-2:1.0", ""}));
    EXPECT_FALSE(SameController(a, {"VID_1A2B&PID_3000", "1-2:1.0", "SN-B"}));
    EXPECT_FALSE(SameController(a, {"VID_1A2B&PID_3000", "1-3:1.0", "SN-A"}));
}

} // namespace
