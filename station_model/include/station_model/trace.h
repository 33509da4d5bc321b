// The station's debugger output: short lines that say what the station is doing (device
// notices, timer decisions, step hand-offs). They always go to standard error, so that a
// program's standard output carries only what it promises its readers; a program may add
// an echo (kovrun --verbose prints each line again on standard output as "trace: …").
#pragma once

#include <string>

// Writes text as it is (the caller puts the line end) to standard error, and to the echo
// when one is installed. Safe from any thread.
void DebugTraceText(const std::string& text);

// printf-style form of DebugTraceText.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called with each trace text just before it goes to standard error (so that a program can
// first end a line it keeps open on the same terminal); nullptr removes it. Set it before
// any thread traces. It runs with the trace's lock held: it must not trace itself.
using TraceEcho = void (*)(const std::string& text);
void SetTraceEcho(TraceEcho echo);
