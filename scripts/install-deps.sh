#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing dravel need, if any is
# missing. Runs apt-get as root, or through sudo for a normal user.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsdl2-dev libsdl2-image-dev libimgui-dev libx11-dev
  libgtest-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  libcli11-dev libpugixml-dev libpng-dev zlib1g-dev libzstd-dev libsimdjson-dev tiled
  xvfb xauth xdotool xclip x11-xkb-utils imagemagick libgl1-mesa-dri libglx-mesa0 python3 time
  procps
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
