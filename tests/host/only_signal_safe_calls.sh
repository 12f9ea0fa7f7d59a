#!/bin/sh
# only_signal_safe_calls.sh <objects...> <name>: fails when the object whose file name ends in
# <name> calls anything outside a short list of async-signal-safe functions.
set -eu
name=$(eval echo \${$#})
object=""
for f in "$@"; do
  case "$f" in *"/$name") object="$f" ;; esac
done
[ -n "$object" ] || { echo "no object named $name"; exit 1; }
calls=$(nm -u --format=just-symbols "$object" | grep -vxE 'memcpy|memmove|memset|memchr|strlen|__stack_chk_fail|_GLOBAL_OFFSET_TABLE_' || true)
if [ -n "$calls" ]; then
  echo "$name calls functions that are not async-signal-safe:"
  echo "$calls"
  exit 1
fi
