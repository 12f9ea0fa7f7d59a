#!/usr/bin/env bash
# Installs every Debian 12 package the build and the tests need. Safe to run again:
# apt-get only acts when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  libsdl2-dev libx11-dev nlohmann-json3-dev libtoml11-dev libfmt-dev libstb-dev libwebp-dev
  libxxhash-dev zlib1g-dev liblzma-dev libzstd-dev libflac-dev genisoimage
  libimgui-dev libvulkan-dev glslang-tools spirv-tools vulkan-validationlayers
  xvfb xauth mesa-vulkan-drivers libgl1-mesa-dri libegl1 libgl-dev
  python3 tcc zip unzip xdelta3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
