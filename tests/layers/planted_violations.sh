#!/usr/bin/env bash
# planted_violations.sh CHECK COMPILER: builds a small tree that keeps the floors' rules, then
# plants one break at a time; the check must pass the clean tree and fail each planted one, naming
# file:line for an include and the object and symbol for a call.
set -euo pipefail
check=$1
compiler=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

clean_tree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"/{core,gpu,input,media,disc/chd,config,exec,host,geometry,tests/gpu,tests/host,bench}
    cd "$work/tree"
    # Private headers: one that names its users outside its folder, one that names none.
    printf '// Users outside gpu/: tests/gpu/ bench/gpu_bench.cpp\n#include "core/bus.h"\n' >gpu/raster_internal.h
    printf '#include "gpu/raster_internal.h"\n' >gpu/gpu.cpp
    printf '#include "gpu/raster_internal.h"\n' >tests/gpu/gp0_test.cpp
    printf '#include "gpu/raster_internal.h"\n#include "input/sio_internal.h"\n' >bench/gpu_bench.cpp
    printf '#include "core/bus.h"\n' >input/sio_internal.h
    printf '#include "input/sio_internal.h"\n' >tests/host/frame_test.cpp
    printf '#include "gpu/gpu.h"\n' >geometry/ws_tags.cpp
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

# expect_failure NAME FILE LINE TEXT: appends TEXT to FILE (its LINE-th line) in a clean tree; the
# check must refuse it by file, line and included name.
expect_failure() {
    local name=$1 file=$2 line=$3 text=$4 output status=0 header
    header=$(sed -E 's/^[^<"]*[<"]([^>"]*).*/\1/' <<<"$text")
    clean_tree
    printf '%s\n' "$text" >>"$work/tree/$file"
    [ "$(wc -l <"$work/tree/$file")" -eq "$line" ] || { echo "setup of '$name' is wrong"; exit 2; }
    output=$(bash "$check" "$work/tree" 2>&1) || status=$?
    if [ "$status" -ne 1 ] || ! grep -qF "$file:$line: #include \"$header\" refused" <<<"$output"; then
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
expect_failure "machine includes a private header of another folder" geometry/ws_tags.cpp 2 '#include "gpu/raster_internal.h"'
expect_failure "a test a private header does not name" tests/host/frame_test.cpp 2 '#include "gpu/raster_internal.h"'
expect_failure "upper folder includes a private header" exec/runner.h 3 '#include "input/sio_internal.h"'
# Every machine folder is scanned: an upper include planted in a new file of each one is refused.
for folder in core geometry gpu media disc input; do
    expect_failure "a file of $folder/ includes an upper folder" "$folder/planted.cpp" 1 '#include "exec/runner.h"'
done

# The symbols the machine's objects need: compiled from a small tree laid out as CMake lays out
# object files, with one break planted at a time.
symbols_tree() {
    local planted=$1
    rm -rf "$work/tree"
    mkdir -p "$work/tree"/{core,gpu,exec/sub,platform/stubs}
    cd "$work/tree"
    printf 'int gpu_answer(void);\nint standin_answer(void);\n' >core/bus.h
    printf 'int exec_only(void);\nint upper_standin(void);\n' >exec/runner.h
    printf '#include <string.h>\nint gpu_answer(void);\nint standin_answer(void);\n%s\nint bus(const char *s) { return (int)strlen(s) + gpu_answer() + standin_answer() + PLANTED; }\n' \
        "$planted" >core/bus.c
    printf 'int gpu_answer(void) { return 1; }\n' >gpu/gpu.c
    printf 'int exec_only(void) { return 2; }\nint gpu_answer_twice(void) { return 2; }\n' >exec/sub/runner.c
    printf 'int standin_answer(void) { return 0; }\nint upper_standin(void) { return 0; }\n' >platform/stubs/standins.c
    for source in core/bus.c gpu/gpu.c exec/sub/runner.c platform/stubs/standins.c; do
        local folder=${source%%/*} rest=${source#*/}
        mkdir -p "build/$folder/CMakeFiles/psx_$folder.dir/$(dirname "$rest")"
        "$compiler" -c -o "build/$folder/CMakeFiles/psx_$folder.dir/$rest.o" "$source"
    done
    cd - >/dev/null
}

# expect_symbols NAME PLANTED STATUS [TEXT]: the check's status, and TEXT in what it prints.
expect_symbols() {
    local name=$1 planted=$2 expected=$3 text=${4:-} output status=0
    symbols_tree "$planted"
    output=$(bash "$check" --symbols "$work/tree" $(find "$work/tree/build" -name '*.o') 2>&1) || status=$?
    if [ "$status" -ne "$expected" ] || { [ -n "$text" ] && ! grep -qF -- "$text" <<<"$output"; }; then
        echo "FAIL $name: status $status, output:"
        echo "$output"
        failures=$((failures + 1))
    else
        echo "ok   $name: ${output:-(nothing)}"
    fi
}

expect_symbols "machine needs the machine, libc and stand-ins it declares" '#define PLANTED 0' 0
expect_symbols "machine needs a function defined above" 'int exec_only(void);
#define PLANTED exec_only()' 1 "core/bus.c needs exec_only, defined only above the machine (exec/sub/runner.c)"
expect_symbols "machine needs a stand-in declared above" 'int upper_standin(void);
#define PLANTED upper_standin()' 1 "core/bus.c needs upper_standin"

exit $((failures != 0))
