#!/bin/sh
# Fails when libdevgate.so defines a dynamic symbol other than a DG_ export or
# OpenHidDevice, or lacks one of the exports the station binds by name.
set -eu
library="$1"
symbols=$(nm -D --defined-only "$library" | awk '{print $3}')
status=0
for symbol in $symbols; do
    case "$symbol" in
    DG_*|OpenHidDevice) ;;
    *) echo "unexpected export: $symbol"; status=1 ;;
    esac
done
for wanted in DG_ResetVID DG_ResetPID DG_SetVID DG_SetPID DG_RegHidDevNotify \
    DG_UnRegHidDevNotify DG_Open DG_DeviceCheck DG_Close DG_GetPID DG_Write63 \
    DG_Write63_NoDelay DG_Read64 DG_GetVID DG_IsOpened DG_OpenEx DG_OpenNoHWnd \
    OpenHidDevice DG_SelectDevice DG_GetSelectedDevice DG_GetInfoString DG_CloseAll \
    DG_RegisterAddingDeviceCallBack DG_Write DG_Read DG_NewDeviceChangeRecord \
    DG_FreeMessageParameter DG_GetPair DG_GetInfoStringUtf8 DG_SetInstanceFilter; do
    if ! echo "$symbols" | grep -qx "$wanted"; then
        echo "missing export: $wanted"
        status=1
    fi
done
exit $status
