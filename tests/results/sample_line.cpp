/*
 * Builds runs one at a time by walking days, hours, stations and slots, and hands each finished
 * run to the sink, so the whole set is never held here. A slot first decides whether its run
 * fails, then draws a defect from kDefects; the defect's step bounds the step results, node
 * failures and measured values. Each draw moves its generator on, so adding, removing or
 * reordering one changes the runs that follow.
 */
#include "sample_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

namespace {

// The position is the step number used by kDefects, by the figures in AddMeasurements and by the
// literal step numbers in MakeSampleLine, so inserting or moving a name means changing all of
// these.
const char* const kSteps[] = {"Check Barcode",          "Reset F/W",          "Check FW Version",
                              "Preprocessing",          "OS Test 1",          "OS Test 2",
                              "Cell Single Limit Test", "Single Range Check", "Ref-Single"};

struct Defect {
    int nStep; // index into kSteps
    const char* comment;
    double weight;
};

// What goes wrong, and how often relative to each other.
const Defect kDefects[] = {
    {4, "Rx Open 5 Line Error!", 3.0},        {6, "LimitChk Error!!", 2.5},
    {8, "Sensing Data Error", 1.5},           {5, "Tx Short 11 Line Error!", 1.0},
    {3, "Preprocessing Error - Single", 0.7}, {7, "RangeChk Single Error!!", 0.5},
    {2, "FW Version Check NG", 0.3},
};

// Days 0..: the afternoon of day 2 has a bad batch of panels.
double NgChance(int day, int hour, int station) {
    double chance = station == 0 ? 0.04 : 0.06;
    if (day == 2 && hour >= 13 && hour < 17) {
        chance += 0.25;
    }
    if (hour == 6) {
        chance += 0.03; // the first hour of a shift
    }
    return chance;
}

// The measured values of the steps a run went through: steady figures, and an Rx line of
// OS Test 1 whose deviation creeps up day by day (the drift a line engineer should see
// before it fails). Drawn from their own generator, so the runs themselves stay as they were.
void AddMeasurements(RunRecord& run, int lastStep, int day, std::mt19937_64& random) {
    // Made anew on each call, as the distribution may keep a spare value between draws; a run's
    // figures thus depend on the generator alone.
    std::normal_distribution<double> noise(0.0, 1.0);
    struct Figure {
        int nStep;
        const char* name;
        double mean;
        double sd;
        std::optional<double> low;
        std::optional<double> high;
    };
    // Only rx_dev_max of OS Test 1 depends on the day: its mean goes from 60 on day 0 to 114 on
    // day 6, still far below the limit of 500.
    const Figure figures[] = {
        {3, "read_diff_max_single", 40, 6, std::nullopt, 200.0},
        {4, "raw_avg", 5000, 12, 4000.0, std::nullopt},
        {4, "rx_dev_max", 60 + 9.0 * day, 8, std::nullopt, 500.0},
        {4, "tx_dev_max", 45, 7, std::nullopt, 500.0},
        {6, "rx_dev_max", 210, 25, std::nullopt, 500.0},
        {7, "value_min", 4600, 40, 1000.0, 7692.0},
        {8, "ref_dev_max", 90, 15, std::nullopt, 300.0},
    };
    for (const Figure& f : figures) {
        // The step a run stopped at still gets its figures; later ones are left out and draw no
        // noise.
        if (f.nStep > lastStep) {
            continue;
        }
        const double value = std::max(0.0, f.mean + f.sd * noise(random));
        // Judged before rounding to two decimals, with a missing limit counting as met; the run's
        // verdict plays no part.
        const bool ok = (!f.low || value >= *f.low) && (!f.high || value <= *f.high);
        run.vecMeasurements.push_back(
            {kSteps[f.nStep], f.name, std::round(value * 100) / 100, f.low, f.high, ok});
    }
}

} // namespace

long long MakeSampleLine(const SampleLineOptions& o, const std::function<void(RunRecord&&)>& sink) {
    std::mt19937_64 random(o.nSeed);
    std::mt19937_64 measuring(o.nSeed + 1000);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> cycle(12500.0, 900.0);
    std::vector<double> weights;
    for (const Defect& d : kDefects) {
        weights.push_back(d.weight);
    }
    std::discrete_distribution<int> defect(weights.begin(), weights.end());
    long long made = 0;
    long long panel = 0;
    const int hoursPerDay = o.nLastHour - o.nFirstHour;
    // 40 runs an hour start 90000 ms apart. The floor of 1 only avoids dividing by zero: with
    // nRunsPerHour at 0 the slot loop makes no run.
    const std::int64_t gap = 3600000 / std::max(o.nRunsPerHour, 1);
    for (int day = 0; day < o.nDays; ++day) {
        for (int hour = 0; hour < hoursPerDay; ++hour) {
            const int localHour = o.nFirstHour + hour;
            for (int station = 0; station < o.nStations; ++station) {
                char name[32];
                std::snprintf(name, sizeof name, "LINE1-ST%02d", station + 1);
                // Widened to 64 bits first, since 25 days in milliseconds overflow 32. Station
                // index 1 at 06:00 on day 1 starts 30 h and 7 s after nStartMs, which is 108007000
                // ms.
                std::int64_t at = o.nStartMs +
                                  (static_cast<std::int64_t>(day) * 24 + localHour) * 3600000 +
                                  station * 7000;
                // A panel that failed is retested at once, up to twice.
                int retest = 0;
                // Lives outside the slot loop because a retest reuses the barcode of the slot
                // before. It and retest start afresh each hour, so a retest due after the last
                // slot is not made.
                std::string barcode;
                for (int slot = 0; slot < o.nRunsPerHour; ++slot, at += gap) {
                    if (retest == 0) {
                        char text[32];
                        std::snprintf(text, sizeof text, "KP%08lld", ++panel);
                        barcode = text;
                    }
                    // A retest halves the chance: station index 1 on day 2 at 14:00 has 0.06 +
                    // 0.25 = 0.31, and 0.155 on a retest.
                    const bool ng =
                        unit(random) < NgChance(day, localHour, station) / (retest > 0 ? 2.0 : 1.0);
                    RunRecord run;
                    run.strRunId = NewRunId();
                    run.strStation = name;
                    run.strBarcode = barcode;
                    run.strFwVersion = "KTC20_12.34_2.1.0_1.0.3";
                    run.strBootVersion = "KBLD_01_v1.2.0";
                    run.nPanelX = o.nPanelX;
                    run.nPanelY = o.nPanelY;
                    const int failed = ng ? defect(random) : -1;
                    const int lastStep = ng ? kDefects[failed].nStep : 8;
                    std::int64_t elapsed = 0;
                    // All nine steps are recorded even after a failure; those past lastStep get
                    // just their number and name, and keep StepRecord's defaults for the rest.
                    for (int s = 0; s <= 8; ++s) {
                        StepRecord step;
                        step.nSeq = s;
                        step.strStep = kSteps[s];
                        if (s <= lastStep) {
                            step.nElapsedMs =
                                s == 1 ? 5200 : 100 + static_cast<int>(unit(random) * 900);
                            elapsed += step.nElapsedMs;
                            step.strResult = ng && s == lastStep ? "NG" : "OK";
                            if (ng && s == lastStep) {
                                step.strComment = kDefects[failed].comment;
                            }
                        }
                        run.vecSteps.push_back(std::move(step));
                    }
                    // A failed run ends 300 ms after its last step but lasts at least 6000 ms:
                    // steps adding up to 5600 give 5900, raised to 6000. A passing run takes its
                    // length from cycle, not from its steps.
                    const auto duration = static_cast<std::int64_t>(
                        ng ? std::max(6000.0, elapsed + 300.0) : std::max(8000.0, cycle(random)));
                    run.nStartedAtMs = at;
                    run.nEndedAtMs = at + duration;
                    if (ng) {
                        const Defect& d = kDefects[failed];
                        run.strVerdict = "NG";
                        run.bHasFailedStep = true;
                        run.strFailedStep = kSteps[d.nStep];
                        run.strFailedComment = d.comment;
                        const std::string step = kSteps[d.nStep];
                        // Entries hold step, x, y and value. The two line defects put the line's
                        // number, 5 or 11, on one axis and -1 on the other. Step 2 matches no
                        // branch and adds no node.
                        if (d.nStep == 4) {
                            run.vecNodeFailures.push_back({step, 5, -1, -1});
                        } else if (d.nStep == 5) {
                            run.vecNodeFailures.push_back({step, -1, 11, 1});
                        } else if (d.nStep == 6) {
                            // A weak corner near (15, 3), sometimes a stray node.
                            const int count = 1 + static_cast<int>(unit(random) * 4);
                            for (int k = 0; k < count; ++k) {
                                // Rounding spreads x about two nodes either side of 15; clamp
                                // pulls it back onto smaller panels, so with nPanelX at 10 each x
                                // is 9. Both panel sizes must be at least 1 here.
                                const int x = std::clamp(
                                    15 + static_cast<int>(std::lround((unit(random) - 0.5) * 5)), 0,
                                    o.nPanelX - 1);
                                const int y = std::clamp(
                                    3 + static_cast<int>(std::lround((unit(random) - 0.5) * 4)), 0,
                                    o.nPanelY - 1);
                                run.vecNodeFailures.push_back({step, x, y, 520 + k * 7});
                            }
                            if (unit(random) < 0.2) {
                                run.vecNodeFailures.push_back(
                                    {step, static_cast<int>(unit(random) * o.nPanelX),
                                     static_cast<int>(unit(random) * o.nPanelY), 505});
                            }
                        } else if (d.nStep == 8) {
                            // A drifting area in the lower left.
                            for (int k = 0; k < 6; ++k) {
                                run.vecNodeFailures.push_back(
                                    {step, static_cast<int>(unit(random) * 6),
                                     o.nPanelY - 1 - static_cast<int>(unit(random) * 5),
                                     -300 - static_cast<int>(unit(random) * 80)});
                            }
                        } else if (d.nStep == 3) {
                            run.vecNodeFailures.push_back(
                                {step, static_cast<int>(unit(random) * o.nPanelX),
                                 static_cast<int>(unit(random) * o.nPanelY), 260});
                        } else if (d.nStep == 7) {
                            run.vecNodeFailures.push_back({step, o.nPanelX - 1, 0, 4200});
                        }
                        // Goes 0, 1, 2 and back to 0, so a panel is tested three times at most
                        // before a slot takes a new one.
                        retest = retest < 2 ? retest + 1 : 0;
                    } else {
                        run.strVerdict = "OK";
                        retest = 0;
                    }
                    AddMeasurements(run, lastStep, day, measuring);
                    run.strLogFile = "Log/Result/" + barcode + "_" + run.strVerdict + ".csv";
                    sink(std::move(run));
                    ++made;
                }
            }
        }
    }
    return made;
}
