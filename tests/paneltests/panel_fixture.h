// Shared fixture of the panel-test tests: fresh records, a panel size, message boxes
// recorded instead of shown, and a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "config/test_config.h"
#include "link/records.h"
#include "paneltests/panel_records.h"
#include "station_model/operator_iface.h"

// Keeps the text of each message box, without its second argument, and answers both questions with
// false, so no test waits for an operator.
class RecordingDialogs final : public OperatorDialogs {
public:
    void MessageBox(const std::string& text, const std::string&) override { boxes.push_back(text); }
    bool AskBarcode(std::string&) override { return false; }
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }
    std::vector<std::string> boxes;
};

class PanelFixture : public ::testing::Test {
protected:
    // Runs before each test. The panel size follows the record reset, so a test may rely on 20 x
    // 20 until it sets its own.
    void SetUp() override {
        ResetPanelTestRecords();
        SetConfigDefaults();
        SetPanelSize(20, 20);
        SetOperatorInterfaces(nullptr, &dialogs);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::temp_directory_path() /
                 ("paneltests_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                  std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        // Names of parameterised tests contain slashes, so the path can be several folders deep.
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // Unregistered first, because the dialogs are a member and end with the fixture.
        SetOperatorInterfaces(nullptr, nullptr);
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    static void SetPanelSize(int x, int y) {
        ext_stPanelInfo.nXSize = x;
        ext_stPanelInfo.nYSize = y;
    }
    std::string WriteFile(const std::string& name, const std::string& content) {
        const std::filesystem::path path = folder / name;
        // Lets a name carry a subfolder, as in "Reference/x.csv".
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    // Overwrites only the leading values.size() nodes; later nodes keep their content, and the
    // list must not be longer than the map.
    static void FillMap(NodeMap& map, const std::vector<std::int32_t>& values) {
        std::copy(values.begin(), values.end(), map.begin());
    }

    RecordingDialogs dialogs;
    std::filesystem::path folder;
};
