// The run state of the station: step identifiers, the step list, the result tables and the
// shared run-state record ext_stTestPara. Plain C++, no dependencies: every layer may read
// these records; who writes which field is said at the field.
//
// Threading: the window thread (timers, dialogs), the run thread and the flash programming
// thread share ext_stTestPara, TestResults and TestComments. Every field another thread
// polls is atomic; each is written by one side and polled by the other. Comments are
// guarded by one lock inside TestComments. TestStepList is written only by
// BuildTestStepList of sequencing/ (window thread, never while a run is active).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// Step identifiers; 0 to 21 are also the slots of the result tables.
enum : int {
    ENUM_TEST_STEP_TEST_START = -1,
    ENUM_TEST_STEP_TEST_BARCODE = 0,
    ENUM_TEST_STEP_TEST_FWRESET = 1,
    ENUM_TEST_STEP_TEST_CHECK_BOOTVER = 2,
    ENUM_TEST_STEP_TEST_BOOTUPDATE = 3,
    ENUM_TEST_STEP_TEST_CHECK_FWVER = 4,
    ENUM_TEST_STEP_TEST_FWUPDATE = 5,
    ENUM_TEST_STEP_TEST_PREPROCESSING = 6,
    ENUM_TEST_STEP_TEST_OS1 = 7,
    ENUM_TEST_STEP_TEST_OS2 = 8,
    ENUM_TEST_STEP_TEST_OS1_TDM = 9,
    ENUM_TEST_STEP_TEST_REF_SINGLE = 11,
    ENUM_TEST_STEP_TEST_REF_DIFF = 12,
    ENUM_TEST_STEP_TEST_SHORT_EX_RX = 15,
    ENUM_TEST_STEP_TEST_SHORT_EX_TX = 16,
    ENUM_TEST_STEP_TEST_CELL_SINGLE = 18,
    ENUM_TEST_STEP_TEST_CELL_DIFF = 19,
    ENUM_TEST_STEP_TEST_RANGE_SINGLE = 20,
    ENUM_TEST_STEP_TEST_RANGE_DIFF = 21,
    ENUM_TEST_STEP_TEST_END = 23,
    ENUM_TEST_STEP_TEST_ERROR = 11111,
    ENUM_TEST_STEP_TEST_FWUPDATE_WAIT = 99998,
    ENUM_TEST_STEP_TEST_WAIT = 99999,
};

// Number of result slots (identifiers 0 to 21).
inline constexpr int kTestSlotCount = 22;

// True for 0..21, the identifiers that own a result slot.
constexpr bool IsTestSlot(int id) {
    return id >= 0 && id < kTestSlotCount;
}

// A step's display name is its descriptor's (TestStepDisplayName, paneltests/step_descriptors.h).

// The step identifiers of the next run, always ending with 23 once built.
extern std::vector<int> TestStepList;

// 22 result codes: -1 not run or skipped, 0 OK, 1 NG. An index outside 0..21 (for
// instance nRunningStep -1) reads -1 and writes nowhere that matters: it lands in a spare
// slot instead of outside the table.
class TestResultTable {
public:
    TestResultTable();
    std::atomic<int>& operator[](int id);
    int Get(int id) const;
    void Fill(int code);
    static constexpr int size() { return kTestSlotCount; }

private:
    std::array<std::atomic<int>, kTestSlotCount> nResults_;
    std::atomic<int> nSpare_{-1};
};

// 22 comment texts, indexed like TestResultTable. TestComments[id] = "text" and
// std::string s = TestComments[id] work as for a plain array, under the table's lock.
class TestCommentTable {
public:
    class Slot {
    public:
        Slot(TestCommentTable& table, int id) : table_(table), nId_(id) {}
        Slot& operator=(const std::string& text) {
            table_.Set(nId_, text);
            return *this;
        }
        operator std::string() const { return table_.Get(nId_); }
        std::string str() const { return table_.Get(nId_); }

    private:
        TestCommentTable& table_;
        int nId_;
    };

    Slot operator[](int id) { return Slot(*this, id); }
    void Set(int id, const std::string& text); // ignored outside 0..21
    std::string Get(int id) const;             // "" outside 0..21
    void Clear();
    static constexpr int size() { return kTestSlotCount; }

private:
    mutable std::mutex mutex_; //!< Protects strComments_
    std::array<std::string, kTestSlotCount> strComments_;
};

// Milliseconds each step of the run took, indexed like TestResultTable: from the moment the
// driver dispatched it to its advance (or the end of the run); 0 for a step that did not run.
// Written by the run driver on the run thread, read when the run's record is kept.
class TestElapsedTable {
public:
    void Set(int id, std::uint32_t ms); // ignored outside 0..21
    std::uint32_t Get(int id) const;    // 0 outside 0..21
    void Clear();

private:
    std::array<std::atomic<std::uint32_t>, kTestSlotCount> nElapsedMs_{};
};

extern TestResultTable TestResults;
extern TestCommentTable TestComments;
extern TestElapsedTable TestElapsed;

// The run's verdict: NG when any result slot holds 1 (NG), listed step or not. Of a copy of
// the slots, and of TestResults.
bool AnyResultNg(std::span<const std::int32_t> results);
bool AnyStepNg();

// Run-state fields shared by the window thread, the run thread and the flash programming
// thread. Fields marked "kept" are not touched by ResetTestPara.
struct TestPara {
    std::atomic<bool> bTestNext{false};    // the running step is complete: advance
    std::atomic<bool> bTestStart{false};   // a run is requested or in progress
    std::atomic<bool> bTestDone{true};     // a run has ended; its data may be shown
    std::atomic<bool> bStopDrawing{false}; // TEST pressed during a drawing step
    std::atomic<bool> bDrawingEnd{true};   // next drawing-event request is the end request
    std::atomic<bool> bResetDone{false};   // the controller came back after a reset
    std::atomic<bool> bShowRunData{false}; // a panel-test step of this run has begun
    // The controller the run started with has left the bus and is not back (set and
    // cleared by the station's device-change handling while a run goes).
    std::atomic<bool> bControllerLeft{false};
    // The controller the run started with left and another one is there: the run ends NG
    // "Controller changed during the run" (set by the station, read by the run driver).
    std::atomic<bool> bControllerChanged{false};
    std::atomic<int> bI2CStart{0};             // kept; cleared by ResetDeviceState
    std::atomic<int> bI2CStartPending{0};      // kept; cleared by ResetDeviceState
    std::atomic<int> nTestStep{-1};            // the value the driver dispatches on
    std::atomic<int> nRunningStep{-1};         // kept; the step that last began executing
    std::atomic<int> nStepTick{0};             // 100 ms ticks since the last advance
    std::atomic<int> nSettingState{-1};        // -1 idle, 0 accepted, 1 apply now
    std::atomic<int> nRepeatCount{0};          // kept; runs repeated under [REPEATCNT]
    std::atomic<std::uint32_t> dwStartTime{0}; // kept; millisecond clock at run start
    std::atomic<std::uint32_t> dwEndTime{0};   // kept; millisecond clock at run end
    // kept; bytes of one frame, X * Y * 4, set by the run thread for the acquisition.
    std::atomic<int> nFrameSize{20 * 20 * 4};
};

extern TestPara ext_stTestPara;

// The barcode of the run: written by the barcode step on the run thread, read by the log.
extern std::string strBarcode;

// Puts the reset values into ext_stTestPara, then runs every registered run-data reset
// (open/short statistics, drawing lists) in registration order.
void ResetTestPara();

// Adds a reset of a module's own per-run fields to ResetTestPara. Registering the same
// function twice keeps one entry.
void RegisterRunDataReset(void (*reset)());

// The station's millisecond clock (StationNowMs), wrapping like a 32-bit tick count.
std::uint32_t TickCountMs();
