// Which station folder the window uses when no --dir is given. Plain C++, tested without a
// window.
#pragma once

#include <string>

struct StationFolderChoice {
    std::string strFolder;   // the program folder (Configs/, Log/ inside it)
    bool bOwnFolder = false; // strFolder is the working folder too (the window enters it)
    std::string strNote;     // a line for the person starting the window; empty: nothing to say
    std::string strError;    // not empty: the window cannot start
};

// With Configs/ beside the program file, the program file's folder (the working folder stays
// the current folder). Otherwise, as for an installed program, $XDG_DATA_HOME/kovautotool/
// station ($HOME/.local/share when XDG_DATA_HOME is unset or not an absolute path), copied
// on first start from the template templateFolder (the package's share/kovautotool/station);
// it is then both program and working folder. xdgDataHome and home may be null.
StationFolderChoice ChooseStationFolder(const std::string& programFolder,
                                        const std::string& templateFolder, const char* xdgDataHome,
                                        const char* home);

// The template an installed program finds beside it: <prefix>/share/kovautotool/station for a
// program in <prefix>/bin.
std::string PackagedTemplateFolder(const std::string& programFolder);
