// The instance filter of DG_SetInstanceFilter: a station bound to one physical port sees only
// the controller on that port, on every bus, in listings, opens and device-change notices.
#pragma once

#include <string>

namespace devgate {

// True when no filter is set or instanceId is the filter's instance text.
bool InstanceVisible(const std::string& instanceId);
// True when a device-change notice's path may be posted: a serial link's or adapter's path
// (no HID interface path) always, a HID interface path when its instance text is visible.
bool NoticeVisible(const std::string& path);

} // namespace devgate
