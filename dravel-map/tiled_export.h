// What the writers of Tiled's formats (tmx_writer.cpp, json_writer.cpp) share, so that a map
// exported as TMX and as JSON is the same map: the grid, the tileset its names make, the gids of
// its one tile layer and the map properties that keep what the grid cannot show. The text of
// each format is its writer's own. No SDL.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int64_t, uint32_t
#include <string>
#include <string_view>
#include <vector>

#include "map.h"
#include "tmx_data.h"
#include "tmx_format.h"
#include "tmx_writer.h"

// ---- The grid ----
// Tiled 1.8 draws a tile's image at the image's own size, from the bottom-left corner of its
// cell, where the game stretches it to the cell: on a grid of the images' size each tile shows
// in its own cell, whole. The grid is the largest width and the largest height of the two
// images of known size, 32x32 when neither size is known; one other than 32x32 is kept in the
// map property "grid", so that the map converts back as dravel's own.
struct TiledExportGrid {
    int32_t width = 32;
    int32_t height = 32;
};
TiledExportGrid DTiledExportGrid(const TmxImage& wall, const TmxImage& floor);
// What Tiled shows otherwise than the game on that grid (an image smaller than the cell, cells
// that are not square), as a sentence; empty when each image fills its square cell.
std::string DTiledExportGridWarning(const TmxImage& wall, const TmxImage& floor);

// The image of tile id: the wall's for 0, the floor's for 1, none for the others; none either
// where the image has no source (the tile is then shown by its type, as the others are).
const TmxImage* DTiledExportImage(const TiledExportOptions& options, std::size_t id);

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
// The layer's gids as the base64 text of a layer format other than CSV (TmxBase64Writer).
void DAppendTiledGidsBase64(std::string* out, const TiledExportLayer& layer, TmxLayerFormat format);

// ---- Enemies ----
// Every enemy as a point object of the object layer "enemies", in their order. One whose value
// is TYPE_COLUMN_ROW of a cell of the layer, as DEnemyValue writes it, with a TYPE, stands at
// its cell's centre, named TYPE, so that Tiled moves it from cell to cell. Any other (no cell,
// outside the layer, written otherwise) is kept whole in its string property "dravel", named by
// its value, on a row of its own above the map: the k-th such at column k.
struct TiledExportObject {
    std::string name;        // Escaped (DEscapeTmxText)
    bool kept = false;       // Its value is its property "dravel"
    std::string dravel;      // Of a kept one, escaped
    int64_t x2 = 0, y2 = 0;  // Twice its pixel coordinates: a centre may be half a pixel
};
std::vector<TiledExportObject> DTiledExportEnemies(const Map& map, const TiledExportLayer& layer,
                                                   TiledExportGrid grid);
void DAppendHalves(std::string* out, int64_t halves);  // halves / 2: "48", "16.5", "-16"

// ---- Map properties ----
struct TiledExportProperty {
    std::string_view name;
    bool isInt = false;
    int64_t number = 0;  // Of an int property
    std::string text;    // Of a string property, escaped (DEscapeTmxText)
};
// The properties in name order, as Tiled keeps them: "author", "grid" ("AxB"; left out for
// 32x32), "height", "name", "scale" ("AxB"), "tilecount", "version", "width". The enemies are
// objects (DTiledExportEnemies).
std::vector<TiledExportProperty> DTiledExportProperties(const Map& map, int64_t tileCount,
                                                        TiledExportGrid grid);

void DAppendDecimal(std::string* out, int64_t value);  // value in plain decimal
