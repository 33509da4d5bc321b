// The controller, file and log operations that the run-control timers and the station
// steps call, gathered in one table so that each is bound in one place: by default to the
// link, serial bridge, configuration and log modules, and in unit tests to doubles.
//
// Threading: the table is filled before the station starts and not changed while timers or
// a run are active; every entry is called on the thread its caller runs on.
#pragma once

#include <string>

#include "link/records.h"

struct StationLink {
    // The USB command protocol.
    int (*GetDeviceMode)(LinkContext& link, int target);
    bool (*NotifyHostOs)();
    void (*ReadFwVersion)();
    bool (*GetFwVersionEx)();
    bool (*GetFwVersion1)();
    void (*GetBootVersion)(bool keep);
    void (*GetPanelInfo)();
    int (*SetTestMode)(int mode, int option);
    // USB_CMD_RESET: the controller restarts and re-enumerates.
    int (*SendReset)();

    // The serial bridge; 0/false when the station has no serial link.
    int (*OpenSerialBridge)(int port, LinkContext& link);
    bool (*DongleQuery)(LinkContext& link, int subCode);
    int (*SendBridgeCommand)(LinkContext& link, int command, const unsigned char* data, int count);

    // The configuration files; programFolder is the folder of the program file.
    void (*ReadConfigFile)(const std::string& programFolder);
    void (*WriteConfigFile)(const std::string& programFolder);

    // The test log. WriteTestLog returns the path written, empty when nothing was written.
    std::string (*WriteTestLog)(const std::string& programFolder);
    void (*WriteResultSummary)();

    // Flash programming: the threads' retry counter back to 0 (update step).
    void (*ResetUpdateRetry)();

    // The watch over slow controller replies (may be null in test doubles): re-armed when a
    // run or an identification begins; the notice is taken once per watch.
    void (*RearmSlowReplyWatch)();
    bool (*TakeSlowReplyNotice)(int& milliseconds);
};

// The table in force. StationLinkDefaults() is the table bound to the real modules.
StationLink& StationOps();
const StationLink& StationLinkDefaults();

class MainWindow;
// The run's log through the table, when [LOG] is 1, the window told before and after. True
// when the log was due and could not be written: the verdict stands, and the caller tells
// the station once the verdict is on the label, so that the operator reads both together.
bool WriteTestLogIfConfigured(MainWindow& wnd);
