// The station's debugger output: short lines that say what the station is doing (device
// notices, timer decisions, step hand-offs). A program sends them to a trace file of its
// station folder (Log/trace.log, kept to a bounded size), so that neither its standard output
// nor its terminal carries them; until it does, and where that file cannot be written, they
// go to standard error. A program may add an echo (kovrun --verbose prints each line again
// on standard error as "trace: …").
#pragma once

#include <cstdint>
#include <string>

// Writes text as it is (the caller puts the line end) to the trace file, else to standard
// error, and to the echo when one is installed. Safe from any thread.
void DebugTraceText(const std::string& text);

// printf-style form of DebugTraceText.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called with each trace text just before it is written (so that a program can first end a
// line it keeps open on the same terminal); nullptr removes it. Set it before any thread
// traces. It runs with the trace's lock held: it must not trace itself.
using TraceEcho = void (*)(const std::string& text);
void SetTraceEcho(TraceEcho echo);

// The trace file's bound: a text that would take it past this size first moves it to
// "<path>.1" (replacing the one before) and starts it anew, so the trace of a station that
// runs for months keeps its last 10 to 20 MB.
inline constexpr std::uintmax_t kTraceFileLimit = 10u * 1024u * 1024u;

// Appends the trace to path from now on (the file and its folder are created when missing).
// False, with the reason in error, when it cannot be opened: the trace stays where it was.
bool OpenTraceFile(const std::string& path, std::string& error,
                   std::uintmax_t limit = kTraceFileLimit);

// Back to standard error (a program's end, a test).
void CloseTraceFile();
