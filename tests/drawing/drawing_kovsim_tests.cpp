// The drawing short steps against kovsim's scripted GET_EVENT replies: each test serves its
// own controller in its own simulator folder and runs a step (or a whole run) on it.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/test_config.h"
#include "drawing_fixture.h"
#include "paneltests/drawing_records.h"
#include "sequencing/drawing_steps/drawing_steps.h"
#include "sequencing/run_driver.h"
#include "station_model/run_state.h"
#include "station_model/station_clock.h"

namespace drawingtest {
namespace {

// Names parameterised cases after their "name" field.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

// Used for both axes, in the scenario and in ext_stPanelInfo, so a region has 20 lines (0 to 19)
// in either direction and the two sides agree.
constexpr int kLines = 20;

// One scripted reply: touches {id, x, y} and an optional event {region, result, line}.
struct Scripted {
    std::vector<std::array<int, 3>> touches;
    // Without a value the scenario gets a null event: a reply that reports nothing about any
    // region.
    std::optional<std::array<int, 3>> event;
    int repeat = 1;
};

// No finger is down in this reply, so it opens no stroke and does not lift the wait after "Please
// Retry".
Scripted Event(int region, int result, int line) {
    return {{}, std::array{region, result, line}};
}
// The touch in the same reply opens a new stroke before the event is handled, which a retry needs
// in order to count.
Scripted TouchEvent(int region, int result, int line) {
    return {{{1, 16000, 16000}}, std::array{region, result, line}};
}

// extraKeys: further top-level keys of the scenario, each followed by a comma.
std::string ScenarioJson(const std::vector<Scripted>& replies, const std::string& extraKeys = "") {
    std::ostringstream json;
    json << "{" << extraKeys << "\"usb\": {\"vid\": " << kSimVid << ", \"pid\": " << kSimPid
         << ", \"instance\": \"DRAWING\"},\n \"panel\": {\"x\": " << kLines << ", \"y\": " << kLines
         << "},\n \"drawing\": {\"replies\": [";
    // Empty before the first reply and a comma afterwards, since JSON allows no trailing comma.
    // Event(0, 1, 0) becomes {"touches": [], "event": [0, 1, 0], "repeat": 1}.
    const char* separator = "";
    for (const Scripted& reply : replies) {
        json << separator << "\n  {\"touches\": [";
        for (std::size_t i = 0; i < reply.touches.size(); ++i) {
            json << (i ? ", " : "") << "[" << reply.touches[i][0] << ", " << reply.touches[i][1]
                 << ", " << reply.touches[i][2] << "]";
        }
        json << "], \"event\": ";
        if (reply.event) {
            json << "[" << (*reply.event)[0] << ", " << (*reply.event)[1] << ", "
                 << (*reply.event)[2] << "]";
        } else {
            json << "null";
        }
        json << ", \"repeat\": " << reply.repeat << "}";
        separator = ",";
    }
    json << "]}}\n";
    return json.str();
}

class DrawingSimTest : public DrawingFixture {
protected:
    // The six thresholds all differ, so the parameters in kovsim's log show which direction's set
    // was sent and in what order.
    void SetUp() override {
        DrawingFixture::SetUp();
        ext_stPanelInfo.nXSize = kLines;
        ext_stPanelInfo.nYSize = kLines;
        ext_stConfig.nDRAWING_COUNT_RX = 3;
        ext_stConfig.nDRAWING_COUNT_TX = 3;
        ext_stConfig.nDRAWING_SHORT_RX_NORMAL_TH = 75;
        ext_stConfig.nDRAWING_SHORT_RX_FIRST_TH = 80;
        ext_stConfig.nDRAWING_SHORT_RX_LAST_TH = 85;
        ext_stConfig.nDRAWING_SHORT_TX_NORMAL_TH = 60;
        ext_stConfig.nDRAWING_SHORT_TX_FIRST_TH = 61;
        ext_stConfig.nDRAWING_SHORT_TX_LAST_TH = 62;
    }

    // Starts kovsim with the script and opens its controller.
    void Serve(const std::vector<Scripted>& replies, const std::string& extraKeys = "") {
        sim = std::make_unique<Kovsim>(ScenarioJson(replies, extraKeys));
        ASSERT_TRUE(sim->Ready()) << "kovsim said: " << sim->Output();
        ASSERT_TRUE(sim->Open(kSimVid, kSimPid));
    }

    // Successful exchanges after the last diagnostic line that contains text.
    static int ExchangesAfter(const std::string& text) {
        const auto lines = DebugLines();
        // -1 means the text was never seen. Each further match starts again from 0, so the result
        // refers to the last one.
        int exchanges = -1;
        for (const auto& line : lines) {
            if (line.find(text) != std::string::npos) {
                exchanges = 0;
            } else if (exchanges >= 0 && line.rfind("dbg: 터치", 0) == 0) {
                ++exchanges;
            }
        }
        return exchanges;
    }

    // A result of 0 is a pass and 1 a failure; -1, filled in by the fixture, means that nothing
    // was recorded.
    void ExpectPassed(int step) {
        EXPECT_EQ(TestResults.Get(step), 0);
        EXPECT_EQ(TestComments.Get(step), "");
        EXPECT_TRUE(ext_stTestPara.bTestNext);
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_WAIT);
    }
    void ExpectFailed(int step, const std::string& comment) {
        EXPECT_EQ(TestResults.Get(step), 1);
        EXPECT_EQ(TestComments.Get(step), comment);
        EXPECT_FALSE(ext_stTestPara.bTestNext);
        EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
        EXPECT_EQ(window.m_nCurrentTest, ENUM_TEST_STEP_TEST_ERROR);
    }
    // The step ended by the book: end request sent, flags down, counter back to 0.
    void ExpectEnded() {
        // Read from kovsim's log, so sim must still exist: its destructor deletes the folder with
        // the log.
        EXPECT_EQ(sim->LogLines("GET_EVENT end request").size(), 1u);
        EXPECT_FALSE(ext_stTestPara.bDrawingEnd);
        EXPECT_FALSE(ext_stTestPara.bShowRunData);
        EXPECT_EQ(DrawingPollCount(), 0);
    }

    // Destroyed after TearDown, so the station has closed its connection before the process is
    // stopped.
    std::unique_ptr<Kovsim> sim;
};

TEST_F(DrawingSimTest, ThreeRxRegionsPassAfterSeventeenFurtherPolls) {
    // The third entry is three idle replies between the passes; they must neither end the drawing
    // nor count as a failure.
    Serve({Event(0, 1, 0), Event(1, 1, 0), {{}, {}, 3}, Event(2, 1, 0)});
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Rx), 1);

    ExpectPassed(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    ExpectEnded();
    // The step does not stop at the last region's pass but polls on for a fixed number of
    // exchanges: 16 polls and the end request make 17.
    EXPECT_EQ(ExchangesAfter("result = 1 region = 2"), 17) << "16 polls and the end request";
    const auto params = sim->LogLines("GET_EVENT parameters");
    // One entry shows that the parameters go out with the first request and are not repeated in
    // the later polls.
    ASSERT_EQ(params.size(), 1u);
    EXPECT_NE(params[0].find("regions=3 direction=0 inner_th=75 first_th=80 last_th=85"),
              std::string::npos)
        << params[0];
    EXPECT_EQ(panel.Messages(),
              (std::vector<std::string>{"Rx Drawing Test Start\r\n", "Rx Drawing Test OK\r\n"}));
    ASSERT_FALSE(panel.labels.empty());
    EXPECT_EQ(panel.labels[0].text, "Rx Drawing Test Start");
    EXPECT_EQ(panel.labels[0].colour, (Rgb{70, 70, 70}));
    EXPECT_EQ(panel.labels[0].points, 30);
    std::lock_guard lock(ext_stDrawing.mtxLists);
    EXPECT_EQ(ext_stDrawing.vecRegionState, (std::vector<std::int32_t>{1, 1, 1}));
    ASSERT_EQ(ext_stDrawing.vecRegionLine.size(), 3u);
    EXPECT_EQ(ext_stDrawing.vecRegionLine[0].size(), static_cast<std::size_t>(kLines));
}

TEST_F(DrawingSimTest, ShortAfterAPassTurnsTheRegionBackToPassed) {
    Serve({Event(0, 1, 0), Event(1, 3, 5), TouchEvent(1, 1, 0), Event(1, 3, 6), Event(2, 1, 0)});
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Rx), 1);
    ExpectPassed(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    EXPECT_EQ(panel.Count("Please Retry\r\n"), 0);
    ExpectEnded();
}

TEST_F(DrawingSimTest, TwoFailingRegionsGetNoRetry) {
    Serve({Event(0, 3, 2), Event(0, 3, 4), Event(1, 1, 0), Event(2, 3, 0)});
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Rx), 1);
    ExpectFailed(ENUM_TEST_STEP_TEST_SHORT_EX_RX, "Rx Error = 3 5 1 ");
    EXPECT_EQ(panel.Count("Please Retry\r\n"), 0);
    EXPECT_EQ(panel.Count("Rx Error = 3 5 1 "), 1) << "the Rx comment goes to the messages too";
    EXPECT_EQ(panel.Count("Rx Drawing Test OK\r\n"), 0);
    ExpectEnded();
}

TEST_F(DrawingSimTest, OneFailingRegionIsRetriedAndPassesOnAResultOne) {
    std::vector<Scripted> script{Event(0, 1, 0), Event(1, 3, 4), Event(2, 1, 0)};
    // Adds seven failing attempts. The first "Please Retry" follows the initial short and one more
    // follows each of these, which makes eight by the time the pass arrives.
    for (int retry = 1; retry < kDrawingMaxRetries; ++retry) {
        script.push_back(TouchEvent(1, 3, 4));
    }
    script.push_back(TouchEvent(1, 1, 0)); // during the eighth retry
    Serve(script);
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Rx), 1);
    EXPECT_EQ(panel.Count("Please Retry\r\n"), 8);
    ExpectPassed(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    ExpectEnded();
}

TEST_F(DrawingSimTest, OneFailingRegionFailsAfterEightRetries) {
    std::vector<Scripted> script{Event(0, 1, 0), Event(1, 3, 4), Event(2, 1, 0)};
    for (int retry = 1; retry <= kDrawingMaxRetries; ++retry) {
        // Sixteen replies make eight attempts, because the events without a touch do not use up a
        // retry.
        script.push_back(Event(1, 2, 9)); // ignored: no touch since "Please Retry"
        script.push_back(TouchEvent(1, 3, 4));
    }
    Serve(script);
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Rx), 1);
    EXPECT_EQ(panel.Count("Please Retry\r\n"), 8);
    ExpectFailed(ENUM_TEST_STEP_TEST_SHORT_EX_RX, "Rx Error = 5 ");
    ExpectEnded();
}

TEST_F(DrawingSimTest, TxFailureListsEveryReportedCodeButAPass) {
    Serve({Event(0, 1, 0), Event(1, 3, 2), Event(1, 2, 4), Event(1, 0, 6), Event(2, 3, 9)});
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Tx), 1);
    ExpectFailed(ENUM_TEST_STEP_TEST_SHORT_EX_TX, "Tx Error = 3 5 7 10 ");
    EXPECT_EQ(panel.Messages(), std::vector<std::string>{})
        << "the Tx test writes neither a start line nor its comment";
    ASSERT_FALSE(panel.labels.empty());
    EXPECT_EQ(panel.labels[0].text, "Tx Drawing Test Start");
    const auto params = sim->LogLines("GET_EVENT parameters");
    ASSERT_EQ(params.size(), 1u);
    EXPECT_NE(params[0].find("regions=3 direction=1 inner_th=60 first_th=61 last_th=62"),
              std::string::npos)
        << params[0];
    ExpectEnded();
}

struct TimeoutCase {
    const char* name;
    DrawingDirection direction;
    std::vector<Scripted> script;
};

class DrawingTimeoutTest : public DrawingSimTest,
                           public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(DrawingTimeoutTest, UnansweredRegionsEndTheStepWithReplyError) {
    const TimeoutCase& c = GetParam();
    // Lowered so that the step gives up after few polls; TearDown puts the limits back.
    SetDrawingPollLimits(20, 20);
    Serve(c.script);
    EXPECT_EQ(DrawingShortStep(window, c.direction), 1);
    const int step = c.direction == DrawingDirection::Rx ? ENUM_TEST_STEP_TEST_SHORT_EX_RX
                                                         : ENUM_TEST_STEP_TEST_SHORT_EX_TX;
    ExpectFailed(step, "GET_EVENT Reply Error!");
    EXPECT_EQ(DrawingPollCount(), 0);
}

// The Rx step gives up although one region has reported. The Tx case has no report at all, because
// a single one would lift its limit, as the test further down shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawingTimeoutTest,
    ::testing::Values(TimeoutCase{"RxOneOfThree", DrawingDirection::Rx, {Event(0, 1, 0)}},
                      TimeoutCase{"TxNone", DrawingDirection::Tx, {}}),
    CaseName{});

// Presses TEST once the step has polled polls times.
std::thread PressTestAfter(int polls) {
    // polls is captured by value because the thread outlives this call. The caller must join it
    // before the test ends.
    return std::thread([polls] {
        // Bounds the wait if the step ends early: its poll count is then back at 0 and would never
        // reach polls. The flag is set in either case.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (DrawingPollCount() < polls && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ext_stTestPara.bStopDrawing = true;
    });
}

TEST_F(DrawingSimTest, TxKeepsPollingPastTheLimitOnceARegionReported) {
    SetDrawingPollLimits(20, 20);
    Serve({Event(1, 1, 0)});
    // 30 polls lie beyond the limit of 20, so getting there proves that the limit no longer
    // applies.
    std::thread operatorHand = PressTestAfter(30);
    // 0 tells the caller that the drawing was stopped, not finished. The result stays at -1, yet
    // the controller still gets its end request.
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Tx), 0);
    operatorHand.join();
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_SHORT_EX_TX), -1);
    EXPECT_EQ(sim->LogLines("GET_EVENT end request").size(), 1u);
}

// A test clock for the bound of failing exchanges: frozen, or a second further per reading.
std::atomic<long long> clockMs{0};
std::atomic<int> clockReadings{0};
// Time never advances, so a bound measured in time can never run out. The readings are counted to
// show when the step looks at the clock.
long long FrozenClock() {
    ++clockReadings;
    return 0;
}
// Returns the value after the addition, so the first reading is 1000 when clockMs starts at 0.
long long SecondPerReading() {
    ++clockReadings;
    return clockMs += 1000;
}

// Every region passes with a line byte past the region's 20 lines: a pass names no line.
TEST_F(DrawingSimTest, PassesWithLineBytesPastTheRegionEndTheStep) {
    SetDrawingPollLimits(200, 200); // a step that missed the passes ends instead of polling
    Serve({Event(0, 1, 25), Event(1, 1, 25), Event(2, 1, 255)});
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Rx), 1);
    ExpectPassed(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    ExpectEnded();
}

// A flaky patch: 80 exchanges in a row fail, then the controller answers again and the
// drawing passes. The clock is frozen, so only the bound's duration, never a count of
// failures, could end the step.
TEST_F(DrawingSimTest, FlakyPatchOfFailedExchangesIsRiddenOut) {
    clockReadings = 0;
    SetStationClock({.sleep = [](int) {}, .nowMs = FrozenClock});
    // 4 good reads and 80 failing ones end at the 84th, within the 100 idle replies, so no pass
    // falls into the patch.
    Serve({{{}, {}, 100}, Event(0, 1, 0), Event(1, 1, 0), Event(2, 1, 0)},
          "\"faults\": {\"read_fail_after\": 4, \"read_fail_count\": 80}, ");
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Rx), 1);
    // The clock is read on failures alone; successful exchanges add no reading.
    EXPECT_EQ(clockReadings, 80) << "one reading per failed exchange";
    ExpectPassed(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    ExpectEnded();
}

// Every read refused: the step ends once the failures have lasted 5 s.
TEST_F(DrawingSimTest, FailuresLastingFiveSecondsEndTheStep) {
    clockMs = 0;
    clockReadings = 0;
    // The readings are 1000, 2000 and so on up to 6000. The first marks the start of the failures,
    // and 6000 - 1000 reaches the 5 s at the sixth.
    SetStationClock({.sleep = [](int) {}, .nowMs = SecondPerReading});
    Serve({Event(0, 1, 0)}, "\"faults\": {\"read_fail_every\": 1}, ");
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Rx), 1);
    ExpectFailed(ENUM_TEST_STEP_TEST_SHORT_EX_RX, "GET_EVENT Reply Error!");
    EXPECT_EQ(clockReadings, 6) << "the first failure at 1 s, the step ends at 6 s";
    EXPECT_EQ(DrawingPollCount(), 0);
}

// The station saw the run's controller leave: the first failed exchange ends the step, with
// no wait for the bound.
TEST_F(DrawingSimTest, ControllerGoneDuringTheStepFailsIt) {
    clockReadings = 0;
    SetStationClock({.sleep = [](int) {}, .nowMs = FrozenClock});
    Serve({Event(0, 1, 0)});
    std::thread unplug([this] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Lets the step get some exchanges through first, so the controller goes away in the
        // middle of the drawing.
        while (DrawingPollCount() < 5 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Must be set before the process is stopped. Otherwise the first failed exchange could
        // find the flag down, and the step would read the clock and start waiting for the bound.
        ext_stTestPara.bControllerLeft = true;
        sim.reset();
    });
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Rx), 1);
    // The thread resets sim, so it has to finish before the test goes on. The log is gone by then,
    // which rules out ExpectEnded here.
    unplug.join();
    ExpectFailed(ENUM_TEST_STEP_TEST_SHORT_EX_RX, "GET_EVENT Reply Error!");
    EXPECT_EQ(clockReadings, 0) << "no bound was waited for";
    EXPECT_EQ(DrawingPollCount(), 0);
}

// Sets what the driver waits for, so the run goes straight on to the Rx step.
int StartStep(MainWindow&) {
    ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_WAIT;
    ext_stTestPara.bTestNext = true;
    return 1;
}

TEST_F(DrawingSimTest, TestDuringTheStepStartsTheRunOver) {
    // Region 0 fails and the other two never report, so the step is still polling when TEST is
    // pressed. The short must not end up in the results.
    Serve({Event(0, 3, 1)});
    RegisterDrawingSteps();
    RegisterStep(ENUM_TEST_STEP_TEST_START, &StartStep);
    TestStepList = {ENUM_TEST_STEP_TEST_SHORT_EX_RX, ENUM_TEST_STEP_TEST_END};
    std::thread operatorHand = PressTestAfter(5);
    EXPECT_EQ(TestRunThread(window), 0);
    operatorHand.join();

    // The run is started over through a 100 ms timer on the window. TestRunThread itself returns,
    // after setting the next step back to START.
    EXPECT_TRUE(window.WasArmed(ENUM_TIMER_START_RUN, 100));
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_START);
    EXPECT_EQ(ext_stTestPara.nRunningStep, -1);
    // The request must be used up, or the run started over would stop at its own drawing step.
    EXPECT_FALSE(ext_stTestPara.bStopDrawing);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_SHORT_EX_RX), -1) << "nothing is recorded";
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_SHORT_EX_RX), "");
    EXPECT_EQ(sim->LogLines("GET_EVENT end request").size(), 1u);
    EXPECT_EQ(DrawingPollCount(), 0);
    EXPECT_FALSE(ext_stTestPara.bDrawingEnd);
}

} // namespace
} // namespace drawingtest
