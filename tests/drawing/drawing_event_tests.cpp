// The GET_EVENT request layouts, the decoding of a reply and the region and line rules, and
// the drawing steps' refusals before they talk to the controller, through the run driver.
#include <gtest/gtest.h>

#include <array>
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
    // The cases' struct needs a field called name. gtest accepts only letters, digits and
    // underscores in it, and two cases of one suite must not share a name.
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

// Coordinates go out as two bytes each and the id as one, so ids stay within 0..255. The default
// for present lets {1, 100, 100} mean a finger on the glass, while {1, 100, 100, false} is an
// entry the controller marks as empty.
struct Touch {
    int id;
    int x;
    int y;
    bool present = true;
};

// A GET_EVENT reply: touch entries, the event (region, result code, line) and the entry
// count byte (the number of touches unless given).
UsbReply Reply(const std::vector<Touch>& touches, int region = 0, int result = 0, int line = 0,
               int count = -1) {
    // Value-initialised, so bytes that no touch fills stay zero and read as entries that are not
    // present.
    UsbReply reply{};
    reply[0] = kUsbReportId;
    for (std::size_t i = 0; i < touches.size(); ++i) {
        // Entries are six bytes long and start after the report id. Entry 0 takes bytes 1 to 6 and
        // entry 9 takes bytes 55 to 60, so ten entries end just before the count byte at 61. An
        // eleventh would overwrite the count and the event.
        const std::size_t at = 1 + 6 * i;
        reply[at] = touches[i].present ? 1 : 0;
        reply[at + 1] = static_cast<std::uint8_t>(touches[i].id);
        // Low byte first: x = 0x1234 is sent as 0x34, 0x12. The decoder has to join them in the
        // same order.
        reply[at + 2] = static_cast<std::uint8_t>(touches[i].x & 0xFF);
        reply[at + 3] = static_cast<std::uint8_t>(touches[i].x >> 8);
        reply[at + 4] = static_cast<std::uint8_t>(touches[i].y & 0xFF);
        reply[at + 5] = static_cast<std::uint8_t>(touches[i].y >> 8);
    }
    // A count of -1 means the true number of touches. Passing a count lets a test send a byte that
    // disagrees with the entries, such as 200 with ten touches.
    reply[61] = static_cast<std::uint8_t>(count < 0 ? static_cast<int>(touches.size()) : count);
    // The result code goes in the high four bits and the region in the low four, so both must be
    // within 0..15. Result 1 for region 1 gives 16 + 1 = 17.
    reply[62] = static_cast<std::uint8_t>((result << 4) | region);
    reply[63] = static_cast<std::uint8_t>(line);
    return reply;
}

// With no touches the entry count is 0, so this reply also counts as a lifted finger. Tests that
// need a new stroke put the event into Reply together with a touch instead.
UsbReply Event(int region, int result, int line) {
    return Reply({}, region, result, line);
}

class DrawingEventTest : public DrawingFixture {
protected:
    // The base SetUp runs first because it resets the drawing state and installs its own clock;
    // the lists and the clock set here would otherwise be overwritten. Pauses are added up instead
    // of slept through.
    void SetUp() override {
        DrawingFixture::SetUp();
        Regions(3, 20);
        pauses = 0;
        pausedHoldingLists = false;
        SetStationClock({.sleep = [](int ms) {
            pauses += ms;
            // Another thread (the view) must be able to take the lists during the pause.
            std::thread other([] {
                // The probe needs its own thread: a thread that already holds the mutex learns
                // nothing useful from try_lock, which is undefined for a std::mutex it owns. The
                // join makes sure the flag is written before the pause returns.
                if (ext_stDrawing.mtxLists.try_lock()) {
                    ext_stDrawing.mtxLists.unlock();
                } else {
                    pausedHoldingLists = true;
                }
            });
            other.join();
        }});
    }
    // Gives each region the state -1 and the given number of lines at -1, the value for nothing
    // reported yet. It leaves nRegionsReported as it was, which the tests that call it again
    // depend on.
    static void Regions(int regions, int lines) {
        std::lock_guard lock(ext_stDrawing.mtxLists);
        ext_stDrawing.vecRegionState.assign(regions, -1);
        ext_stDrawing.vecRegionLine.assign(regions, std::vector<std::int32_t>(lines, -1));
    }
    // Returns a copy so that the comparison runs without the lock. The caller must not hold
    // mtxLists, since this takes it.
    static std::vector<std::int32_t> LinesOf(int region) {
        std::lock_guard lock(ext_stDrawing.mtxLists);
        return ext_stDrawing.vecRegionLine[region];
    }
    static int StateOf(int region) {
        std::lock_guard lock(ext_stDrawing.mtxLists);
        return ext_stDrawing.vecRegionState[region];
    }
    // Builds the expected lines of one region: With({{9, 2}}) is twenty entries of -1 with a 2 at
    // index 9, and With({}, 1) is twenty ones. The length must match the 20 lines set up by SetUp.
    static std::vector<std::int32_t> With(std::vector<std::pair<int, int>> changes, int fill = -1) {
        std::vector<std::int32_t> lines(20, fill);
        for (auto [line, state] : changes) {
            lines[line] = state;
        }
        return lines;
    }
    // Static so that the clock's lambda can reach them without a capture. They outlive a test,
    // hence the reset in SetUp.
    static inline int pauses = 0;
    static inline bool pausedHoldingLists = false;
};

// --- Requests ---

TEST_F(DrawingEventTest, FirstRequestCarriesTheParametersOfTheRunningStep) {
    ext_stConfig.nDRAWING_COUNT_RX = 3;
    ext_stConfig.nDRAWING_SHORT_RX_NORMAL_TH = 75;
    ext_stConfig.nDRAWING_SHORT_RX_FIRST_TH = 80;
    ext_stConfig.nDRAWING_SHORT_RX_LAST_TH = 300; // low byte 44
    ext_stConfig.nDRAWING_COUNT_TX = 7;
    ext_stConfig.nDRAWING_SHORT_TX_NORMAL_TH = 11;
    ext_stConfig.nDRAWING_SHORT_TX_FIRST_TH = 12;
    ext_stConfig.nDRAWING_SHORT_TX_LAST_TH = 13;
    ext_stTestPara.bDrawingEnd = false;

    // The running step selects the set of settings: the Rx step takes the RX values and puts 0 in
    // byte 2, the Tx step takes the TX values and puts 1 there.
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_SHORT_EX_RX;
    UsbRequest want{};
    want[0] = 0xDA;
    want[1] = 3;
    want[2] = 0;
    want[3] = 75;
    want[4] = 80;
    want[5] = 44;
    EXPECT_EQ(NextDrawingRequestKind(), DrawingRequestKind::First);
    EXPECT_EQ(BuildDrawingRequest(), want);

    // Only the running step changes. Building a request does not mark the parameters as sent, so
    // the second one still carries a full set.
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_SHORT_EX_TX;
    want[1] = 7;
    want[2] = 1;
    want[3] = 11;
    want[4] = 12;
    want[5] = 13;
    EXPECT_EQ(BuildDrawingRequest(), want);
}

TEST_F(DrawingEventTest, LaterAndEndRequests) {
    UsbRequest poll{};
    poll[0] = 0xDA;
    // An end request differs from a plain poll in byte 1 alone.
    UsbRequest end = poll;
    end[1] = 20;
    ext_stTestPara.bDrawingEnd = false;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_SHORT_EX_RX;
    ext_stDrawing.bParamsSent = true;
    EXPECT_EQ(BuildDrawingRequest(), poll) << "parameters already sent";
    // Cleared again so that the plain poll below can come only from the running step not being a
    // drawing step.
    ext_stDrawing.bParamsSent = false;
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_OS1;
    EXPECT_EQ(BuildDrawingRequest(), poll) << "not a drawing step";
    ext_stTestPara.nRunningStep = ENUM_TEST_STEP_TEST_SHORT_EX_TX;
    // A drawing step is running and its parameters are unsent, which by itself would give a First
    // request. The end flag has to win over that.
    ext_stTestPara.bDrawingEnd = true;
    EXPECT_EQ(NextDrawingRequestKind(), DrawingRequestKind::End);
    EXPECT_EQ(BuildDrawingRequest(), end) << "an end request even before the parameters";
}

// --- Touch reports ---

TEST_F(DrawingEventTest, TouchReportJoinsTheTrace) {
    // 0x1234 has two different bytes, so a swapped byte order would show. The second entry is not
    // present but still counts, which is why the trace entry has two touches.
    ApplyDrawingReply(Reply({{3, 0x1234, 0x7FFF}, {4, 10, 20, false}}));
    ApplyDrawingReply(Reply({{3, 500, 600}}));
    std::lock_guard lock(ext_stDrawing.mtxLists);
    const auto& trace = ext_stDrawing.vecTouchTrace;
    ASSERT_EQ(trace.size(), 2u);
    ASSERT_EQ(trace[0].nTouchCount, 2);
    EXPECT_EQ(trace[0].vecTouches[0].nId, 3);
    EXPECT_EQ(trace[0].vecTouches[0].fX, 0x1234);
    EXPECT_EQ(trace[0].vecTouches[0].fY, 0x7FFF);
    EXPECT_EQ(trace[0].vecTouches[1].nId, 255) << "an entry not present";
    EXPECT_EQ(trace[1].vecTouches[0].fX, 500);
    // Touches raise the flag and it is still up after two reports. It falls when a short of the
    // new stroke is handled, as the event tests below check.
    EXPECT_TRUE(ext_stDrawing.bNewStroke);
}

TEST_F(DrawingEventTest, ReplyWithoutTouchEndsTheStroke) {
    // Three ways of saying that no finger is down: no entries, an entry whose present byte is 0,
    // and a present entry with id 255.
    for (const UsbReply& reply :
         {Reply({}), Reply({{1, 100, 100, false}}), Reply({{255, 100, 100}})}) {
        ApplyDrawingReply(Reply({{1, 100, 100}}));
        // Set by hand to a value other than -1, so the check at the end of the round proves that
        // the reply reset it.
        ext_stDrawing.nCurrentRegion = 2;
        ApplyDrawingReply(reply);
        {
            std::lock_guard lock(ext_stDrawing.mtxLists);
            EXPECT_TRUE(ext_stDrawing.vecTouchTrace.empty());
        }
        EXPECT_EQ(ext_stDrawing.nCurrentRegion, -1);
    }
    // The first line comes from the first touch and the last one from the final reply without a
    // touch. The Korean texts say "touch start" and "touch end // waiting".
    const auto lines = DebugLines();
    EXPECT_EQ(lines.front(), "dbg: 터치시작\n");
    EXPECT_EQ(lines.back(), "dbg: 터치종료 // 대기중\n");
}

TEST_F(DrawingEventTest, EntryCountIsClampedToTen) {
    std::vector<Touch> touches;
    for (int i = 0; i < 10; ++i) {
        touches.push_back({i + 1, 100 * i, 50});
    }
    // All ten entries are real and only the count byte lies. Without the clamp the decoder would
    // take byte 61, the count itself, as the start of an eleventh entry and then run past the
    // reply.
    ApplyDrawingReply(Reply(touches, 0, 0, 0, 200));
    std::lock_guard lock(ext_stDrawing.mtxLists);
    ASSERT_EQ(ext_stDrawing.vecTouchTrace.size(), 1u);
    EXPECT_EQ(ext_stDrawing.vecTouchTrace[0].nTouchCount, 10);
    ASSERT_EQ(ext_stDrawing.vecTouchTrace[0].vecTouches.size(), 10u);
    EXPECT_EQ(ext_stDrawing.vecTouchTrace[0].vecTouches[9].nId, 10);
}

TEST_F(DrawingEventTest, ForeignReplyChangesNothing) {
    // Carries both a touch and a pass for region 1, so handling either part would leave a trace in
    // the checks below.
    UsbReply reply = Reply({{1, 10, 10}}, 1, 1, 0);
    reply[0] = 21;
    ApplyDrawingReply(reply);
    EXPECT_EQ(StateOf(1), -1);
    // Taken after StateOf, which locks the same mutex.
    std::lock_guard lock(ext_stDrawing.mtxLists);
    EXPECT_TRUE(ext_stDrawing.vecTouchTrace.empty());
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(DrawingEventTest, TraceOfAnEndlessTouchIsBounded) {
    for (std::size_t i = 0; i < kDrawingTraceLimit + 10; ++i) {
        // The remainder keeps x below 30000, so it fits the two coordinate bytes however large the
        // limit is.
        ApplyDrawingReply(Reply({{1, static_cast<int>(i % 30000), 5}}));
    }
    std::lock_guard lock(ext_stDrawing.mtxLists);
    EXPECT_EQ(ext_stDrawing.vecTouchTrace.size(), kDrawingTraceLimit);
    // The last round has i = limit + 9. Finding its x at the back shows that the newest reports
    // are kept and the ten oldest dropped, not the other way round.
    EXPECT_EQ(ext_stDrawing.vecTouchTrace.back().vecTouches[0].fX,
              static_cast<float>((kDrawingTraceLimit + 9) % 30000));
}

// --- Events ---

TEST_F(DrawingEventTest, PassSetsTheRegionAndEveryLine) {
    ApplyDrawingReply(Event(1, 1, 7));
    EXPECT_EQ(StateOf(1), 1);
    EXPECT_EQ(LinesOf(1), With({}, 1));
    EXPECT_EQ(LinesOf(0), With({}));
    EXPECT_EQ(ext_stDrawing.nRegionsReported, 1);
    const auto lines = DebugLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pkt[62] = 17 pkt[63]=7\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pkt[62] = 17 result = 1 region = 1\n"),
              lines.end());
}

TEST_F(DrawingEventTest, FirstShortOfAStrokeClearsTheRegionsEarlierLines) {
    ApplyDrawingReply(Event(2, 2, 9)); // a result code 2 on line 9
    EXPECT_EQ(LinesOf(2), With({{9, 2}}));
    EXPECT_EQ(StateOf(2), -1) << "other codes leave the region state";
    EXPECT_EQ(ext_stDrawing.nRegionsReported, 0);

    // Code 3 is what sets a region's state. Without a touch in between it belongs to the same
    // stroke, so both lines remain marked.
    ApplyDrawingReply(Event(2, 3, 4)); // no touch since: the line 9 entry stays
    EXPECT_EQ(LinesOf(2), With({{9, 2}, {4, 3}}));
    EXPECT_EQ(pauses, 0);

    ApplyDrawingReply(Reply({{1, 100, 100}}, 2, 3, 6)); // a new stroke
    EXPECT_EQ(LinesOf(2), With({{6, 3}}));
    EXPECT_EQ(StateOf(2), 3);
    // The new stroke's short brings 100 ms of pause, spent with the lists unlocked so that the
    // view can draw in the meantime.
    EXPECT_EQ(pauses, 100);
    EXPECT_FALSE(pausedHoldingLists);
    EXPECT_FALSE(ext_stDrawing.bNewStroke);
    EXPECT_EQ(ext_stDrawing.nRegionsReported, 1);
    const auto lines = DebugLines();
    // Three events arrived but the line, "an error came in", appears twice: the code 2 event does
    // not write it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "dbg: 에러가 들어옴\n"), 2);
}

TEST_F(DrawingEventTest, AnyEventForAPassedRegionKeepsItPassed) {
    ApplyDrawingReply(Event(0, 1, 0));
    // A pass is final within a drawing: neither a short nor another code may change the state or a
    // single line afterwards.
    for (int result : {3, 2, 5}) {
        ApplyDrawingReply(Event(0, result, 4));
        EXPECT_EQ(StateOf(0), 1);
        EXPECT_EQ(LinesOf(0), With({}, 1));
    }
}

TEST_F(DrawingEventTest, EventsAreIgnoredAfterRetryUntilATouch) {
    ext_stDrawing.bRetryPending = true;
    ApplyDrawingReply(Event(1, 3, 2));
    EXPECT_EQ(StateOf(1), -1);
    EXPECT_TRUE(ext_stDrawing.bRetryPending);
    // Works only because the touch is handled before the event. In the opposite order the event
    // would still be dropped and the state would stay -1.
    ApplyDrawingReply(Reply({{1, 5, 5}}, 1, 3, 2)); // the touch comes with the event
    EXPECT_FALSE(ext_stDrawing.bRetryPending);
    EXPECT_EQ(StateOf(1), 3);
}

TEST_F(DrawingEventTest, EventsOutsideTheListsAreIgnored) {
    ApplyDrawingReply(Event(5, 1, 0));  // region 5 of 3
    // Valid lines are 0 to 19, so 20 is the first one outside.
    ApplyDrawingReply(Event(1, 3, 20)); // a short on line 20 of 20
    ApplyDrawingReply(Event(1, 2, 255));
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(StateOf(r), -1);
        EXPECT_EQ(LinesOf(r), With({}));
    }
    EXPECT_EQ(ext_stDrawing.nRegionsReported, 0);
    // With empty lists even region 0 is out of range. An unchecked index would read an empty
    // vector here.
    Regions(0, 0); // no lists at all (no drawing step has run)
    ApplyDrawingReply(Event(0, 1, 0));
    EXPECT_EQ(ext_stDrawing.nRegionsReported, 0);
}

// A pass names no line: whatever its line byte says, the region and all its lines pass.
TEST_F(DrawingEventTest, PassWithALineBytePastTheRegionPassesTheRegion) {
    for (int line : {20, 25, 255}) {
        Regions(3, 20);
        ApplyDrawingReply(Event(1, 1, line));
        EXPECT_EQ(StateOf(1), 1) << line;
        EXPECT_EQ(LinesOf(1), With({}, 1)) << line;
        // Regions() clears the lists but not this number. It is still 1 in the second and third
        // round, so it follows the region states and does not grow with each pass event.
        EXPECT_EQ(ext_stDrawing.nRegionsReported, 1) << line;
    }
    // A later short past the lines leaves the passed region passed.
    ApplyDrawingReply(Event(1, 3, 40));
    EXPECT_EQ(StateOf(1), 1);
    EXPECT_EQ(LinesOf(1), With({}, 1));
}

// --- Refusals before drawing, through the run driver ---

std::atomic<int> errorStepRuns{0};

// Leaves the state a passed step leaves, WAIT with bTestNext set, so the driver moves on to the
// first entry of TestStepList.
int StartStep(MainWindow&) {
    ext_stTestPara.nTestStep = ENUM_TEST_STEP_TEST_WAIT;
    ext_stTestPara.bTestNext = true;
    return 1;
}

int ErrorStep(MainWindow&) {
    ++errorStepRuns;
    return 1;
}

// The step is a plain number that the test compares with the Rx and Tx step constants. The cases
// rely on 15 being Rx and 16 being Tx.
struct CountCase {
    const char* name;
    int step;
    int count;
};

class DrawingCountTest : public DrawingFixture, public ::testing::WithParamInterface<CountCase> {};

TEST_P(DrawingCountTest, CountOutsideOneToTenFailsThroughTheErrorStep) {
    const CountCase& c = GetParam();
    // Only the direction under test gets the bad count. The other keeps a valid 3, so the refusal
    // cannot come from reading the wrong setting.
    ext_stConfig.nDRAWING_COUNT_RX = c.step == ENUM_TEST_STEP_TEST_SHORT_EX_RX ? c.count : 3;
    ext_stConfig.nDRAWING_COUNT_TX = c.step == ENUM_TEST_STEP_TEST_SHORT_EX_TX ? c.count : 3;
    // The fixture empties the step table before each test, so the steps must be registered again
    // before the run starts.
    RegisterDrawingSteps();
    RegisterStep(ENUM_TEST_STEP_TEST_START, &StartStep);
    RegisterStep(ENUM_TEST_STEP_TEST_ERROR, &ErrorStep);
    errorStepRuns = 0;
    TestStepList = {c.step, ENUM_TEST_STEP_TEST_END};
    EXPECT_EQ(TestRunThread(window), 0);

    EXPECT_EQ(errorStepRuns, 1);
    EXPECT_EQ(TestResults.Get(c.step), 1);
    EXPECT_EQ(TestComments.Get(c.step), "Drawing Count Error");
    EXPECT_EQ(panel.Count("Drawing Count Error\r\n"), 1);
    // This timer is what starts a run over when the operator stops a drawing; a refused count must
    // end in the error step instead.
    EXPECT_FALSE(window.WasArmed(ENUM_TIMER_START_RUN, 100)) << "the run is not started over";
    EXPECT_EQ(DrawingPollCount(), 0);
    EXPECT_GE(panel.repaints, 1);
}

// 0 and 11 are the nearest values outside 1..10. The negative case covers a count that would turn
// into a huge size if taken as unsigned.
INSTANTIATE_TEST_SUITE_P(Cases, DrawingCountTest,
                         ::testing::Values(CountCase{"RxZero", 15, 0},
                                           CountCase{"RxEleven", 15, 11},
                                           CountCase{"TxZero", 16, 0},
                                           CountCase{"TxEleven", 16, 11},
                                           CountCase{"TxNegative", 16, -4}),
                         CaseName{});

TEST_F(DrawingFixture, ControllerInDownloadModeFailsTheStep) {
    nDeviceState = DEVICE_STATE_DFU;
    // Called directly, without the driver. A failed step still returns 1; 0 is kept for a drawing
    // that the operator stopped.
    EXPECT_EQ(DrawingShortStep(window, DrawingDirection::Tx), 1);
    EXPECT_EQ(TestResults.Get(ENUM_TEST_STEP_TEST_SHORT_EX_TX), 1);
    EXPECT_EQ(TestComments.Get(ENUM_TEST_STEP_TEST_SHORT_EX_TX), "DFU Mode Error!");
    EXPECT_EQ(panel.Count("DFU Mode Error\r\n"), 1);
    EXPECT_EQ(ext_stTestPara.nTestStep, ENUM_TEST_STEP_TEST_ERROR);
    EXPECT_EQ(window.m_nCurrentTest, ENUM_TEST_STEP_TEST_ERROR);
    EXPECT_EQ(ext_stTestPara.nRunningStep, ENUM_TEST_STEP_TEST_SHORT_EX_TX);
    // The refusal comes after the step has raised this flag and leaves it up, unlike a drawing
    // that runs to its end.
    EXPECT_TRUE(ext_stTestPara.bShowRunData);
    EXPECT_FALSE(ext_stTestPara.bDrawingEnd);
}

} // namespace
} // namespace drawingtest
