// The open/short tests: the line test of the single, diff and TDM maps, and the node test of
// the reference-file variants.
#pragma once

#include <string>
#include <vector>

#include "link/records.h"
#include "paneltests/os_results.h"
#include "paneltests/step_records.h"

// The configuration values that judge the lines of one scan mode.
struct OsLineLimits {
    int nRef = -1;          // reference; -1 takes the median of the line means
    int nOpenLimit = 0;     // panel-open limit
    int nRxLimit = 0;       // Rx line limit
    int nTxLimit = 0;       // Tx line limit
    bool bStdCheck = false; // neighbour check on (never in mode 2)
    int nRxStdLimit = 0;
    int nTxStdLimit = 0;
};

// The limits of a scan mode (1, 2, 3) from ext_stConfig.
OsLineLimits OsLineLimitsFromConfig(int nMode);

// Mean in index order with single-precision partial sums; 0 for an empty list.
float LineMean(const std::vector<float>& values);

// Sorts a copy ascending by exchange and reads the lower middle value (index n/2 for odd n,
// n/2 - 1 for even n), the largest and the smallest. 1, or -1 for an empty list (outputs
// untouched).
int GetMedianMinMax(std::vector<float> values, float& fMedian, int& nMedianIndex, float& fMax,
                    float& fMin);

// Population standard deviation, single precision throughout; 0 for an empty list.
float GetPopulationStd(const std::vector<float>& values);

// Fills the line statistics of the link context and the mode's nRawMap from the mode's
// preprocessing map (ext_nRawSingle, ext_nRawDiff, ext_nRawTdm). Does nothing (and empties
// the statistics) when the size does not fit a node map or the mode is not 1 to 3.
void BuildLineStatistics(LinkContext& link, int nMode, int nX, int nY);
void BuildLineStatistics(LinkContext& link, int nMode); // panel size of PanelInfo

// Judges one direction of lines into verdicts (resized to vecMean's size, all 0; the first
// nJudged lines are judged). Returns the number of failing lines; fStdMax gets the largest
// neighbour deviation computed (0 when none). bNotConnected turns every judged line to -1
// after judging.
int JudgeLines(const std::vector<float>& vecMean, int nJudged, float fRef, int nLimit,
               bool bStdCheck, int nStdLimit, bool bNotConnected,
               std::vector<std::int32_t>& verdicts, float& fStdMax);

inline constexpr int kOsPanelNotConnected = -999;

// Number of failing lines, -999 for a panel that is not connected, -1 when the size does not
// fit a node map or the mode is not 1 to 3 (nothing else is done then).
int RunOsLineTest(LinkContext& link, int nMode, const OsLineLimits& limits, int nX, int nY);
int RunOsLineTest(LinkContext& link, int nMode); // ext_stConfig and PanelInfo

// Compares nodes with the minimum and maximum maps of the mode; writes the mode's
// vecNodeResult and returns the number of failing nodes.
int CompareOsNodes(int nMode, int nNodes);
// Loads the reference maps (LoadOsReferenceMaps) and compares. Number of failing nodes, or -1
// when the size does not fit, the mode is not 1 or 2, or the references cannot be loaded.
int RunOsNodeTest(int nMode);

// "Rx Short 3, Short 4 Line Tx Open 0 Line Error!" from a record's verdict lists.
std::string OsLineFailureText(const OsLineResult& result);
// "Node Short 12, Open 40 Error!" from a node result list.
std::string OsNodeFailureText(const std::vector<std::int32_t>& vecNodeResult);

// The run's findings of an open/short test (OS Test 1, OS Test 2, OS Test 1 TDM): with
// [SIGNATURE] the node results outside the references and the largest distances below and
// above them (below_min_max, above_max_max, high 0); else the failing lines and the line
// figures (raw_avg, low: the open limit; rx_dev_max and tx_dev_max, high: the line limits;
// rx_std_max and tx_std_max where the neighbour check is on, never in the diff mode).
void MarkOpenShortNodes(const StepRecords& records, int id, NodeMarkSink& sink);
void MeasureOpenShort(const StepRecords& records, int id, MeasureSink& sink);
