// CKovAutoToolApp: the station program. It works out the program's folder (the folder of
// the program file; the working folder is the current folder), sets a Hangul-capable
// default font, creates the main window and runs it; the program ends when the window
// closes.
#pragma once

#include <QApplication>
#include <QFont>
#include <QString>

#include <string>

class CKovAutoToolApp : public QApplication {
    Q_OBJECT
public:
    CKovAutoToolApp(int& argc, char** argv);

    // The folder of the program file, without a trailing separator.
    const std::string& ProgramFolder() const { return m_strProgramFolder; }

    // Creates and shows the main window and runs it until it closes. The exit code: 0, or
    // 1 when the process table could not be read at start-up.
    int Run();

    // The default font of every window: a Hangul-capable face at 9 points.
    static QFont StationDefaultFont();

private:
    std::string m_strProgramFolder;
};
