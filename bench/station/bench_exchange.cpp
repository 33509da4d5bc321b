// Cost of one controller exchange on the virtual bus: DG_Write63_NoDelay and DG_Read64,
// the pair every raw block, hold and test-mode command is made of.
//
//   Floor          the same wire messages ('S' 64 bytes -> 's', 'G' -> 'g' 64 bytes) over a
//                  bare Unix socket pair to a trivial answering process
//   Devgate/echo   Devgate against that same trivial device, listed on a bus folder: what
//                  the library adds to the floor
//   Devgate/kovsim Devgate against kovsim with zero latency: what a run pays per exchange
//
// The answering process is a child, as kovsim is, so that every figure pays the same
// process switches. Target: Devgate's exchange under twice the floor.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "bench_floor.h"
#include "devgate/devgate.h"

namespace {

using namespace kovbench;

// The trivial device as a listening socket "<busDir>/echo.hid" in a child process.
pid_t StartEchoDevice(const fs::path& busDir) {
    const fs::path socketPath = busDir / "echo.hid";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener, 8) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                ::_exit(0);
            AnswerConnection(fd);
            ::close(fd);
        }
    }
    ::close(listener);
    return child;
}

void StopChild(pid_t child) {
    if (child <= 0)
        return;
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
}

void BM_Floor(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        AnswerConnection(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    const FloorMessages messages;
    std::uint8_t reply[vbus::kHeaderSize + 1 + kReportSize];
    for (auto _ : state) {
        if (!BareExchange(fds[0], messages, reply)) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    ::close(fds[0]);
    StopChild(child);
}

// Devgate's exchanges against whatever device serves busDir.
void DevgateExchanges(benchmark::State& state, const fs::path& busDir, int vid, int pid) {
    ::setenv("DEVGATE_SIM_DIR", busDir.c_str(), 1);
    DG_ResetVID();
    DG_ResetPID();
    DG_SetVID(vid);
    DG_SetPID(pid);
    if (DG_OpenNoHWnd(nullptr, 0, nullptr, 0) != 1) {
        state.SkipWithError("no device on the virtual bus");
        return;
    }
    const std::vector<std::uint8_t> request = RawBlockRequest();
    unsigned char reply[kReportSize];
    for (auto _ : state) {
        if (DG_Write63_NoDelay(request.data()) != 1 || DG_Read64(reply) != 1 || reply[1] != 214) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    DG_Close();
}

void BM_DevgateEcho(benchmark::State& state) {
    ScratchFolder scratch("kov-bench-echo");
    const fs::path busDir = scratch.Path() / "bus";
    if (!scratch.Ok() || !MakeBusFolder(busDir)) {
        state.SkipWithError("scratch folder");
        return;
    }
    const pid_t child = StartEchoDevice(busDir);
    if (child <= 0) {
        state.SkipWithError("echo device");
        return;
    }
    DevgateExchanges(state, busDir, kVid, kPid);
    StopChild(child);
}

void BM_DevgateKovsim(benchmark::State& state) {
    ScratchFolder scratch("kov-bench-kovsim");
    const fs::path busDir = scratch.Path() / "bus";
    if (!scratch.Ok() || !MakeBusFolder(busDir)) {
        state.SkipWithError("scratch folder");
        return;
    }
    const fs::path scenario = scratch.Path() / "scenario.json";
    WriteText(scenario, "{\"usb\": {\"vid\": " + std::to_string(kVid) + ", \"pid\": " +
                            std::to_string(kPid) + "}, \"faults\": {\"latency_us\": 0}}");
    ChildProcess sim;
    if (!StartKovsim(sim, fs::path(KOV_BENCH_BINARY_DIR) / "bin" / "kovsim", scenario, busDir,
                     scratch.Path())) {
        state.SkipWithError("kovsim did not start");
        return;
    }
    DevgateExchanges(state, busDir, kVid, kPid);
}

BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DevgateEcho)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DevgateKovsim)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 64;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto floor = reporter.Find("BM_Floor");
    const auto echo = reporter.Find("BM_DevgateEcho");
    const auto sim = reporter.Find("BM_DevgateKovsim");
    if (!floor || !echo || !sim) {
        // Each figure that could not be measured is a failed row, never a missing one.
        const struct {
            const char* figure;
            const char* benchmark;
            bool failed;
        } parts[] = {{"exchange floor (bare socket pair)", "BM_Floor", !floor},
                     {"exchange Devgate, trivial device", "BM_DevgateEcho", !echo},
                     {"exchange Devgate, kovsim", "BM_DevgateKovsim", !sim}};
        for (const auto& part : parts) {
            if (part.failed) {
                PrintFailure(part.figure,
                             std::string(part.benchmark) + " did not run: " +
                                 reporter.ErrorOf(part.benchmark).value_or("no result"));
            }
        }
        return 1;
    }
    PrintFigure("exchange floor (bare socket pair)", *floor / 1000.0, "us", "-", true);
    PrintFigure("exchange Devgate, trivial device", *echo / 1000.0, "us", "-", true);
    PrintFigure("exchange Devgate, kovsim", *sim / 1000.0, "us", "-", true);
    const double libraryRatio = *echo / *floor;
    const double simRatio = *sim / *floor;
    PrintFigure("Devgate / floor (same device)", libraryRatio, "x", "< 2", libraryRatio < 2.0);
    PrintFigure("Devgate on kovsim / floor", simRatio, "x", "< 2", simRatio < 2.0);
    return 0;
}
