#!/bin/sh
# Host instructions per guest instruction of the interpreter under psx-run, counted by callgrind
# (a count, not a time: the figure repeats on a loaded machine). Each guest runs at two lengths;
# the difference of the two counts over the difference of their guest instructions cancels what
# does not grow with the run (process start, power-on, the program's load and exit).
#
#   bench/exec/callgrind_per_instruction.sh [BUILD]        (default: build)
#
# Guests: the benchmarks' hand-written loop (bench/exec/guest_loop.h, written by guest-loop-exe
# with 200 and 2,200 calls) and the compiled -O2 guest of bench/exec/guest_work.c (filled delay
# slots, every load and store width, multiply and divide, calls, a jump table), with 2 rounds
# (tests/guest/compiled_work.exe) and 2,000 rounds (bench/exec/guest-work-short.exe).
# Needs the targets psx-run, guest-loop-exe, guest-digest, guest_compiled_work and
# bench_guest-work-short.
set -eu

build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# psx-run writes its run report into the working folder.
cd "$work"

# Guest instructions the interpreter ran for a program (guest-digest counts them as psx-run runs).
guest_instructions() {
    "$build/bench/exec/guest-digest" "$1" | sed -n 's/^instructions //p'
}

# Host instructions of a whole psx-run process on a program.
host_instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/out" "$build/tools/psx-run" "$1" \
        >/dev/null 2>"$work/valgrind.txt" || true
    sed -n 's/^totals: *//p' "$work/out" | cut -d' ' -f1
}

# measure NAME SHORT.exe LONG.exe
measure() {
    gs=$(guest_instructions "$2")
    gl=$(guest_instructions "$3")
    hs=$(host_instructions "$2")
    hl=$(host_instructions "$3")
    awk -v n="$1" -v gs="$gs" -v gl="$gl" -v hs="$hs" -v hl="$hl" 'BEGIN {
        printf "%-14s guest %d - %d instructions, host %.0f - %.0f: %.1f host instructions per guest instruction\n",
               n, gl, gs, hl, hs, (hl - hs) / (gl - gs) }'
}

"$build/bench/exec/guest-loop-exe" "$work/loop-short.exe" 200 >/dev/null
"$build/bench/exec/guest-loop-exe" "$work/loop-long.exe" 2200 >/dev/null
measure "loop" "$work/loop-short.exe" "$work/loop-long.exe"
measure "compiled -O2" "$build/tests/guest/compiled_work.exe" "$build/bench/exec/guest-work-short.exe"
