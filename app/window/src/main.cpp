// KovAutoTool: the station window. Its command line: window/window_options.h.
#include "window/kov_auto_tool_app.h"

int main(int argc, char** argv) {
    CKovAutoToolApp app(argc, argv);
    return app.Run();
}
