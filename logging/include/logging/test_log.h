// The CSV test log of a run: one file per run under Log/ beside the program file, named
// after the moment, the barcode and the verdict, holding the settings in force, each step's
// verdict and the node data of every panel test that ran. Plain C++.
//
// The writer measures and decides nothing: it prints the run's records as they stand when
// it is called (after the run's last step, before the run state is reset), so it takes no
// lock. It runs on the run thread (end and error steps) or the window thread (no-device
// watchdog).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "config/test_config.h"
#include "paneltests/step_descriptors.h"
#include "paneltests/step_records.h"

// One reading of the local calendar clock; the folder, the file name and the
// "Current Time" line all use the same reading.
struct LogTime {
    int nYear = 0;
    int nMonth = 0; // 1-12
    int nDay = 0;
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
};

LogTime LocalLogTime();

// The line statistics of one open/short line test, as the log prints them.
struct OsLineLog {
    float fRawAvg = 0;
    float fRxRef = 0;
    float fTxRef = 0;
    float fRxMax = 0;
    float fRxMin = 0;
    float fTxMax = 0;
    float fTxMin = 0;
    float fStdRxMax = 0;
    float fStdTxMax = 0;
    std::span<const std::int32_t> vecRxResult; // X verdicts: 0 OK, -1 open, else short
    std::span<const std::int32_t> vecTxResult; // Y verdicts
    std::span<const std::int32_t> nRawMap;
};

// One reference-file open/short test: node averages and per-node results (0 within the
// references, value - minimum below, value - maximum above).
struct OsNodeLog {
    std::span<const std::int32_t> nNodeMap;
    std::span<const std::int32_t> vecNodeResult;
};

// Everything the log prints, read from the run's records. The views the steps' mark and
// measure functions read too (the grid, the result slots, the configuration by reference, the
// preprocessing, sensing-deviation, cell and range maps) are the StepRecords it extends;
// TestResults may also hold 2 and more ("SKIP"). Every table is a view that may be shorter
// than the grid asks for (a test that stopped early): the writer never reads past one; a
// missing entry prints nothing. For the cell tests, a counted node (nCellFail*) whose
// truncated deviation equals the limit is still marked "F"; without the counted nodes only a
// value above the limit is marked (JudgeCellNode).
struct TestLogRecords : StepRecords {
    // The run.
    std::string strBarcode;
    std::uint32_t dwStartTime = 0;
    std::uint32_t dwEndTime = 0;

    // The controller.
    std::string strFwVersion;
    std::string strBootVersion;

    // Open/short tests.
    OsLineLog stOsSingle;
    OsLineLog stOsDiff;
    OsLineLog stOsTdm;
    OsNodeLog stOsNodeSingle;
    OsNodeLog stOsNodeDiff;
    std::span<const std::int32_t> nRefMinSingle;
    std::span<const std::int32_t> nRefMaxSingle;
    std::span<const std::int32_t> nRefMinDiff;
    std::span<const std::int32_t> nRefMaxDiff;

    // Sensing tests: the data judged (their deviations are the StepRecords').
    std::span<const std::int32_t> nSenseSingle;
    std::span<const std::int32_t> nSenseDiff;

    // Drawing short tests: per region, the state of each line (3 or more: short).
    std::span<const std::vector<std::int32_t>> vecRegionLine;
};

// The log's content, CR LF line ends, in the station's log format. endedEarly is set when an
// empty node-result table of a reference-file open/short test ended the log after its
// "Node Result Data" head.
std::string FormatTestLog(const TestLogRecords& records, const LogTime& now,
                          bool* endedEarly = nullptr);
// The same with the sections of another table of steps (a test's own): its rows' result
// lines in table order, then their sections by their log places.
std::string FormatTestLog(const TestLogRecords& records, const LogTime& now,
                          std::span<const StepDescriptor> steps, bool* endedEarly = nullptr);

// "OK", or "NG" when any result slot holds 1.
const char* RunVerdict(std::span<const std::int32_t> testResults);

// The folder that holds the log: <programFolder>/Log, then the sub-folder of [FORM].
std::filesystem::path LogFolder(const std::filesystem::path& programFolder, int form,
                                const LogTime& now, const char* verdict);

// The file name by the barcode's length (more than 9 characters: without the firmware
// version). Barcode and version are made safe for a file name here. copy 2, 3, ... names a
// later log of a name already taken: "-<copy>" follows the barcode, before the verdict
// ("..._SN0001-2_OK.csv"), so that every log name ends "_<verdict>.csv".
std::string LogFileName(const LogTime& now, const std::string& barcode,
                        const std::string& fwVersion, const char* verdict, int copy = 1);

// Replaces path separators, control characters and every dot of a ".." run by "_", so
// that the text can stand inside a file name and never name another folder.
std::string FileNameSafe(const std::string& text);

// Writes the log of records into its folder below programFolder, creating every missing
// folder level. The file is written beside its final name and renamed over it, so no
// half-written log is ever left. Returns the path written, or an empty string when [LOG]
// is 0, there are no result slots, or the log could not be written; a failed write leaves
// nothing behind and appends "Log write failed: <path>\r\n" to the operator's message list.
std::string WriteTestLogFrom(const TestLogRecords& records,
                             const std::filesystem::path& programFolder, const LogTime& now);

// The operation the end step, the error step and the no-device watchdog call: the log of
// the program-wide records (configuration, run state, panel info, panel-test results,
// drawing state, the run's barcode), written as WriteTestLogFrom does. The list-typed
// results are copied under their locks first, so the view is never held up by the write.
std::string WriteTestLog(const std::filesystem::path& programFolder, const LogTime& now);
std::string WriteTestLog(const std::filesystem::path& programFolder);
