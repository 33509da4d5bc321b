/*
 * Holds the state that the panel tests share: raw frames, reference maps, deviations and result
 * lists, with the functions that select and reset them. Tests fill the maps and lists, and the
 * mode lookups let them reach the right result record without naming it. ext_mtxPanelResults is
 * held here while result lists are cleared; the fixed-size maps are filled without it.
 * ResetPanelTestRecords is the broadest reset, and the smaller ones clear just one group.
 */
#include "paneltests/panel_records.h"

#include <algorithm>

std::mutex ext_mtxPanelResults;

// The RangeCheck and CompareSensingData overloads without parameters take their mode from here.
std::atomic<int> ext_nScanMode{SCAN_MODE_NONE};

NodeMap ext_nRawSingle{};
NodeMap ext_nRawDiff{};
NodeMap ext_nRawTdm{};
NodeMap ext_nPreDiffSingle{};
NodeMap ext_nPreDiffDiff{};
NodeMap ext_nPreDiffTdm{};
// PreprocessCheck sets marks here but does not clear them, so they add up until
// ClearPreprocessingFailMap or ResetPanelTestRecords runs.
NodeMap ext_nPreUnstable{};

NodeMap ext_nRefMinSingle{};
NodeMap ext_nRefMaxSingle{};
NodeMap ext_nRefMinDiff{};
NodeMap ext_nRefMaxDiff{};
NodeMap ext_nRefSingle{};
NodeMap ext_nRefDiff{};
// ReadSensingReference writes each value here first, then copies it to the single or diff map if
// the mode has one.
NodeMap ext_nRefScratch{};
std::string ext_strSensingRefSingleName;
std::string ext_strSensingRefDiffName;

NodeMap ext_nSenseSingle{};
NodeMap ext_nSenseDiff{};
NodeMap ext_nSenseDevSingle{};
NodeMap ext_nSenseDevDiff{};

OsLineResult ext_stOsSingle;
OsLineResult ext_stOsDiff;
OsLineResult ext_stOsTdm;
OsNodeResult ext_stOsNodeSingle;
OsNodeResult ext_stOsNodeDiff;

ResultList ext_nCellDevRxSingle;
ResultList ext_nCellDevTxSingle;
ResultList ext_nCellDevRxDiff;
ResultList ext_nCellDevTxDiff;
ResultList ext_nCellFailSingle;
ResultList ext_nCellFailDiff;
ResultList ext_nCellNearLimit;
ResultList ext_nRangeDataSingle;
ResultList ext_nRangeDataDiff;
ResultList ext_nRangeValue;
ResultList ext_nRangeFail;

namespace {

// Both the reservation at start-up and the clearing in ResetPanelTestRecords walk this table; a
// list left out of it gets neither.
ResultList* const kResultLists[] = {
    &ext_nCellDevRxSingle,
    &ext_nCellDevTxSingle,
    &ext_nCellDevRxDiff,
    &ext_nCellDevTxDiff,
    &ext_nCellFailSingle,
    &ext_nCellFailDiff,
    &ext_nCellNearLimit,
    &ext_nRangeDataSingle,
    &ext_nRangeDataDiff,
    &ext_nRangeValue,
    &ext_nRangeFail,
    &ext_stOsSingle.vecRxResult,
    &ext_stOsSingle.vecTxResult,
    &ext_stOsDiff.vecRxResult,
    &ext_stOsDiff.vecTxResult,
    &ext_stOsTdm.vecRxResult,
    &ext_stOsTdm.vecTxResult,
    &ext_stOsNodeSingle.vecNodeResult,
    &ext_stOsNodeDiff.vecNodeResult,
};

// Reserve every list's full room once, so that a resize never moves storage that a reader
// on another thread may be looking at.
struct ReserveResultLists {
    ReserveResultLists() {
        for (ResultList* list : kResultLists) {
            list->reserve(kNodeMapCapacity);
        }
    }
};
// Must stay below the lists: objects in one source file are initialized in order of definition, so
// the lists exist before reserve is called on them.
const ReserveResultLists reserveResultLists;

// Leaves fStdRxMax and fStdTxMax alone. ResetPanelTestRecords zeroes those two itself, whereas
// they survive ResetOsLineStatistics.
void ZeroStatistics(OsLineResult& result) {
    result.fRawAvg = 0;
    result.fRxRef = 0;
    result.fTxRef = 0;
    result.fRxMax = 0;
    result.fRxMin = 0;
    result.fTxMax = 0;
    result.fTxMin = 0;
}

} // namespace

OsLineResult* OsLineResultOfMode(int nMode) {
    switch (nMode) {
    case SCAN_MODE_SINGLE:
        return &ext_stOsSingle;
    case SCAN_MODE_DIFF:
        return &ext_stOsDiff;
    case SCAN_MODE_TDM:
        return &ext_stOsTdm;
    default:
        return nullptr;
    }
}

// TDM has a line result but no node result, so the null returned for it makes CompareOsNodes and
// RunOsNodeTest answer -1.
OsNodeResult* OsNodeResultOfMode(int nMode) {
    switch (nMode) {
    case SCAN_MODE_SINGLE:
        return &ext_stOsNodeSingle;
    case SCAN_MODE_DIFF:
        return &ext_stOsNodeDiff;
    default:
        return nullptr;
    }
}

void ClearPreprocessingFailMap() {
    ext_nPreUnstable.fill(0);
}

void ClearCellNearLimit() {
    std::lock_guard lock(ext_mtxPanelResults);
    ext_nCellNearLimit.clear();
}

// Reference values, their file names and the deviations derived from them go together, so no
// deviation outlives its reference. Raw and sensed frames are kept.
void ResetSensingReferenceState() {
    ext_nRefSingle.fill(0);
    ext_nRefDiff.fill(0);
    ext_nSenseDevSingle.fill(0);
    ext_nSenseDevDiff.fill(0);
    ext_strSensingRefSingleName.clear();
    ext_strSensingRefDiffName.clear();
    ext_nScanMode = SCAN_MODE_NONE;
}

void ResetOsLineStatistics() {
    ZeroStatistics(ext_stOsSingle);
    ZeroStatistics(ext_stOsDiff);
}

void ResetPanelTestRecords() {
    NodeMap* const maps[] = {
        &ext_nRawSingle,
        &ext_nRawDiff,
        &ext_nRawTdm,
        &ext_nPreDiffSingle,
        &ext_nPreDiffDiff,
        &ext_nPreDiffTdm,
        &ext_nPreUnstable,
        &ext_nRefMinSingle,
        &ext_nRefMaxSingle,
        &ext_nRefMinDiff,
        &ext_nRefMaxDiff,
        &ext_nRefSingle,
        &ext_nRefDiff,
        &ext_nRefScratch,
        &ext_nSenseSingle,
        &ext_nSenseDiff,
        &ext_nSenseDevSingle,
        &ext_nSenseDevDiff,
        &ext_stOsSingle.nRawMap,
        &ext_stOsDiff.nRawMap,
        &ext_stOsTdm.nRawMap,
        &ext_stOsNodeSingle.nNodeMap,
        &ext_stOsNodeDiff.nNodeMap,
    };
    for (NodeMap* map : maps) {
        map->fill(0);
    }
    for (OsLineResult* result : {&ext_stOsSingle, &ext_stOsDiff, &ext_stOsTdm}) {
        ZeroStatistics(*result);
        result->fStdRxMax = 0;
        result->fStdTxMax = 0;
    }
    {
        // The lock covers just the lists and is released before the names and the mode are reset.
        std::lock_guard lock(ext_mtxPanelResults);
        for (ResultList* list : kResultLists) {
            list->clear();
        }
    }
    ext_strSensingRefSingleName.clear();
    ext_strSensingRefDiffName.clear();
    ext_nScanMode = SCAN_MODE_NONE;
}
