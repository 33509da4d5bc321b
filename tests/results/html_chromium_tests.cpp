// kovreport's HTML page in a real browser: headless Chromium, cut off from every network,
// loads it without a console message (the page forbids itself any load, so a reference to
// anything would show as a blocked load), and its screenshot shows the charts in the raw data
// view's colours. The screenshot is kept in the build folder to be looked at.
#include <QImage>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "results/iso_time.h"
#include "results/kovreport.h"
#include "results/results_reader.h"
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

// Starts argv in its own process group with its output in outputFile; the process id.
pid_t StartProgram(std::vector<std::string> argv, const fs::path& outputFile) {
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
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : -1;
}

struct HttpAnswer {
    int nStatus = 0;
    std::string strHead;
    std::string strBody;
};

// One HTTP/1.0 request over a plain socket to 127.0.0.1:port (the whole answer, the server
// closes after it).
HttpAnswer Http(int port, const std::string& method, const std::string& path,
                const std::string& body = "") {
    HttpAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    const std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
        "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    [[maybe_unused]] const auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Read up to the end of the body the head announces (the server may keep the
    // connection open).
    std::string text;
    char buffer[65536];
    ssize_t got = 0;
    std::size_t want = std::string::npos;
    while (text.size() < want && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        const std::size_t headEnd = text.find("\r\n\r\n");
        if (want == std::string::npos && headEnd != std::string::npos) {
            std::string head = text.substr(0, headEnd);
            for (char& c : head) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            const std::size_t length = head.find("content-length:");
            if (length != std::string::npos) {
                want = headEnd + 4 + std::strtoull(head.c_str() + length + 15, nullptr, 10);
            }
        }
    }
    ::close(fd);
    const std::size_t end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) {
        return answer;
    }
    answer.nStatus = std::atoi(text.c_str() + 9);
    answer.strHead = text.substr(0, end);
    answer.strBody = text.substr(end + 4);
    return answer;
}

// Chromium, headless, allowed no other host than the served page's: everything else goes to
// a proxy that is not there. Its output (console lines) in log; a screenshot or the DOM.
std::vector<std::string> Browser(const fs::path& profile, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {
        "chromium",
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + profile.string(),
        "--proxy-server=127.0.0.1:9",
        "--proxy-bypass-list=127.0.0.1",
        "--enable-logging=stderr",
        "--v=0",
        "--hide-scrollbars",
    };
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (::geteuid() == 0) {
        argv.push_back("--no-sandbox");
    }
    return argv;
}

void ExpectNoPageMessages(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const bool browserOwn = line.find("source: chrome://") != std::string::npos;
        EXPECT_TRUE(browserOwn || line.find(":CONSOLE") == std::string::npos) << line;
        EXPECT_EQ(line.find("net::ERR"), std::string::npos) << line;
    }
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
        "--window-size=1200,7000",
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
    // The individuals charts of the measured values: their plot areas, and the values drawn
    // in the view's "good".
    EXPECT_GT(PixelsOf(image, NodeRgb{0xfa, 0xfa, 0xfa}), 7 * 100000);
    // Kept where it can be looked at.
    const fs::path kept = fs::path(std::getenv("KOV_BINARY_DIR")) / "test-output";
    fs::create_directories(kept);
    fs::copy_file(shot, kept / "kovreport-chromium.png", fs::copy_options::overwrite_existing);
    std::printf("screenshot: %s\n", (kept / "kovreport-chromium.png").c_str());
}

// Four sockets with a weak pin at one: in the browser the socket maps of the node test stand
// side by side (a line of the screenshot crosses two grids of "good" nodes), the runs behind
// a node name their socket, and the page still loads nothing and says nothing.
TEST(HtmlReportInChromium, SocketHeatMapsStandSideBySide) {
    if (!Found("chromium")) {
        GTEST_FAIL() << "chromium is not installed (scripts/setup.sh installs it)";
    }
    ScratchDir dir("chromium-sockets");
    {
        LocalResultsStore store(LocalStorePath(dir.Path()), LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.IsOpen()) << store.LastError();
        ASSERT_TRUE(store.WriteRuns(FourSocketRuns())) << store.LastError();
    }
    const fs::path html = dir.Path() / "sockets.html";
    std::string error;
    const auto options =
        ParseKovreportOptions({"--dir", dir.Path().string(), "--html", html.string()}, error);
    ASSERT_TRUE(options) << error;
    std::FILE* out = std::fopen("/dev/null", "w");
    ASSERT_EQ(RunKovreport(*options, out, stderr), kKovreportOk);
    std::fclose(out);

    const fs::path shot = dir.Path() / "sockets.png";
    const fs::path profile = dir.Path() / "profile";
    fs::create_directories(profile);
    std::vector<std::string> argv =
        Browser(profile, {"--window-size=1200,6000", "--screenshot=" + shot.string()});
    argv.push_back("file://" + html.string());
    const fs::path log = dir.Path() / "chromium.txt";
    ASSERT_EQ(RunProgram(argv, log, std::chrono::seconds(90)), 0) << Read(log);
    ExpectNoPageMessages(Read(log));

    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << "no screenshot: " << Read(log);
    image = image.convertToFormat(QImage::Format_RGB32);
    // The widest number of separate runs of "good" node pixels, each at least a grid of
    // 20 nodes at the smallest cell wide, that one line of the screenshot crosses.
    const QRgb pass = qRgb(kNodePass.r, kNodePass.g, kNodePass.b);
    int mostGrids = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int grids = 0;
        int run = 0;
        int gapSinceGood = 0;
        for (int x = 0; x <= image.width(); ++x) {
            const bool good = x < image.width() && (line[x] | 0xFF000000u) == pass;
            // A grid is good cells with thin outlines between them: a gap of a few pixels
            // does not end it.
            if (good) {
                run += 1 + gapSinceGood;
                gapSinceGood = 0;
            } else if (run > 0 && ++gapSinceGood > 4) {
                grids += run >= 200;
                run = 0;
                gapSinceGood = 0;
            }
        }
        mostGrids = std::max(mostGrids, grids);
    }
    EXPECT_GE(mostGrids, 2) << "the socket maps are not side by side";

    // The runs behind the line map's hot node, as the browser reads the table: a Socket
    // column after the log file, the weak socket's port in four rows and nothing in the
    // unbound run's.
    const fs::path dom = dir.Path() / "dom.txt";
    std::vector<std::string> dump = Browser(profile, {"--dump-dom"});
    dump.push_back("file://" + html.string());
    ASSERT_EQ(RunProgram(dump, dom, std::chrono::seconds(90)), 0) << Read(dom);
    const std::string text = Read(dom);
    const std::size_t list = text.find("<table id=\"map-0-87\">");
    ASSERT_NE(list, std::string::npos) << text;
    const std::string table = text.substr(list, text.find("</table>", list) - list);
    EXPECT_NE(table.find("<th>Log file</th><th>Socket</th></tr>"), std::string::npos) << table;
    std::size_t weak = 0;
    for (std::size_t at = table.find("<td>1-2.3:1.0</td></tr>"); at != std::string::npos;
         at = table.find("<td>1-2.3:1.0</td></tr>", at + 1)) {
        ++weak;
    }
    EXPECT_EQ(weak, 4u) << table;
    const std::size_t unbound = table.find("<td>F1</td>");
    ASSERT_NE(unbound, std::string::npos) << table;
    EXPECT_EQ(table.find("<td></td></tr>", unbound), table.find("</tr>", unbound) - 9) << table;
    const fs::path kept = fs::path(std::getenv("KOV_BINARY_DIR")) / "test-output";
    fs::create_directories(kept);
    fs::copy_file(shot, kept / "kovreport-sockets.png", fs::copy_options::overwrite_existing);
    std::printf("screenshot: %s\n", (kept / "kovreport-sockets.png").c_str());
}

} // namespace

namespace {

// The page reloads itself this often (kovreport --serve).
constexpr int kServeRefreshSecondsForTest = 10;

TEST(KovreportServe, ServesThePageReadOnlyAndARunThatLandsAppearsWithinOneRefresh) {
    if (!Found("chromium")) {
        GTEST_FAIL() << "chromium is not installed (scripts/setup.sh installs it)";
    }
    ScratchDir dir("serve");
    const fs::path storeFile = LocalStorePath(dir.Path());
    {
        LocalResultsStore store(storeFile, LocalResultsStore::Mode::ReadWrite);
        ASSERT_TRUE(store.IsOpen()) << store.LastError();
        SampleLineOptions options;
        options.nStartMs = LocalMidnightMs(2024, 5, 6);
        options.nDays = 1;
        options.nRunsPerHour = 6;
        std::vector<RunRecord> runs;
        MakeSampleLine(options, [&](RunRecord&& run) { runs.push_back(std::move(run)); });
        ASSERT_TRUE(store.WriteRuns(runs)) << store.LastError();
    }
    const std::string program = std::string(std::getenv("KOV_BINARY_DIR")) + "/bin/kovreport";
    const fs::path output = dir.Path() / "serve.txt";
    // No address: bound to 127.0.0.1; port 0: one the system picks, printed.
    const pid_t server =
        StartProgram({program, "--dir", dir.Path().string(), "--serve", "0"}, output);
    ASSERT_GT(server, 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } stopAtEnd{server};
    int port = 0;
    for (int i = 0; i < 300 && port == 0; ++i) {
        const std::string text = Read(output);
        const std::size_t at = text.find("serving http://127.0.0.1:");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            port = std::atoi(text.c_str() + at + 25);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_GT(port, 0) << Read(output);

    const HttpAnswer page = Http(port, "GET", "/");
    ASSERT_EQ(page.nStatus, 200) << page.strHead;
    EXPECT_NE(page.strHead.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_NE(page.strBody.find("<meta http-equiv=\"refresh\" content=\"10\">"), std::string::npos);
    EXPECT_EQ(Http(port, "GET", "/index.html").strBody, page.strBody);

    // Nothing can be changed or fetched through it.
    const std::string runsBefore = StoreScalar(storeFile, "SELECT count(*) FROM runs");
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"}) {
        const HttpAnswer refused = Http(port, method, "/", "run_id=x");
        EXPECT_EQ(refused.nStatus, 405) << method;
        EXPECT_NE(refused.strHead.find("Allow: GET"), std::string::npos) << method;
    }
    for (const char* path :
         {"/Log/results.sqlite", "/../Log/results.sqlite", "/%2e%2e/Log/results.sqlite",
          "/index.html/x", "/favicon.ico", "//etc/passwd"}) {
        const HttpAnswer missing = Http(port, "GET", path);
        EXPECT_EQ(missing.nStatus, 404) << path;
        EXPECT_EQ(missing.strBody.find("SQLite"), std::string::npos) << path;
    }
    EXPECT_EQ(Http(port, "POST", "/Log/results.sqlite").nStatus, 405);
    EXPECT_EQ(StoreScalar(storeFile, "SELECT count(*) FROM runs"), runsBefore);

    // In the browser: loads with no console message and no network.
    const fs::path profile = dir.Path() / "profile";
    fs::create_directories(profile);
    const fs::path shot = dir.Path() / "served.png";
    const fs::path log = dir.Path() / "chromium.txt";
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    ASSERT_EQ(RunProgram(Browser(profile,
                                 {"--window-size=1200,1400", "--screenshot=" + shot.string(), url}),
                         log, std::chrono::seconds(90)),
              0)
        << Read(log);
    ExpectNoPageMessages(Read(log));
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << Read(log);
    EXPECT_GT(PixelsOf(image.convertToFormat(QImage::Format_RGB32), kNodeCheckPass), 2000)
        << "the yield bars are drawn";

    // A run that lands appears within one refresh of the page.
    {
        LocalResultsStore store(storeFile, LocalResultsStore::Mode::ReadWrite);
        RunRecord live = SampleRun("LINE1-ST01", "SN-LIVE-0001", false,
                                   LocalMidnightMs(2024, 5, 6) + 23 * 3600000LL);
        ASSERT_TRUE(store.WriteRun(live)) << store.LastError();
    }
    const auto landed = std::chrono::steady_clock::now();
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() - landed < std::chrono::seconds(20)) {
        seen = Http(port, "GET", "/").strBody.find("SN-LIVE-0001") != std::string::npos;
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    const auto took = std::chrono::steady_clock::now() - landed;
    ASSERT_TRUE(seen);
    EXPECT_LT(took, std::chrono::seconds(kServeRefreshSecondsForTest))
        << "the page must hold the run by its next reload";
    const fs::path dom = dir.Path() / "dom.txt";
    ASSERT_EQ(RunProgram(Browser(profile, {"--dump-dom", url}), dom, std::chrono::seconds(90)), 0);
    EXPECT_NE(Read(dom).find("SN-LIVE-0001"), std::string::npos);
    ExpectNoPageMessages(Read(dom));

    fs::create_directories(fs::path(std::getenv("KOV_BINARY_DIR")) / "test-output");
    fs::copy_file(shot,
                  fs::path(std::getenv("KOV_BINARY_DIR")) / "test-output" / "kovreport-served.png",
                  fs::copy_options::overwrite_existing);
    // SIGTERM ends it cleanly.
    ::kill(server, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(server, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
