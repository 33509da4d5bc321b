// Whole-station tests against kovsim: child processes with bounded waits, fresh station
// folders built from sim/station with chosen configuration keys, and a private simulator
// folder per test so that tests run in parallel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

std::string SourceDir();
std::string BinaryDir();
// A fresh folder under the system's temporary folder; the caller removes it.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& path);
std::string ReadText(const std::string& path);
// The CSV logs anywhere below folder, in name order; none when it does not exist.
std::vector<std::string> CsvLogsIn(const std::string& folder);

// A child process whose standard output and error go to one file (or error to its own).
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // env: extra NAME=value entries on top of this process's environment. outputFile may be
    // a terminal's device; errorFile, when given, takes standard error apart.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::string& outputFile,
               const std::string& errorFile = "");
    // True once the output holds text, waiting at most timeout.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
    // The exit code, or nothing when the process did not end in time (it is killed then).
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // SIGTERM (SIGKILL after a grace period) and reap.
    void Stop();
    std::string Output() const;
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    std::string strOutput_;
};

// kovsim serving one controller in simDir.
class Simulator {
public:
    explicit Simulator(std::string simDir) : strSimDir_(std::move(simDir)) {}
    // Starts it and waits for "ready"; false when it did not come up in 5 s. logFile: kovsim's
    // event log (--log), none when empty.
    bool Start(const std::string& scenario = "", const std::string& logFile = "");
    void Stop() { process_.Stop(); }
    std::string Output() const { return process_.Output(); }

private:
    std::string strSimDir_;
    Process process_;
    int nStarts_ = 0;
};

// Keys of the step switches of the configuration file.
extern const std::vector<std::string> kStepSwitches;

// Copies sim/station into folder, then sets each key of overrides in
// Configs/Config_KovAutoTool.ini ("[KEY]" -> value); with allStepsOff every step switch is 0
// first.
void MakeStationFolder(const std::string& folder,
                       const std::map<std::string, std::string>& overrides, bool allStepsOff);

// The firmware and boot loader version texts of the default scenario.
inline constexpr const char* kScenarioFwVersion = "KTC20_12.34_2.1.0_1.0.3";
inline constexpr const char* kScenarioBootVersion = "KBLD_01_v1.2.0";

} // namespace e2e
