// Power cuts while the station writes its files: a child process writes the configuration
// file or a run's log over and over, alternating between two contents, and is killed with
// SIGKILL after a random delay. Afterwards the target is absent (when it was absent before),
// or one of the two complete contents, never a mix or a truncated file; the temporary files
// the killed writers left behind do not stop the next write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/test_config.h"
#include "logging/test_log.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPowerCuts = 200;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/kov-powercut-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~ScratchFolder() {
        std::error_code error;
        if (!path_.empty()) {
            fs::remove_all(path_, error);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Files of folder other than the target: what killed writers left behind.
int StrayFiles(const fs::path& folder, const fs::path& target) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path() != target) {
            ++count;
        }
    }
    return count;
}

struct PowerCutTally {
    int nAbsent = 0;
    int nOld = 0;
    int nNew = 0;
    int nCutMidWrite = 0; // a temporary file appeared: the cut came inside a write
};

// Forks a child that runs writeOnce(i) for i = 0, 1, 2, ... (the first write changes the
// content) until it is killed after a random
// delay of up to maxDelay; checks the target each time. Every fourth cut starts without the
// target, so that a cut before the first rename must leave no file at all.
PowerCutTally CutPowerRepeatedly(const fs::path& target, const std::string& contentEven,
                                 const std::string& contentOdd,
                                 const std::function<void(int)>& writeOnce,
                                 std::chrono::microseconds maxDelay) {
    PowerCutTally tally;
    std::mt19937 random(20261218);
    std::uniform_int_distribution<long long> delay(0, maxDelay.count());
    int strays = StrayFiles(target.parent_path(), target);
    for (int cut = 0; cut < kPowerCuts; ++cut) {
        SCOPED_TRACE("power cut " + std::to_string(cut));
        std::error_code error;
        if (cut % 4 == 3) {
            fs::remove(target, error);
        }
        // Also absent when the last writer was cut before its first rename.
        const bool startAbsent = !fs::exists(target);
        const pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0;; ++i) {
                writeOnce(i);
            }
        }
        if (child < 0) {
            ADD_FAILURE() << "fork failed";
            return tally;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended by itself: status " << status;

        if (!fs::exists(target)) {
            EXPECT_TRUE(startAbsent) << "a complete file disappeared";
            ++tally.nAbsent;
        } else {
            const std::string text = ReadText(target);
            const bool isEven = text == contentEven;
            const bool isOdd = text == contentOdd;
            EXPECT_TRUE(isEven || isOdd) << "a broken file of " << text.size() << " bytes";
            tally.nOld += isEven ? 1 : 0;
            tally.nNew += isOdd ? 1 : 0;
        }
        const int nowStrays = StrayFiles(target.parent_path(), target);
        tally.nCutMidWrite += nowStrays > strays ? 1 : 0;
        strays = nowStrays;
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    return tally;
}

void PrintTally(const char* what, const PowerCutTally& tally) {
    std::printf("power cuts of %s: %d absent, %d first content, %d second content, %d inside a "
                "write\n",
                what, tally.nAbsent, tally.nOld, tally.nNew, tally.nCutMidWrite);
}

TEST(PowerCut, ConfigurationFileIsAlwaysAbsentOrComplete) {
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string program = folder.Path();
    fs::create_directories(program + "/Configs");
    const fs::path target = ConfigFilePath(program);

    // Two contents of different lengths, so that a mix or a cut is never one of them.
    SetConfigDefaults();
    auto setContent = [](int i) {
        ext_stConfig.strTARGETFWVER = i % 2 == 0
                                          ? "KTC20_12.34_2.1.0_1.0.3"
                                          : "KTC20_12.34_2.1.0_1.0.3_" + std::string(400, 'X');
        ext_stConfig.nREPEATCNT = i % 2;
    };
    setContent(0);
    WriteConfigFile(program);
    const std::string contentEven = ReadText(target);
    setContent(1);
    WriteConfigFile(program);
    const std::string contentOdd = ReadText(target);
    ASSERT_FALSE(contentEven.empty());
    ASSERT_NE(contentEven, contentOdd);
    ASSERT_NE(contentOdd.find(std::string(400, 'X')), std::string::npos);

    const PowerCutTally tally = CutPowerRepeatedly(
        target, contentEven, contentOdd,
        [&](int i) {
            setContent(i + 1);
            WriteConfigFile(program);
        },
        std::chrono::microseconds(4000));
    PrintTally("the configuration", tally);
    // The cuts did land inside writes (the temporary files tell), in more than one place.
    EXPECT_GT(tally.nCutMidWrite, 0);
    EXPECT_GT(tally.nOld + tally.nNew, 0);

    // The leftovers stop nothing: the next write lands, and the file reads back as written.
    setContent(0);
    WriteConfigFile(program);
    EXPECT_EQ(ReadText(target), contentEven);
    ext_stConfig.strTARGETFWVER.clear();
    ReadConfigFile(program);
    EXPECT_EQ(ext_stConfig.strTARGETFWVER, "KTC20_12.34_2.1.0_1.0.3");
    SetConfigDefaults();
}

// A log at 255 x 141 with its node maps: large enough that a cut often lands in the write.
class LargeLog {
public:
    explicit LargeLog(int fill) {
        constexpr int kX = 255;
        constexpr int kY = 141;
        results_.assign(22, -1);
        results_[6] = 0;
        map_.assign(static_cast<std::size_t>(kX * kY), fill);
        records.nLOG = 1;
        records.nFORM = 1;
        records.nIsSINGLE = 1;
        records.TestResults = results_;
        records.strBarcode = "POWERCUT01";
        records.strFwVersion = "KTC20_12.34_2.1.0_1.0.3";
        records.strBootVersion = "KBLD_01_v1.2.0";
        records.nXSize = kX;
        records.nYSize = kY;
        records.nPreDiffSingle = map_;
    }
    LargeLog(const LargeLog&) = delete;
    LargeLog& operator=(const LargeLog&) = delete;

    TestLogRecords records;

private:
    std::vector<std::int32_t> results_;
    std::vector<std::int32_t> map_;
};

TEST(PowerCut, TestLogIsAlwaysAbsentOrComplete) {
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const fs::path program = folder.Path();
    const LogTime now{2026, 12, 18, 11, 30, 5};
    const LargeLog logEven(1);
    const LargeLog logOdd(-22222);
    const std::string contentEven = FormatTestLog(logEven.records, now);
    const std::string contentOdd = FormatTestLog(logOdd.records, now);
    ASSERT_NE(contentEven.size(), contentOdd.size());

    const std::string written = WriteTestLogFrom(logEven.records, program, now);
    ASSERT_FALSE(written.empty());
    const fs::path target = written;
    ASSERT_EQ(ReadText(target), contentEven);

    const PowerCutTally tally = CutPowerRepeatedly(
        target, contentEven, contentOdd,
        [&](int i) {
            WriteTestLogFrom(i % 2 == 0 ? logOdd.records : logEven.records, program, now);
        },
        std::chrono::microseconds(60000));
    PrintTally("the log", tally);
    EXPECT_GT(tally.nCutMidWrite, 0);
    EXPECT_GT(tally.nOld + tally.nNew, 0);

    // The next run's log is written beside the leftovers, which are never taken for a log.
    EXPECT_EQ(WriteTestLogFrom(logOdd.records, program, now), written);
    EXPECT_EQ(ReadText(target), contentOdd);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), error)) {
        if (entry.path() != target) {
            EXPECT_NE(entry.path().extension(), ".csv") << entry.path();
        }
    }
}

} // namespace
