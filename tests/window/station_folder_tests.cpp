// The window's station folder without --dir: the program's own folder when Configs/ stands
// there, else the user's data folder, seeded once from the packaged template.
#include "app/window/station_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Parent folders are made first because an ofstream does not create them. Binary mode keeps the
// "\r\n" in the test texts byte for byte.
void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so comparing it with non-empty expected
// text fails the test without throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// prefix/bin (the program) and prefix/share/kovautotool/station (the template), as installed.
class StationFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp needs the six trailing X characters and overwrites them in place, so the pattern
        // is a writable string and root is taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "kov-station-folder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        bin = root / "usr" / "bin";
        fs::create_directories(bin);
        // The template files are written wherever PackagedTemplateFolder points, so the other
        // tests follow its answer and only the first test pins the actual path.
        templateFolder = PackagedTemplateFolder(bin.string());
        WriteFile(fs::path(templateFolder) / "Configs" / "Config_KovAutoTool.ini", "template\r\n");
        WriteFile(fs::path(templateFolder) / "Reference" / "ref.csv", "1,2\r\n");
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown. TearDown
        // also runs when the ASSERT in SetUp failed; root is then empty and nothing is removed.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
    fs::path bin;
    std::string templateFolder;
};

TEST_F(StationFolderTest, TemplateIsTheShareFolderBesideTheProgramFolder) {
    EXPECT_EQ(templateFolder, (root / "usr" / "share" / "kovautotool" / "station").string());
}

TEST_F(StationFolderTest, ConfigsBesideTheProgramKeepsTheProgramFolder) {
    // An empty Configs folder is enough here; no ini file is put into it.
    fs::create_directories(bin / "Configs");
    // This path is only named, not created, so the last check can show that choosing the program
    // folder leaves the data folder untouched.
    const std::string data = (root / "data").string();
    const StationFolderChoice choice =
        ChooseStationFolder(bin.string(), templateFolder, data.c_str(), "/home/nobody");
    EXPECT_EQ(choice.strFolder, bin.string());
    EXPECT_FALSE(choice.bOwnFolder) << "the working folder stays the current folder";
    EXPECT_TRUE(choice.strError.empty());
    EXPECT_FALSE(fs::exists(root / "data"));
}

TEST_F(StationFolderTest, FirstStartSeedsTheDataFolderAndLaterStartsKeepIt) {
    const fs::path data = root / "data";
    const fs::path station = data / "kovautotool" / "station";
    // With a null home, the result can only come from the data folder argument.
    StationFolderChoice choice =
        ChooseStationFolder(bin.string(), templateFolder, data.c_str(), nullptr);
    ASSERT_TRUE(choice.strError.empty()) << choice.strError;
    EXPECT_EQ(choice.strFolder, station.string());
    EXPECT_TRUE(choice.bOwnFolder);
    EXPECT_NE(choice.strNote.find("seeded from " + templateFolder), std::string::npos)
        << choice.strNote;
    EXPECT_EQ(ReadFile(station / "Configs" / "Config_KovAutoTool.ini"), "template\r\n");
    EXPECT_EQ(ReadFile(station / "Reference" / "ref.csv"), "1,2\r\n");

    // The station's own changes survive the next start: no second seeding.
    WriteFile(station / "Configs" / "Config_KovAutoTool.ini", "changed\r\n");
    // The arguments are the same as before; only the edited ini tells a kept folder from one
    // copied again, which would read "template" once more.
    choice = ChooseStationFolder(bin.string(), templateFolder, data.c_str(), nullptr);
    ASSERT_TRUE(choice.strError.empty()) << choice.strError;
    EXPECT_EQ(choice.strNote.find("seeded"), std::string::npos) << choice.strNote;
    EXPECT_EQ(ReadFile(station / "Configs" / "Config_KovAutoTool.ini"), "changed\r\n");
    // Any sibling of station, such as a temporary folder used while copying, fails this loop.
    for (const auto& entry : fs::directory_iterator(data / "kovautotool")) {
        EXPECT_EQ(entry.path().filename(), "station") << "a partial copy was left behind";
    }
}

TEST_F(StationFolderTest, DataHomeFallsBackToHomeAndRefusesWithoutEither) {
    const fs::path home = root / "home";
    // One row of input and expected result; name only labels failure messages.
    struct Case {
        const char* name;
        const char* xdg;
        bool withHome;
        std::string folder; // empty: refused
    };
    // A relative data path counts as unset: "data" with a home gives
    // .local/share/kovautotool/station under that home, and without one it is refused. The first
    // two rows expect the same folder, so the second runs on whatever the first left there.
    const Case cases[] = {
        {"unset", nullptr, true, (home / ".local/share/kovautotool/station").string()},
        {"relative", "data", true, (home / ".local/share/kovautotool/station").string()},
        {"neither", nullptr, false, ""},
        {"relative, no home", "data", false, ""},
    };
    for (const Case& c : cases) {
        // A named string keeps the c_str() pointer valid for the whole call.
        const std::string homeText = home.string();
        const StationFolderChoice choice = ChooseStationFolder(
            bin.string(), templateFolder, c.xdg, c.withHome ? homeText.c_str() : nullptr);
        if (c.folder.empty()) {
            // A refusal has to mention the --dir option, so the user learns how to name a folder.
            EXPECT_NE(choice.strError.find("--dir"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(choice.strFolder, c.folder) << c.name;
            EXPECT_TRUE(choice.strError.empty()) << c.name << ": " << choice.strError;
        }
    }
}

TEST_F(StationFolderTest, WithoutTemplateAnEmptyStationFolderIsMadeAndSaidSo) {
    const fs::path data = root / "data";
    // Only the folder goes; the string still holds its path, so the call gets a template path that
    // does not exist.
    fs::remove_all(templateFolder);
    const StationFolderChoice choice =
        ChooseStationFolder(bin.string(), templateFolder, data.c_str(), nullptr);
    ASSERT_TRUE(choice.strError.empty()) << choice.strError;
    EXPECT_TRUE(fs::is_directory(data / "kovautotool" / "station"));
    EXPECT_NE(choice.strNote.find("no template"), std::string::npos) << choice.strNote;
}

TEST_F(StationFolderTest, AFileWhereTheStationFolderGoesIsRefused) {
    const fs::path data = root / "data";
    // WriteFile creates data/kovautotool as a real folder, then an empty regular file named
    // station, so only the last path element is in the way.
    WriteFile(data / "kovautotool" / "station", "");
    const StationFolderChoice choice =
        ChooseStationFolder(bin.string(), templateFolder, data.c_str(), nullptr);
    EXPECT_NE(choice.strError.find("not a folder"), std::string::npos) << choice.strError;
}

} // namespace
