#include "window/kov_auto_tool_app.h"

#include "ui/label.h"
#include "window/kov_auto_tool_dlg.h"

#include <QFont>

#include <cstdio>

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
        case StartupCheck::Ok:
            window.show();
            exitCode = exec();
            break;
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
