// The rules of dravel's TMX files that the writer and the reader share: the escape of texts
// and the layout of the tile layer. The map file's own rules (WALL and FLOOR, the texts it
// can store, the AxB pair, the table of names) are the map unit's (map.h). No SDL, no window.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int32_t, int64_t
#include <string>
#include <string_view>

// ---- Texts ----
// Percent-encoding of the bytes XML (or Tiled) cannot hold: '%', control bytes (0x00-0x1F,
// 0x7F) and every byte that is not part of well-formed UTF-8 for a character XML allows outside
// U+0080-U+009F become "%XX" (upper-case hex); the bytes of alsoEscaped too. Everything else
// stays as it is, so "LAVA" and "Mur_é" read the same in Tiled.
std::string DEscapeTmxText(std::string_view bytes, std::string_view alsoEscaped = {});
// The reverse: "%XX" with two hex digits (either case) is that byte; any other '%' stays.
std::string DUnescapeTmxText(std::string_view text);
// The length of the well-formed UTF-8 sequence of one character at s[i] (of n bytes): 1 to 4,
// or 0 where no such sequence starts (overlong forms and surrogates included).
std::size_t DUtf8CharLength(const unsigned char* s, std::size_t n, std::size_t i);

// ---- Layer geometry ----
struct TmxLayerSize {
    int64_t columns = 1;
    int64_t rows = 1;
};
// The tile layer a map is exported to: the grid the game draws the tiles in (one column for a
// width of 0 or below, with its empty row 0), at least width x height when that is not far
// larger than the tiles, never empty. A width far beyond the tile count gives one row of tiles.
TmxLayerSize DTmxLayerSize(int32_t width, int32_t height, int64_t tileCount);

// ---- Images ----
// The width and height a PNG's header gives, from the file's first bytes (24 are enough); false
// when they are not a PNG header.
bool DPngImageSize(const char* data, std::size_t size, int64_t* width, int64_t* height);
