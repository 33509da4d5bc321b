// The lock of the list-typed panel-test results.
//
// Node maps (NodeMap) never change their size, so a reader on the window thread at worst sees
// a value of the step that is writing. The list-typed results (std::vector: verdict lists,
// node results, cell and range maps) are resized by their test; every such list reserves room
// for kNodeMapCapacity values at start, so its storage never moves, and a writer holds
// ext_mtxPanelResults while it resizes and fills one. A reader on another thread (raw data
// view) takes it while it reads one. No writer calls the operator panel while holding it.
#pragma once

#include <mutex>

extern std::mutex ext_mtxPanelResults;
