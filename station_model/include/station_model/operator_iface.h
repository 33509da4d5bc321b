// The two interfaces through which steps, timers and the link reach the operator: the
// operator panel (the control panel's operations) and the operator dialogs. The station
// window implements them with widgets, kovrun with the console. Steps never call a widget.
//
// Every call may come from any thread; an implementation carries it out on the window
// thread and returns when it is done (the caller waits), so calls keep their order.
#pragma once

#include <cstdint>
#include <string>

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

class OperatorPanel {
public:
    virtual ~OperatorPanel() = default;
    virtual void SetStatusLabel(const std::string& text, Rgb colour, int pointSize) = 0;
    virtual void AppendMessage(const std::string& text) = 0;
    // Repaints the step list rows from TestStepList, TestResults and TestComments.
    virtual void ShowStepResults() = 0;
    // Refills the step list from TestStepList.
    virtual void FillTestList() = 0;
    virtual void SetDeviceIds(const std::string& text) = 0;
    virtual void SetDeviceSize(int x, int y) = 0;
    virtual void SetFwVersionText(const std::string& text) = 0;
    virtual void SetBootVersionText(const std::string& text) = 0;
    virtual void SetFwFileText(const std::string& text) = 0;
    virtual void SetProgress(int percent) = 0;
    virtual void SetBarcodeText(const std::string& text) = 0;
    // The update box: progress text of a flash update ("12.50%").
    virtual void SetUpdateProgressText(const std::string& text) = 0;
    virtual void RepaintRawDataView() = 0;
    // A run has reached its end (its last step was step): the raw data view keeps the
    // picture that step left, as it is now, and shows it while no run goes, so a later
    // identification or new settings do not change or wipe it. Panels without a view do
    // nothing.
    virtual void KeepRunPicture(int step) { (void)step; }
    // Another controller is there: the kept picture belongs to a panel that has gone.
    virtual void ClearRunPicture() {}
};

class OperatorDialogs {
public:
    virtual ~OperatorDialogs() = default;
    // A modal message box with one OK button; returns when it is acknowledged.
    virtual void MessageBox(const std::string& text, const std::string& caption = "") = 0;
    // The barcode dialog: true and the text when the operator accepted one, false when
    // the dialog was cancelled.
    virtual bool AskBarcode(std::string& barcode) = 0;
    // The password dialog: true once the operator typed the right password, false on
    // cancel. verify checks one typed text.
    virtual bool AskPassword(bool (*verify)(const std::string& typed, void* context),
                             void* context) = 0;
};

// An operator panel and dialogs that show nothing: the base of the fallbacks, of recorders
// that keep only what they look at, and of programs without an operator (fuzzing, benches).
class QuietOperatorPanel : public OperatorPanel {
public:
    void SetStatusLabel(const std::string&, Rgb, int) override {}
    void AppendMessage(const std::string&) override {}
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

class QuietOperatorDialogs : public OperatorDialogs {
public:
    void MessageBox(const std::string&, const std::string&) override {}
    bool AskBarcode(std::string&) override { return false; }
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }
};

// The process's operator interfaces. Set by the station object at start; when nothing is
// set, messages go to standard error and dialogs answer "cancel".
OperatorPanel& Panel();
OperatorDialogs& Dialogs();
void SetOperatorInterfaces(OperatorPanel* panel, OperatorDialogs* dialogs);
