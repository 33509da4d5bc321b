#include <utility>

#include "config_test_support.h"

namespace {

std::vector<std::pair<char, int>> calls;
int RecordVid(int vid) {
    calls.emplace_back('V', vid);
    return 1;
}
int RecordPid(int pid) {
    calls.emplace_back('P', pid);
    return 1;
}

class VidPidTest : public StationFolderTest {
protected:
    void SetUp() override {
        StationFolderTest::SetUp();
        calls.clear();
        SetIdentifierSink(&RecordVid, &RecordPid);
    }
    void TearDown() override {
        SetIdentifierSink(nullptr, nullptr);
        StationFolderTest::TearDown();
    }
    std::vector<std::pair<char, int>> DefaultCalls() const {
        std::vector<std::pair<char, int>> expected;
        for (int pid : kDefaultProductIds) {
            expected.emplace_back('V', kDefaultVendorId);
            expected.emplace_back('P', pid);
        }
        return expected;
    }
};

TEST_F(VidPidTest, MissingFileIsCreatedWithTheDefaultListAndRegistered) {
    ReadVidPidFile(folder.string());
    EXPECT_EQ(ReadWholeFile(VidPidPath()), "VID_PID=0x2B4C,0x0101,0x01\r\n"
                                           "VID_PID=0x2B4C,0x0102,0x01\r\n"
                                           "VID_PID=0x2B4C,0x0103,0x01\r\n"
                                           "VID_PID=0x2B4C,0x4101,0x02\r\n"
                                           "VID_PID=0x2B4C,0x4102,0x02\r\n"
                                           "END\r\n"
                                           "//Don't Delete [END]\r\n");
    EXPECT_EQ(calls, DefaultCalls());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(VidPidTest, EmptyFileIsReplacedByTheDefaults) {
    WriteWholeFile(VidPidPath(), "");
    ReadVidPidFile(folder.string());
    EXPECT_EQ(calls, DefaultCalls());
}

TEST_F(VidPidTest, OnlyTheFixedPositionsCountAndShortTokensAreSkipped) {
    WriteWholeFile(VidPidPath(), "VID_PID=0x\r\n"         // stops after the prefix
                                 "VID_PID=0x12\r\n"       // vendor of 2, no product
                                 "VID_PID=0x1A2B,0x3\r\n" // product of 1 character
                                 "VID_PID=0x1A2B,0x3C\r\n"
                                 "abcdefghij04DDxyz97CBzz01\r\n"
                                 "VID_PID=0xfeed,0xBEEF,0x02 "
                                 "END VID_PID=0x1111,0x2222,0x01\r\n");
    ReadVidPidFile(folder.string());
    const std::vector<std::pair<char, int>> expected = {
        {'V', 0x1A2B}, {'P', 0x3C}, {'V', 0x04DD}, {'P', 0x97CB}, {'V', 0xFEED}, {'P', 0xBEEF}};
    EXPECT_EQ(calls, expected);
}

TEST_F(VidPidTest, OverlongTokenIsReadInPiecesOf254) {
    // The second piece starts at character 254 and is a token of its own.
    WriteWholeFile(VidPidPath(), std::string(254, 'x') + "VID_PID=0x0ABC,0x0DEF,0x01\r\nEND\r\n");
    ReadVidPidFile(folder.string());
    const std::vector<std::pair<char, int>> expected = {{'P', 0}, {'V', 0x0ABC}, {'P', 0x0DEF}};
    // The first piece is all 'x': no hex digits, both fields 0.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], std::make_pair('V', 0));
    const std::vector<std::pair<char, int>> rest(calls.begin() + 1, calls.end());
    EXPECT_EQ(rest, expected);
}

TEST_F(VidPidTest, ListThatCannotBeCreatedIsReportedAndRegistersNothing) {
    std::filesystem::remove_all(folder / "Configs");
    ReadVidPidFile(folder.string());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0], "Config file empty!!");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(WriteDefaultVidPidFile(folder.string()), 0);
}

} // namespace
