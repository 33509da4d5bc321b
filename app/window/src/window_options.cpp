/*
 * Turns the program's command line into a WindowOptions and works out a window's caption and place
 * on the screen. ParseWindowOptions walks the arguments once and stops at the first wrong one with
 * a message in error; ParseTile checks the I/N form for it, so tile numbers that get through are
 * already in range. SocketCaption and TileOfScreen keep no state and depend only on their
 * arguments.
 */
#include "app/window/window_options.h"

#include <charconv>
#include <cmath>

namespace {

bool ParseTile(const std::string& text, int& index, int& count) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    const char* begin = text.data();
    const char* middle = begin + slash;
    const char* end = begin + text.size();
    const auto first = std::from_chars(begin, middle, index);
    const auto second = std::from_chars(middle + 1, end, count);
    // Each number must fill its whole side of the slash: 2/4 passes, while 2/4x, /4, 5/4 and 0/4
    // fail. index and count may already be overwritten when this returns false.
    return first.ec == std::errc() && first.ptr == middle && second.ec == std::errc() &&
           second.ptr == end && count >= 1 && count <= 64 && index >= 1 && index <= count;
}

} // namespace

const char* WindowUsage() {
    return "usage: KovAutoTool [--dir DIR] [--port INSTANCE] [--socket NAME] [--tile I/N]\n"
           "                   [--autostart]\n";
}

std::optional<WindowOptions> ParseWindowOptions(const std::vector<std::string>& args,
                                                std::string& error) {
    WindowOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.bHelp = true;
            continue;
        }
        if (arg == "--autostart") {
            options.bAutoStart = true;
            continue;
        }
        if (arg != "--dir" && arg != "--port" && arg != "--socket" && arg != "--tile") {
            error = "unknown argument: " + arg;
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        // The next argument is taken as the value whatever it looks like, and the loop then moves
        // past it.
        const std::string& value = args[++i];
        if (value.find_first_not_of(" \t") == std::string::npos) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        if (arg == "--dir") {
            options.strDir = value;
        } else if (arg == "--port") {
            options.strPort = value;
        } else if (arg == "--socket") {
            options.strSocket = value;
        } else if (!ParseTile(value, options.nTile, options.nTiles)) {
            error = "--tile needs I/N with 1 <= I <= N <= 64: " + value;
            return std::nullopt;
        }
    }
    return options;
}

std::string SocketCaption(const std::optional<std::string>& socket, const std::string& port) {
    std::string caption = socket ? *socket : std::string();
    if (!port.empty()) {
        // Socket A with port P gives "A (port P)"; no socket gives "port P".
        caption += (caption.empty() ? "port " : " (port ") + port + (socket ? ")" : "");
    }
    return caption;
}

ScreenTile TileOfScreen(int index, int count, int width, int height) {
    if (count <= 1 || index < 1 || index > count) {
        return {0, 0, width, height};
    }
    // Five tiles give ceil(2.24) = 3 columns and (5 + 2) / 3 = 2 rows; on 1920 x 1080, tile 5
    // falls in column 1, row 1: at 640, 540 with size 640 x 540.
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const int rows = (count + columns - 1) / columns;
    const int column = (index - 1) % columns;
    const int row = (index - 1) / columns;
    const int tileWidth = width / columns;
    const int tileHeight = height / rows;
    return {column * tileWidth, row * tileHeight, tileWidth, tileHeight};
}
