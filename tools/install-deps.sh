#!/usr/bin/env bash
# Installs every Debian 12 package the build and the tests need. Safe to run again:
# apt-get only acts when something is missing. xfonts-base gives X11 the core fonts that SDL's
# message boxes are drawn with: without them no box opens, and the tests that a box fits the
# screen and ends with the program could not run. zenity is the desktop file dialog the launcher
# starts, and xdotool presses its keys in the tests that open it on Xvfb. fonts-lato and
# fonts-noto-core give the launcher its text font and its symbol font.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  libsdl2-dev libx11-dev nlohmann-json3-dev libtoml11-dev libfmt-dev libstb-dev libwebp-dev
  libxxhash-dev zlib1g-dev liblzma-dev libzstd-dev libflac-dev genisoimage
  libimgui-dev libvulkan-dev glslang-tools spirv-tools vulkan-validationlayers
  xvfb xauth xfonts-base mesa-vulkan-drivers libgl1-mesa-dri libegl1 libgl-dev
  python3 tcc zip unzip xdelta3 locales zenity xdotool fonts-lato fonts-noto-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
if [ ${#missing[@]} -ne 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale whose decimal separator is a comma: the tests check that reports never follow it.
if ! locale -a 2>/dev/null | grep -qx 'de_DE\.utf8'; then
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
