// The window tests run on Qt's offscreen platform with one 1920 x 1080 screen, the
// station PC's, so that the window places and lays itself out as it does on the line.
#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/window/kov_auto_tool_app.h"

int main(int argc, char** argv) {
    const char* source = std::getenv("KOV_SOURCE_DIR");
    const std::string screens =
        std::string(source != nullptr && *source != '\0' ? source : KOV_TEST_SOURCE_DIR) +
        "/tests/window/data/screen_1920x1080.json";
    const std::string platform = "offscreen:configfile=" + screens;
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    QApplication app(argc, argv);
    QApplication::setFont(CKovAutoToolApp::StationDefaultFont());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
