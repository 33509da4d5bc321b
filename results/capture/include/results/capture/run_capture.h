// The results record of the run that just ended, read from the program-wide records: the
// step list with each step's result, comment and time, the barcode, the controller's
// versions and size, and the failing nodes of every node test that ran. Plain C++.
//
// Call it where the run's log is written (after its last step, before the run state is
// reset). The list-typed results are copied under their lock; nothing is held while the
// record is built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paneltests/step_descriptors.h"
#include "paneltests/step_records.h"
#include "results/run_record.h"

// The failing nodes of every node test that ran, in run order, each test's nodes as its
// descriptor row's markNodes gives them (nodes in index order, then failing Rx lines (x, -1)
// and Tx lines (-1, y)). They are the nodes the log marks (line verdicts other than OK, node
// results outside the references, "F" of the cell and range grids) and the nodes the raw data
// view paints as failed (unstable in preprocessing, sensing deviations beyond the limit).
// Where two range checks ran, each one's nodes are judged from its own values (the fail flags
// only hold the last one's). steps is the table the run's steps are read from (a test's own,
// or the station's); a step without a row, or whose slot holds no result, has none.
std::vector<NodeFailure>
CollectNodeFailures(const StepRecords& in,
                    std::span<const StepDescriptor> steps = StepDescriptors());

// One row per figure of every test that ran, in run order, as each step's descriptor row's
// measure gives them, each named after its step and judged by its limits: the open/short line
// test's raw_avg (low: the open limit), rx_dev_max and tx_dev_max (largest |line mean -
// reference|, high: the line limit), rx_std_max and tx_std_max where the neighbour check is on
// (high: its limit); its reference-file variant's below_min_max and above_max_max (largest
// distance outside the window, high 0); preprocessing's read_diff_max_<mode> (high: the
// threshold); the cell tests' rx_dev_max and tx_dev_max (high: their limits); the range
// checks' value_min and value_max (the range window); the sensing tests' ref_dev_max (high:
// the limit). A test that read no nodes measures nothing.
std::vector<MeasurementRecord>
CollectMeasurements(const StepRecords& in,
                    std::span<const StepDescriptor> steps = StepDescriptors());

// The raw maps this run read (preprocessing passed with the mode switched on) that its log
// prints no copy of: the log carries the single map only in the sections of OS Test 1, the
// Single Range Check and Ref-Single, the diff map in those of OS Test 2, the Diff Range Check
// and Ref-Diff. Without them the maps would be lost, and no reference could be learned from
// the run.
std::vector<NodeMapRecord> UnloggedRawMaps(const StepRecords& in);

// The whole record from the program-wide records; run identifier, station and log file are
// the caller's. endedAtMs is the wall-clock time of the run's end; its start is that minus
// the run's own millisecond clock span.
RunRecord CaptureRunRecord(const std::string& station, std::int64_t endedAtMs);
