/*
 * Serves one HTML page from memory: request handlers copy the stored page under a mutex while one
 * worker thread renews it from the results store. Start makes the first page on the calling
 * thread, sets the routes, listens and launches the worker last, so a page exists before a request
 * can arrive. The worker compares change tokens and calls Compute, which swaps in a finished page;
 * a failed read leaves the old one. The destructor stops and joins the worker. ServeKovreport runs
 * this in a Qt event loop that a signal handler ends through a pipe.
 */
#include "results/server/report_server.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QSocketNotifier>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "results/results_reader.h"
#include "results/yield_report.h"

namespace {

constexpr std::chrono::seconds kLookEvery{1};
constexpr std::chrono::seconds kRecomputeAtLeast{60};

// The page carries the same policy in a meta tag, and a browser enforces both, so a change must be
// made in both places.
const QByteArray kCsp = "default-src 'none'; style-src 'unsafe-inline'";

QHttpServerResponse PlainResponse(const char* text, QHttpServerResponse::StatusCode code) {
    QHttpServerResponse response(QByteArrayLiteral("text/plain; charset=utf-8"), QByteArray(text),
                                 code);
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    return response;
}

} // namespace

// Held by pointer, so its address stays fixed while the worker refers to it. The worker reads
// options and strSource without the mutex; they must not change once it runs.
struct ReportServer::State {
    KovreportOptions options;
    QHttpServer http;
    quint16 nPort = 0;
    std::string strSource;

    mutable std::mutex mutex; //!< Protects page, stop
    std::condition_variable wake;
    QByteArray page;
    bool bStop = false;
    std::thread worker;

    // Reads the store and makes the page; the reader belongs to the calling thread.
    bool Compute(ResultsReader& reader, std::string& error) {
        YieldSummary summary;
        ReportScope scope;
        scope.nRefreshSeconds = kServeRefreshSeconds;
        if (!ComputeReport(options, reader, true, summary, scope, error)) {
            return false;
        }
        scope.strSource = strSource;
        const std::string html = FormatHtmlReport(summary, scope);
        // Locked for the swap alone: the queries and the formatting run before it, so requests
        // keep getting the previous page meanwhile.
        std::lock_guard lock(mutex);
        page = QByteArray(html.data(), static_cast<qsizetype>(html.size()));
        return true;
    }

    void Work() {
        std::string error;
        // The worker's opens write the source name here; the page keeps the name Start put into
        // strSource.
        std::string source;
        std::unique_ptr<ResultsReader> reader = OpenReportStore(options, source, error);
        // Empty: the first look computes the page again, so that a run that joined since the
        // first page was made is never missed.
        std::string token;
        auto computed = std::chrono::steady_clock::now();
        while (true) {
            {
                // The wait releases the mutex and ends early once bStop is set. The block gives
                // the mutex back before the store is read. The flag is looked at only here, so a
                // stop during a compute takes effect after it.
                std::unique_lock lock(mutex);
                if (wake.wait_for(lock, kLookEvery, [this] { return bStop; })) {
                    return;
                }
            }
            if (!reader) {
                // The store was there a moment ago: try again at the next look.
                reader = OpenReportStore(options, source, error);
                continue;
            }
            std::string now;
            if (!reader->ChangeToken(now, error)) {
                // A store busy or a server away for a moment: the last page stays, and the
                // connection is made again at the next look.
                reader.reset();
                continue;
            }
            const auto at = std::chrono::steady_clock::now();
            if (now == token && at - computed < kRecomputeAtLeast) {
                continue;
            }
            if (Compute(*reader, error)) {
                // The token was read before the compute, so a run that joined during it shows as a
                // change at the next look. After a failure token and time stay as they were, which
                // makes the next look try again.
                token = now;
                computed = at;
            }
        }
    }
};

ReportServer::ReportServer(KovreportOptions options) : m_state(std::make_unique<State>()) {
    m_state->options = std::move(options);
}

// The flag is set under the mutex so that the worker cannot miss it between its test and its
// sleep. The join must come before m_state is freed; no thread is joinable when Start failed
// early.
ReportServer::~ReportServer() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->bStop = true;
    }
    m_state->wake.notify_all();
    if (m_state->worker.joinable()) {
        m_state->worker.join();
    }
}

bool ReportServer::Start(std::string& error) {
    State& s = *m_state;
    // The first page is made here; then the worker opens its own connection.
    {
        std::unique_ptr<ResultsReader> reader = OpenReportStore(s.options, s.strSource, error);
        if (!reader) {
            error = "cannot open the results store: " + error;
            return false;
        }
        if (!s.Compute(*reader, error)) {
            return false;
        }
    }
    // The method is tested before the path, so a POST to an unknown name gets 405 and not 404;
    // HEAD is refused too. The root route passes an empty path.
    const auto answer = [this](const QString& path, const QHttpServerRequest& request) {
        if (request.method() != QHttpServerRequest::Method::Get) {
            QHttpServerResponse refused = PlainResponse(
                "only GET is served\n", QHttpServerResponse::StatusCode::MethodNotAllowed);
            refused.setHeader("Allow", "GET");
            return refused;
        }
        if (!path.isEmpty() && path != QLatin1String("index.html")) {
            return PlainResponse("not here\n", QHttpServerResponse::StatusCode::NotFound);
        }
        QHttpServerResponse response(QByteArrayLiteral("text/html; charset=utf-8"), Page());
        response.setHeader("Cache-Control", "no-store");
        response.setHeader("X-Content-Type-Options", "nosniff");
        response.setHeader("Content-Security-Policy", kCsp);
        return response;
    };
    s.http.route(
        "/", [answer](const QHttpServerRequest& request) { return answer(QString(), request); });
    // The placeholder takes one path segment without its slash, so "/index.html" arrives as
    // "index.html".
    s.http.route("/<arg>", [answer](const QString& path, const QHttpServerRequest& request) {
        return answer(path, request);
    });
    // Any other path, and any method on it: nothing is there.
    s.http.setMissingHandler([](const QHttpServerRequest& request,
                                QHttpServerResponder&& responder) {
        const bool get = request.method() == QHttpServerRequest::Method::Get;
        const QByteArray body = get ? QByteArray("not here\n") : QByteArray("only GET is served\n");
        const auto code = get ? QHttpServerResponder::StatusCode::NotFound
                              : QHttpServerResponder::StatusCode::MethodNotAllowed;
        responder.write(body,
                        {{"Content-Type", "text/plain; charset=utf-8"},
                         {"Cache-Control", "no-store"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Allow", "GET"}},
                        code);
    });
    const QHostAddress address(QString::fromStdString(
        s.options.strServeAddress.empty() ? std::string("127.0.0.1") : s.options.strServeAddress));
    // Only numeric addresses parse; a host name is not looked up and ends here.
    if (address.isNull()) {
        error = "not an address to listen on: " + s.options.strServeAddress;
        return false;
    }
    // The result is the port in use, which matters when 0 was asked for.
    s.nPort = s.http.listen(address, static_cast<quint16>(s.options.nServePort));
    if (s.nPort == 0) {
        error = "cannot listen on " + s.options.strServeAddress + ":" +
                std::to_string(s.options.nServePort);
        return false;
    }
    // The worker opens its own connection: Qt SQL connections belong to the thread that made
    // them.
    s.worker = std::thread([&s] { s.Work(); });
    return true;
}

quint16 ReportServer::Port() const {
    return m_state->nPort;
}

// QByteArray shares its data, so the copy is cheap under the lock and stays valid after Compute
// replaces the page.
QByteArray ReportServer::Page() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->page;
}

namespace {

int signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions: write is one, quitting the Qt loop
// is not. The pipe does not block, so a full one cannot hang the handler.
void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int ServeKovreport(const KovreportOptions& options, std::FILE* out, std::FILE* err) {
    ReportServer server(options);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(err, "kovreport: %s\n", error.c_str());
        // The exit code follows from how Start's message begins; rewording "cannot listen" or "not
        // an address" there changes the code returned here.
        return error.rfind("cannot listen", 0) == 0 || error.rfind("not an address", 0) == 0
                   ? kKovreportWriteFailed
                   : kKovreportNoStore;
    }
    // An IPv6 address needs brackets in a URL: "::1" is shown as "[::1]".
    const std::string shown = options.strServeAddress.find(':') != std::string::npos
                                  ? "[" + options.strServeAddress + "]"
                                  : options.strServeAddress;
    std::fprintf(out, "serving http://%s:%u/\n", shown.c_str(), unsigned(server.Port()));
    std::fflush(out);
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(err, "kovreport: cannot watch for the stop signal\n");
        return kKovreportNoStore;
    }
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Needs the caller's QCoreApplication. The pipe and the notifier are ready before the handlers
    // are installed, so a caught signal always has a reader.
    QCoreApplication::exec();
    return kKovreportOk;
}
