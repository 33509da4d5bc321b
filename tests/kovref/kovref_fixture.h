// A station folder for kovref's tests: a configuration, a results store and CSV logs written
// by the station's own log writer and store, for panels whose raw maps the test chooses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/test_config.h"

namespace kovref_test {

inline constexpr const char* kFirmware = "KTC20_12.34_2.1.0_1.0.3";
inline constexpr const char* kPrefix = "KTC20_12.34_2.1";

// Where the log prints a panel's raw maps (or that it prints none and the store keeps them).
enum class MapSource { Sensing, OsLine, OsNode, RangeCheck, StoreOnly };

struct PanelRun {
    std::string strBarcode;
    std::vector<std::int32_t> vecSingle;
    std::vector<std::int32_t> vecDiff;
    MapSource source = MapSource::Sensing;
    std::string strFirmware = kFirmware;
    int nX = 4;
    int nY = 3;
};

class StationFolder {
public:
    StationFolder();
    ~StationFolder();
    StationFolder(const StationFolder&) = delete;
    StationFolder& operator=(const StationFolder&) = delete;

    const std::filesystem::path& Dir() const { return m_dir; }
    // Writes Configs/Config_KovAutoTool.ini from config.
    void WriteConfig(const TestConfig& config) const;
    // One OK run: its log (the station's format) and its record in Log/results.sqlite.
    // Returns the log's path relative to the folder.
    std::string AddRun(const PanelRun& run);
    // Every file below Reference/, by name.
    std::vector<std::string> ReferenceFiles() const;
    std::string Read(const std::string& relative) const;
    void Write(const std::string& relative, const std::string& text) const;

private:
    std::filesystem::path m_dir;
    int m_nRuns = 0;
};

// The configuration the tests start from: reference-file open/short tests with their own
// files per mode, both sensing tests.
TestConfig LearningConfig();

// Runs kovref with args; out and err get what it printed.
int RunKovrefArgs(const std::vector<std::string>& args, std::string& out, std::string& err);

} // namespace kovref_test
