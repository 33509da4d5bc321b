// kovline's sockets file, its command line, the line's exit code and the round table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/kovline/kovline_options.h"
#include "app/kovline/sockets_file.h"

namespace {

namespace fs = std::filesystem;

// A heading line that is no key and a socket line after END both stand in this text. The size of 2
// below proves that each is passed over without an error.
TEST(SocketsFile, ReadsEverySocketInOrder) {
    std::string error;
    const auto file = ParseSocketsFile("----- line 1 -----\r\n"
                                       "[S1]=1-2.1:1.0 /srv/line/one\r\n"
                                       "[S2]=1-2.2:1.0   socket two  \r\n"
                                       "[AUTOSTART]=1\r\n"
                                       "END\r\n"
                                       "[S3]=after-the-end x\r\n",
                                       "/srv/line", error);
    // The ASSERT forms stop the test here, since the lines below go through file and index the
    // first two sockets.
    ASSERT_TRUE(file) << error;
    ASSERT_EQ(file->vecSockets.size(), 2u);
    EXPECT_EQ(file->vecSockets[0].strName, "S1");
    EXPECT_EQ(file->vecSockets[0].strInstance, "1-2.1:1.0");
    EXPECT_EQ(file->vecSockets[0].folder, "/srv/line/one");
    // A relative folder is the line folder's; blanks inside the folder's name stay.
    EXPECT_EQ(file->vecSockets[1].folder, "/srv/line/socket two");
    EXPECT_TRUE(file->bAutoStart);
}

TEST(SocketsFile, RefusesAListThatIsNotSound) {
    struct Case {
        const char* content;
        const char* reason;
    };
    // Each text breaks one rule. In the folder case the ports A and B differ, so only the folders
    // can clash: under /srv, "a" and "./a" both come to /srv/a. The ports port-a and PORT-A clash
    // because case is ignored, and the error gives the port as the second line wrote it.
    const Case cases[] = {
        {"[S1]=A a\r\n", "no END line"},
        {"END\r\n", "lists no socket"},
        {"[S1]=A\r\nEND\r\n", "needs a port and a folder"},
        {"S1=A a\r\nEND\r\n", "is not a [KEY]=value line"},
        {"[S1]=A a\r\n[S1]=B b\r\nEND\r\n", "names [S1] a second time"},
        // Two stations on one port or in one folder would take each other's panels or records.
        {"[S1]=port-a a\r\n[S2]=PORT-A b\r\nEND\r\n", "port PORT-A is another socket's too"},
        {"[S1]=A a\r\n[S2]=B ./a\r\nEND\r\n", "is another socket's too"},
        {"[SOCKET]=A a\r\nEND\r\n", "unknown key [SOCKET]"},
        {"[S1]=A a\r\n[AUTOSTART]=yes\r\nEND\r\n", "[AUTOSTART] is 0 or 1"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so a reason left by the case before cannot satisfy the
        // search.
        std::string error;
        EXPECT_FALSE(ParseSocketsFile(c.content, "/srv", error)) << c.content;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.content << ": " << error;
    }
}

TEST(SocketsFile, RelativeFoldersAreTheLineFoldersAndMustExist) {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder.
    const fs::path line =
        fs::temp_directory_path() / ("kovline-test-" + std::to_string(::getpid()));
    fs::create_directories(line / "Configs");
    fs::create_directories(line / "socket1");
    // The unnamed stream is destroyed at the end of this statement, which writes the text out and
    // closes the file before it is read.
    std::ofstream(line / "Configs" / "Sockets.ini") << "[S1]=A socket1\r\nEND\r\n";
    std::string error;
    // The line folder is the one above Configs, so "socket1" becomes line/socket1 and not
    // line/Configs/socket1.
    const auto file = ReadSocketsFile(line / "Configs" / "Sockets.ini", error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->vecSockets[0].folder, line / "socket1");

    // Opening the file again cuts the old text. The new line is well formed, but no folder socket9
    // was made, so it is the look at the disk that refuses it and names the socket.
    std::ofstream(line / "Configs" / "Sockets.ini") << "[S1]=A socket9\r\nEND\r\n";
    EXPECT_FALSE(ReadSocketsFile(line / "Configs" / "Sockets.ini", error));
    EXPECT_NE(error.find("S1's folder"), std::string::npos) << error;
    // A folder given in place of the file has to be refused as well.
    EXPECT_FALSE(ReadSocketsFile(line / "Configs", error));
    fs::remove_all(line);
}

TEST(KovlineOptions, BothFormsAndTheirRefusals) {
    std::string error;
    const auto windows = ParseKovlineOptions({"Configs/Sockets.ini"}, error);
    ASSERT_TRUE(windows) << error;
    EXPECT_FALSE(windows->bConsole);
    EXPECT_EQ(windows->strFile, "Configs/Sockets.ini");

    const auto console = ParseKovlineOptions(
        {"--console", "S.ini", "--runs", "5", "--barcode", "PNL", "--wait-device", "3"}, error);
    ASSERT_TRUE(console) << error;
    EXPECT_TRUE(console->bConsole);
    EXPECT_EQ(console->nRuns, 5);
    EXPECT_EQ(console->strBarcodePrefix, "PNL");
    EXPECT_EQ(console->nWaitDeviceSeconds, 3);

    // The refusals cover a missing file, a second file, a count below 1, a barcode prefix of 15
    // characters, an option without its value and an unknown option.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {},
             {"--console"},
             {"a.ini", "b.ini"},
             {"a.ini", "--runs", "2"}, // rounds are the console's
             {"--console", "a.ini", "--runs", "0"},
             {"--console", "a.ini", "--barcode", std::string(15, 'P')},
             {"--console", "a.ini", "--wait-device"},
             {"--console", "a.ini", "--gui"}}) {
        // The first case is an empty list, on which back() would be undefined, hence the check
        // before the message.
        EXPECT_FALSE(ParseKovlineOptions(bad, error)) << (bad.empty() ? "" : bad.back());
        EXPECT_FALSE(error.empty());
    }
}

// The codes are combined two at a time, so the order of the arguments must not matter, and 0 must
// leave the other code standing.
TEST(KovlineExitCode, TheWorstSocketDecides) {
    EXPECT_EQ(WorseExitCode(0, 1), 1);
    EXPECT_EQ(WorseExitCode(1, 0), 1);
    EXPECT_EQ(WorseExitCode(1, 2), 2);
    // A panel without its record weighs most of kovrun's codes.
    EXPECT_EQ(WorseExitCode(3, 2), 3);
    EXPECT_EQ(WorseExitCode(2, 3), 3);
    EXPECT_EQ(WorseExitCode(3, 128), 128);
}

TEST(KovlineRoundTable, ColumnsLineUpAndEmptyCellsShowADash) {
    // Each column but the last is as wide as its longest cell or heading, plus two blanks. The NG
    // text has 32 characters, so its column takes 34, while Barcode takes 7 + 2 = 9 from its
    // heading.
    const std::string table =
        FormatRoundTable(2, {{"S1", "SIM-1", "P-S1-2", "OK", "", "/l/1.csv"},
                             {"S3", "SIM-3", "", "NG", "OS Test 1: Rx Open 5 Line Error!", ""}});
    EXPECT_EQ(table,
              "Round 2\n"
              "  Socket  Port   Barcode  Verdict  First NG step                     Log\n"
              "  S1      SIM-1  P-S1-2   OK       -                                 /l/1.csv\n"
              "  S3      SIM-3  -        NG       OS Test 1: Rx Open 5 Line Error!  -\n");
}

} // namespace
