// The panel size the tests work with, and whether it fits a node map.
#pragma once

struct PanelSize {
    int nX = 0;                           // Rx lines, values per row
    int nY = 0;                           // Tx lines, rows
    int Nodes() const { return nX * nY; } // only meaningful when PanelSizeFits
};

// X and Y of ext_stPanelInfo.
PanelSize CurrentPanelSize();

// True when 1 <= X, 1 <= Y and X*Y <= kNodeMapCapacity. A size that does not fit (no size
// reported, or a panel larger than a node map holds) is never analysed: nothing would be read
// or written outside a map.
bool PanelSizeFits(int nX, int nY);
inline bool PanelSizeFits(const PanelSize& size) {
    return PanelSizeFits(size.nX, size.nY);
}
