// What a map Tiled wrote holds for dravel, in whichever of Tiled's formats it came: the grid,
// the tilesets' tile names, the cells of the layers shown and the map properties. A format's
// reader (tmx_reader.cpp, json_reader.cpp) fills a TiledMap in through the rules every format
// shares (the map grid, TiledLayers, the tileset files); DBuildTiledMap makes the dravel map of
// it. The tilesets are read below this, by tsx_reader.h and tsj_reader.h, as TiledTilesetRecords
// (tiled_tileset.h) that DTiledTilesetTiles names. No SDL.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int64_t, uint32_t
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file.h"
#include "map.h"
#include "tiled_tileset.h"
#include "tmx_data.h"

// Far beyond any memory: a grid or a tile count past this is refused before any allocation.
constexpr int64_t kTiledMaxGridCells = INT64_MAX / 64;

// How a map in one of Tiled's formats is read.
struct TiledReadOptions {
    std::string path;    // The map file: named in errors; external tilesets are read relative
                         // to it; its stem names a map that has no "name" property
    bool force = false;  // Accept a map grid other than 32x32
    // Bounds the cells all layers and chunks declare together, and those of the map, for input
    // that must not take more time than this (0: none).
    int64_t maxCells = 0;
    // Reads an external tileset's file, by its path as found relative to path; DReadWholeFile
    // when not set.
    std::function<ReadOutcome(const std::string& path, FileBytes* bytes, std::string* reason)>
        readFile;
    // Bounds the cells of the map alone (its columns times its rows), which its memory follows;
    // 0: only memory bounds them. A map past it is refused before its cells are laid out.
    int64_t maxMapCells = 0;
    // When set, the readers add the bytes they count through to find lines (of the map and its
    // tilesets): the work of their line numbers, which tests keep about the files' size.
    int64_t* lineBytes = nullptr;
};

// The most cells a map may have that options read: the smaller of their two bounds (0: none).
int64_t DTiledMapCellBound(const TiledReadOptions& options);

// A tile's dravel name, and where the tile is defined, for an error about that name.
struct TiledName {
    std::string name;
    std::string path;
    int64_t line = 0;
    const TiledLines* lines = nullptr;  // Of path, when line is a place (see DTiledLine)
    // The tile has no dravel name: no "dravel" property, no image of its own, no type or class.
    // DBuildTiledMap names it after its tileset.
    bool unnamed = false;
    // Of a WALL or FLOOR tile with an image, the image's size (its file's own, else the size the
    // file states; 0 when unknown): the grid such images give is dravel's own.
    int32_t imageWidth = 0, imageHeight = 0;
};

// The tiles of one tileset.
struct TiledTilesetTiles {
    std::string name;        // The tileset's name, for the tiles it does not name
    int64_t atlasCount = 0;  // Of a single-image tileset: ids 0 to atlasCount - 1 are tiles
    std::unordered_map<uint32_t, int32_t> entries;  // Local id -> index in TiledMap::names
    std::shared_ptr<const TiledLines> lines;  // Kept for its names' lines, when they are places
};

// A tileset as the map uses it; maps that use one file several times share its tiles.
struct TiledTileset {
    uint32_t firstGid = 1;
    std::shared_ptr<const TiledTilesetTiles> tiles;
};

// The cells of a layer's data or of a chunk, as its format's reader holds them until the map is
// built (tiled_map.cpp decodes them there, into the cells the map keeps).
class TiledCells {
public:
    virtual ~TiledCells() = default;
    // Hands exactly expected gids to sink, as format says the data holds them; false, with the
    // error at the data's line, for data that does not hold them.
    virtual bool decode(const TmxDataFormat& format, int64_t expected, TmxCellSink* sink,
                        TiledError* error) const = 0;
    virtual int64_t line() const = 0;  // Of the data, in the map's file, for errors in its cells
};

// A rectangle of cells of a layer: the whole layer of a finite map, a chunk of an infinite one.
struct TiledChunk {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    TmxDataFormat format;
    std::shared_ptr<const TiledCells> cells;
    int64_t line = 0;  // Of its data in the map's file (see TiledMap::lines), for errors
};

// A map property as the file holds it (its value still escaped, see DUnescapeTmxText).
struct TiledProperty {
    std::string name;
    std::string value;
    int64_t line = 0;
};

// An object of an object layer, as its file holds it: each becomes one of the map's enemies
// (see DBuildTiledMap).
struct TiledObject {
    enum class Shape {
        Box,    // A rectangle, an ellipse or a text: its box from (x, y) down and right
        Point,  // At (x, y)
        Tile,   // A tile object: its box from (x, y) up and right, as Tiled anchors it
        Points  // A polygon or a polyline: points relative to (x, y)
    };
    std::string layer;  // Its object layer's name
    int64_t id = 0;
    std::string_view name, type, objectClass;  // Still escaped; views of the reader's document
    bool hasDravel = false;  // A string property "dravel": the enemy itself, wherever it stands
    std::string dravel;      // Still escaped
    Shape shape = Shape::Box;
    double x = 0, y = 0, width = 0, height = 0;  // Pixels of the map, offsets added
    std::vector<double> points;                  // Of Points: x, y, x, y...
};

struct TiledMap {
    std::string path;  // The map's file: named in errors; its stem names a map with no "name"
    int64_t line = 0;  // Of the map itself, for errors about the whole grid
    const TiledLines* lines = nullptr;  // When the lines of the map's file are places
    bool infinite = false;
    int64_t width = 0;  // Cells; a layer of a finite map may be larger
    int64_t height = 0;
    int64_t tileWidth = 32;  // The grid, in pixels
    int64_t tileHeight = 32;
    std::vector<TiledName> names{TiledName{}};  // Entry 0: the empty name, of empty cells
    std::vector<TiledTileset> tilesets;
    std::vector<std::vector<TiledChunk>> layers;  // The tile layers shown, bottom first
    std::vector<TiledProperty> properties;
    std::vector<TiledObject> objects;  // Of every object layer, in layer order, then object order
};

// ---- The rules every format shares ----
// An element of a map file (the map, a layer, its data, a chunk), as its format's reader holds
// it: the rules below read its members through it and refuse it at its line.
class TiledElement {
public:
    // The integer member name, in [lo, hi]; fallback when it has none (kTiledRequired: refused).
    virtual bool integer(const char* name, int64_t fallback, int64_t lo, int64_t hi, int64_t* out,
                         TiledError* error) const = 0;
    virtual bool text(const char* name, std::string_view* out,
                      TiledError* error) const = 0;                    // Empty when it has none
    virtual bool fail(std::string text, TiledError* error) const = 0;  // Refused, at its line

protected:
    ~TiledElement() = default;
};

// The map's orientation (orthogonal only), width and height, into map.
bool DReadTiledMapGrid(const TiledElement& element, TiledMap* map, TiledError* error);

// Makes the layers of a TiledMap of what its reader finds of them, bottom first: their sizes
// and places, their data format and the cells they may declare together (maxCells, 0: none).
class TiledLayers {
public:
    TiledLayers(TiledMap* map, int64_t maxCells);
    // A layer shown whose cells are its own (a finite map's, or an infinite map's given without
    // chunks), at (0, 0): its size from layer (the map's by default), its data format from data
    // (null: no data, and no cells), its cells (null: none).
    bool addLayer(const TiledElement& layer, const TiledElement* data,
                  std::shared_ptr<const TiledCells> cells, TiledError* error);
    // A layer shown of an infinite map, whose data (its format from data) holds chunks, each
    // added after it with addChunk.
    bool addChunkedLayer(const TiledElement& data, TiledError* error);
    bool addChunk(const TiledElement& chunk, std::shared_ptr<const TiledCells> cells,
                  TiledError* error);

private:
    bool add(const TiledElement& owner, TiledChunk chunk, std::shared_ptr<const TiledCells> cells,
             TiledError* error);

    TiledMap* map_;
    int64_t bound_;         // 0: none
    int64_t left_;          // Cells the layers may still declare
    TmxDataFormat format_;  // Of the chunked layer added last
};

// The tiles a single-image tileset holds, as Tiled cuts its image when the tileset states no
// count: as many columns and rows of tiles, with margin around them and spacing between, as
// fit whole (the margin taken off once, as Tiled does). 0 when the tile size is not positive or
// none fits.
int64_t DTiledAtlasCount(int64_t imageWidth, int64_t imageHeight, int64_t tileWidth,
                         int64_t tileHeight, int64_t margin, int64_t spacing);

// The name of a tile that has no dravel name: its tileset's name upper-cased, every byte a map
// name cannot hold or that would hide in one (space and control bytes) as '_', then '_' and the
// tile's local id. Tile 30 of "Desert" is "DESERT_30".
std::string DTiledTilesetTileName(std::string_view tileset, uint32_t id);

// How many tiles a single-image tileset holds: stated (its tilecount, -1 when it states none),
// or as Tiled cuts the image: the image file's own size (from its PNG header, read through
// options.readFile when set), else the size the tileset states (0 when none). An image of no
// known size holds every gid up to the next tileset's, as Tiled keeps such cells.
int64_t DTiledAtlasTileCount(const TiledAtlas& atlas, const TiledReadOptions& options);

// The dravel name of a tile: its "dravel" property, else its image's stem (DTiledImageName),
// else its type or class. A tile with none of these is unnamed (DBuildTiledMap names it after
// its tileset); a "dravel" property that is empty gives the empty name.
TiledName DTiledTileName(const TiledTile& tile, const std::string& path, const TiledLines* lines);
// The tiles of a tileset as the map uses them: each tile's name added to names, the atlas's
// tiles counted.
TiledTilesetTiles DTiledTilesetTiles(const TiledTilesetRecord& record,
                                     const TiledReadOptions& options,
                                     std::vector<TiledName>* names);

// The external tilesets of one map: a file the map names several times, by whatever path,
// is read once. get() adds the tiles of the file that source names, relative to the map's
// folder, to names, and gives them. The file is JSON or TSX by the rule Tiled 1.8 follows:
// a name ending in .tsj is JSON; in .json, JSON when it is Tiled's JSON tileset by Tiled's own
// test (DTiledJsonIsTileset), else TSX, like any other name. false, with the error filled in,
// when it cannot be read (the reason alone in unreadable, for the caller to say where the map
// names it) or is refused (unreadable left empty).
class TiledTilesetFiles {
public:
    bool get(std::string_view source, const TiledReadOptions& options,
             std::vector<TiledName>* names, std::shared_ptr<const TiledTilesetTiles>* out,
             std::string* unreadable, TiledError* error);

private:
    std::unordered_map<std::string, std::shared_ptr<const TiledTilesetTiles>> files_;
};

// The name a tile's image gives it: "wall_brick" is "WALL", "floor" is "FLOOR", any other
// file's stem upper-cased.
std::string DTiledImageName(std::string_view source);

// Reads the map file at options.path whole and hands it to read, a format's reader (DReadTmx,
// DReadTiledJson); a file that cannot be read is refused as "cannot read: REASON".
using TiledMapReader = bool (*)(const char* data, std::size_t size, const TiledReadOptions& options,
                                Map* map, TileTable* tiles, std::vector<std::string>* warnings,
                                TiledError* error);
bool DLoadTiledFile(TiledMapReader read, const TiledReadOptions& options, Map* map,
                    TileTable* tiles, std::vector<std::string>* warnings, TiledError* error);

// Makes the map of tiled: its fields into map (map->tiles stays empty) and its tiles into tiles.
// The layers' cells are decoded here, straight onto the map's grid, so that memory holds the
// grid and a piece of the decoding, whatever the layers declare: a finite map's grid is known
// beforehand; an infinite map's chunks are decoded once for the bounding box of the cells in use
// and again, those that meet it, to lay them out. maxCells bounds the cells of the grid (0: only
// memory does). A grid other than 32x32 is refused unless it is the one the map's own wall and
// floor images give (as DTiledExportGrid gives it: the grid convert writes), the one the map
// property "grid" records, or force. The objects are the enemies, one each in order (the
// property "enemies" when there are none; see docs/tmx.md). What the user should know of a map
// that converts is added to warnings (when not null), one sentence each. Returns false with error
// filled in when the map cannot be converted; map and tiles are then left as they were. Takes the
// chunks out of tiled. Throws std::bad_alloc only when memory runs out.
bool DBuildTiledMap(TiledMap* tiled, int64_t maxCells, bool force, Map* map, TileTable* tiles,
                    std::vector<std::string>* warnings, TiledError* error);
