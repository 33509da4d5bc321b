// kovref: reference files learned from the runs of good panels, and checked with the
// station's own readers.
#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "app/kovref/kovref.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<KovrefOptions> options = ParseKovrefOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "kovref: %s\n%s", error.c_str(), KovrefUsage());
        return kKovrefUsage;
    }
    // Qt SQL finds its drivers through the application object.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    return RunKovref(*options, stdout, stderr);
}
