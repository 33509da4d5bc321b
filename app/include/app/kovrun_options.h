// kovrun's command line:
//   kovrun [--dir DIR] [--runs N] [--barcode TEXT] [--wait-device SECONDS] [--json FILE]
//          [--run-timeout SECONDS] [--port INSTANCE] [--autostart] [--verbose]
// Plain C++, so that the parser is tested without a station.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct KovrunOptions {
    std::string strDir = ".";
    int nRuns = 1;
    std::optional<std::string> strBarcode;
    int nWaitDeviceSeconds = 10;
    std::optional<std::string> strJsonFile;
    // Upper bound of one press of TEST (all its runs, repetitions included); a run that
    // has not ended by then is failed and kovrun stops.
    int nRunTimeoutSeconds = 600;
    // The one controller the station sees: its instance text (a USB port's sysfs path, or a
    // simulated controller's instance); none: every controller ([PORT] of Line.ini decides).
    std::optional<std::string> strPort;
    // The run starts as soon as the controller is identified (kovline's [AUTOSTART]).
    bool bAutoStart = false;
    // Echo the station's debugger trace on standard output, each line as "trace: <line>".
    bool bVerbose = false;
    bool bHelp = false;
};

inline constexpr int kExitAllOk = 0;
inline constexpr int kExitRunNg = 1;
inline constexpr int kExitNoController = 2;
// A run's log, or the --json file, could not be written: whatever the verdicts, a panel
// without its record must not pass unseen.
inline constexpr int kExitLogNotWritten = 3;
inline constexpr int kExitUsage = 64;

// Parses argv[1..]; on a bad argument returns nothing and sets error to the reason.
std::optional<KovrunOptions> ParseKovrunOptions(const std::vector<std::string>& args,
                                                std::string& error);

const char* KovrunUsage();
