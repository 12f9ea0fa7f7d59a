#!/bin/sh
# exports_frame_filters.sh <program>: fails unless the program exports every frame-filter entry.
set -eu
exported=$(nm -D --defined-only --format=just-symbols "$1")
missing=0
for fn in talvik_frame_blend_create talvik_frame_blend_destroy talvik_frame_blend_reset \
          talvik_frame_blend_apply talvik_frame_blend_apply_holding \
          talvik_flash_guard_create talvik_flash_guard_destroy talvik_flash_guard_set_limit \
          talvik_flash_guard_get_limit talvik_flash_guard_reset talvik_flash_guard_apply \
          talvik_flash_guard_get_stats; do
  echo "$exported" | grep -qx "$fn" || { echo "not exported: $fn"; missing=1; }
done
exit $missing
