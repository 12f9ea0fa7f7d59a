#!/usr/bin/env bash
# Runs a command on a loaded machine: N busy processes, each spinning on a processor as `stress
# --cpu N` would, run beside the command and are ended with it; the command's exit status is the
# script's. Shows what the suite does when other work fills the machine, e.g.
#   tools/busy_load.sh 16 tools/test.sh
#   tools/busy_load.sh 16 ctest --test-dir build -R '^ProductPicture\.'
set -euo pipefail
if [ $# -lt 2 ] || ! [[ $1 =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "usage: tools/busy_load.sh N COMMAND [ARGUMENT...]   (N busy processes, 1 to 9999)" >&2
  exit 2
fi
count=$1
shift
spinners=()
end_spinners() {
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${spinners[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap end_spinners EXIT
for ((i = 0; i < count; i++)); do
  (while :; do :; done) &
  spinners+=($!)
done
echo "quillfern: $count busy processes beside: $*" >&2
status=0
"$@" || status=$?
exit "$status"
