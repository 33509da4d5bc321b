#!/usr/bin/env bash
# Builds the release preset (or takes the build the main command already made) and writes
# the Debian package build/package/kovautotool_<version>_amd64.deb with CPack, its Depends
# computed by dpkg-shlibdeps; its path is the last line printed. CPack's own output:
# build/package/cpack.log.
#
#   scripts/package.sh            KOV_JOBS=4 scripts/package.sh   fewer build jobs [nproc]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/release
out=$root/build/package
mkdir -p "$out"
# CPack leaves the computed Depends out without a word when dpkg-shlibdeps is missing.
if ! command -v dpkg-shlibdeps >/dev/null; then
    echo "package: dpkg-shlibdeps (dpkg-dev) is not installed; scripts/setup.sh installs it" >&2
    exit 2
fi
log=$out/cpack.log
if ! { cmake --preset release && cmake --build --preset release -j "${KOV_JOBS:-$(nproc)}"; } >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log" >&2
    echo "package: the release build failed; its output: $out/build.log" >&2
    exit 2
fi
rm -f "$out"/kovautotool_*_amd64.deb
if ! (cd "$build" && cpack --config CPackConfig.cmake -B "$out") >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "package: cpack failed; its output: $log" >&2
    exit 2
fi
deb=$(ls "$out"/kovautotool_*_amd64.deb)
echo "$deb"
