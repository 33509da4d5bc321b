// devgate-list: lists the present devices that match the accepted identifiers, with their
// identity texts, so that a line engineer can check cabling and the identifier list.
//
//   devgate-list [VID:PID ...]      identifiers in hexadecimal, e.g. 04DD:97CB
//   devgate-list --ini FILE         identifiers from a VID&PID.ini file
//   devgate-list                    identifiers from Configs/VID&PID.ini
//   ... --port INSTANCE             only the controller of that port (as a socket's station
//                                   sees it): checks that a socket's cable reaches its port
//
// Exit code: 0 at least one device listed, 1 none, 64 bad arguments.
#include "devgate/devgate.h"
#include "devgate/window_sink.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Collects what the library posts, so it can be printed after the open.
class CollectingSink : public devgate::WindowSink {
public:
    bool IsWindow() const override { return true; }
    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (message != WM_ADD_DEVICE)
            return;
        auto* hardware = reinterpret_cast<char*>(wParam);
        auto* instance = reinterpret_cast<char*>(lParam);
        added_.emplace_back(hardware ? hardware : "", instance ? instance : "");
        DG_FreeMessageParameter(hardware);
        DG_FreeMessageParameter(instance);
    }
    std::vector<std::pair<std::string, std::string>> Added() {
        std::lock_guard<std::mutex> lock(mutex_);
        return added_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> added_;
};

bool ParseHex(const std::string& text, int& value) {
    if (text.empty() || text.size() > 4)
        return false;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 16);
    if (*end != '\0')
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool ParsePairArgument(const std::string& argument, std::vector<std::pair<int, int>>& pairs) {
    const std::size_t colon = argument.find(':');
    int vid = 0;
    int pid = 0;
    if (colon == std::string::npos || !ParseHex(argument.substr(0, colon), vid) ||
        !ParseHex(argument.substr(colon + 1), pid))
        return false;
    pairs.emplace_back(vid, pid);
    return true;
}

// The identifier list's entries: "VID_PID=0xVVVV,0xPPPP,0xNN" up to a token "END".
bool ReadIniPairs(const std::string& file, std::vector<std::pair<int, int>>& pairs) {
    std::ifstream in(file);
    if (!in)
        return false;
    std::string token;
    while (in >> token && token != "END") {
        if (token.size() < 12)
            continue;
        const std::string vid = token.substr(10, 4);
        const std::string pid = token.size() > 17 ? token.substr(17, 4) : std::string();
        if (vid.size() < 2 || pid.size() < 2)
            continue;
        pairs.emplace_back(static_cast<int>(std::strtol(vid.c_str(), nullptr, 16)),
                           static_cast<int>(std::strtol(pid.c_str(), nullptr, 16)));
    }
    return true;
}

void PrintInfo(const char* label, const char* name) {
    char text[256];
    if (DG_GetInfoStringUtf8(text, sizeof text, name))
        std::printf("  %-13s %s\n", label, text);
}

} // namespace

constexpr const char* kUsage =
    "usage: devgate-list [VID:PID ...] | [--ini FILE] [--port INSTANCE]\n";

int main(int argc, char** argv) {
    std::vector<std::pair<int, int>> pairs;
    std::string ini = "Configs/VID&PID.ini";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::printf("%s", kUsage);
            return 0;
        }
        if (argument == "--ini" && i + 1 < argc) {
            ini = argv[++i];
        } else if (argument == "--port" && i + 1 < argc) {
            DG_SetInstanceFilter(argv[++i]);
        } else if (!ParsePairArgument(argument, pairs)) {
            std::fprintf(stderr, "%s", kUsage);
            return 64;
        }
    }
    if (pairs.empty() && !ReadIniPairs(ini, pairs)) {
        std::fprintf(stderr, "devgate-list: cannot read %s\n", ini.c_str());
        return 64;
    }

    DG_ResetVID();
    DG_ResetPID();
    for (const auto& [vid, pid] : pairs) {
        DG_SetVID(vid);
        DG_SetPID(pid);
    }
    // The pairs the open searches, as the library holds them: a product given again for
    // another vendor is not listed twice, which shifts the pairing of the later entries.
    int vid = 0;
    int pid = 0;
    for (int i = 0; DG_GetPair(i, &vid, &pid); ++i)
        std::printf("accepting VID_%04X&PID_%04X\n", vid, pid);

    CollectingSink sink;
    char hardwareId[DG_TEXT_MAX] = "";
    char instanceId[DG_TEXT_MAX] = "";
    const int found = DG_Open(&sink, hardwareId, sizeof hardwareId, instanceId, sizeof instanceId);
    const auto added = sink.Added();
    for (std::size_t i = 0; i < added.size(); ++i)
        std::printf("device %zu: %s  instance %s\n", i + 1, added[i].first.c_str(),
                    added[i].second.c_str());
    if (!found) {
        std::printf("no matching device\n");
        return 1;
    }
    // Selecting the listed device sets the opened flag the device strings need.
    DG_SelectDevice(hardwareId, instanceId);
    std::printf("current device: VID_%04X&PID_%04X\n", DG_GetVID(), DG_GetPID());
    PrintInfo("manufacturer", "HidD_GetManufacturerString");
    PrintInfo("product", "HidD_GetProductString");
    PrintInfo("serial number", "HidD_GetSerialNumberString");
    DG_Close();
    DG_CloseAll();
    return 0;
}
