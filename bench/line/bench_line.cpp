// Several sockets on one station PC, timed:
//
//   bench_line throughput ROUNDS   kovline --console with 1, 2 and 4 sockets on kovsim (the
//                                  default scenario, the default station folder): panels per
//                                  hour, and 4 sockets against one (target >= 3.5: the
//                                  mandated waits of the sockets overlap)
//   bench_line exchange COUNT      the mean cost of one controller exchange (DG_Write63_NoDelay
//                                  and DG_Read64) of one station alone, and of each of four
//                                  stations bound to four ports of one bus at once
//   bench_line settle RUNS         one socket's cycle with the full firmware-reset wait and with
//                                  [RESET_SETTLE_MS]=300
//
// Each prints figure lines (bench_support.h) and exits 1 when a figure could not be measured.
#include <sys/wait.h>

#include <algorithm>
#include <numeric>
#include <regex>

#include "bench_floor.h"
#include "devgate/devgate.h"

namespace {

using namespace kovbench;
using Clock = std::chrono::steady_clock;

fs::path Bin(const std::string& program) {
    return fs::path(KOV_BENCH_BINARY_DIR) / "bin" / program;
}

std::string Instance(int socket) {
    return "BENCH-PORT-" + std::to_string(socket);
}

// The default scenario as the controller of another port.
std::string DefaultScenarioOn(const std::string& instance) {
    // The replacement puts this port's name into every "instance" entry of the file; a text
    // without one comes back unchanged. A $ in the name would be read as a regex reference, which
    // the names from Instance do not contain.
    const std::string text =
        ReadText(fs::path(KOV_BENCH_SOURCE_DIR) / "sim" / "scenarios" / "default.json");
    return std::regex_replace(text, std::regex(R"("instance"\s*:\s*"[^"]*")"),
                              "\"instance\": \"" + instance + "\"");
}

// A line of sockets on one bus folder: a kovsim per socket and a station folder per socket
// (a copy of sim/station), listed in <root>/Configs/Sockets.ini.
class BenchLine {
public:
    BenchLine(const fs::path& root, int sockets, const std::string& lineIni = "")
        : root_(root), bus_(root / "bus") {
        // ok_ carries the first failure forward: the loop stops at the next socket, and callers
        // must ask Ok() before they use the line.
        ok_ = MakeBusFolder(bus_);
        fs::create_directories(root / "Configs");
        std::string list;
        for (int s = 1; ok_ && s <= sockets; ++s) {
            const fs::path scenario = root / ("scenario" + std::to_string(s) + ".json");
            WriteText(scenario, DefaultScenarioOn(Instance(s)));
            const fs::path work = root / ("sim" + std::to_string(s));
            fs::create_directories(work);
            // Held by pointer, so the vector can grow without moving a ChildProcess that is
            // already running.
            sims_.push_back(std::make_unique<ChildProcess>());
            ok_ = StartKovsim(*sims_.back(), Bin("kovsim"), scenario, bus_, work);
            const fs::path folder = root / ("socket" + std::to_string(s));
            std::error_code error;
            fs::copy(fs::path(KOV_BENCH_SOURCE_DIR) / "sim" / "station", folder,
                     fs::copy_options::recursive, error);
            // Written after the copy, so that it replaces a Line.ini that came with the station
            // folder.
            if (!lineIni.empty())
                WriteText(folder / "Configs" / "Line.ini", lineIni);
            ok_ = ok_ && !error;
            // For socket 1 this makes "[S1]=BENCH-PORT-1 <root>/socket1". The instance must be the
            // one written into that socket's scenario, or the station would look for a port that
            // no simulator offers.
            list += "[S" + std::to_string(s) + "]=" + Instance(s) + " " + folder.string() + "\r\n";
        }
        WriteText(root / "Configs" / "Sockets.ini", list + "END\r\n");
    }
    bool Ok() const { return ok_; }
    const fs::path& Bus() const { return bus_; }
    fs::path SocketsFile() const { return root_ / "Configs" / "Sockets.ini"; }
    fs::path Folder(int socket) const { return root_ / ("socket" + std::to_string(socket)); }

private:
    fs::path root_;
    fs::path bus_;
    bool ok_ = false;
    std::vector<std::unique_ptr<ChildProcess>> sims_;
};

// --- throughput ---

int Throughput(int rounds) {
    // Indexed by the number of sockets, so only places 1, 2 and 4 are filled.
    double panelsPerHour[5] = {};
    for (int sockets : {1, 2, 4}) {
        const std::string name = std::to_string(sockets) + (sockets == 1 ? " socket" : " sockets");
        // Each pass gets its own folder, bus and simulators, so nothing carries over from a
        // smaller line to a larger one. The line is declared after the folder and therefore goes
        // away before it.
        ScratchFolder scratch("kov-bench-line");
        BenchLine line(scratch.Path(), sockets);
        if (!scratch.Ok() || !line.Ok()) {
            PrintFailure("line, " + name + ": panels per hour", "kovsim did not start");
            return 1;
        }
        ::setenv("DEVGATE_SIM_DIR", line.Bus().c_str(), 1);
        ChildProcess kovline;
        // The clock starts before the program does, so its start-up counts in the panels per hour;
        // more rounds make that share smaller.
        const auto started = Clock::now();
        if (!kovline.Start({Bin("kovline").string(), "--console", line.SocketsFile().string(),
                            "--runs", std::to_string(rounds)},
                           scratch.Path() / "kovline.out", scratch.Path() / "kovline.err")) {
            PrintFailure("line, " + name + ": panels per hour", "kovline did not start");
            return 1;
        }
        const std::optional<int> code = kovline.Wait(std::chrono::minutes(10));
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const std::string table = ReadText(scratch.Path() / "kovline.out");
        // A row is matched from the line break before it up to the blank after OK. The break that
        // ends the row is left for the next match, so rows that follow each other directly are all
        // counted.
        const std::regex okRow(R"(\n  S\d+ +\S+ +\S+ +OK )");
        const auto okRows = std::distance(std::sregex_iterator(table.begin(), table.end(), okRow),
                                          std::sregex_iterator());
        // The exit code alone is not enough: 4 sockets with 3 rounds must also show 12 OK rows, so
        // a panel that was skipped cannot raise the figure.
        if (!code || *code != 0 || okRows != sockets * rounds) {
            PrintFailure("line, " + name + ": panels per hour",
                         "kovline ended " + (code ? std::to_string(*code) : "late") + " with " +
                             std::to_string(okRows) + " OK panels of " +
                             std::to_string(sockets * rounds));
            std::fprintf(stderr, "%s%s", table.c_str(),
                         ReadText(scratch.Path() / "kovline.err").c_str());
            return 1;
        }
        // Four sockets with 3 rounds in 60 s give 12 x 3600 / 60 = 720 panels per hour.
        panelsPerHour[sockets] = sockets * rounds * 3600.0 / seconds;
        PrintFigure("line, " + name + ": panels per hour", panelsPerHour[sockets], "/h", "-", true);
        PrintFigure("line, " + name + ": round", seconds / rounds, "s", "-", true);
    }
    const double two = panelsPerHour[2] / panelsPerHour[1];
    const double four = panelsPerHour[4] / panelsPerHour[1];
    PrintFigure("line, 2 sockets / 1 socket (panels per hour)", two, "x", "-", true);
    // A ratio under 3.5 is printed as a missed target but still returns 0; only a figure that
    // could not be measured returns 1.
    PrintFigure("line, 4 sockets / 1 socket (panels per hour)", four, "x", ">= 3.5", four >= 3.5);
    return 0;
}

// --- exchange cost with four stations ---

// One station's exchanges in a child process bound to its port: the mean microseconds per
// exchange through the pipe, or a negative number when the exchanges failed.
pid_t StartExchanger(const fs::path& bus, const std::string& instance, int count, int pipeFd) {
    // The DG_ calls name no station, so each station needs a process of its own. A failed fork
    // also returns here, and the parent then finds the pipe closed with nothing in it.
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    ::setenv("DEVGATE_SIM_DIR", bus.c_str(), 1);
    DG_SetInstanceFilter(instance.c_str());
    DG_SetVID(0x2B47);
    DG_SetPID(0x3010);
    // Stays negative unless the open and every exchange succeed, so the parent always has a value
    // to judge.
    double result = -1;
    if (DG_OpenNoHWnd(nullptr, 0, nullptr, 0) == 1) {
        const std::vector<std::uint8_t> request = RawBlockRequest();
        unsigned char reply[kReportSize];
        // Started after the open, which keeps finding and opening the port out of the mean.
        const auto started = Clock::now();
        int done = 0;
        for (; done < count; ++done)
            if (DG_Write63_NoDelay(request.data()) != 1 || DG_Read64(reply) != 1)
                break;
        if (done == count)
            result =
                std::chrono::duration<double, std::micro>(Clock::now() - started).count() / count;
    }
    // The one double fits into the pipe at once, so the child can finish even while the parent
    // still waits for another. The _exit after it skips exit handlers and the stdio buffers copied
    // from the parent.
    [[maybe_unused]] const ssize_t written = ::write(pipeFd, &result, sizeof result);
    ::_exit(0);
}

// The mean cost per exchange of each of `stations` stations exchanging at once.
std::optional<double> ExchangeCost(const BenchLine& line, int stations, int count) {
    std::vector<std::pair<pid_t, int>> children;
    for (int s = 1; s <= stations; ++s) {
        int fds[2];
        if (::pipe(fds) != 0)
            return std::nullopt;
        // The parent keeps only the read end. Closing its write end lets a child that dies without
        // writing show up as end of file instead of blocking the read.
        children.emplace_back(StartExchanger(line.Bus(), Instance(s), count, fds[1]), fds[0]);
        ::close(fds[1]);
    }
    std::vector<double> costs;
    // The children are all started before the first read, so they exchange side by side. Reading
    // them in order loses nothing, since each result waits in its own pipe.
    for (auto& [pid, fd] : children) {
        double cost = -1;
        if (::read(fd, &cost, sizeof cost) != sizeof cost)
            cost = -1;
        ::close(fd);
        ::waitpid(pid, nullptr, 0);
        costs.push_back(cost);
    }
    // One failed station voids the whole figure: a mean over the others would describe a bus with
    // less traffic.
    if (std::any_of(costs.begin(), costs.end(), [](double cost) { return cost < 0; }))
        return std::nullopt;
    return std::accumulate(costs.begin(), costs.end(), 0.0) / static_cast<double>(costs.size());
}

int Exchange(int count) {
    ScratchFolder scratch("kov-bench-line-exchange");
    BenchLine line(scratch.Path(), 4);
    if (!scratch.Ok() || !line.Ok()) {
        PrintFailure("exchange, four stations at once", "kovsim did not start");
        return 1;
    }
    // The lone station also runs on the bus with four ports, so the two figures differ in how many
    // stations exchange at once and not in how the bus is set up.
    const std::optional<double> alone = ExchangeCost(line, 1, count);
    const std::optional<double> four = ExchangeCost(line, 4, count);
    if (!alone || !four) {
        PrintFailure("exchange, four stations at once", "an exchange failed");
        return 1;
    }
    PrintFigure("exchange, one station of four ports", *alone, "us", "-", true);
    PrintFigure("exchange, each of four stations at once", *four, "us", "-", true);
    PrintFigure("exchange, four at once / alone", *four / *alone, "x", "-", true);
    return 0;
}

// --- one socket with and without [RESET_SETTLE_MS] ---

std::optional<double> MeanCycleMs(const BenchLine& line, int runs, const fs::path& scratch,
                                  const std::string& tag) {
    ChildProcess kovrun;
    const fs::path json = scratch / (tag + ".json");
    ::setenv("DEVGATE_SIM_DIR", line.Bus().c_str(), 1);
    // Runs the single-socket program on the folder and port of socket 1; each cycle time is then
    // taken from its JSON report rather than from the clock here, which leaves start-up out.
    if (!kovrun.Start({Bin("kovrun").string(), "--dir", line.Folder(1).string(), "--port",
                       Instance(1), "--runs", std::to_string(runs), "--json", json.string()},
                      scratch / (tag + ".out"), scratch / (tag + ".err")))
        return std::nullopt;
    const std::optional<int> code = kovrun.Wait(std::chrono::minutes(10));
    if (!code || *code != 0)
        return std::nullopt;
    const std::string report = ReadText(json);
    const std::regex duration(R"("duration_ms": (\d+))");
    std::vector<double> cycles;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), duration);
         it != std::sregex_iterator(); ++it)
        cycles.push_back(std::stod((*it)[1]));
    // One duration per run is expected; any other count means the report does not match the runs
    // asked for, and no mean is given.
    if (static_cast<int>(cycles.size()) != runs)
        return std::nullopt;
    return std::accumulate(cycles.begin(), cycles.end(), 0.0) / runs;
}

int Settle(int runs) {
    double cycle[2] = {};
    // Pass 0 leaves the station folder as copied, pass 1 gives it the short wait; the same number
    // indexes cycle, so the saving is cycle[0] - cycle[1].
    for (int settled = 0; settled < 2; ++settled) {
        const std::string name =
            settled ? "cycle, [RESET_SETTLE_MS]=300" : "cycle, full reset wait";
        ScratchFolder scratch("kov-bench-line-settle");
        BenchLine line(scratch.Path(), 1,
                       settled ? "[STATION]=BENCH\r\n[RESET_SETTLE_MS]=300\r\nEND\r\n" : "");
        const std::optional<double> ms = scratch.Ok() && line.Ok()
                                             ? MeanCycleMs(line, runs, scratch.Path(), "settle")
                                             : std::nullopt;
        if (!ms) {
            PrintFailure(name, "kovrun did not pass its runs");
            return 1;
        }
        cycle[settled] = *ms / 1000.0;
        PrintFigure(name, cycle[settled], "s", "-", true);
    }
    PrintFigure("cycle saved by [RESET_SETTLE_MS]=300", cycle[0] - cycle[1], "s", "-", true);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // A missing or non-numeric count becomes 0 and is turned away below, which also keeps the
    // divisions by rounds, runs and count from meeting zero.
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    if (count < 1 || (mode != "throughput" && mode != "exchange" && mode != "settle")) {
        std::fprintf(stderr,
                     "usage: bench_line throughput ROUNDS | exchange COUNT | settle RUNS\n");
        return 64;
    }
    if (mode == "throughput")
        return Throughput(count);
    if (mode == "exchange")
        return Exchange(count);
    return Settle(count);
}
