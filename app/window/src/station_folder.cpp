/*
 * Settles which folder the station works from, trying in turn the program's own folder, a station
 * folder already in the user's data directory, a copy of the template and an empty new folder. A
 * failure that stops the start comes back as text in strError. SeedFrom is reached only when no
 * station folder was found and a template was, so an existing station's files are left alone.
 */
#include "app/window/station_folder.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Copies the template beside the target first and renames it into place, so a start that is
// cut short never leaves a half-seeded station folder that later starts would take as whole.
bool SeedFrom(const fs::path& templateFolder, const fs::path& station, std::string& error) {
    std::error_code ec;
    fs::create_directories(station.parent_path(), ec);
    if (ec) {
        error = "cannot create " + station.parent_path().string() + ": " + ec.message();
        return false;
    }
    // The process id keeps two windows' copies apart: process 4711 fills station.seeding-4711. As
    // a sibling of the target, the copy can be renamed in one step within the same file system.
    const fs::path partial =
        station.parent_path() / (station.filename().string() + ".seeding-" +
                                 std::to_string(static_cast<long long>(::getpid())));
    fs::remove_all(partial, ec);
    fs::copy(templateFolder, partial, fs::copy_options::recursive, ec);
    if (!ec) {
        fs::rename(partial, station, ec);
    }
    // A separate code, so that the check and the clean-up leave the reason in ec for the message.
    std::error_code ignored;
    // Renaming onto a non-empty folder fails, so of two windows seeding at once the later one
    // drops its copy and uses the folder already there.
    if (ec && fs::is_directory(station, ignored)) {
        // Another window seeded it first.
        fs::remove_all(partial, ignored);
        return true;
    }
    if (ec) {
        error = "cannot seed " + station.string() + " from " + templateFolder.string() + ": " +
                ec.message();
        fs::remove_all(partial, ignored);
        return false;
    }
    return true;
}

} // namespace

StationFolderChoice ChooseStationFolder(const std::string& programFolder,
                                        const std::string& templateFolder, const char* xdgDataHome,
                                        const char* home) {
    StationFolderChoice choice;
    std::error_code ec;
    if (fs::is_directory(fs::path(programFolder) / "Configs", ec)) {
        choice.strFolder = programFolder;
        return choice;
    }
    fs::path dataHome;
    // An empty value is not absolute either, so it counts as unset.
    if (xdgDataHome != nullptr && fs::path(xdgDataHome).is_absolute()) {
        dataHome = xdgDataHome;
    } else if (home != nullptr && fs::path(home).is_absolute()) {
        dataHome = fs::path(home) / ".local" / "share";
    } else {
        choice.strError = "no Configs/ beside the program and neither XDG_DATA_HOME nor HOME "
                          "names a folder for the station; start it with --dir DIR";
        return choice;
    }
    const fs::path station = dataHome / "kovautotool" / "station";
    choice.strFolder = station.string();
    choice.bOwnFolder = true;
    if (fs::exists(station, ec)) {
        if (!fs::is_directory(station, ec)) {
            choice.strError = station.string() + " is not a folder";
            return choice;
        }
        choice.strNote = "station folder " + station.string();
        return choice;
    }
    if (!fs::is_directory(templateFolder, ec)) {
        fs::create_directories(station, ec);
        if (ec) {
            choice.strError = "cannot create " + station.string() + ": " + ec.message();
            return choice;
        }
        choice.strNote = "station folder " + station.string() + " (new; no template at " +
                         templateFolder + ", the station writes its default files)";
        return choice;
    }
    std::string error;
    if (!SeedFrom(templateFolder, station, error)) {
        choice.strError = error;
        return choice;
    }
    choice.strNote =
        "station folder " + station.string() + " (new, seeded from " + templateFolder + ")";
    return choice;
}

// For /usr/bin this gives /usr/share/kovautotool/station. The folder must come without a trailing
// slash: the parent of /usr/bin/ is /usr/bin.
std::string PackagedTemplateFolder(const std::string& programFolder) {
    return (fs::path(programFolder).parent_path() / "share" / "kovautotool" / "station")
        .lexically_normal()
        .string();
}
