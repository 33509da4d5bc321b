#!/usr/bin/env bash
# The main job: installs what is missing, builds the station, starts the simulated
# controller with its default scenario and runs the full default configuration once.
#
#   scripts/run.sh            headless run with kovrun (the station window when a display
#                             is present)
#   scripts/run.sh --console  always headless
#   scripts/run.sh --gui      always the station window (needs a display)
#   KOV_SCENARIO=sim/scenarios/<name>.json scripts/run.sh   another scenario
#   KOV_JOBS=4 scripts/run.sh                                 fewer build jobs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=auto
for arg in "$@"; do
    case "$arg" in
    --console) mode=console ;;
    --gui) mode=gui ;;
    *) echo "usage: scripts/run.sh [--console|--gui]" >&2; exit 64 ;;
    esac
done
if [ "$mode" = auto ]; then
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then mode=gui; else mode=console; fi
fi

bash scripts/setup.sh
# The build's own output is kept in a file, shown only when the build fails.
build_log="$root/build/run-build.log"
mkdir -p "$root/build"
echo "run: building the release preset (output: $build_log)"
if ! { cmake --preset release &&
    cmake --build --preset release -j "${KOV_JOBS:-$(nproc)}" --target kovsim kovrun devgate \
        $([ "$mode" = gui ] && echo KovAutoTool); } >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    echo "run: the build failed; its whole output: $build_log" >&2
    exit 2
fi
bin="$root/build/release/bin"

# A fresh station folder: configuration, identifier list and reference files of the
# simulator's station, an empty Log folder.
station="${KOV_STATION_DIR:-$root/build/station}"
rm -rf "$station"
mkdir -p "$station"
cp -r sim/station/. "$station/"

simdir=$(mktemp -d "${TMPDIR:-/tmp}/kovsim.XXXXXX")
export DEVGATE_SIM_DIR="$simdir"
scenario="${KOV_SCENARIO:-sim/scenarios/default.json}"
"$bin/kovsim" --scenario "$scenario" --sim-dir "$simdir" --log "$station/kovsim.log" >"$simdir/kovsim.out" &
sim_pid=$!
cleanup() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    rm -rf "$simdir"
}
trap cleanup EXIT
for _ in $(seq 50); do
    grep -q '^ready ' "$simdir/kovsim.out" 2>/dev/null && break
    sleep 0.1
done
if ! grep -q '^ready ' "$simdir/kovsim.out"; then
    echo "run: the simulator did not start" >&2
    exit 2
fi
echo "run: simulator $(head -1 "$simdir/kovsim.out"), scenario $scenario"
echo "run: station folder $station"

if [ "$mode" = gui ]; then
    # The window takes its folders from the folder of its program file.
    cp "$bin/KovAutoTool" "$station/KovAutoTool"
    (cd "$station" && ./KovAutoTool)
    exit 0
fi

# The terminal shows the run's lines (kovrun's standard output) and kovrun's own notes and
# errors; the notes that repeat the window's panes (message list, device, versions, each
# step's row as it ends) go to a file beside the logs, and the station's debugger trace to
# Log/trace.log.
notes="$station/Log/kovrun-notes.txt"
mkdir -p "$station/Log"
set +e
{
    "$bin/kovrun" --dir "$station" --barcode "${KOV_BARCODE:-SIM0000000001}" \
        --json "$station/run.json" 2>&1 1>&3 3>&- |
        tee "$notes" |
        grep --line-buffered -v -E '^\[(message|device|fw|bl|size|fw file|barcode|update|step)\] ' >&2
    status=${PIPESTATUS[0]}
} 3>&1
set -e
echo "run: logs in $station/Log (notes: kovrun-notes.txt, trace: trace.log)"
exit $status
