#include <cctype>
#include <cstdio>
#include <sys/stat.h>

#include "station_model/file_writer.h"
#include "config/test_config.h"
#include "station_model/operator_iface.h"
#include "station_model/station_files.h"

namespace {

int (*sinkSetVid)(int) = nullptr;
int (*sinkSetPid)(int) = nullptr;

// Tokens are read like "%254s": whitespace-separated, a longer run of characters gives
// several tokens.
constexpr std::size_t kTokenChars = 254;
// Skipped lines named one by one in the message list; the rest are counted.
constexpr int kNamedSkippedLines = 10;

std::string VidPidFilePath(const std::string& workingFolder) {
    std::string path = workingFolder.empty() ? std::string(".") : workingFolder;
    if (path.back() != '/') {
        path += '/';
    }
    return path + kVidPidFileRelPath;
}

// A reader of tokens that knows the line each one starts on.
class TokenReader {
public:
    explicit TokenReader(std::FILE* file) : file_(file) {}

    bool Next(std::string& token) {
        token.clear();
        int c = Get();
        while (c != EOF && std::isspace(static_cast<unsigned char>(c))) {
            c = Get();
        }
        tokenLine_ = line_;
        while (c != EOF && !std::isspace(static_cast<unsigned char>(c))) {
            token.push_back(static_cast<char>(c));
            if (token.size() == kTokenChars) {
                break;
            }
            c = Get();
        }
        return !token.empty();
    }
    // The line (from 1) the last token started on.
    int TokenLine() const { return tokenLine_; }

private:
    int Get() {
        const int c = std::getc(file_);
        // The white space that ends a token is taken with it: a line feed after a token
        // belongs to the line the token is on.
        if (pendingLineFeed_) {
            ++line_;
            pendingLineFeed_ = false;
        }
        if (c == '\n') {
            pendingLineFeed_ = true;
        }
        return c;
    }

    std::FILE* file_;
    int line_ = 1;
    int tokenLine_ = 1;
    bool pendingLineFeed_ = false;
};

// The substring at fixed positions; shorter (or empty) when the token ends early.
std::string Field(const std::string& token, std::size_t from, std::size_t length) {
    return from < token.size() ? token.substr(from, length) : std::string();
}

// A field of an entry: hexadecimal digits up to its end or to the comma after them.
bool IsHexField(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[digits]))) {
        ++digits;
    }
    return digits > 0 && (digits == text.size() || text[digits] == ',');
}

// A token's text for the message list: printable, and short.
std::string Shown(const std::string& token) {
    constexpr std::size_t kShownChars = 40;
    std::string text(token, 0, kShownChars);
    for (char& c : text) {
        if (!std::isprint(static_cast<unsigned char>(c))) {
            c = '?';
        }
    }
    if (token.size() > kShownChars) {
        text += "...";
    }
    return text;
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
    OpenedStationFile opened = OpenRegularFile(path);
    if (opened.bMissing) {
        WriteDefaultsOrTell(workingFolder);
        opened = OpenRegularFile(path);
    } else if (opened.file && IsEmptyFile(opened.file.get())) {
        opened.file.reset();
        WriteDefaultsOrTell(workingFolder);
        opened = OpenRegularFile(path);
    }
    if (!opened.file) {
        // Something other than a file is there (or it cannot be read): it stays as it is,
        // and no pairs are registered, so no controller will match.
        if (!opened.bMissing) {
            Panel().AppendMessage(FileRefusalText("Config file empty!!", path, opened.strReason) +
                                  "\r\n");
            Dialogs().MessageBox("Config file empty!!");
        }
        return;
    }
    TokenReader reader(opened.file.get());
    std::string token;
    int lastSkippedLine = 0;
    int skippedLines = 0;
    while (reader.Next(token)) {
        if (token == "END") {
            break;
        }
        // "VID_PID=0x" VVVV ",0x" PPPP ",0x" TT: only the positions count.
        const std::string vendor = Field(token, 10, 4);
        const std::string product = Field(token, 17, 4);
        // A comment or stray word is not an entry; registered, its product 0 would end the
        // list and no controller would ever match.
        const bool entry = vendor.size() >= 2 && product.size() >= 2 && IsHexField(vendor) &&
                           IsHexField(product) && (HexField(product) & 0xFFFF) != 0;
        if (!entry) {
            // The first lines are named; a list that is mostly something else (a binary
            // file) gets one line for the rest instead of flooding the message list.
            if (reader.TokenLine() != lastSkippedLine) {
                lastSkippedLine = reader.TokenLine();
                if (++skippedLines <= kNamedSkippedLines) {
                    std::string text = "VID&PID.ini line ";
                    text += std::to_string(lastSkippedLine);
                    text += " is not an entry, skipped: ";
                    text += Shown(token);
                    text += "\r\n";
                    Panel().AppendMessage(text);
                }
            }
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
    if (skippedLines > kNamedSkippedLines) {
        Panel().AppendMessage("VID&PID.ini: " + std::to_string(skippedLines - kNamedSkippedLines) +
                              " more lines are not entries, skipped\r\n");
    }
}
