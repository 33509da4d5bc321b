// kovreport --serve: the report's HTML page served live over HTTP (Qt HTTP Server), read-only.
// GET of "/" (or "/index.html") gives the page; every other method is refused (405) and every
// other path is not there (404), so nothing can be changed or fetched through it. A worker
// thread keeps the page: it looks at the store every second and computes the page again when
// a run joined or left it (and at least once a minute, for the page's clock); the page
// reloads itself every 10 s.
#pragma once

#include <QString>

#include <chrono>
#include <cstdio>
#include <memory>

#include "results/kovreport.h"

inline constexpr int kServeRefreshSeconds = 10;

class ReportServer {
public:
    explicit ReportServer(KovreportOptions options);
    ~ReportServer();
    ReportServer(const ReportServer&) = delete;
    ReportServer& operator=(const ReportServer&) = delete;

    // Computes the first page (false with the reason when the store cannot be read) and
    // listens on the options' address and port (0: any free one); false with the reason.
    bool Start(std::string& error);
    quint16 Port() const;
    // The page as it is served now.
    QByteArray Page() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Runs the server until SIGINT or SIGTERM: prints "serving http://ADDR:PORT/" on out.
// Returns kovreport's exit code.
int ServeKovreport(const KovreportOptions& options, std::FILE* out, std::FILE* err);
