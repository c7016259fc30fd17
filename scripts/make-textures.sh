#!/usr/bin/env bash
# Regenerates the tile textures in assets/textures/ with ImageMagick.
# Output is deterministic: all variation comes from fixed tables or fixed
# noise seeds, and PNG timestamp chunks are left out, so re-runs give
# byte-identical files.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

OUT_DIR=assets/textures
mkdir -p "$OUT_DIR"

SIZE=64

# Grey overlay layers (mid-grey = no change under the overlay compose).
#   grain SEED STRENGTH     fine per-pixel monochrome noise
#   mottle SEED BLUR RANGE  soft, tileable blotches (RANGE = +/- percent)
grain() {
  printf '%s\n' "(" -size ${SIZE}x${SIZE} xc:gray50 -seed "$1" -attenuate "$2" \
    +noise Gaussian -colorspace Gray ")" -compose Overlay -composite
}
mottle() {
  printf '%s\n' "(" -size ${SIZE}x${SIZE} xc:gray50 -seed "$1" +noise Random \
    -colorspace Gray -virtual-pixel tile -blur "0x$2" -auto-level \
    +level "$((50 - $3))%,$((50 + $3))%" ")" -compose Overlay -composite
}
mapfile -t WALL_FX < <(mottle 4321 2 8; grain 1234 0.5)
mapfile -t FLOOR_FX < <(mottle 8765 3 10; grain 5678 0.4)

# Options that keep the PNG free of metadata that changes between runs.
PNG_OPTS=(-strip -define "png:exclude-chunks=date,time" -define png:color-type=2 -depth 8)

# ---------------------------------------------------------------------------
# Brick wall: 4 rows of 32x16 bricks, odd rows shifted by half a brick, with
# 2 px mortar joints (1 px at each tile edge so the texture tiles seamlessly).
# The finished pattern is rolled down 8 px so the texture's centre falls in
# the middle of a brick rather than on a joint.
# ---------------------------------------------------------------------------
BRICK_W=32
BRICK_H=16
MORTAR="#b4a892"

# Per-brick base colours (reddish browns); indexed by brick number.
BRICK_COLOURS=(
  "#9a432f" "#8a3a29" "#a44a33" "#913f2c"
  "#833626" "#a0462f" "#8f3d2b" "#9c452f"
  "#8b3b2a" "#a34932" "#964130" "#86382a"
)

# Emits draw primitives for one brick rectangle with a lighter top/left edge
# and a darker bottom/right edge.
#   $1,$2 = top-left corner   $3,$4 = bottom-right corner   $5 = fill colour
brick_rect() {
  local x0=$1 y0=$2 x1=$3 y1=$4 col=$5
  printf "fill %s rectangle %d,%d %d,%d " "$col" "$x0" "$y0" "$x1" "$y1"
  printf "fill #ffffff30 rectangle %d,%d %d,%d " "$x0" "$y0" "$x1" "$y0"
  printf "fill #ffffff18 rectangle %d,%d %d,%d " "$x0" "$((y0 + 1))" "$x0" "$y1"
  printf "fill #00000040 rectangle %d,%d %d,%d " "$x0" "$y1" "$x1" "$y1"
  printf "fill #00000020 rectangle %d,%d %d,%d " "$x1" "$y0" "$x1" "$((y1 - 1))"
}

brick_draw=""
n=0
for ((row = 0; row < SIZE / BRICK_H; row++)); do
  y0=$((row * BRICK_H + 1))
  y1=$((row * BRICK_H + BRICK_H - 2))
  offset=$(((row % 2) * BRICK_W / 2))
  for ((col = 0; col < SIZE / BRICK_W; col++)); do
    colour=${BRICK_COLOURS[$((n % ${#BRICK_COLOURS[@]}))]}
    n=$((n + 1))
    x0=$((col * BRICK_W + offset + 1))
    x1=$((x0 + BRICK_W - 3))
    brick_draw+=$(brick_rect "$x0" "$y0" "$x1" "$y1" "$colour")
    # A brick that runs past the right edge is drawn again shifted left by
    # the tile width, so the wrapped part keeps the same colour.
    if ((x1 >= SIZE)); then
      brick_draw+=$(brick_rect "$((x0 - SIZE))" "$y0" "$((x1 - SIZE))" "$y1" "$colour")
    fi
  done
done

convert -size ${SIZE}x${SIZE} xc:"$MORTAR" \
  -draw "$brick_draw" -roll +0+8 \
  "${WALL_FX[@]}" \
  "${PNG_OPTS[@]}" "PNG24:$OUT_DIR/wall_brick.png"

# ---------------------------------------------------------------------------
# Floor: four 32x32 grey-beige stone slabs with thin, slightly darker seams,
# a little shade variation per slab, soft mottling and a fine grain. The
# pattern is rolled by half a slab so the seams sit away from the centre.
# ---------------------------------------------------------------------------
SLAB=32
SEAM="#8a8274"
SLAB_COLOURS=("#aaa290" "#a39b8a" "#a59d8b" "#ada593")

floor_draw=""
n=0
for ((row = 0; row < SIZE / SLAB; row++)); do
  for ((col = 0; col < SIZE / SLAB; col++)); do
    x0=$((col * SLAB))
    y0=$((row * SLAB))
    x1=$((x0 + SLAB - 2))
    y1=$((y0 + SLAB - 2))
    floor_draw+=$(printf "fill %s rectangle %d,%d %d,%d " \
      "${SLAB_COLOURS[$n]}" "$x0" "$y0" "$x1" "$y1")
    # Soft highlight along the top/left of each slab.
    floor_draw+=$(printf "fill #ffffff22 rectangle %d,%d %d,%d " "$x0" "$y0" "$x1" "$y0")
    floor_draw+=$(printf "fill #ffffff14 rectangle %d,%d %d,%d " "$x0" "$((y0 + 1))" "$x0" "$y1")
    n=$((n + 1))
  done
done

convert -size ${SIZE}x${SIZE} xc:"$SEAM" \
  -draw "$floor_draw" -roll +16+16 \
  "${FLOOR_FX[@]}" \
  "${PNG_OPTS[@]}" "PNG24:$OUT_DIR/floor.png"

echo "wrote $OUT_DIR/wall_brick.png $OUT_DIR/floor.png"
