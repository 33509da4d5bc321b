// Maps of the sensing tests Ref-Single and Ref-Diff.
//
// Threading: written by the sensing steps on the run thread (or by CompareSensingData on the
// window thread from the run-control timer while no run dispatches a sensing step); read by
// the log and the raw data view after they were written.
#pragma once

#include "link/records.h"

extern NodeMap ext_nSenseSingle; // data judged by Ref-Single (copy of ext_nRawSingle)
extern NodeMap ext_nSenseDiff;   // data judged by Ref-Diff (copy of ext_nRawDiff)

// Data minus reference per node. In the diff map the last Rx column is never written.
extern NodeMap ext_nSenseDevSingle;
extern NodeMap ext_nSenseDevDiff;
