// The debugger trace's file: appended, whole lines, bounded by rotation, and standard error
// when the file cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "station_model/trace.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TraceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kov-trace-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        CloseTraceFile();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

TEST_F(TraceFileTest, AppendsToTheFileAndCreatesItsFolder) {
    const fs::path path = dir / "Log" / "trace.log";
    std::string error;
    ASSERT_TRUE(OpenTraceFile(path.string(), error)) << error;
    DebugTrace("ext_stTestPara.bTestNext %d %d\n", 3, 0);
    DebugTraceText("DeviceUpdateOrigin\n");
    CloseTraceFile();
    // A second start appends to what the first one wrote.
    ASSERT_TRUE(OpenTraceFile(path.string(), error)) << error;
    DebugTraceText("DG_Open\n");
    CloseTraceFile();
    EXPECT_EQ(ReadAll(path), "ext_stTestPara.bTestNext 3 0\nDeviceUpdateOrigin\nDG_Open\n");
}

TEST_F(TraceFileTest, RotatesBeforeTheBoundKeepingOneEarlierFileAndWholeTexts) {
    const fs::path path = dir / "trace.log";
    std::string error;
    ASSERT_TRUE(OpenTraceFile(path.string(), error, 100)) << error;
    const std::string line(29, 'a'); // 30 bytes with its line end
    std::string written;
    for (int i = 0; i < 10; ++i) {
        const std::string text = std::to_string(i) + line.substr(1) + "\n";
        written += text;
        DebugTraceText(text);
    }
    CloseTraceFile();
    const std::string current = ReadAll(path);
    const std::string previous = ReadAll(dir / "trace.log.1");
    EXPECT_LE(current.size(), 100u);
    EXPECT_LE(previous.size(), 100u);
    // Three texts fit in 100 bytes: the tenth starts a file, the seventh to ninth the one
    // before; the earlier ones are gone, and no text is split between two files.
    EXPECT_EQ(current, written.substr(9 * 30));
    EXPECT_EQ(previous, written.substr(6 * 30, 3 * 30));
    EXPECT_FALSE(fs::exists(dir / "trace.log.2"));
}

TEST_F(TraceFileTest, UnwritablePlaceIsRefusedAndTheTraceStaysOnStandardError) {
    { std::ofstream notAFolder(dir / "Log"); }
    std::string error;
    EXPECT_FALSE(OpenTraceFile((dir / "Log" / "trace.log").string(), error));
    EXPECT_NE(error.find("Log/trace.log"), std::string::npos) << error;

    // Standard error, caught in a file for the test.
    const fs::path caught = dir / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    DebugTraceText("arrival\n");
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(ReadAll(caught), "arrival\n");
}

} // namespace
