/*
 * Drives the reading and writing of the configuration file through the global record ext_stConfig,
 * with real files in a test folder. A test puts a text at ConfigPath() and reads it, or changes
 * the record and writes it, then compares the record, the file, the hook count, the damage text,
 * the dialog boxes or the panel messages. ConfigFileTest holds that setup, and three parameterized
 * fixtures derived from it run the tables of line, damage and bound cases. The record and the last
 * damage found outlive a single call, so tests call SetConfigDefaults where a later read must not
 * lean on earlier values.
 */
#include <climits>
#include <functional>
#include <random>
#include <sys/wait.h>

#include "config_test_support.h"
#include "fifo_guard.h"
#include "folder_sync_probe.h"

namespace {

// Counts how often a read ran the hook. It stands at namespace scope because CountHook is handed
// over as a plain function and cannot capture a fixture member; SetUp sets it back to 0 for each
// test.
int hookCalls = 0;
void CountHook() {
    ++hookCalls;
}

class ConfigFileTest : public StationFolderTest {
protected:
    void SetUp() override {
        StationFolderTest::SetUp();
        hookCalls = 0;
        SetConfigReadHook(&CountHook);
    }
    void TearDown() override {
        // Unhooked before the base fixture is torn down, the reverse of SetUp, so no read after
        // this test reaches CountHook.
        SetConfigReadHook(nullptr);
        StationFolderTest::TearDown();
    }
    // Writes the text exactly as given. Without an END line of its own it counts as damaged and
    // leaves the record alone, so tests of single lines go through ReadWhole, which adds the
    // closing line.
    void ReadText(const std::string& text) {
        WriteWholeFile(ConfigPath(), text);
        ReadConfigFile(folder.string());
    }
    // The text as the body of a whole file, closed by the written end line.
    void ReadWhole(const std::string& text) { ReadText(text + "\r\n" + kClosingLine); }
    std::string Folder() const { return folder.string(); }
};

TEST_F(ConfigFileTest, DefaultsAreWrittenExactlyAsTheHandWrittenFile) {
    WriteConfigFile(Folder());
    EXPECT_EQ(ReadWholeFile(ConfigPath()),
              ReadWholeFile(FixturePath("Config_KovAutoTool_defaults.ini")));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ConfigFileTest, ReadingTheHandWrittenFileGivesTheDefaultsAndWritesItBackUnchanged) {
    const std::string fixture = ReadWholeFile(FixturePath("Config_KovAutoTool_defaults.ini"));
    ASSERT_FALSE(fixture.empty());
    // Two fields are set by hand first, so that the comparison below shows the file's values being
    // taken and not just the starting record surviving.
    ext_stConfig.nFWRESETWAIT = 77;
    ext_stConfig.nSERIALPORT = 3;
    ReadText(fixture);
    TestConfig defaults{};
    {
        // SetConfigDefaults fills only the global record, so the record just read is put aside,
        // the defaults are built and copied out, and the read record is put back before the two
        // are compared.
        const TestConfig saved = ext_stConfig;
        ext_stConfig = TestConfig{};
        SetConfigDefaults();
        defaults = ext_stConfig;
        ext_stConfig = saved;
    }
    EXPECT_EQ(ext_stConfig, defaults);
    EXPECT_EQ(hookCalls, 1);
    WriteConfigFile(Folder());
    EXPECT_EQ(ReadWholeFile(ConfigPath()), fixture);
}

TEST_F(ConfigFileTest, EveryFieldSurvivesAWriteAndARead) {
    // The values include a negative number, an equals sign and a blank inside paths, and a
    // password digest. Numbers with bounds must lie within them, as the repeat count 4 does in 0
    // to 10000, or the read would change them and the comparison fail.
    TestConfig edited = ext_stConfig;
    edited.nPROTOCOL = 1;
    edited.nAUTOSTART = -7;
    edited.nBARCODE = 1;
    edited.strTARGETBOOTVER = "B1.02";
    edited.strFWFILEPATH = "/images/fw=v2.bin";
    edited.nSENSING_OS = 3;
    edited.nCHECK_TDM = 1;
    edited.strSENSING2_OS_MAX_Path = "Reference/max 2.csv";
    edited.nRANGECHK_MAXIMUM = 16383;
    edited.nREPEATCNT = 4;
    edited.nSERIALPORT = 12;
    edited.strPASSWORD = MakePasswordDigest(4321);
    ext_stConfig = edited;
    WriteConfigFile(Folder());
    // Wiped and set to the defaults, so the edited values can come back only from the file.
    ext_stConfig = TestConfig{};
    SetConfigDefaults();
    ReadConfigFile(Folder());
    EXPECT_EQ(ext_stConfig, edited);
}

TEST_F(ConfigFileTest, LineBreakInsideATextValueCannotAddAKey) {
    // Written as it stands, this value would become three lines, two of them key lines setting
    // [PASSWORD] and [LOG]. The writer drops the CR and LF characters, so the pieces come back
    // joined as one path, nLOG stays 0 and the password still verifies.
    ext_stConfig.strFWFILEPATH = "fw.bin\r\n[PASSWORD]=-1\n[LOG]=1";
    ext_stConfig.strPASSWORD = MakePasswordDigest(12);
    WriteConfigFile(Folder());
    SetConfigDefaults();
    ReadConfigFile(Folder());
    EXPECT_EQ(ext_stConfig.strFWFILEPATH, "fw.bin[PASSWORD]=-1[LOG]=1");
    EXPECT_EQ(ext_stConfig.nLOG, 0);
    EXPECT_TRUE(VerifyPassword("12"));
}

TEST_F(ConfigFileTest, TheSeventhTitleIsShortAndEveryLineEndsWithCrLf) {
    WriteConfigFile(Folder());
    const std::string text = ReadWholeFile(ConfigPath());
    EXPECT_NE(text.find("\r\n-----7.Range Check----\r\n"), std::string::npos);
    // The closing line is 29 characters with its CR LF (23 dashes, a blank, END and the line end),
    // so finding it at size minus 29 means that nothing follows it.
    EXPECT_EQ(text.rfind("----------------------- END\r\n"), text.size() - 29);
    std::size_t lineFeeds = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lineFeeds;
            // Ends the test before text[i - 1] could reach in front of the first byte.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(text[i - 1], '\r') << "at byte " << i;
        }
    }
    // Pins the number of lines in the written file; a key or banner added to or taken from the
    // writer changes this count and the fixture file together.
    EXPECT_EQ(lineFeeds, 112u);
}

// One text read as the body of a whole file. before sets up the record and may be null when the
// starting values will do; check looks at the record after the read.
struct LineCase {
    const char* name;
    const char* text;
    std::function<void()> before;
    std::function<void()> check;
};

class ConfigLineTest : public ConfigFileTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ConfigLineTest, Applies) {
    const LineCase& c = GetParam();
    if (c.before) {
        c.before();
    }
    ReadWhole(c.text);
    c.check();
}

// Together the cases fix how a value is taken. A number skips leading blanks and ends at the first
// character that is no digit, so "1abc" gives 1 and "abc" gives 0, and a number too large for int
// becomes INT_MAX. A text is taken whole, trailing blank included, except that "#" keeps the
// earlier text. A key given twice takes its later value, also when [TDM] and [CHECK_TDM] name the
// same field.
const LineCase kLineCases[] = {
    // The writer drops the carriage return and would write the unset mark: it is one now.
    {"UnsetMarkAfterACarriageReturnSetsNothing", "[FWFILE]=image.bin\r\n[FWFILE]=\r#\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.strFWFILE, "image.bin"); }},
    {"BlankBeforeEqualsSetsNothing", "[LOG] =1\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nLOG, 0); }},
    {"DigitThenLettersTakesTheDigit", "[LOG]=1abc\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nLOG, 1); }},
    {"LeadingBlanksAreSkipped", "[FORM]=   3\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nFORM, 3); }},
    {"NoDigitsGiveZero", "[FORM]=abc\r\n", nullptr, [] { EXPECT_EQ(ext_stConfig.nFORM, 0); }},
    {"NegativeValue", "[SENSING1_REF]=-25\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nSENSING1_REF, -25); }},
    {"HugeValueSaturates", "[RANGECHK_MAXIMUM]=99999999999999999999\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nRANGECHK_MAXIMUM, INT_MAX); }},
    {"KeysAreCaseSensitive", "[log]=1\r\n", nullptr, [] { EXPECT_EQ(ext_stConfig.nLOG, 0); }},
    {"PathWithEqualsIsTakenWhole", "[FWFILEPATH]=C:\\fw=a\\b=c.bin \r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.strFWFILEPATH, "C:\\fw=a\\b=c.bin "); }},
    {"HashKeepsThePreviousText", "[FWFILE]=#\r\n", [] { ext_stConfig.strFWFILE = "kept.bin"; },
     [] { EXPECT_EQ(ext_stConfig.strFWFILE, "kept.bin"); }},
    {"EmptyTextIsSet", "[FWFILE]=\r\n", [] { ext_stConfig.strFWFILE = "old"; },
     [] { EXPECT_EQ(ext_stConfig.strFWFILE, ""); }},
    {"TdmLaterWins", "[CHECK_TDM]=1\r\n[LOG]=1\r\n[TDM]=0\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nCHECK_TDM, 0); }},
    {"TdmAloneSetsTheSameField", "[TDM]=1\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nCHECK_TDM, 1); }},
    {"LastOccurrenceWins", "[LOG]=1\r\n[LOG]=2\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nLOG, 2); }},
    {"EndStopsReading", "[LOG]=1\r\nEND\r\n[FORM]=4\r\n", nullptr,
     [] {
         EXPECT_EQ(ext_stConfig.nLOG, 1);
         // The field keeps the 1 it had before the read: [FORM]=4 stands after the bare END and is
         // not reached.
         EXPECT_EQ(ext_stConfig.nFORM, 1);
     }},
    {"TheWrittenEndLineDoesNotStopReading", "----------------------- END\r\n[LOG]=1\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nLOG, 1); }},
    {"BannerLineWithAKeyIsIgnored", "-[LOG]=1\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nLOG, 0); }},
    {"LineFeedOnlyFileIsRead", "[LOG]=1\n[FORM]=2\n", nullptr,
     [] {
         EXPECT_EQ(ext_stConfig.nLOG, 1);
         EXPECT_EQ(ext_stConfig.nFORM, 2);
     }},
    {"EndLineWithoutLineEnd", "[LOG]=1\r\nEND", nullptr, [] { EXPECT_EQ(ext_stConfig.nLOG, 1); }},
    {"LineWithoutEqualsAndUnknownKeysAreIgnored", "[LOG]\r\n[NOPE]=1\r\n=5\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nLOG, 0); }},
    {"SignatureAndStdevAreRead", "[SIGNATURE]=1\r\n[SENSING1_STDEV]=9\r\n", nullptr,
     [] {
         EXPECT_EQ(ext_stConfig.nSIGNATURE, 1);
         EXPECT_EQ(ext_stConfig.nSENSING1_STDEV, 9);
     }},
};

// The case name becomes part of the test's name, so googletest needs it to be unique in the table
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Lines, ConfigLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A line longer than 1023 characters is read in pieces, each handled as a line.
TEST_F(ConfigFileTest, SecondPieceOfALongLineIsHandledAsALine) {
    // The 1023 letters fill the first piece exactly, so the second piece starts at "[LOG]=4" and
    // is a key line by itself.
    ReadWhole(std::string(1023, 'a') + "[LOG]=4\r\n");
    EXPECT_EQ(ext_stConfig.nLOG, 4);
}

// At a piece's last place a CR LF is the piece's line end (one character, as text mode
// reads it); a lone CR there, or one before a CR LF, stays in the value.
TEST_F(ConfigFileTest, LineEndAtAPiecesLastPlaceCountsAsOneCharacter) {
    const std::string key = "[FWFILEPATH]=";
    // The key takes 13 characters, so x has 1009 and key plus x end at place 1022, leaving place
    // 1023 for what the cases put there.
    const std::string x(1023 - key.size() - 1, 'x'); // the piece's last place is left
    const struct {
        std::string value; // as written after the key, up to the next key
        std::string read;
    } cases[] = {
        {x + "\r\n", x},
        {x + "x\r\n", x + "x"}, // a full piece; the CR LF after it is a piece of its own
        {x + "\ry\r\n", x + "\r"},
        {x + "\r\r\n", x + "\r"},
        {x.substr(1) + "\r\r\n", x.substr(1) + "\r"},
    };
    // In the third case the lone CR takes place 1023 and stays in the value, while "y" starts a
    // piece that is no key line. In the last case x is one shorter: the first CR lands on place
    // 1022 and stays, and the CR LF at place 1023 is the line end. [LOG]=1 after each value shows
    // that reading finds the next real line again.
    for (const auto& c : cases) {
        SetConfigDefaults();
        ReadWhole(key + c.value + "[LOG]=1");
        EXPECT_EQ(ext_stConfig.strFWFILEPATH, c.read) << c.value.size();
        EXPECT_EQ(ext_stConfig.nLOG, 1) << c.value.size();
    }
}

TEST_F(ConfigFileTest, BannersAndHashValuesLeaveEveryFieldAsItWas) {
    ext_stConfig.nLOG = 1;
    ext_stConfig.strFWFILE = "fw.bin";
    ext_stConfig.nCHECK_TDM = 1;
    const TestConfig before = ext_stConfig;
    ReadText("---------------------------\r\n---0.Config_KovAutoTool----\r\n"
             "---------------------------\r\n[FWFILE]=#\r\n[BOOTFILEPATH]=#\r\n"
             "----------------------- END\r\n");
    EXPECT_EQ(ext_stConfig, before);
    // The hook runs once for a whole file that is taken, even when no field changed.
    EXPECT_EQ(hookCalls, 1);
}

// A nonzero [SIGNATURE] lasts through every rewrite (the last key line before the closing
// line), so the next process judges by the same variant; 0 is not written and [SENSING1_STDEV]
// never is.
TEST_F(ConfigFileTest, SignatureLastsThroughARewriteAndStdevIsDropped) {
    const std::string closing = "----------------------- END\r\n";
    // For 1 and -3 the key line must be written just before the closing line; for 0 it must be
    // absent, and the later read gets 0 from the defaults.
    for (const int signature : {1, -3, 0}) {
        SCOPED_TRACE(signature);
        ReadWhole("[SIGNATURE]=" + std::to_string(signature) +
                  "\r\n[SENSING1_STDEV]=2\r\n[LOG]=1\r\n");
        WriteConfigFile(Folder());
        const std::string written = ReadWholeFile(ConfigPath());
        const std::string line = "[SIGNATURE]=" + std::to_string(signature) + "\r\n";
        if (signature != 0) {
            // The sizes are unsigned: with a shorter text the subtraction below would wrap round
            // and substr would throw instead of reporting a failure.
            ASSERT_GE(written.size(), line.size() + closing.size());
            EXPECT_EQ(written.substr(written.size() - line.size() - closing.size()),
                      line + closing);
        } else {
            EXPECT_EQ(written.find("[SIGNATURE]"), std::string::npos);
        }
        EXPECT_EQ(written.find("[SENSING1_STDEV]"), std::string::npos);
        EXPECT_NE(written.find("\r\n[LOG]=1\r\n"), std::string::npos);
        // A later process starts from the defaults and reads the file.
        SetConfigDefaults();
        ReadConfigFile(Folder());
        EXPECT_EQ(ext_stConfig.nSIGNATURE, signature);
        EXPECT_EQ(ext_stConfig.nLOG, 1);
        SetConfigDefaults();
    }
}

TEST_F(ConfigFileTest, MissingFileIsCreatedFromTheRecordWithoutRebuildingTheList) {
    // A value set by hand, so the created file can be told from one filled with the defaults.
    ext_stConfig.nSENSING = 3;
    const TestConfig before = ext_stConfig;
    ReadConfigFile(Folder());
    // Creating the file takes nothing from it, so the hook does not run; the second read below
    // takes the file and runs it once.
    EXPECT_EQ(hookCalls, 0);
    ASSERT_TRUE(std::filesystem::exists(ConfigPath()));
    ext_stConfig = TestConfig{};
    SetConfigDefaults();
    ReadConfigFile(Folder());
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(ext_stConfig, before); // every key was in the created file
}

// sha256sum's digest of a file, the reference the station's own digest is held to.
std::string Sha256Sum(const std::string& path) {
    // The quotes keep the shell from splitting a path with blanks. A path holding a single quote
    // would end them early.
    std::string command = "sha256sum '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    // sha256sum prints the digest's 64 hex digits first and the file name after them; only the
    // digits are read, and the 65th byte stays zero.
    char digest[65] = {};
    const std::size_t got = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    // When the command prints nothing, got is 0 and the result is empty, which cannot match a
    // digest of 64 characters.
    return std::string(digest, got);
}

TEST_F(ConfigFileTest, DigestIsOfTheBytesTheRecordCameFrom) {
    ReadWhole("[LOG]=1");
    const std::string read = ConfigFileSha256();
    EXPECT_EQ(read.size(), 64u);
    EXPECT_EQ(read, Sha256Sum(ConfigPath()));
    // A damaged file changes neither the record nor the digest of the file it came from.
    ReadText("[LOG]=0\r\n");
    // The text has no END line, so the read refuses it: the digest must stay that of the file the
    // record still comes from, not of the bytes now on disk.
    EXPECT_FALSE(ConfigFileDamage().empty());
    EXPECT_EQ(ConfigFileSha256(), read);
    // A write is the file the next run uses.
    ReadWhole("[LOG]=1");
    // The whole file read just before has ended the damage. While damage stands, a write leaves
    // the file alone, and the digest could not change.
    ext_stConfig.nLOG = 0;
    WriteConfigFile(Folder());
    EXPECT_NE(ConfigFileSha256(), read);
    EXPECT_EQ(ConfigFileSha256(), Sha256Sum(ConfigPath()));
}

TEST_F(ConfigFileTest, EmptyFileChangesNothing) {
    ext_stConfig.nLOG = 1;
    const TestConfig before = ext_stConfig;
    ReadText("");
    EXPECT_EQ(ext_stConfig, before);
    EXPECT_EQ(hookCalls, 0);
    // Unlike a missing file, an empty one is not filled from the record: it counts as damage and
    // stays at 0 bytes.
    EXPECT_EQ(std::filesystem::file_size(ConfigPath()), 0u);
    EXPECT_EQ(ConfigFileDamage(), "the file is empty");
}

TEST_F(ConfigFileTest, FileThatCannotBeWrittenIsReportedAndLeavesNoTrace) {
    // Without its folder the file has no place to go. The writer must say so in one box and must
    // not create the folder itself.
    std::filesystem::remove_all(folder / "Configs");
    WriteConfigFile(Folder());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0], "Config file empty!!");
    EXPECT_FALSE(std::filesystem::exists(folder / "Configs"));
}

TEST_F(ConfigFileTest, RewriteLeavesNoTemporaryFileBehind) {
    WriteConfigFile(Folder());
    // The first write creates the file and the second replaces it; both ways must end with the one
    // entry counted below.
    WriteConfigFile(Folder());
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(folder / "Configs")) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigFileTest, RandomBytesDoNotCrashAndKeysAroundThemAreRead) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(20240601);
    std::string noise;
    for (int i = 0; i < 256 * 1024; ++i) {
        noise.push_back(static_cast<char>(random() & 0xFF));
    }
    // Nothing is compared after this read; it has only to return. The record is then reset,
    // because the noise is free to hold anything.
    ReadText(noise);
    ext_stConfig = TestConfig{};
    SetConfigDefaults();
    ReadWhole(noise + "\n[LOG]=1\r\n" + noise);
    // The key line survives unless the noise after it holds "END" on a line of its own.
    EXPECT_EQ(ext_stConfig.nLOG, 1);
}

TEST_F(ConfigFileTest, FiveMegabyteLineIsReadInPiecesAndTheNextLineStillCounts) {
    ReadWhole("[FWFILEPATH]=" + std::string(5 * 1024 * 1024, 'x') + "\r\n[LOG]=1\r\n");
    // The first piece holds the 13 characters of the key and 1010 of the value. The later pieces
    // are plain x without a key, so they set nothing and do not lengthen the path.
    EXPECT_EQ(ext_stConfig.strFWFILEPATH.size(), 1023u - 13u);
    EXPECT_EQ(ext_stConfig.nLOG, 1);
}

// --- Files that must not be taken ---

// What is at a path: its content when it is a file, else its kind.
std::string Snapshot(const std::filesystem::path& path) {
    // The status is that of the entry itself, not of what a link leads to. Only a regular file is
    // opened, since reading a FIFO without a writer would block, and the prefixes keep a content
    // from being taken for a kind.
    const auto type = std::filesystem::symlink_status(path).type();
    if (type == std::filesystem::file_type::regular) {
        return "file:" + ReadWholeFile(path);
    }
    return "kind:" + std::to_string(static_cast<int>(type));
}

// make puts the damaged thing at the configuration's path, where nothing stands yet. reason is the
// exact damage text; the box and the panel message are built from it.
struct DamageCase {
    const char* name;
    std::function<void(const std::filesystem::path& config)> make;
    const char* reason;
};

class DamagedConfigTest : public ConfigFileTest,
                          public ::testing::WithParamInterface<DamageCase> {};

// A cut-off copy or edit, or anything but a file: the record keeps what the last whole file
// said (no defaults filling the rest), the step list is not rebuilt, the rewrite that
// follows every read leaves the file alone, and the operator is told why.
TEST_P(DamagedConfigTest, IsNeitherTakenNorWrittenOver) {
    const DamageCase& c = GetParam();
    ext_stConfig.nSENSING = 3;
    const TestConfig before = ext_stConfig;
    c.make(ConfigPath());
    const std::string onDisk = Snapshot(ConfigPath());
    // In the FIFO case a blocking open would hang the test, so both calls run on a thread with a
    // time bound. That thread has ended when the helper returns, and the record can be compared
    // without a race.
    EXPECT_TRUE(test_files::ReturnsWithoutAWriter(ConfigPath().string(), [this] {
        ReadConfigFile(Folder());
        WriteConfigFile(Folder());
    }));
    EXPECT_EQ(ext_stConfig, before);
    EXPECT_EQ(hookCalls, 0);
    EXPECT_EQ(ConfigFileDamage(), c.reason);
    const std::string said = std::string("Config file damaged: ") + c.reason;
    // One box and one panel message for the read and the write together: the refused write adds
    // none of its own.
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{said});
    EXPECT_EQ(panel.messages, std::vector<std::string>{said + "\r\n"});
    EXPECT_EQ(Snapshot(ConfigPath()), onDisk);

    // A whole file put back is taken, and the damage is over.
    std::filesystem::remove_all(ConfigPath());
    // The path was cleared first because a folder or a FIFO may have stood there, and writing to
    // it would not give a regular file.
    WriteWholeFile(ConfigPath(), std::string("[LOG]=1\r\n") + kClosingLine);
    ReadConfigFile(Folder());
    EXPECT_EQ(ConfigFileDamage(), "");
    EXPECT_EQ(ext_stConfig.nLOG, 1);
    EXPECT_EQ(hookCalls, 1);
}

const DamageCase kDamageCases[] = {
    {"CutBeforeItsThirdSection",
     [](const std::filesystem::path& config) {
         const std::string whole = ReadWholeFile(FixturePath("Config_KovAutoTool_defaults.ini"));
         WriteWholeFile(config, whole.substr(0, whole.find("---2.Version")));
     },
     "no END line"},
    {"CutInsideALine",
     [](const std::filesystem::path& config) {
         const std::string whole = ReadWholeFile(FixturePath("Config_KovAutoTool_defaults.ini"));
         // The last 10 characters are " END", its CR LF and four dashes, so the file now ends in a
         // line of 19 dashes that closes nothing.
         WriteWholeFile(config, whole.substr(0, whole.size() - 10));
     },
     "no END line"},
    {"Empty", [](const std::filesystem::path& config) { WriteWholeFile(config, ""); },
     "the file is empty"},
    {"Folder",
     [](const std::filesystem::path& config) { std::filesystem::create_directory(config); },
     "not a regular file (a folder)"},
    {"Fifo", [](const std::filesystem::path& config) { test_files::MakeFifo(config.string()); },
     "not a regular file (a FIFO)"},
};

INSTANTIATE_TEST_SUITE_P(Files, DamagedConfigTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Mode 0000 as a user who may not read it (root reads every file: the child process gives
// up root first). The file stays as it was, although its folder would let a rename replace it.
TEST_F(ConfigFileTest, UnreadableFileIsNotWrittenOver) {
    WriteWholeFile(ConfigPath(), std::string("[LOG]=1\r\n") + kClosingLine);
    std::filesystem::permissions(ConfigPath(), std::filesystem::perms::none);
    // Opened to everyone so that the child can still reach the file after giving up root and could
    // create files beside it; the refusal then comes from the file's own mode.
    for (const auto& open : {folder, folder / "Configs"}) {
        std::filesystem::permissions(open, std::filesystem::perms::all);
    }
    // Giving up root cannot be undone, so it happens in a child. Failed expectations there would
    // not reach this process, so the exit code carries the outcome: 10 when root could not be
    // given up, 11 when the read or write behaved otherwise, 0 when all held.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is changed, the process may no longer change its
        // group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(10);
        }
        ReadConfigFile(Folder());
        WriteConfigFile(Folder());
        const std::string said = "Config file damaged: Permission denied";
        const bool told = ConfigFileDamage() == "Permission denied" &&
                          dialogs.boxes == std::vector<std::string>{said} &&
                          panel.messages == std::vector<std::string>{said + "\r\n"};
        ::_exit(told && hookCalls == 0 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A file replaced by a rename would be a new one with a readable mode, so the unchanged mode
    // is checked before it is opened up for the content comparison.
    EXPECT_EQ(std::filesystem::status(ConfigPath()).permissions(), std::filesystem::perms::none);
    std::filesystem::permissions(ConfigPath(), std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadWholeFile(ConfigPath()), std::string("[LOG]=1\r\n") + kClosingLine);
}

// Every line that ends a file counts, the bare "END" and the written closing line alike.
TEST_F(ConfigFileTest, EitherEndLineMakesTheFileWhole) {
    for (const char* end : {"END\r\n", "----------------------- END\r\n", "------- END  \r\n"}) {
        // Set back in each round, so the 1 expected below must come from this round's file and not
        // from the one before.
        ext_stConfig.nLOG = 0;
        ReadText(std::string("[LOG]=1\r\n") + end);
        EXPECT_EQ(ConfigFileDamage(), "") << end;
        EXPECT_EQ(ext_stConfig.nLOG, 1) << end;
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

// --- Writing through a link, and durably ---

// The bytes entry reads as the file does: the same record, the same damage, the same text
// written back.
TEST_F(ConfigFileTest, BytesReadAsTheFileIs) {
    const std::string whole = ReadWholeFile(FixturePath("Config_KovAutoTool_defaults.ini"));
    std::string changed = whole;
    // 7 is the length of "[LOG]=0", so the text keeps its size and differs from the fixture in one
    // value only.
    changed.replace(changed.find("[LOG]=0"), 7, "[LOG]=1");
    const std::string cut = whole.substr(0, whole.size() / 2);
    for (const std::string& bytes : {whole, changed, cut, std::string()}) {
        // Both ways start from the defaults, so a damaged text, which changes nothing, must leave
        // the same record by either way.
        SetConfigDefaults();
        ReadText(bytes);
        const TestConfig fromFile = ext_stConfig;
        const std::string damageOfFile = ConfigFileDamage();
        SetConfigDefaults();
        ReadConfigBytes(bytes);
        EXPECT_TRUE(ext_stConfig == fromFile) << bytes.size();
        EXPECT_EQ(ConfigFileDamage(), damageOfFile) << bytes.size();
        // Only an undamaged text has to render back to the same bytes. The file still holds them,
        // because ReadConfigBytes came after ReadText and nothing was written between.
        if (damageOfFile.empty()) {
            EXPECT_EQ(RenderConfigText(), ReadWholeFile(ConfigPath()));
        }
    }
}

TEST_F(ConfigFileTest, LinkedConfigurationIsWrittenThroughTheLink) {
    const auto central = folder / "central";
    std::filesystem::create_directory(central);
    WriteWholeFile(central / "line3.ini",
                   ReadWholeFile(FixturePath("Config_KovAutoTool_defaults.ini")));
    // A relative target is resolved from the link's own folder, Configs, hence the step up before
    // central.
    std::filesystem::create_symlink("../central/line3.ini", ConfigPath());
    ReadConfigFile(Folder());
    ext_stConfig.nLOG = 1;
    WriteConfigFile(Folder());

    EXPECT_TRUE(std::filesystem::is_symlink(ConfigPath()));
    EXPECT_NE(ReadWholeFile(central / "line3.ini").find("\r\n[LOG]=1\r\n"), std::string::npos);
    // Configs must hold just the link and central just the real file; a temporary file could have
    // been left in either.
    for (const auto& beside : {folder / "Configs", central}) {
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(beside)) {
            ++entries;
        }
        EXPECT_EQ(entries, 1u) << beside; // no temporary file left in either
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ConfigFileTest, TheFolderIsSyncedAfterTheRename) {
    // Makes the new content recognisable: the observer looks for this line at the path to tell
    // whether the rename has happened by the time the folder is synced.
    ext_stConfig.nLOG = 1;
    std::vector<std::string> synced;
    test_files::SetFolderSyncObserver([&](const std::string& syncedFolder) {
        const bool renamed = ReadWholeFile(ConfigPath()).find("[LOG]=1") != std::string::npos;
        synced.push_back(syncedFolder + (renamed ? "" : " (before the rename)"));
    });
    WriteConfigFile(Folder());
    // The observer refers to the local vector, so it has to be gone before the test returns.
    test_files::SetFolderSyncObserver(nullptr);
    // Exactly one folder sync is expected, on the resolved path and without the mark for a sync
    // that came too early.
    EXPECT_EQ(synced, std::vector<std::string>{std::filesystem::canonical(folder / "Configs")});
}

// --- Waits and counts ---

struct BoundCase {
    const char* name;
    const char* line;
    // A pointer to member, so that one test body can check a different field of the record for
    // each case.
    int TestConfig::*field;
    int expected;
    const char* message; // "" when the value is taken as it is
};

class ConfigBoundTest : public ConfigFileTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ConfigBoundTest, ValueIsBroughtIntoItsBounds) {
    const BoundCase& c = GetParam();
    ReadWhole(c.line);
    EXPECT_EQ(ext_stConfig.*c.field, c.expected);
    if (*c.message == '\0') {
        EXPECT_TRUE(panel.messages.empty());
    } else {
        EXPECT_EQ(panel.messages, std::vector<std::string>{c.message});
    }
    // A value out of bounds is told on the panel only; unlike damage, it opens no box and the rest
    // of the file is still taken.
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A value outside its range is replaced by the nearer bound: -214748365 becomes 0 and 214748365
// becomes 600. The last two cases sit exactly on the upper bound, which belongs to the range, and
// so give no message.
const BoundCase kBoundCases[] = {
    {"ResetWaitThatOverflowsItsTicks", "[FWRESETWAIT]=214748365", &TestConfig::nFWRESETWAIT, 600,
     "Config value out of range: [FWRESETWAIT]=214748365, 600 is used (0 to 600)\r\n"},
    {"NegativeResetWait", "[FWRESETWAIT]=-214748365", &TestConfig::nFWRESETWAIT, 0,
     "Config value out of range: [FWRESETWAIT]=-214748365, 0 is used (0 to 600)\r\n"},
    {"EndlessFrameCount", "[OS_TEST_WAIT]=2147483647", &TestConfig::nOS_TEST_WAIT, 1000,
     "Config value out of range: [OS_TEST_WAIT]=2147483647, 1000 is used (1 to 1000)\r\n"},
    {"EndlessPause", "[PREDELAY]=2147483647", &TestConfig::nPREDELAY, 10000,
     "Config value out of range: [PREDELAY]=2147483647, 10000 is used (0 to 10000)\r\n"},
    {"EndlessRepetition", "[REPEATCNT]=2147483647", &TestConfig::nREPEATCNT, 10000,
     "Config value out of range: [REPEATCNT]=2147483647, 10000 is used (0 to 10000)\r\n"},
    {"LongestResetWaitStays", "[FWRESETWAIT]=600", &TestConfig::nFWRESETWAIT, 600, ""},
    {"LongestPauseStays", "[PREDELAY]=10000", &TestConfig::nPREDELAY, 10000, ""},
};

INSTANTIATE_TEST_SUITE_P(Values, ConfigBoundTest, ::testing::ValuesIn(kBoundCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
