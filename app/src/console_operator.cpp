/*
 * Prints what the station would show in its window as lines of text, and answers its dialogs
 * without one. Calls may come from several threads, so the panel guards its state with mutex_ and
 * writes through WriteLine and WriteNote, which keep an open progress bar apart from the text
 * after it. FillTestList starts the step rows afresh; ShowStepResults then compares them with the
 * global results and prints what changed. Verdicts and messages also go to observers, called after
 * the lock is released. The dialogs print through the same panel.
 */
#include "app/console_operator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <utility>

#include "paneltests/step_descriptors.h"
#include "sequencing/station_steps/station_steps.h"
#include "station_model/run_state.h"

// Strips trailing CR and LF in any order, so "NG\r\n\n" becomes "NG"; line breaks inside the text
// stay.
std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Rebuilds the rows from the globals TestStepList, TestResults and TestComments; previous serves
// only to carry comments over. The last list entry gets no row: three ids give two rows, one id
// gives none.
std::vector<ConsoleStepRow> CurrentStepRows(const std::vector<ConsoleStepRow>& previous) {
    std::vector<ConsoleStepRow> rows;
    if (TestStepList.size() < 2) {
        return rows;
    }
    for (std::size_t i = 0; i + 1 < TestStepList.size(); ++i) {
        const int id = TestStepList[i];
        ConsoleStepRow row;
        row.nId = id;
        row.strName = TestStepDisplayName(id);
        // 0 reads OK and 1 reads NG; any other value leaves the result blank but still takes the
        // step's current comment.
        const int result = TestResults.Get(id);
        if (result == 0) {
            row.strResult = "OK";
            // An OK cell keeps the comment its row showed before.
            if (i < previous.size() && previous[i].nId == id) {
                // Position and id must both match, so a changed step list does not give a row
                // another step's comment.
                row.strComment = previous[i].strComment;
            }
        } else {
            row.strResult = result == 1 ? "NG" : "";
            row.strComment = TestComments.Get(id);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Pads the name to 26 columns and the result to 4, so that the results stand in one column. The
// comment is added outside the fixed buffer and is not cut by its size.
std::string FormatStepRow(int rowNumber, const ConsoleStepRow& row) {
    char line[160];
    std::snprintf(line, sizeof line, "%3d  %-26s %-4s", rowNumber, row.strName.c_str(),
                  row.strResult.c_str());
    std::string text = line;
    if (!row.strComment.empty()) {
        text += "  " + row.strComment;
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

ConsoleTerminal DetectConsoleTerminal(int outFd, int notesFd) {
    ConsoleTerminal terminal;
    terminal.bOut = ::isatty(outFd) == 1;
    if (terminal.bOut && ::isatty(notesFd) == 1) {
        // Equal st_rdev values mean that both descriptors lead to the same terminal, where a note
        // could land inside an open bar.
        struct stat out {};
        struct stat notes {};
        terminal.bNotesSame = ::fstat(outFd, &out) == 0 && ::fstat(notesFd, &notes) == 0 &&
                              out.st_rdev == notes.st_rdev;
    }
    return terminal;
}

ConsolePanel::ConsolePanel(std::FILE* out, std::FILE* notes, ConsoleTerminal terminal)
    : out_(out), notes_(notes), terminal_(terminal) {}

// The caller must hold mutex_, as for WriteLine and WriteNote. The bar is drawn without a line
// end, so the next text has to end it first.
void ConsolePanel::EndProgressLine() {
    if (bProgressOpen_) {
        std::fputc('\n', out_);
        bProgressOpen_ = false;
    }
}

void ConsolePanel::WriteLine(const std::string& line) {
    EndProgressLine();
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

void ConsolePanel::WriteNote(const std::string& line) {
    // Notes that go elsewhere, to a file for instance, leave the bar open, and it goes on being
    // redrawn in place.
    if (terminal_.bNotesSame) {
        EndProgressLine();
    }
    std::fprintf(notes_, "%s\n", line.c_str());
    std::fflush(notes_);
}

void ConsolePanel::PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(line);
}

void ConsolePanel::PrintNote(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteNote(line);
}

void ConsolePanel::SetTraceEcho(bool echo) {
    std::lock_guard<std::mutex> lock(mutex_);
    bTraceEcho_ = echo;
}

void ConsolePanel::OnTrace(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bTraceEcho_) {
        return;
    }
    // A trace text is any part of a line, or several lines; each is echoed once it ends.
    strTracePending_ += text;
    // "ab" prints nothing yet; "c\nd" after it prints "trace: abc" and leaves "d" pending. Empty
    // lines are dropped.
    std::size_t end;
    while ((end = strTracePending_.find('\n')) != std::string::npos) {
        const std::string line = WithoutLineEnd(strTracePending_.substr(0, end));
        strTracePending_.erase(0, end + 1);
        if (!line.empty()) {
            WriteNote("trace: " + line);
        }
    }
}

// Prints a last trace line that came without a line end. The pending text is emptied even when the
// echo is off.
void ConsolePanel::FlushTrace() {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string line = WithoutLineEnd(std::exchange(strTracePending_, std::string()));
    if (bTraceEcho_ && !line.empty()) {
        WriteNote("trace: " + line);
    }
}

// The observer hears of a verdict even if the label already showed it, so a second OK in a row
// still counts as a run although it prints no new status line.
void ConsolePanel::SetStatusLabel(const std::string& text, Rgb, int pointSize) {
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A line per change of the label; a cleared label has nothing to read.
        if (!text.empty() && status_ != text) {
            WriteLine("[status] " + text);
        }
        status_ = text;
        // The verdicts are the only texts shown at 50 points.
        if (pointSize == kVerdictPoints && (text == "OK" || text == "NG")) {
            // Copied under the lock, called after it: the observer set by main calls Rows(), which
            // locks mutex_ and would block here.
            observer = verdictObserver_;
        }
    }
    if (observer) {
        observer(text);
    }
}

void ConsolePanel::AppendMessage(const std::string& text) {
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string line = WithoutLineEnd(text);
        if (!line.empty()) {
            WriteNote("[message] " + line);
        }
        observer = messageObserver_;
    }
    if (observer) {
        // The observer gets the text with its line end; main compares it with "Start Test
        // Failed\r\n".
        observer(text);
    }
}

// rows_ is both the state to compare with and the source of the comments that OK rows keep, so it
// is replaced only after the loop. A row that turns blank is stored without a line.
void ConsolePanel::ShowStepResults() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ConsoleStepRow> rows = CurrentStepRows(rows_);
    // A row is printed when what it shows changes: a step finished or was skipped.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool changed = i >= rows_.size() || !(rows_[i] == rows[i]);
        const bool shows = !rows[i].strResult.empty() || !rows[i].strComment.empty();
        if (changed && shows) {
            WriteNote("[step] " + FormatStepRow(static_cast<int>(i), rows[i]));
        }
    }
    rows_ = std::move(rows);
}

void ConsolePanel::FillTestList() {
    std::lock_guard<std::mutex> lock(mutex_);
    // This also forgets the comments, so after a refill an OK row does not inherit one from the
    // run before.
    rows_.clear();
    std::string names;
    for (std::size_t i = 0; i + 1 < TestStepList.size(); ++i) {
        ConsoleStepRow row;
        row.nId = TestStepList[i];
        row.strName = TestStepDisplayName(row.nId);
        names += (names.empty() ? "" : ", ") + row.strName;
        rows_.push_back(std::move(row));
    }
    // The list is filled again on every identification and TEST: a line when it changes.
    std::string line = "[steps] " + (names.empty() ? std::string("(no test selected)") : names);
    if (stepNames_ != line) {
        WriteLine(line);
        stepNames_ = std::move(line);
    }
}

void ConsolePanel::SetDeviceIds(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The identification hands the same text over on every tick while it waits.
    if (deviceIds_ && *deviceIds_ == text) {
        return;
    }
    deviceIds_ = text;
    WriteNote("[device] " + (text.empty() ? std::string("(none)") : text));
}

void ConsolePanel::SetDeviceSize(int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteNote("[size] " + std::to_string(x) + " x " + std::to_string(y));
}

void ConsolePanel::SetFwVersionText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteNote("[fw] " + (text.empty() ? std::string("Device Empty") : text));
}

void ConsolePanel::SetBootVersionText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteNote("[bl] " + (text.empty() ? std::string("Device Empty") : text));
}

void ConsolePanel::SetFwFileText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteNote("[fw file] " + text);
}

void ConsolePanel::SetProgress(int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (percent == nProgress_) {
        return;
    }
    nProgress_ = percent;
    const int shown = std::clamp(percent, 0, 100);
    if (!terminal_.bOut) {
        WriteLine("[progress] " + std::to_string(shown) + "%");
        return;
    }
    constexpr int kWidth = 40;
    // Whole-number division rounds down: 50 fills 20 of the 40 cells, 99 fills 39, and only 100
    // fills them all.
    const int filled = shown * kWidth / 100;
    // The carriage return goes back to the start of the line, and the constant width lets the new
    // bar cover the old one.
    std::fprintf(out_, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), shown);
    std::fflush(out_);
    bProgressOpen_ = true;
}

void ConsolePanel::SetBarcodeText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!text.empty()) {
        WriteNote("[barcode] " + text);
    }
}

void ConsolePanel::SetUpdateProgressText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteNote("[update] " + text);
}

void ConsolePanel::SetVerdictObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    verdictObserver_ = std::move(observer);
}

void ConsolePanel::SetMessageObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    messageObserver_ = std::move(observer);
}

std::vector<ConsoleStepRow> ConsolePanel::Rows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
}

void ConsolePanel::PrintStepTable(const std::vector<ConsoleStepRow>& rows) {
    // One lock for the whole table keeps the panel's lines from other threads out of it; PrintLine
    // would lock again.
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine("  #  Operation                  Result  Comment");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        WriteLine(FormatStepRow(static_cast<int>(i), rows[i]));
    }
}

ConsoleDialogs::ConsoleDialogs(ConsolePanel& panel, std::optional<std::string> barcode,
                               bool terminalInput)
    : panel_(panel), barcode_(std::move(barcode)), bTerminalInput_(terminalInput) {}

// Returns without waiting for anyone. Line breaks become blanks to keep the box on one line:
// "a\r\nb" shows as "a  b".
void ConsoleDialogs::MessageBox(const std::string& text, const std::string& caption) {
    std::string shown = text;
    for (char& c : shown) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    panel_.PrintLine("[box" + (caption.empty() ? std::string() : " " + caption) + "] " + shown +
                     " (acknowledged)");
}

// On false, barcode is left as it was. An empty --barcode counts as none given, so the question is
// still asked when the input is a terminal.
bool ConsoleDialogs::AskBarcode(std::string& barcode) {
    if (barcode_ && !barcode_->empty()) {
        barcode = *barcode_;
        return true;
    }
    if (!bTerminalInput_) {
        return false; // the dialog's Default
    }
    for (;;) {
        panel_.PrintNote("Barcode (empty for the default): ");
        std::string line;
        // End of input counts as no answer; asking again would loop for ever.
        if (!std::getline(std::cin, line)) {
            return false;
        }
        line = WithoutLineEnd(line);
        if (line.empty()) {
            return false;
        }
        if (line.size() > kMaxBarcodeLength) {
            MessageBox("Barcode Length(25) Over!!", "");
            continue;
        }
        barcode = line;
        return true;
    }
}

bool ConsoleDialogs::AskPassword(bool (*)(const std::string&, void*), void*) {
    // kovrun has no settings dialog to guard.
    return false;
}
