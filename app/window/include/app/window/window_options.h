// The station window's command line:
//   KovAutoTool [--dir DIR] [--port INSTANCE] [--socket NAME] [--tile I/N] [--autostart]
// --dir: the station folder, both program folder and working folder (as kovrun's --dir);
// --port: the one controller the station sees (its instance text; [PORT] of Line.ini when
// absent); --socket: the socket's name, shown in the caption with the port; --tile: the window
// covers tile I (1-based) of N tiles of the screen instead of the whole screen (kovline starts
// one window per socket this way); --autostart: every controller that arrives starts its run. Plain
// C++, so that the parser is tested without a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct WindowOptions {
    std::optional<std::string> strDir;
    std::optional<std::string> strPort;
    std::optional<std::string> strSocket;
    int nTile = 0;  // 1-based; 0: the whole screen
    int nTiles = 0; // how many tiles share the screen
    bool bAutoStart = false;
    bool bHelp = false;
};

// Parses the arguments after the program name (Qt's own options already taken out); on a
// bad argument returns nothing and sets error to the reason.
std::optional<WindowOptions> ParseWindowOptions(const std::vector<std::string>& args,
                                                std::string& error);

const char* WindowUsage();

// The caption's addition naming the socket and its port ("S2 (port 1-2.3:1.0)"); empty when
// neither is given.
std::string SocketCaption(const std::optional<std::string>& socket, const std::string& port);

struct ScreenTile {
    int nX = 0;
    int nY = 0;
    int nWidth = 0;
    int nHeight = 0;
};

// Tile index (1-based) of count tiles laid out on a screen of width x height: as many columns
// as the square root of count rounded up, as many rows as needed, left to right, then down.
ScreenTile TileOfScreen(int index, int count, int width, int height);
