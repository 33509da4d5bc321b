/*
 * Turns a station's record of good runs into limits for later panels, reports on the limits in
 * use, or puts learned ones in place. RunKovref makes the station folder the working folder,
 * collects the message boxes of the station's readers, and hands over to Learner, Checker or
 * Adopter. GoodPanels feeds the first two: it picks runs from the results store, then takes their
 * raw maps from the logs or the store. The configuration, the reference names and the loaded maps
 * are globals, so ReadStationConfig must run before a path is worked out, and
 * MakeSensingReferenceNames before ReadSensingReference.
 */
#include "app/kovref/kovref.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/kovref/log_grids.h"
#include "app/kovref/reference_learning.h"
#include "app/kovref/reference_writer.h"
#include "app/kovref/spread_svg.h"
#include "config/test_config.h"
#include "link/records.h"
#include "paneltests/reference_files.h"
#include "paneltests/reference_maps.h"
#include "paneltests/scan_mode.h"
#include "results/iso_time.h"
#include "results/results_reader.h"
#include "results/results_store.h"
#include "results/run_record.h"
#include "station_model/file_writer.h"
#include "station_model/operator_iface.h"
#include "station_model/station_lock.h"

namespace {

namespace fs = std::filesystem;

// Moved nodes listed per file; the rest are counted.
constexpr std::size_t kMovedNodeLines = 10;

// The reference readers show message boxes; kovref keeps their texts for its report.
class CollectingDialogs final : public QuietOperatorDialogs {
public:
    // Nothing is shown and nothing waits for an answer: the text is kept until Take fetches it,
    // and the second argument is dropped.
    void MessageBox(const std::string& text, const std::string&) override {
        m_vecTexts.push_back(text);
    }
    // The texts since the last call, joined.
    std::string Take() {
        // Each text is put in quotes, so the texts A and B come back as "A", "B", and no texts
        // give an empty string, which CheckOsFiles reads as a load without complaint.
        std::string joined;
        for (const std::string& text : m_vecTexts) {
            joined += (joined.empty() ? "\"" : ", \"") + text + "\"";
        }
        // Without this the boxes of one file would turn up again in the report on the next.
        m_vecTexts.clear();
        return joined;
    }

private:
    // In the order the boxes came.
    std::vector<std::string> m_vecTexts;
};

// The working folder is DIR while a command runs, as kovrun's is, and goes back afterwards;
// the operator interfaces are kovref's while it runs.
class CommandScope {
public:
    // Remembers the folder it leaves before changing to dir. The operator interfaces are set even
    // when the change fails, because the destructor takes them back in either case; the caller has
    // to ask Ok before it runs a command.
    CommandScope(const std::string& dir, CollectingDialogs& dialogs) {
        std::error_code error;
        m_previous = fs::current_path(error);
        m_bOk = !error && ::chdir(dir.c_str()) == 0;
        m_strError = m_bOk ? std::string() : dir + ": " + std::strerror(errno);
        SetOperatorInterfaces(&m_panel, &dialogs);
    }
    // The interfaces are taken back first, since they point to m_panel, which goes with this
    // object, and to the caller's dialogs.
    ~CommandScope() {
        SetOperatorInterfaces(nullptr, nullptr);
        // The way back is taken only if the way in succeeded; otherwise the working folder was not
        // changed.
        if (m_bOk && !m_previous.empty()) {
            // A destructor has nobody to report a failure to, so the result is named only to keep
            // the compiler quiet about it.
            [[maybe_unused]] const int back = ::chdir(m_previous.c_str());
        }
    }
    // A copy would take back the folder and the interfaces a second time, while the first object
    // still relies on them.
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;
    bool Ok() const { return m_bOk; }
    const std::string& Error() const { return m_strError; }

private:
    // Lives as long as the scope, because SetOperatorInterfaces is given its address.
    QuietOperatorPanel m_panel;
    fs::path m_previous;
    bool m_bOk = false;
    std::string m_strError;
};

// Takes the text only when the number fills it to the last character: "12" passes, while "12x", "
// 12", "+12" and an empty text do not. A number too large for int is refused by from_chars. value
// may already hold a number that is out of range when the answer is false, so callers must stop on
// false.
bool ParseIntArg(const std::string& text, int low, int high, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= low &&
           value <= high;
}

// The number must be followed by the end of the text: "2.5" passes, "2.5x" leaves the x to be
// peeked at and fails. Reaching the end while reading sets only the end flag, so the stream still
// tests as good.
bool ParseDoubleArg(const std::string& text, double low, double high, double& value) {
    std::istringstream in(text);
    in >> value;
    return in && in.peek() == std::char_traits<char>::eof() && std::isfinite(value) &&
           value >= low && value <= high;
}

// An empty file gives an empty string and an unreadable one gives nullopt, so callers can tell the
// two apart.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::error_code error;
    // On Linux a directory can be opened for reading like a file, so the open alone does not prove
    // that there is text to read.
    if (!file || fs::is_directory(path, error)) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Reads DIR's configuration into ext_stConfig without ever writing it (the station would
// create a missing file; kovref only reads).
bool ReadStationConfig(std::string& error) {
    // The path is relative to the working folder, which CommandScope has made the station folder.
    const std::string path = ConfigFilePath(".");
    std::error_code fsError;
    // The text read here is thrown away; the read only proves that the file can be read before
    // ReadConfigFile is let near it.
    if (!fs::is_regular_file(path, fsError) || !ReadWholeFile(path)) {
        error = "no readable configuration at " + fs::absolute(path, fsError).string();
        return false;
    }
    // The defaults go in before the file is read; the other way round they would overwrite what
    // the file says.
    SetConfigDefaults();
    SetConfigReadHook(nullptr);
    ReadConfigFile(".");
    return true;
}

// The min/max file names of a mode as the station reads them. For an empty key learning
// writes a pair of the mode's own (the settings dialog fills the single mode's pair into the
// keys of both tests, but one window never judges two modes).
struct OsPaths {
    // The key names as they stand in the configuration, for messages; the paths beside them may be
    // filled in, which the two flags tell.
    const char* pszMinKey;
    const char* pszMaxKey;
    std::string strMin;
    std::string strMax;
    bool bMinDefaulted = false;
    bool bMaxDefaulted = false;
};

// Starts from copies of the configured names, so filling in a default does not touch ext_stConfig.
// The configuration must have been read before. A mode other than SCAN_MODE_SINGLE is taken as the
// diff mode.
OsPaths OsPathsOf(int mode, const std::string& programFolder) {
    const TestConfig& c = ext_stConfig;
    OsPaths paths = mode == SCAN_MODE_SINGLE
                        ? OsPaths{"[SENSING1_OS_MIN_Path]", "[SENSING1_OS_MAX_Path]",
                                  c.strSENSING1_OS_MIN_Path, c.strSENSING1_OS_MAX_Path}
                        : OsPaths{"[SENSING2_OS_MIN_Path]", "[SENSING2_OS_MAX_Path]",
                                  c.strSENSING2_OS_MIN_Path, c.strSENSING2_OS_MAX_Path};
    const std::string folder = GetReferenceFolder(programFolder);
    const std::string modeWord = mode == SCAN_MODE_SINGLE ? "Single" : "Diff";
    // Minimum and maximum are filled in separately: with an empty minimum key in the single mode
    // the name becomes OS_Single_Min_Ref.csv in the reference folder, while a configured maximum
    // stays as it is.
    if (paths.strMin.empty()) {
        paths.strMin = folder + "/OS_" + modeWord + "_Min_Ref.csv";
        paths.bMinDefaulted = true;
    }
    if (paths.strMax.empty()) {
        paths.strMax = folder + "/OS_" + modeWord + "_Max_Ref.csv";
        paths.bMaxDefaulted = true;
    }
    return paths;
}

// Compares where the names lead and not how they are spelled, so a link and its target, or a name
// with ".." in it, count as one file. The files need not exist, which matters because learn asks
// before it has written them.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

// Only for report lines.
const char* ModeName(int mode) {
    return mode == SCAN_MODE_SINGLE ? "single" : "diff";
}

// ---------------------------------------------------------------- learn

struct SelectedRun {
    // The row comes from the listing and serves the messages; the record is read for the chosen
    // runs only and holds the steps, the log's name and the stored maps.
    RunRow row;
    RunRecord record;
};

// The evidence of learning: the newest OK run of each panel of one firmware version in the
// results store, and the raw maps of those runs from their logs (or the store).
class GoodPanels {
public:
    // Keeps a reference to the options, so they must outlive this object.
    GoodPanels(const KovrefOptions& options, std::FILE* out) : m_options(options), m_out(out) {}
    // The panels of firmware (the newest OK run's when empty), or false with the reason.
    bool Read(const std::string& firmware, std::vector<PanelSample>& panels, std::string& error) {
        // SelectRuns replaces an empty firmware with the one it settles on, and ReadMaps then
        // holds every log against it. The maps are not touched when the selection fails.
        m_strFirmware = firmware;
        return SelectRuns(error) && ReadMaps(panels, error);
    }
    // Has its final value only after Read, as do X and Y.
    const std::string& Firmware() const { return m_strFirmware; }
    int X() const { return m_nX; }
    int Y() const { return m_nY; }

private:
    bool SelectRuns(std::string& error);
    bool ReadMaps(std::vector<PanelSample>& panels, std::string& error);

    const KovrefOptions& m_options;
    std::FILE* m_out;
    std::string m_strFirmware;
    // Filled by SelectRuns and walked by ReadMaps: one run per panel, all of one firmware and one
    // panel size.
    std::vector<SelectedRun> m_runs;
    int m_nX = 0;
    int m_nY = 0;
};

// Narrows the store down in steps: OK runs since the date, then one firmware, then one run per
// panel. Only after the count is found sufficient are the full records read, and they must agree
// on the panel size. Each refusal leaves its reason in error.
bool GoodPanels::SelectRuns(std::string& error) {
    std::unique_ptr<ResultsReader> reader = ResultsReader::OpenLocal(LocalStorePath("."), error);
    if (!reader) {
        return false;
    }
    RunFilter filter;
    if (m_options.strSince) {
        // The date is used without a test because ParseKovrefOptions has already refused a text
        // that ParseCalendarDate does not take.
        const std::optional<CalendarDate> date = ParseCalendarDate(*m_options.strSince);
        filter.nSinceMs = LocalMidnightMs(date->nYear, date->nMonth, date->nDay);
    }
    std::vector<RunRow> ok;
    if (!reader->ForEachRun(
            filter,
            [&ok](const RunRow& row) {
                // The filter carries only the date, so the verdict is sorted out here.
                if (row.strVerdict == "OK") {
                    ok.push_back(row);
                }
            },
            error)) {
        error = "the results store cannot be read: " + error;
        return false;
    }
    if (ok.empty()) {
        error = "the results store holds no OK run" +
                std::string(m_options.strSince ? " since " + *m_options.strSince : "");
        return false;
    }
    if (m_strFirmware.empty()) {
        // The last row is taken as the newest, so this rests on ForEachRun giving the runs oldest
        // first. The replacement of retests below rests on the same order.
        m_strFirmware = ok.back().strFwVersion;
    }
    // The newest OK run of each panel; a run without a scanned barcode counts on its own.
    std::map<std::string, std::size_t> newestOfBarcode;
    // The map holds positions in chosen and not rows, so a later run can take the place of an
    // earlier one. OK runs of barcodes A, B, A end as the second A run and the B run, in that
    // order, with one retest counted.
    std::vector<RunRow> chosen;
    std::size_t otherVersions = 0;
    std::size_t retests = 0;
    for (const RunRow& row : ok) {
        // Other versions are dropped before the barcode is looked up; otherwise a newer run of
        // another firmware could push out the run that is wanted.
        if (row.strFwVersion != m_strFirmware) {
            ++otherVersions;
            continue;
        }
        // A barcode that does not name a panel cannot show that two runs are of the same panel, so
        // such runs are neither looked up nor remembered.
        if (BarcodeNamesAPanel(row.strBarcode)) {
            const auto found = newestOfBarcode.find(row.strBarcode);
            if (found != newestOfBarcode.end()) {
                chosen[found->second] = row;
                ++retests;
                continue;
            }
            newestOfBarcode[row.strBarcode] = chosen.size();
        }
        chosen.push_back(row);
    }
    std::fprintf(m_out, "firmware %s: %zu OK panels", m_strFirmware.c_str(), chosen.size());
    if (retests > 0) {
        std::fprintf(m_out, " (%zu retests: the newest run of each panel)", retests);
    }
    if (otherVersions > 0) {
        std::fprintf(m_out, "; %zu OK runs of other firmware versions not used", otherVersions);
    }
    std::fprintf(m_out, "\n");
    // This also guards chosen.front() below: a firmware without an OK run leaves chosen empty, and
    // a required count of at least 1, the least that --min-panels takes, ends the work here.
    if (static_cast<int>(chosen.size()) < m_options.nMinPanels) {
        error = "not enough good runs: " + std::to_string(chosen.size()) +
                " OK panels of firmware " + m_strFirmware + ", --min-panels is " +
                std::to_string(m_options.nMinPanels);
        return false;
    }
    for (const RunRow& row : chosen) {
        SelectedRun run;
        run.row = row;
        if (!reader->ReadRun(row.strRunId, run.record, error)) {
            error = "run " + row.strRunId + " cannot be read: " + error;
            return false;
        }
        // Maps are compared node by node by their index, and the same index is the same node only
        // when all panels have the same width and height.
        if (run.record.nPanelX != chosen.front().nPanelX ||
            run.record.nPanelY != chosen.front().nPanelY) {
            error = "the panel size changes between runs: panel " + chosen.front().strBarcode +
                    " is " + std::to_string(chosen.front().nPanelX) + " x " +
                    std::to_string(chosen.front().nPanelY) + ", panel " + row.strBarcode + " is " +
                    std::to_string(run.record.nPanelX) + " x " + std::to_string(run.record.nPanelY);
            return false;
        }
        m_runs.push_back(std::move(run));
    }
    m_nX = chosen.front().nPanelX;
    m_nY = chosen.front().nPanelY;
    // NodeGridFits is asked only once both sides are known to be positive.
    if (m_nX < 1 || m_nY < 1 || !NodeGridFits(m_nX, m_nY)) {
        error = "the runs report no usable panel size (" + std::to_string(m_nX) + " x " +
                std::to_string(m_nY) + ")";
        return false;
    }
    return true;
}

// Reads the log of each selected run, makes sure that it belongs to that run, and takes both
// modes' maps from it. A map the log does not hold is looked for in the run's stored maps. At the
// end each mode must be known for all panels or for none.
bool GoodPanels::ReadMaps(std::vector<PanelSample>& panels, std::string& error) {
    // In these arrays index 0 is the single mode and index 1 the diff mode.
    std::size_t fromStore[2] = {0, 0};
    std::size_t have[2] = {0, 0};
    // Counts the maps per log section they were found in, for the report line at the end.
    std::map<std::string, std::size_t> sources;
    for (const SelectedRun& run : m_runs) {
        const std::string label = "panel " + run.row.strBarcode + " (run " + run.row.strRunId + ")";
        // A log is required even when the store holds the maps, because the checks of firmware,
        // barcode and verdict below are made on it.
        if (run.record.strLogFile.empty()) {
            error = label + " has no log";
            return false;
        }
        const std::optional<std::string> text = ReadWholeFile(run.record.strLogFile);
        if (!text) {
            error = label + ": its log " + run.record.strLogFile + " cannot be read";
            return false;
        }
        // Steps without a result are left out, so that the parser is told only of those that gave
        // one.
        std::vector<std::string> stepsRun;
        for (const StepRecord& step : run.record.vecSteps) {
            if (!step.strResult.empty()) {
                stepsRun.push_back(step.strStep);
            }
        }
        ParsedTestLog parsed;
        if (!ParseTestLog(*text, m_nX, m_nY, stepsRun, parsed, error)) {
            error = run.record.strLogFile + ": " + error;
            return false;
        }
        // The store and the log must name the same version; a log that says otherwise would bring
        // the values of another firmware into the limits.
        if (parsed.strFwVersion != m_strFirmware) {
            error = "logs from two firmware versions are mixed: " + run.record.strLogFile +
                    " is of firmware " + parsed.strFwVersion + ", the results store says " +
                    m_strFirmware;
            return false;
        }
        // Guards against a log that was replaced or belongs to another run. A log without a
        // barcode is let through, since there is nothing to compare; one with a different barcode,
        // or a total other than OK, stops the learning.
        if (parsed.strTotal != "OK" ||
            (!parsed.strBarcode.empty() && parsed.strBarcode != run.record.strBarcode)) {
            error = run.record.strLogFile + " is not the log of " + label + " (it says " +
                    (parsed.strBarcode.empty() ? std::string("no barcode") : parsed.strBarcode) +
                    ", Total " + parsed.strTotal + ")";
            return false;
        }
        PanelSample panel;
        // Runs without a usable barcode go by their run id, so that two of them can still be told
        // apart when one is left out as an outlier.
        panel.strBarcode =
            BarcodeNamesAPanel(run.record.strBarcode) ? run.record.strBarcode : run.record.strRunId;
        for (int m = 0; m < 2; ++m) {
            // The log comes first and the store is asked only when the log has no such map.
            const std::optional<LoggedMap>& logged = m == 0 ? parsed.single : parsed.diff;
            std::vector<std::int32_t>& values = m == 0 ? panel.vecSingle : panel.vecDiff;
            if (logged) {
                values = logged->vecValues;
                ++sources[logged->strSection];
            } else {
                const char* name = m == 0 ? kRawSingleMap : kRawDiffMap;
                for (const NodeMapRecord& map : run.record.vecNodeMaps) {
                    // A stored map of another size is passed over, because its indexes would mean
                    // other nodes.
                    if (map.strMap == name && map.nX == m_nX && map.nY == m_nY) {
                        values = map.vecValues;
                        ++fromStore[m];
                    }
                }
            }
            // A mode found in neither place stays an empty vector in the sample and is not
            // counted; the test after the loop depends on that count.
            if (!values.empty()) {
                ++have[m];
            }
        }
        panels.push_back(std::move(panel));
    }
    for (int m = 0; m < 2; ++m) {
        // All or none: with 12 panels and a diff map for 9 of them the learning stops, while 0 of
        // 12 only means that the diff mode is not learned.
        if (have[m] != 0 && have[m] != panels.size()) {
            error = std::string("the ") + (m == 0 ? "single" : "diff") + " map is known for " +
                    std::to_string(have[m]) + " of " + std::to_string(panels.size()) +
                    " panels (the configuration changed between the runs?)";
            return false;
        }
    }
    // One mode is enough to go on; without either there is nothing to learn from.
    if (have[0] == 0 && have[1] == 0) {
        error = "neither the logs nor the results store hold a raw map of these runs";
        return false;
    }
    std::fprintf(m_out, "maps read from:");
    // Starts as a blank and becomes a comma after the first entry, across both loops.
    const char* separator = " ";
    for (const auto& [section, count] : sources) {
        std::fprintf(m_out, "%s\"%s\" %zu", separator, section.c_str(), count);
        separator = ", ";
    }
    for (int m = 0; m < 2; ++m) {
        if (fromStore[m] > 0) {
            // The log prints no copy of the map for these runs: the station keeps it in the
            // results store instead.
            std::fprintf(m_out, "%sthe results store's %s map %zu (not in their logs)", separator,
                         m == 0 ? "raw_single" : "raw_diff", fromStore[m]);
            separator = ", ";
        }
    }
    std::fprintf(m_out, "\n");
    return true;
}

// Learns from the good panels and says how many were used; false when too few are left.
bool LearnFromPanels(const std::vector<PanelSample>& panels, int nX, int nY,
                     const KovrefOptions& options, std::FILE* out, LearnedReferences& learned,
                     std::string& error) {
    // Only the sigma and the floor are passed on; the minimum count of panels is judged here,
    // after the learning.
    LearnSettings settings;
    settings.dSigma = options.dSigma;
    settings.nFloor = options.nFloor;
    learned = LearnReferences(panels, nX, nY, settings);
    std::fprintf(out, "panel %d x %d: learned from %zu panels, %zu left out\n", nX, nY,
                 learned.nPanelsUsed, learned.vecOutliers.size());
    for (std::size_t i = 0; i < learned.vecOutliers.size(); ++i) {
        const std::string& barcode = learned.vecOutliers[i];
        // The worst nodes lie at the same index as the barcodes but may be fewer, so an outlier
        // without one gets the shorter line.
        if (i < learned.vecOutlierWorst.size()) {
            const OutlierNode& w = learned.vecOutlierWorst[i];
            // Nodes are numbered row by row: on a panel 20 wide, node 210 is x = 210 % 20 = 10 and
            // y = 210 / 20 = 10.
            std::fprintf(out,
                         "left out: %s (outside the limits the other panels give): worst node %zu "
                         "(x %d, y %d) of the %s map, %d against %d .. %d; it passed the station "
                         "(an OK run)\n",
                         barcode.c_str(), w.nNode, static_cast<int>(w.nNode % nX),
                         static_cast<int>(w.nNode / nX), w.pszMode, w.nValue, w.nMin, w.nMax);
        } else {
            std::fprintf(out, "left out: %s (outside the limits the other panels give)\n",
                         barcode.c_str());
        }
    }
    // SelectRuns made the same test before outliers were known. With 10 panels chosen, 2 left out
    // and a minimum of 9, the first test passes and this one stops the learning.
    if (static_cast<int>(learned.nPanelsUsed) < options.nMinPanels) {
        error = "not enough good runs: " + std::to_string(learned.nPanelsUsed) +
                " panels are left once the outliers are out, --min-panels is " +
                std::to_string(options.nMinPanels);
        return false;
    }
    return true;
}

// Does all reading, learning and name checking first and writes last, so a refusal before the
// first write leaves the folder as it was. The configuration is only read here; pointing the keys
// at the new files is the Adopter's work.
class Learner {
public:
    Learner(const KovrefOptions& options, std::FILE* out, std::FILE* err,
            CollectingDialogs& dialogs)
        : m_options(options), m_out(out), m_err(err), m_dialogs(dialogs) {}

    int Run();

private:
    // Its text promises that nothing was written, so it may be used only before the write loop of
    // Run; failures from there on print their own message.
    int Fail(const std::string& reason) {
        std::fprintf(m_err, "kovref: %s; nothing written\n", reason.c_str());
        return kKovrefBadInput;
    }
    void DescribeExistingTable(const std::string& target, int nX,
                               const std::vector<std::int32_t>& values);
    void DescribeExistingSensing(int mode, int nX, int nY, const std::vector<std::int32_t>& values);

    const KovrefOptions& m_options;
    std::FILE* m_out;
    std::FILE* m_err;
    CollectingDialogs& m_dialogs;
    // The absolute working folder, from which the default names of the min/max files are built.
    std::string m_strProgramFolder;
    std::string m_strFirmware;
    int m_nX = 0;
    int m_nY = 0;
};

// Lists how the new values differ from those in use. It is only a report: a file that does not
// read or has another size gets a line and does not stop the learning.
void Learner::DescribeExistingTable(const std::string& target, int nX,
                                    const std::vector<std::int32_t>& values) {
    ReferenceTable table;
    if (!ReadReferenceTable(table, target)) {
        std::fprintf(m_out, "  the existing file does not read: %s\n", m_dialogs.Take().c_str());
        return;
    }
    // A read that succeeds may still have left boxes; they are dropped so that they do not show up
    // under a later file.
    m_dialogs.Take();
    // Both the count and the width must agree, as 400 values can be 20 x 20 or 40 x 10 and the
    // same index would then be another node.
    if (table.pnData.size() != values.size() || table.nTableXSize != nX) {
        std::fprintf(m_out, "  the existing file is %d x %d, the new one %d x %zu\n",
                     table.nTableXSize, table.nTableYSize, nX, values.size() / nX);
        return;
    }
    for (const std::string& line : DescribeMovedNodes(nX, table.pnData, values, kMovedNodeLines)) {
        std::fprintf(m_out, "  %s\n", line.c_str());
    }
}

// The reader takes its file name from the globals, so MakeSensingReferenceNames must have been
// called for this mode and firmware just before. It fills the mode's global map, from which the
// old values are then copied.
void Learner::DescribeExistingSensing(int mode, int nX, int nY,
                                      const std::vector<std::int32_t>& values) {
    const int nodes = nX * nY;
    const int read = ReadSensingReference(mode, nodes);
    const NodeMap& map = mode == SCAN_MODE_SINGLE ? ext_nRefSingle : ext_nRefDiff;
    if (read < nodes) {
        // The reader's count may be negative, which is shown as 0 values.
        std::fprintf(m_out, "  the existing file holds %d of %d values\n", std::max(read, 0),
                     nodes);
    }
    // The global map is larger than the panel, so only the first nX * nY entries are taken. They
    // lie within it because SelectRuns let the size through NodeGridFits.
    const std::vector<std::int32_t> before(map.begin(), map.begin() + nodes);
    for (const std::string& line : DescribeMovedNodes(nX, before, values, kMovedNodeLines)) {
        std::fprintf(m_out, "  %s\n", line.c_str());
    }
}

// A file that is ready to be written: the whole text is made beforehand, and the values are kept
// beside it for the comparison with an existing file.
struct PlannedFile {
    std::string strTarget;
    std::string strText;
    std::string strWhat;
    int nMode = 0;       // the sensing mode whose file it is, else 0
    bool bTable = false; // a min/max file
    std::vector<std::int32_t> vecValues;
};

// Reads the configuration and the good panels, learns, plans the files, compares them with what is
// there, writes them and finally draws the picture. The order matters: the plan is complete and
// its names are checked before the first file is written.
int Learner::Run() {
    std::string error;
    if (!ReadStationConfig(error)) {
        return Fail(error);
    }
    std::error_code fsError;
    // Taken as an absolute path, since the default file names built from it are compared with
    // configured ones and shown in messages.
    m_strProgramFolder = fs::current_path(fsError).string();
    GoodPanels good(m_options, m_out);
    std::vector<PanelSample> panels;
    // An empty firmware asks for that of the newest OK run; the version really used is fetched
    // from the object afterwards.
    if (!good.Read(m_options.strFirmware.value_or(""), panels, error)) {
        return Fail(error);
    }
    m_strFirmware = good.Firmware();
    m_nX = good.X();
    m_nY = good.Y();
    LearnedReferences learned;
    if (!LearnFromPanels(panels, m_nX, m_nY, m_options, m_out, learned, error)) {
        return Fail(error);
    }

    // Everything that will be written, before anything is.
    std::vector<PlannedFile> planned;
    const int modes[] = {SCAN_MODE_SINGLE, SCAN_MODE_DIFF};
    for (const int mode : modes) {
        const ModeReference& ref = mode == SCAN_MODE_SINGLE ? learned.single : learned.diff;
        // A mode without maps is skipped and does not fail the learning, so a station that runs
        // one mode gets the files of that mode.
        if (!ref.bLearned) {
            std::fprintf(m_out, "%s mode: no map in these runs, its files are not written\n",
                         ModeName(mode));
            continue;
        }
        // Sets the global name that is read on the next line, so the two must stay together.
        MakeSensingReferenceNames(mode, m_strFirmware);
        const std::string& name =
            mode == SCAN_MODE_SINGLE ? ext_strSensingRefSingleName : ext_strSensingRefDiffName;
        planned.push_back({name, FormatSensingReference(m_nX, m_nY, ref.vecCentre),
                           mode == SCAN_MODE_SINGLE ? "Ref-Single reference" : "Ref-Diff reference",
                           mode, false, ref.vecCentre});
        const int limit =
            mode == SCAN_MODE_SINGLE ? ext_stConfig.nSENSING1_LIMIT : ext_stConfig.nSENSING2_LIMIT;
        // The diff mode uses the largest deviation among the judged values, so that the warning
        // speaks of what the test would compare with its limit.
        const long long largest =
            mode == SCAN_MODE_SINGLE ? ref.nLargestDeviation : ref.nLargestJudgedDiffDeviation;
        // Only a warning, and only when the limit is exceeded: 350 against a limit of 300 adds the
        // advice, exactly 300 does not.
        std::fprintf(m_out, "%s: the largest deviation of a kept panel from it is %lld (%s %d)%s\n",
                     mode == SCAN_MODE_SINGLE ? "Ref-Single" : "Ref-Diff", largest,
                     mode == SCAN_MODE_SINGLE ? "[SENSING1_LIMIT]" : "[SENSING2_LIMIT]", limit,
                     largest > limit ? ": good panels would fail, raise the limit" : "");
    }

    // The min/max files, a pair per mode: OS Test 2 may name OS Test 1's files (the settings
    // dialog fills the same names into both), but the modes read different counts and one
    // window that holds both lets a node of either mode far outside its own window pass.
    OsPaths single = OsPathsOf(SCAN_MODE_SINGLE, m_strProgramFolder);
    OsPaths diff = OsPathsOf(SCAN_MODE_DIFF, m_strProgramFolder);
    // All four pairings are compared, the crossed ones too, since one mode's minimum may carry the
    // name of the other's maximum.
    const bool shared =
        SameFile(single.strMin, diff.strMin) || SameFile(single.strMax, diff.strMax) ||
        SameFile(single.strMin, diff.strMax) || SameFile(single.strMax, diff.strMin);
    // When the diff mode was not learned no file of it will be written, so its names can stay as
    // they are.
    if (shared && learned.diff.bLearned) {
        const std::string folder = GetReferenceFolder(m_strProgramFolder);
        diff.strMin = folder + "/OS_Diff_Min_Ref.csv";
        diff.strMax = folder + "/OS_Diff_Max_Ref.csv";
        std::fprintf(m_out,
                     "note: %s and %s name OS Test 1's files (%s, %s); one window cannot judge "
                     "both modes, so the diff mode's goes to %s and %s: set the keys to them "
                     "(kovref check refuses the shared pair)\n",
                     diff.pszMinKey, diff.pszMaxKey, single.strMin.c_str(), single.strMax.c_str(),
                     diff.strMin.c_str(), diff.strMax.c_str());
    }
    for (const OsPaths* paths : {&single, &diff}) {
        // The second file written would otherwise land beside the first as a .new copy, and the
        // station would read one table as both limits.
        if (SameFile(paths->strMin, paths->strMax)) {
            return Fail(std::string(paths->pszMinKey) + " and " + paths->pszMaxKey +
                        " name one file, " + paths->strMin);
        }
    }
    // Asked again because the names may just have changed: OS Test 1's keys can themselves hold
    // OS_Diff_Min_Ref.csv or OS_Diff_Max_Ref.csv, and then moving the diff pair there did not part
    // the two modes.
    if (learned.single.bLearned && learned.diff.bLearned &&
        (SameFile(single.strMin, diff.strMin) || SameFile(single.strMax, diff.strMax) ||
         SameFile(single.strMin, diff.strMax) || SameFile(single.strMax, diff.strMin))) {
        return Fail("OS Test 1's files " + single.strMin + " and " + single.strMax +
                    " are also the diff mode's own names; give [SENSING1_OS_MIN_Path] and "
                    "[SENSING1_OS_MAX_Path] other names");
    }
    // The mode stays 0 for tables because nMode is read only for sensing references, where it
    // selects the names for the comparison.
    auto addTables = [&](const OsPaths& paths, const ModeReference& ref, const std::string& what) {
        planned.push_back({paths.strMin, FormatReferenceTable(m_nX, m_nY, ref.vecMin),
                           what + " minimum", 0, true, ref.vecMin});
        planned.push_back({paths.strMax, FormatReferenceTable(m_nX, m_nY, ref.vecMax),
                           what + " maximum", 0, true, ref.vecMax});
    };
    if (learned.single.bLearned) {
        addTables(single, learned.single, "OS Test 1");
    }
    if (learned.diff.bLearned) {
        addTables(diff, learned.diff, "OS Test 2");
    }
    for (const OsPaths* paths : {&single, &diff}) {
        if (paths->bMinDefaulted || paths->bMaxDefaulted) {
            std::fprintf(m_out,
                         "note: %s or %s is empty: the files go to %s and %s, and the station "
                         "reads them once the keys name them\n",
                         paths->pszMinKey, paths->pszMaxKey, paths->strMin.c_str(),
                         paths->strMax.c_str());
        }
    }
    if (ext_stConfig.nSIGNATURE == 0) {
        std::fprintf(m_out, "note: [SIGNATURE] is 0: the open/short tests use the min/max files "
                            "only when it is nonzero\n");
    }

    // The differences to the files already there are read before anything is written.
    std::vector<std::vector<std::string>> notes(planned.size());
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const PlannedFile& file = planned[i];
        // Only a file that exists is compared; for the others the plan goes straight to the target
        // name.
        if (!fs::exists(file.strTarget, fsError)) {
            continue;
        }
        std::fprintf(m_out, "%s exists: the new %s goes beside it\n", file.strTarget.c_str(),
                     file.strWhat.c_str());
        if (file.bTable) {
            DescribeExistingTable(file.strTarget, m_nX, file.vecValues);
        } else {
            // Points the reader at this mode's file, because ReadSensingReference is told only a
            // mode and a count.
            MakeSensingReferenceNames(file.nMode, m_strFirmware);
            DescribeExistingSensing(file.nMode, m_nX, m_nY, file.vecValues);
        }
    }
    bool anyBeside = false;
    for (const PlannedFile& file : planned) {
        WrittenFile written;
        // A failure ends the command at once. Files written before it stay, so the message does
        // not claim that nothing was written.
        if (!WriteReferenceFile(file.strTarget, file.strText, written, error)) {
            std::fprintf(m_err, "kovref: %s\n", error.c_str());
            return kKovrefBadInput;
        }
        // One file set aside is enough to mark the whole learning as waiting, and the picture
        // follows it.
        anyBeside = anyBeside || written.bBesideExisting;
        std::fprintf(m_out, "wrote %s (%s)\n", written.strWrittenTo.c_str(), file.strWhat.c_str());
    }
    // Relative to the station folder, under the same prefix as the firmware's other reference
    // files, so each firmware version has its own picture.
    const std::string svg =
        "Reference/" + SensingReferencePrefix(m_strFirmware) + "_Reference_Spread.svg";
    const std::string title = "Learned spread, firmware " + m_strFirmware + ", " +
                              std::to_string(learned.nPanelsUsed) + " panels, " +
                              std::to_string(m_nX) + " x " + std::to_string(m_nY);
    // The picture under its own name describes the files in use: a learning whose files wait
    // as .new puts its picture beside them as .new too (kovref adopt moves it in with them).
    // Each learning keeps its picture: a later one is numbered, never drawn over an earlier.
    const std::string svgName = fs::path(svg).filename().string();
    std::string reason;
    // The lambda gives the file name for each attempt, so a taken name leads to the next number.
    // An empty result means that no picture was written, and reason says why.
    const std::string svgWritten = WriteFileNew(
        fs::path(svg).parent_path().string(),
        [&](int copy) {
            return anyBeside ? NumberedName(svgName + ".new", copy) : NumberedName(svgName, copy);
        },
        SpreadHeatMapSvg(learned, title), &reason);
    // The reference files are in place by now, so this reports only the picture; the exit code
    // still tells of a failure.
    if (svgWritten.empty()) {
        std::fprintf(m_err, "kovref: %s cannot be written: %s\n", svg.c_str(), reason.c_str());
        return kKovrefBadInput;
    }
    std::fprintf(m_out, "wrote %s (heat map of the learned spread)\n", svgWritten.c_str());
    return kKovrefOk;
}

// ---------------------------------------------------------------- the learned set

// One reference file as learn writes it: where the station reads it, and the learned copies
// waiting beside it (<name>.new, <name>-2.new, ...; the newest is the highest number).
struct ReferenceTarget {
    // Doubles as the name shown in reports, such as "OS Test 1 minimum".
    std::string strWhat;
    std::string strPath;
    bool bTable = false; // a min/max file (else a sensing reference)
    // The mode for sensing references and tables, and 0 for the spread picture. Adopter::Run ORs
    // it into the sensing steps, where 0 changes nothing.
    int nMode = 0;
    std::vector<std::string> vecWaiting; // oldest first
};

// Returns the copies in rising number, so back() is the newest; Adopter::Run relies on that.
std::vector<std::string> WaitingCopies(const std::string& target) {
    std::vector<std::string> copies;
    const fs::path path(target);
    const std::string name = path.filename().string() + ".new";
    std::error_code error;
    // Numbered copies may have gaps (one adopted or removed): look a good way past them.
    int misses = 0;
    // Ends after 50 missing numbers in a row. With only copies 2 and 3 present it finds both and
    // gives up after number 53; a copy behind a gap of 50 or more would not be seen.
    for (int copy = 1; misses < 50 && copy < 10000; ++copy) {
        const fs::path candidate = path.parent_path() / NumberedName(name, copy);
        if (fs::is_regular_file(candidate, error)) {
            copies.push_back(candidate.string());
            misses = 0;
        } else {
            ++misses;
        }
    }
    return copies;
}

// The files learn writes for firmware in the current folder (the station folder), with the
// copies waiting beside them. The diff mode's pair is its own when its keys name OS Test 1's.
std::vector<ReferenceTarget> LearnedTargets(const std::string& firmware) {
    // Works out the same names as Learner::Run, so a change to the names there has to be made here
    // too, or waiting copies are not found. Needs the configuration to have been read.
    std::vector<ReferenceTarget> targets;
    std::error_code fsError;
    const std::string folder = fs::current_path(fsError).string();
    // The sensing references and the picture carry the firmware in their names, so without one
    // only the four min/max files are listed.
    if (!firmware.empty()) {
        for (const int mode : {SCAN_MODE_SINGLE, SCAN_MODE_DIFF}) {
            // Makes the names in the globals, from which they are copied into the list at once.
            MakeSensingReferenceNames(mode, firmware);
            targets.push_back(
                {mode == SCAN_MODE_SINGLE ? "Ref-Single reference" : "Ref-Diff reference",
                 mode == SCAN_MODE_SINGLE ? ext_strSensingRefSingleName : ext_strSensingRefDiffName,
                 false,
                 mode,
                 {}});
        }
    }
    const OsPaths single = OsPathsOf(SCAN_MODE_SINGLE, folder);
    OsPaths diff = OsPathsOf(SCAN_MODE_DIFF, folder);
    // Follows the same rule as learn: a pair shared in any pairing sends the diff mode to its own
    // names.
    if (SameFile(single.strMin, diff.strMin) || SameFile(single.strMax, diff.strMax) ||
        SameFile(single.strMin, diff.strMax) || SameFile(single.strMax, diff.strMin)) {
        diff.strMin = GetReferenceFolder(folder) + "/OS_Diff_Min_Ref.csv";
        diff.strMax = GetReferenceFolder(folder) + "/OS_Diff_Max_Ref.csv";
    }
    if (!firmware.empty()) {
        targets.push_back(
            {"spread picture",
             "Reference/" + SensingReferencePrefix(firmware) + "_Reference_Spread.svg",
             false,
             0,
             {}});
    }
    // The order is relied upon: each minimum is followed directly by the maximum of its mode, and
    // Adopter::Run finds the pairs by looking at neighbours.
    targets.push_back({"OS Test 1 minimum", single.strMin, true, SCAN_MODE_SINGLE, {}});
    targets.push_back({"OS Test 1 maximum", single.strMax, true, SCAN_MODE_SINGLE, {}});
    targets.push_back({"OS Test 2 minimum", diff.strMin, true, SCAN_MODE_DIFF, {}});
    targets.push_back({"OS Test 2 maximum", diff.strMax, true, SCAN_MODE_DIFF, {}});
    for (ReferenceTarget& target : targets) {
        target.vecWaiting = WaitingCopies(target.strPath);
    }
    return targets;
}

// The firmware whose references are meant: the option, else the configured target version,
// else the newest run's; and the panel size of the newest run of it.
void FindFirmwareAndPanel(const KovrefOptions& options, std::string& firmware, int& nX, int& nY) {
    // Fills in what it can and reports no failure: an empty firmware or an nX of 0 afterwards
    // means unknown, and the callers skip the checks that need it.
    if (options.strFirmware) {
        firmware = *options.strFirmware;
    } else if (ext_stConfig.nCHECKFWVER == 1 && !ext_stConfig.strTARGETFWVER.empty() &&
               ext_stConfig.strTARGETFWVER != "#") {
        firmware = ext_stConfig.strTARGETFWVER;
    }
    if (options.panel) {
        nX = options.panel->first;
        nY = options.panel->second;
    }
    // With both known the results store need not be opened at all.
    if (!firmware.empty() && nX > 0) {
        return;
    }
    std::string error;
    std::unique_ptr<ResultsReader> reader = ResultsReader::OpenLocal(LocalStorePath("."), error);
    // A store that does not open leaves the values as they are, so check still works on a folder
    // without runs.
    if (!reader) {
        return;
    }
    std::optional<RunRow> newest;
    reader->ForEachRun(
        {},
        [&](const RunRow& row) {
            // Each match overwrites the one before, so the last one stands, which is the newest if
            // runs come oldest first. Runs of any verdict count here, unlike in SelectRuns,
            // because only version and size are wanted.
            if (firmware.empty() || row.strFwVersion == firmware) {
                newest = row;
            }
        },
        error);
    if (!newest) {
        return;
    }
    if (firmware.empty()) {
        firmware = newest->strFwVersion;
    }
    // A size given by --panel is kept; only a missing one is taken from the run.
    if (nX <= 0) {
        nX = newest->nPanelX;
        nY = newest->nPanelY;
    }
}

// A path for the configuration: relative to the station folder when it is inside it, as the
// settings dialog's names are.
std::string KeyPath(const std::string& path) {
    // With the folder /station, /station/Reference/a.csv becomes Reference/a.csv. A file outside
    // it would start with ".." and is left absolute, and a path that is already relative is
    // returned unchanged.
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    const fs::path relative = fs::path(path).lexically_relative(folder);
    if (!error && fs::path(path).is_absolute() && !relative.empty() &&
        relative.begin()->string() != "..") {
        return relative.generic_string();
    }
    return path;
}

// ---------------------------------------------------------------- adopt

class Adopter {
public:
    Adopter(const KovrefOptions& options, std::FILE* out, std::FILE* err,
            CollectingDialogs& dialogs)
        : m_options(options), m_out(out), m_err(err), m_dialogs(dialogs) {}
    int Run();

private:
    // Says that nothing changed, so it may be used only before the first Move; later failures
    // print their own message.
    int Refuse(int code, const std::string& reason) {
        std::fprintf(m_err, "kovref: %s; nothing changed\n", reason.c_str());
        return code;
    }
    bool Move(const std::string& from, const std::string& to, std::string& error);

    const KovrefOptions& m_options;
    std::FILE* m_out;
    std::FILE* m_err;
    CollectingDialogs& m_dialogs;
};

// Renames without ever replacing a file that is there.
bool Adopter::Move(const std::string& from, const std::string& to, std::string& error) {
    // A plain rename would silently replace the target. With RENAME_NOREPLACE the kernel makes the
    // test and the move one step, so a file that appears in between makes the call fail and is not
    // lost.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        error = from + " -> " + to + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Goes in phases: lock the folder, read and judge everything that waits, move the files, then
// bring the configuration in line. All refusals that claim nothing changed lie before the first
// move, and the configuration is written last so that it names files that are already there.
int Adopter::Run() {
    std::string error;
    // The folder alone for the whole command: no station starts a run on half a set.
    std::string reason;
    // Held until this function returns, as the lock lives in a local object. It is taken before
    // the configuration is read, so that what is written back later rests on a reading made under
    // the lock.
    const std::unique_ptr<StationFolderLock> alone = StationFolderLock::HoldAlone(".", reason);
    if (!alone) {
        return Refuse(kKovrefStationRuns, reason + ": stop it first");
    }
    if (!ReadStationConfig(error)) {
        return Refuse(kKovrefBadInput, error);
    }
    // This command writes the configuration back, so it does not start from one that could not be
    // read properly.
    if (!ConfigFileDamage().empty()) {
        return Refuse(kKovrefBadInput, "the configuration is damaged: " + ConfigFileDamage());
    }
    std::string firmware;
    // 0 means that the size is not known, and the size test below is then left out.
    int nX = 0;
    int nY = 0;
    FindFirmwareAndPanel(m_options, firmware, nX, nY);
    std::vector<ReferenceTarget> targets = LearnedTargets(firmware);

    // Every waiting file is read as the station reads it before anything moves.
    std::error_code fsError;
    for (const ReferenceTarget& target : targets) {
        // The tables are what is read here; a sensing reference or the picture is moved without
        // this test.
        if (target.vecWaiting.empty() || !target.bTable) {
            continue;
        }
        ReferenceTable table;
        // Only the newest copy is looked at, since it is the one that will be moved.
        if (!ReadReferenceTable(table, target.vecWaiting.back())) {
            return Refuse(kKovrefBadInput,
                          target.vecWaiting.back() + " does not read: " + m_dialogs.Take());
        }
        if (nX > 0 && (table.nTableXSize != nX || table.nTableYSize != nY)) {
            return Refuse(kKovrefBadInput, target.vecWaiting.back() + " is " +
                                               std::to_string(table.nTableXSize) + " x " +
                                               std::to_string(table.nTableYSize) + ", the panel " +
                                               std::to_string(nX) + " x " + std::to_string(nY));
        }
    }
    // A pair goes in whole: a waiting minimum without its maximum (in place or waiting) would
    // judge by a window of two learnings.
    for (std::size_t i = 0; i + 1 < targets.size(); ++i) {
        // Relies on the order of LearnedTargets. The neighbours OS Test 1 maximum and OS Test 2
        // minimum are both tables but differ in mode, so they are not taken for a pair.
        const ReferenceTarget& a = targets[i];
        const ReferenceTarget& b = targets[i + 1];
        if (!a.bTable || a.nMode != b.nMode || !b.bTable) {
            continue;
        }
        // Only one of the two waiting is refused; both waiting or neither is fine.
        if (a.vecWaiting.empty() != b.vecWaiting.empty()) {
            const ReferenceTarget& lone = a.vecWaiting.empty() ? b : a;
            const ReferenceTarget& other = a.vecWaiting.empty() ? a : b;
            return Refuse(kKovrefBadInput, lone.vecWaiting.back() + " waits without a new " +
                                               other.strWhat + " beside " + other.strPath +
                                               ": learn again");
        }
    }

    int adopted = 0;
    for (const ReferenceTarget& target : targets) {
        if (target.vecWaiting.empty()) {
            continue;
        }
        const std::string& newest = target.vecWaiting.back();
        std::string kept;
        // The old file has to leave its name first, because Move does not replace anything.
        if (fs::exists(target.strPath, fsError)) {
            // The file it replaces stays beside it: <name>.old, <name>-2.old, ...
            const std::string name = fs::path(target.strPath).filename().string() + ".old";
            for (int copy = 1; copy < 10000 && kept.empty(); ++copy) {
                const std::string candidate =
                    (fs::path(target.strPath).parent_path() / NumberedName(name, copy)).string();
                // A number that is taken, or a move that fails, leads to the next number, so
                // name.old being there gives name-2.old. error keeps the reason of the last failed
                // move for the message below.
                if (!fs::exists(candidate, fsError) && Move(target.strPath, candidate, error)) {
                    kept = candidate;
                }
            }
            if (kept.empty()) {
                std::fprintf(m_err, "kovref: %s cannot be moved aside: %s\n",
                             target.strPath.c_str(), error.c_str());
                return kKovrefBadInput;
            }
        }
        // On a failure the command stops here: files adopted before this one stay in place and the
        // configuration is not written.
        if (!Move(newest, target.strPath, error)) {
            std::fprintf(m_err, "kovref: %s\n", error.c_str());
            return kKovrefBadInput;
        }
        ++adopted;
        std::fprintf(m_out, "adopted %s as %s (%s)%s%s\n", newest.c_str(), target.strPath.c_str(),
                     target.strWhat.c_str(), kept.empty() ? "" : "; the file it replaces is ",
                     kept.c_str());
        // The older copies are only mentioned; they stay where they are and would be found as
        // waiting by the next adopt or check.
        if (target.vecWaiting.size() > 1) {
            std::fprintf(m_out, "  %zu older learned copies are left beside it\n",
                         target.vecWaiting.size() - 1);
        }
    }

    // The configuration names the set now in place, through the station's own writer.
    TestConfig& c = ext_stConfig;
    std::vector<std::string> changes;
    // Changes the field in ext_stConfig, from which WriteConfigFile writes, and notes old and new
    // value for the report. An equal value leaves no note, so a second adopt has nothing to write.
    auto setText = [&](const char* key, std::string& field, const std::string& value) {
        if (field != value) {
            changes.push_back(std::string(key) + "=" + value + " (was " +
                              (field.empty() ? std::string("empty") : field) + ")");
            field = value;
        }
    };
    auto setInt = [&](const char* key, int& field, int value) {
        if (field != value) {
            changes.push_back(std::string(key) + "=" + std::to_string(value) + " (was " +
                              std::to_string(field) + ")");
            field = value;
        }
    };
    bool tablesInPlace = false;
    // Starts from the steps already switched on and only adds to them, so adopting one mode's
    // reference does not switch the other off.
    int sensing = c.nSENSING;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const ReferenceTarget& target = targets[i];
        // Looks at what is in place now, whether adopted just now or earlier, so the keys can also
        // be set right when no file was waiting.
        if (!fs::is_regular_file(target.strPath, fsError)) {
            continue;
        }
        if (!target.bTable) {
            sensing |= target.nMode;
            continue;
        }
        // A pair whose two files are in place is the mode's window.
        if (i + 1 < targets.size() && targets[i + 1].bTable &&
            targets[i + 1].nMode == target.nMode &&
            fs::is_regular_file(targets[i + 1].strPath, fsError)) {
            // Remembered for [SIGNATURE] below, which both modes share.
            tablesInPlace = true;
            const bool single = target.nMode == SCAN_MODE_SINGLE;
            setText(single ? "[SENSING1_OS_MIN_Path]" : "[SENSING2_OS_MIN_Path]",
                    single ? c.strSENSING1_OS_MIN_Path : c.strSENSING2_OS_MIN_Path,
                    KeyPath(target.strPath));
            setText(single ? "[SENSING1_OS_MAX_Path]" : "[SENSING2_OS_MAX_Path]",
                    single ? c.strSENSING1_OS_MAX_Path : c.strSENSING2_OS_MAX_Path,
                    KeyPath(targets[i + 1].strPath));
        }
    }
    // Only a 0 is changed; another nonzero value of the key stays as the station has it.
    if (tablesInPlace && c.nSIGNATURE == 0) {
        setInt("[SIGNATURE]", c.nSIGNATURE, 1);
    }
    setInt("[SENSING]", c.nSENSING, sensing);
    // Names the keys held and the station normalises (a relative name it would write back the
    // same) only count when they differ.
    if (!changes.empty()) {
        // The writer reports through ConfigFileDamage, so that has to be asked after the call. The
        // files have been moved by now, and the changes are printed only once they are on disk.
        WriteConfigFile(".");
        if (!ConfigFileDamage().empty()) {
            std::fprintf(m_err, "kovref: the configuration cannot be written: %s\n",
                         ConfigFileDamage().c_str());
            return kKovrefBadInput;
        }
        for (const std::string& change : changes) {
            std::fprintf(m_out, "set %s\n", change.c_str());
        }
    }
    // Said only when neither a file was moved nor a key changed.
    if (adopted == 0 && changes.empty()) {
        std::fprintf(m_out, "nothing waiting to be adopted, and the configuration names the "
                            "learned files already\n");
    }
    return kKovrefOk;
}

// ---------------------------------------------------------------- check

class Checker {
public:
    Checker(const KovrefOptions& options, std::FILE* out, std::FILE* err,
            CollectingDialogs& dialogs)
        : m_options(options), m_out(out), m_err(err), m_dialogs(dialogs) {}
    // Returns success only when no problem was counted, that is, none in files that the configured
    // steps use.
    int Run();

private:
    // A finding in a file that no configured step uses is printed but not counted, so it does not
    // change the exit code.
    void Problem(bool used, const std::string& text) {
        std::fprintf(m_out, "  %s%s\n", used ? "PROBLEM: " : "(not used) ", text.c_str());
        m_nProblems += used ? 1 : 0;
    }
    void CheckOsFiles(int mode);
    // Needs the mode's maps as CheckOsFiles has just loaded them.
    void CheckWindowWidths(int mode, bool used);
    void CheckSharedPair();
    void CheckSensingFile(int mode);
    void LearnSpread();

    const KovrefOptions& m_options;
    std::FILE* m_out;
    std::FILE* m_err;
    CollectingDialogs& m_dialogs;
    std::string m_strFirmware;
    int m_nX = 0;
    int m_nY = 0;
    int m_nProblems = 0;
    std::optional<LearnedReferences> m_learned; // the spread of the good panels, when known
};

// A learned window judges a node by the spread of the good panels; a file's window this much
// wider than it lets panels through that the spread says are not good (a margin for the spread
// of a later, larger set of panels).
constexpr double kWidthMargin = 1.5;

// "%g" prints 1.5 as "1.5", where std::to_string would give "1.500000".
std::string MarginText() {
    char text[16];
    std::snprintf(text, sizeof text, "%g", kWidthMargin);
    return text;
}

// Learns as the learn command does, but keeps the result in memory for comparison and writes no
// files. A failure is not a problem of the files under check: it is printed, m_learned stays
// empty, and the comparisons that need it are skipped.
void Checker::LearnSpread() {
    std::fprintf(m_out,
                 "the spread of the good panels (--min-panels %d, --sigma %g, --floor %d):\n",
                 m_options.nMinPanels, m_options.dSigma, m_options.nFloor);
    GoodPanels good(m_options, m_out);
    std::vector<PanelSample> panels;
    std::string error;
    LearnedReferences learned;
    if (m_strFirmware.empty()) {
        error = "no firmware version known";
    } else if (good.Read(m_strFirmware, panels, error)) {
        // The learned windows are later compared with the loaded ones index by index, so both must
        // be of the same panel size.
        if (good.X() != m_nX || good.Y() != m_nY) {
            error = "the runs are of a " + std::to_string(good.X()) + " x " +
                    std::to_string(good.Y()) + " panel";
        } else {
            // The answer need not be looked at, because a false one comes with a text in error,
            // which is tested next.
            LearnFromPanels(panels, m_nX, m_nY, m_options, m_out, learned, error);
        }
    }
    if (!error.empty()) {
        std::fprintf(m_out, "  not known (%s): the windows are not compared with it\n",
                     error.c_str());
        return;
    }
    m_learned = std::move(learned);
}

// Compares each node's window in the file with the learned one, by width only: a window of the
// right width in the wrong place is not noticed here.
void Checker::CheckWindowWidths(int mode, bool used) {
    const ModeReference* ref = nullptr;
    if (m_learned) {
        ref = mode == SCAN_MODE_SINGLE ? &m_learned->single : &m_learned->diff;
    }
    // Without a learned spread for this mode there is nothing to compare with, and nothing is
    // reported.
    if (ref == nullptr || !ref->bLearned) {
        return;
    }
    const NodeMap& min = mode == SCAN_MODE_SINGLE ? ext_nRefMinSingle : ext_nRefMinDiff;
    const NodeMap& max = mode == SCAN_MODE_SINGLE ? ext_nRefMaxSingle : ext_nRefMaxDiff;
    int wide = 0;
    std::string first;
    for (std::size_t k = 0; k < ref->vecMin.size(); ++k) {
        // Widened before subtracting, because the difference of two 32-bit values may not fit in
        // 32 bits.
        const long long fileWidth = static_cast<long long>(max[k]) - min[k];
        const long long learnedWidth = static_cast<long long>(ref->vecMax[k]) - ref->vecMin[k];
        // With a learned window of 4900 .. 5100 the width is 200 and the bound 300: a file window
        // of 4800 .. 5100 still passes, 4800 .. 5110 is counted. Where the learned width is 0, a
        // file window of any width above 0 counts.
        if (static_cast<double>(fileWidth) > kWidthMargin * static_cast<double>(learnedWidth)) {
            // All such nodes are counted, but only the first five are spelled out.
            if (wide++ < 5) {
                first += " " + std::to_string(k) + " (" + std::to_string(min[k]) + " .. " +
                         std::to_string(max[k]) + ", learned " + std::to_string(ref->vecMin[k]) +
                         " .. " + std::to_string(ref->vecMax[k]) + ")";
            }
        }
    }
    if (wide > 0) {
        Problem(used, std::to_string(wide) + " of " + std::to_string(ref->vecMin.size()) +
                          " nodes have a window more than " + MarginText() +
                          " times as wide as the spread of " +
                          std::to_string(m_learned->nPanelsUsed) +
                          " good panels justifies, so a defect passes:" + first);
    }
}

// Sharing files is a problem only when the two modes need different windows, so this first finds
// the shared names and then compares the learned windows. Needs LearnSpread to have run before.
void Checker::CheckSharedPair() {
    const TestConfig& c = ext_stConfig;
    std::error_code fsError;
    const std::string folder = fs::current_path(fsError).string();
    const OsPaths single = OsPathsOf(SCAN_MODE_SINGLE, folder);
    const OsPaths diff = OsPathsOf(SCAN_MODE_DIFF, folder);
    std::vector<std::string> keys;
    // A name that was filled in for an empty key does not count, since the configuration names no
    // file there.
    auto share = [&](const char* keyA, const std::string& a, bool defaultedA, const char* keyB,
                     const std::string& b, bool defaultedB) {
        if (!defaultedA && !defaultedB && SameFile(a, b)) {
            keys.push_back(std::string(keyA) + " and " + keyB + " (" + a + ")");
        }
    };
    // Minimum with minimum, maximum with maximum, then the two crossed pairings; each match adds
    // one entry to keys.
    share(single.pszMinKey, single.strMin, single.bMinDefaulted, diff.pszMinKey, diff.strMin,
          diff.bMinDefaulted);
    share(single.pszMaxKey, single.strMax, single.bMaxDefaulted, diff.pszMaxKey, diff.strMax,
          diff.bMaxDefaulted);
    share(single.pszMinKey, single.strMin, single.bMinDefaulted, diff.pszMaxKey, diff.strMax,
          diff.bMaxDefaulted);
    share(single.pszMaxKey, single.strMax, single.bMaxDefaulted, diff.pszMinKey, diff.strMin,
          diff.bMinDefaulted);
    if (keys.empty()) {
        return;
    }
    std::string named;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Three entries are joined as "a, b and c": nothing before the first, a comma before the
        // middle one, "and" before the last.
        named += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + keys[i];
    }
    // It matters only when both open/short tests run with the reference files; with one of them
    // off no window judges two modes.
    const bool used = c.nSIGNATURE != 0 && (c.nSENSING_OS & SCAN_MODE_SINGLE) != 0 &&
                      (c.nSENSING_OS & SCAN_MODE_DIFF) != 0;
    std::fprintf(m_out, "OS Test 1 and OS Test 2 share files: %s\n", named.c_str());
    if (!m_learned || !m_learned->single.bLearned || !m_learned->diff.bLearned) {
        std::fprintf(m_out, "  whether the two modes' windows differ is not known (no learned "
                            "spread of both modes)\n");
        return;
    }
    const ModeReference& s = m_learned->single;
    const ModeReference& d = m_learned->diff;
    for (std::size_t k = 0; k < s.vecMin.size(); ++k) {
        // The first node that differs settles it, so the search ends there with that node as the
        // example.
        if (s.vecMin[k] != d.vecMin[k] || s.vecMax[k] != d.vecMax[k]) {
            Problem(used, named +
                              " name one file for two modes whose learned windows differ "
                              "(node " +
                              std::to_string(k) + ": single " + std::to_string(s.vecMin[k]) +
                              " .. " + std::to_string(s.vecMax[k]) + ", diff " +
                              std::to_string(d.vecMin[k]) + " .. " + std::to_string(d.vecMax[k]) +
                              "): give each mode files of its own (kovref learn writes them)");
            return;
        }
    }
    std::fprintf(m_out, "  the two modes learned the same windows\n");
}

// Looks at the mode's min/max pair in up to four steps: the keys must be filled, the station's
// load must succeed, no minimum may exceed its maximum, and the windows must not be much wider
// than learned. Without a panel size only the two files can be compared with each other.
void Checker::CheckOsFiles(int mode) {
    const TestConfig& c = ext_stConfig;
    const bool used = c.nSIGNATURE != 0 && (c.nSENSING_OS & mode) != 0;
    const std::string test = mode == SCAN_MODE_SINGLE ? "OS Test 1" : "OS Test 2";
    std::error_code fsError;
    OsPaths paths = OsPathsOf(mode, fs::current_path(fsError).string());
    std::fprintf(m_out, "%s, reference-file variant (%s): %s = %s, %s = %s\n", test.c_str(),
                 used ? "runs" : "does not run: needs [SIGNATURE] nonzero and the test on",
                 paths.pszMinKey, paths.bMinDefaulted ? "(empty)" : paths.strMin.c_str(),
                 paths.pszMaxKey, paths.bMaxDefaulted ? "(empty)" : paths.strMax.c_str());
    // The raw keys and not the filled-in paths are given to the loader, so the check sees what the
    // station would see.
    const std::string& keyMin =
        mode == SCAN_MODE_SINGLE ? c.strSENSING1_OS_MIN_Path : c.strSENSING2_OS_MIN_Path;
    const std::string& keyMax =
        mode == SCAN_MODE_SINGLE ? c.strSENSING1_OS_MAX_Path : c.strSENSING2_OS_MAX_Path;
    if (paths.bMinDefaulted || paths.bMaxDefaulted) {
        // The station reads the key as it stands; only the settings dialog fills a name in.
        Problem(used, "an empty key: the station shows \"Wrong File Path\" (the settings dialog "
                      "fills in " +
                          GetReferenceFolder(fs::current_path(fsError).string()) +
                          "/OS_Single_Min_Ref.csv and OS_Single_Max_Ref.csv)");
        return;
    }
    if (m_nX > 0 && m_nY > 0 && NodeGridFits(m_nX, m_nY)) {
        // The station's own load, with the panel size of the runs.
        const int loaded = LoadOsReferenceMaps(mode, keyMin, keyMax, m_nX, m_nY);
        // Fetched before the result is looked at, so that the boxes do not remain for the other
        // mode's check.
        const std::string boxes = m_dialogs.Take();
        if (!loaded) {
            Problem(used, "the load fails (the step fails): " + boxes);
            return;
        }
        // The load can succeed and still have shown a box, which is reported without ending the
        // check.
        if (!boxes.empty()) {
            Problem(used,
                    "the load goes on after " + boxes + " (the files are not of this panel size)");
        }
        const NodeMap& min = mode == SCAN_MODE_SINGLE ? ext_nRefMinSingle : ext_nRefMinDiff;
        const NodeMap& max = mode == SCAN_MODE_SINGLE ? ext_nRefMaxSingle : ext_nRefMaxDiff;
        int crossed = 0;
        std::string first;
        for (int k = 0; k < m_nX * m_nY; ++k) {
            // No value can be at least the minimum and at most the maximum when they are crossed.
            // Equal limits are not counted, since exactly one value still passes.
            if (min[static_cast<std::size_t>(k)] > max[static_cast<std::size_t>(k)]) {
                // The first ten are listed and the rest only counted.
                if (crossed++ < 10) {
                    first += " " + std::to_string(k) + " (" +
                             std::to_string(min[static_cast<std::size_t>(k)]) + " > " +
                             std::to_string(max[static_cast<std::size_t>(k)]) + ")";
                }
            }
        }
        if (crossed > 0) {
            Problem(used,
                    std::to_string(crossed) +
                        " nodes whose minimum exceeds their maximum fail every panel:" + first);
        }
        if (boxes.empty() && crossed == 0) {
            std::fprintf(m_out, "  read, %d x %d\n", m_nX, m_nY);
        }
        // Must come after the load, because it reads the global maps which that has just filled.
        CheckWindowWidths(mode, used);
        return;
    }
    // Without a panel size only the files' own consistency can be told.
    ReferenceTable tables[2];
    for (int i = 0; i < 2; ++i) {
        if (!ReadReferenceTable(tables[i], i == 0 ? keyMin : keyMax)) {
            // The box text of the reader is the reason shown, as the reader itself only answers
            // yes or no.
            Problem(used,
                    (i == 0 ? "minimum" : "maximum") + std::string(" file: ") + m_dialogs.Take());
            return;
        }
    }
    if (tables[0].pnData.size() != tables[1].pnData.size()) {
        Problem(used, "the minimum and the maximum file differ in size");
        return;
    }
    std::fprintf(m_out, "  read, %d x %d (no panel size known to compare with)\n",
                 tables[0].nTableXSize, tables[0].nTableYSize);
}

// Finds the mode's sensing reference by firmware and compares its number of values with the nodes
// of the panel. The values themselves are not judged.
void Checker::CheckSensingFile(int mode) {
    const TestConfig& c = ext_stConfig;
    const bool used = (c.nSENSING & mode) != 0;
    const char* test = mode == SCAN_MODE_SINGLE ? "Ref-Single" : "Ref-Diff";
    if (m_strFirmware.empty()) {
        std::fprintf(m_out, "%s (%s): no firmware version known (give --firmware)\n", test,
                     used ? "runs" : "does not run");
        // Counted here directly, because the line above has already told the finding and Problem
        // would print another.
        m_nProblems += used ? 1 : 0;
        return;
    }
    // Does two things: sets the global names that are read next and tells whether the file is
    // there.
    const bool exists = MakeSensingReferenceNames(mode, m_strFirmware);
    const std::string& name =
        mode == SCAN_MODE_SINGLE ? ext_strSensingRefSingleName : ext_strSensingRefDiffName;
    std::fprintf(m_out, "%s (%s), firmware %s: %s\n", test, used ? "runs" : "does not run",
                 m_strFirmware.c_str(), name.c_str());
    if (!exists) {
        Problem(used, "missing: the step fails with \"Reference Empty\"");
        return;
    }
    // The station's reader, asked for as many values as a map holds, tells how many the file has.
    const int values = ReadSensingReference(mode, kNodeMapCapacity);
    if (m_nX <= 0 || m_nY <= 0) {
        std::fprintf(m_out, "  read, %d values (no panel size known to compare with)\n", values);
        return;
    }
    const int nodes = m_nX * m_nY;
    if (values < nodes) {
        Problem(used, "size mismatch: the file holds " + std::to_string(values) + " of the " +
                          std::to_string(nodes) + " values of a " + std::to_string(m_nX) + " x " +
                          std::to_string(m_nY) + " panel; the nodes past them read 0");
    } else if (values > nodes) {
        Problem(used, "size mismatch: the file holds " + std::to_string(values) + " values, a " +
                          std::to_string(m_nX) + " x " + std::to_string(m_nY) + " panel " +
                          std::to_string(nodes) +
                          " (the station reads the first ones, row by row)");
    } else {
        std::fprintf(m_out, "  read, %d values\n", values);
    }
}

// Finds firmware and size first, then learns the spread, then checks the files. The spread has to
// come before the OS files, because the width and sharing checks read m_learned.
int Checker::Run() {
    std::string error;
    if (!ReadStationConfig(error)) {
        std::fprintf(m_err, "kovref: %s\n", error.c_str());
        return kKovrefBadInput;
    }
    FindFirmwareAndPanel(m_options, m_strFirmware, m_nX, m_nY);
    if (m_nX > 0) {
        std::fprintf(m_out, "panel %d x %d\n", m_nX, m_nY);
    } else {
        std::fprintf(m_out, "panel size unknown (no run in the results store; give --panel)\n");
    }
    // An unknown or oversized panel skips the learning; the checks that follow then work without
    // it.
    if (m_nX > 0 && m_nY > 0 && NodeGridFits(m_nX, m_nY)) {
        LearnSpread();
    }
    CheckOsFiles(SCAN_MODE_SINGLE);
    CheckOsFiles(SCAN_MODE_DIFF);
    CheckSharedPair();
    CheckSensingFile(SCAN_MODE_SINGLE);
    CheckSensingFile(SCAN_MODE_DIFF);
    // Learned files not in use yet.
    bool anyWaiting = false;
    // Waiting copies are only listed for information and do not count as problems.
    for (const ReferenceTarget& target : LearnedTargets(m_strFirmware)) {
        for (const std::string& copy : target.vecWaiting) {
            if (!anyWaiting) {
                std::fprintf(m_out, "learned files waiting (kovref adopt puts the newest of "
                                    "each in place):\n");
                anyWaiting = true;
            }
            std::fprintf(m_out, "  %s for %s (%s)\n", copy.c_str(), target.strPath.c_str(),
                         target.strWhat.c_str());
        }
    }
    std::fprintf(m_out, "%d problem%s in the files the configured steps use\n", m_nProblems,
                 m_nProblems == 1 ? "" : "s");
    return m_nProblems == 0 ? kKovrefOk : kKovrefBadInput;
}

} // namespace

const char* KovrefUsage() {
    return "usage: kovref learn --dir DIR [--since YYYY-MM-DD] [--min-panels N] [--sigma K]\n"
           "                    [--floor F] [--firmware V]\n"
           "       kovref check --dir DIR [--firmware V] [--panel XxY] [--min-panels N]\n"
           "                    [--sigma K] [--floor F]\n"
           "       kovref adopt --dir DIR [--firmware V]\n";
}

// The first argument is the command and the rest are pairs of option and value. Values are checked
// here, so the commands can use them without checking again. nullopt comes with a reason in error,
// and help counts as success.
std::optional<KovrefOptions> ParseKovrefOptions(const std::vector<std::string>& args,
                                                std::string& error) {
    KovrefOptions options;
    if (args.empty()) {
        error = "no command";
        return std::nullopt;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        options.command = KovrefOptions::Command::Help;
        return options;
    }
    if (args[0] == "learn") {
        options.command = KovrefOptions::Command::Learn;
    } else if (args[0] == "adopt") {
        options.command = KovrefOptions::Command::Adopt;
    } else if (args[0] == "check") {
        options.command = KovrefOptions::Command::Check;
    } else {
        error = "unknown command " + args[0];
        return std::nullopt;
    }
    const bool learn = options.command == KovrefOptions::Command::Learn;
    bool haveDir = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Recognised only where an option is expected, and it wins over the command and the
        // options read so far.
        if (arg == "--help" || arg == "-h") {
            options.command = KovrefOptions::Command::Help;
            return options;
        }
        // All options besides help take a value, so a last argument standing alone is an error: a
        // missing value if it starts with "--", otherwise a stray word.
        if (i + 1 >= args.size()) {
            error = arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unexpected " + arg;
            return std::nullopt;
        }
        // Moves past the value, so the loop goes on with the next option. The value is taken as it
        // stands, even when it starts with "--".
        const std::string& value = args[++i];
        if (arg == "--dir") {
            options.strDir = value;
            // An empty folder name counts as not given and leads to the error after the loop.
            haveDir = !value.empty();
        } else if (arg == "--firmware") {
            if (value.empty()) {
                error = "--firmware needs a version text";
                return std::nullopt;
            }
            options.strFirmware = value;
        } else if (learn && arg == "--since") {
            // SelectRuns parses the text again and relies on it being a valid date. With the other
            // commands --since falls through to the unknown option.
            if (!ParseCalendarDate(value)) {
                error = "--since takes a date YYYY-MM-DD, not " + value;
                return std::nullopt;
            }
            options.strSince = value;
        } else if (arg == "--min-panels") {
            if (!ParseIntArg(value, 1, 1000000, options.nMinPanels)) {
                error = "--min-panels takes a whole number from 1, not " + value;
                return std::nullopt;
            }
        } else if (arg == "--sigma") {
            // The range test lets 0 through, so it is excluded separately.
            if (!ParseDoubleArg(value, 0.0, 1000.0, options.dSigma) || options.dSigma <= 0.0) {
                error = "--sigma takes a number above 0, not " + value;
                return std::nullopt;
            }
        } else if (arg == "--floor") {
            if (!ParseIntArg(value, 0, 1000000, options.nFloor)) {
                error = "--floor takes a whole number of counts from 0, not " + value;
                return std::nullopt;
            }
        } else if (options.command == KovrefOptions::Command::Check && arg == "--panel") {
            // "20x20" is split at position 2 into "20" and "20". "20x" leaves an empty second part
            // and "20x20x2" leaves "20x2", and ParseIntArg refuses both.
            const std::size_t by = value.find_first_of("xX");
            int x = 0;
            int y = 0;
            // The order of the tests matters: the text is cut only when a separator was found, and
            // NodeGridFits is asked only with two numbers that are each in range.
            if (by == std::string::npos ||
                !ParseIntArg(value.substr(0, by), 1, kNodeMapCapacity, x) ||
                !ParseIntArg(value.substr(by + 1), 1, kNodeMapCapacity, y) || !NodeGridFits(x, y)) {
                error = "--panel takes XxY (e.g. 20x20) of at most " +
                        std::to_string(kNodeMapCapacity) + " nodes, not " + value;
                return std::nullopt;
            }
            options.panel = std::make_pair(x, y);
        } else {
            error = "unknown option " + arg + " for " + args[0];
            return std::nullopt;
        }
    }
    if (!haveDir) {
        error = args[0] + " needs --dir DIR";
        return std::nullopt;
    }
    return options;
}

// The return value is the process's exit code. Help is answered before the folder is entered,
// because it comes without --dir.
int RunKovref(const KovrefOptions& options, std::FILE* out, std::FILE* err) {
    if (options.command == KovrefOptions::Command::Help) {
        std::fprintf(out, "%s", KovrefUsage());
        return kKovrefOk;
    }
    // Declared before the scope so that it is destroyed after it: the scope takes the operator
    // interfaces back while the dialogs still exist.
    CollectingDialogs dialogs;
    CommandScope scope(options.strDir, dialogs);
    // Without the folder no command may run, as they all read and write relative to the working
    // folder.
    if (!scope.Ok()) {
        std::fprintf(err, "kovref: %s\n", scope.Error().c_str());
        return kKovrefBadInput;
    }
    if (options.command == KovrefOptions::Command::Learn) {
        return Learner(options, out, err, dialogs).Run();
    }
    if (options.command == KovrefOptions::Command::Adopt) {
        return Adopter(options, out, err, dialogs).Run();
    }
    return Checker(options, out, err, dialogs).Run();
}
