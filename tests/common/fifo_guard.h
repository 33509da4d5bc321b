// A FIFO where a file should be: a reader that opens it the blocking way waits for a writer
// for ever. ReturnsWithoutAWriter runs the reader on a thread of its own and, should it not
// come back within the bound, plays the writer once so that the thread ends and the test can
// fail instead of hanging.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace test_files {

inline bool MakeFifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0644) == 0;
}

// True when call returned within the bound without anyone opening fifoPath for writing.
inline bool ReturnsWithoutAWriter(const std::string& fifoPath, const std::function<void()>& call,
                                  std::chrono::seconds bound = std::chrono::seconds(10)) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread reader(std::move(task));
    const bool returned = done.wait_for(bound) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // The reader waits in open(): a writer that comes and goes lets it read an empty file.
        const int writer = ::open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    reader.join();
    return returned;
}

} // namespace test_files
