// The station through the real device path: hidapi's hidraw backend, the kernel's hidraw
// ioctls, Devgate's udev monitor and a USB-serial adapter's tty, emulated by umockdev
// (usb_testbed) with kovsim behind them and the virtual bus empty. Each case runs through
// the virtual bus as well, with the same expectations: the two paths give the same verdicts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "e2e_harness.h"
#include "image_builder.h"
#include "kovrun_report_reader.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Path { Hidraw, VirtualBus };

const char* PathName(Path path) {
    return path == Path::Hidraw ? "hidraw" : "virtual bus";
}

using e2e::KovrunRun;
using e2e::KovrunStep;

// "run 1 NG (Preprocessing: Preprocessing Error - Diff), run 2 OK".
std::string Verdicts(const std::vector<KovrunRun>& runs) {
    std::string text;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        text += (i == 0 ? "run " : ", run ") + std::to_string(i + 1) + " " + runs[i].strVerdict;
        const KovrunStep failing = runs[i].FailingStep();
        if (!failing.strName.empty())
            text += " (" + failing.strName + ": " + failing.strComment + ")";
    }
    return text.empty() ? "no run" : text;
}

// The row of the step called name, or an empty row when the run has none.
KovrunStep RowOf(const KovrunRun& run, const std::string& name) {
    for (const KovrunStep& step : run.vecSteps)
        if (step.strName == name)
            return step;
    return {};
}

// Waits for done() to hold, looking every 20 ms; false when timeout passed first.
template <typename Predicate> bool WaitFor(Predicate done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// "set S get G" as the testbed prints it at its end, and kovsim's own count of the same.
std::optional<std::pair<unsigned, unsigned>> FeatureCounts(const std::string& text,
                                                           const std::regex& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, pattern))
        return std::nullopt;
    return std::make_pair(static_cast<unsigned>(std::stoul(match[1])),
                          static_cast<unsigned>(std::stoul(match[2])));
}

const std::regex kTestbedCount(R"(feature reports: set (\d+) get (\d+))");
const std::regex kKovsimCount(R"(bus: served (\d+) set-feature and (\d+) get-feature requests)");

// The version the bridge reports for the default scenario, and the references named after it.
constexpr const char* kBridgeFwVersion = "KTC20_12.34_1.5_0.3";
constexpr const char* kBridgeReferencePrefix = "KTC20_12.34_1";

// The failing step of a run that lost its controller in preprocessing: which of the three
// reads saw the loss is a matter of timing.
bool IsPreprocessingLoss(const KovrunStep& row) {
    return row.strResult == "NG" && (row.strComment == "Preprocessing Error - Diff" ||
                                     row.strComment == "Preprocessing Error - Single" ||
                                     row.strComment == "Preprocessing Error - TDM");
}

class HardwarePath : public ::testing::Test {
protected:
    void SetUp() override {
        root = e2e::MakeTempDir("hwpath");
        ASSERT_FALSE(root.empty());
        simDir = root + "/kovsim";
        busDir = root + "/bus";
        station = root + "/station";
        for (const std::string& dir : {simDir, busDir, station}) {
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        }
    }

    void TearDown() override {
        if (kovrun)
            kovrun->Stop();
        if (kovsim)
            kovsim->Stop();
        if (testbed)
            testbed->Stop();
        if (HasFailure()) {
            std::printf("--- kovrun ---\n%s\n--- usb_testbed ---\n%s\n--- kovsim log ---\n%s\n",
                        kovrun ? kovrun->Output().c_str() : "",
                        testbed ? testbed->Output().c_str() : "", SimLog().c_str());
        }
        e2e::RemoveTree(root);
    }

    // kovsim in its own folder, which only the testbed (or, on the virtual bus, the station)
    // is shown.
    bool StartKovsim(const std::string& scenario = "", bool dongle = false) {
        if (kovsim)
            kovsim->Stop();
        kovsim = std::make_unique<e2e::Process>();
        const std::string file =
            scenario.empty() ? e2e::SourceDir() + "/sim/scenarios/default.json" : scenario;
        std::vector<std::string> args{"--scenario", file,    "--sim-dir",
                                      simDir,       "--log", root + "/kovsim.log"};
        if (dongle)
            args.push_back("--dongle");
        const std::string output = root + "/kovsim-" + std::to_string(++nKovsimStarts) + ".out";
        if (!kovsim->Start(e2e::BinaryDir() + "/bin/kovsim", args, {}, output))
            return false;
        return kovsim->WaitForOutput(dongle ? "dongle " : "ready ", 5s);
    }

    // Ends kovsim; it writes its flash dump and its request count as it ends.
    void StopKovsim() {
        if (kovsim)
            kovsim->Stop();
    }

    bool StartTestbed() {
        testbed = std::make_unique<e2e::Process>();
        if (!testbed->Start(e2e::BinaryDir() + "/bin/usb_testbed", {"--sim-dir", simDir}, {},
                            root + "/usb_testbed.out") ||
            !testbed->WaitForOutput("ready ", 10s))
            return false;
        const std::string output = testbed->Output();
        const std::size_t at = output.find("ready ");
        umockdevDir = output.substr(at + 6, output.find('\n', at) - at - 6);
        return !umockdevDir.empty();
    }

    // The station's environment: on the hidraw path the testbed's devices and an empty
    // virtual bus, else kovsim's folder as the virtual bus.
    std::vector<std::string> StationEnvironment(Path path) const {
        if (path == Path::VirtualBus)
            return {"DEVGATE_SIM_DIR=" + simDir};
        // The sanitizers' runtime would insist on coming before the preload library.
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {"LD_PRELOAD=libumockdev-preload.so.0", "UMOCKDEV_DIR=" + umockdevDir,
                "DEVGATE_SIM_DIR=" + busDir,
                "ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") +
                    "verify_asan_link_order=0"};
    }

    bool StartDevices(Path path, const std::string& scenario = "", bool dongle = false) {
        if (!StartKovsim(scenario, dongle))
            return false;
        return path == Path::VirtualBus || StartTestbed();
    }

    bool StartKovrun(Path path, std::vector<std::string> args) {
        const std::string run = std::to_string(++nKovrunStarts);
        report = root + "/kovrun-" + run + ".json";
        // --verbose: the station's trace joins the output the tests read.
        args.insert(args.begin(), {"--dir", station, "--barcode", "HWPATH-1", "--run-timeout", "90",
                                   "--json", report, "--verbose"});
        kovrun = std::make_unique<e2e::Process>();
        started = Clock::now();
        return kovrun->Start(e2e::BinaryDir() + "/bin/kovrun", args, StationEnvironment(path),
                             root + "/kovrun-" + run + ".out");
    }

    // The exit code, nothing when kovrun hung; the runs of its report in runs.
    std::optional<int> FinishKovrun() {
        const std::optional<int> code = kovrun->Wait(150s);
        elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        output = kovrun->Output();
        std::string error;
        const std::optional<e2e::KovrunReport> read = e2e::ReadKovrunReportFile(report, error);
        runs = read ? read->vecRuns : std::vector<KovrunRun>{};
        EXPECT_TRUE(read.has_value()) << error;
        return code;
    }

    std::optional<int> RunKovrun(Path path, std::vector<std::string> args = {}) {
        if (!StartKovrun(path, std::move(args)))
            return std::nullopt;
        return FinishKovrun();
    }

    // A station on the bridge: the adapter found by search, the bridge's version as the
    // target, references under the names that version gives; the boot loader is not asked
    // through the bridge.
    void MakeBridgeStation() {
        e2e::MakeStationFolder(station,
                               {{"PROTOCOL", "1"},
                                {"SERIALPORT", "-1"},
                                {"CHECKBOOTVER", "0"},
                                {"TARGETFWVER", kBridgeFwVersion}},
                               false);
        for (const char* mode : {"S", "D"})
            fs::copy_file(station + "/Reference/KTC20_12.34_2.1_Reference_Mode_" +
                              std::string(mode) + ".csv",
                          station + "/Reference/" + kBridgeReferencePrefix + "_Reference_Mode_" +
                              mode + ".csv");
    }

    std::string SimLog() const { return e2e::ReadText(root + "/kovsim.log"); }
    std::string TestbedOutput() const { return testbed ? testbed->Output() : std::string(); }

    // One line of the note's table: case, path, verdicts, time.
    void Report(const std::string& name, Path path) const {
        std::printf("hardware-path | %s | %s | %s | %lld ms\n", name.c_str(), PathName(path),
                    Verdicts(runs).c_str(), static_cast<long long>(elapsedMs));
    }

    std::string root, simDir, busDir, station, umockdevDir;
    std::unique_ptr<e2e::Process> kovsim, testbed, kovrun;
    int nKovsimStarts = 0;
    int nKovrunStarts = 0;
    Clock::time_point started{};
    long long elapsedMs = 0;
    std::string output;
    std::string report;
    std::vector<KovrunRun> runs;
};

TEST_F(HardwarePath, DevgateListShowsTheControllerOnItsUsbPort) {
    ASSERT_TRUE(StartDevices(Path::Hidraw));
    e2e::MakeStationFolder(station, {}, false);
    e2e::Process list;
    // devgate-list reads Configs/VID&PID.ini of the folder it runs in: given explicitly here.
    ASSERT_TRUE(list.Start(e2e::BinaryDir() + "/bin/devgate-list",
                           {"--ini", station + "/Configs/VID&PID.ini"},
                           StationEnvironment(Path::Hidraw), root + "/devgate-list.out"));
    EXPECT_EQ(list.Wait(20s), 0);
    const std::string listed = list.Output();
    // The default scenario's controller; its instance text is the USB interface's place in
    // sysfs, not kovsim's "SIM-1".
    EXPECT_NE(listed.find("device 1: VID_2B47&PID_3010  instance 1-2:1.0\n"), std::string::npos)
        << listed;
    EXPECT_EQ(CountOf(listed, "device "), 1) << listed;
    EXPECT_NE(listed.find("current device: VID_2B47&PID_3010"), std::string::npos) << listed;
}

// The full default configuration once through each path: the same rows, and exactly as many
// feature-report ioctls on the hidraw node as exchanges kovsim served on the virtual bus.
TEST_F(HardwarePath, DefaultRunGivesTheSameRowsAndReportsOnBothPaths) {
    e2e::MakeStationFolder(station, {}, false);
    std::map<Path, std::vector<KovrunRun>> rows;
    std::map<Path, std::pair<unsigned, unsigned>> served;
    for (Path path : {Path::VirtualBus, Path::Hidraw}) {
        SCOPED_TRACE(PathName(path));
        ASSERT_TRUE(StartDevices(path));
        const auto code = RunKovrun(path);
        ASSERT_TRUE(code.has_value()) << "kovrun hung";
        EXPECT_EQ(*code, 0) << output;
        Report("full default run", path);
        rows[path] = runs;
        ASSERT_EQ(runs.size(), 1u) << output;
        EXPECT_EQ(RowOf(runs[0], "Reset F/W").strResult, "OK");
        StopKovsim();
        const auto counted = FeatureCounts(SimLog(), kKovsimCount);
        ASSERT_TRUE(counted.has_value()) << SimLog();
        served[path] = *counted;
        if (path == Path::Hidraw) {
            testbed->Stop();
            const std::string bed = TestbedOutput();
            const auto ioctls = FeatureCounts(bed, kTestbedCount);
            ASSERT_TRUE(ioctls.has_value()) << bed;
            std::printf("hardware-path | feature-report ioctls on hidraw: set %u get %u; kovsim "
                        "served set %u get %u\n",
                        ioctls->first, ioctls->second, counted->first, counted->second);
            EXPECT_EQ(*ioctls, *counted);
            // The firmware reset re-enumerated the controller: a new node in the same port,
            // found through the udev monitor's removal and arrival.
            EXPECT_NE(bed.find("unplug hidraw0"), std::string::npos) << bed;
            EXPECT_NE(bed.find("plug hidraw1 1-2:1.0 VID_2B47&PID_3010"), std::string::npos) << bed;
            EXPECT_GE(CountOf(output, "WM_ADD_DEVICE VID_2B47&PID_3010 : 1-2:1.0"), 2) << output;
            EXPECT_NE(output.find("arrival"), std::string::npos) << output;
        } else {
            std::printf("hardware-path | exchanges on the virtual bus: set %u get %u\n",
                        counted->first, counted->second);
        }
        e2e::RemoveTree(root + "/kovsim.log");
        e2e::RemoveTree(station + "/Log");
    }
    ASSERT_EQ(rows[Path::Hidraw].size(), 1u);
    ASSERT_EQ(rows[Path::VirtualBus].size(), 1u);
    const auto& hidraw = rows[Path::Hidraw][0];
    const auto& virtualBus = rows[Path::VirtualBus][0];
    EXPECT_EQ(hidraw.strVerdict, virtualBus.strVerdict);
    ASSERT_EQ(hidraw.vecSteps.size(), virtualBus.vecSteps.size());
    for (std::size_t i = 0; i < hidraw.vecSteps.size(); ++i) {
        EXPECT_EQ(hidraw.vecSteps[i].strName, virtualBus.vecSteps[i].strName);
        EXPECT_EQ(hidraw.vecSteps[i].strResult, virtualBus.vecSteps[i].strResult);
        EXPECT_EQ(hidraw.vecSteps[i].strComment, virtualBus.vecSteps[i].strComment);
    }
    EXPECT_EQ(served[Path::Hidraw], served[Path::VirtualBus]);
}

// Two sockets of one PC on two USB ports, run side by side: each station is bound
// to its port's sysfs path, reaches only its own controller through the re-enumeration of its
// firmware reset, and the fault of one panel fails only its socket.
TEST_F(HardwarePath, TwoSocketsOnTwoUsbPortsEachRunTheirOwnController) {
    const auto scenarioOf = [&](const std::string& name, const std::string& instance) {
        std::string text = e2e::ReadText(e2e::SourceDir() + "/sim/scenarios/" + name + ".json");
        text.replace(text.find('{'), 1, "{\"usb\": {\"instance\": \"" + instance + "\"},");
        const std::string file = root + "/" + instance + ".json";
        std::ofstream(file) << text;
        return file;
    };
    ASSERT_TRUE(StartKovsim(scenarioOf("sensing_deviation", "SIM-A")));
    ASSERT_TRUE(StartTestbed());
    ASSERT_TRUE(testbed->WaitForOutput("plug hidraw0 1-2:1.0 ", 10s)) << TestbedOutput();
    e2e::Process second;
    ASSERT_TRUE(second.Start(e2e::BinaryDir() + "/bin/kovsim",
                             {"--scenario", scenarioOf("open_line", "SIM-B"), "--sim-dir", simDir,
                              "--log", root + "/kovsim-b.log"},
                             {}, root + "/kovsim-b.out"));
    ASSERT_TRUE(testbed->WaitForOutput("plug hidraw1 1-3:1.0 ", 10s)) << TestbedOutput();

    const std::string ports[] = {"1-2:1.0", "1-3:1.0"};
    // Socket 1 tests without the sensing step, so its controller's deviation passes there and
    // would fail any station that reached it from socket 2's configuration.
    e2e::MakeStationFolder(root + "/s1", {{"SENSING", "0"}}, false);
    e2e::MakeStationFolder(root + "/s2", {}, false);
    // umockdev's preload library names the socket that brings a process its uevents after the
    // process's descriptor number, so two stations whose monitors get the same number would
    // share one socket and one of them would hear nothing. The second station is started
    // holding three more descriptors than the first (as two real processes differ anyway).
    e2e::Process stations[2];
    for (int s = 0; s < 2; ++s) {
        std::vector<int> held;
        for (int i = 0; i < 3 * s; ++i)
            held.push_back(::open("/dev/null", O_RDONLY));
        const std::string folder = root + "/s" + std::to_string(s + 1);
        ASSERT_TRUE(
            stations[s].Start(e2e::BinaryDir() + "/bin/kovrun",
                              {"--dir", folder, "--port", ports[s], "--barcode",
                               "HW-S" + std::to_string(s + 1), "--run-timeout", "90", "--verbose"},
                              StationEnvironment(Path::Hidraw), folder + "/kovrun.out"));
        for (int fd : held)
            ::close(fd);
    }
    const std::optional<int> codes[2] = {stations[0].Wait(150s), stations[1].Wait(150s)};
    second.Stop();
    ASSERT_TRUE(codes[0].has_value() && codes[1].has_value());
    // The fault of socket 2's panel fails socket 2 only.
    EXPECT_EQ(*codes[0], 0) << stations[0].Output();
    EXPECT_EQ(*codes[1], 1) << stations[1].Output();
    EXPECT_NE(stations[1].Output().find("OS Test 1                  NG    Rx Open 5 Line Error!"),
              std::string::npos)
        << stations[1].Output();
    for (int s = 0; s < 2; ++s) {
        const std::string said = stations[s].Output();
        // Its own controller, identified again after its reset, and never the other port's.
        EXPECT_GE(CountOf(said, "WM_ADD_DEVICE VID_2B4C&PID_0101 : " + ports[s]), 2) << said;
        EXPECT_EQ(said.find(ports[1 - s]), std::string::npos) << said;
    }
    // Both controllers re-enumerated on their own ports.
    const std::string bed = TestbedOutput();
    EXPECT_EQ(CountOf(bed, " 1-2:1.0 VID_2B4C&PID_0101"), 2) << bed;
    EXPECT_EQ(CountOf(bed, " 1-3:1.0 VID_2B4C&PID_0101"), 2) << bed;
}

class BothPaths : public HardwarePath, public ::testing::WithParamInterface<Path> {};

TEST_P(BothPaths, TableImageUpdateFlashesTheImage) {
    const Path path = GetParam();
    const std::string dump = root + "/flash.dump";
    const std::string scenario = root + "/update.json";
    std::ofstream(scenario) << "{\"flash\": {\"dfu_enter_ms\": 200, \"dump\": \"" << dump << "\"}}";
    std::vector<fwtest::TableSpec> tables(1);
    tables[0] = {0x00, 6, 5, 0x00001000, fwtest::Pattern(1000, 1)}; // 16 packets and 40 bytes
    const std::string image = station + "/fw_table.bin";
    e2e::MakeStationFolder(
        station, {{"FWUPDATE", "1"}, {"FWFILE", "fw_table.bin"}, {"FWFILEPATH", image}}, true);
    fwtest::WriteFile(image, fwtest::BuildTableImage(1, tables));
    ASSERT_TRUE(StartDevices(path, scenario));

    const auto code = RunKovrun(path);
    ASSERT_TRUE(code.has_value()) << "kovrun hung";
    Report("table-image update", path);
    EXPECT_EQ(*code, 0) << output;
    ASSERT_EQ(runs.size(), 1u) << output;
    EXPECT_EQ(RowOf(runs[0], "FW Update").strResult, "OK") << output;
    EXPECT_NE(output.find("[message] FW Update OK"), std::string::npos) << output;
    StopKovsim();
    EXPECT_EQ(fwtest::ReadFile(dump), tables[0].data);
    // The reset at the end of the update re-enumerated the controller.
    if (path == Path::Hidraw) {
        EXPECT_NE(TestbedOutput().find("plug hidraw1 1-2:1.0"), std::string::npos)
            << TestbedOutput();
    }
}

TEST_P(BothPaths, DrawingRunPasses) {
    const Path path = GetParam();
    e2e::MakeStationFolder(station, {{"DRAWING_SHORT_EX", "3"}}, true);
    ASSERT_TRUE(StartDevices(path));
    const auto code = RunKovrun(path);
    ASSERT_TRUE(code.has_value()) << "kovrun hung";
    Report("drawing run", path);
    EXPECT_EQ(*code, 0) << output;
    ASSERT_EQ(runs.size(), 1u) << output;
    EXPECT_EQ(RowOf(runs[0], "Short_Ex Rx").strResult, "OK") << output;
    EXPECT_EQ(RowOf(runs[0], "Short_Ex Tx").strResult, "OK") << output;
    EXPECT_NE(SimLog().find("GET_EVENT parameters"), std::string::npos);
}

// The controller leaves in preprocessing and stays away: the run ends NG in bounded time,
// the step's three test-mode waits each ending at their first failed read once either path
// has told the departure, with the step's texts. Plugged in again (a new kovsim: a new
// device, in the same port), it is identified and the next run passes.
TEST_P(BothPaths, UnplugMidRunEndsNgAndTheNextRunPasses) {
    const Path path = GetParam();
    e2e::MakeStationFolder(station, {}, false);
    ASSERT_TRUE(StartDevices(path, e2e::SourceDir() + "/sim/scenarios/unplug_forever.json"));
    ASSERT_TRUE(StartKovrun(path, {"--runs", "2", "--wait-device", "20"}));
    ASSERT_TRUE(
        WaitFor([&] { return SimLog().find("fault: unplugged") != std::string::npos; }, 60s))
        << kovrun->Output();
    const auto unplugged = Clock::now();
    ASSERT_TRUE(kovrun->WaitForOutput("[status] NG", 30s)) << kovrun->Output();
    const auto verdictAfter = Clock::now() - unplugged;
    if (path == Path::Hidraw) {
        // The station may give its verdict before the testbed has said the node is gone.
        EXPECT_TRUE(testbed->WaitForOutput("unplug hidraw1", 10s)) << TestbedOutput();
    }
    ASSERT_TRUE(StartKovsim());
    const auto code = FinishKovrun();
    ASSERT_TRUE(code.has_value()) << "kovrun hung";
    Report("unplug mid-run, then re-plug", path);
    std::printf("hardware-path | unplug mid-run via %s: NG %lld ms after the unplug\n",
                PathName(path),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(verdictAfter).count()));
    EXPECT_EQ(*code, 1) << output;
    ASSERT_EQ(runs.size(), 2u) << output;
    EXPECT_EQ(runs[0].strVerdict, "NG");
    EXPECT_TRUE(IsPreprocessingLoss(RowOf(runs[0], "Preprocessing"))) << output;
    EXPECT_EQ(runs[1].strVerdict, "OK") << output;
    EXPECT_EQ(CountOf(output, "[message] Enter Test Mode Fail!\n"), 3) << output;
    EXPECT_EQ(CountOf(output, "trace: test mode - the controller has left the bus\n"), 3) << output;
    if (path == Path::Hidraw) {
        EXPECT_NE(TestbedOutput().find("plug hidraw2 1-2:1.0"), std::string::npos)
            << TestbedOutput();
    }
}

// [SERIALPORT]=-1 finds the adapter; TEST restarts the bridge (0xC8), whose port goes and
// comes back as a new node, found through the device-change notices.
TEST_P(BothPaths, BridgeRunThroughTheSerialAdapterPasses) {
    const Path path = GetParam();
    MakeBridgeStation();
    ASSERT_TRUE(StartDevices(path, "", true));
    const auto code = RunKovrun(path, {"--wait-device", "10"});
    ASSERT_TRUE(code.has_value()) << "kovrun hung";
    Report("bridge run", path);
    EXPECT_EQ(*code, 0) << output;
    ASSERT_EQ(runs.size(), 1u) << output;
    EXPECT_EQ(runs[0].strVerdict, "OK");
    EXPECT_NE(SimLog().find("dongle: restart"), std::string::npos);
    EXPECT_GE(CountOf(output, std::string("current F/W version is ") + kBridgeFwVersion), 2);
    if (path == Path::Hidraw) {
        const std::string bed = TestbedOutput();
        EXPECT_NE(bed.find("plug ttyUSB0 1-2:1.0"), std::string::npos) << bed;
        EXPECT_NE(bed.find("unplug ttyUSB0"), std::string::npos) << bed;
        EXPECT_NE(bed.find("plug ttyUSB1 1-2:1.0"), std::string::npos) << bed;
        EXPECT_NE(output.find("Serial port is connected sucessfully! (115200-n-8-1) Com0"),
                  std::string::npos);
        EXPECT_NE(output.find("Serial port is connected sucessfully! (115200-n-8-1) Com1"),
                  std::string::npos);
        EXPECT_NE(output.find("arrival"), std::string::npos) << output;
    }
}

// The dongle goes away in preprocessing (its adapter unplugged): the run ends NG at once, and
// with the dongle back the next run passes.
TEST_P(BothPaths, DongleLostMidRunEndsNgAndTheNextRunPasses) {
    const Path path = GetParam();
    MakeBridgeStation();
    ASSERT_TRUE(StartDevices(path, "", true));
    ASSERT_TRUE(StartKovrun(path, {"--runs", "2", "--wait-device", "20"}));
    ASSERT_TRUE(kovrun->WaitForOutput("Now PreProcessing", 60s)) << kovrun->Output();
    StopKovsim();
    const auto lost = Clock::now();
    ASSERT_TRUE(kovrun->WaitForOutput("[status] NG", 30s)) << kovrun->Output();
    const auto verdictAfter = Clock::now() - lost;
    ASSERT_TRUE(StartKovsim("", true));
    const auto code = FinishKovrun();
    ASSERT_TRUE(code.has_value()) << "kovrun hung";
    Report("dongle lost mid-run, then back", path);
    std::printf("hardware-path | dongle lost via %s: NG %lld ms after the loss\n", PathName(path),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(verdictAfter).count()));
    EXPECT_EQ(*code, 1) << output;
    ASSERT_EQ(runs.size(), 2u) << output;
    EXPECT_EQ(runs[0].strVerdict, "NG");
    EXPECT_TRUE(IsPreprocessingLoss(RowOf(runs[0], "Preprocessing"))) << output;
    EXPECT_EQ(runs[1].strVerdict, "OK") << output;
    if (path == Path::Hidraw) {
        EXPECT_NE(output.find("Serial port lost: /dev/ttyUSB"), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, BothPaths, ::testing::Values(Path::Hidraw, Path::VirtualBus),
                         [](const auto& testParam) {
                             return testParam.param == Path::Hidraw ? "Hidraw" : "VirtualBus";
                         });

} // namespace
