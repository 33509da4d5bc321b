/*
 * Reads the list of a line's sockets, each with a port and a folder, and refuses the list at its
 * first fault. ReadSocketsFile loads the file with a size limit, works out the folder that
 * relative paths start from and passes the text to ParseSocketsFile. That walks the key lines and
 * has TakeSocketLine check each one against the sockets already taken. Parsing works on text
 * alone; whether the folders exist is checked afterwards, on the finished list. Failures come back
 * as nullopt with the reason in error.
 */
#include "app/kovline/sockets_file.h"

#include "config/key_lines.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

namespace {

constexpr std::size_t kLargestFile = 64 * 1024;

// The length of 4 or 5 leaves room for one or two digits between the S and the last character. The
// lower bound is tested first, so that key[1] and the iterator range are valid for short keys.
bool IsSocketKey(const std::string& key) {
    // [S1] .. [S99]: the socket's name is what the brackets hold.
    if (key.size() < 4 || key[1] != 'S') {
        return false;
    }
    return std::all_of(key.begin() + 2, key.end() - 1,
                       [](char c) { return c >= '0' && c <= '9'; }) &&
           key.size() <= 5;
}

// The file as read so far, with what each socket must not share with another.
struct SocketsReading {
    SocketsFile file;
    std::set<std::string> names;
    std::set<std::string> instances; // upper case
    std::set<std::filesystem::path> folders;
};

// Takes one key line into reading; what is wrong with the line, or empty.
std::string TakeSocketLine(const KeyLine& line, const std::filesystem::path& lineFolder,
                           SocketsReading& reading) {
    const std::string where = "line " + std::to_string(line.nNumber);
    const std::string& key = line.strKey;
    const std::string& value = line.strValue;
    if (key == "[AUTOSTART]") {
        if (value != "0" && value != "1") {
            return where + ": [AUTOSTART] is 0 or 1";
        }
        reading.file.bAutoStart = value == "1";
        return {};
    }
    if (!IsSocketKey(key)) {
        return where + ": unknown key " + key;
    }
    // Only the first blank splits the value, so a folder may hold blanks itself: "COM3 My Line/S1"
    // gives port COM3 and folder "My Line/S1".
    const std::size_t blank = value.find_first_of(" \t");
    const std::string instance = value.substr(0, blank);
    // Without a blank there is no folder, and substr would throw if it were given npos.
    const std::string folderText =
        blank == std::string::npos ? std::string() : TrimBlanks(value.substr(blank));
    if (instance.empty() || folderText.empty()) {
        return where + ": " + key + " needs a port and a folder";
    }
    LineSocket socket;
    socket.strName = key.substr(1, key.size() - 2);
    socket.strInstance = instance;
    const std::filesystem::path folder(folderText);
    // Normalized so that two spellings of one folder, such as "a/../S1" and "S1", meet as
    // duplicates in the set. This works on the text only and does not follow symbolic links.
    socket.folder = (folder.is_absolute() ? folder : lineFolder / folder).lexically_normal();
    // Ports are compared without regard to case, so "com3" and "COM3" clash, while strInstance
    // keeps the spelling of the file. The lambda takes unsigned char because toupper is undefined
    // for negative values.
    std::string upper = instance;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The three inserts both test and record. A clash on port or folder leaves the earlier entries
    // in the sets, so reading is of no use after a failure and the caller has to drop it.
    if (!reading.names.insert(socket.strName).second) {
        return where + " names " + key + " a second time";
    }
    if (!reading.instances.insert(upper).second) {
        return where + ": port " + instance + " is another socket's too";
    }
    if (!reading.folders.insert(socket.folder).second) {
        return where + ": folder " + socket.folder.string() + " is another socket's too";
    }
    reading.file.vecSockets.push_back(std::move(socket));
    return {};
}

} // namespace

std::optional<SocketsFile> ParseSocketsFile(std::string_view content,
                                            const std::filesystem::path& lineFolder,
                                            std::string& error) {
    if (content.find('\0') != std::string_view::npos) {
        error = "holds a NUL byte";
        return std::nullopt;
    }
    SocketsReading reading;
    std::string failure;
    // The lambda returns false at the first bad line, and failure then holds that line's reason
    // for the bStopped branch.
    const KeyLinesWalk walk = WalkKeyLines(content, [&](const KeyLine& line) {
        failure = TakeSocketLine(line, lineFolder, reading);
        return failure.empty();
    });
    if (walk.bStopped) {
        error = failure;
        return std::nullopt;
    }
    if (!walk.strBadLine.empty()) {
        error = walk.strBadLine;
        return std::nullopt;
    }
    if (!walk.bEndSeen) {
        error = "no END line";
        return std::nullopt;
    }
    // A file with nothing but [AUTOSTART] ends here.
    if (reading.file.vecSockets.empty()) {
        error = "lists no socket";
        return std::nullopt;
    }
    // The move is needed because a member of a local is not moved implicitly; without it the list
    // would be copied.
    return std::move(reading.file);
}

std::optional<SocketsFile> ReadSocketsFile(const std::filesystem::path& path, std::string& error) {
    std::error_code fsError;
    if (!std::filesystem::is_regular_file(path, fsError)) {
        error = path.string() + ": not a file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    // One byte more than the limit is asked for, so an oversized file shows itself without being
    // read whole: 65536 bytes pass, a 65537th is refused.
    std::string content(kLargestFile + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    // A file shorter than the buffer sets eof and fail but not bad, so only a real read error is
    // caught here.
    if (in.bad()) {
        error = path.string() + ": cannot be read";
        return std::nullopt;
    }
    if (content.size() > kLargestFile) {
        error = path.string() + ": larger than 64 KiB";
        return std::nullopt;
    }
    // Made absolute first, since a bare file name has an empty parent path.
    const std::filesystem::path absolute = std::filesystem::absolute(path, fsError);
    std::filesystem::path lineFolder = absolute.parent_path();
    // A file in a Configs folder counts from the folder above: with /line/Configs/list.txt, the
    // folder "S1" means /line/S1.
    if (lineFolder.filename() == "Configs") {
        lineFolder = lineFolder.parent_path();
    }
    std::optional<SocketsFile> file = ParseSocketsFile(content, lineFolder, error);
    if (!file) {
        error = path.string() + ": " + error;
        return std::nullopt;
    }
    for (const LineSocket& socket : file->vecSockets) {
        if (!std::filesystem::is_directory(socket.folder, fsError)) {
            error = path.string() + ": " + socket.strName + "'s folder " + socket.folder.string() +
                    " is not there";
            return std::nullopt;
        }
    }
    return file;
}
