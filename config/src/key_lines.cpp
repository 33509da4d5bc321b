/*
 * Splits a text into lines in one pass and hands each key line to the callback as it is met; no
 * keys are remembered, so repeats reach the callback too.
 */
#include "config/key_lines.h"

#include <algorithm>

std::string TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

KeyLinesWalk WalkKeyLines(std::string_view text, const std::function<bool(const KeyLine&)>& onKey) {
    KeyLinesWalk walk;
    int number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Without a final line feed, find gives npos and min turns it into the text's size, so the
        // last line is still read.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        // TrimBlanks leaves a carriage return in place, so "END\r" would not match END without
        // this.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed[0] == '-') {
            continue;
        }
        if (trimmed == "END") {
            walk.bEndSeen = true;
            return walk;
        }
        // The first "]=" splits the line: "[A]=b]=c" gives close 2, key "[A]" and value "b]=c".
        const std::size_t close = trimmed.find("]=");
        if (trimmed[0] != '[' || close == std::string::npos) {
            walk.strBadLine = "line " + std::to_string(number) + " is not a [KEY]=value line";
            return walk;
        }
        KeyLine keyLine;
        keyLine.nNumber = number;
        keyLine.strKey = trimmed.substr(0, close + 1);
        keyLine.strValue = TrimBlanks(std::string_view(trimmed).substr(close + 2));
        if (!onKey(keyLine)) {
            walk.bStopped = true;
            return walk;
        }
    }
    return walk;
}
