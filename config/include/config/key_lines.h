// The key-line text style of the line PC's own files (Configs/Line.ini, Configs/Sockets.ini):
//
//     -- a comment
//     [KEY]=value
//     END
//
// Lines end in LF or CR LF; blanks and tabs around a line and around a value do not count;
// an empty line or one starting with '-' is passed over; reading stops at a line "END". Any
// other line must be "[KEY]=value". What the keys mean, which may repeat and what a missing
// END costs is each file's own matter. Plain C++, no dependencies: kovline uses it too.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// One "[KEY]=value" line: its number in the text (from 1), the key with its brackets, the
// value without the blanks around it.
struct KeyLine {
    int nNumber = 0;
    std::string strKey;
    std::string strValue;
};

struct KeyLinesWalk {
    bool bEndSeen = false;  // a line "END" closed the text
    bool bStopped = false;  // the callback stopped the walk
    std::string strBadLine; // "line N is not a [KEY]=value line" for the first such line
};

// Calls onKey for every key line in order until END, the first line that is not a key
// line, or onKey returning false.
KeyLinesWalk WalkKeyLines(std::string_view text, const std::function<bool(const KeyLine&)>& onKey);

// text without the blanks and tabs at either end.
std::string TrimBlanks(std::string_view text);
