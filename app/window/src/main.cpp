// KovAutoTool: the station window. Its command line: app/window/window_options.h.
#include "app/window/kov_auto_tool_app.h"

int main(int argc, char** argv) {
    CKovAutoToolApp app(argc, argv);
    return app.Run();
}
