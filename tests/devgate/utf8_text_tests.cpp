// The UTF-8 decoder behind the wide device strings: a broken sequence gives U+FFFD and moves
// one byte, a forbidden one (overlong, surrogate, past U+10FFFF) is skipped whole as U+FFFD.
// The encoder behind the hidraw bus's device strings: the shortest form at every length, and
// U+FFFD for what UTF-8 cannot carry.
#include "utf8_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using devgate::AppendUtf8;
using devgate::NextCodePoint;

struct DecodeCase {
    const char* name;
    std::string utf8;
    std::vector<char32_t> points;
};

// Found by argument lookup from GoogleTest, so a failing row prints its name rather than its raw
// bytes.
void PrintTo(const DecodeCase& value, std::ostream* out) {
    *out << value.name;
}

// The loop has no step of its own: NextCodePoint moves the offset, and it must move at least one
// byte per call or this would never end.
std::vector<char32_t> Decode(const std::string& utf8) {
    std::vector<char32_t> points;
    for (std::size_t at = 0; at < utf8.size();)
        points.push_back(NextCodePoint(utf8, at));
    return points;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesTheCodePoints) {
    EXPECT_EQ(Decode(GetParam().utf8), GetParam().points);
}

// "A\xED\x84" gives two U+FFFD, one for the cut lead and one for the stray byte after it, while
// the complete surrogate "\xED\xA0\x80" gives just one. Some literals are split before "A" because
// a hexadecimal escape takes in every hex digit that follows: "\x80A" would be a single escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeTest,
    ::testing::Values(DecodeCase{"EveryLength",
                                 "A\xC3\xA9\xED\x84\xB0\xF0\x9F\x98\x80",
                                 {U'A', 0xE9, 0xD130, 0x1F600}},
                      DecodeCase{"LoneContinuation",
                                 "\x80"
                                 "A",
                                 {0xFFFD, U'A'}},
                      DecodeCase{"CutAtTheEnd", "A\xED\x84", {U'A', 0xFFFD, 0xFFFD}},
                      DecodeCase{"BrokenBySomethingElse",
                                 "\xED"
                                 "AB",
                                 {0xFFFD, U'A', U'B'}},
                      DecodeCase{"Overlong",
                                 "\xC0\xAF"
                                 "A",
                                 {0xFFFD, U'A'}},
                      DecodeCase{"Surrogate",
                                 "\xED\xA0\x80"
                                 "A",
                                 {0xFFFD, U'A'}},
                      DecodeCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80", {0xFFFD}},
                      DecodeCase{"NoSuchLead",
                                 "\xFF"
                                 "A",
                                 {0xFFFD, U'A'}}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

struct EncodeCase {
    const char* name;
    char32_t point;
    std::string utf8;
};

void PrintTo(const EncodeCase& value, std::ostream* out) {
    *out << value.name;
}

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesTheShortestForm) {
    std::string out = "x"; // appended to, never replaced
    AppendUtf8(out, GetParam().point);
    EXPECT_EQ(out, "x" + GetParam().utf8);
    // What the encoder writes, the decoder reads back whole.
    std::size_t at = 1;
    // Reading starts at 1, past the "x". The offset must then stand at the end, so the decoder
    // used up exactly the bytes that were written.
    const char32_t back = NextCodePoint(out, at);
    EXPECT_EQ(at, out.size());
    // Surrogates and values past U+10FFFF were written as U+FFFD, so that is what comes back;
    // every other point must return unchanged.
    EXPECT_EQ(back, GetParam().point > 0x10FFFF ||
                            (GetParam().point >= 0xD800 && GetParam().point <= 0xDFFF)
                        ? char32_t{0xFFFD}
                        : GetParam().point);
}

// The rows sit on both sides of each change of length: 0x7F takes one byte, while 0x80 takes two,
// its bits split as 00010 and 000000 to give C2 80. The surrogate range is tested at both ends and
// just outside them. Nul is built by count, since a string made from the literal "\0" would be
// empty.
INSTANTIATE_TEST_SUITE_P(
    CodePoints, EncodeTest,
    ::testing::Values(EncodeCase{"Nul", 0x0, std::string(1, '\0')},
                      EncodeCase{"LastOneByte", 0x7F, "\x7F"},
                      EncodeCase{"FirstTwoBytes", 0x80, "\xC2\x80"},
                      EncodeCase{"LastTwoBytes", 0x7FF, "\xDF\xBF"},
                      EncodeCase{"FirstThreeBytes", 0x800, "\xE0\xA0\x80"},
                      EncodeCase{"BeforeTheSurrogates", 0xD7FF, "\xED\x9F\xBF"},
                      EncodeCase{"FirstSurrogate", 0xD800, "\xEF\xBF\xBD"},
                      EncodeCase{"LastSurrogate", 0xDFFF, "\xEF\xBF\xBD"},
                      EncodeCase{"AfterTheSurrogates", 0xE000, "\xEE\x80\x80"},
                      EncodeCase{"LastThreeBytes", 0xFFFF, "\xEF\xBF\xBF"},
                      EncodeCase{"FirstFourBytes", 0x10000, "\xF0\x90\x80\x80"},
                      EncodeCase{"LastCodePoint", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
                      EncodeCase{"PastTheLastCodePoint", 0x110000, "\xEF\xBF\xBD"},
                      EncodeCase{"FarPastTheLastCodePoint", 0xFFFFFFFF, "\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<EncodeCase>& param) { return param.param.name; });

} // namespace
