#include "config/test_config.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "station_model/file_writer.h"
#include "station_model/operator_iface.h"
#include "station_model/station_files.h"

TestConfig ext_stConfig;

namespace {

// Constant-initialised, so a hook installed by another unit's static initialiser is never
// overwritten by this one.
void (*configReadHook)() = nullptr;

// Why the configuration file on disk cannot be used; empty when it can (or is missing).
// Written and read on the window thread only.
std::string configDamage;

enum class KeyKind { Integer, Text, Password };

struct KeyDef {
    const char* name;
    int section; // index into kSectionTitles; -1: read, never written
    KeyKind kind;
    int TestConfig::*intField;
    std::string TestConfig::*textField;
    int intDefault;
    const char* textDefault;
};

constexpr const char* kSectionTitles[] = {
    "---0.Config_KovAutoTool----", "-------1.Basic_Test--------", "---2.Version/FlashWriting--",
    "---------3.OS_TEST---------", "------4.BaselineCheck------", "-------5.DrawingShort------",
    "-----6.Cell Pass / Fail----", "-----7.Range Check----",      "----------8.ETC------------",
};
constexpr int kSectionCount = sizeof(kSectionTitles) / sizeof(kSectionTitles[0]);
constexpr const char* kBannerRule = "---------------------------";
constexpr const char* kClosingLine = "----------------------- END";
// Keys whose text value is "#" count as not set.
constexpr const char* kUnsetText = "#";

constexpr KeyDef Int(const char* name, int section, int TestConfig::*field, int byDefault) {
    return {name, section, KeyKind::Integer, field, nullptr, byDefault, nullptr};
}
constexpr KeyDef Text(const char* name, int section, std::string TestConfig::*field,
                      const char* byDefault) {
    return {name, section, KeyKind::Text, nullptr, field, 0, byDefault};
}

using C = TestConfig;
const KeyDef kKeys[] = {
    Int("[PROTOCOL]", 0, &C::nPROTOCOL, 0),
    Int("[AUTOSTART]", 0, &C::nAUTOSTART, 0),
    Int("[AUTOCLOSE]", 0, &C::nAUTOCLOSE, 0),
    Int("[BARCODE]", 1, &C::nBARCODE, 0),
    Int("[FWRESET]", 1, &C::nFWRESET, 0),
    Int("[FWRESETWAIT]", 1, &C::nFWRESETWAIT, 5),
    Int("[CHECKBOOTVER]", 2, &C::nCHECKBOOTVER, 0),
    Text("[TARGETBOOTVER]", 2, &C::strTARGETBOOTVER, kUnsetText),
    Int("[BOOTUPDATE]", 2, &C::nBOOTUPDATE, 0),
    Text("[BOOTFILE]", 2, &C::strBOOTFILE, kUnsetText),
    Text("[BOOTFILEPATH]", 2, &C::strBOOTFILEPATH, kUnsetText),
    Int("[CHECKFWVER]", 2, &C::nCHECKFWVER, 0),
    Text("[TARGETFWVER]", 2, &C::strTARGETFWVER, kUnsetText),
    Int("[FWUPDATE]", 2, &C::nFWUPDATE, 0),
    Text("[FWFILE]", 2, &C::strFWFILE, kUnsetText),
    Text("[FWFILEPATH]", 2, &C::strFWFILEPATH, kUnsetText),
    Int("[CHECK_OS]", 3, &C::nSENSING_OS, 0),
    Int("[OS_TEST_WAIT]", 3, &C::nOS_TEST_WAIT, 3),
    Int("[SENSING1_SETTING]", 3, &C::nSENSING1_SETTING, 0),
    Int("[SENSING1_REF]", 3, &C::nSENSING1_REF, -1),
    Int("[SENSING2_REF]", 3, &C::nSENSING2_REF, -1),
    Int("[SENSING1_OS_LIMIT_RX]", 3, &C::nSENSING1_OS_LIMIT_RX, 500),
    Int("[SENSING1_OS_LIMIT_TX]", 3, &C::nSENSING1_OS_LIMIT_TX, 500),
    Int("[SENSING1_OS_STD_CHK]", 3, &C::nSENSING1_OS_STD_CHK, 0),
    Int("[SENSING1_OS_LIMIT_RX_STD]", 3, &C::nSENSING1_OS_LIMIT_RX_STD, 0),
    Int("[SENSING1_OS_LIMIT_TX_STD]", 3, &C::nSENSING1_OS_LIMIT_TX_STD, 0),
    Int("[SENSING2_OS_LIMIT_RX]", 3, &C::nSENSING2_OS_LIMIT_RX, 500),
    Int("[SENSING2_OS_LIMIT_TX]", 3, &C::nSENSING2_OS_LIMIT_TX, 500),
    Int("[SENSING1_OS_OPEN]", 3, &C::nSENSING1_OS_OPEN, 4000),
    Int("[SENSING2_OS_OPEN]", 3, &C::nSENSING2_OS_OPEN, 4000),
    Int("[SENSING1_OS_FRAME_CNT]", 3, &C::nSENSING1_OS_FRAME_CNT, 0),
    Int("[SENSING2_OS_FRAME_CNT]", 3, &C::nSENSING2_OS_FRAME_CNT, 0),
    Int("[SENSING1_OS_TH]", 3, &C::nSENSING1_OS_TH, 0),
    Int("[SENSING2_OS_TH]", 3, &C::nSENSING2_OS_TH, 0),
    Int("[CHECK_TDM]", 3, &C::nCHECK_TDM, 0),
    Int("[SENSING1_OS_TDM_OPEN]", 3, &C::nSENSING1_OS_TDM_OPEN, 300),
    Int("[SENSING1_OS_TDM_Ref]", 3, &C::nSENSING1_OS_TDM_Ref, 0),
    Int("[SENSING1_OS_TDM_RX]", 3, &C::nSENSING1_OS_TDM_RX, 0),
    Int("[SENSING1_OS_TDM_TX]", 3, &C::nSENSING1_OS_TDM_TX, 0),
    Int("[SENSING1_OS_TDM_STD_CHK]", 3, &C::nSENSING1_OS_TDM_STD_CHK, 0),
    Int("[SENSING1_OS_TDM_RX_STD]", 3, &C::nSENSING1_OS_TDM_RX_STD, 0),
    Int("[SENSING1_OS_TDM_TX_STD]", 3, &C::nSENSING1_OS_TDM_TX_STD, 0),
    Text("[SENSING1_OS_MIN_Path]", 3, &C::strSENSING1_OS_MIN_Path, ""),
    Text("[SENSING1_OS_MAX_Path]", 3, &C::strSENSING1_OS_MAX_Path, ""),
    Text("[SENSING2_OS_MIN_Path]", 3, &C::strSENSING2_OS_MIN_Path, ""),
    Text("[SENSING2_OS_MAX_Path]", 3, &C::strSENSING2_OS_MAX_Path, ""),
    Int("[SENSING]", 4, &C::nSENSING, 0),
    Int("[SENSING1_LIMIT]", 4, &C::nSENSING1_LIMIT, 300),
    Int("[SENSING2_LIMIT]", 4, &C::nSENSING2_LIMIT, 400),
    Int("[FRAMENUMBER]", 4, &C::nFRAMENUMBER, 10),
    Int("[FRAMESKIP]", 4, &C::nFRAMESKIP, 3),
    Int("[DRAWING_SHORT_EX]", 5, &C::nDRAWING_SHORT_EX, 0),
    Int("[DRAWING_COUNT_RX]", 5, &C::nDRAWING_COUNT_RX, 5),
    Int("[DRAWING_COUNT_TX]", 5, &C::nDRAWING_COUNT_TX, 5),
    Int("[DRAWING_LIMIT_RX]", 5, &C::nDRAWING_LIMIT_RX, 5),
    Int("[DRAWING_LIMIT_TX]", 5, &C::nDRAWING_LIMIT_TX, 5),
    Int("[DRAWING_SHORT_RX_NORMAL_TH]", 5, &C::nDRAWING_SHORT_RX_NORMAL_TH, 75),
    Int("[DRAWING_SHORT_RX_FIRST_TH]", 5, &C::nDRAWING_SHORT_RX_FIRST_TH, 75),
    Int("[DRAWING_SHORT_RX_LAST_TH]", 5, &C::nDRAWING_SHORT_RX_LAST_TH, 75),
    Int("[DRAWING_SHORT_TX_NORMAL_TH]", 5, &C::nDRAWING_SHORT_TX_NORMAL_TH, 75),
    Int("[DRAWING_SHORT_TX_FIRST_TH]", 5, &C::nDRAWING_SHORT_TX_FIRST_TH, 75),
    Int("[DRAWING_SHORT_TX_LAST_TH]", 5, &C::nDRAWING_SHORT_TX_LAST_TH, 75),
    Int("[CELL_TEST_LIMIT_SINGLE_CHK]", 6, &C::nCELL_TEST_LIMIT_SINGLE_CHK, 0),
    Int("[CELL_TEST_LIMIT_SINGLE_RX]", 6, &C::nCELL_TEST_LIMIT_SINGLE_RX, 500),
    Int("[CELL_TEST_LIMIT_SINGLE_TX]", 6, &C::nCELL_TEST_LIMIT_SINGLE_TX, 500),
    Int("[CELL_TEST_LIMIT_DIFF_CHK]", 6, &C::nCELL_TEST_LIMIT_DIFF_CHK, 0),
    Int("[CELL_TEST_LIMIT_DIFF_RX]", 6, &C::nCELL_TEST_LIMIT_DIFF_RX, 0),
    Int("[CELL_TEST_LIMIT_DIFF_TX]", 6, &C::nCELL_TEST_LIMIT_DIFF_TX, 0),
    Int("[RANGECHK_SINGLE]", 7, &C::nRANGECHK_SINGLE, 0),
    Int("[RANGECHK_DIFF]", 7, &C::nRANGECHK_DIFF, 0),
    Int("[RANGECHK_STRENGTH]", 7, &C::nRANGECHK_STRENGTH, 500),
    Int("[RANGECHK_MAXIMUM]", 7, &C::nRANGECHK_MAXIMUM, 4096),
    Int("[ALERT]", 8, &C::nALERT, 0),
    Int("[LOG]", 8, &C::nLOG, 0),
    Int("[FORM]", 8, &C::nFORM, 1),
    {"[PASSWORD]", 8, KeyKind::Password, nullptr, &C::strPASSWORD, 0, kNoPassword},
    Int("[SERIALPORT]", 8, &C::nSERIALPORT, -1),
    Int("[TDM]", 8, &C::nCHECK_TDM, 0),
    Int("[IsSINGLE]", 8, &C::nIsSINGLE, 0),
    Int("[IsDIFF]", 8, &C::nIsDIFF, 0),
    Int("[IsTDM]", 8, &C::nIsTDM, 0),
    Int("[PRETHRES]", 8, &C::nPRETHRES, 200),
    Int("[PREDELAY]", 8, &C::nPREDELAY, 0),
    Int("[REPEATCNT]", 8, &C::nREPEATCNT, 0),
    Int("[SENSING1_STDEV]", -1, &C::nSENSING1_STDEV, 0),
    Int("[SIGNATURE]", -1, &C::nSIGNATURE, 0),
};

// Waits and counts that decide how long a run lasts, with the bounds a value from the file
// is brought into: beyond them the reset wait overflows its tick count, and a frame count or
// pause of years makes a run that never ends. The frame count takes the range of the
// settings dialog's frame count field (1 to 1000), the pause and the repetition count the
// range of its number fields (0 to 10000); the reset wait is in seconds.
struct ValueBound {
    const char* name;
    int TestConfig::*field;
    int low;
    int high;
};
const ValueBound kValueBounds[] = {
    {"[FWRESETWAIT]", &C::nFWRESETWAIT, 0, 600},
    {"[OS_TEST_WAIT]", &C::nOS_TEST_WAIT, 1, 1000},
    {"[PREDELAY]", &C::nPREDELAY, 0, 10000},
    {"[REPEATCNT]", &C::nREPEATCNT, 0, 10000},
};

// Windows text mode reads lines with fgets into a 1024-byte buffer: CR LF arrives as LF
// and a longer line comes in pieces of 1023 characters, each handled as a line.
constexpr std::size_t kPieceChars = 1023;

// The pieces of a file, read in large blocks: a file of many megabytes is read in a few
// calls, and each piece is copied in spans between line ends.
class PieceReader {
public:
    explicit PieceReader(std::FILE* file) : file_(file), block_(new char[kBlockBytes]) {}

    bool Next(std::string& piece) {
        piece.clear();
        while (piece.size() < kPieceChars && (at_ < end_ || Fill())) {
            const std::size_t span = std::min(end_ - at_, kPieceChars - piece.size());
            const char* from = block_.get() + at_;
            const char* stop = FirstLineEnd(from, span);
            piece.append(from, static_cast<std::size_t>(stop - from));
            at_ += static_cast<std::size_t>(stop - from);
            if (stop == from + span) {
                continue;
            }
            char c = block_[at_++];
            if (c == '\r' && (at_ < end_ || Fill()) && block_[at_] == '\n') {
                ++at_;
                c = '\n';
            }
            piece.push_back(c);
            if (c == '\n') {
                break;
            }
        }
        return !piece.empty();
    }

private:
    static const char* FirstLineEnd(const char* from, std::size_t count) {
        const void* lf = std::memchr(from, '\n', count);
        const void* cr = std::memchr(from, '\r', count);
        const char* end = from + count;
        if (lf != nullptr) {
            end = static_cast<const char*>(lf);
        }
        if (cr != nullptr && static_cast<const char*>(cr) < end) {
            end = static_cast<const char*>(cr);
        }
        return end;
    }

    bool Fill() {
        at_ = 0;
        end_ = std::fread(block_.get(), 1, kBlockBytes, file_);
        return end_ > 0;
    }

    static constexpr std::size_t kBlockBytes = 16 * 1024;

    std::FILE* file_;
    std::unique_ptr<char[]> block_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
};

void StorePassword(TestConfig& config, const std::string& value) {
    if (value == kNoPassword || IsPasswordDigest(value)) {
        config.strPASSWORD = value;
        return;
    }
    // A number typed into the file by hand: keep only its digest.
    const int number = LeadingDecimal(value);
    if (number == -1) {
        config.strPASSWORD = kNoPassword;
        return;
    }
    std::string digest = MakePasswordDigest(number);
    if (digest.empty()) {
        std::fprintf(stderr, "[PASSWORD] digest failed; the previous value stays\n");
        return;
    }
    config.strPASSWORD = std::move(digest);
}

// What one pass over the file found.
struct ConfigScan {
    bool bEndSeen = false;
    std::string strReadError;
    // The [PASSWORD] value of the last occurrence: only that one counts, so only that one
    // is turned into a digest (each digest costs tens of milliseconds).
    std::optional<std::string> optPassword;
};

// The line that closes a file: "END", or the written closing line (dashes, then "END").
bool IsEndLine(const std::string& line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) {
        --end;
    }
    if (end < 3 || line.compare(end - 3, 3, "END") != 0) {
        return false;
    }
    std::size_t at = 0;
    while (at < end - 3 && line[at] == '-') {
        ++at;
    }
    while (at > 0 && at < end - 3 && (line[at] == ' ' || line[at] == '\t')) {
        ++at;
    }
    return at == end - 3;
}

// The key table ordered by name, so that a line finds its key in a few comparisons.
const KeyDef* FindKey(std::string_view name) {
    // Every key is bracketed: most other text is told apart by its first character.
    if (name.size() < 3 || name.front() != '[' || name.back() != ']') {
        return nullptr;
    }
    static const std::vector<const KeyDef*> byName = [] {
        std::vector<const KeyDef*> keys;
        for (const KeyDef& def : kKeys) {
            keys.push_back(&def);
        }
        std::sort(keys.begin(), keys.end(), [](const KeyDef* a, const KeyDef* b) {
            return std::string_view(a->name) < std::string_view(b->name);
        });
        return keys;
    }();
    const auto found = std::lower_bound(
        byName.begin(), byName.end(), name,
        [](const KeyDef* def, std::string_view wanted) { return def->name < wanted; });
    return found != byName.end() && (*found)->name == name ? *found : nullptr;
}

void ApplyLine(TestConfig& config, ConfigScan& scan, const std::string& line) {
    if (!line.empty() && line[0] == '-') {
        return;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
        return;
    }
    const std::string_view key = std::string_view(line).substr(0, equals);
    const std::string value = line.substr(equals + 1);
    // As the writer writes it (line breaks inside a value dropped): a value that is the
    // unset mark but for a carriage return is the unset mark, or a write and a read would
    // turn it into one.
    std::string written = value;
    std::erase(written, '\r');
    std::erase(written, '\n');
    if (written == kUnsetText) {
        return;
    }
    if (const KeyDef* found = FindKey(key)) {
        const KeyDef& def = *found;
        switch (def.kind) {
        case KeyKind::Integer:
            config.*def.intField = LeadingDecimal(value);
            break;
        case KeyKind::Text:
            config.*def.textField = value;
            break;
        case KeyKind::Password:
            scan.optPassword = value;
            break;
        }
    }
}

// Reads the file line by line into config (when given) up to a line "END" or the end of
// the file, and says whether the file was closed by an end line.
ConfigScan ScanConfigFile(std::FILE* file, TestConfig* config) {
    ConfigScan scan;
    std::string piece;
    PieceReader reader(file);
    while (reader.Next(piece)) {
        if (piece.back() == '\n') {
            piece.pop_back();
        }
        if (IsEndLine(piece)) {
            scan.bEndSeen = true;
        }
        if (config != nullptr) {
            ApplyLine(*config, scan, piece);
        }
        if (piece == "END") {
            break;
        }
    }
    if (std::ferror(file)) {
        scan.strReadError = std::strerror(errno);
    }
    return scan;
}

// Why a file that was read through must not be used; empty when it is whole.
std::string DamageOf(std::FILE* file, const ConfigScan& scan) {
    if (!scan.strReadError.empty()) {
        return scan.strReadError;
    }
    if (scan.bEndSeen) {
        return "";
    }
    std::fseek(file, 0, SEEK_END);
    return std::ftell(file) == 0 ? "the file is empty" : "no END line";
}

// Why the file at path must not be used or written over; empty when it is whole or
// missing.
std::string DamageOf(const std::string& path) {
    const OpenedStationFile opened = OpenRegularFile(path);
    if (opened.bMissing) {
        return "";
    }
    if (!opened.file) {
        return opened.strReason;
    }
    return DamageOf(opened.file.get(), ScanConfigFile(opened.file.get(), nullptr));
}

// A file cut short (an interrupted copy or edit) or one that cannot be read is neither
// taken nor written over: the defaults would fill what is missing and panels would pass
// untested. Said once for each new finding, in a box and in the message list.
void ReportDamage(const std::string& reason) {
    const bool alreadySaid = configDamage == reason;
    configDamage = reason;
    if (alreadySaid) {
        return;
    }
    const std::string text = "Config file damaged: " + reason;
    Panel().AppendMessage(text + "\r\n");
    Dialogs().MessageBox(text);
}

// Brings the waits and counts into their bounds, saying so for each value that was outside.
void ClampValues(TestConfig& config) {
    for (const ValueBound& bound : kValueBounds) {
        int& value = config.*bound.field;
        const int clamped = std::clamp(value, bound.low, bound.high);
        if (clamped == value) {
            continue;
        }
        Panel().AppendMessage("Config value out of range: " + std::string(bound.name) + "=" +
                              std::to_string(value) + ", " + std::to_string(clamped) +
                              " is used (" + std::to_string(bound.low) + " to " +
                              std::to_string(bound.high) + ")\r\n");
        value = clamped;
    }
}

// A line break inside a value would end the line early and turn the rest into a line of
// its own (a key the operator never set); the file keeps the value on its one line.
std::string OneLine(const std::string& value) {
    std::string text;
    for (char c : value) {
        if (c != '\r' && c != '\n') {
            text.push_back(c);
        }
    }
    return text;
}

std::string RenderConfig(const TestConfig& config) {
    std::string text;
    auto line = [&text](const std::string& content) {
        text += content;
        text += "\r\n";
    };
    for (int section = 0; section < kSectionCount; ++section) {
        line(kBannerRule);
        line(kSectionTitles[section]);
        line(kBannerRule);
        for (const KeyDef& def : kKeys) {
            if (def.section != section) {
                continue;
            }
            if (def.kind == KeyKind::Integer) {
                line(std::string(def.name) + "=" + std::to_string(config.*def.intField));
            } else {
                line(std::string(def.name) + "=" + OneLine(config.*def.textField));
            }
        }
    }
    // A station set to the per-node reference variant has to stay on it across a restart;
    // 0 (the default) is left out, so a default file keeps its bytes.
    if (config.nSIGNATURE != 0) {
        line("[SIGNATURE]=" + std::to_string(config.nSIGNATURE));
    }
    line(kClosingLine);
    return text;
}

} // namespace

int LeadingDecimal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1; // saturate, keep scanning digits
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(value);
}

void SetConfigDefaults() {
    // The record starts afresh, and so does what is known of the file.
    configDamage.clear();
    for (const KeyDef& def : kKeys) {
        if (def.kind == KeyKind::Integer) {
            ext_stConfig.*def.intField = def.intDefault;
        } else {
            ext_stConfig.*def.textField = def.textDefault;
        }
    }
}

std::string ConfigFilePath(const std::string& programFolder) {
    std::string path = programFolder;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + kConfigFileRelPath;
}

namespace {

std::mutex configDigestMutex; //!< Protects configDigest
std::string configDigest;

std::string HexSha256(const unsigned char* digest, unsigned length) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

std::string Sha256Of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return HexSha256(digest, length);
}

// The digest of the whole file, read again from its start.
std::string Sha256OfFile(std::FILE* file) {
    std::rewind(file);
    std::string bytes;
    char buffer[8192];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, got);
    }
    return std::ferror(file) != 0 ? std::string() : Sha256Of(bytes);
}

void SetConfigDigest(std::string digest) {
    std::lock_guard lock(configDigestMutex);
    configDigest = std::move(digest);
}

} // namespace

std::string ConfigFileSha256() {
    std::lock_guard lock(configDigestMutex);
    return configDigest;
}

void SetConfigReadHook(void (*hook)()) {
    configReadHook = hook;
}

const std::string& ConfigFileDamage() {
    return configDamage;
}

void ReadOpenedConfig(std::FILE* file, bool empty = false);

void ReadConfigFile(const std::string& programFolder) {
    const std::string path = ConfigFilePath(programFolder);
    const OpenedStationFile opened = OpenRegularFile(path);
    if (opened.bMissing) {
        configDamage.clear();
        WriteConfigFile(programFolder);
        return;
    }
    if (!opened.file) {
        ReportDamage(opened.strReason);
        return;
    }
    ReadOpenedConfig(opened.file.get());
}

void ReadConfigBytes(std::string_view bytes) {
    // A stream over the bytes themselves: the reader's code, no file and no system call.
    char empty = '\0';
    std::FILE* file = bytes.empty()
                          ? ::fmemopen(&empty, 1, "rb")
                          : ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (file == nullptr) {
        ReportDamage("cannot be read");
        return;
    }
    if (bytes.empty()) {
        std::fgetc(file); // the one byte of the stand-in buffer is not part of the file
    }
    ReadOpenedConfig(file, bytes.empty());
    std::fclose(file);
}

std::string RenderConfigText() {
    return RenderConfig(ext_stConfig);
}

void ReadOpenedConfig(std::FILE* file, bool empty) {
    // The file is taken whole or not at all: a damaged one leaves the record as it was.
    TestConfig read = ext_stConfig;
    const ConfigScan scan = ScanConfigFile(file, &read);
    std::string damage = DamageOf(file, scan);
    if (empty && damage == "no END line") {
        damage = "the file is empty";
    }
    if (!damage.empty()) {
        ReportDamage(damage);
        return;
    }
    configDamage.clear();
    SetConfigDigest(Sha256OfFile(file));
    if (scan.optPassword) {
        StorePassword(read, *scan.optPassword);
    }
    ClampValues(read);
    ext_stConfig = std::move(read);
    if (configReadHook != nullptr) {
        configReadHook();
    }
}

void WriteConfigFile(const std::string& programFolder) {
    const std::string path = ConfigFilePath(programFolder);
    if (const std::string damage = DamageOf(path); !damage.empty()) {
        ReportDamage(damage);
        return;
    }
    const std::string text = RenderConfig(ext_stConfig);
    if (!WriteFileReplacing(path, text)) {
        Dialogs().MessageBox("Config file empty!!");
        return;
    }
    SetConfigDigest(Sha256Of(text));
}
