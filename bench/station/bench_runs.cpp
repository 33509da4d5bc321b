// Whole runs through kovrun and the window against kovsim with zero latency.
//
//   bench_runs overhead [PRESSES]   the default run (20 x 20) and the largest panel
//                                   (255 x 141): the time from pressing TEST to the verdict
//                                   against the waits the protocol mandates for that
//                                   configuration [2 presses each]
//   bench_runs memory [RUNS]        a fast configuration (preprocessing of the single frame
//                                   and OS Test 1) RUNS times in one kovrun [1000]; resident
//                                   memory of kovrun after 10 runs, 100, 200, 300, 600, half
//                                   of them and all, with the local results store on
//   bench_runs memory-line [RUNS]   the same with the line database on too [600]: a
//                                   throwaway PostgreSQL cluster named in Configs/Line.ini,
//                                   every run uploaded by the time kovrun ends
//   bench_runs memory-window [RUNS] the same in the window (KovAutoTool on Qt's offscreen
//                                   platform) [600]: --autostart and [REPEATCNT] run it
//                                   without an operator, [AUTOCLOSE] ends it
//
// The mandated waits are computed from the station's own configuration file and step list
// (kov_config, BuildTestStepList), step by step, as the protocol gives them: 100 ms per
// dispatched step, the firmware reset wait of timer 1006, 10 ms per pausing write
// (DG_Write63), the 50 ms pauses of the version refresh of the sensing steps, [PREDELAY]
// before each preprocessing read. Everything else is the station's overhead.
//
// Each press is read from kovrun's report (--json): its verdict and its cycle, the time
// from TEST to the verdict as the station measured it. The 255 x 141 run's overhead per
// exchange is also given against the exchange floor (bench_exchange's bare socket pair),
// measured here in the same pass, so that the goal holds still on a loaded machine.
// Every configuration that cannot be measured is a FAILED row and a nonzero exit.
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "bench_floor.h"
#include "config/test_config.h"
#include "pg_cluster.h"
#include "sequencing/step_list.h"
#include "station_model/run_state.h"

namespace {

using namespace kovbench;
using Clock = std::chrono::steady_clock;

const fs::path kBinDir = fs::path(KOV_BENCH_BINARY_DIR) / "bin";
// The 255 x 141 run's overhead per exchange, as a multiple of the bare socket floor.
constexpr double kLargestPerExchangeGoal = 2.0;
const fs::path kSourceDir = KOV_BENCH_SOURCE_DIR;

// --- mandated waits ---

struct MandatedWaits {
    double fStepAdvanceMs = 0;
    double fResetWaitMs = 0;
    int nPausingWrites = 0;
    double fPauseMs = 0; // fixed pauses of the steps ([PREDELAY], the 50 ms pauses)
    double Total() const {
        return fStepAdvanceMs + fResetWaitMs + 10.0 * nPausingWrites + fPauseMs;
    }
};

bool InList(const std::vector<int>& list, int id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// For one OK run over USB of a controller identified before the press (its versions are
// known, so the version checks send nothing) that answers every reply wait at once.
MandatedWaits MandatedWaitsOf(const TestConfig& config, const std::vector<int>& list) {
    MandatedWaits waits;
    for (int id : list) {
        waits.fStepAdvanceMs += 100; // the driver's fixed sleep when it advances to a step
        switch (id) {
        case ENUM_TEST_STEP_TEST_FWRESET:
            // Timer 1006 at 100 ms: the verdict comes on tick [FWRESETWAIT] x 10 + 1, also
            // when the controller is back earlier. Skipped when the run updates firmware.
            if (config.nPROTOCOL == 0 && !InList(list, ENUM_TEST_STEP_TEST_FWUPDATE))
                waits.fResetWaitMs += 100.0 * (config.nFWRESETWAIT * 10 + 1);
            break;
        case ENUM_TEST_STEP_TEST_PREPROCESSING:
            // [PREDELAY] before the one attempt of each mode read (a healthy panel).
            waits.fPauseMs += config.nPREDELAY * ((config.nIsSINGLE != 0) + (config.nIsDIFF != 0) +
                                                  (config.nIsTDM != 0));
            break;
        case ENUM_TEST_STEP_TEST_OS2:
            if (config.nSIGNATURE != 0)
                waits.fPauseMs += config.nPREDELAY;
            break;
        case ENUM_TEST_STEP_TEST_REF_SINGLE:
        case ENUM_TEST_STEP_TEST_REF_DIFF:
            // ReadFwVersion (GET_VER_EX 0 and 1, GET_BOOT_VER), 50 ms, GET_PANEL_INFO, 50 ms.
            waits.nPausingWrites += 4;
            waits.fPauseMs += 100;
            break;
        default:
            break;
        }
    }
    return waits;
}

// --- the station folder ---

// Replaces the values of the given keys in the configuration text, keeping its CR LF lines.
std::string WithKeys(std::string text,
                     const std::vector<std::pair<std::string, std::string>>& keys) {
    for (const auto& [key, value] : keys) {
        const std::string tag = "[" + key + "]=";
        const std::size_t at = text.find(tag);
        if (at == std::string::npos)
            continue;
        const std::size_t from = at + tag.size();
        const std::size_t end = text.find_first_of("\r\n", from);
        text.replace(from, end - from, value);
    }
    return text;
}

// A sensing reference of X x Y nodes all at value, in the station's CSV form.
std::string FlatReference(int x, int y, int value) {
    std::string row;
    for (int i = 0; i < x; ++i)
        row += std::to_string(value) + ", ";
    std::string text;
    for (int j = 0; j < y; ++j)
        text += row + "\r\n";
    return text;
}

// A copy of sim/station in station with the configuration keys changed.
bool MakeStation(const fs::path& station,
                 const std::vector<std::pair<std::string, std::string>>& keys) {
    std::error_code error;
    fs::copy(kSourceDir / "sim" / "station", station, fs::copy_options::recursive, error);
    if (error)
        return false;
    const fs::path config = station / "Configs" / "Config_KovAutoTool.ini";
    WriteText(config, WithKeys(ReadText(config), keys));
    return true;
}

// The step list and the record the station builds from that station's file.
std::pair<TestConfig, std::vector<int>> ConfigOf(const fs::path& station) {
    SetConfigDefaults();
    SetConfigReadHook(BuildTestStepList);
    ReadConfigFile(station.string());
    return {ext_stConfig, TestStepList};
}

// --- kovrun and its report ---

// Runs kovrun to its end; onStatusLine sees every line of its standard output as it comes
// (the memory figures are sampled at the verdicts), with kovrun's pid.
std::optional<int> RunKovrun(const std::vector<std::string>& kovrunArgs, const fs::path& errFile,
                             const std::function<void(const std::string&, pid_t)>& onStatusLine) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    std::vector<std::string> args = kovrunArgs;
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed != 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    std::string pending;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string text = pending.substr(0, end);
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            pending.erase(0, end + 1);
            onStatusLine(text, pid);
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct ReportedRun {
    bool bOk = false;
    double fCycleMs = -1; // TEST to verdict; -1 when the report does not give it
};

// The runs of kovrun's --json report; nothing when it is missing or not a report.
std::optional<std::vector<ReportedRun>> ReadReport(const fs::path& file, std::string& why) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) {
        why = "no report " + file.filename().string();
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object()["runs"].isArray()) {
        why = "the report is not kovrun's JSON";
        return std::nullopt;
    }
    std::vector<ReportedRun> runs;
    for (const QJsonValue& value : document.object()["runs"].toArray()) {
        const QJsonObject run = value.toObject();
        ReportedRun reported;
        reported.bOk = run["verdict"].toString() == QStringLiteral("OK");
        if (run["cycle_ms"].isDouble())
            reported.fCycleMs = run["cycle_ms"].toDouble();
        runs.push_back(reported);
    }
    return runs;
}

// The last lines of kovrun's notes, for a failure's reason.
std::string LastLines(const fs::path& file, std::size_t count) {
    const std::string text = ReadText(file);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    std::string out;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        out += (out.empty() ? "" : " | ") + lines[i];
    return out;
}

// kovsim on a fresh bus folder with the scenario, serving station (a scratch folder).
struct Bench {
    ScratchFolder scratch{"kov-bench-runs"};
    ChildProcess sim;
    fs::path bus;
    fs::path station;

    bool Start(const fs::path& scenario,
               const std::vector<std::pair<std::string, std::string>>& keys) {
        bus = scratch.Path() / "bus";
        station = scratch.Path() / "station";
        if (!scratch.Ok() || !MakeBusFolder(bus) || !MakeStation(station, keys))
            return false;
        ::setenv("DEVGATE_SIM_DIR", bus.c_str(), 1);
        return StartKovsim(sim, kBinDir / "kovsim", scenario, bus, scratch.Path());
    }

    fs::path Report() const { return scratch.Path() / "kovrun.json"; }
    fs::path Notes() const { return scratch.Path() / "kovrun.err"; }

    std::vector<std::string> KovrunArgs(int presses) const {
        return {(kBinDir / "kovrun").string(),
                "--dir",
                station.string(),
                "--runs",
                std::to_string(presses),
                "--barcode",
                "BENCH0001",
                "--run-timeout",
                "120",
                "--json",
                Report().string()};
    }

    // kovrun's exit and report agree: every press ran and passed, with its cycle time.
    std::optional<std::vector<double>> Cycles(const std::optional<int>& exitCode, int presses,
                                              std::string& why) const {
        const auto runs = ReadReport(Report(), why);
        if (!exitCode || *exitCode != 0 || !runs) {
            why = "kovrun ended " +
                  (exitCode ? std::to_string(*exitCode) : std::string("unstarted")) +
                  (runs ? "" : ", " + why) + ": " + LastLines(Notes(), 2);
            return std::nullopt;
        }
        std::vector<double> cycles;
        for (const ReportedRun& run : *runs) {
            if (!run.bOk || run.fCycleMs < 0) {
                why = run.bOk ? "a run's report has no cycle time" : "a run was NG";
                return std::nullopt;
            }
            cycles.push_back(run.fCycleMs);
        }
        if (static_cast<int>(cycles.size()) != presses) {
            why = "the report has " + std::to_string(cycles.size()) + " of " +
                  std::to_string(presses) + " runs";
            return std::nullopt;
        }
        return cycles;
    }
};

// One configuration: presses of TEST, their mean time against the mandated waits. With a
// floor, the overhead per exchange is also given as a multiple of it.
bool MeasureOverhead(const std::string& label, const fs::path& scenario, int x, int y, int presses,
                     std::optional<double> floorUs, double perExchangeGoal) {
    Bench bench;
    if (!bench.Start(scenario, {})) {
        PrintFailure(label + ": run, TEST to verdict", "kovsim did not start");
        return false;
    }
    // Sensing references of this panel's size at the maps' flat levels.
    for (const auto& entry : fs::directory_iterator(bench.station / "Reference")) {
        const std::string name = entry.path().filename().string();
        const bool single = name.find("_Mode_S") != std::string::npos;
        WriteText(entry.path(), FlatReference(x, y, single ? 5000 : 4500));
    }
    const auto [config, list] = ConfigOf(bench.station);
    const MandatedWaits waits = MandatedWaitsOf(config, list);

    const std::optional<int> exitCode =
        RunKovrun(bench.KovrunArgs(presses), bench.Notes(), [](const std::string&, pid_t) {});
    std::string why;
    const std::optional<std::vector<double>> times = bench.Cycles(exitCode, presses, why);
    if (!times) {
        PrintFailure(label + ": run, TEST to verdict", why);
        return false;
    }
    double sum = 0;
    for (double t : *times)
        sum += t;
    const double mean = sum / static_cast<double>(times->size());
    const double mandated = waits.Total();
    const double overhead = mean - mandated;
    const double share = 100.0 * overhead / mean;
    std::fprintf(stderr,
                 "%s: steps %zu, advance %.0f ms, reset wait %.0f ms, %d pausing writes, "
                 "pauses %.0f ms; presses:",
                 label.c_str(), list.size(), waits.fStepAdvanceMs, waits.fResetWaitMs,
                 waits.nPausingWrites, waits.fPauseMs);
    for (double t : *times)
        std::fprintf(stderr, " %.0f", t);
    std::fprintf(stderr, " ms\n");
    PrintFigure(label + ": run, TEST to verdict", mean, "ms", "-", true);
    PrintFigure(label + ": mandated waits", mandated, "ms", "-", true);
    PrintFigure(label + ": overhead", overhead, "ms", "-", true);
    // The default run keeps its share goal; the largest one is judged per exchange below.
    if (perExchangeGoal > 0)
        PrintFigure(label + ": overhead share of the run", share, "%", "-", true);
    else
        PrintFigure(label + ": overhead share of the run", share, "%", "< 2", share < 2.0);
    // The reads of preprocessing: per mode two reads, each a test-mode exchange and
    // [OS_TEST_WAIT] frames of a hold, the raw blocks and a release.
    const int modes = (config.nIsSINGLE != 0) + (config.nIsDIFF != 0) + (config.nIsTDM != 0);
    const int packets = (x * y * 2 + 59) / 60;
    const int exchanges = modes * 2 * (1 + std::max(config.nOS_TEST_WAIT, 1) * (packets + 2));
    const double perExchangeUs = 1000.0 * overhead / exchanges;
    PrintFigure(label + ": exchanges of preprocessing", exchanges, "", "-", true);
    PrintFigure(label + ": overhead per exchange", perExchangeUs, "us", "-", true);
    if (perExchangeGoal > 0) {
        // The machine's own exchange cost is the yardstick: an absolute share would hold
        // on an idle machine and fail on a loaded one with the station unchanged.
        const std::string name = label + ": overhead per exchange / floor";
        if (!floorUs) {
            PrintFailure(name, "the floor could not be measured");
            return false;
        }
        const double ratio = perExchangeUs / *floorUs;
        char target[32];
        std::snprintf(target, sizeof target, "< %g", perExchangeGoal);
        PrintFigure(label + ": exchange floor, same pass", *floorUs, "us", "-", true);
        PrintFigure(name, ratio, "x", target, ratio < perExchangeGoal);
    }
    return true;
}

// --- memory over many runs ---

// Which program runs and which results parts are on: kovrun with the local store only,
// kovrun with the line database too, the window with both.
enum class MemoryRig { Kovrun, KovrunLine, WindowLine };

// Only preprocessing of the single frame and OS Test 1 (steps 6, 7, 23), each run logged.
std::vector<std::pair<std::string, std::string>> FastRunKeys() {
    return {{"BARCODE", "0"},
            {"FWRESET", "0"},
            {"CHECKBOOTVER", "0"},
            {"CHECKFWVER", "0"},
            {"CHECK_OS", "1"},
            {"CHECK_TDM", "0"},
            {"SENSING", "0"},
            {"CELL_TEST_LIMIT_SINGLE_CHK", "0"},
            {"CELL_TEST_LIMIT_DIFF_CHK", "0"},
            {"RANGECHK_SINGLE", "0"},
            {"RANGECHK_DIFF", "0"},
            {"IsDIFF", "0"},
            {"IsTDM", "0"},
            {"TDM", "0"},
            {"LOG", "1"}};
}

// Resident memory of one process after given numbers of runs.
struct ResidentSamples {
    std::vector<int> vecAt; // the run counts to sample at, ascending
    std::map<int, long> mapKiB;

    ResidentSamples(int runs, int early, int middle) {
        std::set<int> at = {early, middle, runs};
        for (int count : {100, 200, 300, 600})
            if (count < runs)
                at.insert(count);
        vecAt.assign(at.begin(), at.end());
    }
    // After a run's end: the sample when this count is one of them.
    void Seen(int runsDone, pid_t pid) {
        if (std::binary_search(vecAt.begin(), vecAt.end(), runsDone))
            mapKiB[runsDone] = ResidentKiB(pid);
    }
    bool Complete() const {
        for (int count : vecAt) {
            const auto it = mapKiB.find(count);
            if (it == mapKiB.end() || it->second < 0)
                return false;
        }
        return true;
    }
};

// The throwaway line database of a rig and the station's Configs/Line.ini naming it.
struct LineDatabase {
    PgCluster cluster;
    std::string strDb;

    bool Start(const fs::path& station, std::string& why) {
        if (!PgToolsPresent()) {
            why = "no PostgreSQL server binaries (postgresql, as for the results tests)";
            return false;
        }
        if (!cluster.Create()) {
            why = "postgres: " + cluster.Error();
            return false;
        }
        strDb = cluster.NewDatabase("memory");
        if (strDb.empty()) {
            why = "postgres: " + cluster.Error();
            return false;
        }
        WriteText(station / "Configs" / "Line.ini", "[STATION]=BENCH-LINE\r\n[RESULTS_DB]=" +
                                                        cluster.ConnInfo(strDb) + "\r\nEND\r\n");
        return true;
    }
    // The runs the line database holds; -1 before the station made its tables.
    long long Runs() {
        std::string rows;
        if (!cluster.Sql(strDb, "SELECT count(*) FROM kov.runs", &rows))
            return -1;
        return std::atoll(rows.c_str());
    }
};

// The station's logs so far (the fast runs log into Log/Result/, [FORM]=1).
int LogCount(const fs::path& station, int* ngCount) {
    int logs = 0;
    std::error_code error;
    for (fs::directory_iterator it(station / "Log" / "Result", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 7 && name.compare(name.size() - 4, 4, ".csv") == 0) {
            ++logs;
            if (ngCount != nullptr && name.compare(name.size() - 7, 7, "_NG.csv") == 0)
                ++*ngCount;
        }
    }
    return logs;
}

// The window (KovAutoTool on Qt's offscreen platform) runs: started with --autostart, it
// starts the first run when the controller is identified, repeats it [REPEATCNT] times
// without an operator and closes by itself after the last one ([AUTOCLOSE]=1). A run has
// ended when its log is there.
bool RunWindow(const Bench& bench, int runs, ResidentSamples& samples, std::string& why) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ChildProcess window;
    if (!window.Start(
            {(kBinDir / "KovAutoTool").string(), "--dir", bench.station.string(), "--autostart"},
            bench.scratch.Path() / "window.out", bench.Notes())) {
        why = "KovAutoTool did not start";
        return false;
    }
    const pid_t pid = window.Pid();
    // A run of these takes well under a second; a window that logs nothing for this long
    // has stopped running.
    constexpr auto kQuiet = std::chrono::seconds(60);
    int seen = 0;
    auto lastProgress = Clock::now();
    for (;;) {
        const std::optional<int> exitCode = window.Poll();
        const int logs = LogCount(bench.station, nullptr);
        if (!exitCode)
            for (int count = seen + 1; count <= logs; ++count)
                samples.Seen(count, pid);
        if (logs > seen) {
            seen = logs;
            lastProgress = Clock::now();
        }
        if (exitCode) {
            if (*exitCode != 0 || seen != runs) {
                why = "KovAutoTool ended (" + std::to_string(*exitCode) + ") after " +
                      std::to_string(seen) + " of " + std::to_string(runs) +
                      " runs: " + LastLines(bench.Notes(), 2);
                return false;
            }
            return true;
        }
        if (Clock::now() - lastProgress > kQuiet) {
            why = "no run ended for 60 s after " + std::to_string(seen) + " of " +
                  std::to_string(runs) + " runs";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool MeasureMemory(MemoryRig rig, int runs) {
    const std::string program = rig == MemoryRig::WindowLine ? "window" : "kovrun";
    const std::string label = program + (rig == MemoryRig::Kovrun ? "" : " + line database");
    const std::string failure = label + ": growth over the runs";
    std::vector<std::pair<std::string, std::string>> keys = FastRunKeys();
    if (rig == MemoryRig::WindowLine) {
        // The first run and runs - 1 repetitions, then the window closes.
        keys.emplace_back("REPEATCNT", std::to_string(runs - 1));
        keys.emplace_back("AUTOCLOSE", "1");
    }
    Bench bench;
    if (!bench.Start(kSourceDir / "sim" / "scenarios" / "default.json", keys)) {
        PrintFailure(failure, "kovsim did not start");
        return false;
    }
    LineDatabase line;
    std::string why;
    if (rig != MemoryRig::Kovrun && !line.Start(bench.station, why)) {
        PrintFailure(failure, why);
        return false;
    }
    const int early = std::min(10, runs);
    // The second half of the runs shows whether memory still grows once every cache of the
    // station has filled: a run's record kept in memory shows there, a warm-up does not.
    const int middle = std::max(early, runs / 2);
    ResidentSamples samples(runs, early, middle);
    const pid_t simPid = bench.sim.Pid();
    long simEarly = -1;
    long simLate = -1;
    const auto sampleSim = [&](int done) {
        if (done == early)
            simEarly = ResidentKiB(simPid);
        if (done == runs)
            simLate = ResidentKiB(simPid);
    };
    if (rig == MemoryRig::WindowLine) {
        if (!RunWindow(bench, runs, samples, why)) {
            PrintFailure(failure, why);
            return false;
        }
        int ng = 0;
        LogCount(bench.station, &ng);
        if (ng > 0) {
            PrintFailure(failure, std::to_string(ng) + " of the window's runs were NG");
            return false;
        }
    } else {
        int verdicts = 0;
        const std::optional<int> exitCode = RunKovrun(
            bench.KovrunArgs(runs), bench.Notes(), [&](const std::string& text, pid_t pid) {
                // Only when to sample: the verdicts themselves come from the report.
                if (text != "[status] OK" && text != "[status] NG")
                    return;
                ++verdicts;
                samples.Seen(verdicts, pid);
                sampleSim(verdicts);
            });
        if (!bench.Cycles(exitCode, runs, why)) {
            PrintFailure(failure, why);
            return false;
        }
        if (verdicts != runs) {
            PrintFailure(failure, "resident memory not sampled (" + std::to_string(verdicts) +
                                      " of " + std::to_string(runs) + " verdicts seen)");
            return false;
        }
    }
    if (rig != MemoryRig::Kovrun) {
        // Both programs wait for the backlog before they exit: every run is in the line
        // database, so the uploader did its work all along.
        const long long uploaded = line.Runs();
        if (uploaded != runs) {
            PrintFailure(failure, "the line database holds " + std::to_string(uploaded) + " of " +
                                      std::to_string(runs) + " runs");
            return false;
        }
    }
    if (!samples.Complete()) {
        PrintFailure(failure, "resident memory not sampled at every count");
        return false;
    }
    for (int count : samples.vecAt)
        PrintFigure(label + ": resident after " + std::to_string(count) + " runs",
                    static_cast<double>(samples.mapKiB[count]), "KiB", "-", true);
    const double growth = static_cast<double>(samples.mapKiB[runs] - samples.mapKiB[early]);
    const int halfRuns = runs - middle;
    const double perRun =
        halfRuns > 0 ? static_cast<double>(samples.mapKiB[runs] - samples.mapKiB[middle]) / halfRuns
                     : 0;
    // Flat: little more after the last run than after the tenth, and next to nothing a run
    // over the second half, once every cache of the station has filled (a run's record is
    // about half a KiB). The line database's connections and the uploader's thread hold a
    // little more than kovrun alone; the window's message box fills up to the lines it keeps
    // (about 0.6 MiB) and Qt grows the text's buffer in steps until it compacts it.
    struct Goals {
        double fGrowthKiB;
        double fPerRunKiB;
    };
    const Goals goals = rig == MemoryRig::Kovrun       ? Goals{1024, 0.05}
                        : rig == MemoryRig::KovrunLine ? Goals{1024, 0.5}
                                                       : Goals{2048, 1.0};
    const auto below = [](double goal) {
        char text[32];
        std::snprintf(text, sizeof text, "< %g", goal);
        return std::string(text);
    };
    PrintFigure(label + ": growth, runs " + std::to_string(early) + " to " + std::to_string(runs),
                growth, "KiB", below(goals.fGrowthKiB), growth < goals.fGrowthKiB);
    PrintFigure(label + ": growth per run, runs " + std::to_string(middle) + " to " +
                    std::to_string(runs),
                perRun, "KiB", below(goals.fPerRunKiB), perRun < goals.fPerRunKiB);
    if (simEarly >= 0 && simLate >= 0)
        PrintFigure(label + ": kovsim growth, same runs", static_cast<double>(simLate - simEarly),
                    "KiB", "-", true);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "overhead") {
        const int presses = count > 0 ? count : 2;
        const fs::path scenarios = kSourceDir / "bench" / "station" / "scenarios";
        const bool small =
            MeasureOverhead("default run 20x20", kSourceDir / "sim" / "scenarios" / "default.json",
                            20, 20, presses, std::nullopt, 0);
        const std::optional<double> floorUs = MeasureFloorUs(std::chrono::seconds(1));
        const bool large =
            MeasureOverhead("largest run 255x141", scenarios / "largest_255x141.json", 255, 141,
                            presses, floorUs, kLargestPerExchangeGoal);
        return small && large ? 0 : 1;
    }
    if (mode == "memory")
        return MeasureMemory(MemoryRig::Kovrun, count > 0 ? count : 1000) ? 0 : 1;
    if (mode == "memory-line")
        return MeasureMemory(MemoryRig::KovrunLine, count > 0 ? count : 600) ? 0 : 1;
    if (mode == "memory-window")
        return MeasureMemory(MemoryRig::WindowLine, count > 0 ? count : 600) ? 0 : 1;
    std::fprintf(stderr,
                 "usage: bench_runs overhead [PRESSES] | memory [RUNS] | memory-line [RUNS] "
                 "| memory-window [RUNS]\n");
    return 64;
}
