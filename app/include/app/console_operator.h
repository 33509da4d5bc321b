// The console forms of the operator panel and the operator dialogs, for kovrun: step rows,
// status and messages as lines; a progress bar when the output is a terminal, plain
// progress lines when it is not; message boxes printed and acknowledged; the barcode from
// the command line, else a line typed on the terminal, else the dialog's default.
//
// Threading: every call may come from any thread; one lock keeps the lines whole and in
// order, and the caller returns when its line is written.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "run_control/run_control.h"
#include "station_model/operator_iface.h"

// One row of the step list as the panel shows it.
struct ConsoleStepRow {
    int nId = 0;
    std::string strName;
    std::string strResult; // "OK", "NG" or "" (not run or skipped)
    std::string strComment;
    bool operator==(const ConsoleStepRow&) const = default;
};

// The rows of TestStepList (all but the end step) with their results and comments, as
// ShowStepResults writes them: an OK row keeps the comment it showed before.
std::vector<ConsoleStepRow> CurrentStepRows(const std::vector<ConsoleStepRow>& previous);

// "  0  Check Barcode              OK    comment"
std::string FormatStepRow(int rowNumber, const ConsoleStepRow& row);

class ConsolePanel final : public OperatorPanel, public OperatorMessageList {
public:
    // out: where the lines go; terminal: draw the progress as a bar rewritten in place.
    ConsolePanel(std::FILE* out, bool terminal);

    void SetStatusLabel(const std::string& text, Rgb colour, int pointSize) override;
    void AppendMessage(const std::string& text) override;
    void ShowStepResults() override;
    void FillTestList() override;
    void SetDeviceIds(const std::string& text) override;
    void SetDeviceSize(int x, int y) override;
    void SetFwVersionText(const std::string& text) override;
    void SetBootVersionText(const std::string& text) override;
    void SetFwFileText(const std::string& text) override;
    void SetProgress(int percent) override;
    void SetBarcodeText(const std::string& text) override;
    void SetUpdateProgressText(const std::string& text) override;
    void RepaintRawDataView() override {}
    void ClearMessages() override {}

    // Called with the verdict ("OK" or "NG") each time the status label shows one.
    void SetVerdictObserver(std::function<void(const std::string&)> observer);
    // Called with each appended message text.
    void SetMessageObserver(std::function<void(const std::string&)> observer);

    // The rows as last shown.
    std::vector<ConsoleStepRow> Rows() const;
    // Prints the step list in full, with a heading.
    void PrintStepTable();
    // Prints one line (ends an open progress bar first).
    void PrintLine(const std::string& line);

private:
    void EndProgressLine();
    void WriteLine(const std::string& line);

    std::FILE* out_;
    bool bTerminal_;
    mutable std::mutex mutex_; //!< Protects everything below and the output stream
    std::vector<ConsoleStepRow> rows_;
    int nProgress_ = -1;
    std::optional<std::string> deviceIds_;
    bool bProgressOpen_ = false;
    std::function<void(const std::string&)> verdictObserver_;
    std::function<void(const std::string&)> messageObserver_;
};

class ConsoleDialogs final : public OperatorDialogs {
public:
    // barcode: the text of --barcode, if given. terminalInput: stdin is a terminal, so the
    // operator may type the barcode.
    ConsoleDialogs(ConsolePanel& panel, std::optional<std::string> barcode, bool terminalInput);

    void MessageBox(const std::string& text, const std::string& caption) override;
    bool AskBarcode(std::string& barcode) override;
    bool AskPassword(bool (*verify)(const std::string&, void*), void* context) override;

private:
    ConsolePanel& panel_;
    std::optional<std::string> barcode_;
    bool bTerminalInput_;
};

// Message texts end with "\r\n" or "\n"; the console prints them without.
std::string WithoutLineEnd(std::string text);
