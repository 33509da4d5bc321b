// kovline: the sockets of one station PC, each a station process bound to its port in its own
// folder (Configs/Sockets.ini lists them).
//   kovline FILE        one KovAutoTool --dir --port per socket, tiled on the screen, each
//                       caption naming its socket and port; a window that dies is started again
//                       and the event said; a window the operator closes stays closed; kovline
//                       ends when every window is closed, or on SIGINT/SIGTERM (closing them).
//   kovline --console FILE --runs N
//                       kovrun per socket side by side, one round at a time, and one table per
//                       round; the exit code is the worst socket's (kovrun's codes).
// Standard output carries the tables and the events; standard error the notes for a person.
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/kovline/kovline_options.h"
#include "app/kovline/sockets_file.h"

// Two supervising loops share one way of starting and stopping child processes. main parses the
// arguments, reads the sockets file, installs the stop handler and then enters either RunWindows
// or RunConsole. Both start children through Spawn and keep a map from process id to the socket's
// place in the file, so that a process reaped by waitpid leads back to its socket. RunWindows
// polls, because it must also time restarts; RunConsole blocks until a round's children have
// ended, then reads their JSON reports into table rows. The signal handler only sets g_stop, and
// both loops act on it by calling StopChildren.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The same number as in kovrun_options.h, which is not included here. It is kovline's own exit
// code and also how RunWindows recognises a child that refused its arguments, so the values must
// stay equal.
constexpr int kExitUsage = 64;
constexpr int kExitNoController = 2;

// Written by the signal handler and read by the loops; a volatile sig_atomic_t is a type a handler
// may set portably. It is not reset, so one signal ends the whole program.
volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
    g_stop = 1;
}

// sa_flags stays 0, so SA_RESTART is not set: a signal makes the blocking waitpid in RunConsole
// return with EINTR instead of resuming, and that is how the loop there notices g_stop.
void InstallStopSignals() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Resolves the running executable through /proc, so KovAutoTool and kovrun are found beside
// kovline whatever the working folder or PATH. If the link cannot be read, the working folder is
// used.
fs::path ProgramFolder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path(".") : self.parent_path();
}

// Flushes after each line, because standard output is fully buffered when it goes to a file or
// pipe and a reader would otherwise see events late.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Starts program with args, standard input from /dev/null and both outputs appended to
// outputFile; -1 when it could not be started.
pid_t Spawn(const fs::path& program, const std::vector<std::string>& args,
            const fs::path& outputFile) {
    // argv points into these strings, so the vector must not change or go away before posix_spawn
    // has returned.
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order added: standard output must already be the opened file when it
    // is duplicated to standard error. Both then share one appending descriptor, so their lines
    // follow each other in the file and earlier output is kept.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The children take the default handling of the signals kovline catches.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The signal set above takes effect only with this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int result =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        // posix_spawn returns its error number rather than setting errno. It is stored here, after
        // the clean-up calls, so that callers can print strerror(errno).
        errno = result;
        return -1;
    }
    return pid;
}

// "exit code 1", "signal 9".
std::string HowItEnded(int status) {
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

// Asks every child to end, and kills those that have not ended after the grace period.
void StopChildren(std::map<pid_t, std::size_t>& children, std::chrono::seconds grace) {
    // Everyone is signalled before anyone is waited for, so the children use the grace period side
    // by side and the total wait is one period, not one per child.
    for (const auto& [pid, index] : children) {
        ::kill(pid, SIGTERM);
    }
    const auto deadline = Clock::now() + grace;
    while (!children.empty() && Clock::now() < deadline) {
        int status = 0;
        // Reaps in whatever order the children end. The exit statuses are dropped, so in
        // RunConsole the codes of children stopped here stay at -1.
        const pid_t ended = ::waitpid(-1, &status, WNOHANG);
        if (ended > 0) {
            children.erase(ended);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Only children still in the map are killed. SIGKILL cannot be caught, so the blocking wait
    // that follows is short, and it leaves no zombie behind.
    for (const auto& [pid, index] : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    children.clear();
}

// A failure to create the folder is not reported here; the path is returned either way.
fs::path SocketLogFolder(const LineSocket& socket) {
    const fs::path folder = socket.folder / "Log";
    std::error_code error;
    fs::create_directories(folder, error);
    return folder;
}

// --- the windows ---

struct WatchedSocket {
    LineSocket socket;
    // -1 while no window runs. Together with bClosed this gives the three states: running (pid
    // set), waiting for restartAt (-1 and not closed), and finished (bClosed).
    pid_t pid = -1;
    Clock::time_point startedAt;
    // Meaningful only while the socket waits to be started again.
    Clock::time_point restartAt;
    std::chrono::seconds restartDelay{1};
    // Deaths in a row that each came within 10 s of the start; a longer life sets it back to 0.
    int nQuickDeaths = 0;
    bool bClosed = false; // the operator closed it, or it cannot be started
};

// Used for the first start and for restarts alike; index is the socket's place in the list, so a
// restarted window gets the same tile again. The tile counts from 1: index 0 of 3 sockets gives
// "1/3". On failure pid is -1 and children is left unchanged.
bool StartWindow(WatchedSocket& watched, std::size_t index, std::size_t count, bool autoStart,
                 std::map<pid_t, std::size_t>& children) {
    const LineSocket& socket = watched.socket;
    std::vector<std::string> args{
        "--dir",    socket.folder.string(),
        "--port",   socket.strInstance,
        "--socket", socket.strName,
        "--tile",   std::to_string(index + 1) + "/" + std::to_string(count)};
    if (autoStart) {
        args.push_back("--autostart");
    }
    watched.pid = Spawn(ProgramFolder() / "KovAutoTool", args,
                        SocketLogFolder(socket) / "kovline-window.out");
    watched.startedAt = Clock::now();
    if (watched.pid < 0) {
        return false;
    }
    children[watched.pid] = index;
    return true;
}

int RunWindows(const SocketsFile& file) {
    std::vector<WatchedSocket> sockets;
    for (const LineSocket& socket : file.vecSockets) {
        sockets.push_back(WatchedSocket{socket});
    }
    std::map<pid_t, std::size_t> children;
    bool notStarted = false;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        WatchedSocket& watched = sockets[i];
        if (!StartWindow(watched, i, sockets.size(), file.bAutoStart, children)) {
            Say("kovline: " + watched.socket.strName +
                " could not be started: " + std::strerror(errno));
            // A socket that fails its very first start is given up, unlike a failed restart, which
            // is tried again. notStarted carries this to the exit code.
            watched.bClosed = true;
            notStarted = true;
            continue;
        }
        Say("kovline: " + watched.socket.strName + " started (port " + watched.socket.strInstance +
            ", folder " + watched.socket.folder.string() + ", pid " + std::to_string(watched.pid) +
            ")");
    }
    for (;;) {
        if (g_stop) {
            Say("kovline: stopping every socket");
            StopChildren(children, std::chrono::seconds(15));
            return 0;
        }
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, WNOHANG);
        // The count check comes first because children[ended] would insert an unknown pid with
        // index 0 and blame the first socket.
        if (ended > 0 && children.count(ended) > 0) {
            WatchedSocket& watched = sockets[children[ended]];
            children.erase(ended);
            watched.pid = -1;
            const std::string name =
                watched.socket.strName + " (port " + watched.socket.strInstance + ")";
            // Exit code 0 is taken as the operator closing the window; other codes except the
            // usage one, and signals, lead to a restart.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                Say("kovline: " + name + " was closed");
                watched.bClosed = true;
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == kExitUsage) {
                Say("kovline: " + name + " refused its arguments; not started again");
                watched.bClosed = true;
            } else {
                // A process that dies at once is not restarted in a tight loop: 1 s, then
                // doubled for each quick death in a row, up to 30 s.
                const bool quick = Clock::now() - watched.startedAt < std::chrono::seconds(10);
                watched.nQuickDeaths = quick ? watched.nQuickDeaths + 1 : 0;
                // Quick deaths 1, 2, 3, 4, 5 give 1, 2, 4, 8, 16 s; the sixth gives 1 << 5 = 32,
                // cut to 30. The inner min keeps the shift small however long the row of deaths
                // grows. With no quick death the shift is 0 and the delay 1 s.
                watched.restartDelay = std::chrono::seconds(std::min(
                    30, 1 << std::min(watched.nQuickDeaths > 0 ? watched.nQuickDeaths - 1 : 0, 5)));
                watched.restartAt = Clock::now() + watched.restartDelay;
                Say("kovline: " + name + " ended (" + HowItEnded(status) +
                    "); starting it again in " + std::to_string(watched.restartDelay.count()) +
                    " s");
            }
            // Goes straight back to waitpid, so all children that have already ended are collected
            // before restarts are considered.
            continue;
        }
        bool anyLeft = false;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            WatchedSocket& watched = sockets[i];
            if (watched.bClosed) {
                continue;
            }
            // Set for a socket waiting for its restart too, so kovline does not end while one is
            // still due.
            anyLeft = true;
            if (watched.pid < 0 && Clock::now() >= watched.restartAt) {
                if (StartWindow(watched, i, sockets.size(), file.bAutoStart, children)) {
                    Say("kovline: " + watched.socket.strName + " started again (pid " +
                        std::to_string(watched.pid) + ")");
                } else {
                    // A failed restart waits a fixed 30 s and leaves the count of quick deaths
                    // alone.
                    watched.restartAt = Clock::now() + std::chrono::seconds(30);
                    Say("kovline: " + watched.socket.strName + " could not be started: " +
                        std::strerror(errno) + "; trying again in 30 s");
                }
            }
        }
        if (!anyLeft) {
            Say("kovline: every socket is closed");
            return notStarted ? kExitNoController : 0;
        }
        // Sets the pace of the polling: a stop signal, an ended window or a due restart is noticed
        // about a tenth of a second late at most.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// --- the console rounds ---

RoundRow ReadRound(const LineSocket& socket, const fs::path& json, int exitCode) {
    RoundRow row;
    row.strSocket = socket.strName;
    row.strPort = socket.strInstance;
    switch (exitCode) {
    case 0:
        row.strVerdict = "OK";
        break;
    case 1:
        row.strVerdict = "NG";
        break;
    case 2:
        row.strVerdict = "no controller";
        break;
    case 3:
        row.strVerdict = "no log";
        break;
    default:
        // Reached by 128 (ended by a signal), -1 (no code collected) and codes outside 0 to 3.
        row.strVerdict = "error";
        break;
    }
    QFile in(QString::fromStdString(json.string()));
    if (!in.open(QIODevice::ReadOnly)) {
        // Without a report the row still carries the socket, port and verdict from the exit code.
        return row;
    }
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll());
    const QJsonArray runs = document.object().value(QStringLiteral("runs")).toArray();
    if (runs.isEmpty()) {
        return row;
    }
    const QJsonObject run = runs.last().toObject();
    row.strBarcode = run.value(QStringLiteral("barcode")).toString().toStdString();
    row.strLog = run.value(QStringLiteral("log")).toString().toStdString();
    // Code 3 hides whether the panel passed, so the verdict is taken from the report, giving for
    // example "OK, no log".
    if (exitCode == 3) {
        row.strVerdict = run.value(QStringLiteral("verdict")).toString().toStdString() + ", no log";
    }
    for (const QJsonValue& value : run.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject step = value.toObject();
        if (step.value(QStringLiteral("result")).toString() == QStringLiteral("NG")) {
            row.strFirstNg = step.value(QStringLiteral("name")).toString().toStdString();
            const std::string comment =
                step.value(QStringLiteral("comment")).toString().toStdString();
            if (!comment.empty()) {
                row.strFirstNg += ": " + comment;
            }
            // Only the first failing step goes into the table.
            break;
        }
    }
    // A run that timed out may have no step marked NG; this gives the row a reason all the same.
    if (row.strFirstNg.empty() && run.value(QStringLiteral("label")).toString() == "timeout") {
        row.strFirstNg = "the run did not end";
    }
    return row;
}

int RunConsole(const SocketsFile& file, const KovlineOptions& options) {
    const fs::path kovrun = ProgramFolder() / "kovrun";
    int worst = 0;
    for (int round = 1; round <= options.nRuns && !g_stop; ++round) {
        std::map<pid_t, std::size_t> children;
        // -1 means no exit code was collected, as for a child stopped by a signal to kovline. It
        // is counted as 128 below.
        std::vector<int> codes(file.vecSockets.size(), -1);
        std::vector<fs::path> reports(file.vecSockets.size());
        for (std::size_t i = 0; i < file.vecSockets.size(); ++i) {
            const LineSocket& socket = file.vecSockets[i];
            const fs::path logs = SocketLogFolder(socket);
            reports[i] = logs / "kovline-round.json";
            std::error_code ignored;
            // The report has the same name every round. Left in place, an old one would be read as
            // this round's if kovrun ended without writing its own.
            fs::remove(reports[i], ignored);
            std::vector<std::string> args{
                "--dir",         socket.folder.string(),
                "--port",        socket.strInstance,
                "--runs",        "1",
                "--wait-device", std::to_string(options.nWaitDeviceSeconds),
                "--json",        reports[i].string()};
            if (options.strBarcodePrefix) {
                args.push_back("--barcode");
                // Prefix "LOT", socket "S1" and round 2 give "LOT-S1-2", so barcodes differ
                // between sockets and between rounds.
                args.push_back(*options.strBarcodePrefix + "-" + socket.strName + "-" +
                               std::to_string(round));
            }
            if (file.bAutoStart) {
                args.push_back("--autostart");
            }
            const pid_t pid = Spawn(kovrun, args, logs / "kovline-kovrun.out");
            if (pid < 0) {
                std::fprintf(stderr, "kovline: %s: kovrun could not be started: %s\n",
                             socket.strName.c_str(), std::strerror(errno));
                // The socket shows as "no controller" in the table, and the round goes on with the
                // others.
                codes[i] = kExitNoController;
                continue;
            }
            children[pid] = i;
        }
        // The next round starts only when every child of this one is gone, so the slowest socket
        // sets the pace.
        while (!children.empty()) {
            int status = 0;
            const pid_t ended = ::waitpid(-1, &status, 0);
            if (ended < 0) {
                if (errno == EINTR && g_stop) {
                    StopChildren(children, std::chrono::seconds(15));
                    break;
                }
                if (errno != EINTR) {
                    // Any other error, such as having no child left to wait for, would repeat
                    // forever; the sockets not yet reaped keep -1.
                    break;
                }
                continue;
            }
            const auto found = children.find(ended);
            if (found == children.end()) {
                continue;
            }
            // A child ended by a signal has no exit code; 128 lies outside kovrun's codes and
            // becomes "error" in the table.
            codes[found->second] = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            children.erase(found);
        }
        std::vector<RoundRow> rows;
        for (std::size_t i = 0; i < file.vecSockets.size(); ++i) {
            rows.push_back(ReadRound(file.vecSockets[i], reports[i], codes[i]));
            worst = WorseExitCode(worst, codes[i] < 0 ? 128 : codes[i]);
        }
        // Printed for a round cut short by a stop signal as well, with the sockets stopped early
        // shown as "error".
        std::printf("%s", FormatRoundTable(round, rows).c_str());
        std::fflush(stdout);
    }
    if (g_stop) {
        std::fprintf(stderr, "kovline: stopped\n");
        // A stopped run cannot end with 0 merely because the rounds that finished were good.
        worst = WorseExitCode(worst, kExitNoController);
    }
    // Outside kovrun's codes (a socket that crashed): the run could not be done.
    return worst > 3 ? kExitNoController : worst;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<KovlineOptions> options =
        ParseKovlineOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "kovline: %s\n%s", error.c_str(), KovlineUsage());
        return kExitUsage;
    }
    if (options->bHelp) {
        std::printf("%s", KovlineUsage());
        return 0;
    }
    const std::optional<SocketsFile> file = ReadSocketsFile(options->strFile, error);
    if (!file) {
        std::fprintf(stderr, "kovline: %s\n", error.c_str());
        // An unreadable or unsound sockets file ends with the same code as bad arguments, before
        // any child is started.
        return kExitUsage;
    }
    // Done before the first child starts, so a stop signal from then on leads through StopChildren
    // instead of ending kovline and leaving its children running.
    InstallStopSignals();
    return options->bConsole ? RunConsole(*file, *options) : RunWindows(*file);
}
