// The reference files as the station's readers take them, and their writing: a file that
// is already there is never replaced; the new content goes beside it as <name>.new and the
// nodes that moved are listed. Plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A minimum or maximum file of the reference-file open/short tests: "Rx,X", "Tx,Y", a line
// of column numbers, then one line per Tx line, its number and X values; CR LF, no comma at
// a line end (it would read as one more value).
std::string FormatReferenceTable(int nX, int nY, const std::vector<std::int32_t>& values);

// A sensing reference file: one line per Tx line, each value followed by ", "; CR LF.
std::string FormatSensingReference(int nX, int nY, const std::vector<std::int32_t>& values);

// Where a reference file went.
struct WrittenFile {
    std::string strTarget;    // the name the station reads
    std::string strWrittenTo; // strTarget, or strTarget + ".new" when strTarget was there
    bool bBesideExisting = false;
};

// Writes content under target when no file of that name exists (never over one that appears
// meanwhile), else as target + ".new" (replacing an earlier .new). Each file appears whole or
// not at all. False with a reason when nothing could be written.
bool WriteReferenceFile(const std::string& target, const std::string& content, WrittenFile& out,
                        std::string& error);

// The nodes whose values differ between an existing file's values and the new ones, as
// report lines ("node 210 (x 10, y 10): 4980 -> 4983 (+3)"), at most maxLines of them
// followed by a line that counts the rest; first a summary line.
std::vector<std::string> DescribeMovedNodes(int nX, const std::vector<std::int32_t>& before,
                                            const std::vector<std::int32_t>& after,
                                            std::size_t maxLines);
