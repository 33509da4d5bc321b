// Fixture of the link tests: a scripted controller on the virtual bus, opened by Devgate
// as the station opens it, recording operator interfaces, and waits that cost no time.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scripted_device.h"
#include "station_model/operator_iface.h"

namespace linktest {

inline constexpr std::uint16_t kTestVid = 0x1A2B;

// The virtual bus folder of this test process (made by the test main).
const std::string& SimFolder();

// Collects what the link shows the operator.
class RecordingOperator final : public QuietOperatorPanel, public QuietOperatorDialogs {
public:
    void AppendMessage(const std::string& text) override;
    void MessageBox(const std::string& text, const std::string& caption) override;

    std::vector<std::string> Messages() const;
    std::vector<std::string> Boxes() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<std::string> boxes_;
};

// Counts of the waits the link asked for (the hooks do not sleep).
struct WaitCounts {
    int sleeps = 0;
    int sleptMs = 0;
    int pumps = 0;
};
WaitCounts& Waits();
std::vector<std::string> DebugLines();

// The station's clock for the tests of time bounds: every look at it advances it by stepMs
// (0: it stands still, so that only the counts bound a wait). Pauses still cost nothing.
// LinkTest::TearDown restores the real clock.
void UseSteppingClock(int stepMs);
// Looks at the clock since UseSteppingClock.
int ClockLooks();

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Serves a scripted controller with product identifier pid and opens it through
    // DG_Open, as the station does after a device notice.
    ScriptedDevice& Connect(std::uint16_t pid = 0x3000);
    // Firmware version numbers that decide the reply waits.
    static void SetFirmware(int major, int minor, bool twoChip = false);

    RecordingOperator operator_;
    std::unique_ptr<ScriptedDevice> device_;
};

} // namespace linktest
