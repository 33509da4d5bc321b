/*
 * Builds the surroundings of a window test and takes them down again, turning Qt's event loop in
 * short slices whenever a test has to wait. SetUp makes temporary folders and starts a timer that
 * answers message boxes; the test then calls MakeStation before OpenWindow, because the window is
 * built on the station folder. TearDown closes the window first, then restores the current folder
 * and removes the tree. The current folder and the environment belong to the whole process, so two
 * such tests cannot run in one process at the same time.
 */
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdlib>
#include <filesystem>

#include "../e2e/e2e_harness.h"
#include "sequencing/run_driver.h"
#include "ui/control_panel.h"

namespace window_test {

using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Asked once more after the deadline, so a condition that came true in the last 5 ms slice
    // still counts; with a zero limit this is the only check.
    return done();
}

void Pump(std::chrono::milliseconds time) {
    const auto deadline = Clock::now() + time;
    // The 50 ms of slack let the predicate end the wait: for 300 ms it holds at 300, ahead of the
    // limit of 350.
    WaitUntil([&] { return Clock::now() >= deadline; }, time + std::chrono::milliseconds(50));
}

std::string ArtefactDir() {
    const std::string dir = e2e::BinaryDir() + "/test-artefacts/window";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    return dir;
}

std::string SaveScreenshot(QWidget& window, const std::string& name) {
    const std::string path = ArtefactDir() + "/" + name + ".png";
    const QImage image = window.grab().toImage();
    return image.save(QString::fromStdString(path), "PNG") ? path : std::string();
}

QString Messages(const CKovAutoToolDlg& window) {
    return window.ControlPanel()->MessageText();
}

void WindowTest::SetUp() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root = e2e::MakeTempDir("window-" + name);
    ASSERT_FALSE(root.empty());
    simDir = root + "/sim";
    station = root + "/station";
    std::filesystem::create_directories(simDir);
    std::filesystem::create_directories(station);
    // The virtual bus of this test sees this test's simulator only.
    ::setenv("DEVGATE_SIM_DIR", simDir.c_str(), 1);

    m_pBoxWatcher = new QTimer;
    m_pBoxWatcher->setInterval(10);
    QObject::connect(m_pBoxWatcher, &QTimer::timeout, [this] {
        // A modal box runs its own event loop, in which this timer still fires. The text is taken
        // before accept() closes the box.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxTexts << box->text();
            box->accept();
        }
    });
    m_pBoxWatcher->start();
}

void WindowTest::StopAcknowledgingBoxes() {
    m_pBoxWatcher->stop();
}

void WindowTest::TearDown() {
    // The watcher has to outlive the close, so that a box opened during the shutdown still gets
    // its answer.
    CloseWindow();
    if (!m_strPreviousDir.empty()) {
        std::error_code error;
        std::filesystem::current_path(m_strPreviousDir, error);
    }
    delete m_pBoxWatcher;
    m_pBoxWatcher = nullptr;
    e2e::RemoveTree(root);
}

void WindowTest::MakeStation(const std::map<std::string, std::string>& overrides,
                             bool allStepsOff) {
    e2e::MakeStationFolder(station, overrides, allStepsOff);
}

CKovAutoToolDlg& WindowTest::OpenWindow() {
    // As the program runs: the working folder is the current folder (Reference/ and
    // Configs/VID&PID.ini are looked up there).
    std::error_code error;
    m_strPreviousDir = std::filesystem::current_path(error).string();
    std::filesystem::current_path(station, error);
    EXPECT_FALSE(error) << error.message();
    window = std::make_unique<CKovAutoToolDlg>(StationFolders{station, "."});
    EXPECT_EQ(window->Initialise(), StartupCheck::Ok);
    window->show();
    EXPECT_TRUE(
        WaitUntil([&] { return window->IsDeviceLinkSetUp(); }, std::chrono::milliseconds(3000)));
    return *window;
}

void WindowTest::CloseWindow() {
    // Null when the test opened no window or has already closed it.
    if (window) {
        window->close();
        window.reset();
    }
    EXPECT_FALSE(IsTestRunThreadActive());
}

} // namespace window_test
