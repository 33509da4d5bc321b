// The record alone in its file: nothing else here, so that a program links exactly one
// definition of it.
#include "paneltests/drawing_records.h"

DrawingState ext_stDrawing;
