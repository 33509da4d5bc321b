#!/bin/sh
# devgate-list with an empty socket folder: "no matching device" and exit code 1; the pairs
# it prints are the library's; a bad argument: exit code 64; a missing identifier file: exit
# code 64.
set -u
tool="$1"
folder=$(mktemp -d /tmp/devgate-list-XXXXXX)
trap 'rm -rf "$folder"' EXIT
export DEVGATE_SIM_DIR="$folder"
status=0

output=$("$tool" 04DD:97CB 2>&1)
code=$?
[ $code -eq 1 ] || { echo "empty folder: exit $code"; status=1; }
echo "$output" | grep -qx "accepting VID_04DD&PID_97CB" || { echo "no accepted pair line"; status=1; }
echo "$output" | grep -qx "no matching device" || { echo "no 'no matching device' line"; status=1; }

"$tool" 04DD-97CB >/dev/null 2>&1
code=$?
[ $code -eq 64 ] || { echo "bad pair: exit $code"; status=1; }

"$tool" --ini "$folder/missing.ini" >/dev/null 2>&1
code=$?
[ $code -eq 64 ] || { echo "missing ini: exit $code"; status=1; }

# A product given again for another vendor is listed once: the pairs shift, and the tool
# prints the pairs the library searches, not its arguments.
output=$("$tool" 1111:2222 3333:2222 4444:5555 2>&1)
expected=$(printf 'accepting VID_1111&PID_2222\naccepting VID_3333&PID_5555')
[ "$(echo "$output" | grep '^accepting')" = "$expected" ] ||
    { echo "pairs not as the library holds them:"; echo "$output"; status=1; }

printf 'VID_PID=0x04DD,0x97CB,0x01\r\nEND\r\n' >"$folder/VID&PID.ini"
output=$("$tool" --ini "$folder/VID&PID.ini" 2>&1)
echo "$output" | grep -qx "accepting VID_04DD&PID_97CB" || { echo "ini pair not read"; status=1; }
# --port: a port that holds no controller lists none.
output=$("$tool" 04DD:97CB --port 1-9:1.0 2>&1)
code=$?
[ $code -eq 1 ] || { echo "--port on an empty folder: exit $code"; status=1; }
"$tool" 04DD:97CB --port >/dev/null 2>&1
code=$?
[ $code -eq 64 ] || { echo "--port without a value: exit $code"; status=1; }
exit $status
