// Durability: a log or summary is on the disk before its name appears, and the name itself
// survives a power cut because the folder holding it is synced after the rename.
#include "folder_sync_probe.h"
#include "log_fixtures.h"
#include "logging/result_summary.h"

namespace {

const LogTime kNow{2024, 1, 2, 3, 4, 5};

// The folders synced while fn ran, each marked with whether a file named *suffix had
// appeared in it by then.
template <typename Fn> std::vector<std::string> FolderSyncs(const std::string& suffix, Fn fn) {
    std::vector<std::string> synced;
    test_files::SetFolderSyncObserver([&](const std::string& folder) {
        bool named = false;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            named =
                named || (name.size() >= suffix.size() &&
                          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
        }
        synced.push_back(folder + (named ? "" : " (before the rename)"));
    });
    fn();
    test_files::SetFolderSyncObserver(nullptr);
    return synced;
}

TEST(LogDurabilityTest, TheTestLogsFolderIsSyncedOnceTheLogHasItsName) {
    LogRun run;
    run.r.strBarcode = "SN1";
    ScratchFolder program;
    std::string written;
    const auto synced =
        FolderSyncs("_OK.csv", [&] { written = WriteTestLogFrom(run.r, program.path(), kNow); });
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(synced, std::vector<std::string>{
                          std::filesystem::canonical(program.path() / "Log" / "Result").string()});
}

TEST(LogDurabilityTest, TheSummarysFolderIsSyncedAfterTheRename) {
    ScratchFolder working;
    const std::filesystem::path summary = working.path() / "Log" / "Result.txt";
    const auto synced = FolderSyncs("Result.txt", [&] {
        EXPECT_TRUE(WriteResultSummaryFrom(std::vector<std::int32_t>(22, 0), working.path()));
    });
    EXPECT_EQ(synced,
              std::vector<std::string>{std::filesystem::canonical(summary.parent_path()).string()});
}

} // namespace
