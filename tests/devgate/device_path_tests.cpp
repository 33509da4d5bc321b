// Interface-path parsing and the identity of hidraw nodes from their sysfs path.
#include "bus/bus.h"
#include "device_path.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using devgate::ParseDevicePath;
using devgate::ParseHidrawDevpath;

// An empty expected text means the parse succeeded but found nothing for that half. A path that is
// refused outright has no row here, since the test first demands a result.
struct ParseCase {
    const char* path;
    const char* hardwareId;
    const char* instanceId;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ParseCase; a
// failing row is then shown by its path.
void PrintTo(const ParseCase& value, std::ostream* out) {
    *out << value.path;
}

class ParseDevicePathTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDevicePathTest, GivesBothTexts) {
    const auto texts = ParseDevicePath(GetParam().path);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->hardwareId, GetParam().hardwareId);
    EXPECT_EQ(texts->instanceId, GetParam().instanceId);
}

// Identifiers keep their first two "&" parts and an instance loses its last one, both upper-cased:
// "7&2a8f1c3&0&0000" gives "7&2A8F1C3&0", and "A&B" gives "A".
INSTANTIATE_TEST_SUITE_P(
    Paths, ParseDevicePathTest,
    ::testing::Values(
        ParseCase{"\\\\?\\hid#vid_04dd&pid_97cb&mi_00#7&2a8f1c3&0&0000#{4d1e55b2-f16f-11cf-88cb-"
                  "001111000030}",
                  "VID_04DD&PID_97CB", "7&2A8F1C3&0"},
        // No "&" in the identifier token: no hardware text; parsing goes on.
        ParseCase{"\\\\?\\HID#VID_04DD_PID_97CB#7&1&0#{x}", "", "7&1"},
        // The first other token without "{" ends the parse, with or without "&".
        ParseCase{"\\\\?\\HID#VID_1&PID_2&MI#PLAIN#7&1&0", "VID_1&PID_2", ""},
        ParseCase{"\\\\?\\HID#{guid}#VID_1&PID_2&X#A&B", "VID_1&PID_2", "A"},
        ParseCase{"/dev/hidraw0", "", ""}));

// Only blank input gives no result at all; "/dev/hidraw0" above still parses, with both texts
// empty.
TEST(ParseDevicePath, EmptyOrBlankIsRefused) {
    EXPECT_FALSE(ParseDevicePath(""));
    EXPECT_FALSE(ParseDevicePath(" \t\r\n"));
}

// The parse cuts the instance token at its last "&", and this instance has none. It comes back
// whole only because the built path puts a further "&" part behind it.
TEST(InterfacePath, RoundTripsThroughTheParse) {
    const std::string instance = devgate::InstanceText("1-2.3:1.0");
    const auto texts = ParseDevicePath(devgate::InterfacePath(0x04DD, 0x97CB, 1, instance));
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->hardwareId, "VID_04DD&PID_97CB");
    EXPECT_EQ(texts->instanceId, "1-2.3:1.0");
}

// Each of the five characters that could break up a path becomes one underscore, and letters are
// upper-cased.
TEST(InstanceText, KeepsThePathsSeparatorsOut) {
    EXPECT_EQ(devgate::InstanceText("a#b{c}d\\e\nf"), "A_B_C_D_E_F");
}

TEST(ParseHidrawDevpath, TakesTheUsbInterfaceAndIdentifiers) {
    const auto identity = ParseHidrawDevpath(
        "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.2/0003:04DD:97CB.0001/hidraw/"
        "hidraw0");
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->bus, 0x0003);
    EXPECT_EQ(identity->vid, 0x04DD);
    EXPECT_EQ(identity->pid, 0x97CB);
    EXPECT_EQ(identity->instance, "1-2.3:1.2");
    EXPECT_EQ(identity->interfaceNumber, 2);
}

// In the last path "04GD" is not a hexadecimal number; the one before it ends without a node name
// below "hidraw".
TEST(ParseHidrawDevpath, RefusesPathsOfOtherShapes) {
    EXPECT_FALSE(ParseHidrawDevpath(""));
    EXPECT_FALSE(ParseHidrawDevpath("/devices/virtual/misc/uhid/hidraw/hidraw0"));
    EXPECT_FALSE(ParseHidrawDevpath("/devices/x/0003:04DD:97CB.0001/hidraw"));
    EXPECT_FALSE(ParseHidrawDevpath("/devices/x/0003:04GD:97CB.0001/hidraw/hidraw1"));
}

} // namespace
