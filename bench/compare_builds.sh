#!/bin/sh
# Compares two builds of the project on what they compute, not how fast: every guest program
# runs through guest-digest in both (status, instructions, guest cycles, interrupts, registers,
# memory digests), and every GPU golden script runs through gpu_script in both at internal
# scales 1 to 4 (VRAM, the hi-res shadow and the displayed picture, byte for byte).
#
#   bench/compare_builds.sh BUILD_A BUILD_B
#
# Exit status 0 when every output is the same, 1 otherwise.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_A BUILD_B" >&2
    exit 2
fi
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Programs that stop the machine write their reports into the working folder.
cd "$work"
differences=0

same() {
    if [ ! -e "$1" ] && [ ! -e "$2" ]; then
        echo "same      $3 (neither wrote one)"
    elif cmp -s "$1" "$2"; then
        echo "same      $3"
    else
        echo "DIFFERENT $3"
        differences=$((differences + 1))
    fi
}

for exe in "$a"/tests/guest/*.exe; do
    name=$(basename "$exe")
    "$a/bench/exec/guest-digest" --frames 600 "$exe" >"$work/a.txt" 2>&1 || true
    "$b/bench/exec/guest-digest" --frames 600 "$b/tests/guest/$name" >"$work/b.txt" 2>&1 || true
    same "$work/a.txt" "$work/b.txt" \
        "guest $name ($(grep '^instructions' "$work/a.txt" | cut -d' ' -f2) instructions, $(grep '^cycles' "$work/a.txt" | cut -d' ' -f2) cycles)"
done

for script in "$source_dir"/tests/gpu/scripts/*.gpu; do
    name=$(basename "$script")
    for scale in 1 2 3 4; do
        for build in a b; do
            dir=$a
            [ $build = b ] && dir=$b
            "$dir/tools/gpu_script" "$script" --scale $scale --vram-out "$work/$build.vram" \
                --shadow-out "$work/$build.shadow" --display-png "$work/$build.png" >/dev/null 2>&1 || true
        done
        same "$work/a.vram" "$work/b.vram" "gpu $name scale $scale: VRAM"
        same "$work/a.shadow" "$work/b.shadow" "gpu $name scale $scale: hi-res shadow"
        same "$work/a.png" "$work/b.png" "gpu $name scale $scale: display"
        rm -f "$work"/a.* "$work"/b.*
    done
done

echo "$differences difference(s)"
[ "$differences" -eq 0 ]
