// The station object: timers armed from any thread, the device messages of Devgate, the
// identifier text, the process check and the work folders.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../devgate/fake_vbus_device.h"
#include "app/station.h"
#include "app/station_results.h"
#include "config/test_config.h"
#include "devgate/devgate.h"
#include "sequencing/run_control/station_link.h"
#include "station_model/run_state.h"

namespace {

using namespace std::chrono_literals;

// Keeps the texts in the order of the calls, so a test can check both what was shown and how
// often. Calls that are not overridden here go to QuietOperatorPanel.
class RecordingPanel final : public QuietOperatorPanel {
public:
    void SetStatusLabel(const std::string& text, Rgb, int) override { labels.push_back(text); }
    void AppendMessage(const std::string& text) override { messages.push_back(text); }
    void SetDeviceIds(const std::string& text) override { deviceIds.push_back(text); }

    std::vector<std::string> labels;
    std::vector<std::string> messages;
    std::vector<std::string> deviceIds;
};

// Both questions return false at once and leave their arguments untouched, so no test waits for an
// operator.
class RecordingDialogs final : public OperatorDialogs {
public:
    void MessageBox(const std::string& text, const std::string&) override { boxes.push_back(text); }
    bool AskBarcode(std::string&) override { return false; }
    bool AskPassword(bool (*)(const std::string&, void*), void*) override { return false; }
    std::vector<std::string> boxes;
};

// The copy goes with the message it is posted in, and the receiving side frees it. A test must
// therefore make a new one for each message and never free it itself.
char* NewText(const char* text) {
    char* copy = new char[std::strlen(text) + 1];
    std::strcpy(copy, text);
    return copy;
}

// Runs a real event loop for the given time, so timers that fall due later are handled too. A bare
// processEvents() handles just what is pending at that moment.
void ProcessEventsFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(time.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

// The configuration, the run parameters and the device state are shared by the whole program, so
// they are set afresh before each test. Each test then builds its own Station on the thread that
// runs the test.
class StationObject : public ::testing::Test {
protected:
    void SetUp() override {
        SetOperatorInterfaces(&panel, &dialogs);
        SetConfigDefaults();
        ResetTestPara();
        nDeviceState = DEVICE_STATE_UNKNOWN;
        bDeviceArrived = false;
        // Named after the running test, so tests do not share files. It is removed first as well,
        // because a run that was broken off may have left it behind.
        folder = std::filesystem::temp_directory_path() /
                 ("station_object_" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // The panel and dialogs are members of this fixture, so the pointers to them are withdrawn
        // before they are destroyed. The test's Station is a local of the test body and is already
        // gone here.
        SetOperatorInterfaces(nullptr, nullptr);
        std::filesystem::remove_all(folder);
    }

    RecordingPanel panel;
    RecordingDialogs dialogs;
    std::filesystem::path folder;
};

TEST_F(StationObject, TimersArmedOnAnotherThreadRunOnTheWindowThread) {
    Station station({folder.string(), folder.string()});
    // The join makes sure the call has returned, so the next check sees a request that was made
    // but not yet handled by this thread's event loop.
    std::thread([&station] { station.SetTimer(ENUM_TIMER_START_RUN, 10); }).join();
    EXPECT_FALSE(station.IsTimerActive(ENUM_TIMER_START_RUN)) << "queued, not yet armed";
    ProcessEventsFor(5ms);
    // Timer 1005 re-arms itself while no run is requested.
    EXPECT_TRUE(station.IsTimerActive(ENUM_TIMER_START_RUN));
    std::thread([&station] { station.KillTimer(ENUM_TIMER_START_RUN); }).join();
    // Killing a timer from another thread is queued in the same way, so events must run before the
    // timer is seen to be gone.
    ProcessEventsFor(50ms);
    EXPECT_FALSE(station.IsTimerActive(ENUM_TIMER_START_RUN));
}

TEST_F(StationObject, AddDeviceArmsIdentificationAndKeepsTheText) {
    Station station({folder.string(), folder.string()});
    // The two texts travel as plain integers, the hardware id first and the instance id second.
    // The station joins them with " : " in m_strLastDevice.
    station.PostMessage(WM_ADD_DEVICE,
                        reinterpret_cast<std::uintptr_t>(NewText("VID_2B47&PID_3010")),
                        reinterpret_cast<std::intptr_t>(NewText("SIM-1")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(bDeviceArrived);
    EXPECT_TRUE(station.IsTimerActive(ENUM_TIMER_IDENTIFY_USB));
    EXPECT_EQ(station.m_strLastDevice, "VID_2B47&PID_3010 : SIM-1");
    // Only the piece with the vendor reaches the panel; the instance id SIM-1 is left out.
    station.UpdateDeviceIds();
    EXPECT_EQ(panel.deviceIds, std::vector<std::string>{"VID_2B47&PID_3010"});
}

TEST_F(StationObject, ShortOrHalfAddDeviceIsFreedAndIgnored) {
    Station station({folder.string(), folder.string()});
    // 16 characters in all: too short. Leaks would show under the address sanitizer.
    station.PostMessage(WM_ADD_DEVICE, reinterpret_cast<std::uintptr_t>(NewText("VID_1&PID_2")),
                        reinterpret_cast<std::intptr_t>(NewText("X")));
    // Here the second text is null. The message must be ignored, yet the first text still has to
    // be freed.
    station.PostMessage(WM_ADD_DEVICE,
                        reinterpret_cast<std::uintptr_t>(NewText("VID_2B47&PID_3010")), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bDeviceArrived);
    EXPECT_FALSE(station.IsTimerActive(ENUM_TIMER_IDENTIFY_USB));
    EXPECT_TRUE(station.m_strLastDevice.empty());
}

TEST_F(StationObject, MessagesLeftWhenTheStationGoesAreFreed) {
    {
        // The inner block destroys the station while both messages are still queued, so their
        // handlers never run and the texts and the change record must be freed another way.
        Station station({folder.string(), folder.string()});
        station.PostMessage(WM_ADD_DEVICE,
                            reinterpret_cast<std::uintptr_t>(NewText("VID_2B47&PID_3010")),
                            reinterpret_cast<std::intptr_t>(NewText("SIM-1")));
        station.PostMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                            reinterpret_cast<std::intptr_t>(DG_NewDeviceChangeRecord("/x")));
    }
    // Nothing may reach the destroyed station now. The test has no value to compare: it passes by
    // not crashing.
    QCoreApplication::processEvents();
    SUCCEED();
}

TEST_F(StationObject, ClearDeviceMeansNoControllerUnlessARunIsRequested) {
    Station station({folder.string(), folder.string()});
    nDeviceState = DEVICE_STATE_READY;
    // With a run requested the message must leave the state alone. The same message without the
    // request then gives DEVICE_STATE_NONE and an empty identifier.
    ext_stTestPara.bTestStart = true;
    station.PostMessage(WM_CLEAR_DEVICE, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(nDeviceState, DEVICE_STATE_READY);
    ext_stTestPara.bTestStart = false;
    station.PostMessage(WM_CLEAR_DEVICE, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(nDeviceState, DEVICE_STATE_NONE);
    EXPECT_EQ(panel.deviceIds, std::vector<std::string>{""});
}

// The bridge's open as a device change over the serial link sees it: the ports asked for and
// whether the open succeeds.
std::vector<int> serialOpens;
// What RecordSerialOpen returns: 0 for a failed open, 1 for a successful one.
int serialOpenResult = 0;
// Takes the place of the station's own open, so no serial port is needed. The list grows by one
// port for each attempt, which also shows when no attempt was made.
int RecordSerialOpen(int port, LinkContext&) {
    serialOpens.push_back(port);
    return serialOpenResult;
}

TEST_F(StationObject, SerialDeviceChangeOpensTheConfiguredPortOnlyBetweenRuns) {
    // StationOps() gives access to a table shared by all tests, so the whole table is copied here
    // and put back at the end. The checks between are EXPECT forms, which do not leave the test
    // early and skip that step.
    const StationLink saved = StationOps();
    StationOps().OpenSerialBridge = RecordSerialOpen;
    serialOpens.clear();
    ext_stConfig.nPROTOCOL = 1;
    ext_stConfig.nSERIALPORT = 7;
    Station station({folder.string(), folder.string()});
    // Each message takes over its change record, so every call makes a new one.
    auto change = [&station] {
        station.PostMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                            reinterpret_cast<std::intptr_t>(DG_NewDeviceChangeRecord("/x")));
        QCoreApplication::processEvents();
    };

    // No re-open under a requested run, and nothing shown.
    ext_stTestPara.bTestStart = true;
    // A state of its own, neither ready nor none, so any change made by the handler would show.
    nDeviceState = DEVICE_STATE_RUNNING;
    change();
    EXPECT_TRUE(serialOpens.empty());
    EXPECT_TRUE(panel.labels.empty());
    EXPECT_EQ(nDeviceState, DEVICE_STATE_RUNNING);

    // Between runs a dongle that is not there: "I2C Disconnect", no controller.
    ext_stTestPara.bTestStart = false;
    serialOpenResult = 0;
    change();
    EXPECT_EQ(serialOpens, std::vector<int>{7});
    EXPECT_EQ(panel.labels, std::vector<std::string>{"I2C Disconnect"});
    EXPECT_EQ(nDeviceState, DEVICE_STATE_NONE);
    EXPECT_EQ(panel.deviceIds, std::vector<std::string>{""});
    EXPECT_FALSE(station.IsTimerActive(ENUM_TIMER_IDENTIFY_SERIAL));

    // The dongle is back: the search (-1) finds it and timer 1002 identifies it.
    ext_stConfig.nSERIALPORT = -1;
    serialOpenResult = 1;
    change();
    // The list was not cleared since the failed open, so it holds both attempts in order: port 7,
    // then the search.
    EXPECT_EQ(serialOpens, (std::vector<int>{7, -1}));
    EXPECT_TRUE(bDeviceArrived);
    EXPECT_TRUE(station.IsTimerActive(ENUM_TIMER_IDENTIFY_SERIAL));
    // Still the one "I2C Disconnect" from before: a successful open adds no label of its own.
    EXPECT_EQ(panel.labels.size(), 1u);

    StationOps() = saved;
}

TEST_F(StationObject, DeviceIdsTakeThePieceThatNamesTheVendor) {
    Station station({folder.string(), folder.string()});
    // The piece is found by its content and not by its place. In the first text the instance id
    // holds a colon without blanks, in the second the vendor piece comes last with extra blanks
    // that must go, and in the third no piece fits, so an empty text is shown.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"VID_2B47&PID_3010 : 1-2.3:1.0", "VID_2B47&PID_3010"},
             {"1-2.3 :  VID_2B47&PID_3010 ", "VID_2B47&PID_3010"},
             {"no vendor : here", ""}}) {
        // Cleared for each text, so the comparison also proves that one call shows exactly one
        // identifier.
        panel.deviceIds.clear();
        station.m_strLastDevice = text;
        station.UpdateDeviceIds();
        EXPECT_EQ(panel.deviceIds, std::vector<std::string>{expected}) << text;
    }
}

TEST_F(StationObject, F5AndF6) {
    Station station({folder.string(), folder.string()});
    ext_stConfig.nAUTOCLOSE = 1;
    station.CancelAutoClose();
    EXPECT_EQ(ext_stConfig.nAUTOCLOSE, 0);
    ext_stTestPara.bTestStart = true;
    // No events are processed before the check below, so the timer cannot run out by itself.
    station.SetTimer(ENUM_TIMER_FW_RESET_WAIT, 100);
    station.ClearRunRequest();
    EXPECT_FALSE(ext_stTestPara.bTestStart);
    EXPECT_FALSE(station.IsTimerActive(ENUM_TIMER_FW_RESET_WAIT));
}

TEST_F(StationObject, CloseProgramIsSignalledOnTheWindowThread) {
    Station station({folder.string(), folder.string()});
    int closes = 0;
    // A lambda connected without a receiver runs on the thread that emits the signal. The count of
    // 0 after the join therefore proves that the other thread did not emit it.
    QObject::connect(&station, &Station::closeRequested, [&closes] { ++closes; });
    std::thread([&station] { station.CloseProgram(); }).join();
    EXPECT_EQ(closes, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1);
}

TEST_F(StationObject, InitialiseReadsTheConfigurationAndMakesTheFolders) {
    // Two separate folders, so the test can tell what is read from the program folder from what is
    // made in the working folder.
    const auto program = folder / "program";
    const auto working = folder / "working";
    std::filesystem::create_directories(program / "Configs");
    {
        std::FILE* file = std::fopen((program / "Configs/Config_KovAutoTool.ini").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("[CHECKFWVER]=1\r\n[AUTOSTART]=1\r\nEND\r\n", file);
        // The file must be closed before Initialise() reads it, as the text may still sit in the
        // stream's buffer.
        std::fclose(file);
    }
    std::filesystem::create_directories(working);
    Station station({program.string(), working.string()});
    ASSERT_EQ(station.Initialise(), StartupCheck::Ok);
    EXPECT_EQ(ext_stConfig.nCHECKFWVER, 1);
    // One check switched on gives a list of two steps, because the end step follows the chosen
    // ones.
    EXPECT_EQ(TestStepList,
              (std::vector<int>{ENUM_TEST_STEP_TEST_CHECK_FWVER, ENUM_TEST_STEP_TEST_END}));
    // [AUTOSTART] read at start-up arms the no-device watchdog.
    EXPECT_TRUE(station.IsTimerActive(ENUM_TIMER_NO_DEVICE));
    EXPECT_TRUE(station.IsTimerActive(ENUM_TIMER_APPLY_SETTINGS));
    EXPECT_TRUE(station.IsTimerActive(ENUM_TIMER_SERIAL_RESTART));
    for (const char* name : {"Reference", "Log", "Configs"}) {
        EXPECT_TRUE(std::filesystem::is_directory(working / name)) << name;
    }
    // The program folder gets a Log folder too, besides the one in the working folder.
    EXPECT_TRUE(std::filesystem::is_directory(program / "Log"));
}

// Every device the link set-up listed is closed when the station goes, not only the one
// that became current: two controllers of the identifier list, one never identified.
TEST_F(StationObject, EveryListedDeviceIsClosedWhenTheStationGoes) {
    // Declared before the devices, so it is destroyed after them and the folder outlasts its
    // users.
    fakevbus::TempSimFolder simFolder;
    // Both devices carry the vendor and product number of the list below, and differ in serial
    // number and instance, so both are listed.
    fakevbus::FakeVbusDevice first(simFolder.Path(), "a", {0x2B47, 0x3010, "M", "P", "1", "A"});
    fakevbus::FakeVbusDevice second(simFolder.Path(), "b", {0x2B47, 0x3010, "M", "P", "2", "B"});
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    std::filesystem::create_directories(folder / "Configs");
    std::ofstream(folder / "Configs/VID&PID.ini", std::ios::binary)
        << "VID_PID=0x2B47,0x3010,0x01\r\nEND\r\n";
    auto openConnections = [&] { return first.OpenConnections() + second.OpenConnections(); };
    // Polls for up to 5 seconds, since the devices may see an open or a close a little later. The
    // sleep runs no Qt events, so none of the station's timers fires meanwhile.
    auto waitFor = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (openConnections() != count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return openConnections() == count;
    };
    {
        // The block ends the station's life while both devices are still on the bus, so the count
        // can fall to 0 only through the station closing them.
        Station station({folder.string(), folder.string()});
        station.SetupDeviceLink();
        EXPECT_TRUE(waitFor(2)) << openConnections() << " devices open";
    }
    EXPECT_TRUE(waitFor(0)) << openConnections() << " devices left open";
}

// After the listed device that was asked first does not answer, the move to the next listed
// device passes over one that left the bus since the listing.
TEST_F(StationObject, TheNextListedDeviceSkipsOneGoneSinceTheListing) {
    fakevbus::TempSimFolder simFolder;
    // The devices differ in instance, A, B and C, which is how the test tells below which one was
    // selected.
    fakevbus::FakeVbusDevice mute(simFolder.Path(), "a", {0x2B47, 0x3010, "M", "P", "1", "A"});
    fakevbus::FakeVbusDevice gone(simFolder.Path(), "b", {0x2B47, 0x3010, "M", "P", "2", "B"});
    fakevbus::FakeVbusDevice good(simFolder.Path(), "c", {0x2B47, 0x3010, "M", "P", "3", "C"});
    for (fakevbus::FakeVbusDevice* device : {&mute, &gone, &good}) {
        ASSERT_TRUE(device->Start());
    }
    std::filesystem::create_directories(folder / "Configs");
    std::ofstream(folder / "Configs/VID&PID.ini", std::ios::binary)
        << "VID_PID=0x2B47,0x3010,0x01\r\nEND\r\n";
    Station station({folder.string(), folder.string()});
    station.SetupDeviceLink();
    // The listing's messages.
    QCoreApplication::processEvents();
    // Removed after the listing, so the station's list still names it although the bus no longer
    // has it.
    gone.Remove();
    // From A the move must land on C in a single call. Stopping at B would select a device that
    // cannot be opened.
    ASSERT_TRUE(station.SelectNextDevice());
    char hardwareId[64] = "";
    char instanceId[64] = "";
    ASSERT_EQ(DG_GetSelectedDevice(hardwareId, sizeof hardwareId, instanceId, sizeof instanceId),
              1);
    EXPECT_STREQ(instanceId, "C");
    // Nothing is left to try after the last one.
    EXPECT_FALSE(station.SelectNextDevice());
}

// The station keeps a record of each logged run and tells the window how many wait for the
// line database; the run itself never waits for the server.
TEST_F(StationObject, LoggedRunsAreRecordedAndTheBacklogIsSignalled) {
    std::filesystem::create_directories(folder / "Configs");
    {
        std::FILE* file = std::fopen((folder / "Configs/Line.ini").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // The host is the test's own folder, where no server runs, so each attempt to connect
        // fails and the record has to wait.
        std::fprintf(file, "[STATION]=ST-OBJ\r\n[RESULTS_DB]=host=%s port=1 dbname=line\r\nEND\r\n",
                     folder.c_str());
        std::fclose(file);
    }
    Station station({folder.string(), folder.string()});
    // Short waits between attempts, set before Initialise(), let the failure be reported within
    // the test's time.
    StationResultsTiming timing;
    timing.firstBackoff = 10ms;
    timing.maxBackoff = 50ms;
    station.SetResultsTiming(timing);
    std::vector<long long> waiting;
    QObject::connect(&station, &Station::lineDbWaitingChanged,
                     [&](long long n) { waiting.push_back(n); });
    ASSERT_EQ(station.Initialise(), StartupCheck::Ok);
    EXPECT_TRUE(station.LineDbConfigured());

    ext_stConfig.nLOG = 1;
    // Sets up the traces of a finished run by hand: logging on, a list of the barcode step and the
    // end step, and a result of 0 for the barcode step alone. No run thread is started.
    TestStepList = {ENUM_TEST_STEP_TEST_BARCODE, ENUM_TEST_STEP_TEST_END};
    TestResults.Fill(-1);
    TestResults[ENUM_TEST_STEP_TEST_BARCODE] = 0;
    strBarcode = "OBJ0001";
    // The order matters: the station is told before the log is written, and then gets the path the
    // write returned.
    std::thread([&station] {
        // As the end step does on the run thread.
        station.OnTestLogWriting();
        const std::string log = StationOps().WriteTestLog(station.ProgramFolder());
        station.OnTestLogWritten(log);
    }).join();
    // False means that the wait ended with a record still not uploaded. The count below shows that
    // the record was kept and not dropped.
    EXPECT_TRUE(station.FinishLineDbUploads(2000) == false);
    EXPECT_EQ(station.LineDbWaiting(), 1);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The signal may come more than once, so the loop waits for the last value to be 1 and not for
    // a number of signals. It must run events, as the news may be queued to this thread.
    while ((waiting.empty() || waiting.back() != 1) &&
           std::chrono::steady_clock::now() < deadline) {
        ProcessEventsFor(20ms);
    }
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting.back(), 1);
    bool told = false;
    for (const std::string& text : panel.messages) {
        // rfind with position 0 compares only the start of the text, so whatever follows it in the
        // message is left open.
        told = told || text.rfind("Line DB: cannot reach the line database", 0) == 0;
    }
    EXPECT_TRUE(told);
    // The step list is shared by the whole program and would otherwise carry over into the next
    // test.
    TestStepList.clear();
}

TEST(ProcessCheck, MatchesTheStartOfTheExecutableNameCaseSensitively) {
    RecordingDialogs dialogs;
    SetOperatorInterfaces(nullptr, &dialogs);
    // On Linux this link names the running program, so the test looks for itself, the one process
    // it can be sure is there. Its first four characters are enough for a match.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    ASSERT_GE(self.size(), 4u);
    EXPECT_EQ(IsProcessRunning(self.substr(0, 4)), 1);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{self.substr(0, 4) + " is Current Runnig"});
    std::string otherCase = self.substr(0, 4);
    for (char& c : otherCase) {
        c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                          : std::toupper(c));
    }
    EXPECT_EQ(IsProcessRunning(otherCase + "\x01"), 0);
    EXPECT_EQ(IsProcessRunning("KovScope"), 0);
    // The dialogs are a local of this test, which has no fixture to withdraw the pointer for it.
    SetOperatorInterfaces(nullptr, nullptr);
}

// Temporary files of writes killed before their rename, in every folder the station writes,
// go at start; fresh ones (a write in progress elsewhere) and other files stay.
TEST(StationStart, StaleWriteTemporariesAreRemovedFromTheStationsFolders) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("kovstale-" + std::to_string(::getpid()));
    fs::remove_all(root);
    StationFolders folders;
    folders.strWorkingFolder = (root / "work").string();
    folders.strProgramFolder = (root / "program").string();
    CreateWorkFolders(folders);
    // The third one lies in a dated folder below Log, so the sweep has to go into the result
    // folders and not only look at Log itself.
    const fs::path stale[] = {root / "work/Configs/.kovwrite-aaaaaa.tmp",
                              root / "work/Log/.kovwrite-bbbbbb.tmp",
                              root / "work/Log/Result_20240102/.kovwrite-cccccc.tmp",
                              root / "program/Configs/.kovwrite-dddddd.tmp"};
    // The first has the same kind of name as the stale ones and is spared by its age alone; the
    // second is a finished record.
    const fs::path kept[] = {root / "work/Log/.kovwrite-eeeeee.tmp", // fresh
                             root / "work/Log/Result_20240102/20240102_030405_SN_OK.csv"};
    fs::create_directories(root / "work/Log/Result_20240102");
    for (const fs::path& file : stale) {
        std::ofstream(file) << "cut";
        // The stream above is already closed here. Were it still open, writing its text out later
        // would set the time back to now.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    for (const fs::path& file : kept) {
        std::ofstream(file) << "whole";
    }
    // Returns how many files were removed: two in the Configs folders, one in Log and one in the
    // dated folder.
    EXPECT_EQ(RemoveStaleWriteTemporariesOf(folders), 4);
    for (const fs::path& file : stale) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    for (const fs::path& file : kept) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
    fs::remove_all(root);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Timers, event loops and queued calls need an application object, so it is built before any
    // test runs. The thread that builds it also runs the tests and so serves as the window thread.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
