// The station window on a real X display: Xvfb and openbox started here, on a display
// number of their own, the window on Qt's xcb platform, the keyboard and the mouse driven
// with xdotool. Listing the tests (gtest_discover_tests) needs no display.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/window/kov_auto_tool_app.h"
#include "x_session.h"

// Qt's xcb platform brings in libdbus, which keeps an allocation for the life of the
// process; the leak checker of the sanitizer build is told to leave it alone.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    xdisplay::XSession session;
    if (!session.Start()) {
        std::fprintf(stderr, "xdisplay tests: %s\n", session.Error().c_str());
        return 1;
    }
    std::fprintf(stderr, "xdisplay tests: Xvfb and openbox on %s\n", session.Display().c_str());
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 1;
    {
        QApplication app(argc, argv);
        QApplication::setFont(CKovAutoToolApp::StationDefaultFont());
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    session.Stop();
    return result;
}
