#!/usr/bin/env bash
# Links the Tiled extension in tiled/ into Tiled's extensions folder, so that Tiled opens and
# saves dravel maps (.map) as one of its own formats. Running it again changes nothing. The
# extension runs build/dravel-map of this repository (or $DRAVEL_MAP, or dravel-map on PATH).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
extensions="${XDG_CONFIG_HOME:-$HOME/.config}/tiled/extensions"
link="$extensions/dravel-map"

# Says so when the extension will find no tool.
tool_note() {
  if [ -n "${DRAVEL_MAP:-}" ] || [ -x "$root/build/dravel-map" ] ||
     command -v dravel-map > /dev/null; then
    return
  fi
  echo "The extension runs $root/build/dravel-map, which is not built yet: build it with"
  echo "  cmake -S $root -B $root/build && cmake --build $root/build"
  echo "(or set DRAVEL_MAP to a dravel-map, or put one on PATH); until then Tiled cannot open"
  echo "or save .map files."
}

mkdir -p "$extensions"
if [ -L "$link" ] && [ "$(readlink "$link")" = "$root/tiled" ]; then
  echo "The dravel map extension is already installed: $link -> $root/tiled"
  tool_note
  exit 0
fi
if [ -e "$link" ] && [ ! -L "$link" ]; then
  echo "install-tiled-extension: $link exists and is not a link; move it away first" >&2
  exit 1
fi
ln -sfn "$root/tiled" "$link"
echo "Installed the dravel map extension: $link -> $root/tiled"
echo "Restart Tiled to load it; File > Open then reads .map files, and \"dravel map (*.map)\""
echo "saves them."
tool_note
