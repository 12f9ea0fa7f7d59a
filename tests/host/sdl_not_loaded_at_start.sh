#!/bin/sh
# sdl_not_loaded_at_start.sh <program>...: fails when a program lists SDL2 (directly) among the
# libraries the dynamic loader maps at start-up, i.e. an SDL function it calls has no lazy entry.
set -eu
found=0
for program in "$@"; do
  if readelf -d "$program" | grep -q 'NEEDED.*libSDL2'; then
    echo "SDL2 loaded at start-up by $program: nm -D --undefined-only names the SDL functions without a lazy entry"
    found=1
  fi
done
exit $found
