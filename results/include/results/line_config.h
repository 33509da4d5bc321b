// Configs/Line.ini in the working folder: the station's name on the line and the line
// database's connection string, in the configuration's style (KEY=value lines, CR LF, END):
//
//     [STATION]=LINE1-ST03
//     [RESULTS_DB]=host=dbhost dbname=line user=station
//     [PORT]=1-2.3:1.0
//     [RESET_SETTLE_MS]=800
//     END
//
// [PORT] binds the station to the controller of one physical port (the station's --port
// option wins over it); [RESET_SETTLE_MS] ends the firmware-reset wait that long after the
// controller is back on its port (never later than [FWRESETWAIT]). A missing file means the
// defaults (the host name, local store only). [RESULTS_DB] never holds a password: one there is
// refused and the line database stays off; credentials come from libpq's own means (~/.pgpass,
// PGPASSFILE, PGSERVICE). Plain C++ apart from libpq's connection-string parser.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The libpq connection options of a [RESULTS_DB] text, in the order libpq lists them; only
// the ones the text sets.
using ConnOptions = std::vector<std::pair<std::string, std::string>>;

// Parses a connection string (URI or key=value) as libpq does; false with libpq's reason.
bool ParseConnInfo(const std::string& text, ConnOptions& out, std::string& error);
// True when the options carry a password.
bool HasPassword(const ConnOptions& options);

inline constexpr const char* kLinePasswordRefused =
    "Line.ini: put the database password in the pgpass file";
// sslpassword is the client key's passphrase: a secret like a password.
inline constexpr const char* kLineSslPasswordRefused =
    "Line.ini: sslpassword is not taken (a passphrase does not belong in a file): give the "
    "station a client key without one, readable by its user only (sslkey)";

struct LineConfig {
    std::string strStation;               // [STATION], else the host name
    std::string strResultsDb;             // [RESULTS_DB] as written
    ConnOptions connOptions;              // its parsed options when the line database is on
    bool bLineDb = false;                 // the uploader runs
    std::string strPort;                  // [PORT]: empty when the station is not bound
    int nResetSettleMs = -1;              // [RESET_SETTLE_MS]: -1 when unset (the full wait)
    std::vector<std::string> vecMessages; // what the operator is told (problems only)
};

// The largest [RESET_SETTLE_MS] taken: the longest [FWRESETWAIT] (600 s).
inline constexpr int kLargestResetSettleMs = 600000;

// The host name, the station's name when Line.ini names none.
std::string HostStationName();

// Reads <workingFolder>/Configs/Line.ini.
LineConfig ReadLineConfig(const std::filesystem::path& workingFolder);
// The same for the file's content (tests).
LineConfig ParseLineConfig(std::string_view content);
