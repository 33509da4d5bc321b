#include <cctype>
#include <cstdio>
#include <sys/stat.h>

#include "config/atomic_file.h"
#include "config/test_config.h"
#include "station_model/operator_iface.h"

namespace {

int (*sinkSetVid)(int) = nullptr;
int (*sinkSetPid)(int) = nullptr;

// Tokens are read like "%254s": whitespace-separated, a longer run of characters gives
// several tokens.
constexpr std::size_t kTokenChars = 254;

std::string VidPidFilePath(const std::string& workingFolder) {
    std::string path = workingFolder.empty() ? std::string(".") : workingFolder;
    if (path.back() != '/') {
        path += '/';
    }
    return path + kVidPidFileRelPath;
}

bool ReadToken(std::FILE* file, std::string& token) {
    token.clear();
    int c = std::getc(file);
    while (c != EOF && std::isspace(static_cast<unsigned char>(c))) {
        c = std::getc(file);
    }
    while (c != EOF && !std::isspace(static_cast<unsigned char>(c))) {
        token.push_back(static_cast<char>(c));
        if (token.size() == kTokenChars) {
            break;
        }
        c = std::getc(file);
    }
    return !token.empty();
}

// The substring at fixed positions; shorter (or empty) when the token ends early.
std::string Field(const std::string& token, std::size_t from, std::size_t length) {
    return from < token.size() ? token.substr(from, length) : std::string();
}

// Leading hexadecimal digits; none give 0.
int HexField(const std::string& text) {
    int value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            break;
        }
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        value = value * 16 + digit;
    }
    return value;
}

bool IsEmptyFile(std::FILE* file) {
    struct stat info {};
    return ::fstat(::fileno(file), &info) == 0 && info.st_size == 0;
}

bool WriteDefaultsOrTell(const std::string& workingFolder) {
    if (WriteDefaultVidPidFile(workingFolder) == 1) {
        return true;
    }
    Dialogs().MessageBox("Config file empty!!");
    return false;
}

} // namespace

void SetIdentifierSink(int (*setVid)(int vid), int (*setPid)(int pid)) {
    sinkSetVid = setVid;
    sinkSetPid = setPid;
}

int WriteDefaultVidPidFile(const std::string& workingFolder) {
    static const int thirdField[5] = {0x01, 0x01, 0x01, 0x02, 0x02};
    std::string text;
    for (int i = 0; i < 5; ++i) {
        char line[64];
        std::snprintf(line, sizeof(line), "VID_PID=0x%04X,0x%04X,0x%02X\r\n", kDefaultVendorId,
                      kDefaultProductIds[i], thirdField[i]);
        text += line;
    }
    text += "END\r\n";
    text += "//Don't Delete [END]\r\n";
    return WriteFileReplacing(VidPidFilePath(workingFolder), text) ? 1 : 0;
}

void ReadVidPidFile(const std::string& workingFolder) {
    const std::string path = VidPidFilePath(workingFolder);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        WriteDefaultsOrTell(workingFolder);
        file = std::fopen(path.c_str(), "rb");
    } else if (IsEmptyFile(file)) {
        std::fclose(file);
        WriteDefaultsOrTell(workingFolder);
        file = std::fopen(path.c_str(), "rb");
    }
    if (file == nullptr) {
        return; // no pairs registered: no controller will match
    }
    std::string token;
    while (ReadToken(file, token)) {
        if (token == "END") {
            break;
        }
        // "VID_PID=0x" VVVV ",0x" PPPP ",0x" TT: only the positions count.
        const std::string vendor = Field(token, 10, 4);
        const std::string product = Field(token, 17, 4);
        if (vendor.size() < 2 || product.size() < 2) {
            continue;
        }
        const int vid = HexField(vendor);
        const int pid = HexField(product);
        if (sinkSetVid != nullptr) {
            sinkSetVid(vid);
        }
        if (sinkSetPid != nullptr) {
            sinkSetPid(pid);
        }
    }
    std::fclose(file);
}
