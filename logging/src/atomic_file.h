// Writing a whole file so that its name never shows a half-written file.
#pragma once

#include <filesystem>
#include <string_view>

// Writes content to a temporary file beside target, flushes it to the disk and renames it
// over target. Returns false, with nothing left behind, when any of that fails.
bool WriteLogFileReplacing(const std::filesystem::path& target, std::string_view content);
