// Device-change records: DG_DeviceCheck, DG_NewDeviceChangeRecord and the notices the
// library posts for devices and serial links of the virtual bus.
#include "devgate_fixture.h"

#include <ostream>

#include <cstring>
#include <memory>
#include <random>

namespace {

// Exercises device-change records from both ends: records built from a path and handed to
// DG_DeviceCheck, and notices posted to a sink when devices or serial links come and go. Records
// made through the library are held in a smart pointer that gives them back to it. The notice
// tests register a sink first, change the simulated bus, then wait for the matching message, since
// notices are awaited with WaitForChange and not read straight after the change. Accepted
// identifiers, the registration and DEVGATE_SIM_DIR are shared by the whole process, so the tests
// without the fixture reset the identifiers themselves.
struct RecordDeleter {
    void operator()(DG_DeviceChangeRecord* record) const {
        DG_FreeMessageParameter(reinterpret_cast<void*>(record));
    }
};
using Record = std::unique_ptr<DG_DeviceChangeRecord, RecordDeleter>;

Record MakeRecord(const std::string& path) {
    return Record(DG_NewDeviceChangeRecord(path.c_str()));
}

struct CheckCase {
    const char* name;
    std::string path;
    // A 0 here does not tell whether the buffers were written: the rows below expect untouched,
    // emptied and filled texts alongside it.
    int result;
    const char* hardwareId; // expected texts when the path parses
    const char* instanceId;
};

void PrintTo(const CheckCase& value, std::ostream* out) {
    *out << value.name;
}

// DevgateTest supplies the fixture, so only the parameter interface is added; TestWithParam would
// bring in a second ::testing::Test base.
class DeviceCheckTest : public DevgateTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DeviceCheckTest, ReadsTheIdentifiersOfThePath) {
    // Two pairs are accepted so that a row can mix them: vendor 04DD from the first with product
    // 2002 from the second still gives 1, as vendor and product are matched separately.
    Accept(0x04DD, 0x1001);
    Accept(0x1234, 0x2002);
    const CheckCase& check = GetParam();
    Record record = MakeRecord(check.path);
    // The marker text tells a buffer that was never written from one that was set to an empty
    // string.
    char hardwareId[DG_TEXT_MAX] = "untouched";
    char instanceId[DG_TEXT_MAX] = "untouched";
    EXPECT_EQ(
        DG_DeviceCheck(record.get(), hardwareId, sizeof hardwareId, instanceId, sizeof instanceId),
        check.result);
    EXPECT_STREQ(hardwareId, check.hardwareId);
    EXPECT_STREQ(instanceId, check.instanceId);
}

const std::string kGuid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// VID, Vid and vid are all recognised, but vId and pId are not, and without both words the buffers
// stay as they were. UnknownProduct has both words, so its texts are filled in although the result
// is 0. WordAtTheEnd also has both but nothing to extract, so its texts are emptied.
INSTANTIATE_TEST_SUITE_P(
    Paths, DeviceCheckTest,
    ::testing::Values(
        CheckCase{"Windows", "\\\\?\\HID#VID_04DD&PID_1001&MI_00#7&2a8f1c3&0&0000" + kGuid, 1,
                  "VID_04DD&PID_1001", "7&2A8F1C3&0"},
        CheckCase{"MixedCase", "\\\\?\\hid#Vid_04dd&PID_1001&mi_00#7&1&0000" + kGuid, 1,
                  "VID_04DD&PID_1001", "7&1"},
        CheckCase{"LowerCase", "\\\\?\\hid#vid_04dd&pid_1001&mi_00#7&1&0000" + kGuid, 1,
                  "VID_04DD&PID_1001", "7&1"},
        CheckCase{"VendorOfOnePairProductOfAnother",
                  "\\\\?\\HID#VID_04DD&PID_2002&MI_00#1-2:1.0&0000" + kGuid, 1, "VID_04DD&PID_2002",
                  "1-2:1.0"},
        CheckCase{"UnknownProduct", "\\\\?\\HID#VID_04DD&PID_3003&MI_00#X&0000" + kGuid, 0,
                  "VID_04DD&PID_3003", "X"},
        CheckCase{"NoVendorWord", "\\\\?\\HID#vId_04DD&PID_1001#X&0000", 0, "untouched",
                  "untouched"},
        CheckCase{"NoProductWord", "\\\\?\\HID#VID_04DD&pId_1001#X&0000", 0, "untouched",
                  "untouched"},
        CheckCase{"SerialLink", "/run/user/1000/devgate/COM9", 0, "untouched", "untouched"},
        CheckCase{"WordAtTheEnd", "PID_1001 VID", 0, "", ""},
        CheckCase{"Empty", "", 0, "untouched", "untouched"}),
    [](const ::testing::TestParamInfo<CheckCase>& param) { return param.param.name; });

TEST_F(DevgateTest, DeviceCheckRefusesMalformedRecords) {
    Accept(0x04DD, 0x1001);
    EXPECT_EQ(DG_DeviceCheck(nullptr, nullptr, 0, nullptr, 0), 0);
    Record record = MakeRecord("\\\\?\\HID#VID_04DD&PID_1001&MI_00#A&0000");
    // The unchanged record must pass first, or the zeros below would prove nothing. It also shows
    // that null buffers of size 0 are accepted when the caller wants only the result.
    ASSERT_EQ(DG_DeviceCheck(record.get(), nullptr, 0, nullptr, 0), 1);
    record->dbcc_devicetype = 1;
    EXPECT_EQ(DG_DeviceCheck(record.get(), nullptr, 0, nullptr, 0), 0);
    // The type is put back so that the size alone decides the next two results.
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_size = 12; // no room for a name
    EXPECT_EQ(DG_DeviceCheck(record.get(), nullptr, 0, nullptr, 0), 0);
    record->dbcc_size = 20; // the name is cut after 8 bytes: "\\?\HID#V"
    EXPECT_EQ(DG_DeviceCheck(record.get(), nullptr, 0, nullptr, 0), 0);
}

// Paths past 255 characters are cut: identifiers near the start are still read, and
// nothing beyond the cut is looked at.
TEST_F(DevgateTest, LongPathsAreCutAt255Characters) {
    Accept(0x04DD, 0x1001);
    const std::string head = "\\\\?\\HID#VID_04DD&PID_1001&MI_00#";
    // The head takes 32 characters, which leaves 223 of the 400 letters before the cut at 255.
    Record longInstance = MakeRecord(head + std::string(400, 'A') + "&0000" + kGuid);
    char instanceId[DG_TEXT_MAX] = "stale";
    ASSERT_EQ(DG_DeviceCheck(longInstance.get(), nullptr, 0, instanceId, sizeof instanceId), 1);
    // The cut falls inside the instance token, so no "&" ends it: no instance text.
    EXPECT_STREQ(instanceId, "");

    // After 250 fill characters only "#VID_" fits within 255, so neither number is seen.
    Record lateIdentifiers = MakeRecord(std::string(250, 'x') + "#VID_04DD&PID_1001#A&0");
    EXPECT_EQ(DG_DeviceCheck(lateIdentifiers.get(), nullptr, 0, nullptr, 0), 0);

    Record huge = MakeRecord(std::string(10000, 'V'));
    EXPECT_LE(huge->dbcc_size, 4096u);
    // The name starts 12 bytes into the record, so index dbcc_size - 13 is the record's last byte.
    // With a size of 4096 that is index 4083, and the terminator must be there even for a
    // shortened name.
    EXPECT_EQ(huge->dbcc_name[huge->dbcc_size - 13], '\0');
}

TEST_F(DevgateTest, RandomBytesAsARecordAreReadWithinTheRecord) {
    Accept(0x04DD, 0x1001);
    // The fixed seed repeats the same records on each run, so a failing round can be reproduced.
    std::mt19937 random(20240611);
    for (int round = 0; round < 2000; ++round) {
        // Sizes run from 12, a header with no name at all, to 411.
        const std::size_t size = 12 + random() % 400;
        // Whole 32-bit words keep the record's integer fields aligned; the byte count is rounded
        // up, so 13 bytes take 4 words.
        std::vector<std::uint32_t> words((size + 3) / 4);
        for (std::uint32_t& word : words)
            word = static_cast<std::uint32_t>(random());
        auto* record = reinterpret_cast<DG_DeviceChangeRecord*>(words.data());
        // Honest about its size most of the time, a random claim otherwise (bounded by the
        // 255-character cut, which the buffer always holds beyond the header).
        if (round % 4 != 0)
            record->dbcc_size = static_cast<std::uint32_t>(size);
        // Rounds divisible by 4 thus pair a valid type with a random size, and the other even
        // rounds pair it with the true size. Odd rounds keep a random type.
        if (round % 2 == 0)
            record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        // A claim beyond the buffer may stay only when the buffer holds at least 267 bytes, the 12
        // of the header and the 255 that can be read. For smaller buffers it is lowered, or the
        // check could read past the vector.
        if (record->dbcc_size > size && size < 12 + 255)
            record->dbcc_size = static_cast<std::uint32_t>(size);
        char hardwareId[DG_TEXT_MAX] = "";
        // Deliberately small, so that a longer instance must be cut to 7 characters and a
        // terminator.
        char instanceId[8] = "";
        const int result =
            DG_DeviceCheck(record, hardwareId, sizeof hardwareId, instanceId, sizeof instanceId);
        EXPECT_TRUE(result == 0 || result == 1);
        EXPECT_LE(std::strlen(hardwareId), 255u);
        EXPECT_LE(std::strlen(instanceId), 7u);
    }
}

TEST_F(DevgateTest, ArrivalAndRemovalOfADeviceReachTheWindow) {
    Accept(0x1234, 0x0001);
    // Registration comes before the device is added: one that is already there is not announced as
    // an arrival.
    ASSERT_EQ(DG_RegHidDevNotify(&TheSink()), 1);
    auto& device = AddDevice("dev", 0x1234, 0x0001, "sim-7");

    const auto arrival = TheSink().WaitForChange(DBT_DEVICEARRIVAL);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->recordType, DBT_DEVTYP_DEVICEINTERFACE);
    // The instance sim-7 appears in upper case, and the path has the form DG_DeviceCheck reads,
    // which the record built from it confirms.
    EXPECT_EQ(arrival->first, "\\\\?\\HID#VID_1234&PID_0001&MI_00#SIM-7&0000#{4d1e55b2-f16f-"
                              "11cf-88cb-001111000030}");
    Record record = MakeRecord(arrival->first);
    IdTexts texts;
    EXPECT_EQ(DG_DeviceCheck(record.get(), texts.hardwareId, sizeof texts.hardwareId,
                             texts.instanceId, sizeof texts.instanceId),
              1);
    EXPECT_STREQ(texts.hardwareId, "VID_1234&PID_0001");
    EXPECT_STREQ(texts.instanceId, "SIM-7");

    device.Remove();
    const auto removal = TheSink().WaitForChange(DBT_DEVICEREMOVECOMPLETE);
    ASSERT_TRUE(removal);
    // The removal must carry the same path as the arrival, so that a receiver can match the two.
    EXPECT_EQ(removal->first, arrival->first);
}

// No arrival was posted for this device, so its identity has to be known from registration
// onwards; once removed, it can no longer be asked.
TEST_F(DevgateTest, RemovalOfADevicePresentBeforeRegistrationIsNamed) {
    auto& device = AddDevice("dev", 0x1234, 0x0001, "OLD");
    ASSERT_EQ(DG_RegHidDevNotify(&TheSink()), 1);
    device.Remove();
    const auto removal = TheSink().WaitForChange(DBT_DEVICEREMOVECOMPLETE);
    ASSERT_TRUE(removal);
    EXPECT_NE(removal->first.find("VID_1234&PID_0001"), std::string::npos);
    EXPECT_NE(removal->first.find("#OLD&0000#"), std::string::npos);
}

TEST_F(DevgateTest, SerialLinkComingAndGoingIsANotice) {
    ASSERT_EQ(DG_RegHidDevNotify(&TheSink()), 1);
    const std::string link = folder_.Path() + "/COM7";
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    // Waiting here before the unlink matters: a link made and removed at once could be gone before
    // it was noticed.
    const auto arrival = TheSink().WaitForChange(DBT_DEVICEARRIVAL);
    ASSERT_TRUE(arrival);
    // The notice names the link itself, not its target /dev/null.
    EXPECT_EQ(arrival->first, link);
    ASSERT_EQ(::unlink(link.c_str()), 0);
    const auto removal = TheSink().WaitForChange(DBT_DEVICEREMOVECOMPLETE);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->first, link);
}

TEST_F(DevgateTest, NothingIsPostedAfterUnregistering) {
    ASSERT_EQ(DG_RegHidDevNotify(&TheSink()), 1);
    EXPECT_EQ(DG_UnRegHidDevNotify(), 1);
    // The second call finds nothing registered and returns 0.
    EXPECT_EQ(DG_UnRegHidDevNotify(), 0);
    AddDevice("dev", 0x1234, 0x0001, "A");
    // Registered again on another sink: only that one hears of the next device.
    RecordingSink other;
    ASSERT_EQ(DG_RegHidDevNotify(&other), 1);
    AddDevice("dev2", 0x1234, 0x0002, "B");
    ASSERT_TRUE(other.WaitForChange(DBT_DEVICEARRIVAL));
    EXPECT_EQ(DG_UnRegHidDevNotify(), 1);
    EXPECT_TRUE(TheSink().Messages(WM_DEVICECHANGE).empty());
    // Exactly one message: "dev", present before this registration, is not reported as new.
    // Unregistering before the count keeps later notices out of it.
    EXPECT_EQ(other.Messages(WM_DEVICECHANGE).size(), 1u);
}

TEST_F(DevgateTest, RegistrationRefusesAnInvalidWindow) {
    RecordingSink closed;
    closed.SetValid(false);
    EXPECT_EQ(DG_RegHidDevNotify(&closed), 0);
    EXPECT_EQ(DG_RegHidDevNotify(nullptr), 0);
}

// The device stays the same throughout and only the folder's mode changes, so the mode alone
// explains why the first open gives 0 and the second 1.
TEST(DevgateFolder, FolderWritableByOthersIsNotUsed) {
    fakevbus::TempSimFolder folder;
    fakevbus::FakeVbusDevice device(folder.Path(), "a", {0x1234, 0x0001, "", "", "", "A"});
    ASSERT_TRUE(device.Start());
    DG_ResetVID();
    DG_ResetPID();
    DG_SetVID(0x1234);
    DG_SetPID(0x0001);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
    EXPECT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0700), 0);
    EXPECT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 1);
    // Closes what the second open left open, before the device and then its folder are destroyed.
    DG_CloseAll();
}

TEST(DevgateFolder, MissingFolderIsMadePrivate) {
    fakevbus::TempSimFolder parent;
    // Neither level exists yet. Both lie inside the parent, whose destructor removes them and
    // restores DEVGATE_SIM_DIR.
    const std::string nested = parent.Path() + "/one/two";
    ::setenv("DEVGATE_SIM_DIR", nested.c_str(), 1);
    DG_ResetVID();
    DG_ResetPID();
    DG_SetPID(1);
    // There is no device to open, so 0 is expected; the call matters for the folder it creates on
    // the way.
    EXPECT_EQ(DG_Open(&TheSink(), nullptr, 0, nullptr, 0), 0);
    struct stat info {};
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

} // namespace
