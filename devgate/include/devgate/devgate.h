/* Devgate: the device-link library. This header is the library's whole contract; it is
 * plain C and compiles as C and as C++. Other programs bind the exports by name.
 *
 * Reports of the 63-byte family use HID feature report 20: report byte 0 is the report
 * identifier 20 (0x14), report bytes 1..63 carry the 63-byte command packet. Reads return
 * the whole 64-byte report, identifier included, and leave the caller's buffer untouched
 * when they fail.
 *
 * Texts. A text the library returns goes into a buffer of the caller, given as a pointer
 * and a length in bytes: it is written null-terminated, cut to fit at a character boundary
 * (UTF-8); a null pointer or a length below 1 means that the text is not wanted. Texts
 * passed in are null-terminated. Results are 1 for success and 0 for failure unless stated.
 *
 * Buses. Devices are found on two buses, listed in this order: the hidraw bus (USB HID
 * devices through hidapi's hidraw backend and libudev) and the virtual bus (simulated
 * devices, see vbus_wire.h). On both:
 *   hardware text   "VID_XXXX&PID_YYYY", four upper-case hexadecimal digits each.
 *   instance text   hidraw: the parent of the HID device in sysfs, for USB the interface's
 *                   device path such as "1-2.3:1.0"; virtual: the instance text of the
 *                   device's info reply, or the socket name without ".hid" when that is
 *                   empty. Upper-cased, with '#', '{', '}', '\' and control characters
 *                   replaced by '_'.
 *   interface path  the name a device-change record carries for a HID interface:
 *                     \?\HID#VID_XXXX&PID_YYYY&MI_nn#<instance
 *                     text>&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}
 *                   (nn: the USB interface number in hexadecimal, 00 on the virtual bus),
 *                   so that DG_DeviceCheck reads its VID and PID, and its token parse gives
 *                   back the hardware and instance texts (unless the instance text itself
 *                   contains "HID", or both "VID" and "PID").
 * A serial link of the virtual bus (a "COM<N>" link in the socket folder) coming or going
 * is posted as a device-change notice too; its record's name is the link's full path
 * (e.g. "/run/user/1000/devgate/COM9"), which names no VID: tell serial from HID by it. So
 * is a USB serial adapter's tty (ttyUSB, ttyACM) coming or going, named by its node
 * (e.g. "/dev/ttyUSB0").
 *
 * Virtual-bus socket folder: $DEVGATE_SIM_DIR, else $XDG_RUNTIME_DIR/devgate, else
 * /tmp/devgate-<uid>; missing levels are made with mode 0700, and the folder is ignored when
 * it belongs to another user or others may write into it. A device is a listening socket
 * "<name>.hid" there (the folder path plus name must fit 107 bytes); it must accept a
 * connection per open and answer on each. Every wait on the virtual bus is bounded (2 s
 * unless DG_SetTransferTimeout says otherwise); a closed connection fails the transfer.
 *
 * Locking: one recursive exchange lock inside the library is held by every export that
 * uses the library state, including the opens, DG_CloseAll and DG_Close, for the whole of
 * each write or read (the 10 ms pause of the pausing writes included). */
#ifndef DEVGATE_DEVGATE_H
#define DEVGATE_DEVGATE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(DEVGATE_BUILDING)
#define DEVGATE_VISIBLE __attribute__((visibility("default")))
#else
#define DEVGATE_VISIBLE
#endif
#ifdef __cplusplus
#define DEVGATE_API extern "C" DEVGATE_VISIBLE
#else
#define DEVGATE_API DEVGATE_VISIBLE
#endif

/* Private window messages posted to the window registered by DG_Open.
 * WM_ADD_DEVICE: wParam and lParam are texts the library allocated (hardware text, instance
 * text; either may be null); the receiver frees both with DG_FreeMessageParameter. */
#define WM_ADD_DEVICE 1288u   /* 0x508 */
#define WM_CLEAR_DEVICE 1290u /* 0x50A */

/* Device-change message and its events, as the platform posts them to a registered window. */
#define WM_DEVICECHANGE 0x0219u
#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u
#define DBT_DEVTYP_DEVICEINTERFACE 5u

/* A buffer size for identity texts: hardware texts are 17 characters, instance texts of
 * device paths far below this; a longer instance text is cut (and then no longer matches
 * its device in DG_SelectDevice). */
#define DG_TEXT_MAX 256

/* Device-interface record carried by a device-change message (wParam is the event, lParam
 * points to one). dbcc_name holds the interface path, null-terminated within dbcc_size
 * bytes. A record is allocated with DG_NewDeviceChangeRecord and freed by the receiver with
 * DG_FreeMessageParameter. The library's own notices are posted only to the window given
 * to DG_RegHidDevNotify, from the library's notification thread. */
typedef struct DG_DeviceChangeRecord {
    uint32_t dbcc_size;       /* bytes of the whole record, name included */
    uint32_t dbcc_devicetype; /* DBT_DEVTYP_DEVICEINTERFACE for interface notices */
    uint32_t dbcc_reserved;
    char dbcc_name[1];
} DG_DeviceChangeRecord;

/* The "window" of the exports: a receiver of posted messages. pfnIsWindow answers 1 while
 * the window can take messages; pfnPostMessage must be safe from any thread and must never
 * block. Both get pContext. A sink without either function is not a window. The station
 * implements it by posting an event to its own event loop. */
typedef struct DG_WindowSink {
    void* pContext;
    int (*pfnIsWindow)(void* pContext);
    void (*pfnPostMessage)(void* pContext, unsigned message, uintptr_t wParam, intptr_t lParam);
} DG_WindowSink;

/* Opaque device handle of OpenHidDevice. */
typedef struct DG_Device_* DG_HANDLE;

/* Called during an open for each device added to the device list. */
typedef void (*DG_AddingDeviceCallBack)(const char* hardwareId, const char* instanceId);

/* --- Identifier lists, discovery, selection, open (device discovery) --- */
DEVGATE_API int DG_SetVID(int vid);
/* Appends pid unless its low 16 bits are already listed: a product registered again for
 * another vendor shifts the pairing of every later entry (see DG_GetPair). */
DEVGATE_API int DG_SetPID(int pid);
DEVGATE_API void DG_ResetVID(void);
DEVGATE_API void DG_ResetPID(void);
/* The identifier pairs the opens search, as the library holds them: product entry index
 * pairs with vendor entry index (vendor 0 past the vendor list), and a product of 0 ends
 * them. 1 and the pair (low 16 bits each; either pointer may be null) while index names a
 * pair, else 0. */
DEVGATE_API int DG_GetPair(int index, int* vid, int* pid);
DEVGATE_API int DG_GetVID(void);
DEVGATE_API int DG_GetPID(void);
DEVGATE_API int DG_IsOpened(void);
/* notice: a DG_DeviceChangeRecord (may be null or malformed: then 0). At most dbcc_size
 * bytes of the record are read; the interface path is examined cut to its first 255
 * characters (an identifier after that is not seen). The texts receive the path's hardware
 * and instance texts when it names both identifiers and parses; otherwise they are left as
 * they were. */
DEVGATE_API int DG_DeviceCheck(const DG_DeviceChangeRecord* notice, char* hardwareId,
                               int hardwareIdLength, char* instanceId, int instanceIdLength);
/* Lists every present device of every pair; 1 when at least one was listed. A window that
 * is not valid: 0 and nothing changes. Otherwise the list is rebuilt, and when nothing is
 * listed there is no current device afterwards (also none opened by DG_OpenEx or
 * DG_OpenNoHWnd). The texts describe the first device listed. */
DEVGATE_API int DG_Open(DG_WindowSink* window, char* hardwareId, int hardwareIdLength,
                        char* instanceId, int instanceIdLength);
/* The first present device of the first pair that has one becomes the current device (not
 * listed); the texts are left empty. 0 and no current device when none is found or it
 * does not answer. */
DEVGATE_API int DG_OpenEx(DG_WindowSink* window, char* hardwareId, int hardwareIdLength,
                          char* instanceId, int instanceIdLength);
DEVGATE_API int DG_OpenNoHWnd(char* hardwareId, int hardwareIdLength, char* instanceId,
                              int instanceIdLength);
/* The handle belongs to the caller, who closes it with DG_CloseHandle. */
DEVGATE_API int OpenHidDevice(DG_HANDLE* handle, int vid, int pid);
/* Closes a handle of OpenHidDevice; handles the library keeps (listed or current) are left
 * alone. */
DEVGATE_API void DG_CloseHandle(DG_HANDLE handle);
/* Either text null: deselects, 1. A text empty after trailing white space, or no listed
 * device with exactly these texts: 0, nothing changes. Otherwise selects it (transfers use
 * the selected device while there is no current device) and sets the opened flag: 1 when
 * the device answers (the current device's answer counts while there is one), else 0. */
DEVGATE_API int DG_SelectDevice(const char* hardwareId, const char* instanceId);
/* The texts of the device transfers use: with no current device, the selected entry's (1;
 * 0 and empty texts without a valid selection); with a current device, its list entry's
 * (1; 0 and empty texts when it is not a listed device). */
DEVGATE_API int DG_GetSelectedDevice(char* hardwareId, int hardwareIdLength, char* instanceId,
                                     int instanceIdLength);
/* name: "HidD_GetManufacturerString", "HidD_GetProductString" or
 * "HidD_GetSerialNumberString" (exact). Fetches that string of the current device, else of
 * the selected entry, while the opened flag is set, as the platform's wide-character
 * string: null-terminated, cut to fit bufferLength bytes (bufferLength / sizeof(wchar_t)
 * characters, terminator included). 0 for any other name, without a device, or when the
 * device does not give the string. */
DEVGATE_API int DG_GetInfoString(wchar_t* buffer, int bufferLength, const char* name);
/* As DG_GetInfoString, the string as UTF-8 into a char buffer of bufferLength bytes. */
DEVGATE_API int DG_GetInfoStringUtf8(char* buffer, int bufferLength, const char* name);
DEVGATE_API void DG_CloseAll(void);
/* Stores the callback (null removes it); returns the pointer it was given. */
DEVGATE_API DG_AddingDeviceCallBack DG_RegisterAddingDeviceCallBack(DG_AddingDeviceCallBack cb);

/* Holds the exchange lock across several calls (a write and its read), so that no open or
 * close runs between them. Recursive; unlock on the thread that locked. */
DEVGATE_API void DG_LockExchange(void);
DEVGATE_API void DG_UnlockExchange(void);

/* --- Report transfer and device notification --- */
/* packet: 63 bytes, sent as report bytes 1..63 after byte 0 = 20; then a 10 ms pause. */
DEVGATE_API int DG_Write63(const unsigned char* packet);
DEVGATE_API int DG_Write63_NoDelay(const unsigned char* packet);
/* buffer: 64 bytes; on success the whole report, byte 0 = 20; on failure untouched. */
DEVGATE_API int DG_Read64(unsigned char* buffer);
DEVGATE_API int DG_Write(const unsigned char* report, int length);
/* report: byte 0 = the report identifier wanted; filled only on success. */
DEVGATE_API int DG_Read(unsigned char* report, int length);
/* 1 when transfers have no device to reach: none is current or selected, or the one they use
 * has left the bus (its end closed, or a transfer found it gone), so that every later
 * transfer fails at once; 0 while it is there, also when its last transfer only went
 * unanswered. Asked after a failed transfer, to tell a controller that left from one that
 * is slow. */
DEVGATE_API int DG_DeviceLeft(void);
/* Closes the current device; result always 0. */
DEVGATE_API int DG_Close(void);
/* Starts posting WM_DEVICECHANGE (DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE, lParam a
 * DG_DeviceChangeRecord the receiver frees) to window, replacing an earlier registration.
 * The sink must stay valid until DG_UnRegHidDevNotify returns. */
DEVGATE_API int DG_RegHidDevNotify(DG_WindowSink* window);
/* Ends the registration; once it returns, nothing more is posted to that window. */
DEVGATE_API int DG_UnRegHidDevNotify(void);
/* Bound of every wait on the virtual bus, in milliseconds (1 to 60000; 2000 at load).
 * The hidraw bus keeps the platform's own time-outs. */
DEVGATE_API void DG_SetTransferTimeout(int milliseconds);

/* Binds the library to one physical port: from now on only devices whose instance text is
 * instance (compared after the library's own upper-casing and replacements, white space
 * around it ignored) exist for the caller, on every bus. Others are not listed by the opens,
 * not opened (OpenHidDevice included), not selectable, and no device-change notice names
 * them; notices of serial links and adapters are not filtered (their port is chosen by the
 * caller). hidraw: the USB interface's device path, e.g. "1-2.3:1.0", stable for a port, so a
 * controller that re-enumerates on it (a reset, an update) stays visible; virtual bus: the
 * instance text of the info reply. Null or an empty text: every device. Takes effect at the
 * next listing; devices already listed stay until then. */
DEVGATE_API void DG_SetInstanceFilter(const char* instance);

/* Allocates a device-change record holding path (cut to fit 4096 bytes); free it with
 * DG_FreeMessageParameter. */
DEVGATE_API DG_DeviceChangeRecord* DG_NewDeviceChangeRecord(const char* path);
/* Frees what the library allocated for a posted message: a text of WM_ADD_DEVICE or the
 * record of WM_DEVICECHANGE. Null does nothing. */
DEVGATE_API void DG_FreeMessageParameter(void* parameter);

#endif /* DEVGATE_DEVGATE_H */
