// Reference data files: the per-node minimum/maximum CSV files of the reference-file
// open/short tests and the sensing reference files named after the firmware version.
// Everything runs on the run thread; message boxes go through Dialogs().MessageBox and the
// run waits for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One minimum or maximum reference file in memory.
struct ReferenceTable {
    std::int32_t nTableXSize = 0; // values per row, as the file's first line states
    std::int32_t nTableYSize = 0; // number of rows, as the file's second line states
    std::vector<std::vector<std::int32_t>> vecRows;
    // Flat copy of vecRows: column j of row i at i*nTableXSize + j.
    std::vector<std::int32_t> pnData;
};

// Files larger than this are refused ("Wrong Reference :: File Too Large"): a full node map
// of text is well below a megabyte.
inline constexpr long long kMaxReferenceFileBytes = 16LL * 1024 * 1024;

// Reads and checks one minimum or maximum file. 1 on success; 0 after the message boxes
// "Wrong File Path", "Wrong Reference :: vectorYSize = ..." or "... vectorXSize = ...".
// The sizes are overwritten only by header lines that carry them.
int ReadReferenceTable(ReferenceTable& table, const std::string& strPath);
// The same from the file's bytes, read as the file is (the file entry goes through it).
int ReadReferenceTableBytes(ReferenceTable& table, std::string_view bytes);

// Reads the minimum and the maximum file of a scan mode (1 or 2) into the mode's two maps.
// Nonzero when both were read. A table that does not match the panel size shows "TSP Size vs
// Ref Size not equal" and is copied in file order; one larger than a node map is refused.
int LoadOsReferenceMaps(int nMode, const std::string& strMinPath, const std::string& strMaxPath,
                        int nPanelX, int nPanelY);
// The same from the two files' bytes.
int LoadOsReferenceMapBytes(int nMode, std::string_view minBytes, std::string_view maxBytes,
                            int nPanelX, int nPanelY);
// The same with ext_nScanMode, the paths of ext_stConfig and the panel size of PanelInfo.
int LoadOsReferenceMaps();

// The file-name prefix of the sensing references from a firmware version text:
// ABC12_1a.2b_3.4_5.6 gives ABC12_1a.2b_3. Made safe for a file name: path separators and
// control characters become '_', and no ".." is left.
std::string SensingReferencePrefix(const std::string& strFwVersion);

// Builds ext_strSensingRefSingleName / ext_strSensingRefDiffName ("Reference/" + prefix +
// "_Reference_Mode_S.csv" / "_Reference_Mode_D.csv", relative to the working directory) and
// returns whether the file of nMode (1 Ref-Single, 2 Ref-Diff) exists.
bool MakeSensingReferenceNames(int nMode, const std::string& strFwVersion);
// The same with ext_stPanelInfo.strFwVersion.
bool MakeSensingReferenceNames(int nMode);

// Reads the sensing reference of nMode (1 into ext_nRefSingle, 2 into ext_nRefDiff, through
// ext_nRefScratch): nodes integers separated by commas and/or white space, as "%d, " reads
// them. Reading stops at the end of the file or at the first text that is not a number;
// the nodes past that point hold 0. Returns the number of values read, or -1 when the file
// cannot be opened (the maps keep their contents) or the node count does not fit a map.
int ReadSensingReference(int nMode, int nNodes);
// The same from the file's bytes (the file entry goes through it); -1 only for a node count
// that does not fit a map.
int ReadSensingReferenceBytes(int nMode, int nNodes, std::string_view bytes);
// The same with ext_nScanMode and the panel size of PanelInfo.
int ReadSensingReference();

// programFolder + "/Reference", without a trailing separator.
std::string GetReferenceFolder(const std::string& strProgramFolder);

// The leading decimal integer of a field: leading blanks skipped, an optional sign, digits;
// no digits gives 0; values beyond 32 bits saturate.
std::int32_t ReferenceFieldValue(const std::string& strField);
