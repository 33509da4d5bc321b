/*
 * Turns the text of a panel test log into its header settings, section titles, total and up to two
 * raw value maps, and refuses a log that is incomplete. ParseTestLog cuts the text into sections
 * at the head lines, then works out from the result block and the caller's list of steps which
 * sections have to be present. Each section with a known grid title is then read by GridReader,
 * with a Layout telling it how that grid prints its rows. The same map can be printed in several
 * sections, so its copies are collected and have to agree before one is handed out. Lines and
 * cells are views into the caller's text throughout, so that text has to outlive the parsing.
 */
#include "app/kovref/log_grids.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

namespace {

std::string_view Trim(std::string_view text) {
    // The result is a view into the same characters, so nothing is copied. Carriage returns are
    // stripped at the back only.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The cells of a grid line: split at every comma, each trimmed; empty cells are kept.
std::vector<std::string_view> Cells(std::string_view line) {
    // A trailing comma yields a last empty cell, and an empty line yields a single empty cell, so
    // the result always has at least one entry. "0, 1, " becomes "0", "1" and "". ReadRow relies
    // on that last cell to recognise a complete row.
    std::vector<std::string_view> cells;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        cells.push_back(Trim(line.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return cells;
}

// The whole text has to be one decimal number in range: empty text, a leading plus sign, an
// overflow or trailing characters all fail. After a failure value is not to be relied on: "abc"
// leaves it untouched, but "12x" has already stored 12.
bool ParseInt(std::string_view text, std::int32_t& value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A value cell of the limit and flag grids: "F" marks a failed node before the number.
bool ParseMarkedInt(std::string_view text, std::int32_t& value) {
    if (!text.empty() && text.front() == 'F') {
        // The mark may touch the number or stand apart, so "F12" and "F 12" both give 12. The mark
        // itself is dropped, and a lone "F" fails because nothing is left to parse.
        text = Trim(text.substr(1));
    }
    return ParseInt(text, value);
}

// Text cells only have to be non-empty; they carry no number.
enum class CellKind { Int, MarkedInt, Text };

// How one grid layout of the log prints a row.
struct Layout {
    int nEmptyAfterLabel = 0; // ", , " labels carry one empty cell after the number
    CellKind kind = CellKind::Int;
    bool bStatusWord = false; // the line-status grid ends each row with the Tx line's word
};

constexpr Layout kPlain{1, CellKind::Int, false};
constexpr Layout kLineStatus{1, CellKind::Int, true};
constexpr Layout kAverage{0, CellKind::Int, false};
constexpr Layout kNodeResult{0, CellKind::Text, false};
constexpr Layout kMarked{0, CellKind::MarkedInt, false};

struct Section {
    // The title is an owned string, while the lines below are views into the log text.
    std::string strTitle;
    std::vector<std::string_view> vecLines; // the lines after the head, up to the next head
};

// The title of a section head line ("===== title ===", "==== title===", also after the
// ", , " that precedes the node average head), or nothing.
std::optional<std::string> HeadTitle(std::string_view line) {
    // For "===== OS 1 Data ===" five signs are counted, the blank is skipped and the title runs up
    // to the next '=', giving "OS 1 Data".
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ',' || line[at] == ' ')) {
        ++at;
    }
    std::string_view rest = line.substr(at);
    std::size_t equals = 0;
    while (equals < rest.size() && rest[equals] == '=') {
        ++equals;
    }
    // The banner is a line of "=" only; a head has four or five, a blank and a title.
    if ((equals != 4 && equals != 5) || equals >= rest.size() || rest[equals] != ' ') {
        return std::nullopt;
    }
    rest.remove_prefix(equals + 1);
    // Without a closing '=' the title runs to the end of the line, because substr accepts npos as
    // a length.
    const std::size_t end = rest.find('=');
    const std::string_view title = Trim(rest.substr(0, end));
    if (title.empty()) {
        return std::nullopt;
    }
    return std::string(title);
}

// The non-empty cells have to count 0, 1, 2 and so on up to nX - 1, wherever empty cells stand
// between them. With nX = 3, ", , 0, 1, 2, " matches, while a head that stops at 1 or goes on to 3
// does not, which is how a different panel width shows up.
bool IsColumnHead(std::string_view line, int nX) {
    int expected = 0;
    for (std::string_view cell : Cells(line)) {
        if (cell.empty()) {
            continue;
        }
        std::int32_t value = 0;
        if (!ParseInt(cell, value) || value != expected) {
            return false;
        }
        ++expected;
    }
    return expected == nX && nX > 0;
}

class GridReader {
public:
    GridReader(int nX, int nY) : m_nX(nX), m_nY(nY) {}

    // The grid of a section: false with a reason when it is not a whole X x Y grid.
    bool Read(const Section& section, const Layout& layout, std::vector<std::int32_t>* values,
              std::string& error) const {
        // Lines before the column head are skipped, and lines after the last row are not looked
        // at. A null values pointer means the grid is checked but not stored. After a failure
        // values may hold the rows read so far.
        const auto& lines = section.vecLines;
        std::size_t at = 0;
        while (at < lines.size() && !IsColumnHead(lines[at], m_nX)) {
            ++at;
        }
        if (at == lines.size()) {
            error = "section \"" + section.strTitle + "\" has no column head of " +
                    std::to_string(m_nX) + " Rx lines (cut short, or another panel size)";
            return false;
        }
        ++at;
        if (values != nullptr) {
            values->clear();
            // Values are stored row by row, so the cell at x, y ends up at index y * nX + x.
            values->reserve(static_cast<std::size_t>(m_nX) * static_cast<std::size_t>(m_nY));
        }
        for (int y = 0; y < m_nY; ++y) {
            // Only blank lines are passed over between rows; a line holding just commas still goes
            // to ReadRow and fails there.
            while (at < lines.size() && Trim(lines[at]).empty()) {
                ++at;
            }
            if (at == lines.size()) {
                error = "section \"" + section.strTitle + "\" ends after " + std::to_string(y) +
                        " of " + std::to_string(m_nY) + " rows";
                return false;
            }
            if (!ReadRow(lines[at], y, layout, values)) {
                error = "section \"" + section.strTitle + "\", row " + std::to_string(y) +
                        " does not hold " + std::to_string(m_nX) + " values: \"" +
                        std::string(Trim(lines[at]).substr(0, 80)) + "\"";
                return false;
            }
            ++at;
        }
        return true;
    }

private:
    bool ReadRow(std::string_view line, int y, const Layout& layout,
                 std::vector<std::int32_t>* values) const {
        // With nX = 3 and the plain layout, row 1 may read "1, , 10, 11, 12, ". That splits into
        // six cells, the last one empty; dropping it leaves five, which equals the label, one
        // empty cell and three values.
        std::vector<std::string_view> cells = Cells(line);
        // Every row ends with ", " before its line end.
        if (cells.empty() || !cells.back().empty()) {
            // This catches a row cut inside its last number: "1, , 10, 11, 1" has the right number
            // of cells, but no empty cell at its end.
            return false;
        }
        cells.pop_back();
        std::size_t at = 0;
        // A grid one cell wide has no row label, so its first cell is already the value and the
        // layout's empty cells do not apply either. For wider grids the label has to equal y,
        // which exposes a lost or repeated row.
        if (m_nX > 1) {
            std::int32_t label = 0;
            if (cells.empty() || !ParseInt(cells[0], label) || label != y) {
                return false;
            }
            at = 1;
            for (int i = 0; i < layout.nEmptyAfterLabel; ++i, ++at) {
                if (at >= cells.size() || !cells[at].empty()) {
                    return false;
                }
            }
        }
        const std::size_t wanted =
            at + static_cast<std::size_t>(m_nX) + (layout.bStatusWord ? 1 : 0);
        // The exact count is checked before the loop so that indexing the values, and the status
        // word after them, stays within the cells.
        if (cells.size() != wanted) {
            return false;
        }
        for (int x = 0; x < m_nX; ++x, ++at) {
            std::int32_t value = 0;
            const bool ok = layout.kind == CellKind::Int         ? ParseInt(cells[at], value)
                            : layout.kind == CellKind::MarkedInt ? ParseMarkedInt(cells[at], value)
                                                                 : !cells[at].empty();
            if (!ok) {
                return false;
            }
            if (values != nullptr) {
                values->push_back(value);
            }
        }
        // The loop leaves at just behind the last value, which is where the status word stands in
        // layouts that have one.
        return !layout.bStatusWord || !cells[at].empty();
    }

    int m_nX;
    int m_nY;
};

// The first line starting with the key wins. The key has to include its comma, since only a prefix
// is compared. A missing line and a line with no value both give an empty string.
std::string SettingValue(const std::vector<std::string_view>& lines, std::string_view key) {
    for (std::string_view line : lines) {
        if (line.substr(0, key.size()) == key) {
            return std::string(Trim(line.substr(key.size())));
        }
    }
    return {};
}

// The sections each step that ran leaves in the log (the result block names OS and sensing
// steps too; these cover the steps it has no line for).
const std::map<std::string, std::vector<std::string>>& SectionsOfSteps() {
    // Step names are compared exactly, so the double blank in "Diff Range  Check" is significant.
    // The table is built once, on the first call.
    static const std::map<std::string, std::vector<std::string>> sections = {
        {"OS Test 1", {"OS 1 Data"}},
        {"OS Test 1 TDM", {"OS 1 TDM Data"}},
        {"OS Test 2", {"OS 2 Data"}},
        {"Ref-Single", {"Ref-Single Data", "Reference - Ref-Single Data"}},
        {"Ref-Diff", {"Ref-Diff Data", "Reference - Ref-Diff Data"}},
        {"Cell Single Limit Test",
         {"Cell Pass Fail Single Limit Chk RX", "Cell Pass Fail Single Limit Chk TX"}},
        {"Cell Diff Limit Test",
         {"Cell Pass Fail Diff Limit Chk RX", "Cell Pass Fail Diff Limit Chk TX"}},
        {"Single Range Check", {"Range Check Single"}},
        {"Diff Range  Check", {"Range Check Diff"}},
        {"Short_Ex Rx", {"DRawing Short Test RX"}},
        {"Short_Ex Tx", {"DRawing Short Test TX"}},
    };
    return sections;
}

// The result block's line of a step, and the step it stands for.
const std::map<std::string, std::string>& ResultLinesOfSteps() {
    // Each step named here also has to be a key of SectionsOfSteps, because ParseTestLog looks it
    // up with at(), which throws for an unknown key.
    static const std::map<std::string, std::string> lines = {
        {"OS 1, ", "OS Test 1"},
        {"OS 2, ", "OS Test 2"},
        {"Sensing 1, ", "Ref-Single"},
        {"Sensing 2, ", "Ref-Diff"},
    };
    return lines;
}

// One printing of a raw map, kept with the title of its section so that a mismatch can name both
// places.
struct MapCopy {
    std::vector<std::int32_t> vecValues;
    std::string strSection;
};

} // namespace

bool ParseTestLog(const std::string& text, int nX, int nY, const std::vector<std::string>& stepsRun,
                  ParsedTestLog& out, std::string& error) {
    // Clearing the result first keeps values of an earlier parse from surviving. On failure out
    // may be partly filled, so callers should use it only when true is returned.
    out = ParsedTestLog{};
    if (nX < 1 || nY < 1) {
        error = "the run has no panel size";
        return false;
    }
    // The splitting loop below depends on this as well: with a final line end each find succeeds.
    // Otherwise end would be npos, end + 1 would wrap to 0 and the loop would start over forever.
    if (text.empty() || text.back() != '\n') {
        error = "the log is cut short (it does not end with a line end)";
        return false;
    }

    // Lines, and the sections they form.
    std::vector<std::string_view> head;
    std::vector<Section> sections;
    {
        std::string_view all(text);
        std::size_t start = 0;
        while (start < all.size()) {
            const std::size_t end = all.find('\n', start);
            std::string_view line = all.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            if (const std::optional<std::string> title = HeadTitle(line)) {
                sections.push_back(Section{*title, {}});
            } else if (sections.empty()) {
                // Lines before the first section head hold the settings, which is where
                // SettingValue searches later.
                head.push_back(line);
            } else {
                sections.back().vecLines.push_back(line);
            }
            start = end + 1;
        }
    }
    for (const Section& section : sections) {
        out.vecSections.push_back(section.strTitle);
    }
    out.strFwVersion = SettingValue(head, "FW Ver,");
    out.strBarcode = SettingValue(head, "Barcode, ");
    // Returns the first section with the title. The pointer refers into sections, which is not
    // changed after this point.
    auto find = [&sections](const std::string& title) -> const Section* {
        for (const Section& section : sections) {
            if (section.strTitle == title) {
                return &section;
            }
        }
        return nullptr;
    };

    const Section* results = find("Result log");
    if (results == nullptr) {
        error = "the log has no result block";
        return false;
    }
    std::vector<std::string> required;
    for (std::string_view line : results->vecLines) {
        if (line.substr(0, 7) == "Total, ") {
            // If several Total lines occur, the last one counts. One without a value leaves the
            // string empty and is reported below as missing.
            out.strTotal = std::string(Trim(line.substr(7)));
        }
        // A result line makes its step's sections mandatory whatever result it prints. Titles may
        // be listed twice, once from here and once from stepsRun, which costs only a second
        // lookup.
        for (const auto& [prefix, step] : ResultLinesOfSteps()) {
            if (line.substr(0, prefix.size()) == prefix) {
                const auto& titles = SectionsOfSteps().at(step);
                required.insert(required.end(), titles.begin(), titles.end());
            }
        }
    }
    if (out.strTotal.empty()) {
        error = "the log's result block has no Total line";
        return false;
    }
    for (const std::string& step : stepsRun) {
        // Steps without an entry in the table demand no section and are passed over.
        const auto found = SectionsOfSteps().find(step);
        if (found != SectionsOfSteps().end()) {
            required.insert(required.end(), found->second.begin(), found->second.end());
        }
    }
    for (const std::string& title : required) {
        if (find(title) == nullptr) {
            error = "the log is cut short: section \"" + title + "\" of a step that ran is missing";
            return false;
        }
    }

    // Every grid the log holds must be whole; the copies of the raw maps are kept.
    const GridReader grids(nX, nY);
    std::vector<MapCopy> singleCopies;
    std::vector<MapCopy> diffCopies;
    std::string osOwner; // the OS section a following node-average grid belongs to
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& section = sections[i];
        const std::string& title = section.strTitle;
        std::vector<std::int32_t> values;
        std::vector<MapCopy>* copies = nullptr;
        const Layout* layout = nullptr;
        // rfind with position 0 is a prefix test. These grids are checked for completeness only,
        // since copies stays null.
        if (title.rfind("DATA PREPROCESSING - ", 0) == 0 ||
            title == "Reference - Ref-Single Data" || title == "Reference - Ref-Diff Data") {
            layout = &kPlain;
        } else if (title == "Ref-Single Data" || title == "Ref-Diff Data") {
            layout = &kPlain;
            copies = title == "Ref-Single Data" ? &singleCopies : &diffCopies;
        } else if (title == "OS 1 Data" || title == "OS 2 Data" || title == "OS 1 TDM Data") {
            osOwner = title;
            // The reference-file variant prints its grids in the two sections that follow.
            const bool nodeVariant =
                i + 1 < sections.size() && sections[i + 1].strTitle == "Node Average Data";
            // The section itself is not read as a grid here; the next pass reads "Node Average
            // Data" and uses osOwner to decide which map it belongs to.
            if (nodeVariant) {
                continue;
            }
            layout = &kLineStatus;
            copies = title == "OS 1 Data"   ? &singleCopies
                     : title == "OS 2 Data" ? &diffCopies
                                            : nullptr;
        } else if (title == "Node Average Data") {
            layout = &kAverage;
            // An average grid that follows the TDM section, or no OS section at all, is checked
            // but not kept.
            copies = osOwner == "OS 1 Data"   ? &singleCopies
                     : osOwner == "OS 2 Data" ? &diffCopies
                                              : nullptr;
        } else if (title == "Node Result Data") {
            layout = &kNodeResult;
        } else if (title.rfind("Cell Pass Fail ", 0) == 0) {
            layout = &kMarked;
        } else if (title == "Range Check Single" || title == "Range Check Diff") {
            layout = &kMarked;
            // The failure marks are dropped while reading, so these values can be compared
            // directly with the other copies of the map.
            copies = title == "Range Check Single" ? &singleCopies : &diffCopies;
        } else if (title == "DRawing Short Test RX" || title == "DRawing Short Test TX") {
            const bool rx = title == "DRawing Short Test RX";
            const std::string count =
                SettingValue(head, rx ? "Drawing Short Rx Count," : "Drawing Short Tx Count,");
            // Stays 0 when the header has no such count, and the check below then passes with any
            // number of regions.
            std::int32_t regions = 0;
            ParseInt(count, regions);
            const auto listed = std::count_if(
                section.vecLines.begin(), section.vecLines.end(),
                [](std::string_view line) { return line.substr(0, 9) == ",,Region "; });
            // Only too few regions are an error: a count of 3 with two region lines fails, four
            // region lines pass. The max treats a negative count as 0.
            if (listed < std::max(regions, 0)) {
                error = "section \"" + title + "\" lists " + std::to_string(listed) + " of " +
                        std::to_string(regions) + " regions (cut short)";
                return false;
            }
            continue;
        } else {
            continue;
        }
        if (!grids.Read(section, *layout, copies != nullptr ? &values : nullptr, error)) {
            return false;
        }
        if (copies != nullptr) {
            copies->push_back(MapCopy{std::move(values), title});
        }
    }

    // A raw map is this run's only when preprocessing read it.
    auto settle = [&](std::vector<MapCopy>& copies, const char* preprocessing,
                      std::optional<LoggedMap>& map) {
        // Without a copy or without the preprocessing section the map stays unset, and this counts
        // as success. The copies are not compared in that case.
        if (copies.empty() || find(preprocessing) == nullptr) {
            return true;
        }
        for (const MapCopy& copy : copies) {
            if (copy.vecValues != copies.front().vecValues) {
                error = "sections \"" + copies.front().strSection + "\" and \"" + copy.strSection +
                        "\" print different values of one map";
                return false;
            }
        }
        // The values are moved out only after the comparison, which still needs the first copy.
        // The section reported is the one printed earliest in the log.
        map = LoggedMap{std::move(copies.front().vecValues), copies.front().strSection};
        return true;
    };
    // A mismatch in the single map ends the parse before the diff map is looked at, so error
    // describes the first problem found.
    return settle(singleCopies, "DATA PREPROCESSING - SINGLE", out.single) &&
           settle(diffCopies, "DATA PREPROCESSING - DIFF", out.diff);
}
