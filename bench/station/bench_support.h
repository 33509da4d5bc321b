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
