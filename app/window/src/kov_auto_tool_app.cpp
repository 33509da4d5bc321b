/*
 * Starts the station window from its command line and turns the outcome into an exit status. Run
 * parses the options, settles the station folder and enters it where needed, opens the trace file
 * there and only then builds the window, whose working folder is given as ".". The thread then
 * stays in the event loop until the window closes. A termination signal reaches that loop as a
 * byte in a pipe, and the window is destroyed before the trace file is closed.
 */
#include "app/window/kov_auto_tool_app.h"

#include "app/window/kov_auto_tool_dlg.h"
#include "app/window/station_folder.h"
#include "app/window/window_options.h"
#include "station_model/trace.h"
#include "ui/label.h"

#include <QFont>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM (a logout, a service stop, Ctrl+C in a terminal) close the window as
// its close box does, so that a run ends in order and its log is written. The handler only
// writes a byte; the window thread reads it.
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    // A full pipe refuses the byte, which loses nothing: the unread ones already wake the window
    // thread.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

bool InstallTerminationSignals() {
    // The pipe is made before the handler is installed, so the handler has a valid descriptor.
    // Non-blocking matters at both ends: the handler must not hang on a full pipe, and the reading
    // loop in Run ends when the pipe is empty.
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
    std::vector<std::string> args;
    for (const QString& argument : arguments().mid(1)) {
        args.push_back(argument.toStdString());
    }
    std::string error;
    const std::optional<WindowOptions> options = ParseWindowOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "KovAutoTool: %s\n%s", error.c_str(), WindowUsage());
        return 64;
    }
    if (options->bHelp) {
        std::printf("%s", WindowUsage());
        return 0;
    }
    if (options->strDir) {
        // The station folder is both the program folder and the working folder, as for kovrun.
        std::error_code fsError;
        // Made absolute before chdir: a relative --dir st would otherwise be looked up again
        // inside itself, as st/st/Log/trace.log.
        const std::filesystem::path dir = std::filesystem::absolute(*options->strDir, fsError);
        if (fsError || !std::filesystem::is_directory(dir, fsError) || ::chdir(dir.c_str()) != 0) {
            std::fprintf(stderr, "KovAutoTool: no such folder: %s\n", options->strDir->c_str());
            return 64;
        }
        m_strProgramFolder = dir.string();
    } else {
        const StationFolderChoice choice =
            ChooseStationFolder(m_strProgramFolder, PackagedTemplateFolder(m_strProgramFolder),
                                std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
        if (!choice.strError.empty()) {
            std::fprintf(stderr, "KovAutoTool: %s\n", choice.strError.c_str());
            return 2;
        }
        if (choice.bOwnFolder && ::chdir(choice.strFolder.c_str()) != 0) {
            std::fprintf(stderr, "KovAutoTool: cannot enter %s\n", choice.strFolder.c_str());
            return 2;
        }
        if (!choice.strNote.empty()) {
            std::fprintf(stderr, "KovAutoTool: %s\n", choice.strNote.c_str());
        }
        m_strProgramFolder = choice.strFolder;
    }
    std::string traceError;
    if (!OpenTraceFile(m_strProgramFolder + "/Log/trace.log", traceError)) {
        std::fprintf(stderr, "KovAutoTool: %s; it goes to standard error\n", traceError.c_str());
    }
    int exitCode = 0;
    {
        CKovAutoToolDlg window(StationFolders{m_strProgramFolder, "."});
        window.GetStation().SetPortOption(options->strPort);
        window.GetStation().m_bAutoStartOnArrival = options->bAutoStart;
        // Set before Initialise, which sizes the window to this tile.
        window.SetScreenTile(options->nTile, options->nTiles);
        setWindowIcon(window.windowIcon()); // the About box shows it too
        const StartupCheck check = window.Initialise();
        if (options->strSocket || !window.GetStation().BoundPort().empty()) {
            window.SetCaptionAddition(
                SocketCaption(options->strSocket, window.GetStation().BoundPort()));
        }
        // Only Ok shows the window and enters the event loop. BlockingProcess leaves the status at
        // 0, NoProcessTable makes it 1, and both still pass through Shutdown below.
        switch (check) {
        case StartupCheck::Ok: {
            QSocketNotifier* signalNotifier = nullptr;
            if (InstallTerminationSignals()) {
                signalNotifier =
                    new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
                connect(signalNotifier, &QSocketNotifier::activated, &window, [&window] {
                    char bytes[16];
                    // Emptied completely, or the notifier would fire again for the bytes left;
                    // signals that arrive together thus make one close.
                    while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
                    }
                    std::fputs("KovAutoTool: closing on a termination signal\n", stderr);
                    // During a run this returns with the window still open: closeEvent starts the
                    // shutdown, and the window closes once the run thread has ended or the wait
                    // for it is over.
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
        // Does nothing after an ordinary close, which has already shut the window down; a failed
        // start check gets its shutdown here.
        window.Shutdown();
    }
    CloseTraceFile();
    return exitCode;
}
