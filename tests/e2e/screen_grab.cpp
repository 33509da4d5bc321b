// Saves the whole screen of the display it runs on as an image file, so that a station window
// running under a virtual X server can be looked at afterwards.
//
//   e2e_screen_grab FILE.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: e2e_screen_grab FILE.png\n");
        return 64;
    }
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "e2e_screen_grab: no screen\n");
        return 2;
    }
    // Window 0 is the root window: everything on the screen.
    const QPixmap picture = screen->grabWindow(0);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "e2e_screen_grab: cannot grab the screen into %s\n", argv[1]);
        return 2;
    }
    std::printf("%s %dx%d\n", argv[1], picture.width(), picture.height());
    return 0;
}
