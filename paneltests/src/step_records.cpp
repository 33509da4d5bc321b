/*
 * Gives bounded access to a run's records: a grid that does not fit counts as no nodes, and an id
 * outside the results as no result.
 */
#include "paneltests/step_records.h"

#include "link/records.h"

bool StepRecords::GridFits() const {
    return nX >= 1 && nY >= 1 && NodeGridFits(nX, nY);
}

std::size_t StepRecords::Nodes() const {
    return GridFits() ? static_cast<std::size_t>(nX) * static_cast<std::size_t>(nY) : 0;
}

int StepRecords::Result(int id) const {
    // -1 differs from both OK (0) and NG (1).
    return id >= 0 && static_cast<std::size_t>(id) < TestResults.size() ? TestResults[id] : -1;
}

void MarkLines(const StepRecords& in, std::span<const std::int32_t> rx,
               std::span<const std::int32_t> tx, NodeMarkSink& sink) {
    // Bounded by the list as well, which may hold fewer entries than the panel has lines.
    for (std::size_t x = 0; x < rx.size() && x < static_cast<std::size_t>(in.nX); ++x) {
        if (rx[x] != 0) {
            sink.Failed(static_cast<int>(x), -1, rx[x]);
        }
    }
    for (std::size_t y = 0; y < tx.size() && y < static_cast<std::size_t>(in.nY); ++y) {
        if (tx[y] != 0) {
            sink.Failed(-1, static_cast<int>(y), tx[y]);
        }
    }
}
