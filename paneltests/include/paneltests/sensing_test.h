// The sensing comparison of Ref-Single and Ref-Diff: node data against the per-node reference.
#pragma once

#include "paneltests/step_records.h"

// Writes data minus reference into the deviation map of nMode (1 ext_nSenseDevSingle from
// ext_nSenseSingle and ext_nRefSingle, 2 ext_nSenseDevDiff from ext_nSenseDiff and
// ext_nRefDiff) and returns the number of nodes whose |deviation| exceeds nLimit. In mode 2
// the last Rx column (x = X - 1) is neither written nor judged; with X = 1 that is every
// node, so nothing is judged. Any other mode, or a size that does not fit a node map: 0.
int CompareSensingData(int nMode, int nX, int nY, int nLimit);
// The same with ext_nScanMode, the panel size and [SENSING1_LIMIT] / [SENSING2_LIMIT].
int CompareSensingData();

// The run's findings of Ref-Single and Ref-Diff: the nodes whose |deviation| exceeds the limit
// (the diff map's last Rx column never), and ref_dev_max, the largest |deviation| (high: the
// limit).
void MarkSensingNodes(const StepRecords& records, int id, NodeMarkSink& sink);
void MeasureSensing(const StepRecords& records, int id, MeasureSink& sink);
