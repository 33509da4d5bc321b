// Times one table image update (UpdateTableImage) against kovsim with zero latency and
// splits the time into the protocol's mandated pauses and the rest.
//
//   bench_flash_table [KIB]        image size in KiB [256]; kovsim from the build folder
//
// Mandated pauses: the 10 ms after every pausing write (DG_Write63: ENTER_DFU, GET_MODE,
// SET_DEVICE, SET_ADDR, one per packet, CHANGE_MODE), and the thread's own waits (the
// 500 ms pump after ENTER_DFU, acknowledgement polls, the 2000 ms before the handover).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/test_config.h"
#include "devgate/devgate.h"
#include "devgate/window_sink.h"
#include "firmware/flash_programming.h"
#include "firmware/image_file.h"
#include "link/records.h"
#include "link/usb_protocol.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kVid = 0x2B47;
constexpr std::uint16_t kPid = 0x3010;

// Sum of the waits asked for through CountedSleep; main reads it once the update has returned.
std::atomic<long long> ownPauseMs{0};

// Counts the milliseconds asked for, not those really slept, so any oversleep ends up in the
// "everything else" figure.
void CountedSleep(int ms) {
    ownPauseMs += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class QuietPanel final : public QuietOperatorPanel, public QuietOperatorDialogs {
public:
    void AppendMessage(const std::string& text) override {
        std::fprintf(stderr, "%s", text.c_str());
    }
    void SetUpdateProgressText(const std::string& text) override { strLast = text; }
    void MessageBox(const std::string& text, const std::string&) override {
        std::fprintf(stderr, "box: %s\n", text.c_str());
    }
    std::string strLast;
    std::string strMessages;
};

class BenchWindow final : public MainWindow {
public:
    void SetTimer(int, int) override {}
    void KillTimer(int) override {}
    LinkContext& Link() override { return link; }
    std::string ProgramFolder() const override { return "."; }
    void CloseProgram() override {}
    LinkContext link;
};

// Takes the place of a window that receives the device messages. The receiver has to free the
// pointers a message carries: both parameters of WM_ADD_DEVICE, but only lParam of
// WM_DEVICECHANGE.
class NullSink final : public devgate::WindowSink {
public:
    bool IsWindow() const override { return true; }
    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message == WM_ADD_DEVICE) {
            DG_FreeMessageParameter(reinterpret_cast<void*>(wParam));
            DG_FreeMessageParameter(reinterpret_cast<void*>(lParam));
        } else if (message == WM_DEVICECHANGE) {
            DG_FreeMessageParameter(reinterpret_cast<void*>(lParam));
        }
    }
};

// Writes the value low byte first, so 72 becomes 48 00 00 00 in hex. The buffer must already reach
// at + 4 bytes.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// One table, no erase, the data right after the record.
std::vector<std::uint8_t> TableImageOf(const std::vector<std::uint8_t>& data) {
    // 72 bytes of head and one 16-byte record, all zero until filled in; the record starts at 72
    // and the data at 88, the two offsets written below.
    std::vector<std::uint8_t> image(72 + 16, 0);
    const char signature[] = {'K', 'o', 'v', 'F', 0, 0, 0, static_cast<char>(0xA5)};
    std::copy(signature, signature + 8, image.begin());
    image[64] = 1; // T
    image[65] = 1; // N
    PutU32(image, 68, 72);
    image[72 + 2] = 5; // erase selector below 6: no erase
    PutU32(image, 72 + 4, 88);
    PutU32(image, 72 + 8, static_cast<std::uint32_t>(data.size()));
    PutU32(image, 72 + 12, 0);
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

// A file that does not exist reads as an empty string, which lets main poll for the simulator's
// output before it is there.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 and ends in the usage message.
    const int kib = argc > 1 ? std::atoi(argv[1]) : 256;
    if (kib <= 0) {
        std::fprintf(stderr, "usage: bench_flash_table [KIB]\n");
        return 64;
    }
    char pattern[] = "/tmp/kov-bench-flash-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr)
        return 2;
    const std::string dir = made;
    const std::string simDir = dir + "/bus";
    fs::create_directory(simDir);
    fs::permissions(simDir, fs::perms::owner_all);
    ::setenv("DEVGATE_SIM_DIR", simDir.c_str(), 1);

    std::vector<std::uint8_t> data(static_cast<std::size_t>(kib) * 1024);
    // The pattern repeats after 251 bytes, which does not line up with packets of 60, so a lost,
    // doubled or swapped neighbouring packet changes the bytes compared at the end.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
    const std::string imagePath = dir + "/image.bin";
    {
        const auto image = TableImageOf(data);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the image is read.
        std::ofstream(imagePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }
    const std::string dump = dir + "/flash.dump";
    const std::string scenario = dir + "/scenario.json";
    // JSON has no hex numbers, and the ids stream as decimals (0x2B47 as 11079). Both delays are
    // zero, so the simulator adds no deliberate waiting to the measured time.
    std::ofstream(scenario) << "{\"usb\": {\"vid\": " << kVid << ", \"pid\": " << kPid
                            << "}, \"mode\": \"rom\", \"flash\": {\"dfu_enter_ms\": 0, \"dump\": \""
                            << dump << "\"}, \"faults\": {\"latency_us\": 0}}";

    const std::string simOut = dir + "/kovsim.out";
    const std::string kovsim = std::string(KOV_BENCH_BINARY_DIR) + "/bin/kovsim";
    std::vector<std::string> args = {kovsim, "--scenario", scenario, "--sim-dir", simDir};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // closing null pointer ends the list.
    std::vector<char*> argvSim;
    for (auto& arg : args)
        argvSim.push_back(arg.data());
    argvSim.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, simOut.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t sim = -1;
    // posix_spawn returns the error number itself, and the path is used as given, without a PATH
    // search. The child inherits DEVGATE_SIM_DIR through environ.
    if (posix_spawn(&sim, kovsim.c_str(), &actions, nullptr, argvSim.data(), environ) != 0) {
        std::fprintf(stderr, "bench: cannot start %s\n", kovsim.c_str());
        return 2;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Waits at most 250 x 20 ms = 5 s for the ready line. Running out of time is not reported
    // here; the DG_Open below decides whether the simulator can be reached.
    for (int i = 0; i < 250 && ReadText(simOut).find("ready ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    QuietPanel panel;
    SetOperatorInterfaces(&panel, &panel);
    SetLinkDebugSink([](const std::string&) {});
    // Routes the station's waits through CountedSleep, so this must come before the update for its
    // waits to be counted.
    SetStationClock({.sleep = CountedSleep});
    NullSink sink;
    {
        // One lock spans the id settings and the open, so no other holder of the exchange mutex
        // can come between them.
        std::lock_guard lock(ExchangeMutex());
        DG_ResetVID();
        DG_ResetPID();
        DG_SetVID(kVid);
        DG_SetPID(kPid);
        if (DG_Open(&sink, nullptr, 0, nullptr, 0) != 1) {
            std::fprintf(stderr, "bench: kovsim not found on the virtual bus\n");
            ::kill(sim, SIGTERM);
            return 2;
        }
    }
    BenchWindow window;
    // Puts the flash flag, image path, device state and running step in place by hand;
    // BenchWindow's timers do nothing, so no timer handler would set them.
    window.m_bFlashRunning = true;
    ext_stConfig.strFWFILEPATH = imagePath;
    nDeviceState = DEVICE_STATE_READY;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_FWUPDATE;

    const auto start = Clock::now();
    UpdateTableImage(window);
    const auto elapsed = Clock::now() - start;
    {
        std::lock_guard lock(ExchangeMutex());
        DG_Close();
    }

    ::kill(sim, SIGTERM);
    int status = 0;
    ::waitpid(sim, &status, 0);
    // Read only after waitpid, when the simulator has ended and can write no more to the dump.
    const std::string flashed = ReadText(dump);
    // The size is compared first because std::equal reads data.size() bytes from flashed. The cast
    // matters where char is signed: byte 200 would otherwise compare as -56.
    const bool same =
        flashed.size() == data.size() &&
        std::equal(data.begin(), data.end(), flashed.begin(),
                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    const bool handedOver = ext_stTestPara.nTestStep == ENUM_TEST_STEP_TEST_FWUPDATE_WAIT;

    // Rounds up to whole packets: 256 KiB is 262144 bytes, which gives 4370 packets, 4375 pausing
    // writes and 43750 ms of write pauses.
    const long long packets = (static_cast<long long>(data.size()) + 59) / 60;
    // ENTER_DFU, GET_MODE, SET_DEVICE, SET_ADDR, the packets, CHANGE_MODE.
    const long long pausingWrites = 5 + packets;
    const double totalMs = std::chrono::duration<double, std::milli>(elapsed).count();
    const double writePauseMs = 10.0 * static_cast<double>(pausingWrites);
    const double ownMs = static_cast<double>(ownPauseMs.load());
    std::printf("image            %d KiB, %lld packets of 60 bytes\n", kib, packets);
    std::printf("update time      %.0f ms\n", totalMs);
    std::printf("write pauses     %.0f ms (%lld pausing writes x 10 ms), %.1f%%\n", writePauseMs,
                pausingWrites, 100.0 * writePauseMs / totalMs);
    std::printf("thread waits     %.0f ms (500 ms pump, polls, 2000 ms before the handover)\n",
                ownMs);
    // What is left after both kinds of pause: the exchanges themselves, the program's own work and
    // any time the sleeps ran over.
    std::printf("everything else  %.0f ms (exchanges, %.3f ms per packet)\n",
                totalMs - writePauseMs - ownMs,
                (totalMs - writePauseMs - ownMs) / static_cast<double>(packets));
    std::printf("flashed bytes    %s; handover %s; progress %s\n", same ? "equal" : "DIFFER",
                handedOver ? "99998" : "missing", panel.strLast.c_str());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    // Success needs both the flashed bytes and the handover; a slow update alone does not fail the
    // run.
    return same && handedOver ? 0 : 1;
}
