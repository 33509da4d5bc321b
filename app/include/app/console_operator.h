// The console forms of the operator panel and the operator dialogs, for kovrun. Two streams:
// the run's lines that kovrun promises its readers (step list, status, progress, message
// boxes, the step tables and the verdict; standard output), and notes for a person (message
// list, device fields, step rows as they finish, kovrun's own narration; standard error).
// Progress is one line rewritten in place when the run's lines go to a terminal, one line
// per change when they do not. Message boxes are printed and acknowledged; the barcode comes
// from the command line, else a line typed on the terminal, else the dialog's default.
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

#include "sequencing/run_control/run_control.h"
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

// Where kovrun's two streams go: the progress is drawn in place only on a terminal, and a
// note or trace ends the drawn line first only when it goes to that same terminal.
struct ConsoleTerminal {
    bool bOut = false;       // the run's lines go to a terminal
    bool bNotesSame = false; // and the notes to the same one
};
ConsoleTerminal DetectConsoleTerminal(int outFd, int notesFd);

class ConsolePanel final : public OperatorPanel, public OperatorMessageList {
public:
    // out: the run's lines; notes: the rest.
    ConsolePanel(std::FILE* out, std::FILE* notes, ConsoleTerminal terminal);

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
    // Prints a run's step list in full under a heading, as one block of the run's lines.
    void PrintStepTable(const std::vector<ConsoleStepRow>& rows);
    // Prints one of the run's lines (ends an open progress bar first).
    void PrintLine(const std::string& line);
    // Prints one note.
    void PrintNote(const std::string& line);

    // With echo, every debugger trace line is printed among the notes as "trace: <line>"
    // (the trace itself goes to the station's trace file).
    void SetTraceEcho(bool echo);
    // Called with each debugger trace text just before it is written: echoes it, once its
    // line has ended, on a line of its own (an open progress bar on the same terminal is
    // ended first).
    void OnTrace(const std::string& text);
    // Prints the part of an echoed trace line that has not ended yet.
    void FlushTrace();

private:
    void EndProgressLine();
    void WriteLine(const std::string& line);
    void WriteNote(const std::string& line);

    std::FILE* out_;
    std::FILE* notes_;
    ConsoleTerminal terminal_;
    mutable std::mutex mutex_; //!< Protects everything below and both streams
    std::vector<ConsoleStepRow> rows_;
    int nProgress_ = -1;
    std::optional<std::string> deviceIds_;
    std::optional<std::string> status_;
    std::optional<std::string> stepNames_;
    bool bProgressOpen_ = false;
    bool bTraceEcho_ = false;
    std::string strTracePending_; // an echoed trace line still waiting for its end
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
