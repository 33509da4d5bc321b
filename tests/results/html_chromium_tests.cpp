// kovreport's HTML page in a real browser: headless Chromium, cut off from every network,
// loads it without a console message (the page forbids itself any load, so a reference to
// anything would show as a blocked load), and its screenshot shows the charts in the raw data
// view's colours. The screenshot is kept in the build folder to be looked at.
#include <QImage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "results/iso_time.h"
#include "results/kovreport.h"
#include "results/results_store.h"
#include "results_fixtures.h"
#include "sample_line.h"
#include "station_model/node_palette.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs argv with its output in outputFile; the exit code, -1 when it did not end in time.
int RunProgram(std::vector<std::string> argv, const fs::path& outputFile,
               std::chrono::seconds limit) {
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP); // its own group, to end it whole
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return -2;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Found(const char* program) {
    return RunProgram({"sh", "-c", std::string("command -v ") + program}, "/dev/null",
                      std::chrono::seconds(10)) == 0;
}

long long PixelsOf(const QImage& image, NodeRgb colour) {
    const QRgb wanted = qRgb(colour.r, colour.g, colour.b);
    long long count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            count += (line[x] | 0xFF000000u) == wanted;
        }
    }
    return count;
}

TEST(HtmlReportInChromium, LoadsOfflineWithoutConsoleMessagesAndShowsItsCharts) {
    if (!Found("chromium")) {
        GTEST_FAIL() << "chromium is not installed (scripts/setup.sh installs it)";
    }
    ScratchDir dir("chromium");
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.IsOpen()) << store.LastError();
        SampleLineOptions options;
        options.nStartMs = LocalMidnightMs(2024, 5, 6);
        options.nDays = 3;
        options.nRunsPerHour = 12;
        std::vector<RunRecord> runs;
        MakeSampleLine(options, [&](RunRecord&& run) { runs.push_back(std::move(run)); });
        // A station and a comment that would be markup if they were pasted in.
        RunRecord hostile = SampleRun("<script>alert(1)</script>", "<img src=x>", false,
                                      options.nStartMs + 9 * 3600000);
        hostile.strFailedComment = "</svg><iframe src=\"http://example.com\">";
        runs.push_back(hostile);
        ASSERT_TRUE(store.WriteRuns(runs)) << store.LastError();
    }
    const fs::path html = dir.Path() / "report.html";
    std::string error;
    const auto options =
        ParseKovreportOptions({"--dir", dir.Path().string(), "--html", html.string()}, error);
    ASSERT_TRUE(options) << error;
    std::FILE* out = std::fopen("/dev/null", "w");
    ASSERT_EQ(RunKovreport(*options, out, stderr), kKovreportOk);
    std::fclose(out);

    const fs::path shot = dir.Path() / "report.png";
    const fs::path profile = dir.Path() / "profile";
    fs::create_directories(profile);
    std::vector<std::string> argv;
    // Root may take the browser off every network: a network namespace of its own.
    const bool root = ::geteuid() == 0;
    if (root && RunProgram({"unshare", "-n", "true"}, "/dev/null", std::chrono::seconds(10)) == 0) {
        argv = {"unshare", "-n"};
    }
    const std::vector<std::string> browser = {
        "chromium",
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + profile.string(),
        "--host-resolver-rules=MAP * ~NOTFOUND",
        "--enable-logging=stderr",
        "--v=0",
        "--hide-scrollbars",
        "--window-size=1200,2400",
        "--screenshot=" + shot.string(),
    };
    argv.insert(argv.end(), browser.begin(), browser.end());
    if (root) {
        argv.push_back("--no-sandbox"); // the sandbox refuses to run as root
    }
    argv.push_back("file://" + html.string());
    const fs::path log = dir.Path() / "chromium.txt";
    const int code = RunProgram(argv, log, std::chrono::seconds(90));
    const std::string output = Read(log);
    ASSERT_EQ(code, 0) << output;
    // Page messages come as ":CONSOLE:" lines: a blocked load, a script, a parse error.
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Chromium's own UI scripts (source chrome://…) log too, e.g. a slow-font notice of
        // its compose box when the machine is loaded; they are not the report's page.
        const bool browserOwn = line.find("source: chrome://") != std::string::npos;
        EXPECT_TRUE(browserOwn || line.find(":CONSOLE") == std::string::npos) << line;
        EXPECT_EQ(line.find("net::ERR"), std::string::npos) << line;
    }

    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << "no screenshot: " << output;
    image = image.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.width(), 1200);
    EXPECT_GE(image.height(), 2000);
    // The heat maps: nodes that never failed in the view's "good", the most failing ones in
    // its "unstable, open or short"; the yield bars in the check colours.
    EXPECT_GT(PixelsOf(image, kNodePass), 50000);
    EXPECT_GT(PixelsOf(image, kNodeFail), 2000);
    EXPECT_GT(PixelsOf(image, kNodeCheckPass) + PixelsOf(image, kNodeCheckFail), 5000);
    // Kept where it can be looked at.
    const fs::path kept = fs::path(std::getenv("KOV_BINARY_DIR")) / "test-output";
    fs::create_directories(kept);
    fs::copy_file(shot, kept / "kovreport-chromium.png", fs::copy_options::overwrite_existing);
    std::printf("screenshot: %s\n", (kept / "kovreport-chromium.png").c_str());
}

} // namespace
