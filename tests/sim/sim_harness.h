// Test harness of the simulator: a minimal virtual-bus client and a kovsim process with its
// output lines, both with bounded waits so that a broken simulator fails a test instead
// of hanging it.
#pragma once

#include <devgate/vbus_wire.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace simtest {

std::string SourceDir();
std::string KovsimPath();
// A fresh private folder for sockets and files; removed by the caller's fixture.
std::string MakeTempDir();
void RemoveTree(const std::string& path);
std::vector<std::string> ListSockets(const std::string& folder);
bool WriteText(const std::string& path, const std::string& text);
std::vector<std::uint8_t> ReadBytes(const std::string& path);

// Speaks the wire protocol as the station's virtual bus does.
class BusClient {
public:
    ~BusClient();
    bool Connect(const std::string& socketPath);
    void Close();
    std::optional<vbus::DeviceInfo> Info();
    // Sets feature report 20 with request bytes [0..62] (zero-filled).
    std::optional<bool> Set(const std::vector<std::uint8_t>& request);
    // Gets 64 bytes of report 20; nothing when refused or the device is gone.
    std::optional<std::vector<std::uint8_t>> Get(std::size_t length = 64);
    // Set then get, as the station's exchange does.
    std::optional<std::vector<std::uint8_t>> Exchange(const std::vector<std::uint8_t>& request);

private:
    std::optional<vbus::Message> Call(std::uint8_t kind, const std::vector<std::uint8_t>& payload,
                                      std::uint8_t expect);
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
};

// One kovsim process; SIGTERM on destruction when still running.
class SimProcess {
public:
    ~SimProcess();
    bool Start(const std::vector<std::string>& args);
    // The next stdout line, waiting at most timeout.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    std::string Stderr();
    // SIGTERM, then the exit status (or -1 when it did not end in time).
    int Stop(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // Waits for the exit by itself.
    int Wait(std::chrono::milliseconds timeout);
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;
    std::string stderr_;
};

} // namespace simtest
