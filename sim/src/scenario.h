// What one simulated controller (and its bridge dongle) looks like and does: the scenario
// file's contents, checked and with every default filled in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kovsim {

inline constexpr int kMaxNodes = 36008;

// The node map one test mode returns.
struct FrameModel {
    int nBase = 0;
    std::map<int, int> mapRxOffset;                 // Rx line (x) -> offset
    std::map<int, int> mapTxOffset;                 // Tx line (y) -> offset
    std::map<int, int> mapNodeOffset;               // node index y*X + x -> offset
    std::optional<std::vector<int>> vecExplicitMap; // replaces the sum when given
    int nNoise = 0;                                 // largest absolute noise per node and read
    std::uint64_t nSeed = 1;
    std::vector<int> vecUnstable; // node indices that jump on every other read
    int nUnstableStep = 1000;
    int nZeroReads = 0; // the first N reads are all zero
};

struct Versions {
    std::array<std::uint8_t, 8> byVer1{};                // GET_VER1 reply [2]..[9]
    std::optional<std::array<std::uint8_t, 14>> byVerEx; // GET_VER_EX reply [12]..[25]
    std::array<std::uint8_t, 8> byBoot{};                // GET_BOOT_VER reply [4]..[11]
    bool bTwoChip = false;
};

struct DrawingReply {
    std::vector<std::array<int, 3>> vecTouches; // id, x, y
    std::optional<std::array<int, 3>> event;    // region, result, line
    int nRepeat = 1;
};

struct FlashFailure {
    int nCommand = 0;
    int nTimes = 0;
};

// A generous flash for any controller of the line (16 MiB), unless the scenario says.
inline constexpr std::uint64_t kDefaultFlashBytes = 16u * 1024u * 1024u;

struct Scenario {
    std::string strComment;

    std::uint16_t nVid = 0;
    std::uint16_t nPid = 0;
    std::string strInstance = "SIM-1";
    std::string strManufacturer = "Kov";
    std::string strProduct = "Kov touch controller (simulated)";
    std::string strSerial = "SIM0001";
    int nModeForm = 211; // the form of GET_MODE replies for target 0 (211 or 210)

    bool bStartInDfu = false;
    Versions versions;

    int nX = 20;
    int nY = 20;
    int nXMaster = 0;
    std::array<std::uint8_t, 4> byPanelParams{};

    // Indexed by test mode name: "single", "diff", "tdm", "single3".
    std::map<std::string, FrameModel> frames;

    std::vector<DrawingReply> vecDrawingReplies;

    int nDfuEnterMs = 0;
    std::vector<FlashFailure> vecFlashFail;
    std::string strFlashDump;
    // flash.size: bytes of flash per device; a table or legacy image reaching past it is
    // refused, as a real chip has no flash there.
    std::uint64_t nFlashBytes = kDefaultFlashBytes;
    std::optional<Versions> versionsAfter;
    // flash.mode_after: after a completed update the controller comes back in download
    // mode (a boot loader was flashed and waits for its firmware) instead of running.
    bool bDfuAfterUpdate = false;

    int nLatencyUs = 0;
    int nReadFailEvery = 0;
    // faults.read_fail_after / read_fail_count: the count reads after read number after are
    // all refused (a flaky patch of the cable), then reads are answered again.
    int nReadFailAfter = 0;
    int nReadFailCount = 0;
    int nGarbageEvery = 0;
    int nUnplugAfter = 0; // 0: never
    std::optional<int> nReplugMs;

    int nDonglePort = 9;
    std::array<std::uint8_t, 8> byDongleVersion{};
    bool bDongleVersionSet = false; // else the GET_VER1 bytes
    int nDongleStatus = 0;
    bool bDongleNoise = false;
};

// The scenario of a healthy controller: every default of the file format.
Scenario DefaultScenario();

// Reads a scenario from JSON text. On a bad file returns false with a message that names
// the offending key.
bool ParseScenario(const std::string& text, Scenario& out, std::string& error);
bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error);

} // namespace kovsim
