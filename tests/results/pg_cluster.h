// A throwaway PostgreSQL cluster for tests and benchmarks: initdb and pg_ctl of Debian's
// postgresql package (/usr/lib/postgresql/<version>/bin, or $KOV_PG_BIN), run as the
// postgres user when this process is root, trusting local connections, listening only on a
// Unix socket in its own temporary folder (with a port number of its own for the socket's
// name). Stopped and removed when the object goes.
#pragma once

#include <string>
#include <vector>

class PgCluster {
public:
    PgCluster() = default;
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Makes the cluster and starts it; false with Error() saying why.
    bool Create();
    // Starts it again after Stop (same folder, same port).
    bool Start();
    // immediate: the server dies at once, as on a crash (pg_ctl -m immediate); otherwise
    // a fast shutdown.
    bool Stop(bool immediate = false);
    bool Running() const { return m_bRunning; }

    // A libpq connection string for database db (user postgres).
    std::string ConnInfo(const std::string& db = "postgres") const;
    const std::string& SocketDir() const { return m_strDir; }
    int Port() const { return m_nPort; }
    const std::string& Error() const { return m_strError; }

    // Runs one SQL command with psql; the rows' text (fields joined by '|', rows by '\n').
    bool Sql(const std::string& db, const std::string& command, std::string* result = nullptr);
    // A new empty database; its name.
    std::string NewDatabase(const std::string& tag);

private:
    bool Run(const std::vector<std::string>& argv, std::string* output = nullptr);

    std::string m_strBin;
    std::string m_strDir;
    int m_nPort = 0;
    bool m_bRunning = false;
    bool m_bAsPostgres = false;
    int m_nDatabases = 0;
    std::string m_strError;
};

// True when the postgres user's tools are there (tests skip without them).
bool PgToolsPresent();
