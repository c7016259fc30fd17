// Tiled's TMX format for dravel maps: the writer that turns a map into a TMX file Tiled opens,
// and the reader that turns a TMX file Tiled wrote back into a map. No SDL, no window.
//
// A map written here reads back field for field. The layer lays the tiles out as the game draws
// them (see DTmxLayerSize); the map properties "name", "author", "version", "width", "height",
// "scale", "tilecount" and "enemies" keep what a grid cannot show. Texts are stored with the
// escape of DEscapeTmxText.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int32_t, int64_t
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file.h"
#include "map.h"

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

// ---- Writing ----
struct TmxImage {
    std::string source;  // As written into the TMX: relative to the TMX's folder
    int32_t width = 0;   // Pixels; 0 when unknown (the attribute is left out)
    int32_t height = 0;
};
struct TmxExportOptions {
    TmxImage wall;   // The image of "WALL"
    TmxImage floor;  // The image of "FLOOR"
};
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

std::string DWriteTmx(const Map& map, const TmxExportOptions& options);  // The whole TMX text
// The same for map's fields with these tiles (map.tiles is not looked at).
std::string DWriteTmx(const Map& map, const CompactTiles& tiles, const TmxExportOptions& options);

// ---- Reading ----
struct TmxReadOptions {
    std::string path;    // The TMX file: named in errors; external tilesets are read relative
                         // to it; its stem names a map that has no "name" property
    bool force = false;  // Accept a map grid other than 32x32
    // Bounds the cells decoded from all layers and chunks together, and those of the map, for
    // input that must not take more memory than this (0: only memory bounds them).
    int64_t maxCells = 0;
    // Reads an external tileset's file, by its path as found relative to path; DReadWholeFile
    // when not set.
    std::function<ReadOutcome(const std::string& path, FileBytes* bytes, std::string* reason)>
        readFile;
};
struct TmxError {
    std::string path;  // The file at fault (the TMX or one of its tilesets)
    int64_t line = 0;  // 0 when no line is at fault
    std::string text;
};
// Reads a TMX text. Returns false with the error filled in when the text cannot be converted;
// map is then left as it was. Throws std::bad_alloc only when memory runs out.
bool DReadTmx(const char* data, std::size_t size, const TmxReadOptions& options, Map* map,
              TmxError* error);
bool DLoadTmxFile(const TmxReadOptions& options, Map* map, TmxError* error);  // Reads options.path
// The same, with the tiles left compact (map->tiles stays empty).
bool DReadTmx(const char* data, std::size_t size, const TmxReadOptions& options, Map* map,
              CompactTiles* tiles, TmxError* error);
bool DLoadTmxFile(const TmxReadOptions& options, Map* map, CompactTiles* tiles, TmxError* error);
