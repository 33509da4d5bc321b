// KovAutoTool: the station window. It reads no command line of its own.
#include "window/kov_auto_tool_app.h"

int main(int argc, char** argv) {
    CKovAutoToolApp app(argc, argv);
    return app.Run();
}
