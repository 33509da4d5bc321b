/*
 * Sends trace text to the echo and then to standard error under one mutex. DebugTrace only
 * formats; DebugTraceText does the writing.
 */
#include "station_model/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::atomic<TraceEcho> traceEcho{nullptr};
std::mutex traceMutex; //!< Keeps lines of different threads whole

} // namespace

void DebugTraceText(const std::string& text) {
    const std::lock_guard<std::mutex> lock(traceMutex);
    if (TraceEcho echo = traceEcho.load()) {
        echo(text);
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void DebugTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up a va_list, so it gets a copy and the second pass the original.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        // One byte more for the terminator: "42" has length 2 and needs 3.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        DebugTraceText(std::string(buffer.data(), static_cast<std::size_t>(length)));
    }
    va_end(args);
}

void SetTraceEcho(TraceEcho echo) {
    traceEcho = echo;
}
