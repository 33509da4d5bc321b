/*
 * Formats reference maps as text, writes them to disk without replacing an existing target file,
 * and describes how two maps differ. WriteReferenceFile tries to create the target through
 * WriteNewFile and turns to a ".new" file beside it when the name is taken. The two format
 * functions and DescribeMovedNodes only build text and expect maps stored row by row, with node
 * (x, y) at y * nX + x.
 */
#include "kovref/reference_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "config/atomic_file.h"

namespace {

// Creates path with content unless a file of that name exists: the content is written to a
// temporary file and linked under the name, which fails when the name is taken.
// 1 written, 0 the name was taken, -1 failure (errno-style reason in error).
int WriteNewFile(const std::string& path, const std::string& content, std::string& error) {
    // The temporary file lies in the target's directory because a hard link cannot cross file
    // systems. mkstemp puts the real name in place of the X's in this string.
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    const char* data = content.data();
    std::size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped. A call
        // interrupted by a signal is simply repeated.
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // mkstemp creates the file for its owner only, so the mode is widened here. The fsync comes
    // before the link so that the final name never stands for content not yet flushed.
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // Saved because close and unlink can change errno before the message is built.
    const int savedErrno = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.c_str());
        error = path + ": " + std::strerror(savedErrno);
        return -1;
    }
    // Checks and takes the name in one step, so a file created meanwhile by another process is not
    // overwritten. Removing the temporary name afterwards leaves the content under path.
    const int linked = ::link(temp.c_str(), path.c_str());
    const int linkErrno = errno;
    ::unlink(temp.c_str());
    if (linked == 0) {
        return 1;
    }
    if (linkErrno == EEXIST) {
        return 0;
    }
    error = path + ": " + std::strerror(linkErrno);
    return -1;
}

} // namespace

// For nX = 2, nY = 1 and the values 5 and 6 the lines are "Rx,2", "Tx,1", ",0,1" and "0,5,6". The
// values must hold nX * nY entries.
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

// Bare rows without sizes or labels. Each value is followed by ", ", the last one too: "5, 6, ".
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
    out = WrittenFile{target, target, false};
    std::error_code fsError;
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    if (!parent.empty()) {
        // The result is not checked here, because a directory that is still missing makes mkstemp
        // fail in WriteNewFile, which reports the reason.
        std::filesystem::create_directories(parent, fsError);
    }
    // This test only saves work. If the file appears after it, WriteNewFile returns 0 and control
    // falls through to the ".new" path.
    if (!std::filesystem::exists(target, fsError)) {
        const int created = WriteNewFile(target, content, error);
        if (created == 1) {
            return true;
        }
        if (created < 0) {
            return false;
        }
    }
    out.strWrittenTo = target + ".new";
    out.bBesideExisting = true;
    if (!WriteFileReplacing(out.strWrittenTo, content)) {
        error = out.strWrittenTo + ": cannot be written";
        return false;
    }
    return true;
}

// The first line is always the summary, even when nothing moved. If the maps differ in size, only
// the nodes both have are compared. nX must not be 0, since it divides the node index: with nX =
// 4, node 7 is x 3, y 1.
std::vector<std::string> DescribeMovedNodes(int nX, const std::vector<std::int32_t>& before,
                                            const std::vector<std::int32_t>& after,
                                            std::size_t maxLines) {
    std::vector<std::string> lines;
    std::size_t moved = 0;
    long long largest = 0;
    std::size_t largestAt = 0;
    std::vector<std::string> nodes;
    const std::size_t count = std::min(before.size(), after.size());
    for (std::size_t k = 0; k < count; ++k) {
        const long long delta = static_cast<long long>(after[k]) - before[k];
        if (delta == 0) {
            continue;
        }
        ++moved;
        // Sizes are compared without sign but the signed change is kept. Of equal changes the
        // first node stays.
        if (std::llabs(delta) > std::llabs(largest)) {
            largest = delta;
            largestAt = k;
        }
        if (nodes.size() < maxLines) {
            nodes.push_back("  node " + std::to_string(k) + " (x " + std::to_string(k % nX) +
                            ", y " + std::to_string(k / nX) + "): " + std::to_string(before[k]) +
                            " -> " + std::to_string(after[k]) + " (" + (delta > 0 ? "+" : "") +
                            std::to_string(delta) + ")");
        }
    }
    std::string summary = std::to_string(moved) + " of " + std::to_string(count) + " nodes moved";
    if (moved > 0) {
        summary += ", the most at node " + std::to_string(largestAt) + " by " +
                   (largest > 0 ? "+" : "") + std::to_string(largest);
    }
    lines.push_back(summary);
    lines.insert(lines.end(), nodes.begin(), nodes.end());
    // Nodes past maxLines are counted but not listed: 12 moved with a limit of 10 ends in "... and
    // 2 more nodes".
    if (moved > nodes.size()) {
        lines.push_back("  ... and " + std::to_string(moved - nodes.size()) + " more nodes");
    }
    return lines;
}
