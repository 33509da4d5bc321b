/*
 * Supplies scripted doubles for the station's link, clock and operator interfaces, all working on
 * one shared controller record. Code under test calls the doubles through the StationOps() table
 * and the station clock; they take their answers from that record and note each call in it, and a
 * test reads or changes it through Controller(). SetUp renews the record before it installs the
 * doubles and resets the program-wide state, so a test must script its answers after SetUp has
 * run. TearDown puts the default link and clock back.
 */
#include "station_fakes.h"

#include "paneltests/panel_records.h"
#include "station_model/station_clock.h"

namespace {

ScriptedController controller;

int FakeDeviceMode(LinkContext& link, int) {
    ++controller.modeCalls;
    // The clock moves before the answer is given, so a test can let a time limit run out during
    // mode requests without waiting.
    controller.tick += controller.tickPerModeCall;
    const auto [answer, mode] = controller.modeAnswers.front();
    // The last answer stays in the queue and repeats: {-1, 0}, {1, 1} gives no reply once, then
    // mode 1 on each later call. The queue must not be empty, because front() needs an element.
    if (controller.modeAnswers.size() > 1) {
        controller.modeAnswers.pop_front();
    }
    // With -1 nothing but the call count, the clock and the queue changes. A reply with mode 0
    // still clears bDeviceArrived but leaves nMode and the device state as they were.
    if (answer != -1) {
        if (mode != 0) {
            link.nMode = mode;
            nDeviceState = mode == 1 ? DEVICE_STATE_READY : DEVICE_STATE_DFU;
            ext_stPanelInfo.strStatus = mode == 1 ? "Test Ready" : "USB : DFU";
        }
        bDeviceArrived = false;
    }
    return answer;
}
bool FakeNotifyHostOs() {
    ++controller.hostOsNotices;
    return true;
}
bool FakeFwVersionEx() {
    if (controller.fwVersionEx) {
        ext_stPanelInfo.strFwVersion = controller.fwVersionText;
        ext_stPanelInfo.strBootVersion = controller.bootVersionText;
    }
    return controller.fwVersionEx;
}
bool FakeFwVersion1() {
    if (controller.fwVersion1) {
        ext_stPanelInfo.strFwVersion = controller.fwVersionText;
        ext_stPanelInfo.strBootVersion = "-";
    }
    return controller.fwVersion1;
}
void FakeReadFwVersion() {
    ++controller.readFwVersions;
    if (!FakeFwVersionEx()) {
        FakeFwVersion1();
    }
}
void FakeBootVersion(bool keep) {
    controller.bootVersionKeeps.push_back(keep);
    ext_stPanelInfo.strBootVersion = keep ? controller.bootVersionText : "-";
}
void FakePanelInfo() {
    ++controller.panelInfos;
    ext_stPanelInfo.nXSize = controller.panelX;
    ext_stPanelInfo.nYSize = controller.panelY;
}
int FakeTestMode(int mode, int option) {
    controller.testModes.emplace_back(mode, option);
    return 1;
}
int FakeReset() {
    ++controller.resets;
    // Copies the flag at the moment of the call, because the caller may change it afterwards.
    controller.resetDoneWhenReset = ext_stTestPara.bResetDone;
    return 1;
}
int FakeOpenBridge(int, LinkContext&) {
    ++controller.bridgeOpens;
    return 0;
}
bool FakeDongleQuery(LinkContext&, int subCode) {
    controller.dongleQueries.push_back(subCode);
    return true;
}
int FakeBridgeCommand(LinkContext&, int command, const unsigned char*, int) {
    controller.bridgeCommands.push_back(command);
    return 1;
}
void FakeReadConfig(const std::string&) {
    ++controller.configReads;
    controller.configOrder.push_back("read");
}
void FakeWriteConfig(const std::string&) {
    ++controller.configWrites;
    controller.configOrder.push_back("write");
}
std::string FakeTestLog(const std::string& folder) {
    ++controller.testLogs;
    return controller.testLogFails ? std::string() : folder + "/Log/Result/run.csv";
}
void FakeSummary() {
    ++controller.summaries;
}
void FakeResetUpdateRetry() {
    ++controller.updateRetryResets;
}
void FakePause(int ms) {
    controller.pauses.push_back(ms);
}
long long FakeTick() {
    return controller.tick;
}
void FakeRearmSlowReplies() {
    ++controller.slowReplyRearms;
    controller.slowReplyTaken = false;
}
bool FakeTakeSlowReply(int& milliseconds) {
    // Gives the notice once, then false until FakeRearmSlowReplies clears the taken flag; a
    // scripted 0 means there is no notice at all.
    if (controller.slowReplyMs == 0 || controller.slowReplyTaken) {
        return false;
    }
    controller.slowReplyTaken = true;
    milliseconds = controller.slowReplyMs;
    return true;
}

} // namespace

ScriptedController& Controller() {
    return controller;
}

void StationFixture::SetUp() {
    controller = ScriptedController{};
    StationOps() = StationLink{
        .GetDeviceMode = FakeDeviceMode,
        .NotifyHostOs = FakeNotifyHostOs,
        .ReadFwVersion = FakeReadFwVersion,
        .GetFwVersionEx = FakeFwVersionEx,
        .GetFwVersion1 = FakeFwVersion1,
        .GetBootVersion = FakeBootVersion,
        .GetPanelInfo = FakePanelInfo,
        .SetTestMode = FakeTestMode,
        .SendReset = FakeReset,
        .OpenSerialBridge = FakeOpenBridge,
        .DongleQuery = FakeDongleQuery,
        .SendBridgeCommand = FakeBridgeCommand,
        .ReadConfigFile = FakeReadConfig,
        .WriteConfigFile = FakeWriteConfig,
        .WriteTestLog = FakeTestLog,
        .WriteResultSummary = FakeSummary,
        .ResetUpdateRetry = FakeResetUpdateRetry,
        .RearmSlowReplyWatch = FakeRearmSlowReplies,
        .TakeSlowReplyNotice = FakeTakeSlowReply,
    };
    // FakePause only records its length and does not advance the tick, so pauses alone never make
    // time pass.
    SetStationClock({.sleep = FakePause, .nowMs = FakeTick});
    SetOperatorInterfaces(&panel, &dialogs);
    SetConfigDefaults();
    ResetPanelTestRecords();
    ResetDeviceState();
    ResetTestPara();
    // Fields the run-state reset keeps on purpose.
    ext_stTestPara.nRunningStep = -1;
    ext_stTestPara.nRepeatCount = 0;
    TestResults.Fill(-1);
    TestComments.Clear();
    ext_stPanelInfo.strBootVersion.clear();
    ext_stPanelInfo.strStatus.clear();
    strBarcode.clear();
    // Comes after SetConfigDefaults because the list is built from the configuration switches; a
    // test that changes a switch has to call BuildList again.
    BuildTestStepList();
}

void StationFixture::TearDown() {
    // The panel and dialogs are members of the fixture and die with it, so the program must drop
    // its pointers to them here.
    SetOperatorInterfaces(nullptr, nullptr);
    StationOps() = StationLinkDefaults();
    SetStationClock({});
}
