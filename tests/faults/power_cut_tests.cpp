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

// Temporary files in folder: what killed writers left behind (neither the target nor a log).
int Leftovers(const fs::path& folder, const fs::path& target) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path() != target && entry.path().extension() != ".csv") {
            ++count;
        }
    }
    return count;
}

// kPowerCuts times: prepare(cut) in this process, then a child that runs writeOnce(i) for
// i = 0, 1, 2, ... until it is killed with SIGKILL after a random delay of up to maxDelay,
// then check(cut). Stops at the first cut that fails a check.
void CutPowerRepeatedly(const std::function<void(int)>& prepare,
                        const std::function<void(int)>& writeOnce,
                        const std::function<void(int)>& check, std::chrono::microseconds maxDelay) {
    std::mt19937 random(20261218);
    std::uniform_int_distribution<long long> delay(0, maxDelay.count());
    for (int cut = 0; cut < kPowerCuts && !::testing::Test::HasFailure(); ++cut) {
        SCOPED_TRACE("power cut " + std::to_string(cut));
        prepare(cut);
        const pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0;; ++i) {
                writeOnce(i);
            }
        }
        ASSERT_GT(child, 0) << "fork failed";
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended by itself: status " << status;
        check(cut);
    }
}

struct PowerCutTally {
    int nAbsent = 0;
    int nFirst = 0;       // the target held the first content afterwards
    int nSecond = 0;      // ... the second
    int nCutMidWrite = 0; // a temporary file appeared: the cut came inside a write
};

// The longest random delay before a cut: a few writes' time after the child has started, so
// that cuts land before, inside and after writes on a fast machine as on a sanitizer build.
std::chrono::microseconds CutWindow(const std::function<void()>& writeOnce) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    for (int i = 0; i < 5; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    const auto forkTime = (Clock::now() - start) / 5;
    start = Clock::now();
    for (int i = 0; i < 5; ++i) {
        writeOnce();
    }
    const auto writeTime = (Clock::now() - start) / 5;
    return std::chrono::duration_cast<std::chrono::microseconds>(2 * forkTime + 4 * writeTime);
}

void PrintTally(const char* what, const PowerCutTally& tally) {
    std::printf("power cuts of %s: %d absent, %d first content, %d second content, %d inside a "
                "write\n",
                what, tally.nAbsent, tally.nFirst, tally.nSecond, tally.nCutMidWrite);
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

    // Every fourth cut starts without the file: a cut before the first rename leaves none.
    PowerCutTally tally;
    bool startAbsent = false;
    int leftovers = 0;
    CutPowerRepeatedly(
        [&](int cut) {
            std::error_code error;
            if (cut % 4 == 3) {
                fs::remove(target, error);
            }
            startAbsent = !fs::exists(target);
        },
        [&](int i) {
            setContent(i + 1); // the first write changes the file
            WriteConfigFile(program);
        },
        [&](int) {
            if (!fs::exists(target)) {
                EXPECT_TRUE(startAbsent) << "a complete file disappeared";
                ++tally.nAbsent;
            } else {
                const std::string text = ReadText(target);
                EXPECT_TRUE(text == contentEven || text == contentOdd)
                    << "a broken file of " << text.size() << " bytes";
                tally.nFirst += text == contentEven ? 1 : 0;
                tally.nSecond += text == contentOdd ? 1 : 0;
            }
            const int now = Leftovers(target.parent_path(), target);
            tally.nCutMidWrite += now > leftovers ? 1 : 0;
            leftovers = now;
        },
        CutWindow([&] { WriteConfigFile(program); }));
    PrintTally("the configuration", tally);
    // The cuts did land inside writes (the temporary files tell), in more than one place.
    EXPECT_GT(tally.nCutMidWrite, 0);
    EXPECT_GT(tally.nFirst, 0);
    EXPECT_GT(tally.nSecond, 0);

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
        config.nLOG = 1;
        config.nFORM = 1;
        config.nIsSINGLE = 1;
        records.pConfig = &config;
        records.TestResults = results_;
        records.strBarcode = "POWERCUT01";
        records.strFwVersion = "KTC20_12.34_2.1.0_1.0.3";
        records.strBootVersion = "KBLD_01_v1.2.0";
        records.nX = kX;
        records.nY = kY;
        records.nPreDiffSingle = map_;
    }
    LargeLog(const LargeLog&) = delete;
    LargeLog& operator=(const LargeLog&) = delete;

    TestConfig config; // the records point at it
    TestLogRecords records;

private:
    std::vector<std::int32_t> results_;
    std::vector<std::int32_t> map_;
};

// A log is never replaced: a later log of the same name gets a copy number. So the cuts must
// leave the earlier log as it was, and every log beside it complete.
TEST(PowerCut, TestLogsAreAlwaysCompleteAndNeverReplaced) {
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const fs::path program = folder.Path();
    const LogTime now{2026, 12, 18, 11, 30, 5};
    const LargeLog logFirst(1);
    const LargeLog logSecond(-22222);
    const std::string contentFirst = FormatTestLog(logFirst.records, now);
    const std::string contentSecond = FormatTestLog(logSecond.records, now);
    ASSERT_NE(contentFirst.size(), contentSecond.size());

    const std::string written = WriteTestLogFrom(logFirst.records, program, now);
    ASSERT_FALSE(written.empty());
    const fs::path target = written;
    const fs::path logFolder = target.parent_path();
    ASSERT_EQ(ReadText(target), contentFirst);

    // Before each cut only the earlier log is there (every fourth cut not even that); the
    // killed writer's other logs are taken away again, its temporary files stay.
    PowerCutTally tally;
    bool startAbsent = false;
    std::string before; // the earlier log's content
    int leftovers = 0;
    int newLogs = 0;
    CutPowerRepeatedly(
        [&](int cut) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(logFolder, error)) {
                if (entry.path().extension() == ".csv" && entry.path() != target) {
                    fs::remove(entry.path(), error);
                }
            }
            if (cut % 4 == 3) {
                fs::remove(target, error);
            }
            startAbsent = !fs::exists(target);
            before = startAbsent ? std::string() : ReadText(target);
        },
        [&](int i) {
            WriteTestLogFrom(i % 2 == 0 ? logSecond.records : logFirst.records, program, now);
        },
        [&](int) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(logFolder, error)) {
                if (entry.path().extension() != ".csv") {
                    continue;
                }
                const std::string text = ReadText(entry.path());
                if (entry.path() == target && !startAbsent) {
                    EXPECT_TRUE(text == before) << "the earlier log was changed";
                    continue;
                }
                EXPECT_TRUE(text == contentFirst || text == contentSecond)
                    << entry.path() << ": a broken log of " << text.size() << " bytes";
                ++newLogs;
                tally.nFirst += text == contentFirst ? 1 : 0;
                tally.nSecond += text == contentSecond ? 1 : 0;
            }
            tally.nAbsent += fs::exists(target) ? 0 : 1;
            const int nowLeft = Leftovers(logFolder, target);
            tally.nCutMidWrite += nowLeft > leftovers ? 1 : 0;
            leftovers = nowLeft;
        },
        CutWindow([&] {
            std::error_code error;
            fs::remove(WriteTestLogFrom(logSecond.records, program, now), error);
        }));
    PrintTally("the logs", tally);
    EXPECT_GT(tally.nCutMidWrite, 0);
    EXPECT_GT(newLogs, 0);

    // The next run's log lands beside the leftovers, under a name of its own.
    std::error_code error;
    fs::remove(target, error);
    EXPECT_EQ(WriteTestLogFrom(logSecond.records, program, now), written);
    EXPECT_EQ(ReadText(target), contentSecond);
}

} // namespace
