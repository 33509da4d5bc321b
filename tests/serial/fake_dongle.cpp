/*
 * Plays the bridge's side of a serial line for the tests. Start makes a pty pair and runs Serve on
 * its own thread, which cuts what arrives at the master into frames, records them under the mutex
 * and writes the responder's answer back through Send. LinkAs needs the slave path that Start
 * stores, so it comes after it. Hangup and the destructor stop the thread before they close the
 * master. SimFolder supplies the folder for the links and points the environment at it.
 */
#include "fake_dongle.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

FakeDongle::FakeDongle() = default;

FakeDongle::~FakeDongle() {
    running_ = false;
    // The write ends a poll in Serve at once instead of after its timeout. The descriptors are
    // closed only after the join, because Serve uses them until it returns.
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    if (master_ >= 0)
        ::close(master_);
    if (wake_ >= 0)
        ::close(wake_);
}

bool FakeDongle::Start(Responder responder) {
    responder_ = std::move(responder);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        return false;
    const char* name = ::ptsname(master_);
    if (name == nullptr)
        return false;
    // Copied, because ptsname returns a buffer that a later call may overwrite.
    slave_ = name;
    termios tio{};
    // Raw both ways, so that no byte is translated on its way.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        if (::tcgetattr(slave, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slave, TCSANOW, &tio);
        }
        ::close(slave);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Created before the thread starts, as Serve polls it from its first pass.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    running_ = true;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// Port 9 becomes folder/COM9. A name that already exists makes it return false.
bool FakeDongle::LinkAs(const std::string& folder, int port) {
    std::error_code error;
    std::filesystem::create_symlink(slave_, folder + "/COM" + std::to_string(port), error);
    return !error;
}

// Joins the serving thread, so it must not be called from a responder, which runs on that thread.
// The destructor afterwards finds no thread and no master left.
void FakeDongle::Hangup() {
    running_ = false;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

void FakeDongle::Send(const Bytes& bytes) {
    std::size_t sent = 0;
    while (master_ >= 0 && sent < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else {
            // The master does not block, so a full pty ends the write early. Waits up to a second
            // for room; after that the rest of the bytes is dropped.
            pollfd out{master_, POLLOUT, 0};
            if (::poll(&out, 1, 1000) <= 0)
                return;
        }
    }
}

std::vector<StationFrame> FakeDongle::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

Bytes FakeDongle::RawBytes() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

int FakeDongle::CountOf(std::uint8_t command) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const StationFrame& frame : frames_)
        count += frame.command == command ? 1 : 0;
    return count;
}

namespace {
// A station frame carries no length, so its end follows from the command alone. A new command with
// data needs an entry here, or the following frames are cut at the wrong places.
int DataCount(std::uint8_t command) {
    switch (command) {
    case 0x47:
        return 4;
    case 0xE8:
        return 5;
    default:
        return 0;
    }
}
} // namespace

void FakeDongle::Serve() {
    std::uint8_t buffer[4096];
    while (running_) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, 1000) <= 0)
            continue;
        if (fds[1].revents != 0)
            return;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        // On Linux the master reads an error while nobody has the slave open. The station may
        // still open it, so the loop goes on.
        if (n <= 0)
            continue;
        // Answered after the lock is released: Send may wait, and a responder may call Frames,
        // which takes the same mutex.
        std::vector<StationFrame> complete;
        {
            std::lock_guard lock(mutex_);
            raw_.insert(raw_.end(), buffer, buffer + n);
            pending_.insert(pending_.end(), buffer, buffer + n);
            for (;;) {
                if (pending_.size() < 4)
                    break;
                // Three header bytes and the command, the data, two trailer bytes: 10 for command
                // 0x47. A shorter rest stays in pending_ until the next read.
                const std::size_t total = 4 + DataCount(pending_[3]) + 2;
                if (pending_.size() < total)
                    break;
                StationFrame frame{pending_[3],
                                   Bytes(pending_.begin() + 4, pending_.begin() + 4 + (total - 6))};
                pending_.erase(pending_.begin(), pending_.begin() + total);
                frames_.push_back(frame);
                complete.push_back(frame);
            }
        }
        for (const StationFrame& frame : complete) {
            if (responder_)
                Send(responder_(frame));
        }
    }
}

SimFolder::SimFolder() {
    char pattern[] = "/tmp/serial-sim-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made ? made : "";
    // Kept apart from the text, so that the destructor can tell an empty value from an unset
    // variable.
    if (const char* old = std::getenv("DEVGATE_SIM_DIR")) {
        hadPrevious_ = true;
        previous_ = old;
    }
    ::setenv("DEVGATE_SIM_DIR", path_.c_str(), 1);
}

SimFolder::~SimFolder() {
    if (hadPrevious_)
        ::setenv("DEVGATE_SIM_DIR", previous_.c_str(), 1);
    else
        ::unsetenv("DEVGATE_SIM_DIR");
    // With the error code a failed removal does not throw out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}
