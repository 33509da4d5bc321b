#include "app/kovrun_report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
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
               ", \"start_ms\": " + std::to_string(run.dwStartTime) +
               ", \"end_ms\": " + std::to_string(run.dwEndTime) + ", \"duration_ms\": " +
               std::to_string(static_cast<std::uint32_t>(run.dwEndTime - run.dwStartTime)) +
               ", \"log\": " + JsonString(run.strLogPath) + ",\n     \"steps\": [";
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
    namespace fs = std::filesystem;
    const fs::path target(path);
    fs::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) {
            error = "cannot write " + temporary.string();
            return false;
        }
        file << FormatKovrunReport(runs, exitCode);
        file.flush();
        if (!file) {
            error = "cannot write " + temporary.string();
            file.close();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code renameError;
    fs::rename(temporary, target, renameError);
    if (renameError) {
        error = "cannot replace " + target.string() + ": " + renameError.message();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}
