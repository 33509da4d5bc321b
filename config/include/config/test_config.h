// The test configuration: the record ext_stConfig, its file Configs/Config_KovAutoTool.ini
// beside the program file, and the identifier list Configs/VID&PID.ini.
//
// Threading: both files are read and written only on the window thread. The run thread
// and the steps read ext_stConfig without a lock while a run is in progress; callers keep
// configuration changes away from runs (the settings dialog is refused during a run and
// the files are read only when a controller connects).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One field per key of the configuration file, in file order; defaults as set by
// SetConfigDefaults. [CHECK_OS] is nSENSING_OS; [CHECK_TDM] and [TDM] share nCHECK_TDM.
struct TestConfig {
    // ---0.Config_KovAutoTool----
    int nPROTOCOL = 0;
    int nAUTOSTART = 0;
    int nAUTOCLOSE = 0;
    // -------1.Basic_Test--------
    int nBARCODE = 0;
    int nFWRESET = 0;
    int nFWRESETWAIT = 0;
    // ---2.Version/FlashWriting--
    int nCHECKBOOTVER = 0;
    std::string strTARGETBOOTVER;
    int nBOOTUPDATE = 0;
    std::string strBOOTFILE;
    std::string strBOOTFILEPATH;
    int nCHECKFWVER = 0;
    std::string strTARGETFWVER;
    int nFWUPDATE = 0;
    std::string strFWFILE;
    std::string strFWFILEPATH;
    // ---------3.OS_TEST---------
    int nSENSING_OS = 0;
    int nOS_TEST_WAIT = 0;
    int nSENSING1_SETTING = 0;
    int nSENSING1_REF = 0;
    int nSENSING2_REF = 0;
    int nSENSING1_OS_LIMIT_RX = 0;
    int nSENSING1_OS_LIMIT_TX = 0;
    int nSENSING1_OS_STD_CHK = 0;
    int nSENSING1_OS_LIMIT_RX_STD = 0;
    int nSENSING1_OS_LIMIT_TX_STD = 0;
    int nSENSING2_OS_LIMIT_RX = 0;
    int nSENSING2_OS_LIMIT_TX = 0;
    int nSENSING1_OS_OPEN = 0;
    int nSENSING2_OS_OPEN = 0;
    int nSENSING1_OS_FRAME_CNT = 0;
    int nSENSING2_OS_FRAME_CNT = 0;
    int nSENSING1_OS_TH = 0;
    int nSENSING2_OS_TH = 0;
    int nCHECK_TDM = 0;
    int nSENSING1_OS_TDM_OPEN = 0;
    int nSENSING1_OS_TDM_Ref = 0;
    int nSENSING1_OS_TDM_RX = 0;
    int nSENSING1_OS_TDM_TX = 0;
    int nSENSING1_OS_TDM_STD_CHK = 0;
    int nSENSING1_OS_TDM_RX_STD = 0;
    int nSENSING1_OS_TDM_TX_STD = 0;
    std::string strSENSING1_OS_MIN_Path;
    std::string strSENSING1_OS_MAX_Path;
    std::string strSENSING2_OS_MIN_Path;
    std::string strSENSING2_OS_MAX_Path;
    // ------4.BaselineCheck------
    int nSENSING = 0;
    int nSENSING1_LIMIT = 0;
    int nSENSING2_LIMIT = 0;
    int nFRAMENUMBER = 0;
    int nFRAMESKIP = 0;
    // -------5.DrawingShort------
    int nDRAWING_SHORT_EX = 0;
    int nDRAWING_COUNT_RX = 0;
    int nDRAWING_COUNT_TX = 0;
    int nDRAWING_LIMIT_RX = 0;
    int nDRAWING_LIMIT_TX = 0;
    int nDRAWING_SHORT_RX_NORMAL_TH = 0;
    int nDRAWING_SHORT_RX_FIRST_TH = 0;
    int nDRAWING_SHORT_RX_LAST_TH = 0;
    int nDRAWING_SHORT_TX_NORMAL_TH = 0;
    int nDRAWING_SHORT_TX_FIRST_TH = 0;
    int nDRAWING_SHORT_TX_LAST_TH = 0;
    // -----6.Cell Pass / Fail----
    int nCELL_TEST_LIMIT_SINGLE_CHK = 0;
    int nCELL_TEST_LIMIT_SINGLE_RX = 0;
    int nCELL_TEST_LIMIT_SINGLE_TX = 0;
    int nCELL_TEST_LIMIT_DIFF_CHK = 0;
    int nCELL_TEST_LIMIT_DIFF_RX = 0;
    int nCELL_TEST_LIMIT_DIFF_TX = 0;
    // -----7.Range Check----
    int nRANGECHK_SINGLE = 0;
    int nRANGECHK_DIFF = 0;
    int nRANGECHK_STRENGTH = 0;
    int nRANGECHK_MAXIMUM = 0;
    // ----------8.ETC------------
    int nALERT = 0;
    int nLOG = 0;
    int nFORM = 0;
    // "-1" (no password) or "pbkdf2-sha256$<iterations>$<salt-hex>$<hash-hex>"; never the
    // number itself. Check a typed number with VerifyPassword, set one with
    // MakePasswordDigest.
    std::string strPASSWORD;
    int nSERIALPORT = 0;
    // [TDM] is nCHECK_TDM above.
    int nIsSINGLE = 0;
    int nIsDIFF = 0;
    int nIsTDM = 0;
    int nPRETHRES = 0;
    int nPREDELAY = 0;
    int nREPEATCNT = 0;
    // Read when present, never written back.
    int nSENSING1_STDEV = 0;
    int nSIGNATURE = 0;

    // Whole-record copy (the settings dialog's working copy) is the implicit assignment.
    bool operator==(const TestConfig&) const = default;
};

extern TestConfig ext_stConfig;

// The value of [PASSWORD] that means "no password".
inline constexpr const char* kNoPassword = "-1";

// File names, relative to the folder they live in.
inline constexpr const char* kConfigFileRelPath = "Configs/Config_KovAutoTool.ini";
inline constexpr const char* kVidPidFileRelPath = "Configs/VID&PID.ini";

// Puts the default of every key into ext_stConfig, and forgets any damage found before.
void SetConfigDefaults();

// programFolder: the folder of the program file (the station passes it; tests pass a
// temporary folder). The file is programFolder/Configs/Config_KovAutoTool.ini.
std::string ConfigFilePath(const std::string& programFolder);

// Reads the configuration file into ext_stConfig. A missing file is created from the
// record (WriteConfigFile) and the step list is left alone. The file is opened without
// waiting and taken whole or not at all: one that is not a regular file, cannot be read, is
// empty or has no END line (cut short) changes nothing and is damaged (ConfigFileDamage):
// "Config file damaged: <reason>" in a box and the message list. The waits and counts are
// brought into their bounds, each value clamped said in the message list. After every read
// of a whole file the read hook runs (the step-list builder).
void ReadConfigFile(const std::string& programFolder);
// The same reading of a file's bytes already in memory (no file is opened; tests and
// fuzzing): damage, clamping, the digest and the read hook as for the file.
void ReadConfigBytes(std::string_view bytes);
// The text WriteConfigFile would write for ext_stConfig.
std::string RenderConfigText();

// Writes ext_stConfig to the configuration file through a temporary file beside it (beside
// the link's target when the file is a link) renamed over it, then syncs the folder. A
// damaged file is never written over: it is reported as by the reader instead. When it
// cannot be written: the message box "Config file empty!!", and the file on disk is left as
// it was.
void WriteConfigFile(const std::string& programFolder);

// Why the configuration file on disk cannot be used, as the last read or write found it;
// empty when it was whole or missing. A run is not started while it is damaged.
const std::string& ConfigFileDamage();

// The SHA-256 digest (64 lower-case hex digits) of the configuration file's bytes as last
// read or written whole; empty before that. Any thread.
std::string ConfigFileSha256();

// Called after each successful read. The station installs the step-list builder of
// sequencing/ here (InstallStepListHook); a caller may install its own. nullptr removes it.
void SetConfigReadHook(void (*hook)());

// --- [PASSWORD] ---

// The digest text for a password number (a fresh random salt each call); "" when the
// system's random source or key derivation fails.
std::string MakePasswordDigest(int number);

// True when text has the digest form above (says nothing about whether it is intact).
bool IsPasswordDigest(const std::string& text);

// True when the typed text (converted as a leading decimal integer, like the dialog does)
// is the configured password of ext_stConfig. False when no password is configured (-1):
// the dialog is never shown then.
bool VerifyPassword(const std::string& typed);

// Leading decimal integer conversion of the file and of operator input: leading blanks
// skipped, an optional sign, digits up to the first non-digit; no digits gives 0. Values
// beyond the 32-bit range saturate.
int LeadingDecimal(std::string_view text);

// --- VID&PID.ini ---

// Where the identifier pairs read from VID&PID.ini go: the station installs DG_SetVID and
// DG_SetPID. Without a sink the pairs are read and dropped.
void SetIdentifierSink(int (*setVid)(int vid), int (*setPid)(int pid));

// workingFolder: the working directory of the program ("." by default); the file is
// workingFolder/Configs/VID&PID.ini. Creates the default list first when the file is
// missing or empty, then hands every pair to the identifier sink (vendor, then product).
void ReadVidPidFile(const std::string& workingFolder = ".");

// Writes the default identifier list; 1 on success, 0 when the file cannot be created.
int WriteDefaultVidPidFile(const std::string& workingFolder = ".");

// The identifiers of the default list: one vendor, five products.
inline constexpr int kDefaultVendorId = 0x2B4C;
inline constexpr int kDefaultProductIds[5] = {0x0101, 0x0102, 0x0103, 0x4101, 0x4102};
