/*
 * Feeds short texts to WalkKeyLines and compares what its callback received and what the returned
 * walk says. Walk is the helper between them: it turns each KeyLine into one "number key value"
 * string, so a whole walk can be compared as a vector. The table covers texts walked to END, to
 * the first bad line or to the end of the text; the last test covers a walk the callback ends.
 */
#include "config/key_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Walked {
    KeyLinesWalk walk;
    std::vector<std::string> lines; // "number key value" per key line
};

// The callback's result decides whether the walk goes on. A negative stopAfter never stops it;
// with 2, the callback returns false once the second line is stored.
Walked Walk(std::string_view text, int stopAfter = -1) {
    Walked walked;
    walked.walk = WalkKeyLines(text, [&](const KeyLine& line) {
        walked.lines.push_back(std::to_string(line.nNumber) + " " + line.strKey + " " +
                               line.strValue);
        return stopAfter < 0 || static_cast<int>(walked.lines.size()) < stopAfter;
    });
    return walked;
}

TEST(KeyLines, WalksKeyLinesAsTheLineFilesWriteThem) {
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<std::string> lines;
        bool bEndSeen;
        std::string badLine;
    };
    const std::vector<Case> cases = {
        {"CR LF, comments, blanks and empty lines",
         "-- line PC\r\n\r\n  [A]= one two \t\r\n\t[B]=\r\nEND\r\n",
         {"3 [A] one two", "4 [B] "},
         true,
         ""},
        {"nothing after END is read", "[A]=1\nEND\nnot a key line\n", {"1 [A] 1"}, true, ""},
        {"END with blanks around it closes", "[A]=1\n  END \t\n[B]=2\n", {"1 [A] 1"}, true, ""},
        {"no END", "[A]=1\n[B]=2", {"1 [A] 1", "2 [B] 2"}, false, ""},
        {"a value may hold ]= and =", "[A]=x]=y=z\nEND\n", {"1 [A] x]=y=z"}, true, ""},
        {"the first bad line is named by its number",
         "[A]=1\n\n-\nA=1\n[B]=2\nEND\n",
         {"1 [A] 1"},
         false,
         "line 4 is not a [KEY]=value line"},
        {"a key without its equals sign",
         "[A] =1\nEND\n",
         {},
         false,
         "line 1 is not a [KEY]=value line"},
        {"a lone CR is part of the line, not its end",
         "[A]=1\r[B]=2\nEND\n",
         {"1 [A] 1\r[B]=2"},
         true,
         ""},
        {"empty text", "", {}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Walked walked = Walk(c.text);
        EXPECT_EQ(walked.lines, c.lines);
        EXPECT_EQ(walked.walk.bEndSeen, c.bEndSeen);
        EXPECT_EQ(walked.walk.strBadLine, c.badLine);
        EXPECT_FALSE(walked.walk.bStopped);
    }
}

TEST(KeyLines, TheCallerStopsTheWalkBeforeALaterBadLineOrEnd) {
    // The bad third line would be reported if the walk went on, so the empty strBadLine shows that
    // nothing after the stop was judged.
    const Walked walked = Walk("[A]=1\n[B]=2\nbad\nEND\n", 2);
    EXPECT_EQ(walked.lines, (std::vector<std::string>{"1 [A] 1", "2 [B] 2"}));
    EXPECT_TRUE(walked.walk.bStopped);
    EXPECT_FALSE(walked.walk.bEndSeen);
    EXPECT_TRUE(walked.walk.strBadLine.empty());
}

} // namespace
