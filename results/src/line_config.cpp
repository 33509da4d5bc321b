/*
 * Reads a station's Line.ini: its name, the line database's connection string, a port and a reset
 * wait. ReadLineConfig loads the file within a size limit and ParseLineConfig interprets it.
 * Problems do not come back as errors but as messages in the returned configuration, which always
 * has a station name. The line database is switched on by bLineDb, set at one place after every
 * check has passed; any other way out leaves it unset, with results kept locally.
 */
#include "results/line_config.h"

#include "config/key_lines.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace {

constexpr std::size_t kLargestFile = 64 * 1024;

// Each key Line.ini knows may be given once: a second one is a damaged file, whichever key.
constexpr std::array<std::string_view, 4> kKnownKeys = {"[STATION]", "[RESULTS_DB]", "[PORT]",
                                                        "[RESET_SETTLE_MS]"};

// Starts from a fresh configuration, so nothing read before the damage survives, not even a
// station name given in the file; the host's name takes its place.
LineConfig Damaged(const std::string& reason) {
    LineConfig config;
    config.strStation = HostStationName();
    config.vecMessages.push_back("Line.ini damaged: " + reason +
                                 "; results go to the local store only");
    return config;
}

} // namespace

bool ParseConnInfo(const std::string& text, ConnOptions& out, std::string& error) {
    out.clear();
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &message);
    if (options == nullptr) {
        error = message != nullptr ? message : "out of memory";
        // libpq ends its messages with a newline, which would break the sentence the caller puts
        // this text into.
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
            error.pop_back();
        }
        PQfreemem(message);
        return false;
    }
    // The array ends at a null keyword and lists each option libpq knows; those the string does
    // not mention have a null value and are left out.
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val != nullptr) {
            out.emplace_back(option->keyword, option->val);
        }
    }
    PQconninfoFree(options);
    return true;
}

// Goes by the key alone, so a password given with an empty value counts as well.
bool HasPassword(const ConnOptions& options) {
    for (const auto& [key, value] : options) {
        if (key == "password") {
            return true;
        }
    }
    return false;
}

std::string HostStationName() {
    // Zero-filled and one byte longer than the length passed, so the name ends in a NUL even if
    // gethostname cuts it short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "station";
    }
    return name;
}

LineConfig ParseLineConfig(std::string_view content) {
    // libpq reads a connection string up to its first NUL: what follows would be dropped
    // unseen, leaving a string that means something else.
    if (content.find('\0') != std::string_view::npos) {
        return Damaged("holds a NUL byte");
    }
    // A UTF-8 byte order mark, as some editors write one (the main configuration takes it too).
    if (content.substr(0, 3) == "\xEF\xBB\xBF") {
        content.remove_prefix(3);
    }
    LineConfig config;
    std::array<bool, kKnownKeys.size()> seen{};
    std::vector<std::string> notes;
    std::string damage;
    // The callback returns false for one reason, a repeated key, and that stops the walk. Anything
    // else it dislikes becomes a note, and the reading goes on.
    const KeyLinesWalk walk = WalkKeyLines(content, [&](const KeyLine& line) {
        const std::string where = "line " + std::to_string(line.nNumber);
        const std::string& key = line.strKey;
        const std::string& value = line.strValue;
        const auto known = std::find(kKnownKeys.begin(), kKnownKeys.end(), key);
        if (known != kKnownKeys.end()) {
            bool& keySeen = seen[static_cast<std::size_t>(known - kKnownKeys.begin())];
            if (keySeen) {
                damage = where + " names " + key + " a second time";
                return false;
            }
            keySeen = true;
        }
        if (key == "[STATION]") {
            config.strStation = value;
        } else if (key == "[RESULTS_DB]") {
            config.strResultsDb = value;
        } else if (key == "[PORT]") {
            config.strPort = value;
        } else if (key == "[RESET_SETTLE_MS]") {
            int parsed = -1;
            const char* last = value.data() + value.size();
            const auto [ptr, ec] = std::from_chars(value.data(), last, parsed);
            // A key without a value leaves the wait at its default and is not worth a note.
            if (value.empty()) {
                return true;
            }
            // Testing ptr against last refuses trailing text: 250ms stops at the m. A number too
            // large for an int sets ec, and -5 parses but fails the range.
            if (ec != std::errc() || ptr != last || parsed < 0 || parsed > kLargestResetSettleMs) {
                notes.push_back("Line.ini " + where + ": [RESET_SETTLE_MS] needs 0 to " +
                                std::to_string(kLargestResetSettleMs) +
                                " milliseconds; the full firmware-reset wait is used");
                return true;
            }
            config.nResetSettleMs = parsed;
        } else {
            notes.push_back("Line.ini " + where + ": unknown key " + key + " ignored");
        }
        return true;
    });
    // Asked first, because a stopped walk has not reached the END line and would otherwise be
    // reported as lacking one.
    if (walk.bStopped) {
        return Damaged(damage);
    }
    if (!walk.strBadLine.empty()) {
        return Damaged(walk.strBadLine);
    }
    // A file cut short while being written or copied would lose its END line, so its remaining
    // values are not used.
    if (!walk.bEndSeen) {
        return Damaged("no END line");
    }
    if (config.strStation.empty()) {
        config.strStation = HostStationName();
    }
    // The notes go in before the connection checks, whose messages are added after them.
    config.vecMessages = std::move(notes);
    if (config.strResultsDb.empty()) {
        return config;
    }
    std::string error;
    if (!ParseConnInfo(config.strResultsDb, config.connOptions, error)) {
        config.connOptions.clear();
        config.vecMessages.push_back("Line.ini: [RESULTS_DB] is not a connection string (" + error +
                                     "); results go to the local store only");
        return config;
    }
    if (HasPassword(config.connOptions)) {
        config.connOptions.clear();
        config.vecMessages.push_back(kLinePasswordRefused);
        return config;
    }
    // Checked apart from the password so that the message can name the right key.
    for (const auto& [key, value] : config.connOptions) {
        if (key == "sslpassword") {
            config.connOptions.clear();
            config.vecMessages.push_back(kLineSslPasswordRefused);
            return config;
        }
    }
    for (const auto& [key, value] : config.connOptions) {
        // The database driver joins its options with ';': such a value cannot reach the
        // server as written. A configuration error, said once, not a server away.
        if (value.find(';') != std::string::npos) {
            // The message must be built before the clear: key refers into connOptions and would
            // dangle after it.
            const std::string refused = "Line.ini: [RESULTS_DB]: the value of " + key +
                                        " holds a ';', which the database driver cannot pass; "
                                        "results go to the local store only";
            config.connOptions.clear();
            config.vecMessages.push_back(refused);
            return config;
        }
    }
    config.bLineDb = true;
    return config;
}

LineConfig ReadLineConfig(const std::filesystem::path& workingFolder) {
    const std::filesystem::path path = workingFolder / "Configs" / "Line.ini";
    std::error_code error;
    // A missing file is a normal state, not damage: the defaults come back without a message.
    if (!std::filesystem::exists(path, error)) {
        LineConfig defaults;
        defaults.strStation = HostStationName();
        return defaults;
    }
    // Keeps folders and FIFOs out before the open; reading a FIFO could block.
    if (!std::filesystem::is_regular_file(path, error)) {
        return Damaged("not a file");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Damaged("cannot be read");
    }
    std::string content;
    // One byte more than allowed is asked for, so a file of exactly 65536 bytes passes while a
    // larger one shows itself by filling the extra byte.
    content.resize(kLargestFile + 1);
    file.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(file.gcount()));
    // A file shorter than the buffer sets the end and fail flags, which is expected here; bad
    // alone means a real read error.
    if (file.bad()) {
        return Damaged("cannot be read");
    }
    if (content.size() > kLargestFile) {
        return Damaged("larger than 64 KiB");
    }
    return ParseLineConfig(content);
}
