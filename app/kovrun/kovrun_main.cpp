// kovrun: the station without windows. Sets the station up as the window does, waits for a
// controller, presses TEST, prints every step's row and the verdict, and exits 0 (all runs
// OK), 1 (a run NG), 2 (no controller, or the run could not start), 3 (a run's log or the
// --json file could not be written, whatever the verdicts) or 64 (bad arguments).
// Standard output carries only the run's lines (station folder, step list, status, progress,
// message boxes, each run's step table, Total, the logs); notes for a person go to standard
// error. The station's debugger trace goes to Log/trace.log in the station folder (--verbose:
// also to standard error).
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/console_operator.h"
#include "app/kovrun_options.h"
#include "app/kovrun_report.h"
#include "app/station.h"
#include "config/test_config.h"
#include "link/usb_protocol.h"
#include "sequencing/run_driver.h"
#include "station_model/run_state.h"
#include "station_model/trace.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLineDbDrainMs = 3000;

// Keeps the event loop of the window thread going until done() holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) {
        return true;
    }
    const auto deadline = Clock::now() + limit;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || Clock::now() >= deadline) {
            loop.quit();
        }
    });
    // Short, so that the next press follows a verdict as closely as an operator's would.
    poll.start(5);
    loop.exec();
    return done();
}

// The station of kovrun: remembers the log each run wrote.
class KovrunStation final : public Station {
public:
    using Station::Station;

    void OnTestLogWritten(const std::string& path) override {
        Station::OnTestLogWritten(path);
        std::lock_guard<std::mutex> lock(mutex_);
        strPendingLog_ = path;
    }
    std::string TakePendingLog() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(strPendingLog_, std::string());
    }

private:
    std::mutex mutex_; //!< Protects strPendingLog_
    std::string strPendingLog_;
};

// The panel that sees every trace line before it is written.
std::atomic<ConsolePanel*> tracePanel{nullptr};
void EchoTrace(const std::string& text) {
    if (ConsolePanel* panel = tracePanel.load()) {
        panel->OnTrace(text);
    }
}

// The protocol's diagnostic lines are debugger output; some come without a line end, so
// each is given one, and never runs into the next trace line.
void TraceLinkLine(const std::string& line) {
    const std::string text = WithoutLineEnd(line);
    const auto end = text.find_last_not_of(' ');
    if (end != std::string::npos) {
        DebugTraceText(text.substr(0, end + 1) + "\n");
    }
}

// Idle once the run thread has ended and the station has looked at the bus after it.
bool StationIdle(const Station& station) {
    return !ext_stTestPara.bTestStart && !ext_stTestPara.bI2CStartPending &&
           !ext_stTestPara.bI2CStart && !IsTestRunThreadActive() && !station.IsRunEndCheckPending();
}

// TEST refuses these states with "Device Empty".
bool ControllerKnown() {
    const int state = nDeviceState;
    return state != DEVICE_STATE_NONE && state != DEVICE_STATE_UNKNOWN;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<KovrunOptions> parsed = ParseKovrunOptions(args, error);
    if (!parsed) {
        std::fprintf(stderr, "kovrun: %s\n%s", error.c_str(), KovrunUsage());
        return kExitUsage;
    }
    const KovrunOptions& options = *parsed;
    if (options.bHelp) {
        std::printf("%s", KovrunUsage());
        return kExitAllOk;
    }
    std::error_code fsError;
    const fs::path dir = fs::absolute(options.strDir, fsError);
    if (fsError || !fs::is_directory(dir, fsError)) {
        std::fprintf(stderr, "kovrun: no such folder: %s\n%s", options.strDir.c_str(),
                     KovrunUsage());
        return kExitUsage;
    }
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "kovrun: cannot enter %s\n", dir.c_str());
        return kExitNoController;
    }
    // Whole lines at once, so that they keep their order with those of standard error.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string traceError;
    if (!OpenTraceFile((dir / "Log" / "trace.log").string(), traceError)) {
        std::fprintf(stderr, "kovrun: %s; it goes to standard error\n", traceError.c_str());
    }

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QCoreApplication app(qtArgc, qtArgv);

    ConsolePanel panel(stdout, stderr, DetectConsoleTerminal(STDOUT_FILENO, STDERR_FILENO));
    ConsoleDialogs dialogs(panel, options.strBarcode, ::isatty(STDIN_FILENO) == 1);
    SetOperatorInterfaces(&panel, &dialogs);
    panel.SetTraceEcho(options.bVerbose);
    tracePanel = &panel;
    SetTraceEcho(EchoTrace);
    SetLinkDebugSink(TraceLinkLine);

    // What the final table and the report need of each run, out of memory: a soak of many
    // runs stays the same size.
    KovrunRunSpool runs;
    std::optional<KovrunRunRecord> lastRun; // the newest run, until its cycle time is known
    std::mutex runsMutex; //!< Protects runs and lastRun (the verdict arrives on the run thread)
    const auto keepLastRun = [&] {
        if (lastRun) {
            runs.Append(*lastRun);
            lastRun.reset();
        }
    };
    int exitCode = kExitAllOk;
    {
        KovrunStation station(StationFolders{dir.string(), "."});
        station.SetPortOption(options.strPort);
        station.m_bAutoStartOnArrival = options.bAutoStart;
        bool identified = false;
        bool closeRequested = false;
        std::atomic<bool> startFailed{false};
        // The writer's message comes before the run's verdict on every path that logs.
        std::atomic<bool> logFailedPending{false};
        QObject::connect(&station, &Station::controllerIdentified, [&] {
            identified = true;
            panel.PrintNote("kovrun: controller identified");
        });
        QObject::connect(&station, &Station::closeRequested, [&] { closeRequested = true; });

        panel.SetVerdictObserver([&](const std::string& verdict) {
            KovrunRunRecord run;
            run.vecRows = CurrentStepRows(panel.Rows());
            run.strLabel = verdict;
            run.bOk = verdict == "OK" && !AnyStepNg();
            run.dwStartTime = ext_stTestPara.dwStartTime;
            run.dwEndTime = ext_stTestPara.dwEndTime;
            run.strLogPath = station.TakePendingLog();
            run.strBarcode = strBarcode;
            run.bLogFailed = logFailedPending.exchange(false);
            std::lock_guard<std::mutex> lock(runsMutex);
            keepLastRun();
            run.nIndex = runs.Count() + 1;
            lastRun = std::move(run);
        });
        // After the verdict, once the station has looked at the bus: TEST to verdict.
        QObject::connect(&station, &Station::runFinished, [&](bool, qint64 cycleMs) {
            std::lock_guard<std::mutex> lock(runsMutex);
            if (lastRun && lastRun->nCycleMs < 0) {
                lastRun->nCycleMs = cycleMs;
            }
        });
        panel.SetMessageObserver([&](const std::string& text) {
            if (text == "Start Test Failed\r\n") {
                startFailed = true;
            }
            if (text.rfind("Log write failed: ", 0) == 0) {
                logFailedPending = true;
            }
        });

        panel.PrintLine("kovrun: station folder " + dir.string());
        const StartupCheck check = station.Initialise();
        if (check != StartupCheck::Ok) {
            panel.PrintNote(check == StartupCheck::BlockingProcess
                                ? "kovrun: a blocking process runs; the station does not start"
                                : "kovrun: the process table cannot be read");
            SetLinkDebugSink(nullptr);
            SetTraceEcho(nullptr);
            SetOperatorInterfaces(nullptr, nullptr);
            return kExitNoController;
        }
        if (!station.BoundPort().empty()) {
            panel.PrintNote("kovrun: bound to port " + station.BoundPort());
        }
        station.SetupDeviceLink();

        panel.PrintNote("kovrun: waiting up to " + std::to_string(options.nWaitDeviceSeconds) +
                        " s for a controller");
        if (!WaitUntil([&] { return identified; },
                       std::chrono::seconds(options.nWaitDeviceSeconds))) {
            panel.PrintNote("kovrun: no controller identified within " +
                            std::to_string(options.nWaitDeviceSeconds) + " s");
            exitCode = kExitNoController;
        }

        const auto runLimit = std::chrono::seconds(options.nRunTimeoutSeconds);
        for (int press = 1; exitCode == kExitAllOk && press <= options.nRuns; ++press) {
            // An automatic start after the identification counts as the first press.
            const bool autoStarted = press == 1 && ext_stTestPara.bTestStart;
            if (!autoStarted) {
                if (!WaitUntil([&] { return StationIdle(station); }, runLimit)) {
                    panel.PrintNote("kovrun: the station did not become idle");
                    exitCode = kExitRunNg;
                    break;
                }
                // A controller that left the bus during the last run is identified again
                // first, as the operator waits for the panel to show it before pressing TEST.
                if (!ControllerKnown()) {
                    panel.PrintNote("kovrun: waiting up to " +
                                    std::to_string(options.nWaitDeviceSeconds) +
                                    " s for the controller to come back");
                    WaitUntil(ControllerKnown, std::chrono::seconds(options.nWaitDeviceSeconds));
                }
                panel.PrintNote("kovrun: TEST (" + std::to_string(press) + " of " +
                                std::to_string(options.nRuns) + ")");
                const TestButtonResult pressed = station.TestButton();
                if (pressed != TestButtonResult::RunRequested &&
                    pressed != TestButtonResult::SerialStartRequested) {
                    panel.PrintNote("kovrun: the run could not start");
                    exitCode = kExitNoController;
                    break;
                }
            }
            // Started when the thread exists or a verdict came; ended when the station is
            // idle again (repetitions of [REPEATCNT] included).
            const bool ended = WaitUntil(
                [&] { return startFailed || (StationIdle(station) && !ext_stTestPara.bTestStart); },
                runLimit);
            if (startFailed) {
                panel.PrintNote("kovrun: the run could not start");
                exitCode = kExitNoController;
                break;
            }
            if (!ended) {
                panel.PrintNote("kovrun: the run did not end within " +
                                std::to_string(options.nRunTimeoutSeconds) + " s");
                std::lock_guard<std::mutex> lock(runsMutex);
                keepLastRun();
                KovrunRunRecord run;
                run.nIndex = runs.Count() + 1;
                run.vecRows = CurrentStepRows(panel.Rows());
                run.strLabel = "timeout";
                runs.Append(run);
                exitCode = kExitRunNg;
                break;
            }
        }

        // With [AUTOCLOSE] the station writes Log/Result.txt and asks to close about 2 s
        // after the run: let it.
        if (exitCode == kExitAllOk && ext_stConfig.nAUTOCLOSE == 1 &&
            station.IsTimerActive(ENUM_TIMER_AUTO_CLOSE)) {
            WaitUntil([&] { return closeRequested; }, std::chrono::seconds(5));
        }

        std::unique_lock<std::mutex> finishedLock(runsMutex);
        keepLastRun();
        const KovrunRunSpool& finished = runs;
        finished.ForEach([&](const KovrunRunRecord& run) {
            panel.PrintLine("Run " + std::to_string(run.nIndex) + ": " + (run.bOk ? "OK" : "NG"));
            panel.PrintStepTable(run.vecRows);
        });
        if (exitCode == kExitAllOk) {
            if (finished.Count() == 0) {
                exitCode = kExitNoController;
            } else if (!finished.AllOk()) {
                exitCode = kExitRunNg;
            }
        }
        if (finished.Count() > 0) {
            panel.PrintLine(std::string("Total: ") + (exitCode == kExitAllOk ? "OK" : "NG"));
        }
        // The verdicts stand, but a panel without its record must not pass unseen.
        if (station.TestLogFailures() > 0) {
            exitCode = kExitLogNotWritten;
        }
        finished.ForEach([&](const KovrunRunRecord& run) {
            if (!run.strLogPath.empty()) {
                panel.PrintLine("Log: " + run.strLogPath);
            }
        });
        if (station.LineDbConfigured()) {
            // A moment for the uploader while the server answers; the rest waits for the
            // next start of the station.
            station.FinishLineDbUploads(kLineDbDrainMs);
            const long long waiting = station.LineDbWaiting();
            if (waiting > 0) {
                std::printf("results: %lld waiting for the line database\n", waiting);
            }
        }
        if (options.strJsonFile) {
            std::string jsonError;
            if (!WriteKovrunSpoolReport(*options.strJsonFile, finished, exitCode, jsonError)) {
                panel.PrintNote("kovrun: " + jsonError);
                exitCode = kExitLogNotWritten;
            }
        }
        finishedLock.unlock();
        std::fflush(stdout);

        if (IsTestRunThreadActive()) {
            // A run that would not end: take its controller away and give it a moment.
            ext_stTestPara.bTestStart = false;
            nDeviceState = DEVICE_STATE_NONE;
            if (!WaitUntil([] { return !IsTestRunThreadActive(); }, std::chrono::seconds(3))) {
                panel.PrintNote("kovrun: the run thread did not end; leaving");
                std::_Exit(exitCode);
            }
        }
    }
    SetLinkDebugSink(nullptr);
    SetTraceEcho(nullptr);
    tracePanel = nullptr;
    panel.FlushTrace();
    CloseTraceFile();
    SetOperatorInterfaces(nullptr, nullptr);
    return exitCode;
}
