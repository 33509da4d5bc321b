// kovsim's scenario files: any text. A scenario that is accepted must be one the
// simulator can serve: every frame model read for every mode, twice (reads alternate for
// unstable nodes), each frame exactly X x Y values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "panel_model.h"
#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kovsim::Scenario scenario;
    std::string error;
    if (!kovsim::ParseScenario(text, scenario, error)) {
        if (error.empty()) {
            std::fprintf(stderr, "scenario refused without a reason\n");
            std::abort();
        }
        return 0;
    }
    if (scenario.nX < 0 || scenario.nY < 0 ||
        static_cast<long long>(scenario.nX) * scenario.nY > kovsim::kMaxNodes) {
        std::fprintf(stderr, "panel %d x %d accepted\n", scenario.nX, scenario.nY);
        std::abort();
    }
    kovsim::PanelModel model(scenario);
    const std::size_t nodes =
        static_cast<std::size_t>(scenario.nX) * static_cast<std::size_t>(scenario.nY);
    for (const char* mode : {"single", "diff", "tdm", "single3"}) {
        for (int read = 0; read < 2; ++read) {
            model.BeginRead(mode);
            if (model.NextFrame(mode).size() != nodes) {
                std::abort();
            }
        }
    }
    return 0;
}
