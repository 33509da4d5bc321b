/*
 * Defines the one drawing state declared extern in the header.
 */
#include "logging/drawing_records.h"

DrawingState ext_stDrawing;
