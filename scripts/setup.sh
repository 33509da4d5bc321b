#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the station.
# Only missing packages are installed, said in one line; as a non-root user it prints the sudo
# line instead.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config dpkg-dev
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev
    libhidapi-dev libudev-dev libssl-dev nlohmann-json3-dev
    umockdev libumockdev-dev gir1.2-umockdev-1.0
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth libgl-dev libxkbcommon-dev
    openbox xdotool
    fonts-dejavu-core fonts-nanum
    clang libclang-rt-14-dev clang-format
    libqt6sql6-sqlite libqt6sql6-psql libpq-dev postgresql chromium
    qt6-httpserver-dev qt6-websockets-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "setup: not root; run:"
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
fi
# apt's own output is kept in a file, named only when apt fails.
log=$(mktemp "${TMPDIR:-/tmp}/kovautotool-setup.XXXXXX.log")
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    echo "setup: apt-get failed; its output: $log" >&2
    tail -n 15 "$log" >&2
    exit 1
fi
rm -f "$log"
