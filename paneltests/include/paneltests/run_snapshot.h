// One reading of a finished run's records, for the two that keep the run: the CSV log and the
// run's stored record. Taken once on the run thread after the run's last step, before the run
// state is reset; the list-typed results are copied under ext_mtxPanelResults (their tests
// resize them), so both keepers format from the same values without holding the lock.
//
// The configuration is not copied: ext_stConfig does not change during a run (the settings
// dialog is refused and the files are read only on a connect), so the snapshot holds it by
// reference and a key added to TestConfig reaches both keepers as it stands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/test_config.h"
#include "paneltests/cell_range_maps.h"
#include "paneltests/step_records.h"
#include "station_model/run_state.h"

struct RunSnapshot {
    explicit RunSnapshot(const TestConfig& c) : config(c) {}

    const TestConfig& config;

    // The run.
    std::array<std::int32_t, kTestSlotCount> nResults{};
    std::vector<int> vecStepList;
    std::string strBarcode;
    std::uint32_t dwStartTime = 0;
    std::uint32_t dwEndTime = 0;

    // The controller.
    int nXSize = 0;
    int nYSize = 0;
    std::string strFwVersion;
    std::string strBootVersion;

    // The list-typed results.
    std::vector<std::int32_t> vecRxSingle, vecTxSingle, vecRxDiff, vecTxDiff, vecRxTdm, vecTxTdm;
    std::vector<std::int32_t> vecNodeSingle, vecNodeDiff;
    ResultList nCellDevRxSingle, nCellDevTxSingle, nCellFailSingle;
    ResultList nCellDevRxDiff, nCellDevTxDiff, nCellFailDiff;
    ResultList nRangeDataSingle, nRangeDataDiff, nRangeFail;
};

// The snapshot of the run as it stands, over ext_stConfig.
RunSnapshot TakeRunSnapshot();

// The records the steps' mark and measure functions read: views of the snapshot (which must
// outlive them) and of the fixed-size maps, the line tests' figures with the limits of each
// mode, and the preprocessing threshold used.
StepRecords RecordsOf(const RunSnapshot& snapshot);
