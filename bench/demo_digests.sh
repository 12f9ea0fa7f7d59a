#!/bin/sh
# Compares two builds of the game program on the bundled disc demo, as tools/run.sh plays it
# (headless, the interpreter-only ROM): each build records a replay from power-on to the demo's end,
# and each plays the other's recording back. A replay checks its digests of the CPU and RAM at
# every checkpoint, the guest cycle and the RAM pages at its end; both playbacks must end in sync,
# and both runs must print the same console lines.
#
#   bench/demo_digests.sh BUILD_A BUILD_B
#
# Needs in each build: psx-runtime, interp_rom and guest_disc_demo. Exit status 0 when everything
# is the same, 1 otherwise.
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

mkdir -p "$work/tree"
printf 'BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n' >"$work/tree/SYSTEM.CNF"
cp "$a/tests/guest/disc_demo.exe" "$work/tree/SLUS_123.45"
cp "$source_dir/README.md" "$work/tree/DATA.BIN"
genisoimage -quiet -V DEMO -sysid PLAYSTATION -o "$work/demo.iso" "$work/tree"

# run NAME BUILD ENV...: the program headless in a folder of its own (its cards, replays and
# settings land there); standard output in NAME.out, standard error in NAME.err.
run() {
    name=$1
    build=$2
    shift 2
    mkdir -p "$work/$name"
    ln -sfn "$build/host/Cobalt_Rails_Davorailed" "$work/$name/Cobalt_Rails_Davorailed"
    (cd "$work/$name" && env HOME="$work/$name/home" SDL_VIDEODRIVER=dummy PSX_REPLAY_EXIT_AT_END=1 "$@" \
        ./Cobalt_Rails_Davorailed --headless --no-launcher --bios "$build/bios/interp-only.rom" \
        --disc "$work/demo.iso" >"$work/$name.out" 2>"$work/$name.err") || true
}

recording() { sed -n 's/^replay_recorded: path=\([^ ]*\) .*/\1/p' "$work/$1.out"; }

run record_a "$a" PSX_REPLAY_RECORD_BOOT=1
run record_b "$b" PSX_REPLAY_RECORD_BOOT=1
run play_a_with_b "$b" PSX_REPLAY_FILE="$(recording record_a)"
run play_b_with_a "$a" PSX_REPLAY_FILE="$(recording record_b)"

differences=0
grep '^tty:' "$work/record_a.err" >"$work/a.tty" || true
grep '^tty:' "$work/record_b.err" >"$work/b.tty" || true
if [ -s "$work/a.tty" ] && cmp -s "$work/a.tty" "$work/b.tty"; then
    echo "same      console lines ($(wc -l <"$work/a.tty") lines)"
else
    echo "DIFFERENT console lines"
    differences=$((differences + 1))
fi
for play in play_a_with_b play_b_with_a; do
    verdict=$(grep '^replay_end:' "$work/$play.out" || echo "replay_end: none")
    case $verdict in
    *" result=in_sync "*) echo "same      $play: $verdict" ;;
    *)
        echo "DIFFERENT $play: $verdict"
        differences=$((differences + 1))
        ;;
    esac
done

echo "$differences difference(s)"
[ "$differences" -eq 0 ]
