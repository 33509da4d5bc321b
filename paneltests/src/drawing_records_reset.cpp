/*
 * Returns the drawing record to its start state, holding the list lock only while the three lists
 * are emptied, not for the scalars.
 */
#include "paneltests/drawing_records.h"

void ResetDrawingState() {
    {
        std::lock_guard lock(ext_stDrawing.mtxLists);
        ext_stDrawing.vecRegionState.clear();
        ext_stDrawing.vecRegionLine.clear();
        ext_stDrawing.vecTouchTrace.clear();
    }
    ext_stDrawing.nRegionsReported = 0;
    ext_stDrawing.nCurrentRegion = -1;
    ext_stDrawing.bParamsSent = false;
    ext_stDrawing.bNewStroke = false;
    ext_stDrawing.bRetryPending = false;
}
