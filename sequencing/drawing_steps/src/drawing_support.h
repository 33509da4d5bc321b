// What the drawing event and the drawing steps share inside the library.
#pragma once

#include <string>

void DrawingPause(int milliseconds);
void DrawingDebugLine(bool toDebugger, const std::string& line);
