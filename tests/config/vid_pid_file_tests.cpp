#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "config_test_support.h"
#include "fifo_guard.h"

namespace {

// Shared by both recorders so that the interleaving survives: two separate lists could not show
// that a vendor is followed by its own product. It sits at file scope because the recorders are
// free functions with no object to write to.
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
    // The vector outlives a single test, so it is emptied here; otherwise the calls of an earlier
    // test would be compared too.
    void SetUp() override {
        StationFolderTest::SetUp();
        calls.clear();
        SetIdentifierSink(&RecordVid, &RecordPid);
    }
    void TearDown() override {
        SetIdentifierSink(nullptr, nullptr);
        StationFolderTest::TearDown();
    }
    // The vendor is repeated before every product, since each file entry registers a full pair. A
    // default file of five entries therefore gives ten calls.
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

// A file that exists but holds nothing takes the same path as a missing one, rather than
// registering an empty list.
TEST_F(VidPidTest, EmptyFileIsReplacedByTheDefaults) {
    WriteWholeFile(VidPidPath(), "");
    ReadVidPidFile(folder.string());
    EXPECT_EQ(calls, DefaultCalls());
}

TEST_F(VidPidTest, OnlyTheFixedPositionsCountAndShortTokensAreSkipped) {
    // The vendor is read at characters 10 to 13 and the product from 17 to 20, whatever stands
    // between them: in "abcdefghij04DDxyz97CBzz01" these are 04DD and 97CB. Two product characters
    // are enough (3C), one is not. Blanks separate tokens just as line ends do, so END in the last
    // line stops the read before 0x1111.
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
    // The second piece starts at character 254 and is a token of its own; the first is all
    // 'x', no entry.
    WriteWholeFile(VidPidPath(), std::string(254, 'x') + "VID_PID=0x0ABC,0x0DEF,0x01\r\nEND\r\n");
    ReadVidPidFile(folder.string());
    const std::vector<std::pair<char, int>> expected = {{'V', 0x0ABC}, {'P', 0x0DEF}};
    EXPECT_EQ(calls, expected);
    // The message quotes 40 of the 254 characters and then "...", so an overlong token cannot
    // flood the panel.
    EXPECT_EQ(panel.messages,
              std::vector<std::string>{"VID&PID.ini line 1 is not an entry, skipped: " +
                                       std::string(40, 'x') + "...\r\n"});
}

// A comment or a stray word before the entries registered product 0, which ends the list:
// no controller ever matched. Each line that is not an entry is skipped and named.
TEST_F(VidPidTest, LinesThatAreNoEntryAreSkippedAndNamed) {
    WriteWholeFile(VidPidPath(), "# controllers of line 3\r\n"
                                 "\r\n"
                                 "replaced_2024-05-01_by_quality\r\n"
                                 "VID_PID=0x2B4C,0x0101,0x01\r\n"
                                 "VID_PID=0x2B4C,0x0000,0x01\r\n"
                                 "VID_PID=0x2B4C,0x4101,0x02\r\n"
                                 "END\r\n");
    ReadVidPidFile(folder.string());
    const std::vector<std::pair<char, int>> expected = {
        {'V', 0x2B4C}, {'P', 0x0101}, {'V', 0x2B4C}, {'P', 0x4101}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(panel.messages,
              (std::vector<std::string>{
                  "VID&PID.ini line 1 is not an entry, skipped: #\r\n",
                  "VID&PID.ini line 3 is not an entry, skipped: replaced_2024-05-01_by_quality\r\n",
                  "VID&PID.ini line 5 is not an entry, skipped: VID_PID=0x2B4C,0x0000,0x01\r\n"}));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(VidPidTest, ManySkippedLinesAreNamedUpToTenAndCountedAfterThat) {
    std::string text;
    for (int line = 1; line <= 25; ++line) {
        text += "junk" + std::to_string(line) + "\r\n";
    }
    WriteWholeFile(VidPidPath(), text + "VID_PID=0x2B4C,0x0101,0x01\r\nEND\r\n");
    ReadVidPidFile(folder.string());
    EXPECT_EQ(calls, (std::vector<std::pair<char, int>>{{'V', 0x2B4C}, {'P', 0x0101}}));
    // Ten named lines plus one summary make 11 messages; the summary counts the remainder, 25 - 10
    // = 15. The valid entry after the junk is still registered.
    ASSERT_EQ(panel.messages.size(), 11u);
    EXPECT_EQ(panel.messages[9], "VID&PID.ini line 10 is not an entry, skipped: junk10\r\n");
    EXPECT_EQ(panel.messages[10], "VID&PID.ini: 15 more lines are not entries, skipped\r\n");
}

TEST_F(VidPidTest, FifoIsRefusedWithoutWaitingAndLeftAsItIs) {
    ASSERT_TRUE(test_files::MakeFifo(VidPidPath().string()));
    // Opening a FIFO for reading normally blocks until a writer appears, so the read runs under a
    // guard that notices if it waits. The FIFO must not be replaced by the default list either.
    EXPECT_TRUE(test_files::ReturnsWithoutAWriter(VidPidPath().string(),
                                                  [this] { ReadVidPidFile(folder.string()); }));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(std::filesystem::is_fifo(VidPidPath()));
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Config file empty!!"});
    EXPECT_EQ(panel.messages,
              std::vector<std::string>{"Config file empty!! (" + VidPidPath().string() +
                                       ": not a regular file (a FIFO))\r\n"});
}

TEST_F(VidPidTest, ListThatCannotBeCreatedIsReportedAndRegistersNothing) {
    // Without the Configs folder the default file has nowhere to go, and the writer does not
    // create the folder itself.
    std::filesystem::remove_all(folder / "Configs");
    ReadVidPidFile(folder.string());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0], "Config file empty!!");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(WriteDefaultVidPidFile(folder.string()), 0);
}

} // namespace

// The package's udev rule opens exactly the controllers of the default identifier list, so a
// line PC that installs the station reaches the controllers the station looks for.
TEST(PackagedUdevRule, CoversTheDefaultIdentifierList) {
    std::ifstream rule(std::string(KOV_TEST_SOURCE_DIR) + "/packaging/70-kovautotool.rules");
    ASSERT_TRUE(rule.good());
    std::set<std::pair<int, int>> opened;
    static const std::regex line(
        R"re(SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([0-9a-f]{4})", )re"
        R"re(ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess", GROUP="plugdev", MODE="0660")re");
    for (std::string text; std::getline(rule, text);) {
        if (text.empty() || text[0] == '#') {
            continue;
        }
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        opened.insert({std::stoi(match[1], nullptr, 16), std::stoi(match[2], nullptr, 16)});
    }
    std::set<std::pair<int, int>> defaults;
    for (const int product : kDefaultProductIds) {
        defaults.insert({kDefaultVendorId, product});
    }
    EXPECT_EQ(opened, defaults);
}
