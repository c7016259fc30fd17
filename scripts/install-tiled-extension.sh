#!/usr/bin/env bash
# Links the Tiled extension in tiled/ into Tiled's extensions folder, so that Tiled opens and
# saves dravel maps (.map) as one of its own formats. Running it again changes nothing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
extensions="${XDG_CONFIG_HOME:-$HOME/.config}/tiled/extensions"
link="$extensions/dravel-map"

mkdir -p "$extensions"
if [ -L "$link" ] && [ "$(readlink "$link")" = "$root/tiled" ]; then
  echo "The dravel map extension is already installed: $link -> $root/tiled"
  exit 0
fi
if [ -e "$link" ] && [ ! -L "$link" ]; then
  echo "install-tiled-extension: $link exists and is not a link; move it away first" >&2
  exit 1
fi
ln -sfn "$root/tiled" "$link"
echo "Installed the dravel map extension: $link -> $root/tiled"
echo "Restart Tiled to load it; File > Open then reads .map files, and \"dravel map (*.map)\" saves them."
