#!/usr/bin/env bash
# What CI runs (.ci/run calls it) and what a user runs: installs what is missing, builds every
# preset the README names (debug, asan, release, release-clang) and the fuzz targets, runs
# every test in the debug and the sanitizer builds, the main command end to end
# (scripts/run.sh --console), a quick round of bench/run, builds the Debian package and
# tries it from an empty folder (scripts/package.sh, scripts/try_package.sh), and runs a
# short fuzzing round.
# Any warning a build prints fails it at the end (the release builds themselves never stop
# on one); each build's output is kept in build/ci/<preset>.log.
#
#   scripts/test.sh [CTEST ARGS...]   e.g. scripts/test.sh -L e2e
#   KOV_JOBS=2 scripts/test.sh        fewer build and test jobs [nproc]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
started=$(date +%s)
bash scripts/setup.sh
jobs=${KOV_JOBS:-$(nproc)}
logs=$root/build/ci
mkdir -p "$logs"
warned=()

# Configures and builds a preset; its whole output goes to the terminal and to its log.
build_preset() {
    local preset=$1
    local log=$logs/$preset.log
    echo "== $preset: configure and build"
    cmake --preset "$preset" >"$log" 2>&1 || { cat "$log"; return 1; }
    cmake --build --preset "$preset" -j "$jobs" 2>&1 | tee -a "$log"
    note_warnings "$preset" "$log"
}

# Remembers a build whose output has a compiler's or CMake's warning in it.
note_warnings() {
    if grep -q -E 'warning:|CMake Warning' "$2"; then
        warned+=("$1 ($2)")
    fi
}

for preset in debug asan; do
    build_preset "$preset"
    echo "== $preset: test"
    ctest --preset "$preset" -j "$jobs" "$@"
done
for preset in release release-clang; do
    build_preset "$preset"
done

# The main command as a user runs it from this tree (its release build is the one above).
echo "== main command: scripts/run.sh --console"
main_log=$logs/main-command.log
set +e
KOV_JOBS=$jobs bash scripts/run.sh --console 2>&1 | tee "$main_log"
main_status=${PIPESTATUS[0]}
set -e
main_lines=$(wc -l <"$main_log")
if [ "$main_status" -ne 0 ] || ! grep -q '^Total: OK$' "$main_log" || [ "$main_lines" -gt 80 ]; then
    echo "== main command failed: exit $main_status, $main_lines lines (at most 80), Total: OK expected"
    exit 1
fi

echo "== bench: a quick round (the figures are not judged)"
bench/run --quick

# The package, made from the release build above, tried from an empty folder.
echo "== package: build and try"
deb=$(bash scripts/package.sh | tail -n 1)
echo "$deb"
bash scripts/try_package.sh "$deb"

# A short fuzzing round of every parser (libFuzzer needs clang; setup installs it).
if command -v clang++ >/dev/null 2>&1; then
    echo "== fuzz: every target for 20 s"
    FUZZ_BUILD_JOBS=$jobs bash scripts/fuzz.sh 20 2>&1 | tee "$logs/fuzz.log"
    note_warnings fuzz "$logs/fuzz.log"
fi

if [ ${#warned[@]} -gt 0 ]; then
    echo "== warnings were printed by: ${warned[*]}"
    exit 1
fi
echo "== every build clean, every check passed in $(($(date +%s) - started)) s"
