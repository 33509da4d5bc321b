#include "sequencing/run_control/station_link.h"

#include <chrono>
#include <thread>

#include "config/test_config.h"
#include "link/usb_protocol.h"
#include "logging/result_summary.h"
#include "logging/test_log.h"
#include "station_model/run_state.h"

#if defined(KOV_HAVE_SERIAL_BRIDGE)
#include "link/serial/serial_bridge.h"
#endif
#if defined(KOV_HAVE_FIRMWARE)
#include "firmware/flash_programming.h"
#endif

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

#if defined(KOV_HAVE_SERIAL_BRIDGE)
int OpenBridge(int port, LinkContext& link) {
    return OpenSerialBridge(port, link);
}
bool QueryBridge(LinkContext& link, int subCode) {
    return DongleQuery(link, subCode);
}
int BridgeCommand(LinkContext& link, int command, const unsigned char* data, int count) {
    return SendBridgeCommand(link, static_cast<std::uint8_t>(command), data, count);
}
#else
// Hook point of the serial bridge: a station built without it finds no dongle.
int OpenBridge(int, LinkContext&) {
    return 0;
}
bool QueryBridge(LinkContext&, int) {
    return false;
}
int BridgeCommand(LinkContext&, int, const unsigned char*, int) {
    return 0;
}
#endif

std::string TestLog(const std::string& programFolder) {
    return WriteTestLog(programFolder);
}
void ResultSummary() {
    WriteResultSummary();
}

void SleepFor(int ms) {
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

unsigned MillisecondTime() {
    return TickCountMs();
}

#if defined(KOV_HAVE_FIRMWARE)
void UpdateRetryToZero() {
    ResetUpdateRetry();
}
#else
// Hook point of the flash programming: its retry counter lives with it.
void UpdateRetryToZero() {}
#endif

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
    .Pause = SleepFor,
    .TickCount = MillisecondTime,
    .RearmSlowReplyWatch = RearmSlowReplyWatch,
    .TakeSlowReplyNotice = TakeSlowReplyNotice,
};

StationLink current = kDefaults;

} // namespace

StationLink& StationOps() {
    return current;
}
const StationLink& StationLinkDefaults() {
    return kDefaults;
}
