// All program-wide records of the panel tests, and their resets.
#pragma once

#include "paneltests/cell_range_maps.h"
#include "paneltests/os_results.h"
#include "paneltests/preprocessing_maps.h"
#include "paneltests/reference_maps.h"
#include "paneltests/scan_mode.h"
#include "paneltests/sensing_maps.h"

// Device-state reset: zeroes ext_nRefSingle, ext_nRefDiff, ext_nSenseDevSingle and
// ext_nSenseDevDiff, empties both sensing reference names, sets ext_nScanMode to 0.
void ResetSensingReferenceState();

// Run-state reset: zeroes fRawAvg, fRxRef, fTxRef, fRxMax, fRxMin, fTxMax and fTxMin of
// ext_stOsSingle and ext_stOsDiff (ext_stOsTdm, the neighbour maxima, the verdict lists and
// the node results stay as they are).
void ResetOsLineStatistics();

// Every record back to its start value (zero maps, empty lists, scan mode 0). For tests and
// program start.
void ResetPanelTestRecords();
