/*
 * Starts and drives a private PostgreSQL server by spawning its command-line tools one at a time
 * and reading back what each printed. Create finds the binaries, makes a folder under /tmp, runs
 * initdb there and ends in Start; Stop and Start can then alternate on the same data folder and
 * port. They all go through Run, which needs the folder to exist because the child's output is
 * written there, and which leaves the reason of a failure in the shared error text.
 */
#include "pg_cluster.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// KOV_PG_BIN is taken as it stands; otherwise the highest version folder holding bin/pg_ctl wins.
// An empty result means none was found, also when /usr/lib/postgresql does not exist, since the
// error code ends the loop.
std::string PgBinDir() {
    if (const char* bin = std::getenv("KOV_PG_BIN"); bin != nullptr && *bin != '\0') {
        return bin;
    }
    std::string best;
    int bestVersion = -1;
    std::error_code error;
    for (fs::directory_iterator it("/usr/lib/postgresql", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Compared as numbers, so 9 ranks below 15, which a comparison of the names would turn
        // round.
        const int version = std::atoi(name.c_str());
        if (version > bestVersion && fs::exists(it->path() / "bin" / "pg_ctl")) {
            bestVersion = version;
            best = (it->path() / "bin").string();
        }
    }
    return best;
}

} // namespace

bool PgToolsPresent() {
    const std::string bin = PgBinDir();
    return !bin.empty() && fs::exists(fs::path(bin) / "initdb") && fs::exists("/usr/bin/psql") &&
           (::geteuid() != 0 || ::getpwnam("postgres") != nullptr);
}

PgCluster::~PgCluster() {
    if (m_bRunning) {
        Stop(true);
    }
    if (!m_strDir.empty()) {
        std::error_code error;
        fs::remove_all(m_strDir, error);
    }
}

bool PgCluster::Run(const std::vector<std::string>& argv, std::string* output) {
    std::vector<std::string> full;
    // initdb and pg_ctl refuse to run as root, so a root process goes through runuser.
    if (m_bAsPostgres) {
        full = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    }
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    // The pointers lead into the strings of full, which must not change until the spawn is done.
    for (std::string& arg : full) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const std::string outputFile = m_strDir + "/command.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Has to follow the open above: stderr then shares the output file, and error texts reach
    // m_strError.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_strError = "cannot start " + full[0];
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream file(outputFile);
    std::stringstream text;
    text << file.rdbuf();
    if (output != nullptr) {
        *output = text.str();
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        m_strError = argv[0] + " failed: " + text.str();
        return false;
    }
    return true;
}

bool PgCluster::Create() {
    m_strBin = PgBinDir();
    if (m_strBin.empty()) {
        m_strError = "no PostgreSQL server binaries under /usr/lib/postgresql";
        return false;
    }
    char pattern[] = "/tmp/kov-pg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        m_strError = "cannot make a temporary folder";
        return false;
    }
    m_strDir = pattern;
    // mkdtemp gives the folder to its maker alone; without the chown the postgres user could not
    // enter it.
    m_bAsPostgres = ::geteuid() == 0;
    if (m_bAsPostgres) {
        const passwd* user = ::getpwnam("postgres");
        if (user == nullptr || ::chown(m_strDir.c_str(), user->pw_uid, user->pw_gid) != 0) {
            m_strError = "cannot hand the folder to the postgres user";
            return false;
        }
    }
    // The socket is in a folder of our own, so any port number names a free socket there.
    std::random_device seed;
    m_nPort = 20000 + static_cast<int>(seed() % 30000);
    if (!Run({m_strBin + "/initdb", "-A", "trust", "-U", "postgres", "-E", "UTF8", "--locale=C",
              "--no-sync", "-D", m_strDir + "/data"})) {
        return false;
    }
    return Start();
}

bool PgCluster::Start() {
    // An empty listen_addresses means no TCP at all, only the socket in the folder given by -k.
    const std::string options = "-k " + m_strDir + " -p " + std::to_string(m_nPort) +
                                " -c listen_addresses= -c fsync=off -c max_connections=60";
    // With -w pg_ctl returns only once the server is ready, or fails after 60 seconds.
    if (!Run({m_strBin + "/pg_ctl", "-D", m_strDir + "/data", "-l", m_strDir + "/server.log", "-w",
              "-t", "60", "-o", options, "start"})) {
        return false;
    }
    m_bRunning = true;
    return true;
}

bool PgCluster::Stop(bool immediate) {
    const bool stopped = Run({m_strBin + "/pg_ctl", "-D", m_strDir + "/data", "-w", "-t", "60",
                              "-m", immediate ? "immediate" : "fast", "stop"});
    // A failed stop leaves the server marked as running, so the destructor tries again.
    m_bRunning = !stopped;
    return stopped;
}

std::string PgCluster::ConnInfo(const std::string& db) const {
    return "host=" + m_strDir + " port=" + std::to_string(m_nPort) + " dbname=" + db +
           " user=postgres";
}

bool PgCluster::Sql(const std::string& db, const std::string& command, std::string* result) {
    std::string output;
    // psql runs as this process's user: trust authentication lets it log in as postgres.
    const bool asPostgres = m_bAsPostgres;
    // Run reads this flag, so it is switched off for the one call and put back whether or not psql
    // succeeds.
    m_bAsPostgres = false;
    const bool ok =
        Run({"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", m_strDir, "-p",
             std::to_string(m_nPort), "-U", "postgres", "-d", db, "-c", command},
            &output);
    m_bAsPostgres = asPostgres;
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    if (result != nullptr) {
        *result = output;
    }
    return ok;
}

// The counter keeps names apart even for equal tags. The tag goes into the SQL unquoted, so it may
// hold only letters, digits and underscores. Empty on failure.
std::string PgCluster::NewDatabase(const std::string& tag) {
    // Unquoted names fold to lower case in SQL, connection strings keep theirs: lower case
    // from the start.
    std::string name = "t" + std::to_string(++m_nDatabases) + "_" + tag;
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!Sql("postgres", "CREATE DATABASE " + name)) {
        return {};
    }
    return name;
}
