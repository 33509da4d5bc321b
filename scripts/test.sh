#!/usr/bin/env bash
# Installs what is missing, builds the debug and the sanitizer builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
for preset in debug asan; do
    echo "== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset: test"
    ctest --preset "$preset" -j "$jobs" "$@"
done

# A short fuzzing round of every parser (libFuzzer needs clang; setup installs it).
if command -v clang++ >/dev/null 2>&1; then
    echo "== fuzz: every target for 20 s"
    bash scripts/fuzz.sh 20
fi
