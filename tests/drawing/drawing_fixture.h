// Doubles for the drawing steps: a main window that records its timers, an operator panel
// that records what the operator would see, diagnostic lines kept instead of printed, and a
// kovsim process serving a scripted controller in a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/records.h"
#include "station_model/main_window.h"
#include "station_model/operator_iface.h"

namespace drawingtest {

class FakeWindow final : public MainWindow {
public:
    void SetTimer(int id, int periodMs) override {
        std::lock_guard lock(mutex);
        armed.emplace_back(id, periodMs);
    }
    void KillTimer(int) override {}
    LinkContext& Link() override { return link; }
    std::string ProgramFolder() const override { return "."; }
    void CloseProgram() override {}
    bool WasArmed(int id, int period) const {
        std::lock_guard lock(mutex);
        for (const auto& entry : armed) {
            if (entry == std::pair{id, period}) {
                return true;
            }
        }
        return false;
    }

    mutable std::mutex mutex;
    std::vector<std::pair<int, int>> armed;
    LinkContext link;
};

struct StatusLabel {
    std::string text;
    Rgb colour;
    int points = 0;
};

class RecordingPanel final : public OperatorPanel, public OperatorDialogs {
public:
    void SetStatusLabel(const std::string& text, Rgb colour, int points) override {
        std::lock_guard lock(mutex);
        labels.push_back({text, colour, points});
    }
    void AppendMessage(const std::string& text) override {
        std::lock_guard lock(mutex);
        messages.push_back(text);
    }
    void ShowStepResults() override {
        std::lock_guard lock(mutex);
        ++showResults;
    }
    void FillTestList() override {}
    void SetDeviceIds(const std::string&) override {}
    void SetDeviceSize(int, int) override {}
    void SetFwVersionText(const std::string&) override {}
    void SetBootVersionText(const std::string&) override {}
    void SetFwFileText(const std::string&) override {}
    void SetProgress(int) override {}
    void SetBarcodeText(const std::string&) override {}
    void SetUpdateProgressText(const std::string&) override {}
    void RepaintRawDataView() override {
        std::lock_guard lock(mutex);
        ++repaints;
    }
    void MessageBox(const std::string& text, const std::string&) override {
        std::lock_guard lock(mutex);
        boxes.push_back(text);
    }
    bool AskBarcode(std::string&) override { return false; }
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }

    std::vector<std::string> Messages() const {
        std::lock_guard lock(mutex);
        return messages;
    }
    int Count(const std::string& message) const {
        std::lock_guard lock(mutex);
        int count = 0;
        for (const auto& m : messages) {
            count += m == message;
        }
        return count;
    }

    mutable std::mutex mutex;
    std::vector<StatusLabel> labels;
    std::vector<std::string> messages;
    std::vector<std::string> boxes;
    int showResults = 0;
    int repaints = 0;
};

// The diagnostic lines of the drawing code since the fixture began (debugger lines get a
// "dbg: " prefix).
std::vector<std::string> DebugLines();

// Puts every record the drawing steps touch back to its start, installs the doubles and
// hooks (no real pauses, kept diagnostic lines); TearDown undoes the hooks.
class DrawingFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    FakeWindow window;
    RecordingPanel panel;
};

// One kovsim process with its own simulator folder, scenario and log; stopped on
// destruction. The folder is also this process's virtual-bus folder (DEVGATE_SIM_DIR).
class Kovsim {
public:
    // scenarioJson: the scenario file's text.
    explicit Kovsim(const std::string& scenarioJson);
    ~Kovsim();
    Kovsim(const Kovsim&) = delete;
    Kovsim& operator=(const Kovsim&) = delete;

    bool Ready() const { return bReady_; }
    const std::string& Output() const { return strOutput_; }
    // The lines of kovsim's --log file that contain text.
    std::vector<std::string> LogLines(const std::string& text) const;
    // Opens the simulated controller through Devgate as the station does.
    bool Open(std::uint16_t vid, std::uint16_t pid) const;

private:
    std::string strFolder_;
    std::string strLog_;
    std::string strOutput_;
    pid_t pid_ = -1;
    bool bReady_ = false;
};

inline constexpr std::uint16_t kSimVid = 0x1A2B;
inline constexpr std::uint16_t kSimPid = 0x3150;

} // namespace drawingtest
