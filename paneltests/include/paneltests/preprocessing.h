// Preprocessing: two reads of a scan mode's node map that must agree node by node.
#pragma once

#include <functional>

#include "link/records.h"
#include "paneltests/step_records.h"

// The number of attempts of one preprocessing check.
inline constexpr int kPreprocessAttempts = 3;
// The threshold used (and written back) when [PRETHRES] is 0.
inline constexpr int kDefaultPreThreshold = 200;

struct PreprocessDevice {
    // Reads the mode's node map into ext_nRawFrame: option 1 with the plain test-mode request
    // (first read), option 0 with the waiting request (second read).
    std::function<void(int nOption, bool bWaitVariant)> readFrame;
    // Pauses for a number of milliseconds ([PREDELAY]).
    std::function<void(int nMilliseconds)> pause;
};

// Up to three attempts of two reads and a node-by-node comparison for a panel of nX x nY.
// nThreshold is the [PRETHRES] field: a 0 is replaced by 200 there. diffMap gets the
// absolute differences of the last attempt that read twice (zeroed at the start of every
// attempt); ext_nPreUnstable gains a flag at every node beyond the threshold. On return
// ext_nRawFrame holds the first read of the last attempt, or zeros when that attempt stopped
// at an all-zero read. False after three failed attempts, and at once, without reading, when
// the size does not fit a node map.
bool PreprocessCheck(const PreprocessDevice& device, int nX, int nY, int& nThreshold, int nDelayMs,
                     NodeMap& diffMap);

// The run's findings of Preprocessing: the unstable nodes, each with the largest difference of
// the modes that ran; and read_diff_max_<mode> of every mode switched on (high: the
// threshold used).
void MarkPreprocessingNodes(const StepRecords& records, int id, NodeMarkSink& sink);
void MeasurePreprocessing(const StepRecords& records, int id, MeasureSink& sink);
