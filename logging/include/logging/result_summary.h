// Log/Result.txt: the two-line outcome the station leaves behind when it closes itself
// after a run (auto close). Nothing in the system reads it. Plain C++.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// The first line without its line end: "NG <highest slot holding 1>"; for a run without an
// NG slot "OK -1" when any slot holds 0, else "DISCONNECT -1" (no step ran), so that the
// summary never contradicts the run's log.
std::string ResultSummaryLine(std::span<const std::int32_t> testResults);

// Writes <workingFolder>/Log/Result.txt from testResults ("NG 7\r\n" then
// "----------------------- END\r\n"), replacing an earlier file through a temporary file
// and a rename. The Log folder is created when it is missing. Returns false when the file
// could not be written; nothing is left behind then and no message is shown (the program
// is closing).
bool WriteResultSummaryFrom(std::span<const std::int32_t> testResults,
                            const std::filesystem::path& workingFolder);

// The operation the auto-close timer calls: TestResults of the last run, into Log/ of the
// current working folder.
bool WriteResultSummary();
