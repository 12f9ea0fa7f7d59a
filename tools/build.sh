#!/usr/bin/env bash
# Installs what is missing, then configures and builds the project into build/: the targets named
# as arguments, or every target when none is named.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build ${1:+--target "$@"}
