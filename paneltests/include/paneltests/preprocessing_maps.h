// Maps kept by the preprocessing step: one accepted frame per scan mode, the difference of
// the two reads of each mode's last attempt, and the nodes that were ever unstable.
//
// Threading: written only by the preprocessing step on the run thread; read by the panel
// tests (run thread), the raw data view and the log (window thread) after the step wrote
// them. Zero at start; nothing clears the raw maps between runs.
#pragma once

#include "link/records.h"

extern NodeMap ext_nRawSingle; // accepted single-mode frame
extern NodeMap ext_nRawDiff;   // accepted diff-mode frame
extern NodeMap ext_nRawTdm;    // accepted TDM-mode frame

// |first read - second read| per node, of the last attempt of the mode.
extern NodeMap ext_nPreDiffSingle;
extern NodeMap ext_nPreDiffDiff;
extern NodeMap ext_nPreDiffTdm;

// 1 where a preprocessing difference exceeded the threshold in this run; the run driver
// clears it at run start (ClearPreprocessingFailMap), so an earlier panel's unstable nodes
// are not shown as failures of the next one.
extern NodeMap ext_nPreUnstable;
void ClearPreprocessingFailMap();
