/*
 * Brings up a private X display for the tests and drives it from outside through child processes.
 * Start runs in a fixed order: Xvfb reports its display number through a pipe, DISPLAY is set from
 * it, openbox signals readiness by creating a file, and an xdotool query proves that input
 * commands work. DISPLAY has to be set before the last two, since they find the server through the
 * inherited environment. A failed step records a reason, and Stop cleans up what was already
 * started.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace xdisplay {

namespace {

using Clock = std::chrono::steady_clock;

// Returns the child's pid, or -1 when fork fails. A program that cannot be executed shows up
// later, as a child that exits with 127.
pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    // The child: quiet, in its own process group, with only the descriptor it needs.
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    // Descriptor numbers survive the exec, so the one named on the command line must stay open
    // here.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd) {
            ::close(fd);
        }
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Does not block. True also means the child has been reaped, so its pid no longer belongs to it.
bool Exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Resets the pid to -1, which makes a repeated Stop, such as the destructor's, harmless.
void StopChild(pid_t& pid) {
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!Exited(pid)) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

} // namespace

XSession::~XSession() {
    Stop();
}

bool XSession::Start() {
    // Xvfb chooses a free display number and writes it to the pipe once it serves.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        m_strError = "pipe failed";
        return false;
    }
    m_xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0",
                    "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                   pipeFds[1]);
    ::close(pipeFds[1]);
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        // Short waits let the loop notice an early exit or the deadline while the pipe is silent.
        pollfd wait{pipeFds[0], POLLIN, 0};
        if (::poll(&wait, 1, 100) > 0) {
            char buffer[32];
            const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
            // Zero is end of file: no process holds the write end any more.
            if (got <= 0) {
                break;
            }
            // The number may arrive in pieces; the newline marks it complete.
            number.append(buffer, static_cast<std::size_t>(got));
            if (number.find('\n') != std::string::npos) {
                break;
            }
        }
        if (Exited(m_xvfb)) {
            m_xvfb = -1;
            break;
        }
    }
    ::close(pipeFds[0]);
    // "99\n" becomes "99", giving display ":99".
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) {
        number.pop_back();
    }
    if (number.empty() || m_xvfb < 0) {
        m_strError = "Xvfb did not start (is the xvfb package installed?)";
        Stop();
        return false;
    }
    m_strDisplay = ":" + number;
    ::setenv("DISPLAY", m_strDisplay.c_str(), 1);

    // openbox runs its start-up command once it manages the screen.
    m_strReadyFile = (std::filesystem::temp_directory_path() /
                      ("kov-openbox-ready-" + std::to_string(::getpid()) + "-" + number))
                         .string();
    // A leftover file would end the wait below before openbox is ready.
    std::filesystem::remove(m_strReadyFile);
    m_windowManager = Spawn({"openbox", "--sm-disable", "--startup", "touch " + m_strReadyFile});
    const auto wmDeadline = Clock::now() + std::chrono::seconds(15);
    while (!std::filesystem::exists(m_strReadyFile)) {
        if (Clock::now() > wmDeadline || Exited(m_windowManager)) {
            m_strError = "openbox did not start (is the openbox package installed?)";
            Stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!XdoTool("getmouselocation")) {
        m_strError = "xdotool does not run (is the xdotool package installed?)";
        Stop();
        return false;
    }
    return true;
}

void XSession::Stop() {
    // The window manager is a client of Xvfb, so it goes first.
    StopChild(m_windowManager);
    StopChild(m_xvfb);
    if (!m_strReadyFile.empty()) {
        std::error_code error;
        // The error_code overload does not throw on a filesystem error, which matters because the
        // destructor comes through here.
        std::filesystem::remove(m_strReadyFile, error);
        m_strReadyFile.clear();
    }
}

bool XdoTool(const std::string& arguments) {
    // A shell parses this line, so special characters in the arguments need quoting by the caller.
    const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

} // namespace xdisplay
