// kovrun's arguments, its JSON report, the console panel's rows and its two streams.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/console_operator.h"
#include "app/kovrun_options.h"
#include "app/kovrun_report.h"
#include "config/test_config.h"
#include "sequencing/step_list.h"
#include "station_model/run_state.h"

namespace {

// Parses an empty list first to see the defaults alone, then a list whose values differ from those
// defaults, so an option that was read but not stored would show.
TEST(KovrunOptions, DefaultsAndEveryOption) {
    std::string error;
    const auto defaults = ParseKovrunOptions({}, error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->strDir, ".");
    EXPECT_EQ(defaults->nRuns, 1);
    EXPECT_EQ(defaults->nWaitDeviceSeconds, 10);
    EXPECT_FALSE(defaults->strBarcode);
    EXPECT_FALSE(defaults->strJsonFile);
    EXPECT_FALSE(defaults->bVerbose);
    EXPECT_FALSE(defaults->strPort);

    // The barcode has a space in it and must arrive whole. A device wait of 0 is valid, while -1
    // is refused in the next test, which puts the lower bound at 0.
    const auto all = ParseKovrunOptions({"--dir", "/tmp/st", "--runs", "3", "--barcode", "SN 1",
                                         "--wait-device", "0", "--json", "r.json", "--run-timeout",
                                         "30", "--port", "1-2.3:1.0", "--verbose"},
                                        error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->strDir, "/tmp/st");
    EXPECT_EQ(all->nRuns, 3);
    EXPECT_EQ(all->strBarcode, "SN 1");
    EXPECT_EQ(all->nWaitDeviceSeconds, 0);
    EXPECT_EQ(all->strJsonFile, "r.json");
    EXPECT_EQ(all->nRunTimeoutSeconds, 30);
    EXPECT_TRUE(all->bVerbose);
    EXPECT_EQ(all->strPort, "1-2.3:1.0");
}

TEST(KovrunOptions, RefusesBadArguments) {
    // Each row breaks one rule: a number out of range (0 runs, a wait of -1, a timeout of 0),
    // letters after a number, a value missing at the end of the list, an empty or blank text, a
    // word that is no option, or a barcode that is too long.
    const std::vector<std::vector<std::string>> bad = {{"--runs", "0"},
                                                       {"--runs", "2x"},
                                                       {"--runs"},
                                                       {"--wait-device", "-1"},
                                                       {"--dir", ""},
                                                       {"extra"},
                                                       {"--json", ""},
                                                       {"--barcode", std::string(25, 'A')},
                                                       {"--run-timeout", "0"},
                                                       {"--port", " "},
                                                       {"--port"}};
    for (const auto& args : bad) {
        // Declared anew for each row, so that a text left by one refusal cannot pass for the next
        // one's.
        std::string error;
        EXPECT_FALSE(ParseKovrunOptions(args, error)) << args.front();
        EXPECT_FALSE(error.empty()) << args.front();
    }
    std::string error;
    // Accepted at 24 characters and refused at 25 above, which fixes the length limit from both
    // sides.
    EXPECT_TRUE(ParseKovrunOptions({"--barcode", std::string(24, 'A')}, error));
}

TEST(KovrunReport, EscapesTextsAndListsEveryRun) {
    KovrunRunRecord run;
    run.nIndex = 1;
    run.strLabel = "NG";
    run.bOk = false;
    // The clock needs 296 ms to reach 4294967296 and runs 500 ms more after the wrap, so the
    // report must say 796. A subtraction in a wider type would give a negative number.
    run.dwStartTime = 4294967000u;
    run.dwEndTime = 500u; // the millisecond clock wrapped during the run
    run.strLogPath = "/log/a\"b.csv";
    // The comment holds a backslash, a CR and an LF, and the log path a quote, each of which JSON
    // wants escaped. The expected texts below double their backslashes once more for C++.
    run.vecRows = {{4, "Check FW Version", "NG", "a != b\\c\r\n"}};
    const std::string json = FormatKovrunReport({run}, 1);
    EXPECT_NE(json.find("\"exit_code\": 1"), std::string::npos);
    EXPECT_NE(json.find("\"total\": \"NG\""), std::string::npos);
    EXPECT_NE(json.find("\"duration_ms\": 796"), std::string::npos) << json;
    EXPECT_NE(json.find("\"log\": \"/log/a\\\"b.csv\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"comment\": \"a != b\\\\c\\r\\n\""), std::string::npos) << json;
    // A control character without a short escape must take the four-digit form.
    EXPECT_EQ(JsonString(std::string("\x01", 1)), "\"\\u0001\"");
    // Without runs the key is still there, with an empty array.
    EXPECT_NE(FormatKovrunReport({}, 2).find("\"runs\": []"), std::string::npos);
}

// The runs a kovrun keeps out of memory come back as they went in, texts of any bytes and
// empty ones included, and give the same report as the same runs held in memory.
TEST(KovrunReport, SpooledRunsComeBackWhole) {
    // Three unlike runs: one with the fields filled and a clock wrap, one with a very long comment
    // and a failed log, and one with little more than a label.
    std::vector<KovrunRunRecord> runs(3);
    runs[0].nIndex = 1;
    runs[0].strLabel = "OK";
    runs[0].bOk = true;
    runs[0].dwStartTime = 4294967000u;
    runs[0].dwEndTime = 500u;
    runs[0].nCycleMs = 7012;
    runs[0].strLogPath = "/log/one.csv";
    runs[0].strBarcode = "KOVPANEL0001";
    // The length is given because the text holds a NUL: a, NUL, b, CR and LF make 5 bytes. Built
    // from the bare literal, the string would stop after the a.
    runs[0].vecRows = {{0, "Check Barcode", "OK", ""}, {23, "", "", std::string("a\0b\r\n", 5)}};
    runs[1].nIndex = 2;
    runs[1].strLabel = "NG";
    runs[1].bLogFailed = true;
    // 70000 bytes do not fit a 16-bit length, whose top is 65535, so a spool that stored one would
    // bring this comment back cut. The byte 0xff is not valid UTF-8 either, which shows that texts
    // are stored as raw bytes.
    runs[1].vecRows = {{4, "Check FW Version", "NG", std::string(70000, '\xff')}};
    runs[2].nIndex = 3;
    runs[2].strLabel = "timeout"; // no rows, no cycle time
    KovrunRunSpool spool;
    for (const KovrunRunRecord& run : runs) {
        spool.Append(run);
    }
    EXPECT_EQ(spool.Count(), 3);
    // One run that is not OK is enough to make this false; here only the first is marked OK.
    EXPECT_FALSE(spool.AllOk());
    for (int pass = 0; pass < 2; ++pass) { // reading does not use the runs up
        std::vector<KovrunRunRecord> back;
        // Records are copied out, so the comparison below does not depend on how long the spool
        // keeps the one it passes.
        spool.ForEach([&](const KovrunRunRecord& run) { back.push_back(run); });
        // Must stop the test on a mismatch, since the loop below indexes both vectors by the size
        // of runs.
        ASSERT_EQ(back.size(), runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(back[i].nIndex, runs[i].nIndex);
            EXPECT_EQ(back[i].strLabel, runs[i].strLabel);
            EXPECT_EQ(back[i].bOk, runs[i].bOk);
            EXPECT_EQ(back[i].dwStartTime, runs[i].dwStartTime);
            EXPECT_EQ(back[i].dwEndTime, runs[i].dwEndTime);
            EXPECT_EQ(back[i].nCycleMs, runs[i].nCycleMs);
            EXPECT_EQ(back[i].strLogPath, runs[i].strLogPath);
            EXPECT_EQ(back[i].strBarcode, runs[i].strBarcode);
            EXPECT_EQ(back[i].bLogFailed, runs[i].bLogFailed);
            EXPECT_EQ(back[i].vecRows, runs[i].vecRows);
        }
    }
    // Comparing whole reports also covers the separators between runs and the escaping, which the
    // field checks above do not reach.
    EXPECT_EQ(FormatKovrunSpoolReport(spool, 1), FormatKovrunReport(runs, 1));
    EXPECT_NE(FormatKovrunReport(runs, 1).find("\"cycle_ms\": 7012"), std::string::npos);
    // A run without a cycle time gives null and not 0, so a reader can tell "not measured" from a
    // measured time.
    EXPECT_NE(FormatKovrunReport(runs, 1).find("\"cycle_ms\": null"), std::string::npos);

    KovrunRunSpool empty;
    // No runs at all does not count as success.
    EXPECT_FALSE(empty.AllOk());
    EXPECT_EQ(FormatKovrunSpoolReport(empty, 2), FormatKovrunReport({}, 2));
}

// A version text from the controller may hold any byte: the report is still JSON that a
// standard reader takes, and keeps well-formed UTF-8 as it is.
TEST(KovrunReport, StaysJsonWhateverBytesTheControllerSent) {
    struct Case {
        std::string comment; // as the step showed it
        QString read;        // as a JSON reader gets it back
    };
    // A byte that is not part of well-formed UTF-8 comes back as the character of the same number,
    // so 0xff reads as U+00FF and can still be recognised. The rows try bytes that cannot occur,
    // an encoded surrogate, an overlong form, a sequence cut short and a value past the last code
    // point. The final row is well formed and must come back unchanged.
    const std::vector<Case> cases = {
        {"KTC\xff\xfe_1.2 != KTC20_12.34", QString::fromUtf8("KTC\u00ff\u00fe_1.2 != KTC20_12.34")},
        {"\xed\xa0\x80 surrogate", QString::fromUtf8("\u00ed\u00a0\u0080 surrogate")},
        {"\xc0\xaf overlong", QString::fromUtf8("\u00c0\u00af overlong")},
        {"cut \xe2\x82", QString::fromUtf8("cut \u00e2\u0082")},
        {"\xf4\x90\x80\x80 past U+10FFFF",
         QString::fromUtf8("\u00f4\u0090\u0080\u0080 past U+10FFFF")},
        {"맑은 고딕 \xe2\x82\xac \xf0\x9f\x98\x80", QString::fromUtf8("맑은 고딕 € 😀")},
    };
    for (const Case& c : cases) {
        KovrunRunRecord run;
        run.nIndex = 1;
        run.strLabel = "NG";
        run.vecRows = {{4, "Check FW Version", "NG", c.comment}};
        QJsonParseError error;
        // Qt's parser judges the whole document, where a text search would miss broken syntax
        // elsewhere in it.
        const QJsonDocument report = QJsonDocument::fromJson(
            QByteArray::fromStdString(FormatKovrunReport({run}, 1)), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError)
            << c.comment << ": " << error.errorString().toStdString();
        // The path leads to the first row of the first run, the only ones this report has.
        const QJsonValue comment = report.object()["runs"]
                                       .toArray()[0]
                                       .toObject()["steps"]
                                       .toArray()[0]
                                       .toObject()["comment"];
        EXPECT_EQ(comment.toString(), c.read) << c.comment;
    }
}

// A link planted at the name the report's temporary file once had (the target plus ".tmp")
// never redirects the write; a folder that is not there is an error with the path.
TEST(KovrunReport, WritesThroughItsOwnTemporaryFileAndSaysWhyItCouldNot) {
    // A writable array, because mkdtemp puts the real name in place of the six X characters.
    char folderTemplate[] = "/tmp/kovrun-report-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::filesystem::path folder = folderTemplate;
    const std::filesystem::path victim = folder / "victim.txt";
    const std::filesystem::path report = folder / "report.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the report is written.
    std::ofstream(victim, std::ios::binary) << "precious";
    std::filesystem::create_symlink(victim, folder / "report.json.tmp");

    std::string error;
    ASSERT_TRUE(WriteKovrunReport(report.string(), {}, 2, error)) << error;
    // Reads in binary, so that the comparisons are byte for byte; the empty braces stand for the
    // end-of-stream iterator.
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(victim), "precious");
    EXPECT_EQ(read(report), FormatKovrunReport({}, 2));

    const std::string missing = (folder / "no-such-folder" / "report.json").string();
    EXPECT_FALSE(WriteKovrunReport(missing, {}, 0, error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    std::filesystem::remove_all(folder);
}

TEST(ConsoleRows, FollowTheStepListAndKeepTheCommentOfAnOkRow) {
    // The configuration, step list, results and comments are globals that other tests in this
    // program change too, so each test that uses them sets them up from the start.
    SetConfigDefaults();
    ext_stConfig.nBARCODE = 1;
    ext_stConfig.nCHECKFWVER = 1;
    // Has to come after the two switches: the list is built from the configuration, and these two
    // give the two rows expected below.
    BuildTestStepList();
    TestResults.Fill(-1);
    TestComments.Clear();
    // A comment without a result: the code is still -1, which the row shows as an empty result
    // text.
    TestComments[ENUM_TEST_STEP_TEST_BARCODE] = "Skipped..";
    auto rows = CurrentStepRows({});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (ConsoleStepRow{0, "Check Barcode", "", "Skipped.."}));
    TestResults[ENUM_TEST_STEP_TEST_BARCODE] = 0;
    TestComments[ENUM_TEST_STEP_TEST_BARCODE] = "new";
    TestResults[ENUM_TEST_STEP_TEST_CHECK_FWVER] = 1;
    TestComments[ENUM_TEST_STEP_TEST_CHECK_FWVER] = "a != b";
    // The former rows go back in because an OK row keeps the comment it already showed. Row 0
    // turns OK and stays at "Skipped.." although the table now says "new", while the NG row takes
    // its comment from the table.
    rows = CurrentStepRows(rows);
    EXPECT_EQ(rows[0], (ConsoleStepRow{0, "Check Barcode", "OK", "Skipped.."}));
    EXPECT_EQ(rows[1], (ConsoleStepRow{4, "Check FW Version", "NG", "a != b"}));
    // The number printed is the position in the list, 1, and not the step's id, which is 4.
    EXPECT_EQ(FormatStepRow(1, rows[1]), "  1  Check FW Version           NG    a != b");
}

// The two streams of a console panel, read back after the calls.
class ConsoleStreams : public ::testing::Test {
protected:
    void SetUp() override {
        out = std::tmpfile();
        notes = std::tmpfile();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use both
        // streams without checking them.
        ASSERT_NE(out, nullptr);
        ASSERT_NE(notes, nullptr);
    }
    void TearDown() override {
        std::fclose(out);
        std::fclose(notes);
    }
    static std::string ReadBack(std::FILE* file) {
        // The flush brings buffered output into the file, and C requires a repositioning such as
        // rewind between writing and reading on one stream.
        std::fflush(file);
        std::rewind(file);
        std::string text;
        char buffer[512];
        std::size_t read;
        while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, read);
        }
        return text;
    }
    std::FILE* out = nullptr;
    std::FILE* notes = nullptr;
};

TEST_F(ConsoleStreams, RunLinesOnOneStreamNotesOnTheOther) {
    SetConfigDefaults();
    ext_stConfig.nBARCODE = 1;
    ext_stConfig.nCHECKFWVER = 1;
    BuildTestStepList();
    TestResults.Fill(-1);
    TestComments.Clear();
    // An empty terminal value means plain output: progress comes as separate lines and not as a
    // bar redrawn in place.
    ConsolePanel panel(out, notes, {});
    ConsoleDialogs dialogs(panel, std::nullopt, false);
    panel.FillTestList();
    panel.FillTestList(); // the same list again: no second line
    // An empty label prints nothing, but it is remembered. That is why "OS Test 1 Start" further
    // down is printed twice, with a clearing between, while the repeated "Barcode Check" is
    // printed once.
    panel.SetStatusLabel("", {0, 0, 0}, 30);
    panel.SetStatusLabel("Barcode Check", {0, 0, 0}, 30);
    panel.SetStatusLabel("Barcode Check", {0, 0, 0}, 30);
    panel.AppendMessage("Barcode Check\r\n");
    panel.SetBarcodeText("SN1");
    panel.SetDeviceIds("VID_2B47&PID_3010");
    panel.SetDeviceIds("VID_2B47&PID_3010");
    // An empty version is still reported, as "Device Empty".
    panel.SetFwVersionText("");
    TestResults[ENUM_TEST_STEP_TEST_BARCODE] = 0;
    // Gives a line for step 0 only, as the other step still has the code -1.
    panel.ShowStepResults();
    panel.SetProgress(14);
    // The same percentage again prints nothing, so 14, 14, 28 make two lines.
    panel.SetProgress(14);
    panel.SetProgress(28);
    // CR and LF each turn into one space, hence the two spaces in the expected line. The box is
    // answered without input, and the output says so.
    dialogs.MessageBox("Ref File\r\nMissing", "Error");
    panel.SetStatusLabel("OS Test 1 Start", {0, 0, 0}, 30);
    panel.SetStatusLabel("", {0, 0, 0}, 30);
    panel.SetStatusLabel("OS Test 1 Start", {0, 0, 0}, 30);
    panel.PrintStepTable(CurrentStepRows(panel.Rows()));
    panel.PrintNote("kovrun: a note");
    panel.PrintLine("Total: OK");
    // Each stream is checked on its own, so the order of lines holds within a stream; how the two
    // interleave is not tested. Rows without a result end after the name, with no trailing blanks.
    EXPECT_EQ(ReadBack(out), "[steps] Check Barcode, Check FW Version\n"
                             "[status] Barcode Check\n"
                             "[progress] 14%\n"
                             "[progress] 28%\n"
                             "[box Error] Ref File  Missing (acknowledged)\n"
                             "[status] OS Test 1 Start\n"
                             "[status] OS Test 1 Start\n" // the label was cleared between
                             "  #  Operation                  Result  Comment\n"
                             "  0  Check Barcode              OK\n"
                             "  1  Check FW Version\n"
                             "Total: OK\n");
    EXPECT_EQ(ReadBack(notes), "[message] Barcode Check\n"
                               "[barcode] SN1\n"
                               "[device] VID_2B47&PID_3010\n"
                               "[fw] Device Empty\n"
                               "[step]   0  Check Barcode              OK\n"
                               "kovrun: a note\n");
}

// The size decides: 50 makes a label a verdict and 30 leaves it a caption, even when its text is
// "OK". The second "NG" reaches the observer again but adds no status line, so the observer must
// not hang on the check for unchanged text.
TEST_F(ConsoleStreams, VerdictIsTheLabelAtVerdictSize) {
    ConsolePanel panel(out, notes, {});
    std::vector<std::string> verdicts;
    panel.SetVerdictObserver([&verdicts](const std::string& text) { verdicts.push_back(text); });
    panel.SetStatusLabel("OK", {0, 70, 0}, 30);
    EXPECT_TRUE(verdicts.empty()) << "a caption is not a verdict";
    panel.SetStatusLabel("NG", {255, 0, 0}, 50);
    panel.SetStatusLabel("NG", {255, 0, 0}, 50);
    EXPECT_EQ(verdicts, (std::vector<std::string>{"NG", "NG"}))
        << "every run's verdict counts, whatever the label showed before";
    EXPECT_EQ(ReadBack(out), "[status] OK\n[status] NG\n");
}

// On a terminal the progress is one line rewritten in place; a line of the run, and a note or
// an echoed trace line on the same terminal, end it first; a note elsewhere leaves it open.
TEST_F(ConsoleStreams, ProgressInPlaceOnATerminal) {
    // The bar has 40 cells of 2.5 percent each, so 50% fills 20 and 75% fills 30.
    const std::string empty = "[........................................]";
    const std::string half = "[####################....................]";
    const std::string most = "[##############################..........]";
    const std::string full = "[########################################]";
    struct Case {
        const char* name;
        ConsoleTerminal terminal;
        std::string out;
    };
    // The percentage is padded to three digits, so every redraw has the same length and covers the
    // one before. In the first case the note after 50% and the trace after 75% each put a line
    // feed before the next bar; in the second they go elsewhere and the bars follow one another
    // with only a carriage return.
    const std::vector<Case> cases = {
        {"notes on the same terminal",
         {true, true},
         "\r" + empty + "   0%\r" + half + "  50%\n\r" + most + "  75%\n\r" + full +
             " 100%\nTotal: OK\n"},
        {"notes elsewhere",
         {true, false},
         "\r" + empty + "   0%\r" + half + "  50%\r" + most + "  75%\r" + full +
             " 100%\nTotal: OK\n"},
        {"not a terminal",
         {false, false},
         "[progress] 0%\n[progress] 50%\n[progress] 75%\n[progress] 100%\nTotal: OK\n"},
    };
    for (const Case& c : cases) {
        // Each case gets files of its own, since ReadBack reads from the start and would return
        // the text of earlier cases too.
        std::FILE* caseOut = std::tmpfile();
        std::FILE* caseNotes = std::tmpfile();
        ASSERT_NE(caseOut, nullptr);
        ASSERT_NE(caseNotes, nullptr);
        {
            // The inner block ends the panel's life before the files are read and closed, so it
            // cannot outlive the streams it was given.
            ConsolePanel panel(caseOut, caseNotes, c.terminal);
            panel.SetTraceEcho(true);
            panel.SetProgress(0);
            panel.SetProgress(50);
            panel.AppendMessage("OS Test 1 OK\r\n");
            panel.SetProgress(50); // unchanged: nothing drawn
            panel.SetProgress(75);
            panel.OnTrace("DeviceUpdateOrigin\n");
            panel.SetProgress(100);
            panel.PrintLine("Total: OK");
        }
        // What goes to the notes is the same in all three cases; the terminal setting changes only
        // the run's own stream.
        EXPECT_EQ(ReadBack(caseOut), c.out) << c.name;
        EXPECT_EQ(ReadBack(caseNotes), "[message] OS Test 1 OK\ntrace: DeviceUpdateOrigin\n")
            << c.name;
        std::fclose(caseOut);
        std::fclose(caseNotes);
    }
}

TEST_F(ConsoleStreams, TraceIsEchoedOnlyWhenAskedOneLineEach) {
    ConsolePanel panel(out, notes, {});
    // Comes before the echo is switched on and must leave nothing behind, not even a line that
    // appears later.
    panel.OnTrace("quiet\n");
    panel.SetTraceEcho(true);
    panel.OnTrace("WM_ADD_DEVICE VID_2B47&PID_3010 : SIM-1\n");
    // Trace text arrives in pieces that need not end with a line. "X : 20, " waits here and is
    // joined to the next piece, the CR before a line feed is dropped, and the empty line made by
    // the double line feed is not echoed.
    panel.OnTrace("nReadCnt=3\r\nX : 20, ");
    panel.OnTrace("Y :  20 \n\n");
    panel.OnTrace("no line end");
    panel.PrintLine("Total: OK");
    // Brings out a last piece that has no line end and supplies the line feed itself.
    panel.FlushTrace();
    EXPECT_EQ(ReadBack(notes), "trace: WM_ADD_DEVICE VID_2B47&PID_3010 : SIM-1\n"
                               "trace: nReadCnt=3\n"
                               "trace: X : 20, Y :  20 \n"
                               "trace: no line end\n");
    EXPECT_EQ(ReadBack(out), "Total: OK\n") << "the run's lines never carry the trace";
}

TEST(ConsoleTerminalDecision, ProgressInPlaceOnlyOnATerminal) {
    // The test makes its own pseudo-terminals, so its outcome does not depend on where the tests
    // run. O_NOCTTY keeps them from becoming the controlling terminal of the process.
    const int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
    const int otherPty = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    ASSERT_GE(otherPty, 0);
    // Both calls are needed before the terminal side of the pair can be opened.
    ASSERT_EQ(::grantpt(pty), 0);
    ASSERT_EQ(::unlockpt(pty), 0);
    ASSERT_EQ(::grantpt(otherPty), 0);
    ASSERT_EQ(::unlockpt(otherPty), 0);
    // The name from ptsname may lie in a static buffer that the next call overwrites, so it is
    // used at once and not kept.
    const int terminal = ::open(::ptsname(pty), O_RDWR | O_NOCTTY);
    // A second open of the same terminal has another descriptor number, so the detection has to
    // compare what the descriptors lead to and not their numbers.
    const int sameTerminal = ::open(::ptsname(pty), O_RDWR | O_NOCTTY);
    const int otherTerminal = ::open(::ptsname(otherPty), O_RDWR | O_NOCTTY);
    std::FILE* file = std::tmpfile();
    ASSERT_GE(terminal, 0);
    ASSERT_GE(sameTerminal, 0);
    ASSERT_GE(otherTerminal, 0);
    ASSERT_NE(file, nullptr);
    const int plain = ::fileno(file);

    const auto decide = [](int outFd, int notesFd) {
        const ConsoleTerminal t = DetectConsoleTerminal(outFd, notesFd);
        return std::make_pair(t.bOut, t.bNotesSame);
    };
    EXPECT_EQ(decide(terminal, sameTerminal), std::make_pair(true, true));
    EXPECT_EQ(decide(terminal, terminal), std::make_pair(true, true));
    EXPECT_EQ(decide(terminal, plain), std::make_pair(true, false));
    EXPECT_EQ(decide(terminal, otherTerminal), std::make_pair(true, false));
    EXPECT_EQ(decide(plain, terminal), std::make_pair(false, false));
    // Both streams are the same file here, yet the second flag is false: it is set only when the
    // output is a terminal.
    EXPECT_EQ(decide(plain, plain), std::make_pair(false, false));

    std::fclose(file);
    // The descriptor in plain belongs to file and was closed by fclose, so it must not be in this
    // list.
    for (int fd : {terminal, sameTerminal, otherTerminal, pty, otherPty}) {
        ::close(fd);
    }
}

} // namespace
