// A real X display for the tests that need one: Xvfb on a display number it picks itself
// (a free one), a small window manager (openbox) on it, and xdotool to type and click as
// an operator would. Keyboard focus is the window manager's business, so these tests run
// the station window on the xcb platform there rather than offscreen.
#pragma once

#include <sys/types.h>

#include <string>

namespace xdisplay {

class XSession {
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Starts Xvfb (1920 x 1080 x 24) and, once it serves, openbox; sets DISPLAY. False with
    // a reason in Error() when either does not come up within its bound.
    bool Start();
    // Stops openbox and Xvfb (SIGTERM, then SIGKILL after a bound) and waits for both.
    void Stop();

    const std::string& Display() const { return m_strDisplay; }
    const std::string& Error() const { return m_strError; }

private:
    pid_t m_xvfb = -1;
    pid_t m_windowManager = -1;
    std::string m_strDisplay;
    std::string m_strError;
    std::string m_strReadyFile;
};

// Runs xdotool with the arguments (on DISPLAY); true when it exited with 0.
bool XdoTool(const std::string& arguments);

} // namespace xdisplay
