// The node grids of a station's CSV test log, read back: the raw single and diff maps of the
// run, taken from the sections that print a copy of them, with the checks that tell a whole
// log from one cut short. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One raw map of a run and where the log printed it.
struct LoggedMap {
    std::vector<std::int32_t> vecValues; // X*Y values, node (x, y) at y*X + x
    std::string strSection;              // the section it was read from, e.g. "Ref-Single Data"
};

struct ParsedTestLog {
    std::string strFwVersion; // the "FW Ver" line
    std::string strBarcode;   // the settings block's "Barcode" line (empty when left out)
    std::string strTotal;     // "OK" or "NG" of the result block's Total line
    std::vector<std::string> vecSections; // every section head's title, in file order
    // The raw maps this run read (its preprocessing section of the mode is there) and whose
    // copy the log prints; empty when the log holds none.
    std::optional<LoggedMap> single;
    std::optional<LoggedMap> diff;
};

// Reads a whole log of a panel of X x Y nodes. stepsRun names the steps of the run that have
// a result (the results store's step names), so that a section missing at the end of a log
// cut short is noticed. False with a reason when the log is cut short, a grid does not have
// X x Y values, or two copies of one map differ.
bool ParseTestLog(const std::string& text, int nX, int nY, const std::vector<std::string>& stepsRun,
                  ParsedTestLog& out, std::string& error);
