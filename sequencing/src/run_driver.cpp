#include "sequencing/run_driver.h"
#include "station_model/trace.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "config/test_config.h"
#include "link/records.h"
#include "paneltests/step_descriptors.h"
#include "station_model/operator_iface.h"
#include "station_model/station_clock.h"
#include "station_model/step_ending.h"

namespace {

// Table slots: -1, 0..23, the error step and the update wait step.
constexpr int kSlotErrorStep = 25;
constexpr int kSlotUpdateWait = 26;
constexpr int kSlotCount = 27;

int SlotOf(int id) {
    switch (id) {
    case ENUM_TEST_STEP_TEST_START:
    case ENUM_TEST_STEP_TEST_END:
        return id + 1;
    case ENUM_TEST_STEP_TEST_ERROR:
        return kSlotErrorStep;
    case ENUM_TEST_STEP_TEST_FWUPDATE_WAIT:
        return kSlotUpdateWait;
    default:
        // Only identifiers that name a step of the system.
        return IsTestSlot(id) && TestStepDisplayName(id)[0] != '\0' ? id + 1 : -1;
    }
}

std::array<std::atomic<StepFunction>, kSlotCount> stepTable{};
std::array<std::atomic<StepFunction>, kSlotCount> signatureStepTable{};

std::mutex runStartClearMutex; //!< Protects runStartClears
std::vector<void (*)()> runStartClears;

std::atomic<void (*)(MainWindow&)> runLostHandler{nullptr};
std::atomic<int> activeRunThreads{0};
// Counts run threads started; a thread that ends late (its error step waited on "Test
// Fail!!" while the next run began) must not clear the newer run's nRunningStep.
std::atomic<unsigned> runGeneration{0};

constexpr Rgb kCaptionColour{70, 70, 70};
constexpr Rgb kNgColour{255, 0, 0};
constexpr int kStepAdvancePauseMs = 100;
constexpr int kWaitPollPauseMs = 1;

void Pause(int milliseconds) {
    StationSleep(milliseconds);
}

void RunStartClears() {
    std::vector<void (*)()> clears;
    {
        std::lock_guard<std::mutex> lock(runStartClearMutex);
        clears = runStartClears;
    }
    for (auto clear : clears) {
        clear();
    }
}

// A run that neither the end nor the error step finished (the controller went away, or a
// step of the run is missing): close it as the error step would, without controller
// commands, so that the station can identify a controller and run again.
// A run that ends without its end or error step did not pass: when no step recorded NG,
// the step that was running (or, before any step began, the next one listed) is recorded
// NG, so the log and the result tables never call a cut-short run OK.
void RecordRunStopped(int nextListed) {
    if (AnyStepNg()) {
        return;
    }
    const int running = ext_stTestPara.nRunningStep;
    const int slot = IsTestSlot(running) ? running : nextListed;
    if (!IsTestSlot(slot)) {
        return;
    }
    TestResults[slot] = 1;
    TestComments[slot] =
        nDeviceState == DEVICE_STATE_NONE ? "Run Stopped: Device Lost" : "Run Stopped";
}

// The run's controller left and another one is there: the step that was running (or, before
// any step began, the next one listed) fails with the reason, whatever it recorded itself,
// and the error step ends the run. Nothing of the new controller goes into this run.
void FailOnChangedController(MainWindow& window, int nextListed) {
    const int running = ext_stTestPara.nRunningStep;
    const int slot = IsTestSlot(running) ? running : nextListed;
    if (IsTestSlot(slot)) {
        TestResults[slot] = 1;
        TestComments[slot] = "Controller changed during the run";
    }
    DebugTrace("Controller changed during the run\n");
    ext_stTestPara.bTestNext = false;
    SetDispatch(window, ENUM_TEST_STEP_TEST_ERROR);
    Panel().ShowStepResults();
}

// Before the end or error step resets anything: the view keeps the picture of the last step.
void KeepRunPicture() {
    Panel().KeepRunPicture(ext_stTestPara.nRunningStep);
}

void FinishAbandonedRun(MainWindow& window, int nextListed = -1) {
    KeepRunPicture();
    ext_stTestPara.dwEndTime = TickCountMs();
    RecordRunStopped(nextListed);
    Panel().ShowStepResults();
    if (auto handler = runLostHandler.load()) {
        handler(window);
    }
    Panel().SetStatusLabel("NG", kNgColour, 50);
    window.SetTimer(ENUM_TIMER_START_RUN, 10);
    ResetTestPara();
    Panel().RepaintRawDataView(); // the kept picture, as the last run's
    window.OnRunEnded();
}

void FailWaitingStep(MainWindow& window, const char* comment) {
    const int running = ext_stTestPara.nRunningStep;
    TestComments[running] = comment;
    TestResults[running] = 1;
    SetDispatch(window, ENUM_TEST_STEP_TEST_ERROR);
}

StepFunction LookUp(int id) {
    const int slot = SlotOf(id);
    if (slot < 0) {
        return nullptr;
    }
    if ((id == ENUM_TEST_STEP_TEST_OS1 || id == ENUM_TEST_STEP_TEST_OS2) &&
        ext_stConfig.nSIGNATURE != 0) {
        return signatureStepTable[static_cast<std::size_t>(slot)].load();
    }
    return stepTable[static_cast<std::size_t>(slot)].load();
}

// A scheduled step without a function would leave the driver dispatching it forever:
// record it as NG and let the error step close the run.
void FailMissingStep(MainWindow& window, int id) {
    DebugTrace("No step function for %d\n", id);
    if (IsTestSlot(id)) {
        ext_stTestPara.nRunningStep = id;
    }
    ext_stTestPara.bTestNext = false;
    FailWaitingStep(window, "Step not available");
    Panel().ShowStepResults();
}

} // namespace

bool RegisterStep(int id, StepFunction step) {
    const int slot = SlotOf(id);
    if (slot < 0) {
        return false;
    }
    stepTable[static_cast<std::size_t>(slot)] = step;
    return true;
}

bool RegisterSignatureStep(int id, StepFunction step) {
    if (id != ENUM_TEST_STEP_TEST_OS1 && id != ENUM_TEST_STEP_TEST_OS2) {
        return false;
    }
    signatureStepTable[static_cast<std::size_t>(SlotOf(id))] = step;
    return true;
}

void ClearStepTable() {
    for (auto& entry : stepTable) {
        entry = nullptr;
    }
    for (auto& entry : signatureStepTable) {
        entry = nullptr;
    }
}

void RegisterRunStartClear(void (*clear)()) {
    if (clear == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(runStartClearMutex);
    for (auto existing : runStartClears) {
        if (existing == clear) {
            return;
        }
    }
    runStartClears.push_back(clear);
}

void SetRunLostHandler(void (*handler)(MainWindow&)) {
    runLostHandler = handler;
}

int TestRunThread(MainWindow& window) {
    TestPara& para = ext_stTestPara;
    const unsigned generation = ++runGeneration;
    auto leaveRun = [&, generation] {
        if (runGeneration == generation) {
            para.nRunningStep = -1;
        }
    };
    para.nFrameSize = ext_stPanelInfo.nXSize.load() * ext_stPanelInfo.nYSize.load() * 4;
    bool errorStepRan = false;
    std::size_t stepIndex = 0;
    // The list is not rebuilt during a run; a copy keeps this thread off the window
    // thread's vector all the same.
    const std::vector<int> steps = TestStepList;
    const int listLength = steps.empty() ? 1 : static_cast<int>(steps.size());

    Panel().SetStatusLabel("Test Start!!", kCaptionColour, 30);
    TestResults.Fill(-1);
    TestComments.Clear();
    TestElapsed.Clear();
    Panel().SetBarcodeText("");
    Panel().ShowStepResults();
    nDeviceState = DEVICE_STATE_RUNNING;
    Panel().RepaintRawDataView();
    RunStartClears();

    // Each step's time runs from its dispatch to the next advance or the end of the run.
    int timedStep = -1;
    std::uint32_t timedSince = 0;
    auto closeTimedStep = [&] {
        if (IsTestSlot(timedStep)) {
            TestElapsed.Set(timedStep, TickCountMs() - timedSince);
        }
        timedStep = -1;
    };

    auto keepRunning = [&] {
        if (nDeviceState == DEVICE_STATE_RUNNING) {
            return true;
        }
        // An update step disconnects and reconnects the controller on purpose.
        const int running = para.nRunningStep;
        return IsUpdateStep(running) && !(TestResults.Get(running) == 1 && errorStepRan);
    };

    bool changeHandled = false;
    while (keepRunning()) {
        if (para.bControllerChanged && !changeHandled) {
            changeHandled = true;
            FailOnChangedController(window, stepIndex < steps.size() ? steps[stepIndex] : -1);
        }
        if (para.bTestNext) {
            DebugTrace("ext_stTestPara.bTestNext %d %d\n", static_cast<int>(stepIndex),
                       para.nStepTick.load());
            window.KillTimer(ENUM_TIMER_STEP_TICK);
            para.nStepTick = 0;
            window.SetTimer(ENUM_TIMER_STEP_TICK, 100);
            // The list always ends with the end step; a list that ran out ends the same way.
            const int next = stepIndex < steps.size() ? steps[stepIndex] : ENUM_TEST_STEP_TEST_END;
            closeTimedStep();
            timedStep = next;
            timedSince = TickCountMs();
            SetDispatch(window, next);
            DebugTrace("pKovAutoToolDlg->m_nCurrentTest=%d\n", window.m_nCurrentTest.load());
            ++stepIndex;
            Panel().SetProgress((100 / listLength) * static_cast<int>(stepIndex));
            Pause(kStepAdvancePauseMs);
        }

        const int dispatch = para.nTestStep;
        switch (dispatch) {
        case ENUM_TEST_STEP_TEST_WAIT:
            if (IsUpdateStep(para.nRunningStep) || para.nStepTick < kStepTimeoutTicks) {
                Pause(kWaitPollPauseMs);
                break;
            }
            window.KillTimer(ENUM_TIMER_STEP_TICK);
            window.KillTimer(ENUM_TIMER_FW_RESET_WAIT);
            FailWaitingStep(window, "Unknown Error!! Reconnect Device!!");
            break;

        case ENUM_TEST_STEP_TEST_END: {
            closeTimedStep();
            KeepRunPicture();
            StepFunction end = LookUp(dispatch);
            if (end == nullptr) {
                FinishAbandonedRun(window);
            } else {
                end(window);
            }
            leaveRun();
            return 0;
        }

        case ENUM_TEST_STEP_TEST_ERROR: {
            DebugTrace("ENUM_TEST_STEP_TEST_ERROR\n");
            closeTimedStep();
            KeepRunPicture();
            StepFunction error = LookUp(dispatch);
            if (error == nullptr) {
                FinishAbandonedRun(window);
            } else {
                error(window);
            }
            errorStepRan = true;
            // One run thread at a time: this one ends here, whatever the device state
            // says, because a new run may start while "Test Fail!!" is still open.
            leaveRun();
            return 0;
        }

        case ENUM_TEST_STEP_TEST_FWUPDATE_WAIT: {
            DebugTrace("ENUM_TEST_STEP_TEST_FWUPDATE_WAIT\n");
            if (StepFunction wait = LookUp(dispatch)) {
                wait(window);
            } else {
                FailMissingStep(window, dispatch);
            }
            break;
        }

        case ENUM_TEST_STEP_TEST_SHORT_EX_RX:
        case ENUM_TEST_STEP_TEST_SHORT_EX_TX: {
            StepFunction drawing = LookUp(dispatch);
            if (drawing == nullptr) {
                FailMissingStep(window, dispatch);
                break;
            }
            // Only the operator's abort starts the run over; the drawing steps' own
            // failures go through the error step.
            if (drawing(window) == 0 && para.bStopDrawing) {
                para.bStopDrawing = false;
                SetDispatch(window, ENUM_TEST_STEP_TEST_START);
                window.SetTimer(ENUM_TIMER_START_RUN, 100);
                leaveRun();
                return 0;
            }
            break;
        }

        default: {
            if (dispatch != ENUM_TEST_STEP_TEST_START && !IsTestSlot(dispatch)) {
                Pause(kWaitPollPauseMs); // nothing to run
                break;
            }
            StepFunction step = LookUp(dispatch);
            if (step == nullptr) {
                FailMissingStep(window, dispatch);
                break;
            }
            if (IsUpdateStep(dispatch)) {
                window.m_bBootUpdate = dispatch == ENUM_TEST_STEP_TEST_BOOTUPDATE;
            }
            step(window);
            break;
        }
        }
    }

    closeTimedStep();
    FinishAbandonedRun(window, stepIndex < steps.size() ? steps[stepIndex] : -1);
    leaveRun();
    return 0;
}

int StartTestRunThread(MainWindow& window) {
    ++activeRunThreads;
    try {
        std::thread([&window] {
            TestRunThread(window);
            --activeRunThreads;
        }).detach();
    } catch (const std::system_error&) {
        --activeRunThreads;
        return 0;
    }
    return 1;
}

bool IsTestRunThreadActive() {
    return activeRunThreads > 0;
}

void OnStepTickTimer(bool bFwResetWaitRunning) {
    const int running = ext_stTestPara.nRunningStep;
    if (running == ENUM_TEST_STEP_TEST_BARCODE || running == ENUM_TEST_STEP_TEST_REF_SINGLE ||
        running == ENUM_TEST_STEP_TEST_REF_DIFF) {
        return;
    }
    // The firmware reset's own timer decides that step while it runs.
    if (running == ENUM_TEST_STEP_TEST_FWRESET && bFwResetWaitRunning) {
        return;
    }
    ++ext_stTestPara.nStepTick;
}
