/*
 * Keeps the state that one test run shares across the program: result code, comment and elapsed
 * time per step, the run's flags, and the callbacks that clear further run data. The three tables
 * take a step id and check it with IsTestSlot in the accessors defined here, so a bad id cannot
 * index past the arrays. Results and times are atomics, while comments need a mutex because a
 * string cannot be read during a write. AnyStepNg reads the result table through Get.
 */
#include "station_model/run_state.h"
#include "station_model/station_clock.h"

#include <algorithm>
#include <chrono>

std::vector<int> TestStepList;
TestResultTable TestResults;
TestCommentTable TestComments;
TestElapsedTable TestElapsed;
TestPara ext_stTestPara;
std::string strBarcode;

namespace {

std::mutex runDataResetMutex; //!< Protects runDataResets
std::vector<void (*)()> runDataResets;

} // namespace

TestResultTable::TestResultTable() {
    Fill(-1);
}

std::atomic<int>& TestResultTable::operator[](int id) {
    // Bad ids share one spare atomic, so a stray write leaves the real steps alone. Get answers -1
    // for such an id, whatever the spare holds.
    return IsTestSlot(id) ? nResults_[static_cast<std::size_t>(id)] : nSpare_;
}

int TestResultTable::Get(int id) const {
    return IsTestSlot(id) ? nResults_[static_cast<std::size_t>(id)].load() : -1;
}

void TestResultTable::Fill(int code) {
    for (auto& result : nResults_) {
        result = code;
    }
}

void TestCommentTable::Set(int id, const std::string& text) {
    if (!IsTestSlot(id)) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    strComments_[static_cast<std::size_t>(id)] = text;
}

std::string TestCommentTable::Get(int id) const {
    if (!IsTestSlot(id)) {
        return {};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return strComments_[static_cast<std::size_t>(id)];
}

void TestCommentTable::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& comment : strComments_) {
        comment.clear();
    }
}

void ResetTestPara() {
    TestPara& para = ext_stTestPara;
    para.bTestNext = false;
    para.bTestStart = false;
    para.bTestDone = true;
    para.bStopDrawing = false;
    para.bDrawingEnd = true;
    para.bResetDone = false;
    para.bShowRunData = false;
    para.bControllerLeft = false;
    para.bControllerChanged = false;
    para.nTestStep = ENUM_TEST_STEP_TEST_START;
    para.nStepTick = 0;
    para.nSettingState = -1;
    std::vector<void (*)()> resets;
    {
        // The list is copied so that the callbacks run without the mutex. A callback may then call
        // RegisterRunDataReset without deadlocking; what it adds runs from the next reset on.
        std::lock_guard<std::mutex> lock(runDataResetMutex);
        resets = runDataResets;
    }
    for (auto reset : resets) {
        reset();
    }
}

void RegisterRunDataReset(void (*reset)()) {
    if (reset == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(runDataResetMutex);
    if (std::find(runDataResets.begin(), runDataResets.end(), reset) == runDataResets.end()) {
        runDataResets.push_back(reset);
    }
}

std::uint32_t TickCountMs() {
    // Keeps the low 32 bits, so the count wraps to 0 after 4294967295. Unsigned subtraction still
    // measures across the wrap: 500 - 4294967000 gives 796.
    return static_cast<std::uint32_t>(StationNowMs());
}

void TestElapsedTable::Set(int id, std::uint32_t ms) {
    if (IsTestSlot(id)) {
        nElapsedMs_[static_cast<std::size_t>(id)] = ms;
    }
}

std::uint32_t TestElapsedTable::Get(int id) const {
    return IsTestSlot(id) ? nElapsedMs_[static_cast<std::size_t>(id)].load() : 0;
}

void TestElapsedTable::Clear() {
    for (auto& ms : nElapsedMs_) {
        ms = 0;
    }
}

bool AnyResultNg(std::span<const std::int32_t> results) {
    // Code 1 alone counts as NG. The -1 of a step without a result does not, and an empty span
    // gives false.
    return std::any_of(results.begin(), results.end(),
                       [](std::int32_t result) { return result == 1; });
}

bool AnyStepNg() {
    for (int slot = 0; slot < kTestSlotCount; ++slot) {
        if (TestResults.Get(slot) == 1) {
            return true;
        }
    }
    return false;
}
