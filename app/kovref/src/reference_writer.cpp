/*
 * Turns node values into text, stores such text without overwriting an existing file, and
 * describes how one set of values differs from another. Values lie row by row, so node k is at x =
 * k % nX and y = k / nX, and both formatters expect nX * nY of them. The functions share no state;
 * a caller passes the formatted text on to the writing step itself.
 */
#include "app/kovref/reference_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "station_model/file_writer.h"

// Two size lines, a row of column numbers, then one numbered row per y. With nX = 2, nY = 1 and
// values 5, 7 the lines are "Rx,2", "Tx,1", ",0,1" and "0,5,7"; the empty first cell stands above
// the row numbers.
std::string FormatReferenceTable(int nX, int nY, const std::vector<std::int32_t>& values) {
    std::string text = "Rx," + std::to_string(nX) + "\r\nTx," + std::to_string(nY) + "\r\n";
    for (int x = 0; x < nX; ++x) {
        text += "," + std::to_string(x);
    }
    text += "\r\n";
    for (int y = 0; y < nY; ++y) {
        text += std::to_string(y);
        for (int x = 0; x < nX; ++x) {
            text += "," + std::to_string(values[static_cast<std::size_t>(y) * nX + x]);
        }
        text += "\r\n";
    }
    return text;
}

// Bare values without header or numbering; the separator also follows the last value of a row, so
// 5, 7 becomes "5, 7, ".
std::string FormatSensingReference(int nX, int nY, const std::vector<std::int32_t>& values) {
    std::string text;
    for (int y = 0; y < nY; ++y) {
        for (int x = 0; x < nX; ++x) {
            text += std::to_string(values[static_cast<std::size_t>(y) * nX + x]) + ", ";
        }
        text += "\r\n";
    }
    return text;
}

bool WriteReferenceFile(const std::string& target, const std::string& content, WrittenFile& out,
                        std::string& error) {
    // Filled in before anything is written, so after a failure `out` still names the target; only
    // the return value tells whether a file exists.
    out = WrittenFile{target, target, false};
    const std::filesystem::path targetPath(target);
    const std::filesystem::path parent = targetPath.parent_path();
    std::error_code fsError;
    if (!parent.empty()) {
        // With an error_code this call does not throw; success is judged by the write below alone.
        std::filesystem::create_directories(parent, fsError);
    }
    // The file itself when its name is free; else beside it as <name>.new, and never over an
    // earlier .new the operator has not looked at yet: <name>-2.new, <name>-3.new, ...
    const std::string name = targetPath.filename().string();
    const auto nameOfCopy = [&](int copy) {
        // Copy 1 is the plain name. From copy 2 on the number starts again at 1, so copy 3 asks
        // for number 2 of <name>.new.
        return copy == 1 ? name : NumberedName(name + ".new", copy - 1);
    };
    std::string reason;
    const std::string written = WriteFileNew(parent.string(), nameOfCopy, content, &reason);
    if (written.empty()) {
        error = target + ": " + reason;
        return false;
    }
    out.strWrittenTo = written;
    out.bBesideExisting = std::filesystem::path(written).filename() != name;
    return true;
}

std::vector<std::string> DescribeMovedNodes(int nX, const std::vector<std::int32_t>& before,
                                            const std::vector<std::int32_t>& after,
                                            std::size_t maxLines) {
    struct Move {
        std::size_t k;
        long long delta;
    };
    std::vector<Move> moves;
    const std::size_t count = std::min(before.size(), after.size());
    for (std::size_t k = 0; k < count; ++k) {
        // Widened before subtracting, since two int32 values can lie further apart than an int32
        // holds.
        const long long delta = static_cast<long long>(after[k]) - before[k];
        if (delta != 0) {
            moves.push_back({k, delta});
        }
    }
    // The largest moves first (by size, then by node), so that the few that matter are seen.
    std::stable_sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
        // Only the size is compared; `moves` was filled in node order and the stable sort keeps
        // that order among equals.
        return std::llabs(a.delta) > std::llabs(b.delta);
    });
    std::vector<std::string> lines;
    std::string summary =
        std::to_string(moves.size()) + " of " + std::to_string(count) + " nodes moved";
    if (!moves.empty()) {
        // After the sort the last entry is the smallest move and the first the largest.
        long long smallest = std::llabs(moves.back().delta);
        summary += " by " + std::to_string(smallest) + " to " +
                   std::to_string(std::llabs(moves.front().delta)) + " counts; the largest moves:";
    }
    lines.push_back(summary);
    // Keeps the division and remainder below from dividing by zero.
    const int X = std::max(nX, 1);
    for (std::size_t i = 0; i < moves.size() && i < maxLines; ++i) {
        const std::size_t k = moves[i].k;
        const long long delta = moves[i].delta;
        // With nX = 5, node 13 going from 100 to 92 reads "node 13 (x 3, y 2): 100 -> 92 (-8)".
        // to_string supplies the minus sign, so only the plus is added by hand.
        lines.push_back("  node " + std::to_string(k) + " (x " + std::to_string(k % X) + ", y " +
                        std::to_string(k / X) + "): " + std::to_string(before[k]) + " -> " +
                        std::to_string(after[k]) + " (" + (delta > 0 ? "+" : "") +
                        std::to_string(delta) + ")");
    }
    // maxLines limits the node lines only; the summary and this closing line come on top. "None by
    // more" holds because of the sort.
    if (moves.size() > maxLines) {
        lines.push_back("  ... and " + std::to_string(moves.size() - maxLines) +
                        " more nodes, none by more");
    }
    return lines;
}
