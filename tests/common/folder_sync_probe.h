// Sees every fsync of a folder that the writers linked into this test binary make: the
// binary's own fsync stands in front of the C library's (folder_sync_probe.cpp, compiled
// into the test) and tells the observer the folder's path before it syncs.
#pragma once

#include <functional>
#include <string>

namespace test_files {

// nullptr removes the observer. Set it only while no other thread writes files.
void SetFolderSyncObserver(std::function<void(const std::string& folder)> observer);

} // namespace test_files
