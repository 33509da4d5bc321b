// What the window tests share: a fresh station folder and simulator folder per test, the
// window built on them, bounded waits that keep the event loop running, and screenshots
// saved as test artefacts.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "app/window/kov_auto_tool_dlg.h"

class QTimer;

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace window_test {

// Runs the event loop until done() holds or the time is up; true when it holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Runs the event loop for the given time.
void Pump(std::chrono::milliseconds time);

// Where screenshots go: <build>/test-artefacts/window/.
std::string ArtefactDir();
// Grabs the whole window and saves it as <name>.png in ArtefactDir; the path, or "" when
// it could not be written.
std::string SaveScreenshot(QWidget& window, const std::string& name);

// The message box's text (line ends as the box keeps them: "\n").
QString Messages(const CKovAutoToolDlg& window);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The station folder from sim/station with the given keys changed (names without
    // brackets); with allStepsOff every step switch is 0 first.
    void MakeStation(const std::map<std::string, std::string>& overrides = {},
                     bool allStepsOff = false);
    // Builds the window on the station folder, runs its start-up and shows it; the first
    // paint has set the device link up when it returns.
    CKovAutoToolDlg& OpenWindow();
    // Closes and destroys the window (the station shuts down in order).
    void CloseWindow();

    // Every message box that opens is acknowledged at once; its text is kept here.
    QStringList boxTexts;
    // From now on message boxes stay open until something else closes them.
    void StopAcknowledgingBoxes();

    std::string root;
    std::string simDir;
    std::string station;
    std::unique_ptr<CKovAutoToolDlg> window;

private:
    QTimer* m_pBoxWatcher = nullptr;
    std::string m_strPreviousDir;
};

} // namespace window_test
