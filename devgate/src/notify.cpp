// Device-change registration: one library thread watches every bus and posts
// WM_DEVICECHANGE notices to the registered window.
#include "instance_filter.h"
#include "library_state.h"

#include <cstring>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

using namespace devgate;

namespace {

// Upper limit in bytes for a whole record, header and terminator included; longer paths are cut to
// fit.
constexpr std::size_t kRecordMax = 4096;

class Notifier {
public:
    // The thread must be joined first, since destroying a joinable std::thread ends the process.
    ~Notifier() { Stop(); }

    int Start(DG_WindowSink* window) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new registration replaces the running one.
        StopLocked();
        for (const BusOps* bus : AllBuses())
            if (bus->watch)
                if (std::unique_ptr<BusWatcher> watcher = bus->watch())
                    watchers_.push_back(std::move(watcher));
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // One watcher is enough to start. StopLocked also clears up a partial start, when no
        // thread exists yet.
        if (watchers_.empty() || wake_ < 0) {
            StopLocked();
            return 0;
        }
        window_ = window;
        // Started last, because Run reads wake_, watchers_ and window_ without a lock.
        thread_ = std::thread([this] { Run(); });
        return 1;
    }

    int Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        return StopLocked();
    }

private:
    int StopLocked() {
        const bool wasRunning = thread_.joinable();
        if (wasRunning) {
            const std::uint64_t one = 1;
            // Makes wake_ readable, which ends the poll in Run. The join comes before the
            // descriptor is closed and the watchers are destroyed, as the thread uses both. Run
            // does not take mutex_, so joining with it held cannot deadlock.
            [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (wake_ >= 0)
            ::close(wake_);
        wake_ = -1;
        watchers_.clear();
        window_ = nullptr;
        return wasRunning ? 1 : 0;
    }

    // Only PostMessage is called off the window's thread; the window was checked when it
    // registered, and nothing is posted once the registration ends.
    void Post(const BusChange& change) {
        if (!NoticeVisible(change.path))
            return;
        DG_DeviceChangeRecord* record = DG_NewDeviceChangeRecord(change.path.c_str());
        SinkPost(window_, WM_DEVICECHANGE,
                 change.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<std::intptr_t>(record));
    }

    void Run() {
        const BusChangeHandler handler = [this](const BusChange& change) { Post(change); };
        for (;;) {
            // Rebuilt each round from what the watchers report. fds and owners share their
            // indexes, and slot 0 is the wake descriptor, which has no owner.
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            std::vector<BusWatcher*> owners{nullptr};
            int timeout = 1000;
            for (const auto& watcher : watchers_) {
                for (int fd : watcher->PollFds()) {
                    fds.push_back({fd, POLLIN, 0});
                    owners.push_back(watcher.get());
                }
                timeout = std::min(timeout, watcher->TimeoutMs());
            }
            if (::poll(fds.data(), fds.size(), timeout) > 0) {
                // Checked before the watchers, so that a stop request posts no further notices.
                if (fds[0].revents)
                    return;
                for (std::size_t i = 1; i < fds.size(); ++i)
                    if (fds[i].revents & POLLIN)
                        owners[i]->OnReadable(fds[i].fd, handler);
            }
            // Runs each round that is not stopped, also after a timeout, so watchers can do timed
            // work.
            for (const auto& watcher : watchers_)
                watcher->Tick(handler);
        }
    }

    std::mutex mutex_; //!< Serialises registration against unregistration
    std::thread thread_;
    int wake_ = -1;
    std::vector<std::unique_ptr<BusWatcher>> watchers_;
    DG_WindowSink* window_ = nullptr; //!< Read only by the thread while it runs
};

Notifier& TheNotifier() {
    static Notifier notifier;
    return notifier;
}

} // namespace

DEVGATE_API int DG_RegHidDevNotify(DG_WindowSink* window) {
    if (!SinkIsWindow(window))
        return 0;
    return TheNotifier().Start(window);
}

DEVGATE_API int DG_UnRegHidDevNotify(void) {
    return TheNotifier().Stop();
}

DEVGATE_API DG_DeviceChangeRecord* DG_NewDeviceChangeRecord(const char* path) {
    constexpr std::size_t nameOffset = offsetof(DG_DeviceChangeRecord, dbcc_name);
    const std::size_t length = path ? std::min(std::strlen(path), kRecordMax - nameOffset - 1) : 0;
    // At least the full structure, even for a short or null path. The byte after the name stays
    // zero and terminates it.
    const std::size_t size = std::max(sizeof(DG_DeviceChangeRecord), nameOffset + length + 1);
    // Allocated as char, since DG_FreeMessageParameter releases it with delete[] on char.
    char* bytes = new char[size]();
    auto* record = new (bytes) DG_DeviceChangeRecord{};
    record->dbcc_size = static_cast<std::uint32_t>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    if (length > 0)
        std::memcpy(bytes + nameOffset, path, length);
    return record;
}
