/*
 * Holds the one operator panel and the one dialog set that the whole process talks to. Panel() and
 * Dialogs() load an atomic pointer on each call, so a swap by SetOperatorInterfaces takes effect
 * at the next call from whichever thread.
 */
#include "station_model/operator_iface.h"

#include <atomic>
#include <cstdio>

namespace {

// Used until the station sets its own: the messages are not lost, they go to stderr.
class StderrPanel final : public QuietOperatorPanel {
public:
    void SetStatusLabel(const std::string& text, Rgb, int) override {
        std::fprintf(stderr, "[status] %s\n", text.c_str());
    }
    void AppendMessage(const std::string& text) override {
        // No line end is added: a message brings its own, unlike a status label.
        std::fprintf(stderr, "[message] %s", text.c_str());
    }
};

class StderrDialogs final : public QuietOperatorDialogs {
public:
    void MessageBox(const std::string& text, const std::string& caption) override {
        std::fprintf(stderr, "[box%s%s] %s\n", caption.empty() ? "" : " ", caption.c_str(),
                     text.c_str());
    }
};

StderrPanel fallbackPanel;
StderrDialogs fallbackDialogs;
std::atomic<OperatorPanel*> currentPanel{&fallbackPanel};
std::atomic<OperatorDialogs*> currentDialogs{&fallbackDialogs};

} // namespace

OperatorPanel& Panel() {
    return *currentPanel.load();
}
OperatorDialogs& Dialogs() {
    return *currentDialogs.load();
}

// Ownership stays with the caller, so pass null, which brings the stderr fallbacks back, before
// destroying an installed object.
void SetOperatorInterfaces(OperatorPanel* panel, OperatorDialogs* dialogs) {
    currentPanel = panel ? panel : &fallbackPanel;
    currentDialogs = dialogs ? dialogs : &fallbackDialogs;
}
