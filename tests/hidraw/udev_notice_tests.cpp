// Devgate's device-change notices from its udev monitor, for devices the testbed plugs in and
// out: a hidraw node's record names its interface path (identifiers and USB port), a USB
// serial adapter's names its node. Also the transfers' report check over a hidraw node. The program
// runs under umockdev's preload library (it starts itself again with it), so Devgate's monitor
// hears the testbed's uevents.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "devgate/devgate.h"
#include "e2e_harness.h"
#include "recording_sink.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The device-change notices posted so far with event, waiting up to 10 s for count of them.
std::vector<std::string> WaitForNotices(unsigned event, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> names;
    for (;;) {
        names.clear();
        for (const PostedMessage& posted : TheSink().Messages(WM_DEVICECHANGE))
            if (posted.wParam == event)
                names.push_back(posted.first);
        if (names.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return names;
        std::this_thread::sleep_for(20ms);
    }
}

class UdevNotices : public ::testing::Test {
protected:
    void SetUp() override {
        root = e2e::MakeTempDir("udev-notices");
        ASSERT_FALSE(root.empty());
        simDir = root + "/kovsim";
        busDir = root + "/bus";
        for (const std::string& dir : {simDir, busDir}) {
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        }
        ::setenv("DEVGATE_SIM_DIR", busDir.c_str(), 1); // nothing on the virtual bus
        ASSERT_TRUE(StartKovsim());
        std::vector<std::string> arguments{"--sim-dir", simDir};
        arguments.insert(arguments.end(), extraTestbedArguments.begin(),
                         extraTestbedArguments.end());
        ASSERT_TRUE(testbed.Start(e2e::BinaryDir() + "/bin/usb_testbed", arguments, {"LD_PRELOAD="},
                                  root + "/usb_testbed.out"));
        ASSERT_TRUE(testbed.WaitForOutput("ready ", 10s));
        const std::string output = testbed.Output();
        const std::size_t at = output.find("ready ");
        const std::string folder = output.substr(at + 6, output.find('\n', at) - at - 6);
        ::setenv("UMOCKDEV_DIR", folder.c_str(), 1);
        DG_ResetVID();
        DG_ResetPID();
        DG_SetVID(0x2B47);
        DG_SetPID(0x3010);
        TheSink().SetValid(true);
        TheSink().Clear();
    }

    void TearDown() override {
        DG_UnRegHidDevNotify();
        kovsim.Stop();
        testbed.Stop();
        ::unsetenv("UMOCKDEV_DIR");
        if (HasFailure())
            std::printf("--- usb_testbed ---\n%s\n", testbed.Output().c_str());
        e2e::RemoveTree(root);
    }

    // kovsim with its controller and its dongle: one hidraw node and one ttyUSB node. It
    // and the testbed run without this program's preload library (the testbed brings its
    // own test bed).
    bool StartKovsim() {
        return kovsim.Start(e2e::BinaryDir() + "/bin/kovsim",
                            {"--scenario", e2e::SourceDir() + "/sim/scenarios/default.json",
                             "--sim-dir", simDir, "--dongle"},
                            {"LD_PRELOAD=", "UMOCKDEV_DIR="},
                            root + "/kovsim-" + std::to_string(++nStarts) + ".out") &&
               kovsim.WaitForOutput("dongle ", 5s);
    }

    std::vector<std::string> extraTestbedArguments;
    std::string root, simDir, busDir;
    e2e::Process kovsim, testbed;
    int nStarts = 0;
};

TEST_F(UdevNotices, HidrawNodesAndSerialAdaptersComeAndGoAsNotices) {
    ASSERT_EQ(DG_RegHidDevNotify(&TheSink()), 1);
    // The monitor listens from the registration on; the devices already there said nothing.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(TheSink().Messages(WM_DEVICECHANGE).empty());

    kovsim.Stop(); // the controller and the dongle go: both unplugged
    const std::vector<std::string> removed = WaitForNotices(DBT_DEVICEREMOVECOMPLETE, 2);
    ASSERT_EQ(removed.size(), 2u) << testbed.Output();
    const std::regex hidPath(R"(\\\\\?\\HID#VID_2B47&PID_3010&MI_00#1-[0-9]+:1\.0&0000#)"
                             R"(\{4d1e55b2-f16f-11cf-88cb-001111000030\})");
    const std::string hid = std::regex_match(removed[0], hidPath) ? removed[0] : removed[1];
    const std::string tty = hid == removed[0] ? removed[1] : removed[0];
    EXPECT_TRUE(std::regex_match(hid, hidPath)) << hid;
    EXPECT_EQ(tty, "/dev/ttyUSB0");

    // The HID record gives back its texts and matches the accepted identifiers; the serial
    // record names no VID, so it is told apart.
    auto check = [](const std::string& name, std::string& hardware, std::string& instance) {
        DG_DeviceChangeRecord* record = DG_NewDeviceChangeRecord(name.c_str());
        char hardwareText[DG_TEXT_MAX] = "";
        char instanceText[DG_TEXT_MAX] = "";
        const int result = DG_DeviceCheck(record, hardwareText, sizeof hardwareText, instanceText,
                                          sizeof instanceText);
        DG_FreeMessageParameter(record);
        hardware = hardwareText;
        instance = instanceText;
        return result;
    };
    std::string hardware, instance;
    EXPECT_EQ(check(hid, hardware, instance), 1);
    EXPECT_EQ(hardware, "VID_2B47&PID_3010");
    EXPECT_TRUE(std::regex_match(instance, std::regex(R"(1-[0-9]+:1\.0)"))) << instance;
    EXPECT_EQ(check(tty, hardware, instance), 0);

    // Back again: a new hidraw node in the same port, and the adapter under a new number.
    ASSERT_TRUE(StartKovsim());
    const std::vector<std::string> arrived = WaitForNotices(DBT_DEVICEARRIVAL, 2);
    ASSERT_EQ(arrived.size(), 2u) << testbed.Output();
    EXPECT_TRUE(arrived[0] == hid || arrived[1] == hid) << arrived[0] << " " << arrived[1];
    EXPECT_TRUE(arrived[0] == "/dev/ttyUSB1" || arrived[1] == "/dev/ttyUSB1")
        << arrived[0] << " " << arrived[1];
    // Each device's arrival is one notice, whatever its parents' uevents.
    EXPECT_EQ(TheSink().Messages(WM_DEVICECHANGE).size(), 4u);
}

// Two controllers on two USB ports, the library bound to the second port: the first one's
// node is neither listed nor named in a notice, and the second stays visible when it leaves
// and comes back on its port.
TEST_F(UdevNotices, BoundToOnePortTheOtherPortsControllerIsInvisible) {
    const std::string scenario = root + "/second.json";
    { std::ofstream(scenario) << R"({"usb": {"vid": 11079, "pid": 12304, "instance": "SIM-2"}})"; }
    e2e::Process second;
    ASSERT_TRUE(second.Start(e2e::BinaryDir() + "/bin/kovsim",
                             {"--scenario", scenario, "--sim-dir", simDir},
                             {"LD_PRELOAD=", "UMOCKDEV_DIR="}, root + "/second.out"));
    ASSERT_TRUE(second.WaitForOutput("ready ", 5s));
    ASSERT_TRUE(testbed.WaitForOutput("plug hidraw1 ", 10s)) << testbed.Output();
    // The second controller's port, as the testbed (and devgate-list) names it.
    std::smatch match;
    const std::string output = testbed.Output();
    ASSERT_TRUE(std::regex_search(output, match, std::regex(R"(plug hidraw1 (\S+) )")));
    const std::string port = match[1];
    DG_SetInstanceFilter(port.c_str());

    char instance[DG_TEXT_MAX] = "";
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, instance, sizeof instance), 1);
    EXPECT_EQ(instance, port);
    EXPECT_EQ(TheSink().Messages(WM_ADD_DEVICE).size(), 1u);

    ASSERT_EQ(DG_RegHidDevNotify(&TheSink()), 1);
    std::this_thread::sleep_for(100ms);
    kovsim.Stop(); // the first port's controller and the dongle go
    second.Stop(); // then the bound one
    const std::vector<std::string> removed = WaitForNotices(DBT_DEVICEREMOVECOMPLETE, 2);
    ASSERT_EQ(removed.size(), 2u) << testbed.Output();
    // The dongle's adapter (not filtered) and the bound port's controller, nothing else.
    const std::string bound = "#" + port + "&0000#";
    EXPECT_TRUE((removed[0] == "/dev/ttyUSB0" && removed[1].find(bound) != std::string::npos) ||
                (removed[1] == "/dev/ttyUSB0" && removed[0].find(bound) != std::string::npos))
        << removed[0] << " " << removed[1];

    // Back on its port with a new node: still this station's controller.
    ASSERT_TRUE(second.Start(e2e::BinaryDir() + "/bin/kovsim",
                             {"--scenario", scenario, "--sim-dir", simDir},
                             {"LD_PRELOAD=", "UMOCKDEV_DIR="}, root + "/second-2.out"));
    const std::vector<std::string> arrived = WaitForNotices(DBT_DEVICEARRIVAL, 1);
    ASSERT_EQ(arrived.size(), 1u) << testbed.Output();
    EXPECT_NE(arrived[0].find(bound), std::string::npos) << arrived[0];
    TheSink().Clear();
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, instance, sizeof instance), 1);
    EXPECT_EQ(instance, port);
    DG_SetInstanceFilter(nullptr);
    second.Stop();
}

// A controller that leaves the bus while its node is open: the feature-report ioctls answer
// ENODEV, so the first transfer after it tells the departure, with no device-change notice
// listened to; before it the device is there.
TEST_F(UdevNotices, TransferAfterTheControllerLeftSaysItHasLeft) {
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    std::array<unsigned char, 63> packet{};
    packet[0] = 0x01;
    std::array<unsigned char, 64> buffer{};
    ASSERT_EQ(DG_Write63(packet.data()), 1) << testbed.Output();
    ASSERT_EQ(DG_Read64(buffer.data()), 1) << testbed.Output();
    EXPECT_EQ(DG_DeviceLeft(), 0);

    kovsim.Stop();
    ASSERT_TRUE(testbed.WaitForOutput("unplug hidraw0 ", 10s)) << testbed.Output();
    EXPECT_EQ(DG_Read64(buffer.data()), 0);
    EXPECT_EQ(DG_DeviceLeft(), 1);
    EXPECT_EQ(DG_Write63(packet.data()), 0);
    DG_CloseAll();
}

// The HID device of a hidraw node whose uevent file cannot be read, as while a controller
// leaves the bus (a reset re-enumerates it) and its sysfs entries go one by one.
class HalfGoneController : public UdevNotices {
protected:
    // The HID device's folder in the test bed's sysfs: the parent of hidraw/hidraw0.
    std::string HidDeviceFolder() const {
        const char* folder = std::getenv("UMOCKDEV_DIR");
        std::error_code error;
        for (fs::recursive_directory_iterator entry(fs::path(folder) / "sys" / "devices", error),
             end;
             !error && entry != end; entry.increment(error)) {
            const fs::path path = entry->path();
            if (path.filename() == "hidraw0" && path.parent_path().filename() == "hidraw")
                return path.parent_path().parent_path().string();
        }
        return "";
    }
    // Its uevent file becomes a folder: present, but nothing can be read from it.
    void MakeUeventUnreadable(const std::string& hid) {
        fs::rename(hid + "/uevent", hid + "/uevent.away");
        fs::create_directory(hid + "/uevent");
    }
    void RestoreUevent(const std::string& hid) {
        fs::remove(hid + "/uevent");
        fs::rename(hid + "/uevent.away", hid + "/uevent");
    }
};

TEST_F(HalfGoneController, IsListedWithoutWhatItsHidDeviceCannotTell) {
    const std::string hid = HidDeviceFolder();
    ASSERT_FALSE(hid.empty()) << testbed.Output();
    MakeUeventUnreadable(hid);
    // The node itself is still there: it is listed and opened, from its device path.
    char instance[DG_TEXT_MAX] = "";
    EXPECT_EQ(DG_Open(&TheSink(), nullptr, 0, instance, sizeof instance), 1);
    EXPECT_TRUE(std::regex_match(std::string(instance), std::regex(R"(1-[0-9]+:1\.0)")))
        << instance;
    ASSERT_EQ(DG_SelectDevice("VID_2B47&PID_3010", instance), 1);
    char text[DG_TEXT_MAX] = "";
    // The serial number is the HID device's: unknown. The USB device's strings are read.
    EXPECT_EQ(DG_GetInfoStringUtf8(text, sizeof text, "HidD_GetSerialNumberString"), 0);
    ASSERT_EQ(DG_GetInfoStringUtf8(text, sizeof text, "HidD_GetManufacturerString"), 1);
    EXPECT_STREQ(text, "Kov");
    DG_CloseAll();

    RestoreUevent(hid);
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, instance, sizeof instance), 1);
    ASSERT_EQ(DG_SelectDevice("VID_2B47&PID_3010", instance), 1);
    ASSERT_EQ(DG_GetInfoStringUtf8(text, sizeof text, "HidD_GetSerialNumberString"), 1);
    EXPECT_STREQ(text, "SIM0001");
    ASSERT_EQ(DG_GetInfoStringUtf8(text, sizeof text, "HidD_GetProductString"), 1);
    EXPECT_STREQ(text, "Kov touch controller (simulated)");
    DG_CloseAll();
}

// A hidraw device that answers a get-feature with another report than the one asked for
// gives no reply: the read fails and the caller's buffer keeps what it held, as on the
// virtual bus.
class OtherReportAnswers : public UdevNotices {
protected:
    void SetUp() override {
        extraTestbedArguments = {"--answer-report-id", "21"};
        UdevNotices::SetUp();
    }
};

TEST_F(OtherReportAnswers, AreRefusedReads) {
    ASSERT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    std::array<unsigned char, 63> packet{};
    packet[0] = 0x01; // any request: every answer comes back as report 21
    ASSERT_EQ(DG_Write63(packet.data()), 1) << testbed.Output();

    std::array<unsigned char, 64> buffer;
    buffer.fill(0xEE);
    EXPECT_EQ(DG_Read64(buffer.data()), 0);
    unsigned char raw[64];
    std::memset(raw, 0xEE, sizeof raw);
    raw[0] = 20;
    EXPECT_EQ(DG_Read(raw, sizeof raw), 0);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
        ASSERT_EQ(raw[i], i == 0 ? 20 : 0xEE) << "byte " << i;
    }
    EXPECT_EQ(DG_DeviceLeft(), 0) << "a refused read is no departure";
    // The node did answer both reads: they were refused by the library, not lost on the way.
    DG_CloseAll();
    kovsim.Stop();
    ASSERT_TRUE(testbed.WaitForOutput("unplug hidraw0 ", 10s)) << testbed.Output();
    EXPECT_NE(testbed.Output().find("unplug hidraw0 set 1 get 2"), std::string::npos)
        << testbed.Output();
}

} // namespace

int main(int argc, char** argv) {
    // Devgate's monitor must open its socket under the preload library to hear the testbed.
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
        std::string libraries = "libumockdev-preload.so.0";
        if (preload && *preload)
            libraries += std::string(":") + preload;
        ::setenv("LD_PRELOAD", libraries.c_str(), 1);
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options =
            std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("udev_notice_tests: cannot start under the preload library");
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
