/*
 * Reads the clock and builds the folder and file name of a log. One LogTime passed to both
 * LogFolder and LogFileName keeps date and time in step, and FileNameSafe cleans barcode and
 * version on their way into the name.
 */
#include <cstdio>
#include <ctime>
#include <string>

#include "logging/test_log.h"

LogTime LocalLogTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The run thread and the window thread may both write a log: the reentrant form.
    localtime_r(&now, &local);
    // The C calendar counts years from 1900 and months from 0, LogTime from 0 and 1.
    return LogTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string FileNameSafe(const std::string& text) {
    std::string safe = text;
    for (std::size_t i = 0; i < safe.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(safe[i]);
        const bool control = c < 0x20 || c == 0x7F;
        const bool separator = c == '/' || c == '\\';
        // Neighbours are read from text, not safe: in "a..b" the first dot is already "_" in safe
        // when the second is tested. The result is "a__b", while "1.2" stays.
        const bool dotRun = c == '.' && ((i > 0 && text[i - 1] == '.') ||
                                         (i + 1 < text.size() && text[i + 1] == '.'));
        if (control || separator || dotRun) {
            safe[i] = '_';
        }
    }
    return safe;
}

std::filesystem::path LogFolder(const std::filesystem::path& programFolder, int form,
                                const LogTime& now, const char* verdict) {
    const std::filesystem::path root = programFolder / "Log";
    char name[64];
    switch (form) {
    case 1:
        return root / "Result";
    case 2:
        std::snprintf(name, sizeof name, "Result_%s", verdict);
        return root / name;
    case 3:
        std::snprintf(name, sizeof name, "Result_%4d%02d%02d", now.nYear, now.nMonth, now.nDay);
        return root / name;
    case 4:
        std::snprintf(name, sizeof name, "Result_%4d%02d%02d_%s", now.nYear, now.nMonth, now.nDay,
                      verdict);
        return root / name;
    default:
        return root;
    }
}

std::string LogFileName(const LogTime& now, const std::string& barcode,
                        const std::string& fwVersion, const char* verdict, int copy) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%4d%02d%02d_%02d%02d%02d_", now.nYear, now.nMonth, now.nDay,
                  now.nHour, now.nMinute, now.nSecond);
    std::string name = stamp;
    // With version "1.2", barcode "SN01" gives "<stamp>_1.2_SN01_OK.csv" and the ten-character
    // "SN12345678" gives "<stamp>_SN12345678_OK.csv". An empty barcode leaves two underscores in a
    // row.
    if (barcode.size() <= 9) {
        name += FileNameSafe(fwVersion);
        name += '_';
    }
    name += FileNameSafe(barcode);
    if (copy > 1) {
        // Before the verdict, so that every name still ends "_<verdict>.csv".
        name += '-';
        name += std::to_string(copy);
    }
    name += '_';
    name += verdict;
    name += ".csv";
    return name;
}
