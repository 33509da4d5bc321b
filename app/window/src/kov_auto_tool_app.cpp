#include "window/kov_auto_tool_app.h"

#include "ui/label.h"
#include "window/kov_auto_tool_dlg.h"

#include <QFont>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM (a logout, a service stop, Ctrl+C in a terminal) close the window as
// its close box does, so that a run ends in order and its log is written. The handler only
// writes a byte; the window thread reads it.
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

bool InstallTerminationSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace

CKovAutoToolApp::CKovAutoToolApp(int& argc, char** argv) : QApplication(argc, argv) {
    m_strProgramFolder = applicationDirPath().toStdString();
    setApplicationName(QStringLiteral("KovAutoTool"));
    setFont(StationDefaultFont());
}

QFont CKovAutoToolApp::StationDefaultFont() {
    QFont font(HangulFaceName());
    font.setPointSize(9);
    return font;
}

int CKovAutoToolApp::Run() {
    // Diagnostic lines keep their order with the library's and the station's.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int exitCode = 0;
    {
        CKovAutoToolDlg window(StationFolders{m_strProgramFolder, "."});
        setWindowIcon(window.windowIcon()); // the About box shows it too
        switch (window.Initialise()) {
        case StartupCheck::Ok: {
            QSocketNotifier* signalNotifier = nullptr;
            if (InstallTerminationSignals()) {
                signalNotifier =
                    new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
                connect(signalNotifier, &QSocketNotifier::activated, &window, [&window] {
                    char bytes[16];
                    while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
                    }
                    std::fputs("KovAutoTool: closing on a termination signal\n", stderr);
                    window.close();
                });
            } else {
                std::fprintf(stderr, "KovAutoTool: termination signals are not handled\n");
            }
            window.show();
            exitCode = exec();
            break;
        }
        case StartupCheck::BlockingProcess:
            break;
        case StartupCheck::NoProcessTable:
            exitCode = 1;
            break;
        }
        window.Shutdown();
    }
    return exitCode;
}
