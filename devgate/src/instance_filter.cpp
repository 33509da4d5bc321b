#include "instance_filter.h"

#include "bus/bus.h"
#include "library_state.h"

#include <cctype>
#include <mutex>
#include <optional>
#include <string_view>

namespace devgate {

namespace {

// Its own lock: the notification thread reads the filter for every notice and must never
// wait for an exchange.
std::mutex& FilterMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& Filter() {
    static std::optional<std::string> filter;
    return filter;
}

// The instance text of an interface path as InterfacePath builds it:
// \\?\HID#<hardware>&MI_nn#<instance>&0000#{guid}. The instance text holds no '#' (it is
// replaced when the text is made), so it is the third field.
std::optional<std::string> InstanceOfInterfacePath(std::string_view path) {
    constexpr std::string_view kPrefix = "\\\\?\\HID#";
    constexpr std::string_view kSuffix = "&0000";
    if (path.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    const std::size_t first = path.find('#', kPrefix.size());
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t second = path.find('#', first + 1);
    std::string_view field = path.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    if (field.size() >= kSuffix.size() && field.substr(field.size() - kSuffix.size()) == kSuffix)
        field.remove_suffix(kSuffix.size());
    return std::string(field);
}

} // namespace

bool InstanceVisible(const std::string& instanceId) {
    std::lock_guard<std::mutex> lock(FilterMutex());
    return !Filter() || *Filter() == instanceId;
}

bool NoticeVisible(const std::string& path) {
    const std::optional<std::string> instance = InstanceOfInterfacePath(path);
    return !instance || InstanceVisible(*instance);
}

} // namespace devgate

DEVGATE_API void DG_SetInstanceFilter(const char* instance) {
    std::string text = instance ? instance : "";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.erase(text.begin());
    std::lock_guard<std::mutex> lock(devgate::FilterMutex());
    if (text.empty())
        devgate::Filter().reset();
    else
        devgate::Filter() = devgate::InstanceText(text);
}
