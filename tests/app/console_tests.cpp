// kovrun's arguments, its JSON report and the console panel's rows.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/console_operator.h"
#include "app/kovrun_options.h"
#include "app/kovrun_report.h"
#include "config/test_config.h"
#include "sequencing/step_list.h"
#include "station_model/run_state.h"

namespace {

TEST(KovrunOptions, DefaultsAndEveryOption) {
    std::string error;
    const auto defaults = ParseKovrunOptions({}, error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->strDir, ".");
    EXPECT_EQ(defaults->nRuns, 1);
    EXPECT_EQ(defaults->nWaitDeviceSeconds, 10);
    EXPECT_FALSE(defaults->strBarcode);
    EXPECT_FALSE(defaults->strJsonFile);

    const auto all =
        ParseKovrunOptions({"--dir", "/tmp/st", "--runs", "3", "--barcode", "SN 1", "--wait-device",
                            "0", "--json", "r.json", "--run-timeout", "30"},
                           error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->strDir, "/tmp/st");
    EXPECT_EQ(all->nRuns, 3);
    EXPECT_EQ(all->strBarcode, "SN 1");
    EXPECT_EQ(all->nWaitDeviceSeconds, 0);
    EXPECT_EQ(all->strJsonFile, "r.json");
    EXPECT_EQ(all->nRunTimeoutSeconds, 30);
}

TEST(KovrunOptions, RefusesBadArguments) {
    const std::vector<std::vector<std::string>> bad = {{"--runs", "0"},
                                                       {"--runs", "2x"},
                                                       {"--runs"},
                                                       {"--wait-device", "-1"},
                                                       {"--dir", ""},
                                                       {"extra"},
                                                       {"--json", ""},
                                                       {"--barcode", std::string(25, 'A')},
                                                       {"--run-timeout", "0"}};
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(ParseKovrunOptions(args, error)) << args.front();
        EXPECT_FALSE(error.empty()) << args.front();
    }
    std::string error;
    EXPECT_TRUE(ParseKovrunOptions({"--barcode", std::string(24, 'A')}, error));
}

TEST(KovrunReport, EscapesTextsAndListsEveryRun) {
    KovrunRunRecord run;
    run.nIndex = 1;
    run.strLabel = "NG";
    run.bOk = false;
    run.dwStartTime = 4294967000u;
    run.dwEndTime = 500u; // the millisecond clock wrapped during the run
    run.strLogPath = "/log/a\"b.csv";
    run.vecRows = {{4, "Check FW Version", "NG", "a != b\\c\r\n"}};
    const std::string json = FormatKovrunReport({run}, 1);
    EXPECT_NE(json.find("\"exit_code\": 1"), std::string::npos);
    EXPECT_NE(json.find("\"total\": \"NG\""), std::string::npos);
    EXPECT_NE(json.find("\"duration_ms\": 796"), std::string::npos) << json;
    EXPECT_NE(json.find("\"log\": \"/log/a\\\"b.csv\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"comment\": \"a != b\\\\c\\r\\n\""), std::string::npos) << json;
    EXPECT_EQ(JsonString(std::string("\x01", 1)), "\"\\u0001\"");
    EXPECT_NE(FormatKovrunReport({}, 2).find("\"runs\": []"), std::string::npos);
}

TEST(ConsoleRows, FollowTheStepListAndKeepTheCommentOfAnOkRow) {
    SetConfigDefaults();
    ext_stConfig.nBARCODE = 1;
    ext_stConfig.nCHECKFWVER = 1;
    BuildTestStepList();
    TestResults.Fill(-1);
    TestComments.Clear();
    TestComments[ENUM_TEST_STEP_TEST_BARCODE] = "Skipped..";
    auto rows = CurrentStepRows({});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (ConsoleStepRow{0, "Check Barcode", "", "Skipped.."}));
    TestResults[ENUM_TEST_STEP_TEST_BARCODE] = 0;
    TestComments[ENUM_TEST_STEP_TEST_BARCODE] = "new";
    TestResults[ENUM_TEST_STEP_TEST_CHECK_FWVER] = 1;
    TestComments[ENUM_TEST_STEP_TEST_CHECK_FWVER] = "a != b";
    rows = CurrentStepRows(rows);
    EXPECT_EQ(rows[0], (ConsoleStepRow{0, "Check Barcode", "OK", "Skipped.."}));
    EXPECT_EQ(rows[1], (ConsoleStepRow{4, "Check FW Version", "NG", "a != b"}));
    EXPECT_EQ(FormatStepRow(1, rows[1]), "  1  Check FW Version           NG    a != b");
}

TEST(ConsolePanel, PlainProgressLinesWhenNotATerminal) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ConsolePanel panel(out, false);
    panel.SetProgress(14);
    panel.SetProgress(14);
    panel.SetProgress(28);
    std::string verdict;
    panel.SetVerdictObserver([&verdict](const std::string& text) { verdict = text; });
    panel.SetStatusLabel("OK", {0, 70, 0}, 30);
    EXPECT_TRUE(verdict.empty()) << "a caption is not a verdict";
    panel.SetStatusLabel("NG", {255, 0, 0}, 50);
    EXPECT_EQ(verdict, "NG");
    std::rewind(out);
    char buffer[512] = {};
    const std::size_t read = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, read),
              "[progress] 14%\n[progress] 28%\n[status] OK\n[status] NG\n");
}

} // namespace
