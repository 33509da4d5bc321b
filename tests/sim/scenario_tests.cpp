// Scenario files: every shipped one loads, bad ones are refused naming their key.
#include "scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sim_harness.h"

namespace {

// The text is a std::string because the nesting case is assembled at run time. Most keys include
// their quotes, so 'panel.x' cannot be satisfied by a longer path that merely starts the same way.
struct BadCase {
    const char* name;
    std::string json;
    const char* key; // the message names it
};

class ScenarioRejects : public ::testing::TestWithParam<BadCase> {};

TEST_P(ScenarioRejects, WithAMessageNamingTheKey) {
    kovsim::Scenario scenario;
    std::string error;
    EXPECT_FALSE(kovsim::ParseScenario(GetParam().json, scenario, error));
    EXPECT_NE(error.find(GetParam().key), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, ScenarioRejects,
    ::testing::Values(
        BadCase{"unknown_top", R"({"colour": 1})", "'colour'"},
        BadCase{"unknown_nested", R"({"usb": {"vid": 1, "speed": 2}})", "'usb.speed'"},
        BadCase{"wrong_type", R"({"panel": {"x": "20"}})", "'panel.x'"},
        BadCase{"wrong_type_bool", R"({"versions": {"two_chip": 1}})", "'versions.two_chip'"},
        BadCase{"fraction", R"({"faults": {"latency_us": 1.5}})", "'faults.latency_us'"},
        BadCase{"too_many_nodes", R"({"panel": {"x": 200, "y": 181}})", "'panel.x'"},
        BadCase{"map_length",
                R"({"panel": {"x": 2, "y": 2}, "frames": {"single": {"map": [1, 2, 3]}}})",
                "'frames.single.map'"},
        BadCase{"map_value", R"({"panel": {"x": 1, "y": 1}, "frames": {"diff": {"map": [40000]}}})",
                "'frames.diff.map[0]'"},
        BadCase{"line_past_panel", R"({"frames": {"single": {"rx": {"20": 5}}}})",
                "'frames.single.rx.20'"},
        BadCase{"unknown_mode", R"({"frames": {"quad": {}}})", "'frames.quad'"},
        BadCase{"ver1_length", R"({"versions": {"ver1": [1, 2, 3]}})", "'versions.ver1'"},
        BadCase{"byte_range", R"({"versions": {"boot": [1, 2, 3, 4, 5, 6, 7, 256]}})",
                "'versions.boot[7]'"},
        BadCase{"mode_text", R"({"mode": "boot"})", "'mode'"},
        BadCase{"mode_after_text", R"({"flash": {"mode_after": "boot"}})", "'flash.mode_after'"},
        BadCase{"event_shape", R"({"drawing": {"replies": [{"event": [1, 2]}]}})",
                "'drawing.replies[0].event'"},
        BadCase{"flash_size_zero", R"({"flash": {"size": 0}})", "'flash.size'"},
        BadCase{"flash_size_past_4gib", R"({"flash": {"size": 4294967297}})", "'flash.size'"},
        BadCase{"fail_without_command", R"({"flash": {"fail": [{"times": 2}]}})",
                "'flash.fail[0].command'"},
        BadCase{"not_json", R"({"usb": )", "not valid JSON: line 1, column 9: "},
        BadCase{"trailing_text", R"({"mode": "rom"} x)", "not valid JSON: line 1, column "},
        BadCase{"not_utf8", "{\"usb\": {\"instance\": \"SIM\xff\"}}", "not valid JSON"},
        BadCase{"duplicate", R"({"mode": "rom", "mode": "dfu"})", "member \"mode\" given twice"},
        BadCase{"duplicate_nested", R"({"usb": {"vid": 1, "pid": 2, "vid": 3}})",
                "member \"usb.vid\" given twice"},
        BadCase{"duplicate_in_list",
                R"({"drawing": {"replies": [{"repeat": 1}, {"repeat": 1, "repeat": 2}]}})",
                "member \"drawing.replies[1].repeat\" given twice"},
        // The first wrong key in the file is the one named, not the first in name order.
        BadCase{"first_in_file_order", R"({"zeta": 1, "alpha": 2})", "'zeta'"},
        BadCase{"too_deep",
                std::string(R"({"comment": )") + std::string(70, '[') + std::string(70, ']') + "}",
                "nesting deeper than 64 levels"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ScenarioReads, KeysOverrideDefaultsAndCommentsAreAccepted) {
    kovsim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(kovsim::ParseScenario(R"({
        "comment": "what it is for",
        "usb": {"vid": 4660, "pid": 16401, "instance": "X-2"},
        "mode": "dfu",
        "panel": {"x": 30, "y": 18, "x_master": 15, "params": [1, 2, 3, 4]},
        "frames": {"single": {"base": 100, "rx": {"29": -5}, "nodes": {"539": 9},
                              "unstable": [3], "zero_reads": 2}},
        "flash": {"fail": [{"command": 185, "times": 3}], "dump": "/tmp/x.bin", "size": 65536,
                  "versions_after": {"ver1": [1, 2, 3, 4, 5, 6, 7, 8]}},
        "faults": {"unplug_after": 10, "replug_ms": 500},
        "dongle": {"port": 12, "status": 65535, "noise_frames": true},
        "versions": {"ver_ex": null, "two_chip": true}
    })",
                                      scenario, error))
        << error;
    EXPECT_EQ(scenario.strComment, "what it is for");
    EXPECT_EQ(scenario.nVid, 4660);
    EXPECT_EQ(scenario.nPid, 16401);
    EXPECT_TRUE(scenario.bStartInDfu);
    // An explicit null removes the version altogether, which differs from leaving the key out and
    // keeping the default.
    EXPECT_FALSE(scenario.versions.byVerEx.has_value());
    EXPECT_TRUE(scenario.versions.bTwoChip);
    EXPECT_EQ(scenario.nX, 30);
    EXPECT_EQ(scenario.nXMaster, 15);
    // at() throws when the key is absent, so a missing entry fails the test and is not quietly
    // created as zero.
    EXPECT_EQ(scenario.frames.at("single").mapRxOffset.at(29), -5);
    EXPECT_EQ(scenario.frames.at("single").nZeroReads, 2);
    // The versions after an update start from the controller's own.
    ASSERT_TRUE(scenario.versionsAfter.has_value());
    EXPECT_EQ(scenario.versionsAfter->byVer1[0], 1);
    // Only ver1 is given under versions_after, so this value is inherited. In the text, flash
    // comes before versions, which shows that the inheritance does not depend on the order of the
    // keys.
    EXPECT_TRUE(scenario.versionsAfter->bTwoChip);
    EXPECT_EQ(scenario.vecFlashFail.at(0).nTimes, 3);
    EXPECT_EQ(scenario.nFlashBytes, 65536u);
    // Parsing a size into one scenario leaves the default for new ones as it was.
    EXPECT_EQ(kovsim::DefaultScenario().nFlashBytes, kovsim::kDefaultFlashBytes);
    EXPECT_EQ(*scenario.nReplugMs, 500);
    EXPECT_EQ(scenario.nDonglePort, 12);
    EXPECT_TRUE(scenario.bDongleNoise);
}

// A whole number may be written with a fraction or an exponent; a fraction is refused.
TEST(ScenarioReads, WholeNumbersInAnyNotation) {
    // For refused texts nX is only a filler and is not compared.
    struct Case {
        const char* json;
        bool bAccepted;
        int nX;
    };
    // 2e1 is exactly 20, while 2.05e1 is 20.5 and keeps a fraction. 1e400 is beyond the range of a
    // double, and 18446744073709551616 is 2 to the 64th, one more than an unsigned 64-bit number
    // holds.
    for (const Case& c :
         {Case{R"({"panel": {"x": 20.0}})", true, 20}, Case{R"({"panel": {"x": 2e1}})", true, 20},
          Case{R"({"panel": {"x": 2.05e1}})", false, 0},
          Case{R"({"panel": {"x": 1e400}})", false, 0},
          Case{R"({"panel": {"x": 18446744073709551616}})", false, 0}}) {
        // A fresh scenario for each case keeps a value accepted earlier from passing for the
        // result of this one.
        kovsim::Scenario scenario;
        std::string error;
        EXPECT_EQ(kovsim::ParseScenario(c.json, scenario, error), c.bAccepted)
            << c.json << ": " << error;
        if (c.bAccepted) {
            EXPECT_EQ(scenario.nX, c.nX) << c.json;
        } else {
            EXPECT_FALSE(error.empty()) << c.json;
        }
    }
}

TEST(ScenarioReads, EveryShippedScenarioLoadsAndSaysWhatItIsFor) {
    // The folder is found through SourceDir. If it does not exist, the directory iterator throws
    // and gtest reports a failure.
    const auto folder = std::filesystem::path(simtest::SourceDir()) / "sim" / "scenarios";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json")
            continue;
        kovsim::Scenario scenario;
        std::string error;
        EXPECT_TRUE(kovsim::LoadScenarioFile(entry.path().string(), scenario, error)) << error;
        // The comment key is optional to the parser, so this is what obliges each shipped file to
        // explain itself.
        EXPECT_FALSE(scenario.strComment.empty()) << entry.path();
        ++count;
    }
    // Without this, a folder holding no scenarios would pass, since the loop would check nothing.
    EXPECT_GT(count, 0);
}

} // namespace
