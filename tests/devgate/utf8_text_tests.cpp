// The UTF-8 decoder behind the wide device strings: a broken sequence gives U+FFFD and moves
// one byte, a forbidden one (overlong, surrogate, past U+10FFFF) is skipped whole as U+FFFD.
#include "utf8_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using devgate::NextCodePoint;

struct DecodeCase {
    const char* name;
    std::string utf8;
    std::vector<char32_t> points;
};

void PrintTo(const DecodeCase& value, std::ostream* out) {
    *out << value.name;
}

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

} // namespace
