// The virtual bus: simulated HID devices serving the wire protocol of vbus_wire.h on
// Unix-domain stream sockets in one folder.
#pragma once

#include <optional>
#include <string>

namespace devgate {

// The socket folder: $DEVGATE_SIM_DIR, else $XDG_RUNTIME_DIR/devgate, else
// /tmp/devgate-<uid>; missing levels are made with mode 0700. Nothing when the folder
// cannot be made, is not a real folder, belongs to another user or is writable by others.
std::optional<std::string> VirtualBusFolder();

} // namespace devgate
