// Writes a made-up line into a local results store, for a report to look at:
//
//     results_sample_store DIR [--days N] [--runs-per-hour N] [--start YYYY-MM-DD] [--seed N]
//
// DIR/Log/results.sqlite gets every run of two stations over the days (local time, 06:00 to
// 22:00), in transactions of a thousand runs.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "results/iso_time.h"
#include "results/results_store.h"
#include "sample_line.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: results_sample_store DIR [--days N] [--runs-per-hour N] "
                             "[--start YYYY-MM-DD] [--seed N]\n");
        return 64;
    }
    QCoreApplication app(argc, argv);
    SampleLineOptions options;
    CalendarDate start{2024, 5, 6};
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--days") {
            options.nDays = std::atoi(argv[i + 1]);
        } else if (option == "--runs-per-hour") {
            options.nRunsPerHour = std::atoi(argv[i + 1]);
        } else if (option == "--start") {
            const auto date = ParseCalendarDate(argv[i + 1]);
            if (!date) {
                std::fprintf(stderr, "not a date: %s\n", argv[i + 1]);
                return 64;
            }
            start = *date;
        } else if (option == "--seed") {
            options.nSeed = static_cast<unsigned>(std::atoi(argv[i + 1]));
        }
    }
    options.nStartMs = LocalMidnightMs(start.nYear, start.nMonth, start.nDay);
    LocalResultsStore store(LocalStorePath(argv[1]), LocalResultsStore::Mode::ReadWrite);
    if (!store.IsOpen()) {
        std::fprintf(stderr, "cannot open the store: %s\n", store.LastError().c_str());
        return 2;
    }
    std::vector<RunRecord> batch;
    bool ok = true;
    const long long made = MakeSampleLine(options, [&](RunRecord&& run) {
        batch.push_back(std::move(run));
        if (batch.size() == 1000) {
            ok = ok && store.WriteRuns(batch);
            batch.clear();
        }
    });
    ok = ok && store.WriteRuns(batch);
    if (!ok) {
        std::fprintf(stderr, "cannot write the store: %s\n", store.LastError().c_str());
        return 2;
    }
    std::printf("%lld runs\n", made);
    return 0;
}
