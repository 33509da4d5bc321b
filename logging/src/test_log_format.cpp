#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <vector>

#include "logging/test_log.h"
#include "paneltests/cell_test.h"
#include "station_model/run_state.h"

namespace {

constexpr const char* kEol = "\r\n";

// The growing text of the log. Printf suits short formatted lines, Int and Int4 the grids, and
// Line and Put text that must go in as it is.
class LogText {
public:
    // The hidden this counts as argument 1, so the format is argument 2 and its values begin at 3.
    // The attribute lets the compiler check each call's values against its format.
    [[gnu::format(printf, 2, 3)]] void Printf(const char* format, ...) {
        char buffer[512];
        va_list args;
        va_start(args, format);
        // The return value is the full length without the ending zero, even when the text was cut:
        // 511 characters fit the buffer, 512 take the second pass below.
        const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (length < 0) {
            return;
        }
        if (static_cast<std::size_t>(length) < sizeof buffer) {
            text_.append(buffer, static_cast<std::size_t>(length));
            return;
        }
        // Longer than the buffer (only with a long text argument): format again, in full.
        std::string large(static_cast<std::size_t>(length) + 1, '\0');
        // The first pass used up args, so the list must be started again. The string holds one
        // extra character for the ending zero, which the resize then drops.
        va_start(args, format);
        std::vsnprintf(large.data(), large.size(), format, args);
        va_end(args);
        large.resize(static_cast<std::size_t>(length));
        text_ += large;
    }
    void Put(const std::string& text) { text_ += text; }
    void Put(const LogText& other) { text_ += other.text_; }
    // The grids hold hundreds of thousands of numbers: they are written without printf,
    // byte for byte as "%d" (Int) and "%4d" (Int4, padded with blanks to four characters).
    void Int(long long value) {
        // The longest long long takes 20 characters with its sign, so to_chars cannot run out of
        // room here and its error code needs no test.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text_.append(digits, end);
    }
    void Int4(long long value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        // 7 becomes "   7" and -12 becomes " -12"; 12345 is wider than the field and is written
        // whole, so columns may shift but digits are not lost.
        const std::ptrdiff_t length = end - digits;
        if (length < 4) {
            text_.append(static_cast<std::size_t>(4 - length), ' ');
        }
        text_.append(digits, end);
    }
    void Reserve(std::size_t bytes) { text_.reserve(bytes); }
    void Clear() { text_.clear(); }
    void Put(const char* text) { text_ += text; }
    void Eol() { text_ += kEol; }
    // Texts from files and the controller go in unchanged, whatever bytes they hold.
    void Line(const char* prefix, const std::string& value, const char* suffix) {
        // Appending keeps a zero byte inside the value, where a "%s" would stop.
        text_ += prefix;
        text_ += value;
        text_ += suffix;
    }
    // Moves the text out without a copy, so nothing may be read from or added to this object
    // afterwards.
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// The sign is tested before the cast, because a negative index would turn into a huge unsigned
// number. The cell callbacks rely on this test before they read a table.
bool Has(std::span<const std::int32_t> table, std::int64_t index) {
    return index >= 0 && static_cast<std::uint64_t>(index) < table.size();
}

// Float to int by truncation toward zero; a value outside the int range (or NaN) cannot be
// converted that way, so it is clamped (NaN gives 0) instead of being undefined.
int Truncate(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The bound is 2 to the power 31, which a float holds exactly; the largest int, one less, has
    // no float of its own. Comparing with >= therefore catches the first value that no longer
    // fits.
    if (value >= 2147483648.0f) {
        return std::numeric_limits<int>::max();
    }
    if (value <= -2147483648.0f) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

void Head(LogText& out, const char* title, int equals) {
    // The temporary string of equals signs lives until the whole call is finished, so its c_str
    // stays valid while Printf reads it.
    out.Printf("===== %s %s %s", title, std::string(static_cast<std::size_t>(equals), '=').c_str(),
               kEol);
}
void HeadA(LogText& out, const char* title) {
    Head(out, title, 74);
}
void HeadB(LogText& out, const char* title) {
    Head(out, title, 73);
}
void HeadC(LogText& out, const char* title) {
    Head(out, title, 24);
}
// Unlike Head, this one puts no blank between title and rule. breaks is the number of line ends
// written first, which separate the section from the grid before it.
void HeadD(LogText& out, int breaks, const char* title) {
    for (int i = 0; i < breaks; ++i) {
        out.Eol();
    }
    out.Printf("===== %s%s %s", title, std::string(68, '=').c_str(), kEol);
}
// Starts with two line ends but does not end its own line; the caller has to do that, as
// DrawingSection does.
void HeadE(LogText& out, const char* title) {
    out.Printf("%s%s==== %s%s", kEol, kEol, title, std::string(25, '=').c_str());
}

// The column head of a grid: prefix, "%d, " for each Rx line, terminator.
void ColumnHead(LogText& out, int columns, const char* prefix, const char* terminator) {
    // With 3 columns, prefix ", , " and a double line end as terminator, this writes ", , 0, 1, 2,
    // " and a blank line.
    out.Put(prefix);
    for (int x = 0; x < columns; ++x) {
        out.Int(x);
        out.Put(", ");
    }
    out.Put(terminator);
}

// The rows of a grid in index order. cell(index, lastColumn) prints one value (ending the
// text line in the last column) or returns false when its table holds no entry there:
// a missing entry prints nothing, and a row that lost its last column still ends its line
// so that the rest of the file keeps its layout. The row label (with y) precedes the first
// column unless X is 1; it is y followed by labelTail.
template <typename Cell>
void GridRows(LogText& out, int columns, int rows, const char* labelTail, Cell cell) {
    // Holds the first cell of a row until it is known to exist. It is declared outside the loop so
    // that its memory is used again for each row.
    LogText probe;
    for (int y = 0; y < rows; ++y) {
        bool rowStarted = false;
        for (int x = 0; x < columns; ++x) {
            // Widened before the multiplication, so that a large grid cannot overflow int.
            const std::int64_t index = static_cast<std::int64_t>(y) * columns + x;
            const bool last = x == columns - 1;
            if (x == 0 && !last) {
                // The label belongs to the first value; print it only when that value exists.
                probe.Clear();
                // A missing first value drops the label too, but the loop goes on: each later cell
                // is still asked for itself.
                if (!cell(probe, index, last)) {
                    continue;
                }
                out.Int(y);
                out.Put(labelTail);
                out.Put(probe);
                rowStarted = true;
                continue;
            }
            if (cell(out, index, last)) {
                // Printing the last column has already ended the line, so the row no longer counts
                // as open.
                rowStarted = !last;
            } else if (last && rowStarted) {
                // With 3 columns and a table of 4 entries, row 1 prints its label and entry 3,
                // nothing for entry 4, and gets its line end here in place of entry 5. A row with
                // no entries at all leaves no line, not even an empty one.
                out.Eol();
                rowStarted = false;
            }
        }
        if (rowStarted) {
            out.Eol();
        }
    }
}

// Plain layout: ", , " head ending in a blank line, "%d, , " labels, "%4d, " values.
void PlainGrid(LogText& out, int columns, int rows, std::span<const std::int32_t> map) {
    ColumnHead(out, columns, ", , ", "\r\n\r\n");
    GridRows(out, columns, rows, ", , ", [&](LogText& o, std::int64_t i, bool last) {
        if (!Has(map, i)) {
            return false;
        }
        o.Int4(map[i]);
        o.Put(last ? ", \r\n" : ", ");
        return true;
    });
}

// Differs from PlainGrid in the single comma after the row label, in having no blank line after
// the column head, and in the closing ", , " line.
void AverageGrid(LogText& out, int columns, int rows, std::span<const std::int32_t> map) {
    ColumnHead(out, columns, ", ", "\r\n");
    GridRows(out, columns, rows, ", ", [&](LogText& o, std::int64_t i, bool last) {
        if (!Has(map, i)) {
            return false;
        }
        o.Int4(map[i]);
        o.Put(last ? ", \r\n" : ", ");
        return true;
    });
    out.Put(", , \r\n");
}

// A node's result cell: within its references it shows the nearer reference's distance
// ("-" toward the minimum, "+" toward the maximum, a tie counting as "+"); outside them
// how far it lies below ("-") or above ("+"). shortForms gives the terse middle cells of
// OS Test 2.
void NodeResultGrid(LogText& out, int columns, int rows, const OsNodeLog& node,
                    std::span<const std::int32_t> refMin, std::span<const std::int32_t> refMax,
                    bool shortForms) {
    ColumnHead(out, columns, ", ", "\r\n");
    GridRows(out, columns, rows, ", ", [&](LogText& o, std::int64_t i, bool last) {
        if (!Has(node.vecNodeResult, i)) {
            return false;
        }
        // Widened to 64 bits so that negating the lowest 32-bit value, and the differences below,
        // cannot overflow.
        const std::int64_t result = node.vecNodeResult[i];
        const char* word = nullptr;
        std::int64_t distance = 0;
        if (result == 0) {
            // Only a node within its references needs the average and both reference tables; a
            // failed node carries its distance in the result itself and is printed without them.
            if (!Has(node.nNodeMap, i) || !Has(refMin, i) || !Has(refMax, i)) {
                return false;
            }
            const std::int64_t average = node.nNodeMap[i];
            const std::int64_t toMin = std::llabs(average - refMin[i]);
            const std::int64_t toMax = std::llabs(average - refMax[i]);
            // Average 120 between 100 and 150 is 20 from the minimum and 30 from the maximum,
            // giving "OK -20". Average 125 is a tie and gives "OK +25". In short form the first
            // reads "I 20" and the second "A 25".
            const bool nearMin = toMin < toMax;
            distance = nearMin ? toMin : toMax;
            word = nearMin ? (shortForms && !last ? "I" : "OK -")
                           : (shortForms && !last ? "A" : "OK +");
        } else if (result < 0) {
            distance = -result;
            // A result of -5 prints "NG -5", or "- 5" in short form. The sign moves into the word,
            // so the number after it is positive.
            word = shortForms && !last ? "-" : "NG -";
        } else {
            distance = result;
            word = shortForms && !last ? "+" : "NG +";
        }
        // The short forms carry a blank between the mark and the number; the long ones none.
        const bool shortCell = shortForms && !last;
        o.Put(word);
        if (shortCell) {
            o.Put(" ");
        }
        o.Int(distance);
        o.Put(", ");
        if (last) {
            o.Eol();
        }
        return true;
    });
    out.Put(", , \r\n");
}

const char* StatusWord(std::int32_t verdict) {
    if (verdict == 0) {
        return "OK";
    }
    return verdict == -1 ? "OPEN" : "SHORT";
}

void LineStatusGrid(LogText& out, int columns, int rows, const OsLineLog& line) {
    ColumnHead(out, columns, ", , ", "\r\n\r\n");
    GridRows(out, columns, rows, ", , ", [&](LogText& o, std::int64_t i, bool last) {
        if (!Has(line.nRawMap, i)) {
            return false;
        }
        o.Int4(line.nRawMap[i]);
        if (!last) {
            o.Put(", ");
            return true;
        }
        // This runs only for the last column, where the index divided by the column count is the
        // row, which is also the Y line. GridRows calls no cell for a grid without columns, so the
        // divisor is not 0.
        const std::int64_t y = i / columns;
        if (Has(line.vecTxResult, y)) {
            o.Put(", ");
            o.Put(StatusWord(line.vecTxResult[y]));
        }
        o.Put(", \r\n");
        return true;
    });
    out.Put(", , ");
    // Stops at the first X line without a verdict, so the words stay under their own columns and a
    // short table just gives a shorter line.
    for (int x = 0; x < columns && Has(line.vecRxResult, x); ++x) {
        out.Printf("%s, ", StatusWord(line.vecRxResult[x]));
    }
    out.Put("\r\n\r\n");
}

// Limit layout of the cell tests. marked(index, lastColumn) decides the "F".
template <typename Marked>
void LimitGrid(LogText& out, int columns, int rows, std::span<const std::int32_t> map,
               const char* headTerminator, Marked marked) {
    ColumnHead(out, columns, ",", headTerminator);
    GridRows(out, columns, rows, ", ", [&](LogText& o, std::int64_t i, bool last) {
        if (!Has(map, i)) {
            return false;
        }
        // Called only after the index was found in map. The callbacks of the cell sections read
        // their deviations without a test of their own, so each must use the same table that is
        // passed as map.
        const bool fail = marked(i, last);
        if (fail) {
            o.Put("F");
        }
        // The mark stands before the padding: 57 over its limit is written as "F  57".
        o.Int4(map[i]);
        o.Put(last ? ", \r\n" : ", ");
        return true;
    });
}

void FlagGrid(LogText& out, int columns, int rows, std::span<const std::int32_t> map,
              std::span<const std::int32_t> failFlags) {
    ColumnHead(out, columns, ",", "\r\n");
    GridRows(out, columns, rows, ",", [&](LogText& o, std::int64_t i, bool last) {
        if (!Has(map, i)) {
            return false;
        }
        // A node without an entry in the flag table is printed unmarked, so missing flags do not
        // hide the values.
        const bool fail = Has(failFlags, i) && failFlags[i] == 1;
        if (fail) {
            o.Put("F");
        }
        o.Int4(map[i]);
        o.Put(last ? ", \r\n" : ", ");
        return true;
    });
}

// Any value other than 0 and 1 reads "SKIP", -1 included, so StepResults sorts out the steps that
// did not run before it calls this.
const char* ResultWord(int result) {
    if (result == 0) {
        return "OK";
    }
    return result == 1 ? "NG" : "SKIP";
}

void Banner(LogText& out) {
    const std::string rule(91, '=');
    out.Line("", rule, " \r\n");
    out.Put("Kovet Micro KovAutoTool Software \r\n");
    out.Put("Copyright (C) Kovet Micro. All rights reserved. \r\n");
    out.Line("", rule, " \r\n");
}

void Times(LogText& out, const TestLogRecords& r, const LogTime& now) {
    out.Printf("Current Time,%4d.%02d.%02d.%02d:%02d:%02d\r\n", now.nYear, now.nMonth, now.nDay,
               now.nHour, now.nMinute, now.nSecond);
    // The millisecond clock wraps after 49.7 days: the unsigned difference stays right.
    const std::uint32_t elapsedMs = r.dwEndTime - r.dwStartTime;
    // A start of 4294967040 and an end of 256 lie across the wrap; the unsigned difference is 512
    // ms and prints as 0.51s.
    out.Printf("Total Time,%.2fs \r\n", elapsedMs * 0.001);
}

void Settings(LogText& out, const TestLogRecords& r) {
    if (!r.strBarcode.empty()) {
        out.Line("Barcode, ", r.strBarcode, "\r\n");
    }
    out.Line("Bootloader Ver,", r.strBootVersion, " \r\n");
    out.Line("Bootloader File,", r.Config().strBOOTFILE, " \r\n");
    out.Line("FW Ver,", r.strFwVersion, " \r\n");
    out.Line("FW File,", r.Config().strFWFILE, " \r\n");
    out.Printf("OS 1 Rx Ref,%d \r\n", Truncate(r.stOsSingle.fRxRef));
    out.Printf("OS 1 Tx Ref,%d \r\n", Truncate(r.stOsSingle.fTxRef));
    out.Printf("OS 1 Rx Limit,%d \r\n", r.Config().nSENSING1_OS_LIMIT_RX);
    out.Printf("OS 1 Tx Limit,%d \r\n", r.Config().nSENSING1_OS_LIMIT_TX);
    out.Printf("OS 1 STD Rx Limit,%d \r\n", r.Config().nSENSING1_OS_LIMIT_RX_STD);
    out.Printf("OS 1 STD Tx Limit,%d \r\n", r.Config().nSENSING1_OS_LIMIT_TX_STD);
    out.Printf("OS 1 TSP Open,%d \r\n", r.Config().nSENSING1_OS_OPEN);
    out.Printf("OS 2 Rx Ref,%d \r\n", Truncate(r.stOsDiff.fRxRef));
    out.Printf("OS 2 Tx Ref,%d \r\n", Truncate(r.stOsDiff.fTxRef));
    out.Printf("OS 2 Rx Limit,%d \r\n", r.Config().nSENSING2_OS_LIMIT_RX);
    out.Printf("OS 2 Tx Limit,%d \r\n", r.Config().nSENSING2_OS_LIMIT_TX);
    out.Printf("OS 2 TSP Open,%d \r\n", r.Config().nSENSING2_OS_OPEN);
    out.Printf("OS 1 TDM Rx Ref,%d \r\n", Truncate(r.stOsTdm.fRxRef));
    out.Printf("OS 1 TDM Tx Ref,%d \r\n", Truncate(r.stOsTdm.fTxRef));
    out.Printf("OS 1 TDM Rx Limit,%d \r\n", r.Config().nSENSING1_OS_TDM_RX);
    out.Printf("OS 1 TDM Tx Limit,%d \r\n", r.Config().nSENSING1_OS_TDM_TX);
    out.Printf("OS 1 TDM STD Rx Limit,%d \r\n", r.Config().nSENSING1_OS_TDM_RX_STD);
    out.Printf("OS 1 TDM STD Tx Limit,%d \r\n", r.Config().nSENSING1_OS_TDM_TX_STD);
    out.Printf("OS 1 TDM TSP Open,%d \r\n", r.Config().nSENSING1_OS_TDM_OPEN);
    out.Printf("Ref-Single Limit,%d \r\n", r.Config().nSENSING1_LIMIT);
    out.Printf("Ref-Diff Limit,%d \r\n", r.Config().nSENSING2_LIMIT);
    out.Printf("Cell Test RX Limit,%d\r\n", r.Config().nCELL_TEST_LIMIT_SINGLE_RX);
    out.Printf("Cell Test TX Limit,%d\r\n", r.Config().nCELL_TEST_LIMIT_SINGLE_TX);
    out.Printf("Range Check Strength,%d\r\n", r.Config().nRANGECHK_STRENGTH);
    out.Printf("Range Check Maximum, %d\r\n", r.Config().nRANGECHK_MAXIMUM);
    out.Printf("Drawing Short Rx Count,%d \r\n", r.Config().nDRAWING_COUNT_RX);
    out.Printf("Drawing Short Tx Count,%d \r\n", r.Config().nDRAWING_COUNT_TX);
    out.Printf("Frame Number,%d \r\n", r.Config().nFRAMENUMBER);
}

// Each step of the table that has a line in the list, in table order, where it ran.
void StepResults(LogText& out, const TestLogRecords& r, std::span<const StepDescriptor> steps) {
    HeadA(out, "Result log");
    for (const StepDescriptor& step : steps) {
        const int result = r.Result(step.nId);
        if (step.szResultLogName != nullptr && result >= 0) {
            out.Printf("%s, %s\r\n", step.szResultLogName, ResultWord(result));
        }
    }
    out.Printf("\r\nTotal, %s\r\n", RunVerdict(r.TestResults));
}

void VersionBlock(LogText& out, const char* title, const std::string& target,
                  const std::string& current) {
    HeadB(out, title);
    out.Line("Target Version : ", target, "\r\n");
    out.Line("Current Version : ", current, "\r\n\r\n");
}

bool PreprocessingSection(LogText& out, const TestLogRecords& r, int) {
    const struct {
        int nSwitch;
        const char* pszTitle;
        std::span<const std::int32_t> map;
    } modes[] = {
        {r.Config().nIsSINGLE, "DATA PREPROCESSING - SINGLE", r.nPreDiffSingle},
        {r.Config().nIsDIFF, "DATA PREPROCESSING - DIFF", r.nPreDiffDiff},
        {r.Config().nIsTDM, "DATA PREPROCESSING - TDM", r.nPreDiffTdm},
    };
    for (const auto& mode : modes) {
        if (mode.nSwitch != 0) {
            HeadA(out, mode.pszTitle);
            PlainGrid(out, r.nX, r.nY, mode.map);
            out.Put("\r\n\r\n");
        }
    }
    return true;
}

// The limit variant of an open/short section.
void OsLineSection(LogText& out, const TestLogRecords& r, const char* title, const OsLineLog& os,
                   bool withStd) {
    HeadA(out, title);
    out.Printf(",Raw Data Avg,%f\r\n", os.fRawAvg);
    out.Printf(",Rx Ref,%f,,,Tx Ref,%f\r\n", os.fRxRef, os.fTxRef);
    out.Printf(",Rx Max,%f,Rx Min,%f,Tx Max,%f,Tx Min,%f\r\n", os.fRxMax, os.fRxMin, os.fTxMax,
               os.fTxMin);
    if (withStd) {
        out.Printf(",Std Rx Max,%f,Std Tx Max,%f\r\n", os.fStdRxMax, os.fStdTxMax);
    }
    LineStatusGrid(out, r.nX, r.nY, os);
}

// The reference-file variant; returns false when the empty node-result table ends the log.
bool OsNodeSection(LogText& out, const TestLogRecords& r, bool os2) {
    const OsNodeLog& node = os2 ? r.stOsNodeDiff : r.stOsNodeSingle;
    HeadA(out, os2 ? "OS 2 Data" : "OS 1 Data");
    out.Printf(",FrameCount,%d\r\n",
               os2 ? r.Config().nSENSING2_OS_FRAME_CNT : r.Config().nSENSING1_OS_FRAME_CNT);
    out.Line(",RefMin_path,",
             os2 ? r.Config().strSENSING2_OS_MIN_Path : r.Config().strSENSING1_OS_MIN_Path, "\r\n");
    out.Line(",RefMax_path,",
             os2 ? r.Config().strSENSING2_OS_MAX_Path : r.Config().strSENSING1_OS_MAX_Path, "\r\n");
    // The average head continues the line: the file has always been laid out this way.
    out.Put(", , ");
    HeadC(out, "Node Average Data");
    AverageGrid(out, r.nX, r.nY, node.nNodeMap);
    if (os2) {
        out.Put(", , ");
    }
    HeadC(out, "Node Result Data");
    if (node.vecNodeResult.empty()) {
        return false;
    }
    NodeResultGrid(out, r.nX, r.nY, node, os2 ? r.nRefMinDiff : r.nRefMinSingle,
                   os2 ? r.nRefMaxDiff : r.nRefMaxSingle, os2);
    return true;
}

bool SensingSection(LogText& out, const TestLogRecords& r, int id) {
    const bool diff = id == ENUM_TEST_STEP_TEST_REF_DIFF;
    HeadA(out, diff ? "Ref-Diff Data" : "Ref-Single Data");
    PlainGrid(out, r.nX, r.nY, diff ? r.nSenseDiff : r.nSenseSingle);
    HeadA(out, diff ? "Reference - Ref-Diff Data" : "Reference - Ref-Single Data");
    PlainGrid(out, r.nX, r.nY, diff ? r.nSenseDevDiff : r.nSenseDevSingle);
    return true;
}

// The cell tests' grids mark what JudgeCellNode says of each node: the Rx grid its Rx mark,
// the Tx grid its Tx mark. The diff test never judges the last Rx line.
bool CellSection(LogText& out, const TestLogRecords& r, int id) {
    const bool diff = id == ENUM_TEST_STEP_TEST_CELL_DIFF;
    const CellLimits limits = CellTestLimits(r.Config(), diff);
    const std::span<const std::int32_t> devRx = diff ? r.nCellDevRxDiff : r.nCellDevRxSingle;
    const std::span<const std::int32_t> devTx = diff ? r.nCellDevTxDiff : r.nCellDevTxSingle;
    const std::span<const std::int32_t> counted = diff ? r.nCellFailDiff : r.nCellFailSingle;
    const auto marks = [&](std::int64_t i, bool last) {
        return JudgeCellNode(devRx, devTx, counted, static_cast<std::size_t>(i), diff && last,
                             limits.nRx, limits.nTx);
    };
    const char* gap = diff ? "\r\n" : "\r\n\r\n";
    HeadD(out, 2, diff ? "Cell Pass Fail Diff Limit Chk RX" : "Cell Pass Fail Single Limit Chk RX");
    LimitGrid(out, r.nX, r.nY, devRx, gap,
              [&](std::int64_t i, bool last) { return marks(i, last).bRx; });
    HeadD(out, 1, diff ? "Cell Pass Fail Diff Limit Chk TX" : "Cell Pass Fail Single Limit Chk TX");
    LimitGrid(out, r.nX, r.nY, devTx, gap,
              [&](std::int64_t i, bool last) { return marks(i, last).bTx; });
    return true;
}

bool RangeSection(LogText& out, const TestLogRecords& r, int id) {
    const bool diff = id == ENUM_TEST_STEP_TEST_RANGE_DIFF;
    HeadD(out, 2, diff ? "Range Check Diff" : "Range Check Single");
    out.Put(",Value\r\n");
    out.Printf(",Strength,%d,,,Maximum,%d,,,Margin,%d\r\n", r.Config().nRANGECHK_STRENGTH,
               r.Config().nRANGECHK_MAXIMUM, RangeMargin(r.Config().nRANGECHK_MAXIMUM));
    FlagGrid(out, r.nX, r.nY, diff ? r.nRangeDataDiff : r.nRangeDataSingle, r.nRangeFail);
    return true;
}

bool DrawingSection(LogText& out, const TestLogRecords& r, int id) {
    const bool tx = id == ENUM_TEST_STEP_TEST_SHORT_EX_TX;
    HeadE(out, tx ? "DRawing Short Test TX" : "DRawing Short Test RX");
    out.Eol();
    out.Put(tx ? ",,TX Short\r\n" : ",,RX Short\r\n");
    const int count = tx ? r.Config().nDRAWING_COUNT_TX : r.Config().nDRAWING_COUNT_RX;
    // A region the table does not hold prints nothing; the count cannot lead past it.
    for (int region = 0;
         region < count && static_cast<std::size_t>(region) < r.vecRegionLine.size(); ++region) {
        out.Printf(",,Region %d, ::Line=", region);
        const std::vector<std::int32_t>& lines = r.vecRegionLine[static_cast<std::size_t>(region)];
        for (std::size_t j = 0; j < lines.size(); ++j) {
            if (lines[j] >= 3) {
                out.Printf(",%zu", j + 1);
            }
        }
        out.Eol();
    }
    out.Eol();
    return true;
}

// The sections by the kind a step's row names. Each is written where its step ran; a writer
// returns false when its section ends the log.
bool VersionSection(LogText& out, const TestLogRecords& r, int id) {
    // Only a failed check prints what it compared.
    if (r.Result(id) != 1) {
        return true;
    }
    if (id == ENUM_TEST_STEP_TEST_CHECK_BOOTVER) {
        VersionBlock(out, "Bootloader Version", r.Config().strTARGETBOOTVER, r.strBootVersion);
    } else {
        VersionBlock(out, "FW Version", r.Config().strTARGETFWVER, r.strFwVersion);
    }
    return true;
}

// OS Test 1 and 2 print their reference-file variant with [SIGNATURE]; OS Test 1 TDM is
// always a line test.
bool OpenShortSection(LogText& out, const TestLogRecords& r, int id) {
    if (id == ENUM_TEST_STEP_TEST_OS1_TDM) {
        OsLineSection(out, r, "OS 1 TDM Data", r.stOsTdm, true);
        return true;
    }
    const bool os2 = id == ENUM_TEST_STEP_TEST_OS2;
    if (r.Config().nSIGNATURE != 0) {
        return OsNodeSection(out, r, os2);
    }
    OsLineSection(out, r, os2 ? "OS 2 Data" : "OS 1 Data", os2 ? r.stOsDiff : r.stOsSingle, !os2);
    return true;
}

using SectionWriter = bool (*)(LogText&, const TestLogRecords&, int);

// By StepLogSection.
constexpr SectionWriter kSectionWriters[] = {
    nullptr,        VersionSection, PreprocessingSection, OpenShortSection,
    SensingSection, CellSection,    RangeSection,         DrawingSection,
};
static_assert(std::size(kSectionWriters) == static_cast<std::size_t>(StepLogSection::Drawing) + 1);

// The rows of the table that have a section, by their place in the log.
std::vector<const StepDescriptor*> SectionsInLogOrder(std::span<const StepDescriptor> steps) {
    std::vector<const StepDescriptor*> sections;
    for (const StepDescriptor& step : steps) {
        if (step.logSection != StepLogSection::None) {
            sections.push_back(&step);
        }
    }
    std::stable_sort(sections.begin(), sections.end(),
                     [](const StepDescriptor* a, const StepDescriptor* b) {
                         return a->nLogPlace < b->nLogPlace;
                     });
    return sections;
}

} // namespace

const char* RunVerdict(std::span<const std::int32_t> testResults) {
    return AnyResultNg(testResults) ? "NG" : "OK";
}

std::string FormatTestLog(const TestLogRecords& r, const LogTime& now, bool* endedEarly) {
    return FormatTestLog(r, now, StepDescriptors(), endedEarly);
}

std::string FormatTestLog(const TestLogRecords& r, const LogTime& now,
                          std::span<const StepDescriptor> steps, bool* endedEarly) {
    if (endedEarly != nullptr) {
        *endedEarly = false;
    }
    LogText out;
    // About 16 grids of up to 7 bytes a node: one allocation instead of a growing text.
    const long long nodes = static_cast<long long>(std::clamp(r.nX, 0, 4096)) *
                            static_cast<long long>(std::clamp(r.nY, 0, 4096));
    out.Reserve(static_cast<std::size_t>(std::min(16384 + nodes * 16 * 7, 16LL << 20)));
    Banner(out);
    Times(out, r, now);
    Settings(out, r);
    StepResults(out, r, steps);
    for (const StepDescriptor* step : SectionsInLogOrder(steps)) {
        const SectionWriter write = kSectionWriters[static_cast<std::size_t>(step->logSection)];
        if (write == nullptr || !r.Ran(step->nId)) {
            continue;
        }
        if (!write(out, r, step->nId)) {
            if (endedEarly != nullptr) {
                *endedEarly = true;
            }
            break;
        }
    }
    return out.Take();
}
