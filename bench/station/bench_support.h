// Helpers shared by the station's timed programs: a scratch folder, child processes
// (kovsim, kovrun) started without a shell, resident memory from /proc, and the figure
// lines that bench/run gathers into its table.
//
// A figure line is tab-separated: "figure", name, value, unit, target, verdict. bench/run
// prints every such line of every program as one row; nothing else of a program's output
// reaches the table.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devgate/vbus_wire.h"

extern char** environ;

namespace kovbench {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A private scratch folder under /tmp, removed with everything in it at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* stem) {
        std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
        if (const char* made = ::mkdtemp(pattern.data()))
            path_ = made;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool Ok() const { return !path_.empty(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Makes a virtual-bus folder as the station wants it (ours, mode 0700).
inline bool MakeBusFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return false;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    return !error;
}

// A child process with its standard output (and error) in files; ended with SIGTERM.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(std::vector<std::string> args, const fs::path& stdoutPath,
               const fs::path& stderrPath) {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int failed =
            ::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
            pid_ = -1;
        return pid_ > 0;
    }

    pid_t Pid() const { return pid_; }

    // Exit code once ended, else nothing; never blocks.
    std::optional<int> Poll() {
        if (pid_ <= 0)
            return exitCode_;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exitCode_;
    }

    // Waits at most limit for the process to end by itself.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!Poll() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Poll();
    }

    void Stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        if (!Wait(std::chrono::seconds(3))) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// Waits until file holds text (e.g. kovsim's "ready " line).
inline bool WaitForText(const fs::path& file, const std::string& text,
                        std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadText(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// kovsim on bus folder busDir with the scenario; true once it serves.
inline bool StartKovsim(ChildProcess& sim, const fs::path& kovsim, const fs::path& scenario,
                        const fs::path& busDir, const fs::path& workDir,
                        const fs::path& logFile = {}) {
    std::vector<std::string> args = {kovsim.string(), "--scenario", scenario.string(), "--sim-dir",
                                     busDir.string()};
    if (!logFile.empty()) {
        args.push_back("--log");
        args.push_back(logFile.string());
    }
    const fs::path out = workDir / "kovsim.out";
    if (!sim.Start(args, out, workDir / "kovsim.err"))
        return false;
    return WaitForText(out, "ready ", std::chrono::seconds(5));
}

// Resident memory of a process in KiB (VmRSS of /proc/<pid>/status), -1 when unknown.
inline long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

inline void PrintFigure(const std::string& name, double value, const std::string& unit,
                        const std::string& target, bool ok) {
    std::printf("figure\t%s\t%.3f\t%s\t%s\t%s\n", name.c_str(), value, unit.c_str(), target.c_str(),
                ok ? "met" : "MISSED");
    std::fflush(stdout);
}

// A figure that could not be measured: a row of its own that says why, and fails the table.
inline void PrintFailure(const std::string& name, std::string why) {
    for (char& c : why) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::printf("figure\t%s\tFAILED: %s\t-\t-\tFAILED\n", name.c_str(), why.c_str());
    std::fflush(stdout);
}

// --- the exchange floor: the wire messages of one exchange over a bare socket pair ---

constexpr std::uint16_t kVid = 0x2B47;
constexpr std::uint16_t kPid = 0x3011;
constexpr std::size_t kReportSize = 64;

inline bool ReadExactly(int fd, std::uint8_t* bytes, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::recv(fd, bytes + got, length - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

inline bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The trivial device: answers info, set-feature and get-feature requests of one
// connection, as they come in, until it closes. It reads whatever has arrived in one call,
// as kovsim does, so that the floor pays no more system calls than a real device.
inline void AnswerConnection(int fd) {
    vbus::DeviceInfo info;
    info.vid = kVid;
    info.pid = kPid;
    info.instance = "ECHO-1";
    const std::vector<std::uint8_t> infoReply = vbus::EncodeInfo(info);
    const std::uint8_t accepted = 1;
    const std::vector<std::uint8_t> setReply = vbus::Encode(vbus::kSetFeatureReply, &accepted, 1);
    std::vector<std::uint8_t> getReplyPayload(1 + kReportSize, 0);
    getReplyPayload[0] = 1;
    getReplyPayload[1] = 20;
    getReplyPayload[2] = 214;
    const std::vector<std::uint8_t> getReply =
        vbus::Encode(vbus::kGetFeatureReply, getReplyPayload);
    std::vector<std::uint8_t> pending;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        pending.insert(pending.end(), chunk, chunk + n);
        while (std::optional<vbus::Message> message = vbus::TakeMessage(pending)) {
            const std::vector<std::uint8_t>* answer = nullptr;
            if (message->kind == vbus::kInfoRequest)
                answer = &infoReply;
            else if (message->kind == vbus::kSetFeature)
                answer = &setReply;
            else if (message->kind == vbus::kGetFeature && message->payload.size() == 3)
                answer = &getReply;
            if (answer == nullptr || !WriteAll(fd, answer->data(), answer->size()))
                return;
        }
    }
}

inline std::vector<std::uint8_t> RawBlockRequest() {
    std::vector<std::uint8_t> packet(63, 0);
    packet[0] = 214; // USB_CMD_GET_RAW_BLOCK at column 0, row 0 of a 20 x 20 frame
    packet[3] = 20;
    packet[4] = 20;
    return packet;
}

// The set-feature carrying a raw block request and the get-feature of its answer.
struct FloorMessages {
    std::vector<std::uint8_t> setMessage;
    std::vector<std::uint8_t> getMessage;
    FloorMessages() {
        std::vector<std::uint8_t> report(kReportSize, 0);
        report[0] = 20;
        const std::vector<std::uint8_t> request = RawBlockRequest();
        std::copy(request.begin(), request.end(), report.begin() + 1);
        setMessage = vbus::Encode(vbus::kSetFeature, report);
        std::vector<std::uint8_t> getPayload{20};
        vbus::PutU16(getPayload, static_cast<std::uint16_t>(kReportSize));
        getMessage = vbus::Encode(vbus::kGetFeature, getPayload);
    }
};

// One exchange as the library puts it on the wire, by hand.
inline bool BareExchange(int fd, const FloorMessages& messages, std::uint8_t* reply) {
    std::uint8_t accepted[vbus::kHeaderSize + 1];
    return WriteAll(fd, messages.setMessage.data(), messages.setMessage.size()) &&
           ReadExactly(fd, accepted, sizeof accepted) &&
           WriteAll(fd, messages.getMessage.data(), messages.getMessage.size()) &&
           ReadExactly(fd, reply, vbus::kHeaderSize + 1 + kReportSize);
}

// The floor's mean exchange time in microseconds, measured for about the given time
// against a child answering process; nothing when it could not be measured.
inline std::optional<double> MeasureFloorUs(std::chrono::milliseconds duration) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(fds[0]);
        AnswerConnection(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    const FloorMessages messages;
    std::uint8_t reply[vbus::kHeaderSize + 1 + kReportSize];
    bool ok = true;
    for (int warmUp = 0; ok && warmUp < 200; ++warmUp)
        ok = BareExchange(fds[0], messages, reply);
    long exchanges = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + duration;
    while (ok && std::chrono::steady_clock::now() < end) {
        for (int i = 0; ok && i < 100; ++i)
            ok = BareExchange(fds[0], messages, reply);
        exchanges += 100;
    }
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ok || exchanges == 0)
        return std::nullopt;
    return us / static_cast<double>(exchanges);
}

// Keeps the mean real time per iteration (ns) of every benchmark run, by name, while the
// console report goes on as usual.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                errors[run.benchmark_name()] = run.error_message;
            else if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                meanNs[run.benchmark_name()] =
                    run.GetAdjustedRealTime() * NanosPerUnit(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The mean of the benchmark whose name (before any "/argument") is name.
    std::optional<double> Find(const std::string& name) const {
        for (const auto& [full, ns] : meanNs) {
            if (full == name || full.rfind(name + "/", 0) == 0)
                return ns;
        }
        return std::nullopt;
    }
    // Why the benchmark whose name (before any "/argument") is name stopped, if it did.
    std::optional<std::string> ErrorOf(const std::string& name) const {
        for (const auto& [full, message] : errors) {
            if (full == name || full.rfind(name + "/", 0) == 0)
                return message;
        }
        return std::nullopt;
    }
    std::map<std::string, double> meanNs;
    std::map<std::string, std::string> errors;

private:
    static double NanosPerUnit(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1.0;
        case benchmark::kMicrosecond:
            return 1e3;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kSecond:
            return 1e9;
        }
        return 1.0;
    }
};

} // namespace kovbench
