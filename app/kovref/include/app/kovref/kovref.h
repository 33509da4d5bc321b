// kovref: the station's reference files prepared from its own evidence, the runs of known
// good panels, and checked with the station's own readers.
//
//   kovref learn --dir DIR [--since YYYY-MM-DD] [--min-panels N] [--sigma K] [--floor F]
//                [--firmware V]
//   kovref check --dir DIR [--firmware V] [--panel XxY] [--min-panels N] [--sigma K]
//                [--floor F]
//   kovref adopt --dir DIR [--firmware V]
//
// adopt puts the learned files in use: the newest .new copy of each reference file goes in
// place (the file it replaces stays as <name>.old), and the configuration's path keys,
// [SIGNATURE] and [SENSING] are set, through the station's own writer, to judge by the files
// now in place. It refuses while a station runs in DIR (the lock every station holds).
//
// DIR is a station folder as kovrun uses it (program and working folder at once): the
// configuration, Reference/ and Log/ with its CSV logs and results.sqlite.
//
// Threading: one call at a time per process. Both commands change the working folder to DIR
// while they run (the station's readers name files relative to it) and put it back.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kKovrefOk = 0;
inline constexpr int kKovrefBadInput = 2;    // not enough good runs, unreadable input, bad files
inline constexpr int kKovrefStationRuns = 3; // adopt: a station runs in the folder
inline constexpr int kKovrefUsage = 64;

struct KovrefOptions {
    enum class Command { Learn, Check, Adopt, Help };
    Command command = Command::Help;
    std::string strDir = ".";
    std::optional<std::string> strSince; // YYYY-MM-DD, local midnight
    int nMinPanels = 20;
    double dSigma = 6.0;
    int nFloor = 20;
    std::optional<std::string> strFirmware;
    std::optional<std::pair<int, int>> panel; // check: X and Y when no run tells them
};

const char* KovrefUsage();

// Nothing (and the reason) for arguments that make no command.
std::optional<KovrefOptions> ParseKovrefOptions(const std::vector<std::string>& args,
                                                std::string& error);

// Runs a command: what it found and wrote on out, the reasons it stopped on err. Returns the
// exit code. Needs a Qt application object (the results store is read through Qt SQL).
int RunKovref(const KovrefOptions& options, std::FILE* out, std::FILE* err);
