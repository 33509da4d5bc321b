// Configs/Sockets.ini: the sockets of one station PC, in the configuration's style (KEY=value
// lines, CR LF, END):
//
//     [S1]=1-2.1:1.0 /srv/line/socket1
//     [S2]=1-2.2:1.0 socket2
//     [AUTOSTART]=1
//     END
//
// Each socket line names the port's instance text (no blanks in it) and the socket's station
// folder (the rest of the line); a relative folder is taken from the line's folder: the folder
// that holds Configs/ when the file is in a Configs/ folder, else the file's own folder.
// [AUTOSTART]=1: every socket starts its run when its controller arrives. Plain C++.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct LineSocket {
    std::string strName;     // "S1"
    std::string strInstance; // the port
    std::filesystem::path folder;
};

struct SocketsFile {
    std::vector<LineSocket> vecSockets; // in the file's order
    bool bAutoStart = false;
};

// The file's content; nothing with error set when it is not a whole, sound list: no END, a line
// that is not [KEY]=value, a socket without a port or a folder, a name, port or folder named
// twice (two stations on one port or in one folder would take each other's panels and
// records), no socket at all. lineFolder resolves relative folders.
std::optional<SocketsFile> ParseSocketsFile(std::string_view content,
                                            const std::filesystem::path& lineFolder,
                                            std::string& error);

// Reads the file; its relative folders are taken as the header says. The folders must exist.
std::optional<SocketsFile> ReadSocketsFile(const std::filesystem::path& file, std::string& error);
