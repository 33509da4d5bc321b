// Fixture of the programming-thread tests: a scripted flash controller on the virtual bus
// (it keeps what it was flashed and answers each update command as the test tells it), a
// main window double, an operator panel that records, and pauses that cost no time.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image_builder.h"
#include "link/records.h"
#include "link_fixture.h"
#include "station_model/main_window.h"

namespace fwtest {

// How the controller answers the reads after one command code.
struct AckScript {
    int nSilentReads = 0; // reads answered with a blank report before the answer
    int nFailedReads = 0; // reads refused before the answer (after the silent ones)
    bool bFailAllReads = false;
    int nAnswersThenFail = -1;     // when 0 or more: reads after that many answers are refused
    bool bRefuseWrite = false;     // the write itself is refused
    bool bNegative = false;        // the answer says "failed" ([2] = 0, legacy [3] = 0)
    std::optional<UsbReply> reply; // answer instead of the normal acknowledgement
};

class FlashController {
public:
    explicit FlashController(linktest::ScriptedDevice& device);

    // --- Behaviour (set before the update runs) ---
    bool bDfu = false; // in DFU mode (also after ENTER_DFU when bEntersDfu)
    bool bEntersDfu = true;
    int nSlaveDfuAtAttempt = 0; // GET_MODE target 1 reports DFU from this attempt (0: first)
    std::map<std::uint8_t, AckScript> scripts;
    // Requests accepted before every further write is refused (the controller is gone).
    int nWritesBeforeGone = -1;

    // --- What it received ---
    std::map<int, std::map<std::uint32_t, std::uint8_t>> flash; // device -> address -> byte
    Bytes legacyData;
    std::vector<std::pair<int, int>> changeModes; // (target, mode)
    int nResets = 0;

    // Flashed bytes of a device from address, count bytes (0xFF where nothing was written).
    Bytes Flashed(int device, std::uint32_t address, std::size_t count) const;

private:
    bool OnWrite(const UsbRequest& request);
    std::optional<UsbReply> OnRead(const UsbRequest& last);
    UsbReply Answer(const UsbRequest& last);

    mutable std::mutex mutex_; //!< Protects the state above against the device's server thread
    int nDevice_ = 0;
    std::uint32_t dwAddr_ = 0;
    std::uint32_t dwCount_ = 0;
    int nSlaveAttempts_ = 0;
    int nReadsSinceWrite_ = 0;
    int nWrites_ = 0;
};

class FakeWindow final : public MainWindow {
public:
    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override { (void)id; }
    LinkContext& Link() override { return link_; }
    std::string ProgramFolder() const override { return "."; }
    void CloseProgram() override {}

    std::vector<std::pair<int, int>> Timers() const;

private:
    LinkContext link_;
    mutable std::mutex mutex_; //!< Protects timers_
    std::vector<std::pair<int, int>> timers_;
};

class RecordingPanel final : public QuietOperatorPanel, public QuietOperatorDialogs {
public:
    void AppendMessage(const std::string& text) override;
    void SetUpdateProgressText(const std::string& text) override;
    void MessageBox(const std::string& text, const std::string&) override;

    std::vector<std::string> Messages() const;
    std::vector<std::string> Progress() const;
    void Clear();

private:
    mutable std::mutex mutex_; //!< Protects the lists
    std::vector<std::string> messages_;
    std::vector<std::string> progress_;
};

// The pauses the programming thread asked for, in order.
std::vector<int> FlashPauses();

class FlashTest : public linktest::LinkTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Serves the scripted flash controller and opens it.
    FlashController& Controller();
    // Writes an image into the temporary folder and names it in the configuration for the
    // update that runs (boot loader or firmware).
    void UseImage(const Bytes& image, bool boot = false);
    // Requests received with code, in order.
    std::vector<UsbRequest> Sent(std::uint8_t code) const;
    std::vector<std::uint8_t> SentCodes() const;

    TempFolder folder_;
    FakeWindow window_;
    RecordingPanel panel_;
    std::unique_ptr<FlashController> controller_;
};

} // namespace fwtest
