// Configs/Line.ini: the station's name, the line database's connection string, a password
// refused wherever libpq would find one, damaged files not used at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "results/line_config.h"
#include "results_fixtures.h"

namespace {

struct LineCase {
    const char* name;
    std::string_view content;
    const char* station; // nullptr: the host name
    bool lineDb;
    const char* message; // a message that must be there (nullptr: none at all)
};

const LineCase kCases[] = {
    {"both keys",
     "[STATION]=LINE1-ST03\r\n[RESULTS_DB]=host=dbhost dbname=line user=station\r\nEND\r\n",
     "LINE1-ST03", true, nullptr},
    {"uri", "[STATION]=ST1\r\n[RESULTS_DB]=postgresql://station@dbhost:5433/line\r\nEND\r\n", "ST1",
     true, nullptr},
    {"local only", "[STATION]=ST2\r\nEND\r\n", "ST2", false, nullptr},
    {"empty station takes the host name", "[STATION]=\r\n[RESULTS_DB]=\r\nEND\r\n", nullptr, false,
     nullptr},
    {"LF line ends and blanks", "  [STATION]=ST4  \n\n[RESULTS_DB]= dbname=line \nEND\n", "ST4",
     true, nullptr},
    {"dashed banner", "----- line -----\r\n[STATION]=ST5\r\nEND\r\n", "ST5", false, nullptr},
    {"lines after END are not read", "[STATION]=ST6\r\nEND\r\n[RESULTS_DB]=dbname=x\r\n", "ST6",
     false, nullptr},
    {"password keyword",
     "[STATION]=ST7\r\n[RESULTS_DB]=host=db dbname=line password=secret\r\nEND\r\n", "ST7", false,
     kLinePasswordRefused},
    {"quoted password", "[RESULTS_DB]=dbname=line password='s e c'\r\nEND\r\n", nullptr, false,
     kLinePasswordRefused},
    {"password in the uri", "[RESULTS_DB]=postgresql://station:secret@dbhost/line\r\nEND\r\n",
     nullptr, false, kLinePasswordRefused},
    {"password as uri parameter", "[RESULTS_DB]=postgres://dbhost/line?password=secret\r\nEND\r\n",
     nullptr, false, kLinePasswordRefused},
    {"empty password still a password", "[RESULTS_DB]=dbname=line password=\r\nEND\r\n", nullptr,
     false, kLinePasswordRefused},
    {"ssl key passphrase", "[RESULTS_DB]=dbname=line sslkey=/k sslpassword=secret\r\nEND\r\n",
     nullptr, false, kLineSslPasswordRefused},
    {"ssl key passphrase in the uri",
     "[RESULTS_DB]=postgresql://dbhost/line?sslpassword=secret\r\nEND\r\n", nullptr, false,
     kLineSslPasswordRefused},
    {"semicolon in a value", "[RESULTS_DB]=dbname=line application_name='a;b'\r\nEND\r\n", nullptr,
     false, "the value of application_name holds a ';'"},
    {"byte order mark", "\xEF\xBB\xBF[STATION]=ST11\r\n[RESULTS_DB]=dbname=line\r\nEND\r\n", "ST11",
     true, nullptr},
    {"not a connection string", "[RESULTS_DB]=host=db dbname\r\nEND\r\n", nullptr, false,
     "is not a connection string"},
    {"unknown option", "[RESULTS_DB]=nosuchoption=1\r\nEND\r\n", nullptr, false,
     "is not a connection string"},
    {"no END", "[STATION]=ST8\r\n[RESULTS_DB]=dbname=line\r\n", nullptr, false,
     "Line.ini damaged: no END line"},
    {"not a key line", "[STATION]=ST9\r\nhost=db\r\nEND\r\n", nullptr, false,
     "Line.ini damaged: line 2 is not a [KEY]=value line"},
    {"key twice", "[RESULTS_DB]=dbname=a\r\n[RESULTS_DB]=dbname=b\r\nEND\r\n", nullptr, false,
     "names [RESULTS_DB] a second time"},
    {"station twice", "[STATION]=A\r\n[STATION]=B\r\nEND\r\n", nullptr, false,
     "Line.ini damaged: line 2 names [STATION] a second time"},
    {"settle twice", "[RESET_SETTLE_MS]=5\r\n[PORT]=P\r\n[RESET_SETTLE_MS]=6\r\nEND\r\n", nullptr,
     false, "Line.ini damaged: line 3 names [RESET_SETTLE_MS] a second time"},
    {"unknown key is only noted", "[STATION]=ST10\r\n[COLOUR]=red\r\nEND\r\n", "ST10", false,
     "unknown key [COLOUR] ignored"},
    {"empty file", "", nullptr, false, "no END line"},
    {"NUL before the connection string", std::string_view("[RESULTS_DB]=\0dbname=x\r\nEND\r\n", 29),
     nullptr, false, "Line.ini damaged: holds a NUL byte"},
};

class LineIniCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineIniCases, ReadsAsLibpqWould) {
    const LineCase& c = GetParam();
    const LineConfig config = ParseLineConfig(c.content);
    EXPECT_EQ(config.strStation, c.station != nullptr ? c.station : HostStationName());
    EXPECT_EQ(config.bLineDb, c.lineDb);
    if (c.message == nullptr) {
        EXPECT_TRUE(config.vecMessages.empty()) << config.vecMessages.front();
    } else {
        bool found = false;
        for (const std::string& text : config.vecMessages) {
            found = found || text.find(c.message) != std::string::npos;
        }
        EXPECT_TRUE(found) << "no message with: " << c.message;
    }
    if (!config.bLineDb) {
        EXPECT_TRUE(config.connOptions.empty()) << "options kept for a line database that is off";
    }
    // Nothing the operator reads may show the password.
    for (const std::string& text : config.vecMessages) {
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Contents, LineIniCases, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return SafeTestName(param.param.name); });

TEST(LineIni, OptionsKeepEveryValueExactly) {
    const LineConfig config = ParseLineConfig(
        "[RESULTS_DB]=host=/run/db dbname='a b\\'c' user=st sslmode=require\r\nEND\r\n");
    ASSERT_TRUE(config.bLineDb);
    const ConnOptions expected{
        {"user", "st"}, {"dbname", "a b'c"}, {"host", "/run/db"}, {"sslmode", "require"}};
    ConnOptions sorted = config.connOptions;
    ConnOptions want = expected;
    std::sort(sorted.begin(), sorted.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);
}

struct SocketCase {
    const char* name;
    std::string_view content;
    const char* port;
    int settleMs;
    const char* message; // nullptr: none at all
};

const SocketCase kSocketCases[] = {
    {"unbound, full wait", "[STATION]=ST1\r\nEND\r\n", "", -1, nullptr},
    {"bound with a settle", "[PORT]= 1-2.3:1.0 \r\n[RESET_SETTLE_MS]=800\r\nEND\r\n", "1-2.3:1.0",
     800, nullptr},
    {"zero settle", "[RESET_SETTLE_MS]=0\r\nEND\r\n", "", 0, nullptr},
    {"empty settle is unset", "[RESET_SETTLE_MS]=\r\nEND\r\n", "", -1, nullptr},
    {"settle not a number", "[RESET_SETTLE_MS]=800ms\r\nEND\r\n", "", -1,
     "[RESET_SETTLE_MS] needs 0 to 600000 milliseconds"},
    {"negative settle", "[RESET_SETTLE_MS]=-5\r\nEND\r\n", "", -1, "needs 0 to 600000"},
    {"settle past the longest wait", "[RESET_SETTLE_MS]=600001\r\nEND\r\n", "", -1,
     "needs 0 to 600000"},
    {"port twice", "[PORT]=SIM-1\r\n[PORT]=SIM-2\r\nEND\r\n", "", -1, "names [PORT] a second time"},
};

class LineIniSocketCases : public ::testing::TestWithParam<SocketCase> {};

TEST_P(LineIniSocketCases, ReadsThePortAndTheResetSettle) {
    const SocketCase& c = GetParam();
    const LineConfig config = ParseLineConfig(c.content);
    EXPECT_EQ(config.strPort, c.port);
    EXPECT_EQ(config.nResetSettleMs, c.settleMs);
    if (c.message == nullptr) {
        EXPECT_TRUE(config.vecMessages.empty()) << config.vecMessages.front();
    } else {
        ASSERT_EQ(config.vecMessages.size(), 1u);
        EXPECT_NE(config.vecMessages[0].find(c.message), std::string::npos)
            << config.vecMessages[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Contents, LineIniSocketCases, ::testing::ValuesIn(kSocketCases),
                         [](const auto& param) { return SafeTestName(param.param.name); });

TEST(LineIni, MissingFileMeansTheDefaults) {
    ScratchDir dir("lineini");
    const LineConfig config = ReadLineConfig(dir.Path());
    EXPECT_EQ(config.strStation, HostStationName());
    EXPECT_FALSE(config.bLineDb);
    EXPECT_TRUE(config.vecMessages.empty());
}

TEST(LineIni, FileThatCannotBeUsedIsDamaged) {
    ScratchDir dir("lineini");
    std::filesystem::create_directories(dir.Path() / "Configs" / "Line.ini"); // a folder
    EXPECT_EQ(ReadLineConfig(dir.Path()).vecMessages.at(0),
              "Line.ini damaged: not a file; results go to the local store only");
    std::filesystem::remove(dir.Path() / "Configs" / "Line.ini");
    {
        std::ofstream file(dir.Path() / "Configs" / "Line.ini", std::ios::binary);
        file << "[STATION]=A\r\n" << std::string(70 * 1024, 'x') << "\r\nEND\r\n";
    }
    EXPECT_NE(ReadLineConfig(dir.Path()).vecMessages.at(0).find("larger than 64 KiB"),
              std::string::npos);
    {
        std::ofstream file(dir.Path() / "Configs" / "Line.ini", std::ios::binary);
        file << "[STATION]=A" << '\0' << "B\r\nEND\r\n";
    }
    EXPECT_NE(ReadLineConfig(dir.Path()).vecMessages.at(0).find("NUL"), std::string::npos);
}

} // namespace
