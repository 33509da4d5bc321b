// Loaded reference data: the per-node minimum and maximum maps of the reference-file
// open/short tests and the per-node references of the sensing tests, with the two sensing
// reference file names.
//
// Threading: written on the run thread by the reference-file OS steps and the sensing steps
// (and zeroed by ResetSensingReferenceState from the device-state reset on the window
// thread, never during a run); read by the analyses and, after the run, by the log.
#pragma once

#include <string>

#include "link/records.h"

extern NodeMap ext_nRefMinSingle; // [SENSING1_OS_MIN_Path]
extern NodeMap ext_nRefMaxSingle; // [SENSING1_OS_MAX_Path]
extern NodeMap ext_nRefMinDiff;   // [SENSING2_OS_MIN_Path]
extern NodeMap ext_nRefMaxDiff;   // [SENSING2_OS_MAX_Path]

extern NodeMap ext_nRefSingle;  // Ref-Single reference
extern NodeMap ext_nRefDiff;    // Ref-Diff reference
extern NodeMap ext_nRefScratch; // every sensing reference read lands here first

// Relative to the working directory, e.g. "Reference/ABC12_1a.2b_3_Reference_Mode_S.csv".
// Built by MakeSensingReferenceNames.
extern std::string ext_strSensingRefSingleName;
extern std::string ext_strSensingRefDiffName;
