// Writing a whole file so that its name never shows a half-written file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Writes content to a temporary file beside target, flushes it to the disk and renames it
// over target. Returns false, with nothing left behind, when any of that fails.
bool WriteLogFileReplacing(const std::filesystem::path& target, std::string_view content);

// Writes content as a new file in folder, named nameOfCopy(1), or nameOfCopy(2),
// nameOfCopy(3), ... when that name is already taken (two runs that end in the same second
// with the same barcode and verdict each keep their log). The file appears whole or not at
// all, and an existing file is never replaced. Returns the path written, empty when the
// write failed (nothing is left behind then).
std::filesystem::path WriteLogFileNew(const std::filesystem::path& folder,
                                      const std::function<std::string(int copy)>& nameOfCopy,
                                      std::string_view content);
