// Devgate: the device-link library. This header is the library's whole contract.
//
// Reports of the 63-byte family use HID feature report 20: report byte 0 is the report
// identifier 20 (0x14), report bytes 1..63 carry the 63-byte command packet. Reads return
// the whole 64-byte report, identifier included, and leave the caller's buffer untouched
// when they fail.
//
// Texts are returned through pointers to the caller's std::string objects (a null pointer
// means the text is not wanted), so the library and the program share one string type and
// one allocator. Results are 1 for success and 0 for failure unless stated.
//
// Buses. Devices are found on two buses, listed in this order: the hidraw bus (USB HID
// devices through hidapi's hidraw backend and libudev) and the virtual bus (simulated
// devices, see vbus_wire.h). On both:
//   hardware text   "VID_XXXX&PID_YYYY", four upper-case hexadecimal digits each.
//   instance text   hidraw: the parent of the HID device in sysfs, for USB the interface's
//                   device path such as "1-2.3:1.0"; virtual: the instance text of the
//                   device's info reply, or the socket name without ".hid" when that is
//                   empty. Upper-cased, with '#', '{', '}', '\' and control characters
//                   replaced by '_'.
//   interface path  the name a device-change record carries for a HID interface:
//                     \?\HID#VID_XXXX&PID_YYYY&MI_nn#<instance
//                     text>&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}
//                   (nn: the USB interface number in hexadecimal, 00 on the virtual bus),
//                   so that DG_DeviceCheck reads its VID and PID, and its token parse gives
//                   back the hardware and instance texts (unless the instance text itself
//                   contains "HID", or both "VID" and "PID").
// A serial link of the virtual bus (a "COM<N>" link in the socket folder) coming or going
// is posted as a device-change notice too; its record's name is the link's full path
// (e.g. "/run/user/1000/devgate/COM9"), which names no VID: tell serial from HID by it. So
// is a USB serial adapter's tty (ttyUSB, ttyACM) coming or going, named by its node
// (e.g. "/dev/ttyUSB0").
//
// Virtual-bus socket folder: $DEVGATE_SIM_DIR, else $XDG_RUNTIME_DIR/devgate, else
// /tmp/devgate-<uid>; missing levels are made with mode 0700, and the folder is ignored when
// it belongs to another user or others may write into it. A device is a listening socket
// "<name>.hid" there (the folder path plus name must fit 107 bytes); it must accept a
// connection per open and answer on each. Every wait on the virtual bus is bounded (2 s
// unless DG_SetTransferTimeout says otherwise); a closed connection fails the transfer.
//
// Locking: one recursive exchange lock inside the library is held by every export that
// uses the library state, including the opens, DG_CloseAll and DG_Close, for the whole of
// each write or read (the 10 ms pause of the pausing writes included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(DEVGATE_BUILDING)
#define DEVGATE_API extern "C" __attribute__((visibility("default")))
#else
#define DEVGATE_API extern "C"
#endif

// Private window messages posted to the window registered by DG_Open.
// WM_ADD_DEVICE: wParam and lParam are char* texts allocated with new[] (hardware text,
// instance text; either may be null); the receiver frees both with delete[].
inline constexpr unsigned WM_ADD_DEVICE = 1288;   // 0x508
inline constexpr unsigned WM_CLEAR_DEVICE = 1290; // 0x50A

// Device-change message and its events, as the platform posts them to a registered window.
inline constexpr unsigned WM_DEVICECHANGE = 0x0219;
inline constexpr unsigned DBT_DEVICEARRIVAL = 0x8000;
inline constexpr unsigned DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr unsigned DBT_DEVTYP_DEVICEINTERFACE = 5;

// Device-interface record carried by a device-change message (wParam is the event,
// lParam points to one). dbcc_name holds the interface path, null-terminated within
// dbcc_size bytes. A record is allocated with DG_NewDeviceChangeRecord and freed by the
// receiver with delete[] on the byte pointer. The library's own notices are posted only to
// the window given to DG_RegHidDevNotify, from the library's notification thread.
struct DG_DeviceChangeRecord {
    std::uint32_t dbcc_size;       // bytes of the whole record, name included
    std::uint32_t dbcc_devicetype; // DBT_DEVTYP_DEVICEINTERFACE for interface notices
    std::uint32_t dbcc_reserved;
    char dbcc_name[1];
};

// The "window" of the exports: a receiver of posted messages. The station implements it
// by posting an event to its own event loop; PostMessage must be safe from any thread and
// must never block.
class DG_WindowSink {
public:
    virtual ~DG_WindowSink() = default;
    virtual bool IsWindow() const = 0;
    virtual void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// Opaque device handle of OpenHidDevice.
typedef struct DG_Device_* DG_HANDLE;

typedef void (*DG_AddingDeviceCallBack)(const std::string& hardwareId,
                                        const std::string& instanceId);

// --- Identifier lists, discovery, selection, open (device discovery) ---
DEVGATE_API int DG_SetVID(int vid);
DEVGATE_API int DG_SetPID(int pid);
DEVGATE_API void DG_ResetVID();
DEVGATE_API void DG_ResetPID();
DEVGATE_API int DG_GetVID();
DEVGATE_API int DG_GetPID();
DEVGATE_API int DG_IsOpened();
// notice: a DG_DeviceChangeRecord (may be null or malformed: then 0). At most dbcc_size
// bytes of the record are read; the interface path is examined cut to its first 255
// characters (an identifier after that is not seen).
DEVGATE_API int DG_DeviceCheck(const DG_DeviceChangeRecord* notice, std::string* hardwareId,
                               std::string* instanceId);
DEVGATE_API int DG_Open(DG_WindowSink* window, std::string* hardwareId, std::string* instanceId);
DEVGATE_API int DG_OpenEx(DG_WindowSink* window, std::string* hardwareId, std::string* instanceId);
DEVGATE_API int DG_OpenNoHWnd(std::string* hardwareId, std::string* instanceId);
// The handle belongs to the caller, who closes it with DG_CloseHandle.
DEVGATE_API int OpenHidDevice(DG_HANDLE* handle, int vid, int pid);
// Closes a handle of OpenHidDevice; handles the library keeps (listed or current) are left
// alone.
DEVGATE_API void DG_CloseHandle(DG_HANDLE handle);
// Both null: deselects. Otherwise selects the listed device with exactly these texts (a
// text that is empty after trailing white space, or no such device, changes nothing) and
// sets the opened flag when the device answers.
DEVGATE_API void DG_SelectDevice(const char* hardwareId, const char* instanceId);
DEVGATE_API void DG_GetSelectedDevice(std::string* hardwareId, std::string* instanceId);
// name: "HidD_GetManufacturerString", "HidD_GetProductString" or
// "HidD_GetSerialNumberString". The string is written as UTF-8, null-terminated, cut at a
// character boundary to fit bufferLength bytes.
DEVGATE_API int DG_GetInfoString(char* buffer, int bufferLength, const char* name);
DEVGATE_API void DG_CloseAll();
DEVGATE_API DG_AddingDeviceCallBack DG_RegisterAddingDeviceCallBack(DG_AddingDeviceCallBack cb);

// Holds the exchange lock across several calls (a write and its read), so that no open or
// close runs between them. Recursive; unlock on the thread that locked.
DEVGATE_API void DG_LockExchange();
DEVGATE_API void DG_UnlockExchange();

// --- Report transfer and device notification ---
// packet: 63 bytes, sent as report bytes 1..63 after byte 0 = 20; then a 10 ms pause.
DEVGATE_API int DG_Write63(const unsigned char* packet);
DEVGATE_API int DG_Write63_NoDelay(const unsigned char* packet);
// buffer: 64 bytes; on success the whole report, byte 0 = 20; on failure untouched.
DEVGATE_API int DG_Read64(unsigned char* buffer);
DEVGATE_API int DG_Write(const unsigned char* report, int length);
// report: byte 0 = the report identifier wanted; filled only on success.
DEVGATE_API int DG_Read(unsigned char* report, int length);
// Closes the current device; result always 0.
DEVGATE_API int DG_Close();
// Starts posting WM_DEVICECHANGE (DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE, lParam a
// DG_DeviceChangeRecord the receiver frees) to window, replacing an earlier registration.
DEVGATE_API int DG_RegHidDevNotify(DG_WindowSink* window);
// Ends the registration; once it returns, nothing more is posted to that window.
DEVGATE_API int DG_UnRegHidDevNotify();
// Bound of every wait on the virtual bus, in milliseconds (1 to 60000; 2000 at load).
// The hidraw bus keeps the platform's own time-outs.
DEVGATE_API void DG_SetTransferTimeout(int milliseconds);

// Allocates a device-change record holding path (cut to fit 4096 bytes); free with
// delete[] reinterpret_cast<char*>(record).
DEVGATE_API DG_DeviceChangeRecord* DG_NewDeviceChangeRecord(const char* path);
