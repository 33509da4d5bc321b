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
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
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

std::string FormatKovrunReport(const std::vector<KovrunRunRecord>& runs, int exitCode) {
    bool allOk = !runs.empty();
    for (const KovrunRunRecord& run : runs) {
        allOk = allOk && run.bOk;
    }
    std::string out = "{\n  \"exit_code\": " + std::to_string(exitCode) +
                      ",\n  \"total\": " + JsonString(allOk ? "OK" : "NG") + ",\n  \"runs\": [";
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const KovrunRunRecord& run = runs[r];
        out += r == 0 ? "\n" : ",\n";
        out += "    {\"run\": " + std::to_string(run.nIndex) +
               ", \"verdict\": " + JsonString(run.bOk ? "OK" : "NG") +
               ", \"label\": " + JsonString(run.strLabel) +
               ", \"barcode\": " + JsonString(run.strBarcode) +
               ", \"start_ms\": " + std::to_string(run.dwStartTime) +
               ", \"end_ms\": " + std::to_string(run.dwEndTime) + ", \"duration_ms\": " +
               std::to_string(static_cast<std::uint32_t>(run.dwEndTime - run.dwStartTime)) +
               ", \"log\": " + JsonString(run.strLogPath) +
               ", \"log_failed\": " + (run.bLogFailed ? "true" : "false") + ",\n     \"steps\": [";
        for (std::size_t i = 0; i < run.vecRows.size(); ++i) {
            const ConsoleStepRow& row = run.vecRows[i];
            out += i == 0 ? "\n" : ",\n";
            out += "       {\"row\": " + std::to_string(i) +
                   ", \"id\": " + std::to_string(row.nId) +
                   ", \"name\": " + JsonString(row.strName) +
                   ", \"result\": " + JsonString(row.strResult) +
                   ", \"comment\": " + JsonString(row.strComment) + "}";
        }
        out += run.vecRows.empty() ? "]}" : "\n     ]}";
    }
    out += runs.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

bool WriteKovrunReport(const std::string& path, const std::vector<KovrunRunRecord>& runs,
                       int exitCode, std::string& error) {
    // The station's one writer: a regular file is replaced whole, anything else at the path
    // (a FIFO, a device, /dev/stdout, "-") is written into, never replaced.
    std::string reason;
    if (!WriteFileReplacing(path, FormatKovrunReport(runs, exitCode), &reason)) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}
