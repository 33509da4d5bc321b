// A line's runs made up, for reports, screenshots and benchmarks: stations that test panels
// hour after hour, retest what failed, and fail at the nodes real panels fail at (an open Rx
// line, a weak corner in the cell test, a drifting area in sensing), with a bad batch on one
// afternoon. Deterministic for a seed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "results/run_record.h"

struct SampleLineOptions {
    std::int64_t nStartMs = 0; // the first day's local midnight (UTC milliseconds)
    int nDays = 7;
    int nStations = 2;
    int nFirstHour = 6; // the shifts: from 06:00 to 22:00 local time
    int nLastHour = 22;
    int nRunsPerHour = 40; // per station
    int nPanelX = 20;
    int nPanelY = 20;
    unsigned nSeed = 1;
};

// Calls sink with each run, in start order per station (stations interleaved by hour).
// Returns the number of runs made.
long long MakeSampleLine(const SampleLineOptions& options,
                         const std::function<void(RunRecord&&)>& sink);
