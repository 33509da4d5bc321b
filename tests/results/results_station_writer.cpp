// The results part of a station, alone in a process, for the tests that kill it:
//
//     results_station_writer DIR [--runs N] [--finish SECONDS]
//
// Starts the station's results for program and working folder DIR (Configs/Line.ini there
// turns the uploader on), prints "ready", then writes runs the way the end step does (the
// record, the CSV log, the record joined) one after another, N of them or until it is
// killed. --finish starts, waits up to SECONDS for the uploader to send the backlog, prints
// "waiting <n>" and exits.
#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/station_results.h"
#include "config/test_config.h"
#include "link/records.h"
#include "logging/test_log.h"
#include "paneltests/panel_records.h"
#include "station_model/operator_iface.h"
#include "station_model/run_state.h"

namespace {

void SetRun(int index) {
    const bool ok = index % 3 != 0;
    TestResults.Fill(-1);
    TestComments.Clear();
    TestResults[ENUM_TEST_STEP_TEST_BARCODE] = 0;
    TestResults[ENUM_TEST_STEP_TEST_OS1] = ok ? 0 : 1;
    TestResults[ENUM_TEST_STEP_TEST_CELL_SINGLE] = ok ? 0 : -1;
    TestComments[ENUM_TEST_STEP_TEST_OS1] = ok ? "" : "Rx Open 3 Line Error!";
    strBarcode = "SN" + std::to_string(::getpid()) + "-" + std::to_string(index);
    ext_stTestPara.dwStartTime = 1000;
    ext_stTestPara.dwEndTime = 1000 + 3000 + static_cast<unsigned>(index % 7) * 100;
    std::lock_guard lock(ext_mtxPanelResults);
    ext_stOsSingle.vecRxResult.assign(20, 0);
    ext_stOsSingle.vecTxResult.assign(20, 0);
    if (!ok) {
        ext_stOsSingle.vecRxResult[3] = -1;
        ext_stOsSingle.vecTxResult[7] = 1;
    }
    ext_nCellDevRxSingle.assign(400, 10);
    ext_nCellDevTxSingle.assign(400, 10);
    ext_nCellFailSingle.assign(400, 0);
    for (int node = index % 5; node < 400; node += 9) {
        ext_nCellDevRxSingle[static_cast<std::size_t>(node)] = 900; // beyond the limit
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: results_station_writer DIR [--runs N] [--finish SECONDS]\n");
        return 64;
    }
    const std::string dir = argv[1];
    int runs = -1;
    int finishSeconds = -1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else if (option == "--finish") {
            finishSeconds = std::atoi(argv[i + 1]);
        }
    }
    QCoreApplication app(argc, argv);
    QuietOperatorPanel panel;
    SetOperatorInterfaces(&panel, nullptr);
    SetConfigDefaults();
    ResetPanelTestRecords();
    ext_stConfig.nLOG = 1;
    ext_stConfig.nFORM = 1;
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_RX = 500;
    ext_stConfig.nCELL_TEST_LIMIT_SINGLE_TX = 500;
    TestStepList = {ENUM_TEST_STEP_TEST_BARCODE, ENUM_TEST_STEP_TEST_OS1,
                    ENUM_TEST_STEP_TEST_CELL_SINGLE, ENUM_TEST_STEP_TEST_END};
    ext_stPanelInfo.nXSize = 20;
    ext_stPanelInfo.nYSize = 20;
    ext_stPanelInfo.strFwVersion = "KTC20_12.34_2.1.0_1.0.3";
    ext_stPanelInfo.strBootVersion = "KBLD_01_v1.2.0";

    StationResultsHooks hooks;
    hooks.message = [](const std::string& text) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    };
    StationResultsTiming timing;
    timing.firstBackoff = std::chrono::milliseconds(50);
    timing.maxBackoff = std::chrono::milliseconds(400);
    StationResults results(dir, dir, hooks, timing);
    results.Start();
    std::printf("ready\n");
    std::fflush(stdout);

    if (finishSeconds >= 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(finishSeconds);
        while (results.LineDbOn() && results.Waiting() != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            results.FinishUploads(std::chrono::milliseconds(500));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::printf("waiting %lld\n", results.Waiting());
        std::fflush(stdout);
        results.Stop();
        SetOperatorInterfaces(nullptr, nullptr);
        return 0;
    }
    for (int i = 0; runs < 0 || i < runs; ++i) {
        SetRun(i);
        results.BeforeLog();
        const std::string log = WriteTestLog(dir);
        if (!log.empty()) {
            results.AfterLog(log);
        }
    }
    results.FinishUploads(std::chrono::seconds(10));
    results.Stop();
    SetOperatorInterfaces(nullptr, nullptr);
    return 0;
}
