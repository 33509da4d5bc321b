// The one writer of the station's files: what stands at the path decides how it is written.
// A regular file is replaced whole through an exclusive temporary file; anything else is
// written into and stays what it was; nothing a planted link points at is ever touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "config_test_support.h"
#include "fifo_guard.h"
#include "station_model/file_writer.h"

namespace {

namespace fs = std::filesystem;

class FileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kovwriter-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // The names in dir (no temporary file may stay behind any write).
    std::set<std::string> Names(const fs::path& dir) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path folder;
};

// Runs body in a child whose standard output is redirected to file as a shell's "> file"
// would, after "before" was written through it; returns the child's exit code.
int WithStdoutRedirectedTo(const fs::path& file, const std::string& before,
                           const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
        std::fputs(before.c_str(), stdout); // left in stdio's buffer: the writer flushes it
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileWriterTest, RegularFileIsReplacedKeepingItsModeAndNoTemporaryStays) {
    const fs::path target = folder / "report.json";
    WriteWholeFile(target, "old and longer than the new content");
    ::chmod(target.c_str(), 0640);
    std::string reason;
    ASSERT_TRUE(WriteFileReplacing(target.string(), "new", &reason)) << reason;
    EXPECT_EQ(ReadWholeFile(target), "new");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(folder), std::set<std::string>{"report.json"});
    // A new file is readable like any other the station writes.
    ASSERT_TRUE(WriteFileReplacing((folder / "fresh.txt").string(), "x"));
    ASSERT_EQ(::stat((folder / "fresh.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// A link is followed to its target, which is replaced beside itself; the link stays a link.
// A dangling link creates its target.
TEST_F(FileWriterTest, LinkIsFollowedAndStays) {
    fs::create_directory(folder / "shared");
    WriteWholeFile(folder / "shared/real.ini", "old");
    fs::create_symlink("shared/real.ini", folder / "link.ini");
    fs::create_symlink("link.ini", folder / "link-to-link.ini");
    ASSERT_TRUE(WriteFileReplacing((folder / "link-to-link.ini").string(), "new"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.ini"));
    EXPECT_TRUE(fs::is_symlink(folder / "link-to-link.ini"));
    EXPECT_EQ(ReadWholeFile(folder / "shared/real.ini"), "new");
    EXPECT_EQ(Names(folder / "shared"), std::set<std::string>{"real.ini"});

    fs::create_symlink("shared/later.ini", folder / "dangling.ini");
    ASSERT_TRUE(WriteFileReplacing((folder / "dangling.ini").string(), "born"));
    EXPECT_TRUE(fs::is_symlink(folder / "dangling.ini"));
    EXPECT_EQ(ReadWholeFile(folder / "shared/later.ini"), "born");
}

// A device is written into and stays a device: a null device swallows, a full one says why.
// The devices are the test's own nodes (made where the test may), so a writer that replaced
// them would harm nothing outside the test.
TEST_F(FileWriterTest, DevicesAreWrittenIntoNeverReplaced) {
    const fs::path null = folder / "null";
    const fs::path full = folder / "full";
    if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0 ||
        ::mknod(full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    }
    if (const int probe = ::open(null.c_str(), O_WRONLY); probe >= 0) {
        ::close(probe);
    } else {
        GTEST_SKIP() << "device nodes cannot be opened here (nodev): " << std::strerror(errno);
    }
    std::string reason;
    EXPECT_TRUE(WriteFileReplacing(null.string(), "{}", &reason)) << reason;
    EXPECT_FALSE(WriteFileReplacing(full.string(), "{}", &reason));
    EXPECT_EQ(reason, std::strerror(ENOSPC));
    // A link to the device is the device.
    fs::create_symlink(null, folder / "sink");
    EXPECT_TRUE(WriteFileReplacing((folder / "sink").string(), "{}", &reason)) << reason;
    EXPECT_TRUE(fs::is_character_file(null));
    EXPECT_TRUE(fs::is_character_file(full));
    EXPECT_TRUE(fs::is_symlink(folder / "sink"));
    EXPECT_EQ(Names(folder), (std::set<std::string>{"full", "null", "sink"}));
}

TEST_F(FileWriterTest, FifoIsWrittenIntoAndOneNobodyReadsIsRefusedWithoutHanging) {
    const fs::path fifo = folder / "report.fifo";
    ASSERT_TRUE(test_files::MakeFifo(fifo.string()));
    std::string received;
    std::thread reader([&] { received = ReadWholeFile(fifo); });
    std::string reason;
    EXPECT_TRUE(WriteFileReplacing(fifo.string(), "through the pipe", &reason)) << reason;
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

    EXPECT_FALSE(WriteFileReplacing(fifo.string(), "nobody listens", &reason));
    EXPECT_EQ(reason, "nobody reads the FIFO");
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(Names(folder), std::set<std::string>{"report.fifo"});
}

// "/dev/stdout", "/dev/fd/1" and "-" are the program's standard output as the shell set it
// up: with "> file" the written content follows what the program printed before, which a
// replaced file would have lost.
TEST_F(FileWriterTest, StandardOutputIsWrittenWhereItLeadsAfterWhatWasPrinted) {
    for (const std::string& path :
         {std::string("/dev/stdout"), std::string("/dev/fd/1"), std::string("-")}) {
        const fs::path captured = folder / "captured.txt";
        EXPECT_EQ(
            WithStdoutRedirectedTo(captured, "run 1 OK\n",
                                   [&] { return WriteFileReplacing(path, "{\"runs\":1}\n"); }),
            0)
            << path;
        EXPECT_EQ(ReadWholeFile(captured), "run 1 OK\n{\"runs\":1}\n") << path;
        EXPECT_EQ(Names(folder), std::set<std::string>{"captured.txt"}) << path;
    }
}

TEST_F(FileWriterTest, FoldersAndMissingFoldersAreRefusedWithAReason) {
    std::string reason;
    EXPECT_FALSE(WriteFileReplacing(folder.string(), "x", &reason));
    EXPECT_EQ(reason, "is a folder");
    EXPECT_FALSE(WriteFileReplacing((folder / "no/such/file").string(), "x", &reason));
    EXPECT_EQ(reason, std::strerror(ENOENT));
    EXPECT_FALSE(WriteFileReplacing("", "x", &reason));
    EXPECT_TRUE(fs::is_empty(folder));
}

// Links planted at every name a writer of "<target>.tmp-<pid>" or a counted temporary could
// have used, all pointing at a file outside: the target is written, the outside file is not.
TEST_F(FileWriterTest, PlantedLinksAtPredictableTemporaryNamesNeverRedirectTheWrite) {
    const fs::path victim = folder / "victim.txt";
    WriteWholeFile(victim, "precious");
    fs::create_directory(folder / "out");
    const fs::path target = folder / "out/report.html";
    for (int pid = ::getpid() - 5; pid <= ::getpid() + 200; ++pid) {
        fs::create_symlink(victim, target.string() + ".tmp-" + std::to_string(pid));
    }
    for (int n = 0; n < 100; ++n) {
        fs::create_symlink(victim, folder / "out" / (".kovwrite-" + std::to_string(n) + ".tmp"));
    }
    ASSERT_TRUE(WriteFileReplacing(target.string(), "<html>"));
    EXPECT_EQ(ReadWholeFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadWholeFile(target), "<html>");
    EXPECT_EQ(fs::file_size(victim), 8u);
}

TEST_F(FileWriterTest, NewFileNeverReplacesAndIsNumbered) {
    const auto numbered = [](int copy) { return NumberedName("Spread.svg", copy); };
    EXPECT_EQ(WriteFileNew(folder.string(), numbered, "one"), (folder / "Spread.svg").string());
    EXPECT_EQ(WriteFileNew(folder.string(), numbered, "two"), (folder / "Spread-2.svg").string());
    EXPECT_EQ(WriteFileNew(folder.string(), numbered, "three"), (folder / "Spread-3.svg").string());
    EXPECT_EQ(ReadWholeFile(folder / "Spread.svg"), "one");
    EXPECT_EQ(ReadWholeFile(folder / "Spread-2.svg"), "two");
    EXPECT_EQ(Names(folder), (std::set<std::string>{"Spread.svg", "Spread-2.svg", "Spread-3.svg"}));
    // A link at a free name is a taken name: never written through.
    fs::create_symlink(folder / "elsewhere.txt", folder / "Spread-4.svg");
    EXPECT_EQ(WriteFileNew(folder.string(), numbered, "five"), (folder / "Spread-5.svg").string());
    EXPECT_FALSE(fs::exists(folder / "elsewhere.txt"));

    std::string reason;
    EXPECT_EQ(WriteFileNew((folder / "missing").string(), numbered, "x", &reason), "");
    EXPECT_EQ(reason, std::strerror(ENOENT));
}

TEST(NumberedNameTest, TheCopyGoesBeforeTheExtension) {
    EXPECT_EQ(NumberedName("a.svg", 1), "a.svg");
    EXPECT_EQ(NumberedName("a.svg", 2), "a-2.svg");
    EXPECT_EQ(NumberedName("Ref.csv.new", 3), "Ref.csv-3.new");
    EXPECT_EQ(NumberedName("plain", 2), "plain-2");
    EXPECT_EQ(NumberedName(".hidden", 2), ".hidden-2");
}

// A writer killed before its rename leaves its temporary file; only those, and only old ones,
// are removed.
TEST_F(FileWriterTest, StaleTemporariesOfTheWriterAloneAreRemoved) {
    const auto make = [&](const std::string& name, bool old) {
        WriteWholeFile(folder / name, "x");
        if (old) {
            const std::time_t hourAgo = std::time(nullptr) - 3600;
            const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
            ::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0);
        }
    };
    make(".kovwrite-AbC123.tmp", true);   // stale: removed
    make(".kovwrite-XyZ789.tmp", false);  // a write in progress: kept
    make(".kovwrite-toolong1.tmp", true); // not the writer's pattern
    make("Result.txt", true);
    fs::create_directory(folder / ".kovwrite-dir123.tmp");
    fs::create_symlink(folder / "Result.txt", folder / ".kovwrite-lnk123.tmp");
    EXPECT_EQ(RemoveStaleWriteTemporaries(folder.string(), std::chrono::seconds(60)), 1);
    EXPECT_EQ(Names(folder),
              (std::set<std::string>{".kovwrite-XyZ789.tmp", ".kovwrite-toolong1.tmp", "Result.txt",
                                     ".kovwrite-dir123.tmp", ".kovwrite-lnk123.tmp"}));
}

} // namespace
