#!/usr/bin/env bash
# Tries a built package as a line PC would get it, with nothing of the build tree: unpacks
# it (dpkg-deb -x) into an empty folder, checks that every part is there (the manual pages
# gzipped as gzip -9n writes them), that its Depends names the package of every library its
# programs link and that this machine meets every one of them, runs the main job
# from the unpacked programs (kovsim with the packaged default scenario, kovrun on a copy of
# the packaged station template), and builds and runs a C program against the packaged
# header and library found through pkg-config.
#
#   scripts/try_package.sh build/package/kovautotool_1.0_amd64.deb
# Exit code: 0 every check passed, 1 one failed, 64 bad arguments.
set -euo pipefail
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: scripts/try_package.sh PACKAGE.deb" >&2
    exit 64
fi
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kovautotool-package.XXXXXX")
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "package: $*" >&2
    exit 1
}

tree=$work/root
mkdir "$tree"
dpkg-deb -x "$deb" "$tree"
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
lib=$tree/usr/lib/$arch
for program in KovAutoTool kovrun kovline kovsim kovreport kovref devgate-list; do
    [ -x "$tree/usr/bin/$program" ] || fail "no /usr/bin/$program"
    page=$tree/usr/share/man/man1/$program.1.gz
    [ -s "$page" ] || fail "no manual page of $program"
    [ ! -e "${page%.gz}" ] || fail "the manual page of $program is also there uncompressed"
    gzip -t "$page" || fail "the manual page of $program is not a whole gzip file"
    # gzip -9n: no file name (flag 0x08) and no time stamp in the header; "best" compression.
    read -r -a header < <(od -An -tu1 -N10 "$page")
    [ $((header[3] & 8)) -eq 0 ] && [ "${header[4]}${header[5]}${header[6]}${header[7]}" = 0000 ] &&
        [ "${header[8]}" -eq 2 ] || fail "the manual page of $program is not written as gzip -9n does: ${header[*]}"
    upper=$(echo "$program" | tr '[:lower:]' '[:upper:]')
    gzip -dc "$page" | sed -n 1p | grep -q "^\.TH $upper 1 " || fail "the manual page of $program does not open with .TH $upper 1"
done
for file in "$lib/libdevgate.so.1" usr/include/devgate/devgate.h "$lib/pkgconfig/devgate.pc" \
    usr/share/kovautotool/station/Configs/Config_KovAutoTool.ini \
    usr/share/kovautotool/scenarios/default.json usr/lib/udev/rules.d/70-kovautotool.rules \
    usr/share/applications/kovautotool.desktop; do
    case "$file" in /*) path=$file ;; *) path=$tree/$file ;; esac
    [ -e "$path" ] || fail "no ${path#"$tree"}"
done
grep -q 'TAG+="uaccess"' "$tree/usr/lib/udev/rules.d/70-kovautotool.rules" || fail "the udev rule has no uaccess tag"
echo "package: unpacked $(basename "$deb"): 7 programs, libdevgate.so.1, devgate.h, devgate.pc, template, scenarios, udev rule, desktop entry, manual pages (gzip -9n)"

# Depends: computed (dpkg-shlibdeps gives versions), naming the package of every library an
# ELF file of the package links, and met by this machine, where the programs were linked.
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libc6 (>= ' || fail "Depends has no versioned libc6, so dpkg-shlibdeps did not compute it: $depends"
declare -A named=()
IFS=',' read -r -a entries <<<"$depends"
for entry in "${entries[@]}"; do
    met=
    IFS='|' read -r -a choices <<<"$entry"
    for choice in "${choices[@]}"; do
        read -r name op version <<<"$(echo "$choice" | sed -E 's/^ *([^ (]+) *(\(([<>=]+) *([^)]+)\))? *$/\1 \3 \4/')"
        named[$name]=1
        installed=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null | sed -n 's/^install ok installed //p')
        if [ -n "$installed" ] && { [ -z "$op" ] || dpkg --compare-versions "$installed" "$op" "$version"; }; then
            met=1
        fi
    done
    [ -n "$met" ] || fail "this machine does not meet the dependency '$entry'"
done
linked=0
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    for soname in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ -e "$lib/$soname" ] && continue # the package's own library
        path=$(ldconfig -p | awk -v so="$soname" '$1 == so && /x86-64/ && !found { print $NF; found = 1 }')
        [ -n "$path" ] || fail "${file#"$tree"} links $soname, which this machine does not have"
        owner=
        for candidate in "$path" "$(readlink -f "$path")" "/usr$path" "${path#/usr}"; do
            owner=$(dpkg-query -S "$candidate" 2>/dev/null | sed -n 1p | cut -d: -f1) && [ -n "$owner" ] && break
        done
        [ -n "$owner" ] || fail "no package holds $path (${file#"$tree"} links it)"
        [ -n "${named[$owner]:-}" ] || fail "${file#"$tree"} links $soname of $owner, which Depends does not name: $depends"
        linked=$((linked + 1))
    done
done < <(find "$tree" -type f -print0)
echo "package: Depends names ${#entries[@]} packages, this machine meets each; the $linked libraries the package's programs and libdevgate link come from them"

# The main job from the unpacked tree.
export LD_LIBRARY_PATH=$lib
bin=$tree/usr/bin
station=$work/station
cp -r "$tree/usr/share/kovautotool/station" "$station"
export DEVGATE_SIM_DIR=$work/sim
mkdir "$DEVGATE_SIM_DIR"
"$bin/kovsim" --scenario "$tree/usr/share/kovautotool/scenarios/default.json" \
    --sim-dir "$DEVGATE_SIM_DIR" --log "$work/kovsim.log" >"$work/kovsim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q '^ready ' "$work/kovsim.out" 2>/dev/null && break
    sleep 0.1
done
grep -q '^ready ' "$work/kovsim.out" || fail "the packaged kovsim did not start: $(cat "$work/kovsim.out")"
set +e
(cd "$work" && "$bin/kovrun" --dir "$station" --barcode PACKAGE0000001) >"$work/kovrun.out" 2>"$work/kovrun.err"
status=$?
set -e
grep -E '^(Run 1|Total|Log):' "$work/kovrun.out" | sed 's/^/package: kovrun: /'
[ "$status" -eq 0 ] && grep -q '^Total: OK$' "$work/kovrun.out" ||
    fail "the packaged kovrun ended $status: $(tail -20 "$work/kovrun.out" "$work/kovrun.err")"
[ -s "$station/Log/trace.log" ] || fail "the packaged kovrun left no Log/trace.log"

# The installed window without --dir: a station folder of the user's, seeded from the
# packaged template on its first start.
data=$work/data
QT_QPA_PLATFORM=offscreen XDG_DATA_HOME=$data "$bin/KovAutoTool" >"$work/window.out" 2>&1 &
window_pid=$!
for _ in $(seq 100); do
    [ -s "$data/kovautotool/station/Log/trace.log" ] && break
    sleep 0.1
done
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
grep -q "station folder $data/kovautotool/station (new, seeded from $tree/usr/share/kovautotool/station)" \
    "$work/window.out" || fail "the window did not seed its station folder: $(cat "$work/window.out")"
[ -f "$data/kovautotool/station/Configs/Config_KovAutoTool.ini" ] || fail "the seeded station folder has no configuration"
echo "package: the window without --dir seeded \$XDG_DATA_HOME/kovautotool/station from the template"

# A C caller built with the packaged header and library only.
# devgate.pc names its folders relative to itself, so the unpacked tree's own are found.
export PKG_CONFIG_PATH=$lib/pkgconfig
flags=$(pkg-config --cflags --libs devgate)
cc -std=c11 -Wall -Wextra -Werror "$source_dir/tests/devgate/devgate_c_client.c" $flags \
    -o "$work/devgate_c_client" || fail "the C program does not build with: pkg-config --cflags --libs devgate"
"$work/devgate_c_client" || fail "the C program against the packaged library failed"
echo "package: a C program built with 'pkg-config --cflags --libs devgate' ($flags) runs"
echo "package: every check passed"
