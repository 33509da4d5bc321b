// Raw frame acquisition: switches the controller into the test mode a panel test needs
// and reads complete frames of raw node values into ext_nRawFrame (link/records.h).
//
// Runs on the run thread; the run-control timer sends no commands meanwhile.
#pragma once

#include <cstdint>

#include "link/records.h"

// Consecutive failed frame holds after which the acquisition gives up.
inline constexpr int kRawHoldFailureLimit = 2000;
// The acquisition also gives up once the refused holds of one frame have lasted this long
// (the station's clock, from the frame's first hold), and at the first refused hold of a
// controller that has left the bus. A healthy controller holds a frame within a few scan
// periods, tens of milliseconds, and reads the largest node map in about a second; a hold
// refused for 3 s means it no longer scans, however quickly it refuses.
inline constexpr int kRawHoldFailingMs = 3000;

// The controller's test mode for a scan mode (1 single, 2 diff, 3 TDM): a single read on
// a controller with product identifier 0x4000 or above uses test mode 3 when
// [SENSING1_SETTING] is nonzero; every other read uses the scan mode itself.
int ChooseTestMode(int scanMode, int productId, int sensing1Setting);

// [PROTOCOL] 0 (USB): sets the test mode (SetTestModeWait when waitVariant is true, else
// SetTestMode) with the mode option, then reads [OS_TEST_WAIT] frames (at least 1) into
// ext_nRawFrame, each over the previous one: the earlier frames only let the controller
// settle. [PROTOCOL] 1 (serial bridge, link/serial_bridge.h): the bridge's scan
// configuration for scanMode, then the same number of frames, each bounded to
// kBridgeFrameWaitMs (a frame that does not come leaves the frame zero); option and
// waitVariant mean nothing there. Failures are appended to the operator panel's message
// list: "Enter Test Mode Fail!\r\n" (test mode refused, no frame from the bridge, no link
// configured), "Set Raw Data Fail!\r\n" (2000 consecutive holds refused, holds refused for
// kRawHoldFailingMs, or the controller gone), or a line saying the panel is larger than a
// NodeMap.
void AcquireFrames(LinkContext& link, std::uint8_t option, bool waitVariant, int scanMode);
