// The serial bridge transport: with [PROTOCOL] 1 the controller is reached through an I2C
// bridge (the dongle) on a serial port. This header is what the station calls: the port
// search, the connect, the frames sent to the bridge, the parsing of what it sends back and
// the query that reads the controller's firmware version and panel size.
//
// Frame sent to the bridge (no length, no checksum): FF 01 31, the command, its data bytes,
// FF 04. Commands: 0x20 next raw frame; 0x2F stop scanning; 0x47 query (4 data bytes:
// 04 00, sub-code low, sub-code high); 0xC8 restart the bridge link; 0xE8 scan
// configuration (5 data bytes: 05 00 00 00, scan mode). The frames coming back are in
// bridge_parser.h.
//
// Port numbers. The station's port list is the system's serial ports, each numbered by the
// digits at the end of its name (ttyS0 -> 0, ttyUSB3 -> 3), in ascending number, followed
// by the "COM<N>" links of the virtual-bus folder (a simulated dongle's pty) in ascending
// N. A number names one device: a COM<N> link wins over a system port with the same
// number (the system port then drops out of the list); among system ports, ttyUSB wins
// over ttyACM, which wins over every other name (then by name order). A search takes the
// last port of the list, so a simulated dongle when one is there.
//
// Threading: the window thread (timers 1002, 1011, device changes) and the run thread (the
// steps, the acquisition) call these operations, never at the same time; BridgeMutex()
// serialises them all the same. The receive thread only fills the port's receive buffer.
// Nothing here waits for the window thread while holding BridgeMutex(); message boxes are
// shown after it is released.
#pragma once

#include <memory>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/records.h"
#include "link/serial/comm.h"

// The port settings of the bridge: 115200 baud, 8 data bits, no parity, 1 stop bit, no
// flow control; byPort is the port number last opened.
extern SerialPortSettings ext_stSerialPort;

// The lock around every bridge operation below (recursive: a query sends and parses).
std::recursive_mutex& BridgeMutex();

// --- Ports ---

struct SerialPortEntry {
    int nPort = 0;
    std::string strDevice; // the path to open
    // A USB serial adapter (a tty with a USB parent in udev) or a simulator's COM<N> link:
    // where a bridge can be. Built-in ports are opened only when [SERIALPORT] names them.
    bool bAdapter = false;
};

// Replaces the port list with the ports there now (see Port numbers above) and returns
// their numbers in list order.
std::vector<int> FindSerialPorts();
// The list FindSerialPorts built last, with the device of each number.
std::vector<SerialPortEntry> SerialPortList();
// The device a port number opens now, empty when no device has that number.
std::string SerialDeviceForPort(int port);

// The folder whose COM<N> links are simulated serial devices ($DEVGATE_SIM_DIR, else
// $XDG_RUNTIME_DIR/devgate, else /tmp/devgate-<uid>); empty when it is missing, not ours,
// or writable by others (whoever can write there could pose as a dongle).
std::string SerialLinkFolder();
// True when path names a COM<N> link (the record name of a device-change notice for a
// serial link of the virtual bus).
bool IsSerialLinkPath(const std::string& path);

// --- Link ---

// Connects the bridge: port < 0 searches (FindSerialPorts, the last adapter of the list:
// built-in ports are numbered above a first USB adapter and are never taken by a search;
// no adapter: nDeviceState 3, strStatus "I2C Disconnect", result 0), else the given port is
// used. Any previous port
// is closed first. On failure: nDeviceState 3, strStatus "I2C Disconnect", result 0. On
// success: a 500 ms pause, the receive ring emptied, nDeviceState 5, bDeviceArrived set,
// strStatus "Test Ready", result 1.
int OpenSerialBridge(int port, LinkContext& link);
// The same over a port already open (an in-memory one for tests and fuzzing): link takes
// comm as its bridge on port. 1.
int OpenSerialBridgeOver(std::unique_ptr<CComm> comm, int port, LinkContext& link);

// Closes the bridge's port (receive thread joined) and forgets it; link.pComm is null after.
void CloseSerialBridge(LinkContext& link);

// Sends one bridge frame: the header, the command, count data bytes, the trailer, as
// separate writes. 1 when all were written; 0 as soon as one fails (the message box
// "ERROR" is shown) or when no port is open.
int SendBridgeCommand(LinkContext& link, std::uint8_t command, const unsigned char* data,
                      int count);

// Parses the bytes received so far (at most 2*X*Y + 50 per call) into ext_nRawFrame, the
// pending query reply and the receive ring. Only while a port is open and nDeviceState is
// 5 or 4.
void ParseBridgeBytes(LinkContext& link);

// Empties the receive ring (both indices 0, every word 0).
void ClearBridgeRing(LinkContext& link);

// Drops what was received and not yet parsed, and sends the parser back to a frame start:
// what arrived before a new scan configuration belongs to the old one.
void DiscardBridgeInput(LinkContext& link);

// Queries the controller through the bridge: sub-code 0 reads the firmware version into
// strFwVersion (false when the reply's status is 0xFFFF), 1 the panel size into nXSize and
// nYSize (true even when the status is 0xFFFF, nothing changed then; a grid larger than a
// NodeMap is refused as over USB). False when no reply came within 101 passes of 25 ms.
bool DongleQuery(LinkContext& link, int subCode);

// --- Acquisition ---

// Results of AcquireFramesOverBridge.
inline constexpr int BRIDGE_ACQUIRE_OK = 1;
inline constexpr int BRIDGE_ACQUIRE_NO_FRAME = 0;   // no frame within the wait: frame zeroed
inline constexpr int BRIDGE_ACQUIRE_NO_LINK = -1;   // no port, or a command could not be sent
inline constexpr int BRIDGE_ACQUIRE_TOO_LARGE = -2; // the grid does not fit a NodeMap

// How long one frame may take before the acquisition gives up (the station asks again
// every 20 ms meanwhile).
inline constexpr int kBridgeFrameWaitMs = 2000;

// The bridge path of AcquireFrames: stop scanning (0x2F), 20 ms, ring emptied, 20 ms, scan
// configuration (0xE8) for scanMode, then frames frames, each asked with 0x20 every 20 ms
// until a frame-complete marker arrives after its request. ext_nRawFrame holds the last
// frame; when one does not come within kBridgeFrameWaitMs the used part of ext_nRawFrame is
// zeroed.
int AcquireFramesOverBridge(LinkContext& link, int scanMode, int frames);
