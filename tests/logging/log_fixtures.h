// Runs to log: records built from owned tables, and a scratch program folder per test.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "logging/test_log.h"

// Owns every table the records point into (a deque never moves its elements).
class LogRun {
public:
    LogRun() {
        // The configuration defaults of the station, with the log on.
        config.nLOG = 1;
        config.nFORM = 1;
        config.strTARGETBOOTVER = "#";
        config.strBOOTFILE = "#";
        config.strTARGETFWVER = "#";
        config.strFWFILE = "#";
        config.nSENSING1_OS_LIMIT_RX = 500;
        config.nSENSING1_OS_LIMIT_TX = 500;
        config.nSENSING2_OS_LIMIT_RX = 500;
        config.nSENSING2_OS_LIMIT_TX = 500;
        config.nSENSING1_OS_OPEN = 4000;
        config.nSENSING2_OS_OPEN = 4000;
        config.nSENSING1_OS_TDM_OPEN = 300;
        config.nSENSING1_LIMIT = 300;
        config.nSENSING2_LIMIT = 400;
        config.nCELL_TEST_LIMIT_SINGLE_RX = 500;
        config.nCELL_TEST_LIMIT_SINGLE_TX = 500;
        config.nRANGECHK_STRENGTH = 500;
        config.nRANGECHK_MAXIMUM = 4096;
        config.nDRAWING_COUNT_RX = 5;
        config.nDRAWING_COUNT_TX = 5;
        config.nFRAMENUMBER = 10;
        r.pConfig = &config;
        // All 22 slots start at -1, which prints no step line and leaves the verdict OK, so a test
        // sets just the slots it is about.
        results_.assign(22, -1);
        r.TestResults = results_;
    }
    // A copy would keep pConfig and the result view pointing into the source object, and both
    // would dangle once that object is gone.
    LogRun(const LogRun&) = delete;
    LogRun& operator=(const LogRun&) = delete;

    // Moves the table into the deque and returns a view of it, valid as long as this LogRun lives;
    // later calls leave earlier views intact.
    std::span<const std::int32_t> Keep(std::vector<std::int32_t> table) {
        tables_.push_back(std::move(table));
        return tables_.back();
    }
    // Writes into the storage r.TestResults already views. at() throws for a slot outside the
    // table, also for a negative one, which the cast turns into a huge index.
    void SetResult(int slot, int result) { results_.at(static_cast<std::size_t>(slot)) = result; }
    // The move brings in other storage, perhaps of another length, so the view must be set again.
    void SetResults(std::vector<std::int32_t> results) {
        results_ = std::move(results);
        r.TestResults = results_;
    }
    void SetRegions(std::vector<std::vector<std::int32_t>> regions) {
        regions_ = std::move(regions);
        r.vecRegionLine = regions_;
    }

    TestConfig config; // the records point at it
    TestLogRecords r;

private:
    std::vector<std::int32_t> results_;
    std::deque<std::vector<std::int32_t>> tables_;
    std::vector<std::vector<std::int32_t>> regions_;
};

// Binary mode keeps the line ends as written. A file that cannot be opened yields an empty string,
// not an error.
inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::filesystem::path GoldenPath(const std::string& name) {
    return std::filesystem::path(KOV_LOGGING_DATA_DIR) / name;
}

// A fresh, empty program folder, removed with the test.
class ScratchFolder {
public:
    ScratchFolder() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("logging_tests_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        // Process numbers are reused, so a folder left by an earlier run may already bear this
        // name.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // Removal fails in a folder without write permission, so the owner's rights are added
        // first; the error codes keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Every regular file below folder, as paths relative to it.
inline std::vector<std::string> FilesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(std::filesystem::relative(entry.path(), folder).string());
        }
    }
    // Directory iteration has no specified order; sorting lets tests compare the whole list.
    std::sort(files.begin(), files.end());
    return files;
}
