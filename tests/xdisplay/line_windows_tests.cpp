// kovline on a real X display: one station window per socket, tiled, each caption naming its
// socket and port, each window showing only its own controller's run; a window that dies is
// started again and the event said; kovline's end closes the windows.
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/e2e_harness.h"
#include "../window/window_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using window_test::WaitUntil;

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// "x y width height" of the visible windows whose name matches, as xdotool sees them.
std::vector<std::string> WindowsNamed(const std::string& pattern) {
    std::vector<std::string> found;
    const std::string ids = Shell("xdotool search --onlyvisible --name '" + pattern + "'");
    std::size_t at = 0;
    while (at < ids.size()) {
        const std::size_t end = ids.find('\n', at);
        const std::string id = ids.substr(at, end - at);
        at = end == std::string::npos ? ids.size() : end + 1;
        if (!id.empty())
            found.push_back(id);
    }
    return found;
}

void SaveShot(const std::string& name) {
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const std::string dir = window_test::ArtefactDir() + "/xdisplay";
    fs::create_directories(dir);
    ASSERT_TRUE(screen.save(QString::fromStdString(dir + "/" + name + ".png"), "PNG"));
    if (const char* shots = std::getenv("KOV_SHOTS_DIR"); shots != nullptr && *shots != '\0') {
        fs::create_directories(shots);
        screen.save(QString::fromStdString(std::string(shots) + "/" + name + ".png"), "PNG");
    }
}

std::string WithInstance(const std::string& scenario, const std::string& usb) {
    std::string text = e2e::ReadText(e2e::SourceDir() + "/sim/scenarios/" + scenario + ".json");
    const std::regex given(R"("usb"\s*:\s*\{[^}]*\})");
    if (std::regex_search(text, given))
        return std::regex_replace(text, given, "\"usb\": " + usb);
    return text.replace(text.find('{'), 1, "{\"usb\": " + usb + ",");
}

TEST(LineWindows, TwoSocketsSideBySideEachShowItsOwnController) {
    const std::string root = e2e::MakeTempDir("line-windows");
    const std::string simDir = root + "/sim";
    fs::create_directories(simDir);
    fs::permissions(simDir, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root + "/Configs");
    // Two controllers of different products on one bus: socket 1 a healthy panel, socket 2
    // a panel with an open Rx line.
    const std::string usb[] = {R"({"vid": 11079, "pid": 12304, "instance": "FIXTURE-A"})",
                               R"({"vid": 11084, "pid": 257, "instance": "FIXTURE-B"})"};
    const std::string scenarios[] = {"default", "open_line"};
    e2e::Process sims[2];
    for (int s = 0; s < 2; ++s) {
        const std::string file = root + "/scenario" + std::to_string(s + 1) + ".json";
        std::ofstream(file) << WithInstance(scenarios[s], usb[s]);
        ASSERT_TRUE(sims[s].Start(e2e::BinaryDir() + "/bin/kovsim",
                                  {"--scenario", file, "--sim-dir", simDir}, {},
                                  root + "/kovsim" + std::to_string(s + 1) + ".out"));
        ASSERT_TRUE(sims[s].WaitForOutput("ready ", 5s));
        // No barcode dialog: the runs go on without an operator at the keyboard.
        e2e::MakeStationFolder(root + "/socket" + std::to_string(s + 1), {{"BARCODE", "0"}}, false);
    }
    std::ofstream(root + "/Configs/Sockets.ini")
        << "[S1]=FIXTURE-A socket1\r\n[S2]=FIXTURE-B socket2\r\n[AUTOSTART]=1\r\nEND\r\n";

    e2e::Process line;
    ASSERT_TRUE(line.Start(e2e::BinaryDir() + "/bin/kovline", {root + "/Configs/Sockets.ini"},
                           {"DEVGATE_SIM_DIR=" + simDir, "QT_QPA_PLATFORM=xcb"},
                           root + "/kovline.out"));
    // [AUTOSTART]: each socket runs its panel as its controller is identified.
    const auto logsDone = [&] {
        return e2e::CsvLogsIn(root + "/socket1/Log").size() == 1 &&
               e2e::CsvLogsIn(root + "/socket2/Log").size() == 1;
    };
    ASSERT_TRUE(WaitUntil(logsDone, 60s)) << line.Output();
    const auto s1 = WindowsNamed("KovAutoTool, v1.2.0 - S1 \\(port FIXTURE-A\\)");
    const auto s2 = WindowsNamed("KovAutoTool, v1.2.0 - S2 \\(port FIXTURE-B\\)");
    ASSERT_EQ(s1.size(), 1u) << Shell("xdotool search --onlyvisible --name KovAutoTool");
    ASSERT_EQ(s2.size(), 1u);
    // Tiled: side by side, each on its own half of the screen.
    const std::string left = Shell("xdotool getwindowgeometry " + s1[0]);
    const std::string right = Shell("xdotool getwindowgeometry " + s2[0]);
    std::smatch where;
    ASSERT_TRUE(std::regex_search(left, where, std::regex(R"(Position: (\d+),(\d+))"))) << left;
    const int leftX = std::stoi(where[1]);
    ASSERT_TRUE(std::regex_search(right, where, std::regex(R"(Position: (\d+),(\d+))"))) << right;
    const int rightX = std::stoi(where[1]);
    EXPECT_LT(leftX, 960) << left;
    EXPECT_GE(rightX, 960) << right;
    // Each station saw its own controller only, and judged its own panel.
    for (int s = 0; s < 2; ++s) {
        const std::string folder = root + "/socket" + std::to_string(s + 1);
        const std::string said =
            e2e::ReadText(folder + "/Log/kovline-window.out") +
            (fs::exists(folder + "/Log/trace.log") ? e2e::ReadText(folder + "/Log/trace.log")
                                                   : std::string());
        const std::string own = s == 0 ? "FIXTURE-A" : "FIXTURE-B";
        const std::string other = s == 0 ? "FIXTURE-B" : "FIXTURE-A";
        EXPECT_NE(said.find(": " + own), std::string::npos) << said;
        EXPECT_EQ(said.find(other), std::string::npos) << said;
        const std::string log = e2e::CsvLogsIn(folder + "/Log").front();
        EXPECT_NE(log.find(s == 0 ? "_OK.csv" : "_NG.csv"), std::string::npos) << log;
    }
    // The verdicts have been painted by now.
    std::this_thread::sleep_for(1s);
    SaveShot("line-two-sockets");

    // Socket 2's window dies: kovline says so and starts it again; socket 1's stays.
    std::smatch pid;
    const std::string started = line.Output();
    ASSERT_TRUE(std::regex_search(
        started, pid, std::regex(R"(S2 started \(port FIXTURE-B, folder \S+, pid (\d+)\))")))
        << started;
    ASSERT_EQ(::kill(std::stoi(pid[1]), SIGKILL), 0);
    EXPECT_TRUE(
        line.WaitForOutput("S2 (port FIXTURE-B) ended (signal 9); starting it again in 1 s", 10s))
        << line.Output();
    EXPECT_TRUE(line.WaitForOutput("S2 started again (pid ", 10s)) << line.Output();
    EXPECT_TRUE(WaitUntil(
        [] { return WindowsNamed("KovAutoTool, v1.2.0 - S2 \\(port FIXTURE-B\\)").size() == 1; },
        20s));
    EXPECT_EQ(WindowsNamed("KovAutoTool, v1.2.0 - S1 \\(port FIXTURE-A\\)"), s1);

    // kovline's end closes every window in order.
    line.Stop();
    EXPECT_TRUE(WaitUntil([] { return WindowsNamed("KovAutoTool, v1.2.0 - S").empty(); }, 20s));
    for (auto& sim : sims)
        sim.Stop();
    if (!HasFailure())
        e2e::RemoveTree(root);
}

} // namespace
