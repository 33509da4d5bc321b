// Several sockets on one station PC: four kovsims with four instance texts on one bus, four
// socket folders, kovline running kovrun per socket side by side. A fault in one socket fails
// that socket only, a controller pulled mid-run ends that socket's run only, and each socket's
// log, store record and trace name its own controller and socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "results/results_reader.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kSockets = 4;

// A scenario of sim/scenarios as the controller of another port: its instance text replaced
// or, where the file leaves it at the default, added.
std::string ScenarioOnPort(const std::string& name, const std::string& instance) {
    std::string text = e2e::ReadText(e2e::SourceDir() + "/sim/scenarios/" + name + ".json");
    const std::regex given(R"("instance"\s*:\s*"[^"]*")");
    if (std::regex_search(text, given)) {
        return std::regex_replace(text, given, "\"instance\": \"" + instance + "\"");
    }
    return text.replace(text.find('{'), 1, "{\"usb\": {\"instance\": \"" + instance + "\"},");
}

std::string Instance(int socket) {
    return "LINE-PORT-" + std::to_string(socket);
}

class Line : public ::testing::Test {
protected:
    void SetUp() override {
        root = e2e::MakeTempDir("line");
        ASSERT_FALSE(root.empty());
        simDir = root + "/sim";
        fs::create_directories(simDir);
        fs::permissions(simDir, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(root + "/Configs");
    }
    void TearDown() override {
        for (auto& sim : sims)
            sim->Stop();
        if (HasFailure()) {
            std::printf("--- kovline ---\n%s\n", kovline.Output().c_str());
            for (int s = 1; s <= kSockets; ++s)
                std::printf("--- socket %d ---\n%s\n", s, SocketOutput(s).c_str());
        }
        e2e::RemoveTree(root);
    }

    // scenarios[i]: the scenario of socket i + 1's controller.
    void StartLine(const std::vector<std::string>& scenarios) {
        std::string sockets;
        for (int s = 1; s <= kSockets; ++s) {
            const std::string file = root + "/scenario" + std::to_string(s) + ".json";
            std::ofstream(file) << ScenarioOnPort(scenarios[s - 1], Instance(s));
            sims.push_back(std::make_unique<e2e::Process>());
            ASSERT_TRUE(sims.back()->Start(e2e::BinaryDir() + "/bin/kovsim",
                                           {"--scenario", file, "--sim-dir", simDir}, {},
                                           root + "/kovsim" + std::to_string(s) + ".out"));
            ASSERT_TRUE(sims.back()->WaitForOutput("ready ", 5s));
            e2e::MakeStationFolder(Folder(s), {}, false);
            std::ofstream(Folder(s) + "/Configs/Line.ini")
                << "[STATION]=LINE1-S" << s << "\r\nEND\r\n";
            sockets += "[S" + std::to_string(s) + "]=" + Instance(s) + " socket" +
                       std::to_string(s) + "\r\n";
        }
        std::ofstream(root + "/Configs/Sockets.ini") << sockets << "END\r\n";
    }

    std::optional<int> RunKovline(int rounds) {
        if (!kovline.Start(e2e::BinaryDir() + "/bin/kovline",
                           {"--console", root + "/Configs/Sockets.ini", "--runs",
                            std::to_string(rounds), "--barcode", "PNL", "--wait-device", "5"},
                           {"DEVGATE_SIM_DIR=" + simDir}, root + "/kovline.out",
                           root + "/kovline.err"))
            return std::nullopt;
        return kovline.Wait(240s);
    }

    std::string Folder(int socket) const { return root + "/socket" + std::to_string(socket); }

    // What the socket's station said: its kovrun output, and its trace file where it keeps one.
    std::string SocketOutput(int socket) const {
        const std::string log = Folder(socket) + "/Log/";
        std::string text;
        for (const char* name : {"kovline-kovrun.out", "trace.log"})
            if (fs::exists(log + name))
                text += e2e::ReadText(log + name);
        return text;
    }

    // The table row of a socket in a round: "S2  LINE-PORT-2  PNL-S2-1  OK  -  /...csv".
    std::vector<std::string> Row(int round, int socket) const {
        const std::string out = kovline.Output();
        const std::size_t table = out.find("Round " + std::to_string(round) + "\n");
        if (table == std::string::npos)
            return {};
        const std::string start = "\n  S" + std::to_string(socket) + "  ";
        const std::size_t at = out.find(start, table);
        if (at == std::string::npos)
            return {};
        const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        std::vector<std::string> cells;
        // Cells are separated by two or more blanks.
        const std::regex cell(R"(\S+(?: \S+)*)");
        for (auto it = std::sregex_iterator(line.begin(), line.end(), cell);
             it != std::sregex_iterator(); ++it)
            cells.push_back(it->str());
        return cells;
    }

    std::vector<RunRow> StoredRuns(int socket) const {
        std::string error;
        auto reader = ResultsReader::OpenLocal(Folder(socket) + "/Log/results.sqlite", error);
        std::vector<RunRow> runs;
        if (!reader) {
            ADD_FAILURE() << error;
            return runs;
        }
        EXPECT_TRUE(reader->ForEachRun(
            {}, [&](const RunRow& row) { runs.push_back(row); }, error))
            << error;
        return runs;
    }

    // Each socket's station saw its own controller and no other.
    void ExpectEachSocketSawOnlyItsController() const {
        for (int s = 1; s <= kSockets; ++s) {
            const std::string said = SocketOutput(s);
            EXPECT_NE(said.find("Bound to port " + Instance(s)), std::string::npos) << s;
            EXPECT_NE(said.find(": " + Instance(s)), std::string::npos) << s;
            for (int other = 1; other <= kSockets; ++other) {
                if (other != s) {
                    EXPECT_EQ(said.find(Instance(other)), std::string::npos)
                        << "socket " << s << " saw socket " << other << "'s controller";
                }
            }
        }
    }

    std::string root, simDir;
    std::vector<std::unique_ptr<e2e::Process>> sims;
    e2e::Process kovline;
};

TEST_F(Line, AFaultInSocketThreeFailsSocketThreeOnly) {
    StartLine({"default", "default", "open_line", "default"});
    const std::optional<int> code = RunKovline(2);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1); // the worst socket's: NG
    for (int round = 1; round <= 2; ++round) {
        for (int s = 1; s <= kSockets; ++s) {
            SCOPED_TRACE("round " + std::to_string(round) + ", socket " + std::to_string(s));
            const std::vector<std::string> row = Row(round, s);
            ASSERT_EQ(row.size(), 6u) << kovline.Output();
            EXPECT_EQ(row[1], Instance(s));
            EXPECT_EQ(row[2], "PNL-S" + std::to_string(s) + "-" + std::to_string(round));
            EXPECT_EQ(row[3], s == 3 ? "NG" : "OK");
            EXPECT_EQ(row[4], s == 3 ? "OS Test 1: Rx Open 5 Line Error!" : "-");
            // The log is the socket's own, in its own folder, named after its own panel.
            EXPECT_EQ(row[5].rfind(Folder(s) + "/Log/", 0), 0u) << row[5];
            EXPECT_NE(row[5].find(row[2] + (s == 3 ? "_NG" : "_OK")), std::string::npos);
        }
    }
    for (int s = 1; s <= kSockets; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        const std::vector<RunRow> runs = StoredRuns(s);
        ASSERT_EQ(runs.size(), 2u);
        for (std::size_t r = 0; r < runs.size(); ++r) {
            EXPECT_EQ(runs[r].strStation, "LINE1-S" + std::to_string(s));
            EXPECT_EQ(runs[r].strSocket, Instance(s));
            EXPECT_EQ(runs[r].strBarcode,
                      "PNL-S" + std::to_string(s) + "-" + std::to_string(r + 1));
            EXPECT_EQ(runs[r].strVerdict, s == 3 ? "NG" : "OK");
        }
        EXPECT_EQ(e2e::CsvLogsIn(Folder(s) + "/Log").size(), 2u);
    }
    ExpectEachSocketSawOnlyItsController();
}

TEST_F(Line, PullingSocketTwosControllerMidRunEndsSocketTwosRunOnly) {
    // Socket 2's controller leaves the bus during preprocessing and does not come back.
    StartLine({"default", "unplug_forever", "default", "default"});
    const std::optional<int> code = RunKovline(1);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    for (int s = 1; s <= kSockets; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        const std::vector<std::string> row = Row(1, s);
        ASSERT_EQ(row.size(), 6u) << kovline.Output();
        EXPECT_EQ(row[3], s == 2 ? "NG" : "OK");
        if (s == 2) {
            EXPECT_NE(row[4], "-");
            EXPECT_EQ(row[4].rfind("Preprocessing", 0), 0u) << row[4];
        }
        const std::vector<RunRow> runs = StoredRuns(s);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].strVerdict, s == 2 ? "NG" : "OK");
        EXPECT_EQ(runs[0].strSocket, Instance(s));
    }
    ExpectEachSocketSawOnlyItsController();
}

// A station started without --port takes [PORT] of its Line.ini; --port wins over it, and is
// taken as the library compares it (blanks cut, upper-cased).
TEST_F(Line, PortOfLineIniBindsAndTheOptionWins) {
    StartLine({"default", "open_line", "default", "default"});
    std::ofstream(Folder(1) + "/Configs/Line.ini")
        << "[STATION]=LINE1-S1\r\n[PORT]=" << Instance(2) << "\r\nEND\r\n";
    struct Case {
        std::vector<std::string> port;
        int code;
        std::string seen;
    };
    for (const Case& c :
         {Case{{}, 1, Instance(2)}, Case{{"--port", " line-port-3"}, 0, Instance(3)}}) {
        SCOPED_TRACE(c.seen);
        e2e::Process kovrun;
        // --verbose: the station's trace (the notices naming the controller) joins the output.
        std::vector<std::string> args{"--dir", Folder(1), "--barcode", "PORT-CHECK", "--verbose"};
        args.insert(args.end(), c.port.begin(), c.port.end());
        ASSERT_TRUE(kovrun.Start(e2e::BinaryDir() + "/bin/kovrun", args,
                                 {"DEVGATE_SIM_DIR=" + simDir},
                                 root + "/kovrun-" + c.seen + ".out"));
        EXPECT_EQ(kovrun.Wait(120s), c.code) << kovrun.Output();
        const std::string said = kovrun.Output();
        EXPECT_NE(said.find(" : " + c.seen), std::string::npos) << said;
        EXPECT_NE(said.find("kovrun: bound to port " + c.seen), std::string::npos) << said;
        for (int other = 1; other <= kSockets; ++other) {
            if (Instance(other) != c.seen) {
                EXPECT_EQ(said.find(": " + Instance(other)), std::string::npos) << other;
            }
        }
    }
}

// [RESET_SETTLE_MS]: the reset wait ends once the controller is back and settled, long before
// [FWRESETWAIT] (5 s here) has passed, and the run passes.
TEST_F(Line, ResetSettleEndsTheResetWaitOnceTheControllerIsBack) {
    StartLine({"default", "default", "default", "default"});
    std::ofstream(Folder(1) + "/Configs/Line.ini")
        << "[STATION]=LINE1-S1\r\n[RESET_SETTLE_MS]=300\r\nEND\r\n";
    e2e::Process kovrun;
    ASSERT_TRUE(kovrun.Start(e2e::BinaryDir() + "/bin/kovrun",
                             {"--dir", Folder(1), "--port", Instance(1), "--barcode", "SETTLE"},
                             {"DEVGATE_SIM_DIR=" + simDir}, root + "/kovrun.out"));
    EXPECT_EQ(kovrun.Wait(120s), 0) << kovrun.Output();
    const std::string said = kovrun.Output();
    EXPECT_NE(said.find("[RESET_SETTLE_MS] 300: the firmware-reset wait ends that long after the "
                        "controller is back"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("  1  Reset F/W                  OK"), std::string::npos) << said;
    // The label counts a dot a second: the full wait would reach five.
    EXPECT_EQ(said.find("FW Reset Wait....."), std::string::npos) << said;
}

} // namespace
