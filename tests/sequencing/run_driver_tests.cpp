/*
 * Drives TestRunThread with short step functions and checks which steps it dispatches, what it
 * records for them and how a run ends. The fixture fills the step table and installs a fake sleep
 * and a recording panel; a test then sets TestStepList and runs the driver, mostly on its own
 * thread. Steps and driver talk through the globals ext_stTestPara, nDeviceState, TestResults and
 * TestComments, which outlive a test, so SetUp puts the run state back first. While a step waits,
 * each 1 ms sleep advances the step tick and then calls the test's onPoll hook, so long waits take
 * no real time.
 */
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/test_config.h"
#include "link/records.h"
#include "sequencing/run_driver.h"
#include "station_model/operator_iface.h"
#include "station_model/station_clock.h"

namespace {

class FakeWindow final : public MainWindow {
public:
    void SetTimer(int id, int periodMs) override { timers.emplace_back(id, periodMs); }
    void KillTimer(int id) override { killed.push_back(id); }
    LinkContext& Link() override { return link; }
    std::string ProgramFolder() const override { return "."; }
    void CloseProgram() override {}

    std::vector<std::pair<int, int>> timers;
    std::vector<int> killed;
    LinkContext link;

    // Matches the period as well as the identifier, because the start timer is set with 10 ms
    // after a lost controller and with 100 ms after an operator abort, and the tests tell the two
    // endings apart by it.
    int TimesSet(int id, int period) const {
        int count = 0;
        for (const auto& timer : timers) {
            count += timer.first == id && timer.second == period;
        }
        return count;
    }
};

// One call pushes text, colour and size together, so the same index in the three vectors describes
// one label and back() gives the last one shown.
class RecordingPanel final : public OperatorPanel {
public:
    void SetStatusLabel(const std::string& text, Rgb colour, int size) override {
        labels.push_back(text);
        colours.push_back(colour);
        sizes.push_back(size);
    }
    void AppendMessage(const std::string&) override {}
    void ShowStepResults() override { ++showResults; }
    void FillTestList() override {}
    void SetDeviceIds(const std::string&) override {}
    void SetDeviceSize(int, int) override {}
    void SetFwVersionText(const std::string&) override {}
    void SetBootVersionText(const std::string&) override {}
    void SetFwFileText(const std::string&) override {}
    void SetProgress(int percent) override { progress.push_back(percent); }
    void SetBarcodeText(const std::string& text) override { barcodes.push_back(text); }
    void SetUpdateProgressText(const std::string&) override {}
    void RepaintRawDataView() override { ++repaints; }

    std::vector<std::string> labels;
    std::vector<Rgb> colours;
    std::vector<int> sizes;
    std::vector<int> progress;
    std::vector<std::string> barcodes;
    int showResults = 0;
    int repaints = 0;
};

// What happened during a run, in order of dispatch.
std::vector<int> dispatched;
// Called at every 1 ms poll of the wait state, standing in for the window thread.
std::function<void(int polls)> onPoll;
int polls = 0;
bool fwResetWaitRunning = false;
bool bootUpdateSeen = false;
int runStartClears = 0;
int lostHandlerCalls = 0;

// Far above the longest wait a test expects, 500 polls, so reaching it means the driver is stuck.
constexpr int kPollLimit = 200000;

// Only the 1 ms sleep counts as a poll. Other lengths return at once without a tick, so they
// cannot shift the poll counts the tests compare.
void FakeSleep(int milliseconds) {
    if (milliseconds != 1) {
        return;
    }
    ++polls;
    // Timer 1007 ticks once per poll here: 100 polls are 10 s of the station.
    OnStepTickTimer(fwResetWaitRunning);
    // Runs after the tick, so a hook sees the tick count that includes its own poll.
    if (onPoll) {
        onPoll(polls);
    }
    if (polls > kPollLimit) {
        ADD_FAILURE() << "the run never ended";
        // An update step outlives DEVICE_STATE_NONE, so the running step is cleared along with the
        // state.
        nDeviceState = DEVICE_STATE_NONE;
        ext_stTestPara.nRunningStep = -1;
    }
}

// Shared entry of the step functions. It takes the identifier from nTestStep before a step changes
// it, and clears bTestNext so that a leftover true cannot complete the new step. The start step,
// -1, does not become the running step, so nRunningStep stays -1 until a listed step begins.
int Begin() {
    const int id = ext_stTestPara.nTestStep;
    dispatched.push_back(id);
    ext_stTestPara.bTestNext = false;
    if (id != ENUM_TEST_STEP_TEST_START) {
        ext_stTestPara.nRunningStep = id;
    }
    return id;
}

void Advance() {
    ext_stTestPara.bTestNext = true;
    ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_WAIT;
}

int StartStep(MainWindow&) {
    Begin();
    Advance();
    return 1;
}

// The identifier is also the index of the result slot, where 0 is OK, 1 is NG and -1 means no
// result.
int OkStep(MainWindow&) {
    TestResults[Begin()] = 0;
    Advance();
    return 1;
}

// Asks for the error step through nTestStep and leaves bTestNext false, so the driver goes to
// 11111 and not to the next listed step.
int FailStep(MainWindow&) {
    const int id = Begin();
    TestResults[id] = 1;
    TestComments[id] = "bad";
    ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_ERROR;
    return 1;
}

// Leaves the step open, with no result and bTestNext false, so the driver polls until a hook
// completes it, the ticks run out or the device state ends the run.
int WaitStep(MainWindow& window) {
    const int id = Begin();
    if (id == ENUM_TEST_STEP_TEST_BOOTUPDATE || id == ENUM_TEST_STEP_TEST_FWUPDATE) {
        bootUpdateSeen = window.m_bBootUpdate;
    }
    ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_WAIT;
    return 1;
}

// Serves as end step and as error step. ResetTestPara does not touch nRunningStep, so the -1 that
// tests find there after a run comes from the driver.
int FinishStep(MainWindow&) {
    Begin();
    nDeviceState = DEVICE_STATE_READY;
    ResetTestPara();
    return 1;
}

int DrawingAbortStep(MainWindow&) {
    Begin();
    ext_stTestPara.bStopDrawing = true;
    return 0;
}

int DrawingFailStep(MainWindow&) {
    const int id = Begin();
    TestResults[id] = 1;
    ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_ERROR;
    return 1;
}

// The extra -7 shows which of two registered functions ran: 7, -7 for the signature variant, 7
// alone for the plain one.
int SignatureStep(MainWindow&) {
    Begin();
    dispatched.push_back(-7);
    Advance();
    return 1;
}

void CountRunStartClear() {
    ++runStartClears;
}
void CountLostHandler(MainWindow&) {
    ++lostHandlerCalls;
}

class RunDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ext_stConfig = TestConfig{};
        SetConfigDefaults();
        ClearStepTable();
        RegisterStep(ENUM_TEST_STEP_TEST_START, &StartStep);
        for (int id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 18, 19, 20, 21}) {
            RegisterStep(id, &OkStep);
        }
        RegisterStep(15, &OkStep);
        RegisterStep(16, &OkStep);
        RegisterStep(ENUM_TEST_STEP_TEST_END, &FinishStep);
        RegisterStep(ENUM_TEST_STEP_TEST_ERROR, &FinishStep);
        RegisterRunStartClear(&CountRunStartClear);
        SetRunLostHandler(&CountLostHandler);
        SetStationClock({.sleep = &FakeSleep});
        SetOperatorInterfaces(&panel, nullptr);
        ResetTestPara();
        ext_stTestPara.bTestStart = true;
        // Set by hand because ResetTestPara leaves this field alone and an earlier test's value
        // would carry over.
        ext_stTestPara.nRunningStep = -1;
        nDeviceState = DEVICE_STATE_READY;
        dispatched.clear();
        // A hook left by an earlier test may hold a reference to a local variable of that test.
        onPoll = nullptr;
        polls = 0;
        fwResetWaitRunning = false;
        bootUpdateSeen = false;
        runStartClears = 0;
        lostHandlerCalls = 0;
    }
    void TearDown() override {
        SetStationClock({});
        SetRunLostHandler(nullptr);
        // The panel is a member of the fixture, so the global pointer to it must go before the
        // fixture does.
        SetOperatorInterfaces(nullptr, nullptr);
        ClearStepTable();
    }
    // Runs the driver on the calling thread and returns once the run has ended, so results can be
    // read straight after. A second call in one test starts from the globals the first one left.
    void Run(std::vector<int> steps) {
        TestStepList = std::move(steps);
        EXPECT_EQ(TestRunThread(window), 0);
    }

    FakeWindow window;
    RecordingPanel panel;
};

// Progress is the whole-number share 100 / 7 = 14 times the step's place in the list, so the
// fourth step shows 56, not 57, and the last shows 98. The start step gets no progress and no tick
// timer: eight dispatches, seven of each.
TEST_F(RunDriverTest, DispatchesTheListInOrderWithProgress) {
    TestResults[2] = 0; // from an earlier run
    TestComments[2] = "old";
    Run({0, 6, 7, 8, 11, 12, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 0, 6, 7, 8, 11, 12, 23}));
    EXPECT_EQ(panel.progress, (std::vector<int>{14, 28, 42, 56, 70, 84, 98}));
    EXPECT_EQ(window.TimesSet(ENUM_TIMER_STEP_TICK, 100), 7);
    EXPECT_EQ(window.m_nCurrentTest, 23);
    EXPECT_EQ(ext_stTestPara.nRunningStep, -1);
    EXPECT_EQ(TestResults.Get(2), -1);
    EXPECT_EQ(TestComments.Get(2), "");
    EXPECT_EQ(TestResults.Get(11), 0);
    ASSERT_FALSE(panel.labels.empty());
    EXPECT_EQ(panel.labels[0], "Test Start!!");
    EXPECT_EQ(panel.colours[0], (Rgb{70, 70, 70}));
    EXPECT_EQ(panel.sizes[0], 30);
    EXPECT_EQ(panel.barcodes, (std::vector<std::string>{""}));
    EXPECT_EQ(runStartClears, 1);
    EXPECT_EQ(lostHandlerCalls, 0);
    EXPECT_GE(panel.repaints, 1);
}

TEST_F(RunDriverTest, FrameSizeFollowsThePanel) {
    ext_stPanelInfo.nXSize = 30;
    ext_stPanelInfo.nYSize = 18;
    Run({23});
    EXPECT_EQ(ext_stTestPara.nFrameSize, 30 * 18 * 4);
    // SetUp does not restore the panel size, so the test puts back 20 x 20 for those that follow.
    ext_stPanelInfo.nXSize = 20;
    ext_stPanelInfo.nYSize = 20;
}

TEST_F(RunDriverTest, FailingStepEndsTheRunThroughTheErrorStep) {
    RegisterStep(7, &FailStep);
    Run({6, 7, 8, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 6, 7, 11111}));
    EXPECT_EQ(TestResults.Get(7), 1);
    EXPECT_EQ(TestResults.Get(8), -1);
    EXPECT_EQ(ext_stTestPara.nRunningStep, -1);
    EXPECT_EQ(lostHandlerCalls, 0);
}

// The station saw the run's controller replaced: the step that was running fails with the
// reason (whatever it recorded itself), the error step ends the run, and no later step runs.
TEST_F(RunDriverTest, ChangedControllerFailsTheRunningStepThroughTheErrorStep) {
    // FailStep writes its own comment, "bad", after the flag is set, so the text checked below
    // shows that the driver's reason replaces it.
    RegisterStep(7, [](MainWindow& w) {
        ext_stTestPara.bControllerChanged = true; // seen while the step's exchanges failed
        return FailStep(w);
    });
    Run({6, 7, 8, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 6, 7, 11111}));
    EXPECT_EQ(TestResults.Get(7), 1);
    EXPECT_EQ(TestComments.Get(7), "Controller changed during the run");
    EXPECT_EQ(TestResults.Get(6), 0);

    // While a step waits: it fails at once, nothing after it runs.
    RegisterStep(4, &WaitStep);
    // Poll 5 is well short of the tick limit, so the failure comes from the flag and not from a
    // timeout.
    onPoll = [](int poll) {
        if (poll == 5) {
            ext_stTestPara.bControllerChanged = true;
        }
    };
    ResetTestPara();
    ext_stTestPara.bTestStart = true;
    dispatched.clear();
    Run({4, 8, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 4, 11111}));
    EXPECT_EQ(TestResults.Get(4), 1);
    EXPECT_EQ(TestComments.Get(4), "Controller changed during the run");
    EXPECT_EQ(TestResults.Get(8), -1);
}

TEST_F(RunDriverTest, ErrorStepEndsTheThreadWhateverTheDeviceState) {
    RegisterStep(7, &FailStep);
    // An error step that leaves the state at "running" must not keep the thread alive.
    RegisterStep(ENUM_TEST_STEP_TEST_ERROR, [](MainWindow&) {
        Begin();
        ResetTestPara();
        return 1;
    });
    Run({7, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 7, 11111}));
    EXPECT_EQ(polls, 0);
}

// The error step may still wait on its "Test Fail!!" box while the next run starts; the
// late thread must leave the new run's running step alone.
std::atomic<MainWindow*> nextRunWindow{nullptr};
// Started in the error step's function and joined in the test body. It must be joined, since
// destroying a joinable std::thread terminates the program.
std::thread nextRun;

// Two runs overlap here. Step 7 fails, and its error step starts a second run that waits in step
// 0. When the first thread then finishes, nRunningStep must still be 0; clearing it without
// checking whose step it holds would break the second run.
TEST_F(RunDriverTest, LateErrorStepLeavesTheNextRunsRunningStep) {
    RegisterStep(7, &FailStep);
    RegisterStep(0, &WaitStep); // the barcode step waits without a tick limit
    nextRunWindow = &window;
    RegisterStep(ENUM_TEST_STEP_TEST_ERROR, [](MainWindow&) {
        Begin();
        ResetTestPara();
        ext_stTestPara.bTestStart = true;
        nDeviceState = DEVICE_STATE_READY;
        TestStepList = {0, 23};
        nextRun = std::thread([] { TestRunThread(*nextRunWindow.load()); });
        // Holds the first thread in its error step until the second run has reached step 0, for
        // roughly 5 s at most, so that the overlap really exists when this function returns.
        for (int i = 0; i < 5000 && ext_stTestPara.nRunningStep != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 1;
    });
    TestStepList = {7, 23};
    TestRunThread(window);
    EXPECT_EQ(ext_stTestPara.nRunningStep, 0);
    nDeviceState = DEVICE_STATE_READY; // the next run ends as a lost controller
    nextRun.join();
    EXPECT_EQ(ext_stTestPara.nRunningStep, -1);
}

// FakeSleep gives one tick per poll and step 4 has no exemption, so the number of polls equals
// kStepTimeoutTicks. The firmware reset wait timer is killed on this path even though step 4 is
// not the firmware reset.
TEST_F(RunDriverTest, WaitingStepTimesOutAfterOneHundredTicks) {
    RegisterStep(4, &WaitStep);
    int ticksAtTimeout = -1;
    RegisterStep(ENUM_TEST_STEP_TEST_ERROR, [](MainWindow&) {
        Begin();
        nDeviceState = DEVICE_STATE_READY;
        ResetTestPara();
        return 1;
    });
    onPoll = [&ticksAtTimeout](int) {
        if (ext_stTestPara.nTestStep == ENUM_TEST_STEP_TEST_ERROR && ticksAtTimeout < 0) {
            ticksAtTimeout = ext_stTestPara.nStepTick;
        }
    };
    Run({4, 6, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 4, 11111}));
    EXPECT_EQ(TestResults.Get(4), 1);
    EXPECT_EQ(TestComments.Get(4), "Unknown Error!! Reconnect Device!!");
    EXPECT_EQ(polls, kStepTimeoutTicks);
    EXPECT_NE(std::find(window.killed.begin(), window.killed.end(), ENUM_TIMER_FW_RESET_WAIT),
              window.killed.end());
}

struct ExemptCase {
    const char* name;
    int step;
    bool fwResetWait;
};

// The parameter comes through WithParamInterface because RunDriverTest already derives from
// ::testing::Test, and TestWithParam would bring in that base a second time.
class WaitExemptionTest : public RunDriverTest, public ::testing::WithParamInterface<ExemptCase> {};

// Two mechanisms let these steps wait 500 polls. For 0, 11, 12, and 1 with its timer running,
// OnStepTickTimer does not count. Steps 3 and 5 do count ticks, as StepTickTest shows, so the
// driver itself has to spare them from the timeout.
TEST_P(WaitExemptionTest, WaitsPastTenSecondsUntilCompleted) {
    const ExemptCase& c = GetParam();
    RegisterStep(c.step, &WaitStep);
    fwResetWaitRunning = c.fwResetWait;
    // Completed by the window thread after 50 s.
    onPoll = [](int count) {
        if (count == 500) {
            TestResults[ext_stTestPara.nRunningStep] = 0;
            ext_stTestPara.bTestNext = true;
        }
    };
    Run({c.step, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, c.step, 23}));
    EXPECT_EQ(TestResults.Get(c.step), 0);
    EXPECT_EQ(polls, 500);
    // WaitStep samples the flag for these two steps only; it must be true for the boot update and
    // false for the firmware update.
    if (c.step == 3 || c.step == 5) {
        EXPECT_EQ(bootUpdateSeen, c.step == 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, WaitExemptionTest,
                         ::testing::Values(ExemptCase{"Barcode", 0, false},
                                           ExemptCase{"RefSingle", 11, false},
                                           ExemptCase{"RefDiff", 12, false},
                                           ExemptCase{"BootUpdate", 3, false},
                                           ExemptCase{"FwUpdate", 5, false},
                                           ExemptCase{"FwResetWhileItsTimerRuns", 1, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(RunDriverTest, FirmwareResetTimesOutWhenItsTimerIsNotRunning) {
    RegisterStep(1, &WaitStep);
    Run({1, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 1, 11111}));
    EXPECT_EQ(TestResults.Get(1), 1);
}

// With the controller gone the error step is not dispatched. The driver does the closing work
// itself: it shows the red NG label, sets the start timer, resets the run state and calls the lost
// handler once.
TEST_F(RunDriverTest, LostControllerEndsTheRunWithTheErrorBookkeeping) {
    RegisterStep(6, [](MainWindow& w) {
        WaitStep(w);
        nDeviceState = DEVICE_STATE_NONE;
        return 1;
    });
    ext_stTestPara.dwEndTime = 0;
    Run({6, 7, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 6}));
    EXPECT_EQ(lostHandlerCalls, 1);
    EXPECT_EQ(panel.labels.back(), "NG");
    EXPECT_EQ(panel.colours.back(), (Rgb{255, 0, 0}));
    EXPECT_EQ(panel.sizes.back(), 50);
    EXPECT_EQ(window.TimesSet(ENUM_TIMER_START_RUN, 10), 1);
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    EXPECT_EQ(ext_stTestPara.nTestStep, -1);
    EXPECT_EQ(ext_stTestPara.nRunningStep, -1);
    // The run did not pass: the step it was in is NG, so its log says so too.
    EXPECT_EQ(TestResults.Get(6), 1);
    EXPECT_EQ(TestComments.Get(6), "Run Stopped: Device Lost");
    EXPECT_EQ(TestResults.Get(7), -1);
}

// A run cut short before any step began, or after a step already recorded NG.
TEST_F(RunDriverTest, RunStoppedMarksTheNextStepOrKeepsAnEarlierNg) {
    RegisterStep(ENUM_TEST_STEP_TEST_START, [](MainWindow&) {
        Begin();
        ext_stTestPara.bTestStart = false;
        nDeviceState = DEVICE_STATE_READY; // stopped by the station, controller still there
        return 1;
    });
    // No step has begun, so nRunningStep is still -1 and the NG goes to the first listed step, 6.
    // The device state is READY, so the comment lacks the "Device Lost" part.
    Run({6, 7, 23});
    EXPECT_EQ(TestResults.Get(6), 1);
    EXPECT_EQ(TestComments.Get(6), "Run Stopped");

    RegisterStep(ENUM_TEST_STEP_TEST_START, &StartStep);
    RegisterStep(6, [](MainWindow& w) {
        TestResults[Begin()] = 1;
        TestComments[6] = "own reason";
        WaitStep(w);
        nDeviceState = DEVICE_STATE_NONE;
        return 1;
    });
    ext_stTestPara.bTestStart = true;
    nDeviceState = DEVICE_STATE_READY;
    Run({6, 7, 23});
    EXPECT_EQ(TestComments.Get(6), "own reason");
    EXPECT_EQ(TestResults.Get(7), -1);
}

// The same loss of the controller that ends a run in step 6 is tolerated in step 5. The hook moves
// nTestStep at poll 300 and the driver dispatches that identifier although it is not in the list.
TEST_F(RunDriverTest, UpdateStepKeepsTheRunAliveWhileTheControllerReenumerates) {
    RegisterStep(5, [](MainWindow& w) {
        WaitStep(w);
        nDeviceState = DEVICE_STATE_NONE;
        return 1;
    });
    onPoll = [](int count) {
        if (count == 300) { // the flash programming thread hands over
            ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_FWUPDATE_WAIT;
        }
    };
    // Does not call Begin, so nRunningStep stays 5 and the result belongs to the update step. The
    // state returns to RUNNING before bTestNext is set, since step 6 has no tolerance for a
    // missing controller.
    RegisterStep(ENUM_TEST_STEP_TEST_FWUPDATE_WAIT, [](MainWindow&) {
        dispatched.push_back(99998);
        nDeviceState = DEVICE_STATE_RUNNING;
        TestResults[5] = 0;
        ext_stTestPara.bTestNext = true;
        return 1;
    });
    Run({5, 6, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 5, 99998, 6, 23}));
    EXPECT_EQ(lostHandlerCalls, 0);
}

// An abort is neither a failure nor a lost controller: no error step and no lost handler.
// bTestStart stays true and the start timer is set, so the run can begin again.
TEST_F(RunDriverTest, OperatorAbortOfADrawingStepStartsTheRunOver) {
    RegisterStep(15, &DrawingAbortStep);
    Run({6, 15, 16, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 6, 15}));
    EXPECT_FALSE(ext_stTestPara.bStopDrawing);
    EXPECT_EQ(ext_stTestPara.nTestStep, -1);
    EXPECT_EQ(window.m_nCurrentTest, -1);
    EXPECT_EQ(ext_stTestPara.nRunningStep, -1);
    EXPECT_EQ(window.TimesSet(ENUM_TIMER_START_RUN, 100), 1);
    EXPECT_TRUE(ext_stTestPara.bTestStart);
    EXPECT_EQ(lostHandlerCalls, 0);
}

TEST_F(RunDriverTest, DrawingFailureGoesThroughTheErrorStep) {
    RegisterStep(16, &DrawingFailStep);
    Run({16, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 16, 11111}));
    EXPECT_EQ(window.TimesSet(ENUM_TIMER_START_RUN, 100), 0);
}

TEST_F(RunDriverTest, SignatureSelectsTheReferenceFileVariant) {
    RegisterSignatureStep(7, &SignatureStep);
    RegisterSignatureStep(8, &SignatureStep);
    ext_stConfig.nSIGNATURE = 1;
    Run({7, 8, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 7, -7, 8, -7, 23}));
    ext_stConfig.nSIGNATURE = 0;
    dispatched.clear();
    ResetTestPara();
    Run({7, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 7, 23}));
}

// Step 6 is missing from the dispatch list because there was nothing to call, yet it is marked NG,
// so the run ends through the error step.
TEST_F(RunDriverTest, StepWithoutAFunctionFailsInsteadOfHanging) {
    ClearStepTable();
    RegisterStep(ENUM_TEST_STEP_TEST_START, &StartStep);
    RegisterStep(ENUM_TEST_STEP_TEST_ERROR, &FinishStep);
    Run({6, 23});
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 11111}));
    EXPECT_EQ(TestResults.Get(6), 1);
    EXPECT_EQ(TestComments.Get(6), "Step not available");
}

// Apart from -2, 24 and 99999, which lie outside the listed steps, these are the gaps in the
// numbering. Step 9 is a valid step but has no signature variant.
TEST_F(RunDriverTest, RegisteringRejectsIdentifiersWithoutAStep) {
    for (int id : {-2, 10, 13, 14, 17, 22, 24, 99999}) {
        EXPECT_FALSE(RegisterStep(id, &OkStep)) << id;
    }
    EXPECT_FALSE(RegisterSignatureStep(9, &OkStep));
}

TEST_F(RunDriverTest, StartedThreadRunsTheListAndEnds) {
    TestStepList = {6, 23};
    ASSERT_EQ(StartTestRunThread(window), 1);
    for (int i = 0; i < 5000 && IsTestRunThreadActive(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Must hold before dispatched is read, because the run thread writes to that vector while it
    // is active.
    ASSERT_FALSE(IsTestRunThreadActive());
    EXPECT_EQ(dispatched, (std::vector<int>{-1, 6, 23}));
}

TEST(StepTickTest, CountsExceptForStepsThatMayWaitWithoutLimit) {
    struct Case {
        int running;
        bool fwResetWait;
        int expected;
    };
    // The firmware reset flag matters for step 1 alone: step 5 with the flag set still counts.
    const Case cases[] = {{0, false, 0},  {11, false, 0}, {12, false, 0}, {1, true, 0},
                          {1, false, 1},  {3, false, 1},  {5, true, 1},   {6, false, 1},
                          {-1, false, 1}, {23, false, 1}};
    for (const Case& c : cases) {
        ext_stTestPara.nRunningStep = c.running;
        ext_stTestPara.nStepTick = 0;
        OnStepTickTimer(c.fwResetWait);
        EXPECT_EQ(ext_stTestPara.nStepTick, c.expected) << c.running << " " << c.fwResetWait;
    }
    ext_stTestPara.nRunningStep = -1;
}

} // namespace
