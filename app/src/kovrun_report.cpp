/*
 * Keeps the records of finished runs and writes them as a JSON report. KovrunRunSpool encodes each
 * run into a temporary file, or holds it in memory when there is no file or it takes no more, and
 * ForEach hands the runs back in the order they were added. The report is built as one string from
 * ReportHead, one AppendRun per run and ReportTail, then written in one go. EncodeRun and
 * RecordReader must agree on the order and size of the fields. The spool has no lock of its own,
 * so callers on several threads need one around it.
 */
#include "app/kovrun_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "station_model/file_writer.h"

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0 when there is none (a stray
// continuation byte, a cut or overlong sequence, a surrogate, a code point past U+10FFFF).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Bounds for the second byte; some lead bytes narrow them below, while later bytes use the
    // full 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a byte below 0xA0 would be overlong (under U+0800); after 0xED a byte above
        // 0x9F would be a surrogate (from U+D800).
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // The same for four bytes: 0xF0 needs 0x90 or more to reach U+10000, and 0xF4 allows at
        // most 0x8F to stay within U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so that a sequence cut off by the end of the text is not read
    // past it.
    if (at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

// Texts from the controller (version texts in a step's comment) may hold any byte; JSON is
// UTF-8, so a byte that is not part of a well-formed sequence is written as \u00XX (the byte
// read as Latin-1) and the report stays readable. The CSV log keeps the bytes as they were.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t length = Utf8SequenceAt(text, at);
            if (length == 0) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out += escaped;
            } else {
                out.append(text, at, length);
                // The loop adds the last one: a three-byte sequence at 5 moves to 7 here and to 8
                // for the next character.
                at += length - 1;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

namespace {

// The separator goes before a run, not after it, so no comma is left behind the last one. The
// steps below follow the same pattern.
void AppendRun(std::string& out, const KovrunRunRecord& run, bool first) {
    out += first ? "\n" : ",\n";
    // The duration is a 32-bit unsigned difference, which stays right when the clock wraps once:
    // start 0xFFFFFF00 and end 0x00000100 give 512. A negative cycle time means it is not known
    // and is written as null.
    out += "    {\"run\": " + std::to_string(run.nIndex) +
           ", \"verdict\": " + JsonString(run.bOk ? "OK" : "NG") +
           ", \"label\": " + JsonString(run.strLabel) +
           ", \"barcode\": " + JsonString(run.strBarcode) +
           ", \"start_ms\": " + std::to_string(run.dwStartTime) +
           ", \"end_ms\": " + std::to_string(run.dwEndTime) + ", \"duration_ms\": " +
           std::to_string(static_cast<std::uint32_t>(run.dwEndTime - run.dwStartTime)) +
           ", \"cycle_ms\": " + (run.nCycleMs >= 0 ? std::to_string(run.nCycleMs) : "null") +
           ", \"log\": " + JsonString(run.strLogPath) +
           ", \"log_failed\": " + (run.bLogFailed ? "true" : "false") + ",\n     \"steps\": [";
    for (std::size_t i = 0; i < run.vecRows.size(); ++i) {
        const ConsoleStepRow& row = run.vecRows[i];
        out += i == 0 ? "\n" : ",\n";
        out += "       {\"row\": " + std::to_string(i) + ", \"id\": " + std::to_string(row.nId) +
               ", \"name\": " + JsonString(row.strName) +
               ", \"result\": " + JsonString(row.strResult) +
               ", \"comment\": " + JsonString(row.strComment) + "}";
    }
    out += run.vecRows.empty() ? "]}" : "\n     ]}";
}

// Leaves the runs array open; ReportTail has to close it.
std::string ReportHead(bool allOk, int exitCode) {
    return "{\n  \"exit_code\": " + std::to_string(exitCode) +
           ",\n  \"total\": " + JsonString(allOk ? "OK" : "NG") + ",\n  \"runs\": [";
}

std::string ReportTail(bool empty) {
    return empty ? "]\n}\n" : "\n  ]\n}\n";
}

bool WriteReportText(const std::string& path, const std::string& text, std::string& error) {
    // The station's one writer: a regular file is replaced whole, anything else at the path
    // (a FIFO, a device, /dev/stdout, "-") is written into, never replaced.
    std::string reason;
    if (!WriteFileReplacing(path, text, &reason)) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

// The spool's record form: each field as fixed-size integers or a length and bytes.
void PutU32(std::string& out, std::uint32_t value) {
    // Lowest byte first, whatever the machine's own order: 258 is stored as 02 01 00 00, as
    // RecordReader::U32 expects.
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The length in front lets the text hold any byte, line ends and zeros included.
void PutText(std::string& out, const std::string& text) {
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

std::string EncodeRun(const KovrunRunRecord& run) {
    std::string out;
    PutU32(out, static_cast<std::uint32_t>(run.nIndex));
    PutText(out, run.strLabel);
    out += static_cast<char>(run.bOk ? 1 : 0);
    PutU32(out, run.dwStartTime);
    PutU32(out, run.dwEndTime);
    // A negative cycle time survives as its 64-bit pattern: -1 is stored as two halves of
    // 0xFFFFFFFF and read back as -1.
    const auto cycle = static_cast<std::uint64_t>(run.nCycleMs);
    PutU32(out, static_cast<std::uint32_t>(cycle & 0xFFFFFFFFu));
    PutU32(out, static_cast<std::uint32_t>(cycle >> 32));
    PutText(out, run.strLogPath);
    PutText(out, run.strBarcode);
    out += static_cast<char>(run.bLogFailed ? 1 : 0);
    PutU32(out, static_cast<std::uint32_t>(run.vecRows.size()));
    for (const ConsoleStepRow& row : run.vecRows) {
        PutU32(out, static_cast<std::uint32_t>(row.nId));
        PutText(out, row.strName);
        PutText(out, row.strResult);
        PutText(out, row.strComment);
    }
    return out;
}

// Reads from the file's current position and does not own the file; a false result means the data
// ended early.
class RecordReader {
public:
    explicit RecordReader(std::FILE* file) : file_(file) {}
    bool U32(std::uint32_t& value) {
        unsigned char bytes[4];
        if (std::fread(bytes, 1, 4, file_) != 4) {
            return false;
        }
        value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                static_cast<std::uint32_t>(bytes[2]) << 16 |
                static_cast<std::uint32_t>(bytes[3]) << 24;
        return true;
    }
    bool Flag(bool& value) {
        const int c = std::fgetc(file_);
        value = c == 1;
        return c != EOF;
    }
    bool Text(std::string& text) {
        std::uint32_t length = 0;
        if (!U32(length)) {
            return false;
        }
        text.resize(length);
        return length == 0 || std::fread(text.data(), 1, length, file_) == length;
    }
    // The || chain reads from left to right and stops at the first failure, so its order is the
    // record's layout. On false the run is only partly filled and must be dropped, as ForEach
    // does.
    bool Run(KovrunRunRecord& run) {
        std::uint32_t index = 0;
        std::uint32_t cycleLow = 0;
        std::uint32_t cycleHigh = 0;
        std::uint32_t rows = 0;
        if (!U32(index) || !Text(run.strLabel) || !Flag(run.bOk) || !U32(run.dwStartTime) ||
            !U32(run.dwEndTime) || !U32(cycleLow) || !U32(cycleHigh) || !Text(run.strLogPath) ||
            !Text(run.strBarcode) || !Flag(run.bLogFailed) || !U32(rows)) {
            return false;
        }
        run.nIndex = static_cast<int>(index);
        run.nCycleMs =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(cycleHigh) << 32 | cycleLow);
        run.vecRows.assign(rows, ConsoleStepRow{});
        for (ConsoleStepRow& row : run.vecRows) {
            std::uint32_t id = 0;
            if (!U32(id) || !Text(row.strName) || !Text(row.strResult) || !Text(row.strComment)) {
                return false;
            }
            row.nId = static_cast<int>(id);
        }
        return true;
    }

private:
    std::FILE* file_;
};

} // namespace

std::string FormatKovrunReport(const std::vector<KovrunRunRecord>& runs, int exitCode) {
    // A report without runs has the total NG.
    bool allOk = !runs.empty();
    for (const KovrunRunRecord& run : runs) {
        allOk = allOk && run.bOk;
    }
    std::string out = ReportHead(allOk, exitCode);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        AppendRun(out, runs[r], r == 0);
    }
    return out + ReportTail(runs.empty());
}

std::string FormatKovrunSpoolReport(const KovrunRunSpool& runs, int exitCode) {
    std::string out = ReportHead(runs.AllOk(), exitCode);
    // Still true after the loop if no run was visited, which makes ReportTail close an empty
    // array.
    bool first = true;
    runs.ForEach([&](const KovrunRunRecord& run) {
        AppendRun(out, run, first);
        first = false;
    });
    return out + ReportTail(first);
}

bool WriteKovrunSpoolReport(const std::string& path, const KovrunRunSpool& runs, int exitCode,
                            std::string& error) {
    return WriteReportText(path, FormatKovrunSpoolReport(runs, exitCode), error);
}

// If no temporary file can be made, the pointer is null and the runs go to memory from the start.
KovrunRunSpool::KovrunRunSpool() : pFile_(std::tmpfile()) {}

KovrunRunSpool::~KovrunRunSpool() {
    if (pFile_ != nullptr) {
        std::fclose(pFile_);
    }
}

// The count and the overall verdict cover the run wherever it ends up being stored.
void KovrunRunSpool::Append(const KovrunRunRecord& run) {
    ++nCount_;
    bAllOk_ = bAllOk_ && run.bOk;
    if (pFile_ != nullptr) {
        std::string record = EncodeRun(run);
        // ForEach leaves the position where its reading stopped, so each write first moves to the
        // end.
        if (std::fseek(pFile_, 0, SEEK_END) == 0 &&
            std::fwrite(record.data(), 1, record.size(), pFile_) == record.size()) {
            return;
        }
        // The file takes no more (a full disk): this run and the ones before stay in memory.
        std::clearerr(pFile_);
        // The failed run is taken out of the count while the earlier ones are read back, so that
        // ForEach does not ask for it; it is then counted again and added from run itself.
        --nCount_;
        KeepInMemory();
        ++nCount_;
    }
    vecMemory_.push_back(run);
}

// The runs are read while pFile_ is still set, since ForEach chooses its source by it. Once it is
// null, later calls use the memory.
void KovrunRunSpool::KeepInMemory() {
    std::vector<KovrunRunRecord> runs;
    ReadAll(runs);
    std::fclose(pFile_);
    pFile_ = nullptr;
    vecMemory_ = std::move(runs);
}

bool KovrunRunSpool::ReadAll(std::vector<KovrunRunRecord>& runs) const {
    ForEach([&](const KovrunRunRecord& run) { runs.push_back(run); });
    return static_cast<int>(runs.size()) == nCount_;
}

// Decodes one run at a time, so a long soak is not loaded whole. visit must not append to this
// spool: that would move the file position, or change the vector being walked.
void KovrunRunSpool::ForEach(const std::function<void(const KovrunRunRecord&)>& visit) const {
    if (pFile_ == nullptr) {
        for (const KovrunRunRecord& run : vecMemory_) {
            visit(run);
        }
        return;
    }
    // Pushes out buffered writes before the same stream is read from the start.
    std::fflush(pFile_);
    std::rewind(pFile_);
    RecordReader reader(pFile_);
    for (int i = 0; i < nCount_; ++i) {
        KovrunRunRecord run;
        // A partial record (the write that failed) is the end of what the file holds.
        if (!reader.Run(run)) {
            break;
        }
        visit(run);
    }
    std::clearerr(pFile_);
}

bool WriteKovrunReport(const std::string& path, const std::vector<KovrunRunRecord>& runs,
                       int exitCode, std::string& error) {
    return WriteReportText(path, FormatKovrunReport(runs, exitCode), error);
}
