// What the writers of Tiled's formats (tmx_writer.cpp, json_writer.cpp) share, so that a map
// exported as TMX and as JSON is the same map: the tileset its names make, the gids of its one
// tile layer and the map properties that keep what the grid cannot show. The text of each
// format is its writer's own. No SDL.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int64_t, uint32_t
#include <string>
#include <string_view>
#include <vector>

#include "map.h"
#include "tmx_format.h"

// ---- The tile layer ----
// Tile ids: 0 is "WALL", 1 is "FLOOR", then every other name in order of first use. A cell
// holds its tile's id + 1 (the gid, the tileset starting at 1); an empty name is no tile.
struct TiledExportLayer {
    TmxLayerSize size;                    // The layer's grid (DTmxLayerSize)
    std::vector<std::string_view> names;  // Tile id -> name, viewing the TileTable's names
    uint32_t gid(std::size_t cell) const  // Of a cell, in row-major order
    {
        if (!direct)
            return cells[cell];
        return cell < tiles->ids.size() ? gidOf[tiles->ids[cell]] : 0;
    }

    const TileTable* tiles = nullptr;
    bool direct = false;          // Tile k is cell k: gids are looked up, not stored
    std::vector<uint32_t> gidOf;  // TileTable name index -> gid
    std::vector<uint32_t> cells;  // The layer's gids, where tile k is not cell k
};
TiledExportLayer DTiledExportLayer(const Map& map, const TileTable& tiles);  // Keeps &tiles

// The layer's gids as rows of comma-separated numbers, a line each, a comma after every gid
// but the last: Tiled's CSV layer data, and the body of a JSON array.
void DAppendTiledGidRows(std::string* out, const TiledExportLayer& layer);

// ---- Map properties ----
struct TiledExportProperty {
    std::string_view name;
    bool isInt = false;
    int64_t number = 0;  // Of an int property
    std::string text;    // Of a string property, escaped (DEscapeTmxText)
};
// The properties in name order, as Tiled keeps them: "author", "enemies" (each enemy escaped,
// ',' included, and joined by ','; left out when there are none), "height", "name", "scale"
// ("AxB"), "tilecount", "version", "width".
std::vector<TiledExportProperty> DTiledExportProperties(const Map& map, int64_t tileCount);

void DAppendDecimal(std::string* out, int64_t value);  // value in plain decimal
