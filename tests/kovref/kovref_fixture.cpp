/*
 * Builds a throwaway station folder on disk and runs kovref against it in the test's own process.
 * A test writes a configuration first, then adds runs, each of which becomes a CSV log and a
 * record in the results store that must agree on steps, firmware and panel size. Reference files
 * are read and written as raw bytes, so comparisons include the line ends. The configuration
 * helpers work through the global ext_stConfig and put its old value back.
 */
#include "kovref_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/kovref/kovref.h"
#include "logging/test_log.h"
#include "results/results_store.h"
#include "results/run_record.h"

namespace kovref_test {

namespace fs = std::filesystem;

namespace {

// Together with the process id this gives each folder a name of its own, both within one test
// program and between programs running side by side.
std::atomic<int> folderCount{0};

} // namespace

// A folder left by an earlier process with the same id is cleared first, since old runs in its
// store would count as panels.
StationFolder::StationFolder() {
    m_dir = fs::temp_directory_path() /
            ("kovref-" + std::to_string(::getpid()) + "-" + std::to_string(folderCount++));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "Configs");
    fs::create_directories(m_dir / "Reference");
    fs::create_directories(m_dir / "Log" / "Result");
}

// The error code overload reports a failed removal without throwing, which a destructor must not
// do.
StationFolder::~StationFolder() {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

// WriteConfigFile takes only the folder, so the configuration has to pass through the global; the
// old value goes back afterwards so that one test does not change the next.
void StationFolder::WriteConfig(const TestConfig& config) const {
    const TestConfig saved = ext_stConfig;
    ext_stConfig = config;
    WriteConfigFile(m_dir.string());
    ext_stConfig = saved;
}

// The results, the step list and the filled log sections have to tell the same story: a step
// listed as run whose section is missing makes the log unreadable for a learning. zeros fills the
// maps that a section needs but no test looks at.
std::string StationFolder::AddRun(const PanelRun& run) {
    const int n = ++m_nRuns;
    const std::size_t nodes = static_cast<std::size_t>(run.nX) * static_cast<std::size_t>(run.nY);
    const std::vector<std::int32_t> zeros(nodes, 0);
    const std::vector<std::int32_t> rxZeros(static_cast<std::size_t>(run.nX), 0);
    const std::vector<std::int32_t> txZeros(static_cast<std::size_t>(run.nY), 0);
    // Slots that stay at -1 did not run; 0 marks a step that passed.
    std::vector<std::int32_t> results(22, -1);
    std::vector<std::string> steps = {"Check Barcode", "Preprocessing"};
    results[0] = 0;
    results[6] = 0;

    TestConfig logConfig;
    TestLogRecords r;
    r.pConfig = &logConfig;
    logConfig.nLOG = 1;
    logConfig.nFORM = 1;
    logConfig.nIsSINGLE = 1;
    logConfig.nIsDIFF = 1;
    logConfig.strTARGETBOOTVER = logConfig.strBOOTFILE = logConfig.strTARGETFWVER =
        logConfig.strFWFILE = "#";
    logConfig.nRANGECHK_STRENGTH = 500;
    logConfig.nRANGECHK_MAXIMUM = 8192;
    r.strBarcode = run.strBarcode;
    r.nX = run.nX;
    r.nY = run.nY;
    r.strFwVersion = run.strFirmware;
    r.strBootVersion = "KBLD_01_v1.2.0";
    r.nPreDiffSingle = zeros;
    r.nPreDiffDiff = zeros;
    // Each source puts the raw maps into one kind of log section only, so a learning that finds
    // them has read that section.
    switch (run.source) {
    case MapSource::Sensing:
        results[11] = results[12] = 0;
        steps.insert(steps.end(), {"Ref-Single", "Ref-Diff"});
        r.nSenseSingle = run.vecSingle;
        r.nSenseDiff = run.vecDiff;
        r.nSenseDevSingle = zeros;
        r.nSenseDevDiff = zeros;
        break;
    case MapSource::OsLine:
        results[7] = results[8] = 0;
        steps.insert(steps.end(), {"OS Test 1", "OS Test 2"});
        r.stOsSingle.nRawMap = run.vecSingle;
        r.stOsSingle.vecRxResult = rxZeros;
        r.stOsSingle.vecTxResult = txZeros;
        r.stOsDiff.nRawMap = run.vecDiff;
        r.stOsDiff.vecRxResult = rxZeros;
        r.stOsDiff.vecTxResult = txZeros;
        break;
    case MapSource::OsNode:
        // The node variant uses the same slots and step names as the line variant; this setting
        // and the filled records tell them apart.
        logConfig.nSIGNATURE = 1;
        results[7] = results[8] = 0;
        steps.insert(steps.end(), {"OS Test 1", "OS Test 2"});
        r.stOsNodeSingle = OsNodeLog{run.vecSingle, zeros};
        r.stOsNodeDiff = OsNodeLog{run.vecDiff, zeros};
        r.nRefMinSingle = r.nRefMinDiff = zeros;
        r.nRefMaxSingle = r.nRefMaxDiff = zeros;
        break;
    case MapSource::RangeCheck:
        results[20] = results[21] = 0;
        steps.insert(steps.end(), {"Single Range Check", "Diff Range  Check"});
        r.nRangeDataSingle = run.vecSingle;
        r.nRangeDataDiff = run.vecDiff;
        r.nRangeFail = zeros;
        break;
    case MapSource::StoreOnly:
        break;
    }
    r.TestResults = results;

    // The run number supplies minutes and seconds, so run 61 is logged at 8:01:01. Runs with the
    // same barcode thus get different log names and a clear order, which the replacing of older
    // runs by retests depends on.
    const LogTime time{2026, 3, 1, 8, n / 60, n % 60};
    const std::string name = LogFileName(time, run.strBarcode, run.strFirmware, "OK");
    const std::string relative = "Log/Result/" + name;
    Write(relative, FormatTestLog(r, time));

    RunRecord record;
    record.strRunId = NewRunId();
    record.strStation = "TEST";
    record.nStartedAtMs = 1772352000000LL + n * 1000LL;
    record.nEndedAtMs = record.nStartedAtMs + 500;
    record.strBarcode = run.strBarcode;
    record.strVerdict = "OK";
    record.strFwVersion = run.strFirmware;
    record.strBootVersion = "KBLD_01_v1.2.0";
    record.nPanelX = run.nX;
    record.nPanelY = run.nY;
    record.strLogFile = relative;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        record.vecSteps.push_back(StepRecord{static_cast<int>(i), steps[i], "OK", "", 10});
    }
    // Only this source hands the maps to the store; for the others the log is the one place that
    // has them.
    if (run.source == MapSource::StoreOnly) {
        record.vecNodeMaps.push_back({kRawSingleMap, run.nX, run.nY, run.vecSingle});
        record.vecNodeMaps.push_back({kRawDiffMap, run.nX, run.nY, run.vecDiff});
    }
    // The store object lives only for this call, so kovref opens the file afterwards with no
    // writer left from the fixture.
    LocalResultsStore store(LocalStorePath(m_dir), LocalResultsStore::Mode::ReadWrite);
    EXPECT_TRUE(store.WriteRun(record)) << store.LastError();
    return relative;
}

std::vector<std::string> StationFolder::ReferenceFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir / "Reference")) {
        names.push_back(entry.path().filename().string());
    }
    // The order of a directory listing is not specified, and tests compare two of these lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that does not exist reads as an empty string, so a test that wants a file to exist has to
// check its content.
std::string StationFolder::Read(const std::string& relative) const {
    std::ifstream file(m_dir / relative, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Binary mode keeps the \r\n of the station's files as written, and an existing file is replaced
// as a whole.
void StationFolder::Write(const std::string& relative, const std::string& text) const {
    fs::create_directories((m_dir / relative).parent_path());
    std::ofstream(m_dir / relative, std::ios::binary | std::ios::trunc) << text;
}

TestConfig LearningConfig() {
    const TestConfig saved = ext_stConfig;
    // The defaults are set in the global, so they are copied out and the former global is put back
    // before the test's own values go in.
    SetConfigDefaults();
    TestConfig config = ext_stConfig;
    ext_stConfig = saved;
    config.nSIGNATURE = 1;
    // The value 3 runs the tests of both modes; a test that wants only OS Test 1 sets it to 1.
    config.nSENSING_OS = 3;
    config.nSENSING = 3;
    config.strSENSING1_OS_MIN_Path = "Reference/OS1_Min.csv";
    config.strSENSING1_OS_MAX_Path = "Reference/OS1_Max.csv";
    config.strSENSING2_OS_MIN_Path = "Reference/OS2_Min.csv";
    config.strSENSING2_OS_MAX_Path = "Reference/OS2_Max.csv";
    return config;
}

// Arguments the parser refuses end here with its reason in err, and out keeps its old content.
// Otherwise both texts are replaced, so a test can use the same strings for several runs.
int RunKovrefArgs(const std::vector<std::string>& args, std::string& out, std::string& err) {
    std::string error;
    const std::optional<KovrefOptions> options = ParseKovrefOptions(args, error);
    if (!options) {
        err = error;
        return kKovrefUsage;
    }
    std::FILE* outFile = std::tmpfile();
    std::FILE* errFile = std::tmpfile();
    const int code = RunKovref(*options, outFile, errFile);
    auto slurp = [](std::FILE* file) {
        std::string text;
        // The position stands at the end after the writing, so it has to go back before anything
        // can be read. Closing a tmpfile also deletes it.
        std::rewind(file);
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(file);
        return text;
    };
    out = slurp(outFile);
    err = slurp(errFile);
    return code;
}

} // namespace kovref_test
