// C++ programs' side of Devgate's window: a DG_WindowSink whose two functions are virtual
// functions of the object, so that a class derives from it and passes `this` where the
// exports take a DG_WindowSink*. Header only; the library's exports stay plain C.
#pragma once

#include <cstdint>

#include "devgate/devgate.h"

namespace devgate {

class WindowSink : public DG_WindowSink {
public:
    WindowSink() : DG_WindowSink{this, &IsWindowOf, &PostMessageTo} {}
    virtual ~WindowSink() = default;
    // The library holds the address: a copy would answer for the original.
    WindowSink(const WindowSink&) = delete;
    WindowSink& operator=(const WindowSink&) = delete;

    virtual bool IsWindow() const = 0;
    // Safe from any thread, never blocking. The texts and records of the message belong to
    // the receiver (DG_FreeMessageParameter).
    virtual void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;

private:
    static int IsWindowOf(void* context) {
        return static_cast<const WindowSink*>(context)->IsWindow() ? 1 : 0;
    }
    static void PostMessageTo(void* context, unsigned message, std::uintptr_t wParam,
                              std::intptr_t lParam) {
        static_cast<WindowSink*>(context)->PostMessage(message, wParam, lParam);
    }
};

} // namespace devgate
