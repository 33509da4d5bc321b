// Configs/Line.ini (any bytes, through libpq's connection-string parser) and the times the
// results stores keep. Promises: the line database is on only with the options of the whole
// connection string it names, without a password; a station always has a name; a time text
// that reads as a time prints back to a text that reads as the same time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "results/iso_time.h"
#include "results/line_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const LineConfig config = ParseLineConfig(text);
    if (config.strStation.empty()) {
        std::fprintf(stderr, "a station without a name\n");
        std::abort();
    }
    if (config.bLineDb) {
        ConnOptions again;
        std::string error;
        if (HasPassword(config.connOptions) ||
            config.strResultsDb.find('\0') != std::string::npos ||
            !ParseConnInfo(config.strResultsDb, again, error) || again != config.connOptions) {
            std::fprintf(stderr, "line database on without the connection string it names\n");
            std::abort();
        }
    }
    if (!config.bLineDb && !config.connOptions.empty()) {
        std::fprintf(stderr, "options kept for a line database that is off\n");
        std::abort();
    }
    if (const auto ms = ParseIsoUtc(text)) {
        if (ParseIsoUtc(IsoUtcText(*ms)) != ms) {
            std::fprintf(stderr, "a time that does not read back\n");
            std::abort();
        }
    }
    (void)ParseCalendarDate(text);
    return 0;
}
