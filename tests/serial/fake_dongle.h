// A scripted bridge dongle on a pseudo-terminal, linked into a private sim folder as
// COM<N>: it collects the station's frames and answers each with what the test says.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A station frame: FF 01 31, command, data, FF 04.
struct StationFrame {
    std::uint8_t command = 0;
    Bytes data;
};

class FakeDongle {
public:
    // The answer to one station frame (empty: no answer).
    using Responder = std::function<Bytes(const StationFrame&)>;

    FakeDongle();
    ~FakeDongle();
    FakeDongle(const FakeDongle&) = delete;
    FakeDongle& operator=(const FakeDongle&) = delete;

    // The pty's slave device path; false when no pty could be made.
    bool Start(Responder responder);
    const std::string& SlavePath() const { return slave_; }
    // Links the slave into folder as COM<port>.
    bool LinkAs(const std::string& folder, int port);
    // Closes the master side: the station's port sees a hang-up.
    void Hangup();
    // Writes bytes to the station unasked.
    void Send(const Bytes& bytes);

    std::vector<StationFrame> Frames() const;
    Bytes RawBytes() const;
    int CountOf(std::uint8_t command) const;

private:
    void Serve();

    int master_ = -1;
    int wake_ = -1;
    std::string slave_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    Responder responder_;
    mutable std::mutex mutex_; //!< Protects frames_, raw_, pending_
    std::vector<StationFrame> frames_;
    Bytes raw_;
    Bytes pending_;
};

// A private folder (mode 0700) standing in for the virtual-bus folder; DEVGATE_SIM_DIR
// points at it while the object lives.
class SimFolder {
public:
    SimFolder();
    ~SimFolder();
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};
