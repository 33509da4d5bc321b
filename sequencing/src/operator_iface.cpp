/*
 * Gives the sequencing code one place to reach the operator's display and dialogs. Until a station
 * installs its own, messages go to stderr, other display updates are dropped and questions are
 * answered with a refusal. The current pair sits in atomic pointers, so run threads can look it up
 * while another thread installs one.
 */
#include "sequencing/operator_iface.h"

#include <atomic>
#include <cstdio>

namespace {

// Used until the station sets its own: the messages are not lost, they go to stderr.
class StderrPanel final : public OperatorPanel {
public:
    void SetStatusLabel(const std::string& text, Rgb, int) override {
        std::fprintf(stderr, "[status] %s\n", text.c_str());
    }
    // Adds no line break, unlike the status line; the text must bring its own.
    void AppendMessage(const std::string& text) override {
        std::fprintf(stderr, "[message] %s", text.c_str());
    }
    void ShowStepResults() override {}
    void FillTestList() override {}
    void SetDeviceIds(const std::string&) override {}
    void SetDeviceSize(int, int) override {}
    void SetFwVersionText(const std::string&) override {}
    void SetBootVersionText(const std::string&) override {}
    void SetFwFileText(const std::string&) override {}
    void SetProgress(int) override {}
    void SetBarcodeText(const std::string&) override {}
    void SetUpdateProgressText(const std::string&) override {}
    void RepaintRawDataView() override {}
};

class StderrDialogs final : public OperatorDialogs {
public:
    // An empty caption prints "[box] text", while "NG" prints "[box NG] text".
    void MessageBox(const std::string& text, const std::string& caption) override {
        std::fprintf(stderr, "[box%s%s] %s\n", caption.empty() ? "" : " ", caption.c_str(),
                     text.c_str());
    }
    bool AskBarcode(std::string&) override { return false; }
    // Refuses without ever calling the check function.
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }
};

StderrPanel fallbackPanel;
StderrDialogs fallbackDialogs;
std::atomic<OperatorPanel*> currentPanel{&fallbackPanel};
std::atomic<OperatorDialogs*> currentDialogs{&fallbackDialogs};

} // namespace

OperatorPanel& Panel() { return *currentPanel.load(); }
OperatorDialogs& Dialogs() { return *currentDialogs.load(); }

// Null restores the fallback for that one alone. Only the pointers are kept, so the caller's
// objects must outlive their use here.
void SetOperatorInterfaces(OperatorPanel* panel, OperatorDialogs* dialogs) {
    currentPanel = panel ? panel : &fallbackPanel;
    currentDialogs = dialogs ? dialogs : &fallbackDialogs;
}
