/*
 * Turns the command line into a KovrunOptions, or into one error text for the first argument that
 * does not fit. ParseKovrunOptions walks the arguments once from left to right, and ParseCount
 * checks the numeric ones. An option given twice keeps its last value.
 */
#include "app/kovrun_options.h"

#include <charconv>

#include "sequencing/station_steps/station_steps.h"

namespace {

// Takes the whole text or nothing: "12x", "+5", " 5", an empty text and a number too large for int
// all fail. On failure value is untouched, so the option keeps its default.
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

} // namespace

const char* KovrunUsage() {
    return "usage: kovrun [--dir DIR] [--runs N] [--barcode TEXT] [--wait-device SECONDS]\n"
           "              [--json FILE] [--run-timeout SECONDS] [--port INSTANCE]\n"
           "              [--autostart] [--verbose]\n";
}

// Expects the arguments without the program name. Help does not end the walk, so a bad argument
// after --help is still an error.
std::optional<KovrunOptions> ParseKovrunOptions(const std::vector<std::string>& args,
                                                std::string& error) {
    KovrunOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.bHelp = true;
            continue;
        }
        if (arg == "--verbose") {
            options.bVerbose = true;
            continue;
        }
        if (arg == "--autostart") {
            options.bAutoStart = true;
            continue;
        }
        // Names are checked before values, so an unknown last argument is reported as unknown. It
        // also leaves --run-timeout as the one name that can reach the final else; a new option
        // with a value needs an entry here and a branch below.
        if (arg != "--dir" && arg != "--runs" && arg != "--barcode" && arg != "--wait-device" &&
            arg != "--json" && arg != "--run-timeout" && arg != "--port") {
            error = "unknown argument: " + arg;
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        // The next argument is taken as it stands, even if it looks like an option: "--dir
        // --verbose" names a folder "--verbose".
        const std::string& value = args[++i];
        if (arg == "--dir") {
            if (value.empty()) {
                error = "--dir needs a folder";
                return std::nullopt;
            }
            options.strDir = value;
        } else if (arg == "--runs") {
            if (!ParseCount(value, 1, options.nRuns)) {
                error = "--runs needs a whole number of 1 or more: " + value;
                return std::nullopt;
            }
        } else if (arg == "--barcode") {
            // The barcode dialog refuses 25 characters or more.
            if (value.size() > kMaxBarcodeLength) {
                error = "--barcode takes at most 24 characters";
                return std::nullopt;
            }
            options.strBarcode = value;
        } else if (arg == "--wait-device") {
            if (!ParseCount(value, 0, options.nWaitDeviceSeconds)) {
                error = "--wait-device needs a whole number of seconds: " + value;
                return std::nullopt;
            }
        } else if (arg == "--json") {
            if (value.empty()) {
                error = "--json needs a file";
                return std::nullopt;
            }
            options.strJsonFile = value;
        } else if (arg == "--port") {
            // Finds nothing in an empty text as well as in one of blanks and tabs.
            if (value.find_first_not_of(" \t") == std::string::npos) {
                error = "--port needs a port's instance text";
                return std::nullopt;
            }
            options.strPort = value;
        } else {
            if (!ParseCount(value, 1, options.nRunTimeoutSeconds)) {
                error = "--run-timeout needs a whole number of seconds: " + value;
                return std::nullopt;
            }
        }
    }
    return options;
}
