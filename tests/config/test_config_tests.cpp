#include <climits>
#include <functional>
#include <random>

#include "config_test_support.h"

namespace {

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
        SetConfigReadHook(nullptr);
        StationFolderTest::TearDown();
    }
    void ReadText(const std::string& text) {
        WriteWholeFile(ConfigPath(), text);
        ReadConfigFile(folder.string());
    }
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
    ext_stConfig.nFWRESETWAIT = 77;
    ext_stConfig.nSERIALPORT = 3;
    ReadText(fixture);
    TestConfig defaults{};
    {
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
    ext_stConfig = TestConfig{};
    SetConfigDefaults();
    ReadConfigFile(Folder());
    EXPECT_EQ(ext_stConfig, edited);
}

TEST_F(ConfigFileTest, LineBreakInsideATextValueCannotAddAKey) {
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
    EXPECT_EQ(text.rfind("----------------------- END\r\n"), text.size() - 29);
    std::size_t lineFeeds = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lineFeeds;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(text[i - 1], '\r') << "at byte " << i;
        }
    }
    EXPECT_EQ(lineFeeds, 112u);
}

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
    ReadText(c.text);
    c.check();
}

const LineCase kLineCases[] = {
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
    {"NoLineEndAtTheEnd", "[LOG]=1", nullptr, [] { EXPECT_EQ(ext_stConfig.nLOG, 1); }},
    {"LineWithoutEqualsAndUnknownKeysAreIgnored", "[LOG]\r\n[NOPE]=1\r\n=5\r\n", nullptr,
     [] { EXPECT_EQ(ext_stConfig.nLOG, 0); }},
    {"SignatureAndStdevAreRead", "[SIGNATURE]=1\r\n[SENSING1_STDEV]=9\r\n", nullptr,
     [] {
         EXPECT_EQ(ext_stConfig.nSIGNATURE, 1);
         EXPECT_EQ(ext_stConfig.nSENSING1_STDEV, 9);
     }},
};

INSTANTIATE_TEST_SUITE_P(Lines, ConfigLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A line longer than 1023 characters is read in pieces, each handled as a line.
TEST_F(ConfigFileTest, SecondPieceOfALongLineIsHandledAsALine) {
    ReadText(std::string(1023, 'a') + "[LOG]=4\r\n");
    EXPECT_EQ(ext_stConfig.nLOG, 4);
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
    EXPECT_EQ(hookCalls, 1);
}

TEST_F(ConfigFileTest, SignatureIsDroppedFromTheFileButKeptInMemory) {
    ReadText("[SIGNATURE]=1\r\n[SENSING1_STDEV]=2\r\n[LOG]=1\r\n");
    WriteConfigFile(Folder());
    const std::string written = ReadWholeFile(ConfigPath());
    EXPECT_EQ(written.find("[SIGNATURE]"), std::string::npos);
    EXPECT_EQ(written.find("[SENSING1_STDEV]"), std::string::npos);
    EXPECT_NE(written.find("\r\n[LOG]=1\r\n"), std::string::npos);
    ReadConfigFile(Folder());
    EXPECT_EQ(ext_stConfig.nSIGNATURE, 1);
    EXPECT_EQ(ext_stConfig.nSENSING1_STDEV, 2);
}

TEST_F(ConfigFileTest, MissingFileIsCreatedFromTheRecordWithoutRebuildingTheList) {
    ext_stConfig.nSENSING = 3;
    const TestConfig before = ext_stConfig;
    ReadConfigFile(Folder());
    EXPECT_EQ(hookCalls, 0);
    ASSERT_TRUE(std::filesystem::exists(ConfigPath()));
    ext_stConfig = TestConfig{};
    SetConfigDefaults();
    ReadConfigFile(Folder());
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(ext_stConfig, before); // every key was in the created file
}

TEST_F(ConfigFileTest, EmptyFileChangesNothing) {
    ext_stConfig.nLOG = 1;
    const TestConfig before = ext_stConfig;
    ReadText("");
    EXPECT_EQ(ext_stConfig, before);
    EXPECT_EQ(hookCalls, 0);
    EXPECT_EQ(std::filesystem::file_size(ConfigPath()), 0u);
}

TEST_F(ConfigFileTest, FileThatCannotBeWrittenIsReportedAndLeavesNoTrace) {
    std::filesystem::remove_all(folder / "Configs");
    WriteConfigFile(Folder());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0], "Config file empty!!");
    EXPECT_FALSE(std::filesystem::exists(folder / "Configs"));
}

TEST_F(ConfigFileTest, RewriteLeavesNoTemporaryFileBehind) {
    WriteConfigFile(Folder());
    WriteConfigFile(Folder());
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(folder / "Configs")) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigFileTest, FileWithoutEndIsReadToItsLastLine) {
    ReadText("[LOG]=1\r\n[ALERT]=1\r\n[REPEATCNT]=3\r\n");
    EXPECT_EQ(ext_stConfig.nLOG, 1);
    EXPECT_EQ(ext_stConfig.nALERT, 1);
    EXPECT_EQ(ext_stConfig.nREPEATCNT, 3);
}

TEST_F(ConfigFileTest, RandomBytesDoNotCrashAndKeysAroundThemAreRead) {
    std::mt19937 random(20240601);
    std::string noise;
    for (int i = 0; i < 256 * 1024; ++i) {
        noise.push_back(static_cast<char>(random() & 0xFF));
    }
    ReadText(noise);
    ext_stConfig = TestConfig{};
    SetConfigDefaults();
    ReadText(noise + "\n[LOG]=1\r\n" + noise);
    // The key line survives unless the noise after it holds "END" on a line of its own.
    EXPECT_EQ(ext_stConfig.nLOG, 1);
}

TEST_F(ConfigFileTest, FiveMegabyteLineIsReadInPiecesAndTheNextLineStillCounts) {
    ReadText("[FWFILEPATH]=" + std::string(5 * 1024 * 1024, 'x') + "\r\n[LOG]=1\r\n");
    EXPECT_EQ(ext_stConfig.strFWFILEPATH.size(), 1023u - 13u);
    EXPECT_EQ(ext_stConfig.nLOG, 1);
}

} // namespace
