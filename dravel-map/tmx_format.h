// The rules of dravel's TMX files that the writer and the reader share: the escape of texts,
// the layout of the tile layer, the tiles held compactly. No SDL, no window.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int32_t, int64_t
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The names the two images stand for, and the stems of the images the game loads.
inline constexpr std::string_view kTmxWall = "WALL";
inline constexpr std::string_view kTmxFloor = "FLOOR";

// ---- Texts ----
// Percent-encoding of the bytes XML (or Tiled) cannot hold: '%', control bytes (0x00-0x1F,
// 0x7F) and every byte that is not part of well-formed UTF-8 for a character XML allows outside
// U+0080-U+009F become "%XX" (upper-case hex); the bytes of alsoEscaped too. Everything else
// stays as it is, so "LAVA" and "Mur_é" read the same in Tiled.
std::string DEscapeTmxText(std::string_view bytes, std::string_view alsoEscaped = {});
// The reverse: "%XX" with two hex digits (either case) is that byte; any other '%' stays.
std::string DUnescapeTmxText(std::string_view text);

// ---- Layer geometry ----
struct TmxLayerSize {
    int64_t columns = 1;
    int64_t rows = 1;
};
// The tile layer a map is exported to: the grid the game draws the tiles in (one column for a
// width of 0 or below, with its empty row 0), at least width x height when that is not far
// larger than the tiles, never empty. A width far beyond the tile count gives one row of tiles.
TmxLayerSize DTmxLayerSize(int32_t width, int32_t height, int64_t tileCount);

// ---- Compact tiles ----
// A map's tiles held compactly, for maps too large to hold as a list of strings with ease:
// each name once, and one index per tile.
struct CompactTiles {
    std::vector<std::string> names;
    std::vector<int32_t> ids;  // Per tile, an index into names
    std::string_view operator[](std::size_t k) const { return names[ids[k]]; }
};

// Builds compact tiles from names given one by one.
class CompactTilesBuilder {
public:
    CompactTilesBuilder();            // Names 0, 1 and 2 are "", "WALL" and "FLOOR"
    void add(std::string_view name);  // Appends a tile
    void reserve(std::size_t tiles) { tiles_.ids.reserve(tiles); }
    CompactTiles take() { return std::move(tiles_); }

private:
    CompactTiles tiles_;
    std::unordered_map<std::string, int32_t> others_;  // Names other than the first three
};
CompactTiles DCompactTiles(const std::vector<std::string>& tiles);
