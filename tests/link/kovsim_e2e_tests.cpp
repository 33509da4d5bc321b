// The USB protocol and the acquisition against kovsim: identify the controller as the
// station does after a device notice, then read one frame per scan mode and compare it
// with the maps the scenario describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "config/test_config.h"
#include "devgate/devgate.h"
#include "link/acquisition.h"
#include "link/records.h"
#include "link/usb_protocol.h"
#include "link_fixture.h"
#include "station_model/station_clock.h"

namespace linktest {
namespace {

constexpr int kX = 24; // not square, so that a row/column mix-up shows
constexpr int kY = 15;

// One scan mode's node map as the scenario file states it, and the values it implies.
struct FrameSpec {
    // Without an explicitMap a node's value is this base plus the offsets of its column, its row
    // and the node itself.
    int base = 0;
    // Keyed by column x; tx is keyed by row y, and nodes by y * kX + x.
    std::map<int, int> rx;
    std::map<int, int> tx;
    std::map<int, int> nodes;
    // When set, it holds kX * kY values in node order and replaces base and offsets, both in Value
    // and in Json.
    std::optional<std::vector<int>> explicitMap;

    // In the "single" map (23, 14) is node 359 and gives 5000 - 30 + 77 + 31 = 5078. A key missing
    // from a map adds 0.
    int Value(int x, int y) const {
        const int node = y * kX + x;
        if (explicitMap)
            return (*explicitMap)[static_cast<std::size_t>(node)];
        auto offset = [](const std::map<int, int>& offsets, int key) {
            const auto found = offsets.find(key);
            return found == offsets.end() ? 0 : found->second;
        };
        return base + offset(rx, x) + offset(tx, y) + offset(nodes, node);
    }

    // Writes out the same fields that Value computes from, so the simulator's input and the
    // expected frame cannot drift apart. Noise is 0 because ExpectFrame compares exactly.
    std::string Json() const {
        std::ostringstream out;
        auto object = [&out](const std::map<int, int>& offsets) {
            out << "{";
            // Empty before the first member and a comma from then on, since JSON allows no
            // trailing comma. The keys are numbers here but need quotes as JSON names.
            const char* separator = "";
            for (const auto& [key, value] : offsets) {
                out << separator << "\"" << key << "\": " << value;
                separator = ", ";
            }
            out << "}";
        };
        out << "{\"noise\": 0, ";
        if (explicitMap) {
            out << "\"map\": [";
            for (std::size_t i = 0; i < explicitMap->size(); ++i)
                out << (i ? ", " : "") << (*explicitMap)[i];
            out << "]}";
            return out.str();
        }
        out << "\"base\": " << base << ", \"rx\": ";
        object(rx);
        out << ", \"tx\": ";
        object(tx);
        out << ", \"nodes\": ";
        object(nodes);
        out << "}";
        return out.str();
    }
};

std::map<std::string, FrameSpec> Frames() {
    std::map<std::string, FrameSpec> frames;
    // The offset on node 5 takes it below zero, 5000 - 6000 = -1000, so the sign has to survive
    // the transfer.
    frames["single"] = {5000, {{0, 10}, {23, -30}}, {{14, 77}}, {{5, -6000}, {359, 31}}, {}};
    // 37 and 2000 share no factor, so the 360 values all differ and a node stored in the wrong
    // place shows. They rise from -1000 at node 0 to 998 at node 54, then wrap to -965 at node 55.
    std::vector<int> diff(kX * kY);
    for (int node = 0; node < kX * kY; ++node)
        diff[static_cast<std::size_t>(node)] = (node * 37) % 2000 - 1000;
    frames["diff"] = {0, {}, {}, {}, diff};
    // Columns and rows get slopes of different size and sign, so exchanged axes change the values:
    // (23, 14) is 3000 + 69 - 70 = 2999.
    FrameSpec tdm{3000, {}, {}, {}, {}};
    for (int x = 0; x < kX; ++x)
        tdm.rx[x] = 3 * x;
    for (int y = 0; y < kY; ++y)
        tdm.tx[y] = -5 * y;
    frames["tdm"] = tdm;
    // Expected for scan mode 1 when the product and setting choose test mode 3. Its base differs
    // from the other maps, so a wrong choice of mode cannot pass.
    frames["single3"] = {1234, {{7, 700}}, {{2, -2}}, {}, {}};
    return frames;
}

// A kovsim process serving one scenario; stopped (SIGTERM, then SIGKILL) on destruction.
class Kovsim {
public:
    // Starts the process and waits up to 10 s for its first line of output. A failed start is not
    // reported from here, so callers must check Ready() before they go on.
    Kovsim(const std::string& scenarioPath, const std::string& simFolder) {
        const char* binaryDir = std::getenv("KOV_BINARY_DIR");
        const std::string program = std::string(binaryDir ? binaryDir : ".") + "/bin/kovsim";
        int out[2];
        if (::pipe(out) != 0)
            return;
        // The child sends its standard output into the pipe and becomes kovsim. If execl returns,
        // the start has failed, and _exit ends the child without running the exit handlers copied
        // from the test process.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(program.c_str(), program.c_str(), "--scenario", scenarioPath.c_str(),
                    "--sim-dir", simFolder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Wait (bounded) for "ready <socket>".
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The line may arrive in pieces, so chunks are gathered until a line break or the
        // deadline.
        while (text.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd fd{out[0], POLLIN, 0};
            // poll returns after 100 ms at the latest, so the deadline is looked at again even
            // when nothing arrives.
            if (::poll(&fd, 1, 100) <= 0)
                continue;
            char chunk[256];
            const ssize_t got = ::read(out[0], chunk, sizeof chunk);
            // 0 means end of file. The parent has closed its own write end, so a child that exits
            // early closes the last one and the wait ends then, not after 10 s.
            if (got <= 0)
                break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        readyLine_ = text.substr(0, text.find('\n'));
    }

    ~Kovsim() {
        // pid_ is -1 when pipe or fork failed. The guard matters, as kill with -1 would signal
        // every process this user may signal.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        // Fifty looks 20 ms apart give the process about a second to end after SIGTERM. waitpid
        // also collects it, so no zombie is left behind.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // Searching backwards from position 0 tests the prefix alone. The empty line of a failed start
    // gives false.
    bool Ready() const { return readyLine_.rfind("ready ", 0) == 0; }
    const std::string& ReadyLine() const { return readyLine_; }

private:
    pid_t pid_ = -1;
    std::string readyLine_;
};

class KovsimTest : public LinkTest {
protected:
    void SetUp() override {
        // The base comes first, so that the clock and pump chosen below have the last word.
        LinkTest::SetUp();
        // Real pauses and the plain pump: nothing here waits long against kovsim.
        SetStationClock({});
        SetMessagePump(nullptr);
        scenarioFolder_ = SimFolder() + "-scenarios";
        std::filesystem::create_directories(scenarioFolder_);
    }

    void TearDown() override {
        LinkTest::TearDown();
        std::error_code ignored;
        // With an error_code a failed removal does not throw and cannot fail the test.
        std::filesystem::remove_all(scenarioFolder_, ignored);
    }

    // faults: the members of the scenario's "faults" object, if any.
    std::string WriteScenario(std::uint16_t pid, bool newFirmware, int modeForm,
                              const std::string& faults = "") {
        // The faults text goes between the braces as it stands, so it must be comma-separated JSON
        // members. Without newFirmware, ver_ex is null. The version, panel and params values are
        // matched by literals in the tests, so change both together.
        std::ostringstream json;
        json << "{\n  \"faults\": {" << faults << "},\n  \"usb\": {\"vid\": " << kTestVid
             << ", \"pid\": " << pid << ", \"instance\": \"LINK-E2E\", \"mode_form\": " << modeForm
             << "},\n"
             << "  \"mode\": \"rom\",\n"
             << "  \"versions\": {\"ver1\": [75, 84, 67, 20, 18, 52, " << (newFirmware ? 21 : 20)
             << ", 3], \"ver_ex\": "
             << (newFirmware ? "[75, 84, 67, 20, 0, 0, 18, 52, 2, 1, 0, 1, 0, 3]" : "null")
             << ", \"boot\": [75, 66, 76, 68, 1, 1, 2, 0], \"two_chip\": false},\n"
             << "  \"panel\": {\"x\": " << kX << ", \"y\": " << kY
             << ", \"x_master\": 0, \"params\": [9, 8, 7, 6]},\n  \"frames\": {";
        const char* separator = "";
        for (const auto& [name, spec] : Frames()) {
            json << separator << "\n    \"" << name << "\": " << spec.Json();
            separator = ",";
        }
        json << "\n  }\n}\n";
        const std::string path = scenarioFolder_ + "/scenario.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before kovsim is started with its path.
        std::ofstream(path) << json.str();
        return path;
    }

    // Opens the simulated controller as the station does after a device notice.
    void OpenController(std::uint16_t pid) {
        // The lock covers the whole reset, set and open sequence. A failed ASSERT below returns
        // from this helper only; the calling test goes on.
        std::lock_guard lock(ExchangeMutex());
        DG_ResetVID();
        DG_ResetPID();
        DG_SetVID(kTestVid);
        DG_SetPID(pid);
        ASSERT_EQ(DG_OpenNoHWnd(nullptr, 0, nullptr, 0), 1);
        ASSERT_EQ(DG_GetPID(), pid);
    }

    void ExpectFrame(const FrameSpec& spec, const char* name) {
        SCOPED_TRACE(name);
        int wrong = 0;
        for (int y = 0; y < kY; ++y) {
            for (int x = 0; x < kX; ++x) {
                const int got = ext_nRawFrame[static_cast<std::size_t>(y * kX + x)];
                // wrong is raised only on a mismatch, thanks to the short circuit. The first five
                // are printed and the rest just counted, so a shifted frame does not flood the
                // log.
                if (got != spec.Value(x, y) && ++wrong <= 5)
                    ADD_FAILURE() << "node (" << x << ", " << y << "): " << got << " instead of "
                                  << spec.Value(x, y);
            }
        }
        EXPECT_EQ(wrong, 0);
        // Relies on Acquire having zeroed the map: node 360 is the first one outside the panel.
        EXPECT_EQ(ext_nRawFrame[kX * kY], 0) << "nothing past X x Y";
    }

    // Reads a scan mode as preprocessing does: first with option 1, then with option 0.
    void Acquire(LinkContext& link, int scanMode, bool waitVariant) {
        // Cleared before both reads, so what ExpectFrame sees must come from the second one and
        // not be left over from the first.
        ext_nRawFrame.fill(0);
        AcquireFrames(link, 1, waitVariant, scanMode);
        ext_nRawFrame.fill(0);
        AcquireFrames(link, 0, waitVariant, scanMode);
    }

    std::string scenarioFolder_;
};

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(KovsimTest, IdentifiesAndReadsEveryScanMode) {
    const std::uint16_t pid = 0x3010;
    // The scenario file is written while the arguments are evaluated, before the process starts.
    // sim is a local, so it is stopped before TearDown removes the folder.
    Kovsim sim(WriteScenario(pid, true, 211), SimFolder());
    ASSERT_TRUE(sim.Ready()) << "kovsim said: " << sim.ReadyLine();
    OpenController(pid);

    LinkContext link;
    ASSERT_EQ(GetDeviceMode(link, 0), 1);
    EXPECT_EQ(link.nMode, 1);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    EXPECT_EQ(ext_stPanelInfo.strStatus, "Test Ready");
    EXPECT_TRUE(NotifyHostOs());
    ASSERT_TRUE(ReadFwVersion());
    EXPECT_EQ(ext_stPanelInfo.strFwVersion, "KTC20_12.34_2.1.0_1.0.3");
    EXPECT_EQ(ext_stPanelInfo.strBootVersion, "KBLD_01_v1.2.0");
    EXPECT_FALSE(ext_stPanelInfo.bTwoChip);
    EXPECT_TRUE(WaitsForReply());
    // Has to come before the Acquire calls, which read a panel of the size stored here.
    GetPanelInfo();
    EXPECT_EQ(ext_stPanelInfo.nXSize, kX);
    EXPECT_EQ(ext_stPanelInfo.nYSize, kY);
    EXPECT_EQ(ext_stPanelInfo.nPanelParams, (std::array<int, 4>{9, 8, 7, 6}));

    const auto frames = Frames();
    ext_stConfig.nOS_TEST_WAIT = 3;
    // The product identifier is below 0x4000, so scan mode 1 stays in test mode 1 and the "single"
    // map is expected, not "single3".
    Acquire(link, 1, false);
    ExpectFrame(frames.at("single"), "single");
    Acquire(link, 2, true);
    ExpectFrame(frames.at("diff"), "diff");
    Acquire(link, 3, false);
    ExpectFrame(frames.at("tdm"), "tdm");
    EXPECT_EQ(SetTestMode(0, 1), 1);

    EXPECT_TRUE(operator_.Messages().empty());
    EXPECT_TRUE(operator_.Boxes().empty());
}

// Older firmware: no GET_VER_EX, no answers to hold and test mode; a product identifier
// of 0x4000 or above with [SENSING1_SETTING] 1 reads single frames in test mode 3.
TEST_F(KovsimTest, OldFirmwareAndSensingVariant) {
    const std::uint16_t pid = 0x4010;
    Kovsim sim(WriteScenario(pid, false, 210), SimFolder());
    ASSERT_TRUE(sim.Ready()) << "kovsim said: " << sim.ReadyLine();
    OpenController(pid);

    LinkContext link;
    ASSERT_EQ(GetDeviceMode(link, 0), 1);
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    ASSERT_TRUE(ReadFwVersion());
    EXPECT_EQ(ext_stPanelInfo.strFwVersion, "KTC20_12.34_1.4_0.3");
    EXPECT_EQ(ext_stPanelInfo.strBootVersion, "-");
    // Follows from the version just read: 1.4 is firmware whose answers are not awaited.
    EXPECT_FALSE(WaitsForReply());
    GetPanelInfo();
    ASSERT_EQ(ext_stPanelInfo.nXSize, kX);

    const auto frames = Frames();
    ext_stConfig.nOS_TEST_WAIT = 1;
    ext_stConfig.nSENSING1_SETTING = 1;
    Acquire(link, 1, false);
    ExpectFrame(frames.at("single3"), "single3");
    // Same controller and scan mode, only the setting differs: back to test mode 1 and the
    // "single" map.
    ext_stConfig.nSENSING1_SETTING = 0;
    Acquire(link, 1, true);
    ExpectFrame(frames.at("single"), "single");
    EXPECT_TRUE(operator_.Messages().empty());
    EXPECT_TRUE(operator_.Boxes().empty());
}

// The controller stops answering in the middle of an acquisition: every read after the
// test mode's answer is refused. Each look at the clock is 10 ms: a hold's reply wait ends
// by its 1 s bound and the third refused hold reaches the acquisition's 3 s, so the run is
// told within seconds instead of after 2000 reply waits.
TEST_F(KovsimTest, ControllerThatStopsAnsweringHoldsEndsTheAcquisitionInTime) {
    const std::uint16_t pid = 0x3011;
    Kovsim sim(
        WriteScenario(pid, true, 211, "\"read_fail_after\": 1, \"read_fail_count\": 1000000000"),
        SimFolder());
    ASSERT_TRUE(sim.Ready()) << "kovsim said: " << sim.ReadyLine();
    OpenController(pid);
    // Firmware and panel size are set by hand because reading them would use up the one read the
    // scenario lets through, which is meant for the test mode's answer.
    SetFirmware(2, 1);
    ext_stPanelInfo.nXSize = kX;
    ext_stPanelInfo.nYSize = kY;
    ext_stConfig.nOS_TEST_WAIT = 1;
    // Replaces the real clock from SetUp once the controller is open.
    UseSteppingClock(10);

    LinkContext link;
    AcquireFrames(link, 0, false, 2);

    EXPECT_EQ(operator_.Messages(), (std::vector<std::string>{"Set Raw Data Fail!\r\n"}));
    const auto lines = DebugLines();
    EXPECT_TRUE(HasLine(lines, "raw data - no frame held for 3000 ms\n"));
    EXPECT_TRUE(HasLine(lines, "raw data - fail Count 3\n"));
    // Together with the line before, this pins the run to three failed holds: 3 x 1 s reaches the
    // 3 s limit.
    EXPECT_FALSE(HasLine(lines, "raw data - fail Count 4\n"));
}

// The controller leaves the bus right after the first hold's request (and stays away): the
// first refused hold ends the acquisition, with the clock standing still.
TEST_F(KovsimTest, ControllerThatLeavesDuringTheAcquisitionEndsItAtOnce) {
    const std::uint16_t pid = 0x3012;
    // The test mode request is the first one counted and the first hold the second.
    Kovsim sim(WriteScenario(pid, true, 211, "\"unplug_after\": 2"), SimFolder());
    ASSERT_TRUE(sim.Ready()) << "kovsim said: " << sim.ReadyLine();
    OpenController(pid);
    SetFirmware(2, 1);
    ext_stPanelInfo.nXSize = kX;
    ext_stPanelInfo.nYSize = kY;
    ext_stConfig.nOS_TEST_WAIT = 3;
    // With the clock still, the 3 s limit cannot be what ends the run, and the missing second
    // failure rules out the limit of 2000. What is left is the check that the controller is gone.
    UseSteppingClock(0);

    LinkContext link;
    AcquireFrames(link, 0, false, 2);

    EXPECT_EQ(operator_.Messages(), (std::vector<std::string>{"Set Raw Data Fail!\r\n"}));
    const auto lines = DebugLines();
    EXPECT_TRUE(HasLine(lines, "raw data - the controller has left the bus\n"));
    EXPECT_TRUE(HasLine(lines, "raw data - fail Count 1\n"));
    EXPECT_FALSE(HasLine(lines, "raw data - fail Count 2\n"));
}

} // namespace
} // namespace linktest
