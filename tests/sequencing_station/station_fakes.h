// Doubles for the station steps and the run-control timers: a main window that records its
// timers, an operator panel and dialogs that record what the operator would see, and a
// controller table whose answers a test scripts. StationFixture puts every program-wide
// record back to its start through the owning modules.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/test_config.h"
#include "link/records.h"
#include "sequencing/run_control/run_control.h"
#include "sequencing/run_control/station_link.h"
#include "sequencing/station_steps/station_steps.h"
#include "sequencing/step_list.h"
#include "station_model/main_window.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"

// Names parameterised cases after their "name" field.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

struct StatusLabel {
    std::string text;
    Rgb colour;
    int points = 0;
    bool operator==(const StatusLabel&) const = default;
};

class FakeWindow final : public MainWindow {
public:
    void SetTimer(int id, int periodMs) override {
        armed.emplace_back(id, periodMs);
        active[id] = true;
    }
    void KillTimer(int id) override {
        killed.push_back(id);
        active[id] = false;
    }
    LinkContext& Link() override { return link; }
    std::string ProgramFolder() const override { return folder; }
    void CloseProgram() override { ++closeRequests; }
    void UpdateDeviceIds() override { ++deviceIdUpdates; }
    void SetRunMenuState(bool idle) override { menuStates.push_back(idle); }
    bool StartRunThread() override {
        ++runThreadStarts;
        return runThreadStarts_ok;
    }
    bool StartFlashThread(bool tableImage) override {
        flashStarts.push_back(tableImage);
        return flashThreadStarts_ok;
    }
    void OnControllerIdentified() override { ++identified; }
    bool SelectNextDevice() override {
        ++nextDeviceSelections;
        return nextDevicesLeft-- > 0;
    }
    bool IsTimerActive(int id) const override {
        const auto found = active.find(id);
        return found != active.end() && found->second;
    }
    void OnTestLogWritten(const std::string& path) override { logs.push_back(path); }
    void OnTestLogFailed() override { ++logFailures; }

    // How often the timer was armed with this period.
    int TimesArmed(int id, int period) const {
        int count = 0;
        for (const auto& [timer, ms] : armed) {
            count += timer == id && ms == period;
        }
        return count;
    }
    int TimesArmed(int id) const {
        int count = 0;
        for (const auto& entry : armed) {
            count += entry.first == id;
        }
        return count;
    }
    // The timer expires: it is no longer active, then its handler runs.
    void Expire(int id) {
        active[id] = false;
        OnRunControlTimer(*this, id);
    }

    std::vector<std::pair<int, int>> armed;
    std::vector<int> killed;
    std::map<int, bool> active;
    LinkContext link;
    std::string folder = ".";
    int closeRequests = 0;
    int deviceIdUpdates = 0;
    std::vector<bool> menuStates;
    int runThreadStarts = 0;
    bool runThreadStarts_ok = true;
    std::vector<bool> flashStarts;
    bool flashThreadStarts_ok = true;
    int identified = 0;
    int nextDeviceSelections = 0;
    int nextDevicesLeft = 0; // how many more listed devices SelectNextDevice can move to
    std::vector<std::string> logs;
    int logFailures = 0;
};

class RecordingPanel final : public QuietOperatorPanel, public OperatorMessageList {
public:
    void SetStatusLabel(const std::string& text, Rgb colour, int points) override {
        labels.push_back({text, colour, points});
    }
    void AppendMessage(const std::string& text) override { messages.push_back(text); }
    void ShowStepResults() override { ++showResults; }
    void FillTestList() override { ++fillTestList; }
    void SetDeviceIds(const std::string& text) override { deviceIds.push_back(text); }
    void SetDeviceSize(int x, int y) override { sizes.emplace_back(x, y); }
    void SetFwVersionText(const std::string& text) override { fwVersions.push_back(text); }
    void SetBootVersionText(const std::string& text) override { bootVersions.push_back(text); }
    void SetFwFileText(const std::string& text) override { fwFiles.push_back(text); }
    void SetProgress(int percent) override { progress.push_back(percent); }
    void SetBarcodeText(const std::string& text) override { barcodes.push_back(text); }
    void ClearMessages() override { ++clears; }

    bool HasMessage(const std::string& text) const {
        for (const auto& message : messages) {
            if (message == text) {
                return true;
            }
        }
        return false;
    }

    std::vector<StatusLabel> labels;
    std::vector<std::string> messages;
    int showResults = 0;
    int fillTestList = 0;
    std::vector<std::string> deviceIds;
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::string> fwVersions;
    std::vector<std::string> bootVersions;
    std::vector<std::string> fwFiles;
    std::vector<int> progress;
    std::vector<std::string> barcodes;
    int clears = 0;
};

class RecordingDialogs final : public OperatorDialogs {
public:
    void MessageBox(const std::string& text, const std::string&) override { boxes.push_back(text); }
    bool AskBarcode(std::string& barcode) override {
        ++barcodeAsks;
        if (!barcodeAnswer) {
            return false;
        }
        barcode = *barcodeAnswer;
        return true;
    }
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }

    std::vector<std::string> boxes;
    std::optional<std::string> barcodeAnswer;
    int barcodeAsks = 0;
};

// What the scripted controller answers, and what it was asked.
struct ScriptedController {
    // GetDeviceMode answers in order (the last one repeats); each with the mode it reports
    // in LinkContext.nMode (0: a reply that names no mode).
    std::deque<std::pair<int, int>> modeAnswers{{1, 1}};
    int modeCalls = 0;
    bool fwVersionEx = true;
    bool fwVersion1 = true;
    std::string fwVersionText = "KTC20_12.34_2.1.0_1.0.3";
    std::string bootVersionText = "KBLD_01_v1.2.0";
    int panelX = 20;
    int panelY = 20;
    int hostOsNotices = 0;
    int readFwVersions = 0;
    std::vector<bool> bootVersionKeeps;
    int panelInfos = 0;
    std::vector<std::pair<int, int>> testModes;
    int resets = 0;
    bool resetDoneWhenReset = true; // bResetDone as the reset command went out
    std::vector<int> dongleQueries;
    std::vector<int> bridgeCommands;
    int bridgeOpens = 0;
    int configReads = 0;
    int configWrites = 0;
    std::vector<std::string> configOrder; // "read" / "write"
    int testLogs = 0;
    bool testLogFails = false;    // the log cannot be written: WriteTestLog returns ""
    unsigned tickPerModeCall = 0; // the clock moves this far during each GetDeviceMode
    int slowReplyMs = 0;          // TakeSlowReplyNotice answers this (once per re-arm) when set
    int slowReplyRearms = 0;
    bool slowReplyTaken = false;
    int summaries = 0;
    int updateRetryResets = 0;
    std::vector<int> pauses;
    unsigned tick = 1000;
};

ScriptedController& Controller();

// Installs the doubles and resets every record through its module.
class StationFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Rebuilds the step list from the configuration switches already set.
    static void BuildList() { BuildTestStepList(); }

    FakeWindow window;
    RecordingPanel panel;
    RecordingDialogs dialogs;
};
