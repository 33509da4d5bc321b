// Devgate's report exports, replaced for the fuzz targets that drive the USB operations:
// every DG_Read64 hands out the next reply of a feed made from the fuzz input, so the
// controller's replies are whatever the fuzzer chooses. Writes succeed unless the feed says
// otherwise. Only the exports the link code calls are defined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// Each record of the feed: one control byte (bit 0 set: the read fails; bit 1 set: the
// write before it fails), then 63 reply bytes after the report identifier 20 (missing
// bytes are 0). An exhausted feed fails every read: the controller has stopped answering,
// or, when leavesAtEnd is set, it has left the bus (DG_DeviceLeft and FeedDeviceLeft say
// so once the feed is used up).
void SetReplyFeed(std::vector<std::uint8_t> feed, bool leavesAtEnd = false);
std::size_t ReadsServed();
// The feed's transfers themselves, for a target that hands the link a transport table of
// its own (no library call, no clock).
int FeedWrite63(const std::uint8_t* packet);
int FeedRead64(std::uint8_t* buffer);
int FeedDeviceLeft();
std::size_t WritesSeen();

} // namespace fuzz
