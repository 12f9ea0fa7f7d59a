#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job: today the guest runner,
# psx-run, with the bundled demo program (or with the arguments given, e.g. another PS-X EXE).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
echo "quillfern: running a guest program on the emulated console with the interpreter-only BIOS backend"
if [ $# -eq 0 ]; then
  set -- build/tests/guest/demo.exe
fi
exec build/tools/psx-run "$@"
