#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QSerialPortInfo>

#include "link/serial/serial_bridge.h"

namespace {

namespace fs = std::filesystem;

std::mutex portListMutex; //!< Protects portList
std::vector<SerialPortEntry> portList;

// The number at the end of a name, -1 when it does not end in a digit.
int TrailingNumber(const std::string& name) {
    std::size_t start = name.size();
    while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1])))
        --start;
    // More than six digits also give -1, which keeps atoi well inside int; "ttyUSB12" gives 12.
    if (start == name.size() || name.size() - start > 6)
        return -1;
    return std::atoi(name.c_str() + start);
}

// Which of two system ports with one number keeps it: USB adapters (where dongles are)
// first, then CDC-ACM, then any other name; then by name.
int NameRank(const std::string& name) {
    if (name.rfind("ttyUSB", 0) == 0)
        return 0;
    if (name.rfind("ttyACM", 0) == 0)
        return 1;
    return 2;
}

struct SystemPort {
    std::string strName;
    std::string strDevice;
    bool bUsb = false;
};

// Whether the tty of that name hangs off a USB device in udev (a USB serial adapter or a
// CDC-ACM device), as a bridge dongle does; built-in UARTs have no USB parent.
bool HasUsbParent(const std::string& name) {
    udev* context = udev_new();
    if (context == nullptr)
        return false;
    bool usb = false;
    if (udev_device* tty = udev_device_new_from_subsystem_sysname(context, "tty", name.c_str())) {
        // The parent belongs to the tty; only the tty is unreferenced.
        usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", nullptr) != nullptr;
        udev_device_unref(tty);
    }
    udev_unref(context);
    return usb;
}

std::vector<SystemPort> SystemPorts() {
    std::vector<SystemPort> ports;
    // Qt leaves out the ttyS entries without a UART behind them.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const std::string name = info.portName().toStdString();
        ports.push_back({name, info.systemLocation().toStdString(), HasUsbParent(name)});
    }
    return ports;
}

// COM<N> links of the folder, by N.
std::map<int, std::string> SerialLinks() {
    std::map<int, std::string> links;
    const std::string folder = SerialLinkFolder();
    if (folder.empty())
        return links;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        if (!IsSerialLinkPath(path))
            continue;
        // Only a link to a character device (a pty slave) is a serial device.
        struct stat target {};
        // stat follows the link, so one whose target is gone fails here and is dropped.
        if (::stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode))
            continue;
        links[TrailingNumber(entry.path().filename().string())] = path;
    }
    return links;
}

} // namespace

// The first variable that is set and not empty decides; if its folder is refused below, the next
// choice is not tried.
std::string SerialLinkFolder() {
    std::string folder;
    if (const char* dir = std::getenv("DEVGATE_SIM_DIR"); dir && *dir) {
        folder = dir;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        folder = std::string(runtime) + "/devgate";
    } else {
        folder = "/tmp/devgate-" + std::to_string(::geteuid());
    }
    // A trailing slash would make lstat follow a symlink; a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::error_code error;
    folder = fs::absolute(folder, error).lexically_normal().string();
    if (error)
        return {};
    // The folder must belong to the effective user and not be writable by group or others: mode
    // 0755 passes, 0775 does not. An empty result makes SerialLinks return no links.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    return folder;
}

// Judges the name alone, without touching the disk: COM and one to six digits, the limit
// TrailingNumber has too, so an accepted name never yields -1.
bool IsSerialLinkPath(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    if (name.size() < 4 || name.size() > 9 || name.compare(0, 3, "COM") != 0)
        return false;
    return std::all_of(name.begin() + 3, name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::vector<int> FindSerialPorts() {
    const std::map<int, std::string> links = SerialLinks();

    std::map<int, SystemPort> system;
    for (SystemPort& port : SystemPorts()) {
        const int number = TrailingNumber(port.strName);
        if (number < 0 || links.count(number) != 0)
            continue;
        auto found = system.find(number);
        if (found == system.end() ||
            std::make_pair(NameRank(port.strName), port.strName) <
                std::make_pair(NameRank(found->second.strName), found->second.strName))
            system[number] = std::move(port);
    }

    std::vector<SerialPortEntry> list;
    for (const auto& [number, port] : system)
        list.push_back({number, port.strDevice, port.bUsb});
    for (const auto& [number, path] : links)
        list.push_back({number, path, true});

    std::vector<int> numbers;
    for (const SerialPortEntry& entry : list)
        numbers.push_back(entry.nPort);
    std::lock_guard lock(portListMutex);
    portList = std::move(list);
    return numbers;
}

std::vector<SerialPortEntry> SerialPortList() {
    std::lock_guard lock(portListMutex);
    return portList;
}

std::string SerialDeviceForPort(int port) {
    // Must come before the lock, since FindSerialPorts takes the same non-recursive mutex.
    FindSerialPorts();
    std::lock_guard lock(portListMutex);
    for (const SerialPortEntry& entry : portList) {
        if (entry.nPort == port)
            return entry.strDevice;
    }
    return {};
}
