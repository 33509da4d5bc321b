#include "e2e_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string SourceDir() {
    const char* dir = std::getenv("KOV_SOURCE_DIR");
    // A variable that is set but empty counts as unset, so the path fixed at build time is used.
    return dir && *dir ? dir : KOV_SOURCE_DIR_FALLBACK;
}

std::string BinaryDir() {
    const char* dir = std::getenv("KOV_BINARY_DIR");
    return dir && *dir ? dir : KOV_BINARY_DIR_FALLBACK;
}

// Returns an empty string when no folder could be made in 100 attempts.
std::string MakeTempDir(const std::string& tag) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path =
            fs::temp_directory_path() / ("kov-e2e-" + tag + "-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(random() % 1000000));
        std::error_code error;
        // Creating the folder is itself the test for a free name: it yields false when the name
        // exists, so parallel tests cannot end up sharing one. The loop then draws another number.
        if (fs::create_directory(path, error)) {
            fs::permissions(path, fs::perms::owner_all, error);
            return path.string();
        }
    }
    return {};
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    // An empty path, as MakeTempDir returns on failure, is skipped. Errors while removing are
    // dropped, so cleaning up never fails a test.
    if (!path.empty()) {
        fs::remove_all(path, error);
    }
}

std::string ReadText(const std::string& path) {
    // Binary mode keeps CR LF as it is. A file that cannot be opened reads as empty text, so
    // callers can poll for one that does not exist yet.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> CsvLogsIn(const std::string& folder) {
    std::vector<std::string> logs;
    std::error_code error;
    // A missing folder sets error at once and the loop never runs; an error on the way ends it and
    // keeps the logs found so far.
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == ".csv") {
            logs.push_back(it->path().string());
        }
    }
    // Directory order is unspecified, so sorting makes the result repeatable.
    std::sort(logs.begin(), logs.end());
    return logs;
}

Process::~Process() {
    // Ends the child even when a test returns early on a failed assertion.
    Stop();
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& outputFile,
                    const std::string& errorFile) {
    strOutput_ = outputFile;
    // The strings own the bytes argv points to, so argStore must be complete before the first
    // pointer is taken and must live until the spawn. envStore and envp follow the same rule.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argStore) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& extra : env) {
            // The name keeps its equals sign, so an extra "KOV=1" replaces "KOV=0" but leaves
            // "KOV_BINARY_DIR=..." alone. Inherited entries that are replaced are left out, which
            // keeps each overridden name from appearing twice.
            const auto name = extra.substr(0, extra.find('=') + 1);
            replaced = replaced || text.compare(0, name.size(), name) == 0;
        }
        if (!replaced) {
            envStore.push_back(text);
        }
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& entry : envStore) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Appending keeps what the file already holds, so text from an earlier child would still match
    // in WaitForOutput. O_NOCTTY stops a terminal given as output from becoming the controlling
    // one.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY, 0600);
    if (errorFile.empty()) {
        // File actions run in the order added, so standard output already points to the file when
        // it is duplicated.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY, 0600);
    }
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. pid_ is unspecified after a failure, and -1
    // keeps Wait and Stop from acting on it.
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (Output().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look catches text written during the final sleep, and gives a timeout of zero one
    // check.
    return Output().find(text) != std::string::npos;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Asked before the deadline is checked, so a child that has already ended gives its code
        // even with a timeout of zero.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            // The shell's convention for a death by signal: SIGKILL, 9, gives 137.
            return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        if (Clock::now() >= deadline) {
            Stop();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Process::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    // 0 means the child still runs. Its pid or an error ends the loop, so a child that obeys
    // SIGTERM is reaped here without waiting out the 3 s.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
}

std::string Process::Output() const {
    return ReadText(strOutput_);
}

bool Simulator::Start(const std::string& scenario, const std::string& logFile) {
    const std::string file =
        scenario.empty() ? SourceDir() + "/sim/scenarios/default.json" : scenario;
    // Each start gets its own file. As output is appended, the "ready " of an earlier start would
    // otherwise satisfy the wait below at once.
    const std::string output = strSimDir_ + "/kovsim-" + std::to_string(++nStarts_) + ".out";
    std::vector<std::string> args = {"--scenario", file, "--sim-dir", strSimDir_};
    if (!logFile.empty()) {
        args.insert(args.end(), {"--log", logFile});
    }
    if (!process_.Start(BinaryDir() + "/bin/kovsim", args, {}, output)) {
        return false;
    }
    // On a timeout the child is left running until Stop or the destructor ends it, so Output can
    // still be read to see what it said.
    return process_.WaitForOutput("ready ", std::chrono::seconds(5));
}

const std::vector<std::string> kStepSwitches = {"BARCODE",
                                                "FWRESET",
                                                "CHECKBOOTVER",
                                                "BOOTUPDATE",
                                                "CHECKFWVER",
                                                "FWUPDATE",
                                                "CHECK_OS",
                                                "CHECK_TDM",
                                                "TDM",
                                                "SENSING",
                                                "DRAWING_SHORT_EX",
                                                "CELL_TEST_LIMIT_SINGLE_CHK",
                                                "CELL_TEST_LIMIT_DIFF_CHK",
                                                "RANGECHK_SINGLE",
                                                "RANGECHK_DIFF"};

void MakeStationFolder(const std::string& folder,
                       const std::map<std::string, std::string>& overrides, bool allStepsOff) {
    std::error_code error;
    fs::copy(SourceDir() + "/sim/station", folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    std::map<std::string, std::string> values;
    if (allStepsOff) {
        for (const auto& key : kStepSwitches) {
            values[key] = "0";
        }
    }
    for (const auto& [key, value] : overrides) {
        values[key] = value;
    }
    const std::string path = folder + "/Configs/Config_KovAutoTool.ini";
    std::istringstream in(ReadText(path));
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > 2 && line[0] == '[') {
            const auto close = line.find("]=");
            if (close != std::string::npos) {
                const auto found = values.find(line.substr(1, close - 1));
                if (found != values.end()) {
                    line = line.substr(0, close + 2) + found->second;
                    values.erase(found);
                }
            }
        }
        if (line.size() >= 3 && line.compare(line.size() - 3, 3, "END") == 0) {
            // Keys the file does not hold yet ([SIGNATURE]) go before its closing line.
            for (const auto& [key, value] : values) {
                if (std::find(kStepSwitches.begin(), kStepSwitches.end(), key) ==
                    kStepSwitches.end()) {
                    out += "[" + key + "]=" + value + "\r\n";
                }
            }
        }
        out += line + "\r\n";
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

} // namespace e2e
