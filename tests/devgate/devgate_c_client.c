/* A C program against libdevgate.so: devgate.h must compile as C, with C types at every
 * export, and the exports must give C callers their results. Runs with an empty socket
 * folder of its own, so that no device is present. Exit code 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L

#include "devgate/devgate.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

struct Window {
    int clears;
    int adds;
};

static int IsWindow(void* context) {
    (void)context;
    return 1;
}

static void PostMessage(void* context, unsigned message, uintptr_t wParam, intptr_t lParam) {
    struct Window* window = (struct Window*)context;
    if (message == WM_CLEAR_DEVICE)
        ++window->clears;
    if (message == WM_ADD_DEVICE) {
        ++window->adds;
        DG_FreeMessageParameter((void*)wParam);
        DG_FreeMessageParameter((void*)lParam);
    }
}

static const char* kPath = "\\\\?\\HID#VID_1111&PID_2222&MI_00#7&2A8F1C3&0&0000#"
                           "{4d1e55b2-f16f-11cf-88cb-001111000030}";

int main(void) {
    char folder[] = "/tmp/devgate-c-XXXXXX";
    if (!mkdtemp(folder) || setenv("DEVGATE_SIM_DIR", folder, 1) != 0) {
        perror("devgate_c_client");
        return 2;
    }

    /* The pairs as the library holds them: a product given twice is listed once. */
    DG_ResetVID();
    DG_ResetPID();
    CHECK(DG_SetVID(0x1111) == 1);
    CHECK(DG_SetPID(0x2222) == 1);
    CHECK(DG_SetVID(0x3333) == 1);
    CHECK(DG_SetPID(0x2222) == 1);
    int vid = 0;
    int pid = 0;
    CHECK(DG_GetPair(0, &vid, &pid) == 1 && vid == 0x1111 && pid == 0x2222);
    CHECK(DG_GetPair(1, &vid, &pid) == 0);
    CHECK(DG_GetPair(-1, NULL, NULL) == 0);

    /* Selection results as the exports give them. */
    CHECK(DG_SelectDevice(NULL, NULL) == 1);
    CHECK(DG_SelectDevice("VID_1111&PID_2222", "NOT-LISTED") == 0);
    CHECK(DG_SelectDevice("  ", "7&2A8F1C3&0") == 0);

    /* An open that finds nothing: 0, one clear, empty texts, nothing current or selected. */
    struct Window state = {0, 0};
    DG_WindowSink window = {&state, IsWindow, PostMessage};
    char hardwareId[DG_TEXT_MAX] = "stale";
    char instanceId[DG_TEXT_MAX] = "stale";
    CHECK(DG_Open(&window, hardwareId, sizeof hardwareId, instanceId, sizeof instanceId) == 0);
    CHECK(hardwareId[0] == '\0' && instanceId[0] == '\0');
    CHECK(state.clears == 1 && state.adds == 0);
    strcpy(hardwareId, "stale");
    CHECK(DG_GetSelectedDevice(hardwareId, sizeof hardwareId, instanceId, sizeof instanceId) == 0);
    CHECK(hardwareId[0] == '\0');
    unsigned char packet[63] = {0};
    CHECK(DG_Write63_NoDelay(packet) == 0);

    /* A sink without its functions is no window. */
    DG_WindowSink none = {NULL, NULL, NULL};
    CHECK(DG_Open(&none, NULL, 0, NULL, 0) == 0);
    CHECK(DG_RegHidDevNotify(&none) == 0);

    /* Device strings: wide characters; none without a device. */
    wchar_t wide[64];
    CHECK(DG_GetInfoString(wide, (int)sizeof wide, "HidD_GetProductString") == 0);
    char narrow[64];
    CHECK(DG_GetInfoStringUtf8(narrow, (int)sizeof narrow, "HidD_GetProductString") == 0);

    /* A device-change notice: identifiers checked, texts into the caller's buffers, cut to
     * fit a short buffer. */
    DG_DeviceChangeRecord* record = DG_NewDeviceChangeRecord(kPath);
    CHECK(record != NULL && record->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE);
    CHECK(DG_DeviceCheck(record, hardwareId, sizeof hardwareId, instanceId, sizeof instanceId) ==
          1);
    CHECK(strcmp(hardwareId, "VID_1111&PID_2222") == 0);
    CHECK(strcmp(instanceId, "7&2A8F1C3&0") == 0);
    char shortText[5];
    CHECK(DG_DeviceCheck(record, shortText, sizeof shortText, NULL, 0) == 1);
    CHECK(strcmp(shortText, "VID_") == 0);
    DG_FreeMessageParameter(record);
    DG_FreeMessageParameter(NULL);

    CHECK(DG_IsOpened() == 0);
    CHECK(DG_Close() == 0);
    DG_CloseAll();
    rmdir(folder);
    if (failures == 0)
        printf("devgate from C: every check holds\n");
    return failures == 0 ? 0 : 1;
}
