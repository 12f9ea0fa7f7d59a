#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (under a virtual X server, so that the
# window and renderer tests have a display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
jobs=$(nproc)
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build -j"$jobs" --output-on-failure --timeout 600
