#include "app/kovline/sockets_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

namespace {

constexpr std::size_t kLargestFile = 64 * 1024;

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

bool IsSocketKey(const std::string& key) {
    // [S1] .. [S99]: the socket's name is what the brackets hold.
    if (key.size() < 4 || key[1] != 'S') {
        return false;
    }
    return std::all_of(key.begin() + 2, key.end() - 1,
                       [](char c) { return c >= '0' && c <= '9'; }) &&
           key.size() <= 5;
}

} // namespace

std::optional<SocketsFile> ParseSocketsFile(std::string_view content,
                                            const std::filesystem::path& lineFolder,
                                            std::string& error) {
    if (content.find('\0') != std::string_view::npos) {
        error = "holds a NUL byte";
        return std::nullopt;
    }
    SocketsFile file;
    std::set<std::string> names;
    std::set<std::string> instances;
    std::set<std::filesystem::path> folders;
    bool sawEnd = false;
    int number = 0;
    std::size_t at = 0;
    while (at < content.size() && !sawEnd) {
        const std::size_t end = std::min(content.find('\n', at), content.size());
        std::string_view line = content.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string trimmed = Trimmed(line);
        if (trimmed.empty() || trimmed[0] == '-') {
            continue;
        }
        if (trimmed == "END") {
            sawEnd = true;
            break;
        }
        const std::string where = "line " + std::to_string(number);
        const std::size_t close = trimmed.find("]=");
        if (trimmed[0] != '[' || close == std::string::npos) {
            error = where + " is not a [KEY]=value line";
            return std::nullopt;
        }
        const std::string key = trimmed.substr(0, close + 1);
        const std::string value = Trimmed(std::string_view(trimmed).substr(close + 2));
        if (key == "[AUTOSTART]") {
            if (value != "0" && value != "1") {
                error = where + ": [AUTOSTART] is 0 or 1";
                return std::nullopt;
            }
            file.bAutoStart = value == "1";
            continue;
        }
        if (!IsSocketKey(key)) {
            error = where + ": unknown key " + key;
            return std::nullopt;
        }
        const std::size_t blank = value.find_first_of(" \t");
        const std::string instance = value.substr(0, blank);
        const std::string folderText =
            blank == std::string::npos ? std::string() : Trimmed(value.substr(blank));
        if (instance.empty() || folderText.empty()) {
            error = where + ": " + key + " needs a port and a folder";
            return std::nullopt;
        }
        LineSocket socket;
        socket.strName = key.substr(1, key.size() - 2);
        socket.strInstance = instance;
        const std::filesystem::path folder(folderText);
        socket.folder = (folder.is_absolute() ? folder : lineFolder / folder).lexically_normal();
        std::string upper = instance;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (!names.insert(socket.strName).second) {
            error = where + " names " + key + " a second time";
            return std::nullopt;
        }
        if (!instances.insert(upper).second) {
            error = where + ": port " + instance + " is another socket's too";
            return std::nullopt;
        }
        if (!folders.insert(socket.folder).second) {
            error = where + ": folder " + socket.folder.string() + " is another socket's too";
            return std::nullopt;
        }
        file.vecSockets.push_back(std::move(socket));
    }
    if (!sawEnd) {
        error = "no END line";
        return std::nullopt;
    }
    if (file.vecSockets.empty()) {
        error = "lists no socket";
        return std::nullopt;
    }
    return file;
}

std::optional<SocketsFile> ReadSocketsFile(const std::filesystem::path& path, std::string& error) {
    std::error_code fsError;
    if (!std::filesystem::is_regular_file(path, fsError)) {
        error = path.string() + ": not a file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string content(kLargestFile + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        error = path.string() + ": cannot be read";
        return std::nullopt;
    }
    if (content.size() > kLargestFile) {
        error = path.string() + ": larger than 64 KiB";
        return std::nullopt;
    }
    const std::filesystem::path absolute = std::filesystem::absolute(path, fsError);
    std::filesystem::path lineFolder = absolute.parent_path();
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
