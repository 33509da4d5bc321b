// kovsim: one simulated touch controller on the virtual bus and, on request, its I2C bridge
// dongle on a pseudo-terminal.
//
//   kovsim [--scenario FILE] [--sim-dir DIR] [--dongle] [--log FILE]
//
// Prints "ready <socket path>" (then "dongle <COM link path>" with --dongle) once it
// serves, runs until SIGINT or SIGTERM, then leaves the bus and writes flash.dump.
// Exit codes: 0 after a signal, 2 for a bad scenario or a folder it cannot use, 64 for bad
// arguments.
#include "controller.h"
#include "dongle.h"
#include "scenario.h"

#include <devgate/vbus_wire.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using kovsim::BusAction;
using kovsim::Millis;

// The steady clock does not jump when the wall clock is set, so deadlines computed from it stay
// right. The controller is given times from this same clock.
Millis NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Logging is optional: until Open succeeds, Line does nothing, so callers log without asking
// whether a file was named.
class LogFile {
public:
    // Opened for appending, so lines of earlier runs stay.
    bool Open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "a");
        return file_ != nullptr;
    }
    ~LogFile() {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    // The stamp is local wall-clock time, unlike NowMs, so that it can be set beside other logs.
    void Line(const std::string& text) {
        if (file_ == nullptr)
            return;
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
        std::tm local{};
        localtime_r(&seconds, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
        std::fprintf(file_, "%s.%03d %s\n", stamp, static_cast<int>(millis), text.c_str());
        // Flushed after each line, so that the log is complete up to the last event even if the
        // process is killed.
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
};

// The socket folder, as the library finds it.
std::string SimFolder(const std::string& given) {
    // The first source that gives something wins: the argument, then the two environment
    // variables, then a folder under /tmp named after the user id. A variable that is set but
    // empty counts as unset.
    if (!given.empty())
        return given;
    if (const char* dir = std::getenv("DEVGATE_SIM_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime)
        return std::string(runtime) + "/devgate";
    return "/tmp/devgate-" + std::to_string(getuid());
}

// Makes the folder (mode 0700) when missing and refuses one that is not a real folder of
// this user: another user's folder could hand the station a device of theirs.
bool PrepareFolder(const std::string& folder, std::string& error) {
    // An existing entry is no error here, since the checks below judge it. Only the last path
    // component is created, so a missing parent makes this fail.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link is seen as a link and refused by the folder
    // check, even when it leads to a folder.
    if (lstat(folder.c_str(), &info) != 0) {
        error = "cannot inspect " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = folder + " is not a folder";
        return false;
    }
    if (info.st_uid != getuid()) {
        error = folder + " belongs to another user";
        return false;
    }
    return true;
}

// A stream socket may take only part of the bytes, hence the loop. Accepted sockets are blocking,
// so send waits for room. MSG_NOSIGNAL turns a vanished peer into an error result, on which Serve
// has the connection closed.
bool SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// One connected station. The buffer keeps received bytes between calls of Serve, because a message
// can arrive in pieces. The struct does not close fd itself; Drop and LeaveBus do that.
struct Connection {
    int fd = -1;
    std::vector<std::uint8_t> buffer;
};

class Simulator {
public:
    // The callbacks capture this, so the object must stay where it was built. log_ is declared
    // before controller_ and dongle_ and therefore ready if either logs while being constructed.
    Simulator(const kovsim::Scenario& scenario, std::string folder, LogFile& log)
        : scenario_(scenario), folder_(std::move(folder)), log_(log),
          controller_(scenario, [this](const std::string& line) { Log(line); }),
          dongle_(scenario, [this](const std::string& line) { Log(line); }) {}

    void Log(const std::string& line) { log_.Line(line); }

    // The feature-report requests served on every connection, for the log's last line.
    void LogRequestCounts() {
        Log("bus: served " + std::to_string(nSetRequests_) + " set-feature and " +
            std::to_string(nGetRequests_) + " get-feature requests");
    }

    bool JoinBus(std::string& error) {
        // Every join after the first gets a name of its own: process 4242 serves kovsim-4242, then
        // kovsim-4242-1, then kovsim-4242-2.
        std::string name = "kovsim-" + std::to_string(getpid());
        if (generation_ > 0)
            name += "-" + std::to_string(generation_);
        ++generation_;
        socketPath_ = folder_ + "/" + name + vbus::kDeviceSuffix;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must also hold the terminating zero, so a path that fills it exactly is already
        // too long.
        if (socketPath_.size() >= sizeof address.sun_path) {
            error = "socket path too long: " + socketPath_;
            return false;
        }
        std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
        // Non-blocking, because Accept calls accept4 until nothing is waiting.
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listener_ < 0) {
            error = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        unlink(socketPath_.c_str()); // a leftover of an earlier process with this pid
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0) {
            // The text is built before close, which could overwrite errno.
            error = "cannot serve " + socketPath_ + ": " + std::strerror(errno);
            close(listener_);
            listener_ = -1;
            return false;
        }
        pollListStale_ = true;
        Log("bus: joined as " + socketPath_);
        return true;
    }

    // May be called when the bus was already left, as main does at the end: with no connections
    // and listener_ at -1 it closes nothing. The socket file needs its own unlink because closing
    // the descriptor leaves it in the folder.
    void LeaveBus() {
        pollListStale_ = true;
        for (Connection& connection : connections_)
            close(connection.fd);
        connections_.clear();
        if (listener_ >= 0) {
            close(listener_);
            listener_ = -1;
            unlink(socketPath_.c_str());
            Log("bus: left " + socketPath_);
        }
    }

    // On failure the descriptors opened so far stay in master_ and slave_, where CloseDongle finds
    // them.
    bool OpenDongle(std::string& error) {
        // Non-blocking, because ServeDongle reads until the line is empty. O_NOCTTY keeps the
        // terminal from becoming the controlling one of this process.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        const char* slaveName = ptsname(master_);
        if (slaveName == nullptr) {
            error = "no pseudo-terminal name";
            return false;
        }
        // Holding the slave open keeps the master readable while the station has the port
        // closed, and lets the line settings stay raw.
        slave_ = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            error = std::string("cannot open ") + slaveName + ": " + std::strerror(errno);
            return false;
        }
        termios settings{};
        if (tcgetattr(slave_, &settings) == 0) {
            // Without raw mode the terminal layer would echo input and translate or swallow bytes
            // such as carriage returns and Ctrl-C, which would spoil binary traffic.
            cfmakeraw(&settings);
            cfsetispeed(&settings, B115200);
            cfsetospeed(&settings, B115200);
            tcsetattr(slave_, TCSANOW, &settings);
        }
        linkPath_ = folder_ + "/" + vbus::kSerialPrefix + std::to_string(scenario_.nDonglePort);
        struct stat info {};
        if (lstat(linkPath_.c_str(), &info) == 0) {
            if (!S_ISLNK(info.st_mode)) {
                error = linkPath_ + " exists and is not a link";
                return false;
            }
            unlink(linkPath_.c_str()); // a link left by a simulator that did not end cleanly
        }
        // The system picks a new terminal name each time; the link gives the station one that
        // stays the same.
        if (symlink(slaveName, linkPath_.c_str()) != 0) {
            error = "cannot link " + linkPath_ + ": " + std::strerror(errno);
            return false;
        }
        pollListStale_ = true;
        Log(std::string("dongle: ") + linkPath_ + " -> " + slaveName);
        return true;
    }

    // Without an opened dongle this changes nothing but the stale mark, so main can call it
    // whether or not --dongle was given. Setting both descriptors to -1 is what keeps Run from
    // polling or serving the port.
    void CloseDongle() {
        pollListStale_ = true;
        if (!linkPath_.empty()) {
            unlink(linkPath_.c_str());
            Log("dongle: removed " + linkPath_);
        }
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
        master_ = -1;
        slave_ = -1;
    }

    int Run(int signalFd, const sigset_t& signals, bool bDongle) {
        signals_ = signals;
        // A signal that was pending before the descriptor existed; afterwards the
        // descriptor wakes the loop, and an idle pass looks again.
        if (SignalPending())
            return 0;
        for (;;) {
            // The poll list changes only when the bus, the port or a connection does.
            if (pollListStale_)
                RebuildPollList(signalFd);
            int timeout = 50;
            const Millis now = NowMs();
            if (rejoinAt_)
                timeout = static_cast<int>(std::clamp<Millis>(*rejoinAt_ - now, 0, 50));
            if (dongleBackAt_)
                timeout = static_cast<int>(std::clamp<Millis>(*dongleBackAt_ - now, 0, timeout));
            const int ready = poll(fds_.data(), fds_.size(), timeout);
            if (ready < 0 && errno != EINTR) {
                std::fprintf(stderr, "kovsim: poll: %s\n", std::strerror(errno));
                return 2;
            }
            if (fds_[0].revents & POLLIN) {
                signalfd_siginfo info{};
                if (read(signalFd, &info, sizeof info) > 0) {
                    Log("signal " + std::to_string(info.ssi_signo) + ": ending");
                    return 0;
                }
            }
            if (ready <= 0 && SignalPending())
                return 0;
            // What each slot watches was fixed when the list was made: serving may leave
            // the bus or close the port before the later slots are looked at.
            if (listenerSlot_ >= 0 && listener_ >= 0 &&
                (fds_[static_cast<std::size_t>(listenerSlot_)].revents & POLLIN))
                Accept();
            if (masterSlot_ >= 0 && master_ >= 0 &&
                (fds_[static_cast<std::size_t>(masterSlot_)].revents &
                 (POLLIN | POLLHUP | POLLERR)))
                ServeDongle();
            std::vector<int> closed;
            bool served = false;
            for (std::size_t i = firstConnection_; i < fds_.size(); ++i) {
                if (fds_[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    served = true;
                    if (!Serve(fds_[i].fd))
                        closed.push_back(fds_[i].fd);
                    if (listener_ < 0)
                        break; // left the bus while serving: every connection is gone
                }
            }
            for (int fd : closed)
                Drop(fd);
            // A pass that served requests has looked at the controller's deadlines already
            // (after every message); the timers are looked at on every other pass and while
            // a return to the bus or of the port is due.
            if (!served || rejoinAt_ || dongleBackAt_)
                Timers(bDongle);
        }
    }

    kovsim::Controller& Controller() { return controller_; }
    const std::string& SocketPath() const { return socketPath_; }
    const std::string& LinkPath() const { return linkPath_; }

private:
    // The zero timeout makes this a look without waiting. A signal found is also consumed, so it
    // does not show up again on the descriptor.
    bool SignalPending() {
        const timespec now0{0, 0};
        if (const int signal = sigtimedwait(&signals_, nullptr, &now0); signal > 0) {
            Log("signal " + std::to_string(signal) + ": ending");
            return true;
        }
        return false;
    }

    // Absent entries take no room and get slot -1. With bus and dongle the listener is 1, the
    // dongle 2 and connections start at 3; away from the bus the dongle moves to 1 and
    // firstConnection_ is 2.
    void RebuildPollList(int signalFd) {
        fds_.clear();
        fds_.push_back({signalFd, POLLIN, 0});
        listenerSlot_ = listener_ >= 0 ? static_cast<int>(fds_.size()) : -1;
        if (listener_ >= 0)
            fds_.push_back({listener_, POLLIN, 0});
        masterSlot_ = master_ >= 0 ? static_cast<int>(fds_.size()) : -1;
        if (master_ >= 0)
            fds_.push_back({master_, POLLIN, 0});
        firstConnection_ = fds_.size();
        for (const Connection& connection : connections_)
            fds_.push_back({connection.fd, POLLIN, 0});
        pollListStale_ = false;
    }

    void Accept() {
        // The listener does not block: take every waiting station.
        for (;;) {
            // Any failure ends the loop, usually because nobody is waiting. A station accepted
            // here is polled from the next pass on, once the list has been rebuilt.
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            connections_.push_back({fd, {}});
            pollListStale_ = true;
            Log("bus: station connected");
        }
    }

    // Returns right after erase, which invalidates the iterator. An unknown descriptor is ignored.
    void Drop(int fd) {
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->fd == fd) {
                close(fd);
                connections_.erase(it);
                pollListStale_ = true;
                Log("bus: station disconnected");
                return;
            }
        }
    }

    // Reads and answers what one connection sent; false when it closed.
    bool Serve(int fd) {
        // The poll list knows only descriptors, so the entry is looked up each time. The pointer
        // holds only until connections_ changes.
        Connection* connection = nullptr;
        for (Connection& c : connections_) {
            if (c.fd == fd)
                connection = &c;
        }
        if (connection == nullptr)
            return true;
        std::uint8_t chunk[4096];
        // The socket itself blocks, hence MSG_DONTWAIT. Data beyond this chunk is not lost: poll
        // reports the descriptor again on the next pass.
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0)
            return false;
        // These two errors mean only that there was nothing to read just now; other errors count
        // as a closed connection.
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        connection->buffer.insert(connection->buffer.end(), chunk, chunk + n);
        // One read can bring several messages, and each gets its answer before the next is taken.
        while (auto message = vbus::TakeMessage(connection->buffer)) {
            std::vector<std::uint8_t> answer;
            const Millis now = NowMs();
            switch (message->kind) {
            case vbus::kInfoRequest: {
                vbus::DeviceInfo info;
                info.vid = scenario_.nVid;
                info.pid = scenario_.nPid;
                info.manufacturer = scenario_.strManufacturer;
                info.product = scenario_.strProduct;
                info.serialNumber = scenario_.strSerial;
                info.instance = scenario_.strInstance;
                answer = vbus::EncodeInfo(info);
                break;
            }
            case vbus::kSetFeature: {
                ++nSetRequests_;
                const bool ok =
                    controller_.SetFeature(message->payload.data(), message->payload.size(), now);
                const std::uint8_t status = ok ? 1 : 0;
                answer = vbus::Encode(vbus::kSetFeatureReply, &status, 1);
                break;
            }
            case vbus::kGetFeature: {
                // Counted before the checks, so refused requests are in the total as well.
                ++nGetRequests_;
                // A reply carries the status byte before the report, so a report longer
                // than the largest payload less one cannot be answered.
                if (message->payload.size() < 3 ||
                    vbus::GetU16(message->payload.data() + 1) > vbus::kMaxPayload - 1) {
                    const std::uint8_t status = 0;
                    answer = vbus::Encode(vbus::kGetFeatureReply, &status, 1);
                    // Leaves only the switch: the refusal is still sent below and the connection
                    // goes on.
                    break;
                }
                // The first payload byte is passed to the controller, the next two give the length
                // asked for.
                const std::size_t length = vbus::GetU16(message->payload.data() + 1);
                const auto report = controller_.GetFeature(message->payload[0], length, now);
                // The reply is 1 followed by the report, or a lone 0 when the controller has none
                // to give.
                std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(report ? 1 : 0)};
                if (report)
                    payload.insert(payload.end(), report->begin(), report->end());
                answer = vbus::Encode(vbus::kGetFeatureReply, payload);
                break;
            }
            default:
                Log("bus: unknown message kind " + std::to_string(message->kind) +
                    ", closing the connection");
                return false;
            }
            // The answer goes out before the controller's wish is carried out, so a request that
            // makes it leave the bus is still answered.
            if (!SendAll(fd, answer))
                return false;
            // LeaveBus has emptied connections_, so the connection pointer is dead and must not be
            // touched again. Messages still in its buffer are gone too.
            if (BusActions())
                return true; // the connection is gone with the bus
        }
        return true;
    }

    // Carries out what the controller asked for; true when it left the bus.
    bool BusActions() {
        const BusAction action = controller_.TakeBusAction(NowMs());
        if (action.kind == BusAction::Kind::None)
            return false;
        LeaveBus();
        // A negative delay means no return: rejoinAt_ stays empty and Timers has nothing to start.
        if (action.nBackAfterMs >= 0)
            rejoinAt_ = NowMs() + action.nBackAfterMs;
        else
            Log("bus: stays away");
        return true;
    }

    // Reads until the line is empty and answers each chunk as it comes. The restart is looked at
    // only afterwards, so replies to the input before it are written while the port is still open.
    void ServeDongle() {
        std::uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            const auto out = dongle_.Feed(chunk, static_cast<std::size_t>(n));
            WriteDongle(out);
        }
        if (dongle_.TakeRestart()) {
            // A real bridge re-enumerates: its port goes away and comes back.
            CloseDongle();
            dongleBackAt_ = NowMs() + 300;
        }
    }

    // Nothing else is served while this waits. After 99 waits of up to 10 ms in a row without
    // progress, about one second, the rest is dropped. Every byte accepted starts that count
    // afresh.
    void WriteDongle(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        int stalls = 0;
        while (sent < bytes.size()) {
            const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                stalls = 0;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // A full line: the station does not read. Give it a moment, then drop the rest
            // as a real serial line would.
            if (n < 0 && errno == EAGAIN && ++stalls < 100) {
                pollfd out{master_, POLLOUT, 0};
                poll(&out, 1, 10);
                continue;
            }
            Log("dongle: " + std::to_string(bytes.size() - sent) + " bytes dropped");
            return;
        }
    }

    // Runs at the end of every pass. While away from the bus the controller is not asked for
    // actions, so a planned return cannot be replaced by another.
    void Timers(bool bDongle) {
        const Millis now = NowMs();
        if (listener_ >= 0)
            BusActions(); // deadlines of the controller (end of a legacy update)
        if (rejoinAt_ && now >= *rejoinAt_) {
            // Cleared first, so that the deadline fires once. The controller is restarted before
            // the socket appears, so no station can reach it in its old state.
            rejoinAt_.reset();
            controller_.Restart();
            std::string error;
            if (!JoinBus(error))
                std::fprintf(stderr, "kovsim: %s\n", error.c_str());
        }
        if (bDongle && dongleBackAt_ && now >= *dongleBackAt_) {
            dongleBackAt_.reset();
            std::string error;
            if (!OpenDongle(error))
                std::fprintf(stderr, "kovsim: %s\n", error.c_str());
        }
    }

    const kovsim::Scenario& scenario_;
    // Run's copy of the blocked set, for SignalPending.
    sigset_t signals_{};
    std::string folder_;
    LogFile& log_;
    kovsim::Controller controller_;
    kovsim::DongleModel dongle_;
    // Counts attempts to join, including failed ones, and supplies the name suffix.
    int generation_ = 0;
    unsigned long nSetRequests_ = 0;
    unsigned long nGetRequests_ = 0;
    std::string socketPath_;
    int listener_ = -1;
    std::vector<Connection> connections_;
    // The poll list and what its slots watch; made again when pollListStale_ is set.
    std::vector<pollfd> fds_;
    int listenerSlot_ = -1;
    int masterSlot_ = -1;
    std::size_t firstConnection_ = 0;
    bool pollListStale_ = true;
    // Empty unless a return to the bus is planned; the same holds for the dongle's deadline below.
    std::optional<Millis> rejoinAt_;
    std::optional<Millis> dongleBackAt_;
    std::string linkPath_;
    int master_ = -1;
    int slave_ = -1;
};

constexpr const char* kUsage =
    "usage: kovsim [--scenario FILE] [--sim-dir DIR] [--dongle] [--log FILE]\n";

int Usage(const char* message) {
    std::fprintf(stderr, "kovsim: %s\n%s", message, kUsage);
    return 64;
}

} // namespace

int main(int argc, char** argv) {
    std::string scenarioPath;
    std::string folderArg;
    std::string logPath;
    bool bDongle = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        if (arg == "--scenario") {
            if (!value(scenarioPath))
                return Usage("--scenario needs a file");
        } else if (arg == "--sim-dir") {
            if (!value(folderArg))
                return Usage("--sim-dir needs a folder");
        } else if (arg == "--log") {
            if (!value(logPath))
                return Usage("--log needs a file");
        } else if (arg == "--dongle") {
            bDongle = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s", kUsage);
            return 0;
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }

    kovsim::Scenario scenario = kovsim::DefaultScenario();
    if (!scenarioPath.empty()) {
        std::string error;
        if (!kovsim::LoadScenarioFile(scenarioPath, scenario, error)) {
            std::fprintf(stderr, "kovsim: %s\n", error.c_str());
            return 2;
        }
    }

    LogFile log;
    if (!logPath.empty() && !log.Open(logPath)) {
        std::fprintf(stderr, "kovsim: cannot open log file %s: %s\n", logPath.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::string folder = SimFolder(folderArg);
    std::string error;
    if (!PrepareFolder(folder, error)) {
        std::fprintf(stderr, "kovsim: %s\n", error.c_str());
        return 2;
    }
    // The paths printed and linked are absolute, whatever folder the caller runs in.
    if (char* absolute = realpath(folder.c_str(), nullptr); absolute != nullptr) {
        folder = absolute;
        std::free(absolute);
    }

    // Signals arrive as readable events of the main loop, so the socket is always removed.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A shell starts background jobs with SIGINT ignored; an ignored signal is discarded
    // even while blocked, so both go back to their default first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "kovsim: signalfd: %s\n", std::strerror(errno));
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    auto simulator = std::make_unique<Simulator>(scenario, folder, log);
    if (!scenario.strComment.empty())
        simulator->Log("scenario: " + scenario.strComment);
    if (!simulator->JoinBus(error) || (bDongle && !simulator->OpenDongle(error))) {
        std::fprintf(stderr, "kovsim: %s\n", error.c_str());
        simulator->LeaveBus();
        simulator->CloseDongle();
        return 2;
    }
    std::printf("ready %s\n", simulator->SocketPath().c_str());
    if (bDongle)
        std::printf("dongle %s\n", simulator->LinkPath().c_str());
    std::fflush(stdout);

    int status = simulator->Run(signalFd, signals, bDongle);
    simulator->LeaveBus();
    simulator->LogRequestCounts();
    simulator->CloseDongle();
    if (!simulator->Controller().WriteFlashDump(error)) {
        std::fprintf(stderr, "kovsim: flash dump: %s\n", error.c_str());
        if (status == 0)
            status = 2;
    }
    close(signalFd);
    return status;
}
