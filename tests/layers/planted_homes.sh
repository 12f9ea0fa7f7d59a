#!/usr/bin/env bash
# planted_homes.sh CHECK COMPILER: a small tree that keeps the one-home rules passes the check;
# each planted break (a clock read outside its home, a rename outside the atomic writer, a second
# write_all or read_exactly, a test seam included by product code, a stand-in holding a variable) fails it and is
# named by its place.
set -euo pipefail
check=$1
compiler=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

clean_tree() {
    rm -rf "$work/tree" "$work/objects"
    mkdir -p "$work/tree"/{config,core,host,gl,states,tests/host,bench} "$work/objects/platform/stubs"
    cd "$work/tree"
    printf 'static inline long now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec; }\n' \
        >core/psx_clock.h
    printf '#include "core/psx_clock.h"\nlong frame_start(void) { return now(); }\n' >host/frame.cpp
    printf '#include "host/frame_testing.h"\nauto t = std::chrono::steady_clock::now();\n' >tests/host/frame_test.cpp
    printf '#include "host/frame_testing.h"\n' >bench/frame_bench.cpp
    printf 'bool publish(const char *t, const char *p) { return std::rename(t, p) == 0; }\n' >config/atomic_write.cpp
    printf 'void move_slot(const fs::path &a, const fs::path &b) { fs::rename(a, b); }\n' >states/savestate_slots.cpp
    printf 'void keep(Dialog &d, Dialog *p) { d.rename(1); p->rename(2); replay_rename(3); }\n' >host/ui.cpp
    printf 'bool write_all(int fd, const void *d, size_t n)\n{\n    return n == 0;\n}\n' >>config/atomic_write.cpp
    printf 'bool write_all(int fd, const void *d, size_t n);\nbool ok = psx::write_all(1, "x", 1);\n' >host/save_card.cpp
    mkdir -p config
    printf 'bool read_exactly(int fd, void *out, size_t n)\n{\n    return n == 0;\n}\n' >config/input_file.cpp
    printf 'bool whole = psx::read_exactly(fd, out.data(), out.size());\n' >host/load.cpp
    printf 'TEST(Publish, Moves) { ASSERT_EQ(::rename("a", "b"), 0); }\n' >tests/host/publish_test.cpp
    printf 'int answer_zero(void) { return 0; }\n' >"$work/objects/stub.c"
    "$compiler" -c "$work/objects/stub.c" -o "$work/objects/platform/stubs/answers.o"
    cd - >/dev/null
}

# expect NAME STATUS PLACE [STUB_SOURCE]: runs the check on the tree (with a stand-in object built
# from STUB_SOURCE when given); the status must be STATUS and, on a failure, PLACE must be named.
expect() {
    local name=$1 want=$2 place=$3 stub=${4:-} output status=0
    local objects=("$work/objects/platform/stubs/answers.o")
    if [ -n "$stub" ]; then
        printf '%s\n' "$stub" >"$work/objects/planted.c"
        "$compiler" -c "$work/objects/planted.c" -o "$work/objects/platform/stubs/planted.o"
        objects+=("$work/objects/platform/stubs/planted.o")
    fi
    output=$(bash "$check" "$work/tree" "${objects[@]}" 2>&1) || status=$?
    if [ "$status" -ne "$want" ] || { [ -n "$place" ] && ! grep -qF "$place" <<<"$output"; }; then
        echo "FAIL $name: status $status, output:"
        echo "$output"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

clean_tree
expect "clean tree" 0 ""

clean_tree
printf 'long t(void) { struct timespec s; clock_gettime(CLOCK_MONOTONIC, &s); return s.tv_sec; }\n' >>"$work/tree/host/frame.cpp"
expect "clock body outside its home" 1 "host/frame.cpp:3: the monotonic clock"

clean_tree
printf 'auto start = std::chrono::steady_clock::now();\n' >"$work/tree/gl/swap.cpp"
expect "steady clock outside its home" 1 "gl/swap.cpp:1: the monotonic clock"

clean_tree
printf 'bool save(void) { return std::rename("a.tmp", "a") == 0; }\n' >"$work/tree/host/save.cpp"
expect "std::rename outside the atomic writer" 1 "host/save.cpp:1: a file is renamed outside"

clean_tree
printf 'void save(void) {\n    fs::rename(tmp, target, ec);\n}\n' >"$work/tree/gl/cache.cpp"
expect "fs::rename outside the atomic writer" 1 "gl/cache.cpp:2: a file is renamed outside"

clean_tree
printf 'int save(int d) { return ::renameat2(d, "a.tmp", d, "a", 0); }\n' >"$work/tree/host/frame.cpp"
expect "renameat2 outside the atomic writer" 1 "host/frame.cpp:1: a file is renamed outside"

clean_tree
printf 'static bool write_all(int fd, const char *d, size_t n) {\n    return n == 0;\n}\n' >>"$work/tree/gl/swap.cpp"
expect "a second write_all" 1 "gl/swap.cpp:1: a second write_all"

clean_tree
printf 'bool read_exactly(int fd, std::vector<u8> &bytes)\n{\n    return bytes.empty();\n}\n' >"$work/tree/host/bios.cpp"
expect "a second read_exactly" 1 "host/bios.cpp:1: a second read_exactly"

clean_tree
printf 'bool write_all(FILE *file,\n               const std::string &bytes)\n' >>"$work/tree/host/frame.cpp"
expect "a second write_all over two lines" 1 "host/frame.cpp:3: a second write_all"

clean_tree
printf '#include "host/frame_testing.h"\n' >>"$work/tree/host/frame.cpp"
expect "product code includes a test seam" 1 "host/frame.cpp:3: product code includes a test seam"

clean_tree
expect "stand-in holding a variable" 1 "holds the variable g_rewind_depth" 'int g_rewind_depth = 50;'

clean_tree
expect "stand-in holding a zeroed variable" 1 "holds the variable g_route" 'int g_route;'

clean_tree
expect "stand-in answering constants" 0 "" 'int dynres_level(void) { return 0; }'

[ "$failures" -eq 0 ]
