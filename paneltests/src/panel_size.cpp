/*
 * Supplies the current panel size and tests whether it fits a node map.
 */
#include "paneltests/panel_size.h"

#include <cstdint>

#include "link/records.h"

PanelSize CurrentPanelSize() {
    return PanelSize{ext_stPanelInfo.nXSize.load(), ext_stPanelInfo.nYSize.load()};
}

bool PanelSizeFits(int nX, int nY) {
    if (nX < 1 || nY < 1) {
        return false;
    }
    // Widened before multiplying, because 65536 x 65536 would overflow a 32-bit int.
    return static_cast<std::int64_t>(nX) * nY <= kNodeMapCapacity;
}
