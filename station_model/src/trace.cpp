/*
 * Writes trace text to a size-bounded file, or to stderr when no file is open or the write fails.
 * DebugTrace formats its arguments and hands the text to DebugTraceText, which takes the mutex,
 * calls the echo hook if one is set, and then writes. Opening and closing the file take the same
 * mutex, so the file cannot change under a line being written.
 */
#include "station_model/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

std::atomic<TraceEcho> traceEcho{nullptr};
std::mutex traceMutex; //!< Keeps lines of different threads whole; guards the file below

struct TraceFile {
    int fd = -1;
    std::string path;
    std::uintmax_t size = 0;
    std::uintmax_t limit = kTraceFileLimit;
};
TraceFile traceFile;

int OpenForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// Size of the open file as it is now (another process may append to the same trace).
std::uintmax_t CurrentSize(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Moves a full trace to "<path>.1" and starts an empty one. Where the move fails the file is
// emptied instead: the bound holds either way.
void Rotate(TraceFile& file) {
    ::close(file.fd);
    const std::string previous = file.path + ".1";
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    if (std::rename(file.path.c_str(), previous.c_str()) != 0) {
        flags |= O_TRUNC;
    }
    // If this open fails, fd is negative and WriteTrace sends this and later texts to stderr.
    file.fd = ::open(file.path.c_str(), flags, 0644);
    file.size = file.fd >= 0 ? CurrentSize(file.fd) : 0;
}

void WriteTrace(const std::string& text) {
    if (traceFile.fd >= 0) {
        // The remembered size is a cheap first check; fstat is asked only when it says the limit
        // is passed. With a limit of 1000, 990 bytes written and 20 to come, 1010 triggers it. An
        // empty file is not rotated, so a text longer than the limit is still written whole.
        if (traceFile.size > 0 && traceFile.size + text.size() > traceFile.limit) {
            traceFile.size = CurrentSize(traceFile.fd);
            if (traceFile.size > 0 && traceFile.size + text.size() > traceFile.limit) {
                Rotate(traceFile);
            }
        }
        if (traceFile.fd >= 0 && WriteAll(traceFile.fd, text.data(), text.size())) {
            traceFile.size += text.size();
            return;
        }
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void DebugTraceText(const std::string& text) {
    const std::lock_guard<std::mutex> lock(traceMutex);
    // The echo runs with traceMutex held, so it must not trace itself: locking the same mutex
    // again would deadlock.
    if (TraceEcho echo = traceEcho.load()) {
        echo(text);
    }
    WriteTrace(text);
}

void DebugTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up the list it is given, so it gets a copy and args stays fresh for the real
    // formatting.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        DebugTraceText(std::string(buffer.data(), static_cast<std::size_t>(length)));
    }
    va_end(args);
}

void SetTraceEcho(TraceEcho echo) {
    traceEcho = echo;
}

bool OpenTraceFile(const std::string& path, std::string& error, std::uintmax_t limit) {
    std::error_code folderError;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        // Its error is not reported here; if the folder is still missing, the open below fails and
        // gives the reason.
        std::filesystem::create_directories(folder, folderError);
    }
    // Opened before the current file is given up, so a failure leaves the running trace as it was.
    const int fd = OpenForAppend(path);
    if (fd < 0) {
        error = "cannot write the trace to " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::lock_guard<std::mutex> lock(traceMutex);
    if (traceFile.fd >= 0) {
        ::close(traceFile.fd);
    }
    traceFile.fd = fd;
    traceFile.path = path;
    traceFile.size = CurrentSize(fd);
    traceFile.limit = limit;
    return true;
}

void CloseTraceFile() {
    const std::lock_guard<std::mutex> lock(traceMutex);
    if (traceFile.fd >= 0) {
        ::close(traceFile.fd);
    }
    traceFile = TraceFile{};
}
