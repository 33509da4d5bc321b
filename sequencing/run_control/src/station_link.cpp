/*
 * Forwards the run control's calls to the real modules through one mutable table of function
 * pointers, some bound directly and some through small adapters that fit the table's signatures.
 * Entries replaced through StationOps() take effect at the next call, and assigning
 * StationLinkDefaults() back restores the real binding.
 */
#include "sequencing/run_control/station_link.h"

#include <chrono>
#include <thread>

#include "config/test_config.h"
#include "link/usb_protocol.h"
#include "logging/result_summary.h"
#include "logging/test_log.h"
#include "station_model/main_window.h"
#include "station_model/run_state.h"

#include "firmware/flash_programming.h"
#include "link/serial/serial_bridge.h"

namespace {

int DeviceMode(LinkContext& link, int target) {
    return GetDeviceMode(link, static_cast<std::uint8_t>(target));
}
void ReadVersions() {
    ReadFwVersion();
}
int TestMode(int mode, int option) {
    return SetTestMode(static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(option));
}

int OpenBridge(int port, LinkContext& link) {
    return OpenSerialBridge(port, link);
}
bool QueryBridge(LinkContext& link, int subCode) {
    return DongleQuery(link, subCode);
}
// The cast keeps only the low eight bits: 0xC8 passes unchanged, 0x1C8 would also arrive as 0xC8.
int BridgeCommand(LinkContext& link, int command, const unsigned char* data, int count) {
    return SendBridgeCommand(link, static_cast<std::uint8_t>(command), data, count);
}

std::string TestLog(const std::string& programFolder) {
    return WriteTestLog(programFolder);
}
void ResultSummary() {
    WriteResultSummary();
}

void UpdateRetryToZero() {
    ResetUpdateRetry();
}

// Designated initialisers must follow the member order of StationLink. An omitted entry becomes
// null, and run control tests only the two slow-reply entries before calling.
const StationLink kDefaults{
    .GetDeviceMode = DeviceMode,
    .NotifyHostOs = NotifyHostOs,
    .ReadFwVersion = ReadVersions,
    .GetFwVersionEx = GetFwVersionEx,
    .GetFwVersion1 = GetFwVersion1,
    .GetBootVersion = GetBootVersion,
    .GetPanelInfo = GetPanelInfo,
    .SetTestMode = TestMode,
    .SendReset = SendUSB_CMD_RESET,
    .OpenSerialBridge = OpenBridge,
    .DongleQuery = QueryBridge,
    .SendBridgeCommand = BridgeCommand,
    .ReadConfigFile = ReadConfigFile,
    .WriteConfigFile = WriteConfigFile,
    .WriteTestLog = TestLog,
    .WriteResultSummary = ResultSummary,
    .ResetUpdateRetry = UpdateRetryToZero,
    .RearmSlowReplyWatch = RearmSlowReplyWatch,
    .TakeSlowReplyNotice = TakeSlowReplyNotice,
};

// A copy, so replaced entries leave kDefaults intact.
StationLink current = kDefaults;

} // namespace

StationLink& StationOps() {
    return current;
}
const StationLink& StationLinkDefaults() {
    return kDefaults;
}

bool WriteTestLogIfConfigured(MainWindow& wnd) {
    if (ext_stConfig.nLOG != 1) {
        return false;
    }
    wnd.OnTestLogWriting();
    const std::string path = StationOps().WriteTestLog(wnd.ProgramFolder());
    // The window has been told only that writing began; OnNoDeviceTimer, for one, calls
    // OnTestLogFailed after showing NG.
    if (path.empty()) {
        return true;
    }
    wnd.OnTestLogWritten(path);
    return false;
}
