#!/usr/bin/env bash
# Rules of the tree that have one home each, so that a second copy cannot come back unseen:
#   - the monotonic clock is read only in core/psx_clock.h (psx_monotonic_ns, psx_monotonic_ms):
#     every module that measures time calls it, and tests install their clocks above it;
#   - a file is renamed only in config/atomic_write.cpp: a writer that publishes a new file calls
#     atomic_write_file or publish_temporary_file, which put its bytes on the disk before the
#     rename; the files named in rename_moves below move a file or folder that is already whole,
#     or publish one without replacing what is there;
#   - bytes go to a descriptor through psx::write_all (config/atomic_write.cpp) and come from one
#     through psx::read_exactly (config/input_file.cpp): no other file defines a helper of those
#     names (nor read_fully, the reader's loop);
#   - product code never includes a test seam (a header named *_testing.h): those are for tests/
#     and bench/ alone;
#   - a stand-in (platform/stubs/) only stands in: it answers a constant or records its call
#     through platform/standin_calls, and holds no variable of its own, since a word the product
#     writes and reads belongs to the module that owns it.
#
#   tools/check_homes.sh ROOT [OBJECT...]
#       ROOT: the tree whose sources are checked. OBJECTs: the built objects of the platform
#       library; those built from platform/stubs/ must define no data. Every break is printed as
#       "place: what" and the check fails.
set -euo pipefail
root=${1:?usage: check_homes.sh ROOT [OBJECT...]}
shift
cd "$root"
failures=0

report() {
    printf '%s\n' "$1"
    failures=$((failures + 1))
}

# Product sources: every C and C++ file outside tests/, bench/ and build folders.
product_sources() {
    find . \( -path ./tests -o -path ./bench -o -path './build*' -o -path ./.git \) -prune -o \
        -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print |
        sed 's|^\./||' | sort
}

while IFS= read -r hit; do
    report "$hit: the monotonic clock is read outside core/psx_clock.h (call psx_monotonic_ns or psx_monotonic_ms)"
done < <(product_sources | grep -vx 'core/psx_clock.h' | tr '\n' '\0' |
         xargs -0 -r grep -HnE 'clock_gettime[[:space:]]*\([[:space:]]*CLOCK_MONOTONIC|steady_clock::now' -- |
         cut -d: -f1,2)

# The renames that move what is already whole, or publish without replacing, rather than replace a
# file with what was just written.
rename_moves=(
    host/player_settings_start.cpp  # a broken settings file and its older copies are moved aside
    states/savestate_slots.cpp      # slot files of the old flat layout move into their BIOS folder
    mods/mod_package_catalog.cpp    # legacy version folders move to their new place
    mods/mod_package_install.cpp    # an extracted package folder is published without replacing
    texpacks/duckstation_texture_dump.cpp  # a dumped texture is published without replacing
)

while IFS= read -r hit; do
    report "$hit: a file is renamed outside config/atomic_write.cpp (publish through atomic_write_file or publish_temporary_file)"
done < <(product_sources | grep -vxF -e config/atomic_write.cpp "${rename_moves[@]/#/-e}" | tr '\n' '\0' |
         xargs -0 -r grep -HnE '(^|[^[:alnum:]_.>])rename(at2?)?\(' -- |
         cut -d: -f1,2)

# Helper name, its home and the header to call it through.
helper_homes=(
    "write_all config/atomic_write.cpp config/atomic_write.h"
    "read_exactly config/input_file.cpp config/input_file.h"
    "read_fully config/input_file.cpp config/input_file.h"
)
for entry in "${helper_homes[@]}"; do
    read -r helper home header <<<"$entry"
    while IFS= read -r hit; do
        report "$hit: a second $helper is defined (call psx::$helper in $header)"
    done < <(product_sources | grep -vxF "$home" | tr '\n' '\0' |
             xargs -0 -r grep -HnE "^[[:alpha:]].*(^|[^[:alnum:]_:.>])$helper[[:space:]]*\\([^;]*\$" -- |
             cut -d: -f1,2)
done

while IFS= read -r hit; do
    report "$hit: product code includes a test seam (*_testing.h is for tests/ and bench/)"
done < <(product_sources | tr '\n' '\0' |
         xargs -0 -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*_testing\.h[">]' -- |
         cut -d: -f1,2)

for object in "$@"; do
    case "$object" in */stubs/*) ;; *) continue ;; esac
    while read -r _ type symbol; do
        report "$object: the stand-in holds the variable $symbol (move it to the module that owns it)"
    done < <(nm --defined-only "$object" | awk '$2 ~ /^[BbCDdGgSs]$/')
done

[ "$failures" -eq 0 ]
