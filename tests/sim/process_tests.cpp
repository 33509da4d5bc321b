// kovsim as the station meets it: a process that prints its socket, serves the wire
// protocol, re-enumerates, serves the dongle on a pty and cleans up on SIGTERM.
#include "sim_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using simtest::BusClient;
using simtest::SimProcess;

// Gives each test its own temporary folder for sockets, port links, scenarios and logs, so the
// listings and link checks see nothing from another run.
class KovsimProcess : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs with an empty folder
    // name.
    void SetUp() override {
        folder = simtest::MakeTempDir();
        ASSERT_FALSE(folder.empty());
    }
    // Each SimProcess is a local of the test body, so its destructor has already stopped kovsim
    // when the folder is removed.
    void TearDown() override { simtest::RemoveTree(folder); }

    // Starts kovsim and returns its socket path from the "ready" line.
    std::string Start(SimProcess& sim, std::vector<std::string> args) {
        // The folder goes last on the command line, so callers pass just the options their test is
        // about.
        args.insert(args.end(), {"--sim-dir", folder});
        EXPECT_TRUE(sim.Start(args));
        const auto line = sim.ReadLine(1000ms);
        EXPECT_TRUE(line.has_value()) << sim.Stderr();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The prefix is six characters long, hence substr(6) below. ASSERT macros
        // need a void function, so failure is returned as an empty string that callers must check.
        if (!line || line->rfind("ready ", 0) != 0)
            return "";
        return line->substr(6);
    }

    // The file sits beside the sockets without disturbing ListSockets, which keeps only names with
    // the device suffix.
    std::string Scenario(const std::string& name, const std::string& json) {
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(simtest::WriteText(path, json));
        return path;
    }

    // Waits until the folder's sockets differ from before, at most timeout.
    std::vector<std::string> WaitSockets(const std::vector<std::string>& before,
                                         std::chrono::milliseconds timeout) {
        // A timeout is not reported: the unchanged list comes back, so callers have to check what
        // they got. The folder is read before the clock is looked at, so even a zero timeout gives
        // one listing.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto now = simtest::ListSockets(folder);
            if (now != before || std::chrono::steady_clock::now() >= deadline)
                return now;
            std::this_thread::sleep_for(5ms);
        }
    }

    std::string folder;
};

TEST_F(KovsimProcess, DefaultScenarioIsReadyWithinASecondAndEndsCleanly) {
    SimProcess sim;
    const auto started = std::chrono::steady_clock::now();
    const std::string socket =
        Start(sim, {"--scenario", simtest::SourceDir() + "/sim/scenarios/default.json"});
    // The time covers fork, exec, loading the scenario and the arrival of the ready line.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
    ASSERT_FALSE(socket.empty());
    EXPECT_EQ(socket.rfind(folder + "/", 0), 0u) << socket;
    EXPECT_EQ(socket.substr(socket.size() - 4), ".hid");
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);

    BusClient client;
    ASSERT_TRUE(client.Connect(socket));
    const auto device = client.Info();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->vid, 0x2B47);
    EXPECT_EQ(device->pid, 0x3010);
    EXPECT_EQ(device->instance, "SIM-1");
    const auto mode = client.Exchange({0xD2, 0});
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ((*mode)[1], 211);
    // A second connection is served alongside the first.
    BusClient second;
    ASSERT_TRUE(second.Connect(socket));
    // Both connections are open here, and the next line returns to the first one to show that the
    // second did not displace it.
    EXPECT_EQ((*second.Exchange({0xD4}))[2], 20);
    EXPECT_EQ((*client.Exchange({0xD0}))[2], 'K');
    // Exactly the length asked; one the reply could not carry is refused.
    const auto longer = client.Get(80);
    ASSERT_TRUE(longer.has_value());
    EXPECT_EQ(longer->size(), 80u);
    EXPECT_EQ((*longer)[2], 'K');
    // Index 70 is beyond the 64 bytes of a feature report, so the longer answer is filled up with
    // zeros.
    EXPECT_EQ((*longer)[70], 0);
    EXPECT_FALSE(client.Get(65535).has_value());
    // The refused length must not cost the connection: the same client still gets an answer.
    EXPECT_EQ((*client.Exchange({0xD4}))[3], 20);

    // Zero means kovsim handled SIGTERM and exited by itself; death by the signal would be
    // reported as 128 + 15 = 143.
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(simtest::ListSockets(folder).empty());
}

TEST_F(KovsimProcess, ResetLeavesTheBusAndJoinsAgainWithANewSocket) {
    SimProcess sim;
    const std::string socket = Start(sim, {});
    ASSERT_FALSE(socket.empty());
    BusClient client;
    ASSERT_TRUE(client.Connect(socket));
    // Without a scenario: the first pair of the station's default identifier list.
    const auto device = client.Info();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->vid, 0x2B4C);
    EXPECT_EQ(device->pid, 0x0101);
    // The reset is acknowledged before the device goes away. value_or(false) treats a lost
    // connection like a refusal.
    ASSERT_TRUE(client.Set({0xA2}).value_or(false));
    // The connection goes with the device.
    EXPECT_FALSE(client.Get().has_value());
    // The wait ends at the first change to the list, so the check for an empty list also shows
    // that the old socket vanished before a new one appeared.
    const auto gone = WaitSockets({socket}, 200ms);
    EXPECT_TRUE(gone.empty());
    // The clock starts once the absence has been noticed, so the measured time is slightly shorter
    // than the real gap.
    const auto started = std::chrono::steady_clock::now();
    const auto back = WaitSockets(gone, 2000ms);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(back.size(), 1u);
    // The path changes with every join seen here, so a client has to list the folder again instead
    // of reconnecting to the path it knows.
    EXPECT_NE(back[0], socket);
    EXPECT_GT(took, 100ms);
    BusClient again;
    ASSERT_TRUE(again.Connect(back[0]));
    EXPECT_EQ((*again.Exchange({0xD2, 0}))[1], 211);
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(simtest::ListSockets(folder).empty());
}

TEST_F(KovsimProcess, DrawingParametersAndEndRequestAreLogged) {
    const std::string log = folder + "/kovsim.log";
    SimProcess sim;
    const std::string socket = Start(sim, {"--log", log});
    ASSERT_FALSE(socket.empty());
    BusClient client;
    ASSERT_TRUE(client.Connect(socket));
    // The five values after the command appear in the log in this order: regions, direction,
    // inner, first and last threshold. Byte 0 of the answer is the report number 20.
    EXPECT_EQ((*client.Exchange({0xDA, 5, 0, 75, 70, 65}))[0], 20);
    EXPECT_TRUE(client.Exchange({0xDA}).has_value());
    // With 20 in the regions place and nothing after it, the request is logged as an end request
    // and not as parameters.
    EXPECT_TRUE(client.Exchange({0xDA, 20}).has_value());
    // Stopping first means the process has exited before its log is read.
    EXPECT_EQ(sim.Stop(), 0);
    const auto bytes = simtest::ReadBytes(log);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("GET_EVENT parameters: regions=5 direction=0 inner_th=75 first_th=70 "
                        "last_th=65"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("GET_EVENT end request: regions=20"), std::string::npos) << text;
}

TEST_F(KovsimProcess, UnplugAfterCommandsAndReplug) {
    SimProcess sim;
    const std::string scenario =
        Scenario("unplug.json", R"({"faults": {"unplug_after": 2, "replug_ms": 150}})");
    const std::string socket = Start(sim, {"--scenario", scenario});
    ASSERT_FALSE(socket.empty());
    BusClient client;
    ASSERT_TRUE(client.Connect(socket));
    // Exchange sends one command and reads its answer. Only the command counts towards
    // unplug_after: the next Set is the second one, still accepted, and the read after it finds
    // the device gone.
    EXPECT_TRUE(client.Exchange({0xD0}).has_value());
    EXPECT_TRUE(client.Set({0xD0}).value_or(false));
    EXPECT_FALSE(client.Get().has_value());
    // The inner wait sees the old socket go and passes on the empty list; the outer one waits for
    // that to change, which is the replug after 150 ms.
    const auto back = WaitSockets(WaitSockets({socket}, 200ms), 2000ms);
    ASSERT_EQ(back.size(), 1u);
    BusClient again;
    ASSERT_TRUE(again.Connect(back[0]));
    EXPECT_EQ((*again.Exchange({0xD0}))[2], 'K');
}

// Builds the smallest update image: a 72-byte header, one 16-byte table record, then the data. The
// data offset is therefore 88, and the header's byte 68 gives 72 as the place of the record.
std::vector<std::uint8_t> TableImage(const std::vector<std::uint8_t>& data, std::uint32_t address) {
    std::vector<std::uint8_t> image(72 + 16, 0);
    image[0] = 'K';
    image[1] = 'o';
    image[2] = 'v';
    image[3] = 'F';
    image[7] = 0xA5;
    image[64] = 1; // chips
    image[65] = 1; // tables
    image[68] = 72;
    std::uint8_t* record = image.data() + 72;
    // The device number is the high half of this byte; the test shifts it down by four before
    // sending it.
    record[1] = 0x00; // device 0
    record[2] = 6;    // erase
    record[3] = 1;
    const auto offset = static_cast<std::uint32_t>(image.size());
    const auto count = static_cast<std::uint32_t>(data.size());
    // Offset, length and address are stored low byte first: address 0x8000 becomes 00 80 00 00,
    // and 1000 bytes become E8 03 00 00.
    for (int i = 0; i < 4; ++i) {
        record[4 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
        record[8 + i] = static_cast<std::uint8_t>(count >> (8 * i));
        record[12 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    }
    // Appending may move the vector's storage and leave record dangling, so all fields are filled
    // in before this and record is not used afterwards.
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

TEST_F(KovsimProcess, TableUpdateIsDumpedOnExitAndTheNewVersionReported) {
    const std::string dump = folder + "/flash.bin";
    const std::string scenario = Scenario("update.json", R"({
        "flash": {"dfu_enter_ms": 50, "dump": ")" + dump + R"(",
                  "versions_after": {"ver_ex": [75, 84, 67, 20, 0, 0, 18, 52, 2, 2, 0, 1, 0, 3]}}
    })");
    SimProcess sim;
    const std::string socket = Start(sim, {"--scenario", scenario});
    ASSERT_FALSE(socket.empty());
    std::vector<std::uint8_t> data(1000);
    // Neighbouring packets get different contents, so one that is lost, repeated or swapped shows
    // up when the dump is compared.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i * 131) >> 3);
    const auto image = TableImage(data, 0x8000);

    BusClient client;
    ASSERT_TRUE(client.Connect(socket));
    ASSERT_TRUE(client.Set({0xC0}).value_or(false));
    bool dfu = false;
    // Entering update mode takes 50 ms in this scenario, so the mode is polled, for about a second
    // at most. Byte 2 of the answer is 'D' in update mode and 'R' after the later restart.
    for (int attempt = 0; attempt < 100 && !dfu; ++attempt) {
        const auto mode = client.Exchange({0xD2, 0});
        ASSERT_TRUE(mode.has_value());
        dfu = (*mode)[2] == 'D';
        if (!dfu)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(dfu);
    // The table as the station walks it, from the image's own record.
    const std::uint8_t* record = image.data() + 72;
    // Two bytes are enough here, since the offset 88 and the count 1000 both fit in 16 bits.
    const std::uint32_t offset = record[4] | (record[5] << 8);
    const std::uint32_t count = record[8] | (record[9] << 8);
    ASSERT_TRUE(client.Exchange({0xB4, static_cast<std::uint8_t>(record[1] >> 4)}).has_value());
    EXPECT_EQ((*client.Exchange({0xB6, record[2], record[3]}))[2], 1);
    // Rounds up to whole packets of 60 bytes: (1000 + 59) / 60 = 17, of which the last carries
    // 1000 - 960 = 40 bytes.
    const auto packets = static_cast<std::uint16_t>((count + 59) / 60);
    // Announces the packet count, then the target address and the byte count, copied from the
    // record with their low bytes first.
    EXPECT_EQ((*client.Exchange({0xB7, static_cast<std::uint8_t>(packets), 0, record[12],
                                 record[13], record[14], record[15], record[8], record[9],
                                 record[10], record[11]}))[2],
              1);
    for (std::uint16_t k = 0; k < packets; ++k) {
        // Three leading bytes and 60 of data make 63, exactly what Set can place behind the report
        // number.
        std::vector<std::uint8_t> request{0xB9, static_cast<std::uint8_t>(k), 0};
        for (std::uint32_t i = 60u * k; i < count && i < 60u * k + 60; ++i)
            request.push_back(image[offset + i]);
        ASSERT_EQ((*client.Exchange(request))[2], 1) << "packet " << k;
    }
    // 82 is the character 'R', the letter the mode answer shows once the device is back.
    ASSERT_TRUE(client.Set({0xB2, 0, 82}).value_or(false));
    ASSERT_TRUE(client.Set({0xA2}).value_or(false));
    const auto back = WaitSockets(WaitSockets({socket}, 200ms), 2000ms);
    ASSERT_EQ(back.size(), 1u);
    BusClient again;
    ASSERT_TRUE(again.Connect(back[0]));
    EXPECT_EQ((*again.Exchange({0xD2, 0}))[2], 'R');
    EXPECT_EQ((*again.Exchange({0xDC, 0}))[21], 2);

    EXPECT_EQ(sim.Stop(), 0);
    // Read after the exit, because that is when the dump is written. It holds just the 1000 table
    // bytes, with neither the image's header nor padding up to address 0x8000.
    EXPECT_EQ(simtest::ReadBytes(dump), data);
}

// The name becomes part of the gtest name, which allows only letters, digits and underscores; the
// key is text that must appear on stderr.
struct BadFile {
    const char* name;
    const char* json;
    const char* key;
};

// WithParamInterface adds the parameter to the existing fixture, so the folder handling is shared
// with the other tests.
class KovsimBadScenario : public KovsimProcess, public ::testing::WithParamInterface<BadFile> {};

TEST_P(KovsimBadScenario, ExitsTwoNamingTheKey) {
    SimProcess sim;
    // SimProcess is started directly because the fixture's Start expects a ready line, which a
    // refused scenario never gives.
    ASSERT_TRUE(
        sim.Start({"--scenario", Scenario("bad.json", GetParam().json), "--sim-dir", folder}));
    // Other results stay distinguishable: 127 means the program could not be executed, -1 that it
    // was still running after three seconds. Wait also collects stderr for the check below.
    EXPECT_EQ(sim.Wait(3000ms), 2);
    EXPECT_NE(sim.Stderr().find(GetParam().key), std::string::npos) << sim.Stderr();
    EXPECT_TRUE(simtest::ListSockets(folder).empty());
}

// The map_length case gives two values to the default panel of 20 * 20 = 400 nodes.
INSTANTIATE_TEST_SUITE_P(
    Files, KovsimBadScenario,
    ::testing::Values(BadFile{"unknown_key", R"({"faults": {"explode": 1}})", "faults.explode"},
                      BadFile{"wrong_type", R"({"dongle": {"port": "9"}})", "dongle.port"},
                      BadFile{"too_many_nodes", R"({"panel": {"x": 255, "y": 255}})", "panel.x"},
                      BadFile{"map_length", R"({"frames": {"tdm": {"map": [1, 2]}}})",
                              "frames.tdm.map"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The bridge side: open the COM link as the station opens its serial port.
class Pty {
public:
    // Raw mode keeps the terminal layer from translating bytes, echoing them or holding them back
    // until a newline, any of which would spoil binary frames. O_NOCTTY stops the port from
    // becoming the test's controlling terminal. A failed open shows only through Ok.
    explicit Pty(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0) {
            termios settings{};
            tcgetattr(fd_, &settings);
            cfmakeraw(&settings);
            tcsetattr(fd_, TCSANOW, &settings);
            tcflush(fd_, TCIOFLUSH);
        }
    }
    ~Pty() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // The frame must go out in one write. A failed ASSERT leaves only this function, so the
    // calling test carries on.
    void Send(std::uint8_t command, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> frame{0xFF, 0x01, 0x31, command};
        frame.insert(frame.end(), data.begin(), data.end());
        frame.push_back(0xFF);
        frame.push_back(0x04);
        ASSERT_EQ(write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    // Reads until count bytes arrived or the wait is over.
    std::vector<std::uint8_t> Receive(std::size_t count, std::chrono::milliseconds timeout) {
        std::vector<std::uint8_t> out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{fd_, POLLIN, 0};
            // Short 20 ms waits bring the loop back to its deadline, so it overruns by little when
            // nothing arrives.
            if (poll(&fd, 1, 20) <= 0)
                continue;
            std::uint8_t chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n > 0)
                out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }

private:
    int fd_ = -1;
};

TEST_F(KovsimProcess, DongleServesRawFramesAndQueriesOnAPty) {
    const std::string scenario = Scenario("dongle.json", R"({
        "panel": {"x": 3, "y": 2},
        "frames": {"diff": {"map": [1, -2, 300, 4, 5, -32768]}},
        "dongle": {"port": 7, "version": [65, 66, 67, 1, 2, 3, 69, 120]}
    })");
    SimProcess sim;
    const std::string socket = Start(sim, {"--scenario", scenario, "--dongle"});
    ASSERT_FALSE(socket.empty());
    // With --dongle a second line follows the ready line. It names the port link, whose number
    // comes from the scenario.
    const auto line = sim.ReadLine(1000ms);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "dongle " + folder + "/COM7");
    Pty port(folder + "/COM7");
    ASSERT_TRUE(port.Ok());

    // The reply counts its contents after FF 03: 10 bytes are a two-byte status and the eight
    // version bytes. The size query below has 6, the status and two 16-bit dimensions.
    port.Send(0x47, {0x04, 0x00, 0x00, 0x00});
    EXPECT_EQ(port.Receive(16, 1000ms),
              (std::vector<std::uint8_t>{0xFF, 0x03, 10, 0, 0, 0, 65, 66, 67, 1, 2, 3, 69, 120,
                                         0xFF, 0x04}));
    port.Send(0x47, {0x04, 0x00, 0x01, 0x00});
    EXPECT_EQ(port.Receive(12, 1000ms),
              (std::vector<std::uint8_t>{0xFF, 0x03, 6, 0, 0, 0, 3, 0, 2, 0, 0xFF, 0x04}));

    // Without a scan configuration there is no frame to send.
    port.Send(0x20, {});
    // Asking for a single byte makes any answer at all fail the check; the short timeout is spent
    // in full when the test passes.
    EXPECT_TRUE(port.Receive(1, 100ms).empty());
    port.Send(0x2F, {});
    EXPECT_EQ(port.Receive(4, 1000ms), (std::vector<std::uint8_t>{0xFF, 0x01, 0xFF, 0x04}));
    port.Send(0xE8, {5, 0, 0, 0, 2});
    EXPECT_EQ(port.Receive(4, 1000ms), (std::vector<std::uint8_t>{0xFF, 0x01, 0xFF, 0x04}));
    port.Send(0x20, {});
    // Nodes are sent high byte first: 300 is 01 2C, -2 is FF FE and -32768 is 80 00. The 0xFF
    // inside the data is not escaped, so a reader has to go by length. Six nodes give 2 + 12 + 2 =
    // 16 bytes.
    EXPECT_EQ(port.Receive(16, 1000ms),
              (std::vector<std::uint8_t>{0xFF, 0x02, 0x00, 0x01, 0xFF, 0xFE, 0x01, 0x2C, 0x00, 0x04,
                                         0x00, 0x05, 0x80, 0x00, 0xFF, 0x04}));
    EXPECT_EQ(sim.Stop(), 0);
    struct stat info {};
    // lstat looks at the link itself, so a link left behind with its target gone would still be
    // found.
    EXPECT_NE(lstat((folder + "/COM7").c_str(), &info), 0);
}

TEST_F(KovsimProcess, DongleRestartRecreatesThePortAndStatusSaysNoController) {
    const std::string scenario = Scenario("dongle.json", R"({"dongle": {"status": 65535}})");
    SimProcess sim;
    ASSERT_FALSE(Start(sim, {"--scenario", scenario, "--dongle"}).empty());
    // Waiting for the dongle line ensures that the link exists before the test opens it.
    ASSERT_TRUE(sim.ReadLine(1000ms).has_value());
    const std::string link = folder + "/COM9";
    {
        Pty port(link);
        ASSERT_TRUE(port.Ok());
        port.Send(0x47, {0x04, 0x00, 0x00, 0x00});
        // With status 0xFFFF the contents are the two status bytes alone, and no version follows.
        EXPECT_EQ(port.Receive(8, 1000ms),
                  (std::vector<std::uint8_t>{0xFF, 0x03, 2, 0, 0xFF, 0xFF, 0xFF, 0x04}));
        port.Send(0xC8, {});
        struct stat info {};
        bool gone = false;
        // The old port stays open during this wait of about half a second, so the link has to
        // disappear even while a client holds it.
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = lstat(link.c_str(), &info) != 0;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(gone);
    }
    struct stat info {};
    bool back = false;
    for (int i = 0; i < 200 && !back; ++i) {
        back = lstat(link.c_str(), &info) == 0;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(back);
    // The earlier descriptor belonged to the port that went away, so the link is opened afresh.
    Pty again(link);
    ASSERT_TRUE(again.Ok());
    again.Send(0x47, {0x04, 0x00, 0x01, 0x00});
    // Eight bytes again mean a reply with status only; with the panel size it would be twelve, as
    // in the test above.
    EXPECT_EQ(again.Receive(8, 1000ms).size(), 8u);
}

} // namespace
