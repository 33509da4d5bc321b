/*
 * Turns the kovline command line into KovlineOptions, picks the worse of two exit codes and lays
 * out a round's results as a text table. Parsing walks the arguments once and judges how they
 * combine only after the walk, so the options and the file may come in any order. A refused
 * command line gives nullopt with the reason in error. The functions share no state, and the table
 * is returned as text rather than printed.
 */
#include "app/kovline/kovline_options.h"

#include <algorithm>
#include <charconv>

namespace {

// The whole text has to be the number: "3x" leaves ptr short of end, and empty or overflowing text
// sets ec. value is written only on success, so a refused argument leaves the caller's default as
// it was.
bool ParseCount(const std::string& text, int minimum, int& value) {
    int parsed = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
    if (ec != std::errc() || ptr != end || parsed < minimum) {
        return false;
    }
    value = parsed;
    return true;
}

// A barcode takes at most 24 characters, and "-S99-99999" follows the prefix.
constexpr std::size_t kLongestPrefix = 14;

// Orders exit codes by severity rather than by size, with every code outside 0 to 3, negative ones
// too, sharing the top rank.
int Rank(int code) {
    switch (code) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 3;
    default:
        return 4; // bad arguments or a crash: nothing of the socket is known
    }
}

} // namespace

const char* KovlineUsage() {
    return "usage: kovline FILE\n"
           "       kovline --console FILE [--runs N] [--barcode PREFIX] [--wait-device SECONDS]\n";
}

std::optional<KovlineOptions> ParseKovlineOptions(const std::vector<std::string>& args,
                                                  std::string& error) {
    KovlineOptions options;
    bool haveFile = false;
    bool consoleOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.bHelp = true;
            continue;
        }
        if (arg == "--console") {
            options.bConsole = true;
            continue;
        }
        if (arg == "--runs" || arg == "--barcode" || arg == "--wait-device") {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            // Steps past the value so that the loop does not read it as an argument of its own. It
            // is taken whatever it looks like: "--barcode --console" makes "--console" the prefix.
            const std::string& value = args[++i];
            consoleOnly = true;
            if (arg == "--runs" && !ParseCount(value, 1, options.nRuns)) {
                error = "--runs needs a whole number of 1 or more: " + value;
                return std::nullopt;
            }
            if (arg == "--wait-device" && !ParseCount(value, 0, options.nWaitDeviceSeconds)) {
                error = "--wait-device needs a whole number of seconds: " + value;
                return std::nullopt;
            }
            if (arg == "--barcode") {
                if (value.empty() || value.size() > kLongestPrefix) {
                    // The 14 is written out here and has to change together with kLongestPrefix.
                    error = "--barcode takes a prefix of 1 to 14 characters";
                    return std::nullopt;
                }
                options.strBarcodePrefix = value;
            }
            continue;
        }
        if (!arg.empty() && arg[0] == '-') {
            error = "unknown argument: " + arg;
            return std::nullopt;
        }
        if (haveFile) {
            error = "one sockets file only: " + arg;
            return std::nullopt;
        }
        options.strFile = arg;
        haveFile = true;
    }
    // Comes before the file check so that --help works alone; an unknown argument or a bad value
    // has already been refused in the loop.
    if (options.bHelp) {
        return options;
    }
    if (!haveFile) {
        error = "the sockets file is missing";
        return std::nullopt;
    }
    if (consoleOnly && !options.bConsole) {
        error = "--runs, --barcode and --wait-device go with --console";
        return std::nullopt;
    }
    return options;
}

// A tie keeps a: 2 and 3 give 3, while 64 and 139 both rank 4 and give 64.
int WorseExitCode(int a, int b) {
    return Rank(b) > Rank(a) ? b : a;
}

std::string FormatRoundTable(int round, const std::vector<RoundRow>& rows) {
    const std::vector<std::string> header{"Socket",  "Port",          "Barcode",
                                          "Verdict", "First NG step", "Log"};
    std::vector<std::vector<std::string>> cells{header};
    for (const RoundRow& row : rows) {
        // Each row needs exactly as many cells as the header, because widths is sized by the
        // header and indexed by column.
        cells.push_back({row.strSocket, row.strPort, row.strBarcode.empty() ? "-" : row.strBarcode,
                         row.strVerdict, row.strFirstNg.empty() ? "-" : row.strFirstNg,
                         row.strLog.empty() ? "-" : row.strLog});
    }
    std::vector<std::size_t> widths(header.size(), 0);
    // The header counts too, so the unsigned subtraction in the padding below cannot wrap. Sizes
    // are in bytes, not in displayed characters.
    for (const auto& line : cells) {
        for (std::size_t c = 0; c < line.size(); ++c) {
            widths[c] = std::max(widths[c], line[c].size());
        }
    }
    std::string out = "Round " + std::to_string(round) + "\n";
    for (const auto& line : cells) {
        std::string text = " ";
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += " " + line[c];
            // The last column gets no padding, which keeps trailing blanks off the lines.
            if (c + 1 < line.size()) {
                text += std::string(widths[c] - line[c].size(), ' ') + " ";
            }
        }
        out += text + "\n";
    }
    return out;
}
