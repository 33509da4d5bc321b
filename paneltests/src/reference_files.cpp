#include "paneltests/reference_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string_view>

#include "config/test_config.h"
#include "link/records.h"
#include "paneltests/panel_size.h"
#include "paneltests/reference_maps.h"
#include "paneltests/scan_mode.h"
#include "station_model/operator_iface.h"
#include "station_model/station_files.h"

namespace {

// Calls each(piece) for the pieces of text between separators; empty pieces are skipped, as
// a tokenizer does, so blank lines and ",," count as nothing.
template <typename Each> void ForEachPiece(std::string_view text, char separator, Each each) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            each(text.substr(start, end - start));
        }
        start = end + 1;
    }
}

std::string FormatSizeMessage(const char* format, long long a, long long b) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<int>(a), static_cast<int>(b));
    return text;
}

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::int32_t FieldValue(std::string_view strField) {
    std::size_t pos = 0;
    while (pos < strField.size() && IsBlank(strField[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < strField.size() && (strField[pos] == '+' || strField[pos] == '-')) {
        negative = strField[pos] == '-';
        ++pos;
    }
    long long value = 0;
    constexpr long long kLimit = 1LL << 31;
    while (pos < strField.size() && std::isdigit(static_cast<unsigned char>(strField[pos]))) {
        value = std::min(value * 10 + (strField[pos] - '0'), kLimit);
        ++pos;
    }
    if (negative) {
        value = -value;
    }
    return static_cast<std::int32_t>(std::clamp<long long>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

} // namespace

std::int32_t ReferenceFieldValue(const std::string& strField) {
    return FieldValue(strField);
}

int ReadReferenceTable(ReferenceTable& table, const std::string& strPath) {
    // Opened without waiting: a FIFO or a device at the path would hold the run thread.
    const OpenedStationFile opened = OpenRegularFile(strPath);
    if (!opened.file) {
        Panel().AppendMessage(FileRefusalText("Wrong File Path", strPath, opened.strReason) +
                              "\r\n");
        Dialogs().MessageBox("Wrong File Path");
        return 0;
    }
    // Read up to just past the limit; the bytes entry refuses what is larger.
    std::string text;
    char buffer[65536];
    while (static_cast<long long>(text.size()) <= kMaxReferenceFileBytes) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, opened.file.get());
        if (got == 0) {
            break;
        }
        text.append(buffer, got);
    }
    return ReadReferenceTableBytes(table, text);
}

int ReadReferenceTableBytes(ReferenceTable& table, std::string_view bytes) {
    table.vecRows.clear();
    table.pnData.clear();
    if (static_cast<long long>(bytes.size()) > kMaxReferenceFileBytes) {
        Dialogs().MessageBox("Wrong Reference :: File Too Large");
        return 0;
    }
    // The file is text up to its end or its first NUL byte.
    const std::string_view text = bytes.substr(0, bytes.find('\0'));

    // A carriage return is no separator: it stays at the end of the last field of its line
    // and that field still converts to its digits.
    std::size_t lineNumber = 0;
    std::vector<std::int32_t> values;
    ForEachPiece(text, '\n', [&](std::string_view line) {
        ++lineNumber;
        if (lineNumber == 1 || lineNumber == 2) {
            std::size_t field = 0;
            ForEachPiece(line, ',', [&](std::string_view piece) {
                if (++field == 2) {
                    (lineNumber == 1 ? table.nTableXSize : table.nTableYSize) = FieldValue(piece);
                }
            });
            return;
        }
        if (lineNumber == 3 || static_cast<long long>(table.vecRows.size()) >= table.nTableYSize) {
            return; // the third line is a heading; rows beyond the stated count are ignored
        }
        // The first field is the row's label.
        values.clear();
        bool label = true;
        ForEachPiece(line, ',', [&](std::string_view piece) {
            if (!label) {
                values.push_back(FieldValue(piece));
            }
            label = false;
        });
        if (!values.empty()) { // a label alone is not a row
            table.vecRows.push_back(values);
        }
    });

    const long long rowCount = static_cast<long long>(table.vecRows.size());
    if (rowCount != table.nTableYSize) {
        const std::string message = FormatSizeMessage(
            "Wrong Reference :: vectorYSize = %d, TSP YSize = %d", rowCount, table.nTableYSize);
        Dialogs().MessageBox(message);
        std::string detail = message;
        for (const auto& row : table.vecRows) {
            detail += std::to_string(row.size()) + " ";
        }
        Dialogs().MessageBox(detail);
        return 0;
    }
    for (const auto& row : table.vecRows) {
        if (static_cast<long long>(row.size()) != table.nTableXSize) {
            Dialogs().MessageBox(
                FormatSizeMessage("Wrong Reference :: vectorXSize = %d, TSP XSize = %d",
                                  static_cast<long long>(row.size()), table.nTableXSize));
            return 0;
        }
    }
    // Every row holds nTableXSize values here, so the flat copy is no larger than the file.
    table.pnData.reserve(static_cast<std::size_t>(rowCount) *
                         static_cast<std::size_t>(std::max(table.nTableXSize, 0)));
    for (const auto& row : table.vecRows) {
        table.pnData.insert(table.pnData.end(), row.begin(), row.end());
    }
    return 1;
}

namespace {

// Copies a table into a reference map; false (after a message) when it is larger than a map.
bool CopyTableToMap(const ReferenceTable& table, NodeMap& map, int nPanelX, int nPanelY) {
    if (table.nTableXSize != nPanelX || table.nTableYSize != nPanelY) {
        Dialogs().MessageBox("TSP Size vs Ref Size not equal");
    }
    if (table.pnData.size() > map.size()) {
        Dialogs().MessageBox(
            FormatSizeMessage("Wrong Reference :: %d x %d values do not fit a node map",
                              table.nTableXSize, table.nTableYSize));
        return false;
    }
    std::copy(table.pnData.begin(), table.pnData.end(), map.begin());
    return true;
}

// Reads the minimum and then the maximum table (readTable(table, true), then false) into the
// maps of nMode.
template <typename ReadTable>
int LoadOsReferenceMapsWith(int nMode, ReadTable readTable, int nPanelX, int nPanelY) {
    NodeMap* minMap = nullptr;
    NodeMap* maxMap = nullptr;
    if (nMode == SCAN_MODE_SINGLE) {
        minMap = &ext_nRefMinSingle;
        maxMap = &ext_nRefMaxSingle;
    } else if (nMode == SCAN_MODE_DIFF) {
        minMap = &ext_nRefMinDiff;
        maxMap = &ext_nRefMaxDiff;
    } else {
        return 0;
    }
    ReferenceTable table;
    if (!readTable(table, true) || !CopyTableToMap(table, *minMap, nPanelX, nPanelY)) {
        return 0;
    }
    // The same table again: a file without header lines keeps the first file's sizes.
    if (!readTable(table, false) || !CopyTableToMap(table, *maxMap, nPanelX, nPanelY)) {
        return 0;
    }
    return 1;
}

} // namespace

int LoadOsReferenceMaps(int nMode, const std::string& strMinPath, const std::string& strMaxPath,
                        int nPanelX, int nPanelY) {
    return LoadOsReferenceMapsWith(
        nMode,
        [&](ReferenceTable& table, bool minimum) {
            return ReadReferenceTable(table, minimum ? strMinPath : strMaxPath);
        },
        nPanelX, nPanelY);
}

int LoadOsReferenceMapBytes(int nMode, std::string_view minBytes, std::string_view maxBytes,
                            int nPanelX, int nPanelY) {
    return LoadOsReferenceMapsWith(
        nMode,
        [&](ReferenceTable& table, bool minimum) {
            return ReadReferenceTableBytes(table, minimum ? minBytes : maxBytes);
        },
        nPanelX, nPanelY);
}

int LoadOsReferenceMaps() {
    const int mode = ext_nScanMode;
    const PanelSize size = CurrentPanelSize();
    if (mode == SCAN_MODE_DIFF) {
        return LoadOsReferenceMaps(mode, ext_stConfig.strSENSING2_OS_MIN_Path,
                                   ext_stConfig.strSENSING2_OS_MAX_Path, size.nX, size.nY);
    }
    return LoadOsReferenceMaps(mode, ext_stConfig.strSENSING1_OS_MIN_Path,
                               ext_stConfig.strSENSING1_OS_MAX_Path, size.nX, size.nY);
}

std::string SensingReferencePrefix(const std::string& strFwVersion) {
    // The position of the last '_' is taken before the trim, as the names have always been
    // built; with leading blanks the prefix is therefore cut further along.
    const std::size_t underscore = strFwVersion.rfind('_');
    const std::size_t first =
        std::find_if_not(strFwVersion.begin(), strFwVersion.end(), IsBlank) - strFwVersion.begin();
    std::size_t last = strFwVersion.size();
    while (last > first && IsBlank(strFwVersion[last - 1])) {
        --last;
    }
    const std::string trimmed = strFwVersion.substr(first, last - first);

    std::string prefix;
    if (underscore != std::string::npos) {
        prefix = trimmed.substr(0, std::min(underscore, trimmed.size()));
    }
    const std::size_t dot = prefix.rfind('.');
    prefix = dot == std::string::npos ? std::string() : prefix.substr(0, dot);
    if (!prefix.empty() && prefix.back() == '_') {
        prefix.pop_back();
    }

    // The version text comes from the controller: it must not lead the name out of the
    // Reference folder or carry characters a file name cannot hold.
    for (char& c : prefix) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) {
            c = '_';
        }
    }
    for (std::size_t pos = prefix.find(".."); pos != std::string::npos;
         pos = prefix.find("..", pos)) {
        prefix[pos] = '_';
    }
    return prefix;
}

bool MakeSensingReferenceNames(int nMode, const std::string& strFwVersion) {
    const std::string prefix = SensingReferencePrefix(strFwVersion);
    ext_strSensingRefSingleName = "Reference/" + prefix + "_Reference_Mode_S.csv";
    ext_strSensingRefDiffName = "Reference/" + prefix + "_Reference_Mode_D.csv";
    const std::string* name = nMode == SCAN_MODE_SINGLE ? &ext_strSensingRefSingleName
                              : nMode == SCAN_MODE_DIFF ? &ext_strSensingRefDiffName
                                                        : nullptr;
    std::error_code error;
    return name != nullptr && std::filesystem::is_regular_file(*name, error);
}

bool MakeSensingReferenceNames(int nMode) {
    return MakeSensingReferenceNames(nMode, ext_stPanelInfo.strFwVersion);
}

namespace {

// One "%d, " of a scan: leading white space, an integer, then an optional comma followed by
// any white space. False when no integer stands at the read position.
bool ScanNextInteger(std::string_view text, std::size_t& pos, std::int32_t& value) {
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
    std::size_t digits = pos;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
        ++digits;
    }
    if (digits >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digits]))) {
        return false;
    }
    std::size_t end = digits;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    value = FieldValue(text.substr(pos, end - pos));
    pos = end;
    if (pos < text.size() && text[pos] == ',') {
        ++pos;
        while (pos < text.size() && IsBlank(text[pos])) {
            ++pos;
        }
    }
    return true;
}

} // namespace

int ReadSensingReference(int nMode, int nNodes) {
    if (nNodes < 0 || nNodes > kNodeMapCapacity) {
        return -1;
    }
    const std::string& name =
        nMode == SCAN_MODE_DIFF ? ext_strSensingRefDiffName : ext_strSensingRefSingleName;
    // Anything but a regular file counts as missing (and never holds the run thread).
    const OpenedStationFile opened = OpenRegularFile(name);
    if (!opened.file) {
        return -1;
    }
    // A larger file is read only up to the limit: a full node map of text is far smaller.
    std::FILE* file = opened.file.get();
    long fileBytes = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    if (fileBytes < 0 || fileBytes > kMaxReferenceFileBytes) {
        fileBytes = static_cast<long>(kMaxReferenceFileBytes);
    }
    std::rewind(file);
    std::string text(static_cast<std::size_t>(fileBytes), '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    return ReadSensingReferenceBytes(nMode, nNodes, text);
}

int ReadSensingReferenceBytes(int nMode, int nNodes, std::string_view bytes) {
    if (nNodes < 0 || nNodes > kNodeMapCapacity) {
        return -1;
    }
    const std::string_view text =
        bytes.substr(0, std::min<std::size_t>(bytes.size(), kMaxReferenceFileBytes));
    const auto nodes = static_cast<std::size_t>(nNodes);
    std::size_t pos = 0;
    std::size_t read = 0;
    std::int32_t value = 0;
    while (read < nodes && ScanNextInteger(text, pos, value)) {
        ext_nRefScratch[read++] = value;
    }
    // Nodes without a number in the file hold 0, never a value of an earlier file.
    std::fill(ext_nRefScratch.begin() + static_cast<std::ptrdiff_t>(read),
              ext_nRefScratch.begin() + nNodes, 0);
    if (nMode == SCAN_MODE_SINGLE) {
        std::copy_n(ext_nRefScratch.begin(), nodes, ext_nRefSingle.begin());
    } else if (nMode == SCAN_MODE_DIFF) {
        std::copy_n(ext_nRefScratch.begin(), nodes, ext_nRefDiff.begin());
    }
    return static_cast<int>(read);
}

int ReadSensingReference() {
    const PanelSize size = CurrentPanelSize();
    if (!PanelSizeFits(size)) {
        return -1;
    }
    return ReadSensingReference(ext_nScanMode, size.Nodes());
}

std::string GetReferenceFolder(const std::string& strProgramFolder) {
    std::string folder = strProgramFolder;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) {
        folder.pop_back();
    }
    return folder + "/Reference";
}
