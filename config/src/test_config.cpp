#include "config/test_config.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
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
    std::string_view name;
    int section; // index into kSectionTitles; -1: read, never written
    KeyKind kind;
    int TestConfig::*intField;
    std::string TestConfig::*textField;
    int intDefault;
    std::string_view textDefault;
};

constexpr std::string_view kSectionTitles[] = {
    "---0.Config_KovAutoTool----", "-------1.Basic_Test--------", "---2.Version/FlashWriting--",
    "---------3.OS_TEST---------", "------4.BaselineCheck------", "-------5.DrawingShort------",
    "-----6.Cell Pass / Fail----", "-----7.Range Check----",      "----------8.ETC------------",
};
constexpr int kSectionCount = sizeof(kSectionTitles) / sizeof(kSectionTitles[0]);
constexpr std::string_view kBannerRule = "---------------------------";
constexpr std::string_view kClosingLine = "----------------------- END";
// Keys whose text value is "#" count as not set.
constexpr std::string_view kUnsetText = "#";

constexpr KeyDef Int(std::string_view name, int section, int TestConfig::*field, int byDefault) {
    return {name, section, KeyKind::Integer, field, nullptr, byDefault, {}};
}
constexpr KeyDef Text(std::string_view name, int section, std::string TestConfig::*field,
                      std::string_view byDefault) {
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
    std::string_view name;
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

// One piece of the file as a line (without its line feed), and where the next one starts.
struct Piece {
    std::string_view line;
    std::size_t next;
};

// The piece of bytes that starts at at (inside bytes): up to and including the first line
// feed, or 1023 characters when none comes before. A carriage return right before the line
// feed is part of the line end and counts with it as one character; any other carriage
// return stays in the line.
Piece PieceAt(std::string_view bytes, std::size_t at) {
    const char* from = bytes.data() + at;
    const std::size_t left = bytes.size() - at;
    // One character more than a piece holds: a CR LF that begins at the last place.
    const void* found = std::memchr(from, '\n', std::min(left, kPieceChars + 1));
    if (found != nullptr) {
        const auto lineFeed = static_cast<std::size_t>(static_cast<const char*>(found) - from);
        const bool crBefore = lineFeed > 0 && from[lineFeed - 1] == '\r';
        if (lineFeed < kPieceChars || crBefore) {
            return {std::string_view(from, crBefore ? lineFeed - 1 : lineFeed), at + lineFeed + 1};
        }
    }
    const std::size_t length = std::min(left, kPieceChars);
    return {std::string_view(from, length), at + length};
}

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
    // The [PASSWORD] value of the last occurrence: only that one counts, so only that one
    // is turned into a digest (each digest costs tens of milliseconds).
    std::optional<std::string> optPassword;
};

// The line that closes a file: "END", or the written closing line (dashes, then "END").
bool IsEndLine(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) {
        --end;
    }
    if (end < 3 || line[end - 3] != 'E' || line[end - 2] != 'N' || line[end - 1] != 'D') {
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

// The key table in an open-addressing hash table over a key's length and three of its
// characters: a line finds its key (or that it has none) with one comparison of names,
// mostly.
class KeyIndex {
public:
    KeyIndex() {
        for (const KeyDef& def : kKeys) {
            std::size_t slot = Slot(def.name);
            while (slots_[slot] != nullptr) {
                slot = (slot + 1) % kSlots;
            }
            slots_[slot] = &def;
        }
    }

    const KeyDef* Find(std::string_view name) const {
        for (std::size_t slot = Slot(name); slots_[slot] != nullptr; slot = (slot + 1) % kSlots) {
            if (slots_[slot]->name == name) {
                return slots_[slot];
            }
        }
        return nullptr;
    }

private:
    // Far more slots than keys, so that a probe seldom meets another key.
    static constexpr std::size_t kSlots = 512;
    static_assert(std::size(kKeys) < kSlots / 2);

    // Every key is bracketed and at least 3 characters long; callers check that first.
    static std::size_t Slot(std::string_view name) {
        const auto at = [&name](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(name[i]));
        };
        return (name.size() * 131 + at(1) * 31 + at(name.size() / 2) * 7 + at(name.size() - 2)) %
               kSlots;
    }

    const KeyDef* slots_[kSlots] = {};
};

const KeyDef* FindKey(std::string_view name) {
    // Every key is bracketed: most other text is told apart by its first character.
    if (name.size() < 3 || name.front() != '[' || name.back() != ']') {
        return nullptr;
    }
    static const KeyIndex index;
    return index.Find(name);
}

// A value that is the unset mark as the writer would write it (line breaks inside a value
// dropped): "#" with nothing else but carriage returns and line feeds.
bool IsUnsetValue(std::string_view value) {
    const std::size_t mark = value.find(kUnsetText.front());
    if (mark == std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i != mark && value[i] != '\r' && value[i] != '\n') {
            return false;
        }
    }
    return true;
}

void ApplyLine(TestConfig& config, ConfigScan& scan, std::string_view line) {
    if (!line.empty() && line[0] == '-') {
        return;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    const KeyDef* found = FindKey(std::string_view(line.data(), equals));
    const std::string_view value(line.data() + equals + 1, line.size() - equals - 1);
    // A value that is the unset mark but for a carriage return is the unset mark, or a
    // write and a read would turn it into one.
    if (found == nullptr || IsUnsetValue(value)) {
        return;
    }
    const KeyDef& def = *found;
    switch (def.kind) {
    case KeyKind::Integer:
        config.*def.intField = LeadingDecimal(value);
        break;
    case KeyKind::Text:
        config.*def.textField = value;
        break;
    case KeyKind::Password:
        scan.optPassword.emplace(value);
        break;
    }
}

// Reads the file's bytes line by line into config (when given) up to a line "END" or the
// end, and says whether the file was closed by an end line.
ConfigScan ScanConfigText(std::string_view bytes, TestConfig* config) {
    ConfigScan scan;
    for (std::size_t at = 0; at < bytes.size();) {
        const Piece piece = PieceAt(bytes, at);
        at = piece.next;
        const bool endLine = IsEndLine(piece.line);
        if (endLine) {
            scan.bEndSeen = true;
        }
        if (config != nullptr) {
            ApplyLine(*config, scan, piece.line);
        }
        if (endLine && piece.line.size() == 3) { // "END" itself
            break;
        }
    }
    return scan;
}

// A file's bytes: all of them, or those before a read error and the system's text of it.
struct FileBytes {
    std::string bytes;
    std::string strReadError;
};

FileBytes ReadAllOf(std::FILE* file) {
    constexpr std::size_t kBlockBytes = 64 * 1024;
    FileBytes read;
    std::size_t got = kBlockBytes;
    while (got == kBlockBytes) {
        const std::size_t had = read.bytes.size();
        read.bytes.resize(had + kBlockBytes);
        got = std::fread(read.bytes.data() + had, 1, kBlockBytes, file);
        read.bytes.resize(had + got);
    }
    if (std::ferror(file)) {
        read.strReadError = std::strerror(errno);
    }
    return read;
}

// Why bytes that were read through must not be used; empty when they are whole. The end
// line counts when it came before a read error.
std::string DamageOf(std::string_view bytes, const ConfigScan& scan, const std::string& readError) {
    if (scan.bEndSeen) {
        return "";
    }
    if (!readError.empty()) {
        return readError;
    }
    return bytes.empty() ? "the file is empty" : "no END line";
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
    const FileBytes read = ReadAllOf(opened.file.get());
    return DamageOf(read.bytes, ScanConfigText(read.bytes, nullptr), read.strReadError);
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
void AppendOnOneLine(std::string& text, std::string_view value) {
    while (!value.empty()) {
        // The first carriage return or line feed (memchr, not a character loop: values of
        // a thousand characters are common in damaged files).
        std::size_t lineBreak = value.size();
        for (const char c : {'\r', '\n'}) {
            if (const void* at = std::memchr(value.data(), c, lineBreak)) {
                lineBreak = static_cast<std::size_t>(static_cast<const char*>(at) - value.data());
            }
        }
        text.append(value.substr(0, lineBreak));
        if (lineBreak == value.size()) {
            return;
        }
        value.remove_prefix(lineBreak + 1);
    }
}

void AppendNumber(std::string& text, int value) {
    char digits[16];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    text.append(digits, end);
}

// The written file's fixed text around the values, made once: for each written key (in
// the order of its section, then of the table), the text from the end of the value before
// it (that line's end, the banner of a new section) up to and including its '='.
struct RenderStep {
    std::string before;
    const KeyDef* key;
};
struct RenderPlan {
    std::vector<RenderStep> steps;
    std::string afterLast; // the last value's line end (and banners of sections without keys)
};

const RenderPlan& ConfigRenderPlan() {
    static const RenderPlan plan = [] {
        RenderPlan made;
        std::string before;
        for (int section = 0; section < kSectionCount; ++section) {
            for (const std::string_view banner :
                 {kBannerRule, kSectionTitles[section], kBannerRule}) {
                before += banner;
                before += "\r\n";
            }
            for (const KeyDef& def : kKeys) {
                if (def.section == section) {
                    before += def.name;
                    before += '=';
                    made.steps.push_back({std::move(before), &def});
                    before = "\r\n";
                }
            }
        }
        made.afterLast = std::move(before);
        return made;
    }();
    return plan;
}

std::string RenderConfig(const TestConfig& config) {
    const RenderPlan& plan = ConfigRenderPlan();
    std::string text;
    // The default file is about 2.6 KB: one allocation for most.
    text.reserve(4096);
    for (const RenderStep& step : plan.steps) {
        text += step.before;
        if (step.key->kind == KeyKind::Integer) {
            AppendNumber(text, config.*step.key->intField);
        } else {
            AppendOnOneLine(text, config.*step.key->textField);
        }
    }
    text += plan.afterLast;
    // A station set to the per-node reference variant has to stay on it across a restart;
    // 0 (the default) is left out, so a default file keeps its bytes.
    if (config.nSIGNATURE != 0) {
        text += "[SIGNATURE]=";
        AppendNumber(text, config.nSIGNATURE);
        text += "\r\n";
    }
    text += kClosingLine;
    text += "\r\n";
    return text;
}

// The record with every key's default, made once.
const TestConfig& DefaultRecord() {
    static const TestConfig defaults = [] {
        TestConfig made;
        for (const KeyDef& def : kKeys) {
            if (def.kind == KeyKind::Integer) {
                made.*def.intField = def.intDefault;
            } else {
                made.*def.textField = def.textDefault;
            }
        }
        return made;
    }();
    return defaults;
}

} // namespace

int LeadingDecimal(std::string_view text) {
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
    // Every field of the record belongs to a key: the default record is all of them.
    ext_stConfig = DefaultRecord();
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
    std::string text(2 * std::size_t{length}, '0');
    for (unsigned i = 0; i < length; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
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

namespace {

// Reads a file's bytes into ext_stConfig: taken whole or not at all, a damaged file leaves
// the record as it was. readError: why the bytes end early (a read error), or empty.
void ReadConfigText(std::string_view bytes, const std::string& readError) {
    TestConfig read = ext_stConfig;
    const ConfigScan scan = ScanConfigText(bytes, &read);
    if (const std::string damage = DamageOf(bytes, scan, readError); !damage.empty()) {
        ReportDamage(damage);
        return;
    }
    configDamage.clear();
    // The digest is of the whole file: unknown when a read error came after its end line.
    SetConfigDigest(readError.empty() ? Sha256Of(bytes) : std::string());
    if (scan.optPassword) {
        StorePassword(read, *scan.optPassword);
    }
    ClampValues(read);
    ext_stConfig = std::move(read);
    if (configReadHook != nullptr) {
        configReadHook();
    }
}

} // namespace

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
    // Read once, whole: the record comes from the bytes up to the end line, the digest from
    // all of them.
    const FileBytes read = ReadAllOf(opened.file.get());
    ReadConfigText(read.bytes, read.strReadError);
}

void ReadConfigBytes(std::string_view bytes) {
    ReadConfigText(bytes, {});
}

std::string RenderConfigText() {
    return RenderConfig(ext_stConfig);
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
