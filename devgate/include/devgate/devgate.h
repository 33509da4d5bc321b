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

// Device-interface record carried by a device-change message (lParam points to one).
// dbcc_name holds the interface path, null-terminated within dbcc_size bytes. A record is
// allocated with DG_NewDeviceChangeRecord and freed by the receiver with delete[] on the
// byte pointer.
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
// notice: a DG_DeviceChangeRecord (may be null or malformed: then 0).
DEVGATE_API int DG_DeviceCheck(const DG_DeviceChangeRecord* notice, std::string* hardwareId,
                               std::string* instanceId);
DEVGATE_API int DG_Open(DG_WindowSink* window, std::string* hardwareId, std::string* instanceId);
DEVGATE_API int DG_OpenEx(DG_WindowSink* window, std::string* hardwareId,
                          std::string* instanceId);
DEVGATE_API int DG_OpenNoHWnd(std::string* hardwareId, std::string* instanceId);
DEVGATE_API int OpenHidDevice(DG_HANDLE* handle, int vid, int pid);
DEVGATE_API void DG_SelectDevice(const char* hardwareId, const char* instanceId);
DEVGATE_API void DG_GetSelectedDevice(std::string* hardwareId, std::string* instanceId);
DEVGATE_API int DG_GetInfoString(char* buffer, int bufferLength, const char* name);
DEVGATE_API void DG_CloseAll();
DEVGATE_API DG_AddingDeviceCallBack DG_RegisterAddingDeviceCallBack(DG_AddingDeviceCallBack cb);

// --- Report transfer and device notification ---
// packet: 63 bytes, sent as report bytes 1..63 after byte 0 = 20; then a 10 ms pause.
DEVGATE_API int DG_Write63(const unsigned char* packet);
DEVGATE_API int DG_Write63_NoDelay(const unsigned char* packet);
// buffer: 64 bytes; on success the whole report, byte 0 = 20; on failure untouched.
DEVGATE_API int DG_Read64(unsigned char* buffer);
DEVGATE_API int DG_Write(const unsigned char* report, int length);
DEVGATE_API int DG_Read(unsigned char* report, int length);
DEVGATE_API int DG_Close();
DEVGATE_API int DG_RegHidDevNotify(DG_WindowSink* window);
DEVGATE_API int DG_UnRegHidDevNotify();

// Allocates a device-change record holding path (cut to fit 4096 bytes); free with
// delete[] reinterpret_cast<char*>(record).
DEVGATE_API DG_DeviceChangeRecord* DG_NewDeviceChangeRecord(const char* path);
