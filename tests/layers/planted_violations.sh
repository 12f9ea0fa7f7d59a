#!/usr/bin/env bash
# planted_violations.sh CHECK: builds a small tree that keeps the floors' rules, then plants one
# break at a time; the check must pass the clean tree and fail each planted one naming file:line.
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

clean_tree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"/{core,gpu,input,disc/chd,config,exec,host}
    cd "$work/tree"
    printf '#include <cstdio>\n#include "core/bus.h"\n#include "config/input_file.h"\n#include "gpu/gpu.h"\n' >core/bus.cpp
    printf '#include <cstdint>\n' >core/bus.h
    printf '#include "core/bus.h"\n#include "input/sio.h"\n' >gpu/gpu.h
    printf '#include "core/bus.h"\n' >input/sio.h
    printf '#include "input/sio.h"\n#include "exec/runner.h"\n#include <SDL2/SDL.h>\n' >input/controller_map.cpp
    printf '#include "chd.h"\n#include <zlib.h>\n' >disc/chd/chd.cpp
    printf '#include <cstdint>\n' >disc/chd/chd.h
    printf '#include <string>\n#include "config/atomic_write.h"\n' >config/input_file.h
    printf '#include <string>\n' >config/atomic_write.h
    printf '#include "host/frame.h"\n#include "core/bus.h"\n' >exec/runner.h
    printf '#include "exec/runner.h"\n' >host/frame.h
    cd - >/dev/null
}

# expect_failure NAME FILE LINE TEXT: appends TEXT to FILE (its LINE-th line) in a clean tree.
expect_failure() {
    local name=$1 file=$2 line=$3 text=$4 output status=0
    clean_tree
    printf '%s\n' "$text" >>"$work/tree/$file"
    [ "$(wc -l <"$work/tree/$file")" -eq "$line" ] || { echo "setup of '$name' is wrong"; exit 2; }
    output=$(bash "$check" "$work/tree" 2>&1) || status=$?
    if [ "$status" -ne 1 ] || ! grep -q "^$file:$line: " <<<"$output"; then
        echo "FAIL $name: status $status, output:"
        echo "$output"
        failures=$((failures + 1))
    else
        echo "ok   $name: $output"
    fi
}

clean_tree
if output=$(bash "$check" "$work/tree" 2>&1); then
    echo "ok   clean tree"
else
    echo "FAIL clean tree: $output"
    failures=$((failures + 1))
fi

expect_failure "machine includes an upper folder" core/bus.cpp 5 '#include "exec/runner.h"'
expect_failure "device includes an upper folder" gpu/gpu.h 3 '  #  include "host/frame.h"'
expect_failure "include climbs with .." disc/chd/chd.cpp 3 '#include "../../core/bus.h"'
expect_failure "machine includes a frontend file of its folder" input/sio.h 2 '#include "input/controller_map.h"'
expect_failure "machine includes a frontend file by bare name" input/sio.h 2 '#include "pad_sampling.h"'
expect_failure "helper includes the machine" config/input_file.h 3 '#include "core/bus.h"'
expect_failure "helper includes an upper folder" config/atomic_write.h 2 '#include <exec/runner.h>'

# The baseline may only shrink: an entry that matches no include fails.
clean_tree
mkdir -p "$work/tree/tools"
echo "core/bus.cpp exec/runner.h" >"$work/tree/tools/layers_baseline.txt"
if output=$(bash "$check" "$work/tree" 2>&1) || ! grep -q 'core/bus.cpp exec/runner.h' <<<"$output"; then
    echo "FAIL stale baseline entry: $output"
    failures=$((failures + 1))
else
    echo "ok   stale baseline entry: $output"
fi
printf '#include "exec/runner.h"\n' >>"$work/tree/core/bus.cpp"
if output=$(bash "$check" "$work/tree" 2>&1); then
    echo "ok   baselined include"
else
    echo "FAIL baselined include: $output"
    failures=$((failures + 1))
fi

exit $((failures != 0))
