// Shared fixture of the configuration tests: a temporary station folder with Configs/,
// a fresh record, and operator dialogs that record their message boxes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "config/test_config.h"
#include "station_model/operator_iface.h"

// Questions are answered with false at once, so no test waits for input; boxes are kept in the
// order shown.
class RecordingDialogs final : public OperatorDialogs {
public:
    void MessageBox(const std::string& text, const std::string&) override { boxes.push_back(text); }
    bool AskBarcode(std::string&) override { return false; }
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }
    std::vector<std::string> boxes;
};

class RecordingPanel final : public QuietOperatorPanel {
public:
    void AppendMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

// The line that closes a configuration file as the station writes it.
inline constexpr const char* kClosingLine = "----------------------- END\r\n";

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened gives an empty text, not
// an error.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Gives each test its own station folder and a fresh global record, and collects what the operator
// would be told. A derived SetUp has to call this one first, since it makes the folder and the
// record.
class StationFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the string itself, so the pattern must be writable and is
        // taken as the folder only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "kovcfg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        std::filesystem::create_directory(folder / "Configs");
        // Emptied before the defaults are applied, so that no value of an earlier test can remain.
        ext_stConfig = TestConfig{};
        SetConfigDefaults();
        SetOperatorInterfaces(&panel, &dialogs);
    }
    void TearDown() override {
        // The global pointers refer to members of this fixture and must not outlive them.
        SetOperatorInterfaces(nullptr, nullptr);
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path ConfigPath() const { return folder / "Configs/Config_KovAutoTool.ini"; }
    std::filesystem::path VidPidPath() const { return folder / "Configs/VID&PID.ini"; }

    std::filesystem::path folder;
    RecordingPanel panel;
    RecordingDialogs dialogs;
};

inline std::string FixturePath(const std::string& name) {
    return std::string(KOV_CONFIG_FIXTURE_DIR) + "/" + name;
}
