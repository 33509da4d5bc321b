/*
 * Runs kovsim as a child process and talks to it over its Unix socket. SimProcess starts the
 * program with both output streams on pipes; its first line gives tests the socket path, which
 * BusClient then connects to. Requests on that socket go through Call, one at a time, with
 * Exchange pairing a Set with the Get that fetches its answer. Failures come back as an empty
 * optional, false or -1, so the tests decide what is fatal. Stop or Wait collects the exit status
 * and forgets the process id.
 */
#include "sim_harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace simtest {

std::string SourceDir() {
    const char* dir = std::getenv("KOV_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

std::string KovsimPath() {
    const char* dir = std::getenv("KOV_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/bin/kovsim";
}

std::string MakeTempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy
    // of the pattern.
    std::string pattern = (std::filesystem::temp_directory_path() / "kovsim-test.XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    return made != nullptr ? made : "";
}

void RemoveTree(const std::string& path) {
    // The error_code overload does not throw, so cleaning up cannot turn into a test failure of
    // its own.
    std::error_code ignored;
    if (!path.empty())
        std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> ListSockets(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code error;
    // With the error argument a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.substr(name.size() - 4) == vbus::kDeviceSuffix)
            out.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting lets callers compare two listings directly.
    std::sort(out.begin(), out.end());
    return out;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as empty, the same as one without contents.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

BusClient::~BusClient() {
    Close();
}

bool BusClient::Connect(const std::string& socketPath) {
    Close();
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // A server that stays silent for two seconds makes recv fail, so a test cannot hang on it.
    timeval timeout{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    return true;
}

void BusClient::Close() {
    if (fd_ >= 0)
        close(fd_);
    // Resetting the descriptor makes a second Close harmless. Leftover bytes are dropped as well,
    // or they would be taken for the start of the next connection's first reply.
    fd_ = -1;
    buffer_.clear();
}

// Sends one request and waits for its reply; a message of another kind counts as failure. Bytes
// beyond the reply stay in buffer_ for the next call.
std::optional<vbus::Message>
BusClient::Call(std::uint8_t kind, const std::vector<std::uint8_t>& payload, std::uint8_t expect) {
    if (fd_ < 0)
        return std::nullopt;
    const auto bytes = vbus::Encode(kind, payload);
    // Without MSG_NOSIGNAL, writing after the simulator has closed the socket would raise SIGPIPE
    // and end the whole test program.
    if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        return std::nullopt;
    for (;;) {
        // The buffer is tried before each read, because a reply may come in pieces or already be
        // there.
        if (auto message = vbus::TakeMessage(buffer_)) {
            if (message->kind != expect)
                return std::nullopt;
            return message;
        }
        std::uint8_t chunk[4096];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
}

std::optional<vbus::DeviceInfo> BusClient::Info() {
    const auto message = Call(vbus::kInfoRequest, {}, vbus::kInfoReply);
    if (!message)
        return std::nullopt;
    return vbus::DecodeInfo(message->payload);
}

// Pads the request to a 64-byte report with number 20 in front, which leaves 63 bytes for the
// request. An empty result means the exchange broke down; false means the device refused.
std::optional<bool> BusClient::Set(const std::vector<std::uint8_t>& request) {
    std::vector<std::uint8_t> report(64, 0);
    report[0] = 20;
    for (std::size_t i = 0; i < request.size() && i < 63; ++i)
        report[i + 1] = request[i];
    const auto message = Call(vbus::kSetFeature, report, vbus::kSetFeatureReply);
    if (!message || message->payload.size() != 1)
        return std::nullopt;
    return message->payload[0] == 1;
}

// The length travels low byte first: 80 is sent as 50 00. A good reply is one status byte of 1
// followed by exactly that many bytes, 81 in this case.
std::optional<std::vector<std::uint8_t>> BusClient::Get(std::size_t length) {
    const auto message =
        Call(vbus::kGetFeature,
             {20, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)},
             vbus::kGetFeatureReply);
    if (!message || message->payload.empty() || message->payload[0] != 1 ||
        message->payload.size() != length + 1)
        return std::nullopt;
    return std::vector<std::uint8_t>(message->payload.begin() + 1, message->payload.end());
}

std::optional<std::vector<std::uint8_t>>
BusClient::Exchange(const std::vector<std::uint8_t>& request) {
    const auto accepted = Set(request);
    // A refusal and a lost connection look the same to the caller; use Set directly where the
    // difference matters.
    if (!accepted || !*accepted)
        return std::nullopt;
    return Get();
}

SimProcess::~SimProcess() {
    // Stops a child that a failed assertion left running and collects its exit status.
    if (pid_ > 0)
        Stop();
    if (out_ >= 0)
        close(out_);
    if (err_ >= 0)
        close(err_);
}

bool SimProcess::Start(const std::vector<std::string>& args) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe descriptors out of the new program. The copies made by dup2 do
    // not inherit the flag, so stdout and stderr stay connected.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return false;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    const std::string program = KovsimPath();
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        std::vector<char*> raw;
        for (auto& arg : argv)
            raw.push_back(arg.data());
        raw.push_back(nullptr);
        execv(program.c_str(), raw.data());
        // Reached only if execv failed. _exit skips the exit handlers and buffered output copied
        // from the test program.
        _exit(127);
    }
    // The parent gives up its write ends; while it held them, reading would never reach end of
    // file after the child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    // False here means that fork failed. A program that could not be executed still counts as
    // started and shows up later as exit code 127.
    return pid_ > 0;
}

std::optional<std::string> SimProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            // Text after the newline is kept, since two lines may arrive in one read and the
            // second belongs to the next call.
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string SimProcess::Stderr() {
    if (err_ >= 0) {
        char chunk[512];
        for (;;) {
            pollfd fd{err_, POLLIN, 0};
            // A zero timeout takes only what is already waiting. The text accumulates in stderr_,
            // so repeated calls return everything so far.
            if (poll(&fd, 1, 0) <= 0)
                break;
            const ssize_t n = read(err_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            stderr_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return stderr_;
}

int SimProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // The child has ended, so whatever it wrote is in the pipe by now and can be collected
            // in full.
            Stderr();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // On timeout the child keeps running and pid_ stays set, which is how Stop tells this -1
        // from having no process.
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int SimProcess::Stop(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    const int status = Wait(timeout);
    if (status == -1 && pid_ > 0) {
        // SIGKILL cannot be ignored, so the blocking wait ends. The result remains -1, and a test
        // expecting 0 sees that the shutdown failed.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return status;
}

} // namespace simtest
