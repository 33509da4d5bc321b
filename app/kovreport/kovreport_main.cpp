// kovreport: the line's figures from a station's local results store or the line database.
#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "results/kovreport.h"
#include "results/server/report_server.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<KovreportOptions> options = ParseKovreportOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "kovreport: %s\n%s", error.c_str(), KovreportUsage());
        return kKovreportUsage;
    }
    if (options->bHelp) {
        std::printf("%s", KovreportUsage());
        return kKovreportOk;
    }
    // Qt SQL finds its drivers through the application object.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    if (options->strServe) {
        return ServeKovreport(*options, stdout, stderr);
    }
    return RunKovreport(*options, stdout, stderr);
}
