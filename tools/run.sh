#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job: the game program boots a disc
# image of the bundled disc demo (a GPU scene redrawn for 600 frames, about ten seconds) with the
# interpreter-only BIOS backend's ROM, in a window when a display is there, else headless. With
# arguments, the guest runner psx-run runs them instead (e.g. another PS-X EXE).
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the run needs is built (CMake targets main_job and guest_run_job); tools/test.sh
# builds everything.
if [ $# -gt 0 ]; then
  bash tools/build.sh guest_run_job
  echo "quillfern: running a guest program on the emulated console with the interpreter-only BIOS backend"
  exec build/tools/psx-run "$@"
fi
bash tools/build.sh main_job
disc_dir=build/demo-disc
rm -rf "$disc_dir/tree"
mkdir -p "$disc_dir/tree"
printf 'BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n' >"$disc_dir/tree/SYSTEM.CNF"
cp build/tests/guest/disc_demo.exe "$disc_dir/tree/SLUS_123.45"
# The demo also reads a data file through the CD-ROM ports and prints its size and CRC-32.
cp README.md "$disc_dir/tree/DATA.BIN"
genisoimage -quiet -V DEMO -sysid PLAYSTATION -o "$disc_dir/demo.iso" "$disc_dir/tree"
rm -rf "$disc_dir/tree"
frontend=(--headless)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  frontend=(--renderer software)
fi
# The program keeps its files (memory cards, keybinds.ini, input.ini, ...) beside itself: run it
# through a link in the demo's folder so that they land there.
root=$PWD
ln -sfn "$root/build/host/Cobalt_Rails_Davorailed" "$disc_dir/Cobalt_Rails_Davorailed"
# Its mods folder is there too; the packages that come with the game are the build's staged ones.
mkdir -p "$disc_dir/mods"
ln -sfn "$root/build/host/mods/bundled" "$disc_dir/mods/bundled"
echo "quillfern: booting the demo disc in the game program (its files go to $disc_dir)"
cd "$disc_dir"
exec ./Cobalt_Rails_Davorailed "${frontend[@]}" --no-launcher \
  --bios "$root/build/bios/interp-only.rom" --disc demo.iso
