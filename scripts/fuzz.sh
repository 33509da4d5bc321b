#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, address and undefined-behaviour
# sanitizers) and runs each one for a fixed time on its seed corpus.
#
#   scripts/fuzz.sh            every target for 20 s
#   scripts/fuzz.sh 600        every target for 10 minutes (a longer local run)
#   scripts/fuzz.sh 60 fuzz_usb_replies fuzz_bridge_parser   only these targets
#
# FUZZ_PARALLEL targets run at a time [4]; FUZZ_BUILD_JOBS compile jobs [nproc].
# The seeds in fuzz/corpus/<target>/ are read, never written: what a run finds goes to
# build/fuzz/fuzz/corpus/<target>/ and is kept between runs. A crash, a leak, a time-out
# (an input taking more than 10 s) or a sanitizer report fails the run; its input is left
# in build/fuzz/fuzz/artifacts/ and the failing target's log is printed. Reproduce with
#   build/fuzz/fuzz/bin/<target> build/fuzz/fuzz/artifacts/<target>-crash-...
# Exit code: 0 every target ran clean, 1 a target failed, 64 bad arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
    exit 64
fi
shift || true

parallel=${FUZZ_PARALLEL:-4}
build_jobs=${FUZZ_BUILD_JOBS:-$(nproc)}
build=build/fuzz
out=$build/fuzz

echo "== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build "$build" --target fuzz_targets -j "$build_jobs"

if [ $# -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets <"$out/targets.txt"
fi
for target in "${targets[@]}"; do
    if [ ! -x "$out/bin/$target" ]; then
        echo "no fuzz target $target (see $out/targets.txt)" >&2
        exit 64
    fi
done

mkdir -p "$out/artifacts" "$out/logs"

run_one() {
    local target=$1
    local work=$out/corpus/$target
    mkdir -p "$work"
    # A target's dictionary (fuzz/CMakeLists.txt writes them), when it has one.
    local dict=()
    if [ -f "$out/dict/$target.dict" ]; then
        dict=(-dict="$out/dict/$target.dict")
    fi
    # -timeout: an input that takes longer is a hang; -rss_limit_mb: one that grows without
    # bound is a fault too. Leak reports are on (ASan's default).
    "$out/bin/$target" "$work" "fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" "${dict[@]}" \
        >"$out/logs/$target.log" 2>&1
}

echo "== fuzz: ${#targets[@]} targets, ${seconds} s each, $parallel at a time"
declare -A status
pids=()
names=()
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
        wait -n || true
    done
    run_one "$target" &
    pids+=($!)
    names+=("$target")
done
failed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        status[${names[$i]}]=ok
    else
        status[${names[$i]}]=FAILED
        failed=1
    fi
done

printf '%-26s %-7s %14s %10s\n' target result executions exec/s
for target in "${targets[@]}"; do
    log=$out/logs/$target.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    printf '%-26s %-7s %14s %10s\n' "$target" "${status[$target]}" "${runs:--}" "${rate:--}"
done

if [ "$failed" -ne 0 ]; then
    for target in "${targets[@]}"; do
        if [ "${status[$target]}" != ok ]; then
            echo "== $target failed: $out/logs/$target.log"
            grep -E -A30 'ERROR:|runtime error|SUMMARY|Test unit written' "$out/logs/$target.log" |
                head -60 || true
        fi
    done
    exit 1
fi
echo "== fuzz: every target ran clean"
