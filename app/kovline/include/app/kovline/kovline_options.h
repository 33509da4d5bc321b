// kovline's command line:
//   kovline FILE                    one station window per socket, watched and restarted
//   kovline --console FILE [--runs N] [--barcode PREFIX] [--wait-device SECONDS]
//                                   kovrun per socket side by side, one table per round
// Plain C++, so that the parser is tested without processes.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct KovlineOptions {
    std::string strFile;
    bool bConsole = false;
    int nRuns = 1;
    // Each panel's barcode is PREFIX-<socket>-<round>; none: kovrun's own default.
    std::optional<std::string> strBarcodePrefix;
    int nWaitDeviceSeconds = 10;
    bool bHelp = false;
};

std::optional<KovlineOptions> ParseKovlineOptions(const std::vector<std::string>& args,
                                                  std::string& error);
const char* KovlineUsage();

// kovrun's exit codes, worst last: the line's code is its worst socket's.
int WorseExitCode(int a, int b);

// One row of a round's table.
struct RoundRow {
    std::string strSocket;
    std::string strPort;
    std::string strBarcode;
    std::string strVerdict; // "OK", "NG", "no controller", "no log", "error"
    std::string strFirstNg; // "<step>: <comment>", empty when none
    std::string strLog;
};

// The round's table: a header, a row per socket, columns as wide as their widest text.
std::string FormatRoundTable(int round, const std::vector<RoundRow>& rows);
