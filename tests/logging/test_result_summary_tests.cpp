// Log/Result.txt: the outcome line and the file.
#include "log_fixtures.h"
#include "logging/result_summary.h"

namespace {

// Checks the one-line verdict drawn from a result table and the file that carries it. Results
// builds a table of 22 slots at -1 and overwrites the listed ones, and at() throws on a slot
// outside 0 to 21. The tests pass such tables to ResultSummaryLine for the text or to
// WriteResultSummaryFrom for the file.
std::vector<std::int32_t> Results(std::initializer_list<std::pair<int, int>> set) {
    std::vector<std::int32_t> results(22, -1);
    for (const auto& [slot, result] : set) {
        results.at(static_cast<std::size_t>(slot)) = result;
    }
    return results;
}

TEST(ResultSummaryTest, FirstLineNamesTheHighestNgSlotElseOkOrDisconnect) {
    // Only 1 counts as NG and only 0 as OK, so a lone 2 gives DISCONNECT, as does an empty table.
    // NG outranks OK: slot 0 passing and slot 21 failing gives NG 21.
    const struct {
        std::vector<std::int32_t> results;
        const char* pszLine;
    } cases[] = {
        {Results({}), "DISCONNECT -1"},
        {Results({{3, 1}, {7, 1}}), "NG 7"},
        {Results({{0, 0}, {21, 1}}), "NG 21"},
        {Results({{0, 1}}), "NG 0"},
        {Results({{0, 0}, {6, 0}}), "OK -1"},
        {Results({{2, 2}}), "DISCONNECT -1"},
        {{}, "DISCONNECT -1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResultSummaryLine(c.results), c.pszLine);
    }
}

TEST(ResultSummaryTest, WritesTwoLinesReplacingAnEarlierFile) {
    ScratchFolder working;
    std::filesystem::create_directories(working.path() / "Log");
    // The temporary stream closes at the end of this statement, before the summary is written over
    // the file.
    std::ofstream(working.path() / "Log/Result.txt") << "an earlier, longer summary\r\n\r\n\r\n";

    EXPECT_TRUE(WriteResultSummaryFrom(Results({{3, 1}, {7, 1}}), working.path()));

    EXPECT_EQ(ReadBytes(working.path() / "Log/Result.txt"),
              "NG 7\r\n----------------------- END\r\n");
    EXPECT_EQ(FilesBelow(working.path()), std::vector<std::string>{"Log/Result.txt"});
}

TEST(ResultSummaryTest, MissingLogFolderIsCreated) {
    ScratchFolder working;
    EXPECT_TRUE(WriteResultSummaryFrom(Results({{0, 0}}), working.path()));
    EXPECT_EQ(ReadBytes(working.path() / "Log/Result.txt"),
              "OK -1\r\n----------------------- END\r\n");
}

TEST(ResultSummaryTest, UnwritableFolderLeavesNothing) {
    ScratchFolder working;
    // A plain file named Log stands where the folder has to be, so the folder cannot be created
    // and the call must return false.
    std::ofstream(working.path() / "Log") << "not a folder";
    EXPECT_FALSE(WriteResultSummaryFrom(Results({}), working.path()));
    EXPECT_EQ(FilesBelow(working.path()), std::vector<std::string>{"Log"});
}

} // namespace
