// Index of this file:
// [SECTION] Names
// [SECTION] Layers
// [SECTION] The bounding box
// [SECTION] Laying the cells out
// [SECTION] The map

#include "tiled_map.h"

#include <algorithm>  // Required for: std::sort, std::upper_bound, std::max, std::min
#include <array>
#include <cmath>  // Required for: std::floor
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "enemies.h"
#include "memory.h"
#include "tiled_export.h"
#include "tmx_format.h"
#include "tsj_reader.h"
#include "tsx_reader.h"

namespace {

bool fail(TiledError* error, const std::string& path, int64_t line, std::string text) {
    return DTiledFail(error, path, line, std::move(text));
}

// Refused at a line (or place) of the map's own file.
bool fail(TiledError* error, const TiledMap& map, int64_t line, std::string text) {
    return DTiledFail(error, map.path, DTiledLine(map.lines, line), std::move(text));
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Names
//-----------------------------------------------------------------------------
// Every tile's dravel name is worked out once, when its tileset is read; cells then only look
// their gid up.

std::string DTiledImageName(std::string_view source) {
    std::string stem = std::filesystem::path(std::string(source)).stem().string();
    if (stem == "wall_brick")
        return std::string(kWallTile);
    if (stem == "floor")
        return std::string(kFloorTile);
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return stem;
}

int64_t DTiledAtlasCount(int64_t imageWidth, int64_t imageHeight, int64_t tileWidth,
                         int64_t tileHeight, int64_t margin, int64_t spacing) {
    if (tileWidth <= 0 || tileHeight <= 0 || spacing < 0 || margin < 0 ||
        imageWidth > kTiledMaxSide || imageHeight > kTiledMaxSide || margin > kTiledMaxSide ||
        spacing > kTiledMaxSide) {
        return 0;
    }
    // Tiled takes the margin off once, not on both sides.
    const auto fit = [&](int64_t image, int64_t tile) {
        const int64_t room = image - margin + spacing;
        return room < tile + spacing ? 0 : room / (tile + spacing);
    };
    return fit(imageWidth, tileWidth) * fit(imageHeight, tileHeight);
}

std::string DTiledTilesetTileName(std::string_view tileset, uint32_t id) {
    std::string name(tileset);
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f')
            c = '_';
    }
    return name + "_" + std::to_string(id);
}

namespace {

// The size of the image at path from its header, as Tiled sees it when it loads the image;
// false when it cannot be read or is not a PNG.
bool readImageSize(const std::string& path, const TiledReadOptions& options, int64_t* width,
                   int64_t* height) {
    std::string reason;
    if (options.readFile) {
        FileBytes bytes;
        return options.readFile(path, &bytes, &reason) == ReadOutcome::Complete &&
               DPngImageSize(bytes.data.get(), bytes.size, width, height);
    }
    FileReader reader;
    char header[24];
    std::size_t got = 0;
    if (!reader.open(path, &reason))
        return false;
    while (got < sizeof header) {
        const ssize_t n = reader.read(header + got, sizeof header - got, &reason);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return DPngImageSize(header, got, width, height);
}

}  // namespace

int64_t DTiledAtlasTileCount(const TiledAtlas& atlas, const TiledReadOptions& options) {
    if (atlas.stated >= 0)
        return atlas.stated;
    int64_t width = atlas.imageWidth, height = atlas.imageHeight;
    if (!atlas.image.empty()) {
        const std::string path =
            (std::filesystem::path(atlas.tilesetPath).parent_path() / std::string(atlas.image))
                .string();
        readImageSize(path, options, &width, &height);
    }
    if (width <= 0 || height <= 0)
        return int64_t{kTiledGidMask} + 1;
    return DTiledAtlasCount(width, height, atlas.tileWidth, atlas.tileHeight, atlas.margin,
                            atlas.spacing);
}

TiledName DTiledTileName(const TiledTile& tile, const std::string& path, const TiledLines* lines) {
    TiledName name;
    name.path = path;
    name.line = tile.line;
    name.lines = lines;
    if (tile.hasDravel) {
        name.name = DUnescapeTmxText(tile.dravel);
    } else if (!tile.image.empty()) {
        name.name = DTiledImageName(tile.image);
    } else {
        name.name = DUnescapeTmxText(!tile.type.empty() ? tile.type : tile.tileClass);
        name.unnamed = name.name.empty();
    }
    return name;
}

TiledTilesetTiles DTiledTilesetTiles(const TiledTilesetRecord& record,
                                     const TiledReadOptions& options,
                                     std::vector<TiledName>* names) {
    TiledTilesetTiles tiles;
    tiles.name = record.name;
    if (record.hasImage)
        tiles.atlasCount = DTiledAtlasTileCount(record.atlas, options);
    tiles.entries.reserve(record.tiles.size());
    bool sized[2] = {false, false};  // The first WALL's and FLOOR's images, as read
    for (const TiledTile& tile : record.tiles) {
        tiles.entries[tile.id] = static_cast<int32_t>(names->size());
        names->push_back(DTiledTileName(tile, record.path, record.lines));
        TiledName& name = names->back();
        const TileKind kind = DTileKind(name.name);
        if (kind == TileKind::Other || tile.image.empty() || sized[kind == TileKind::Floor])
            continue;
        sized[kind == TileKind::Floor] = true;
        int64_t width = tile.imageWidth, height = tile.imageHeight;
        const std::string path =
            (std::filesystem::path(record.path).parent_path() / std::string(tile.image)).string();
        readImageSize(path, options, &width, &height);
        if (width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX) {
            name.imageWidth = static_cast<int32_t>(width);
            name.imageHeight = static_cast<int32_t>(height);
        }
    }
    tiles.lines = record.keep;
    return tiles;
}

namespace {

bool endsWith(std::string_view text, std::string_view end) {
    if (text.size() < end.size())
        return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        char c = text[text.size() - end.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != end[i])
            return false;
    }
    return true;
}

enum class TilesetFormat { Tsx, Json, Neither };

// How Tiled reads the tileset file at path, of these bytes (see TiledTilesetFiles).
TilesetFormat tilesetFormat(const std::string& path, const FileBytes& bytes) {
    if (endsWith(path, ".tsj"))
        return TilesetFormat::Json;
    if (!endsWith(path, ".json"))
        return TilesetFormat::Tsx;
    switch (DTiledJsonIsTileset(bytes.data.get(), bytes.size)) {
        case TiledJsonTileset::Tileset:
            return TilesetFormat::Json;
        case TiledJsonTileset::OtherJson:
            return TilesetFormat::Neither;
        case TiledJsonTileset::NotJson:
            break;
    }
    // TSX to Tiled, which no text opening as JSON can be: such a text is broken JSON, said
    // where it breaks.
    const std::string_view text(bytes.data.get(), bytes.size);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const bool opensAsJson = first != text.npos && (text[first] == '{' || text[first] == '[');
    return opensAsJson ? TilesetFormat::Json : TilesetFormat::Tsx;
}

}  // namespace

bool TiledTilesetFiles::get(std::string_view source, const TiledReadOptions& options,
                            std::vector<TiledName>* names,
                            std::shared_ptr<const TiledTilesetTiles>* out, std::string* unreadable,
                            TiledError* error) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(options.path).parent_path() / std::string(source);
    std::error_code unresolved;
    const fs::path resolved = fs::weakly_canonical(file, unresolved);
    const std::string key = unresolved ? file.lexically_normal().string() : resolved.string();
    const auto known = files_.find(key);
    if (known != files_.end()) {
        *out = known->second;
        return true;
    }
    const std::string path = file.string();
    FileBytes bytes;
    std::string reason;
    const ReadOutcome read = options.readFile ? options.readFile(path, &bytes, &reason)
                                              : DReadWholeFile(path, &bytes, &reason);
    if (read != ReadOutcome::Complete) {
        *unreadable = "cannot read the tileset " + path + ": " + reason;
        return false;
    }
    TiledTilesetRecord record;
    XmlFile tsx;  // The record's texts view it
    tsx.lineBytes = options.lineBytes;
    bool parsed = false;
    switch (tilesetFormat(path, bytes)) {
        case TilesetFormat::Tsx:
            parsed = DReadTsx(bytes.data.get(), bytes.size, path, &tsx, &record, error);
            break;
        case TilesetFormat::Json:
            parsed = DReadTiledJsonTileset(bytes.data.get(), bytes.size, path, &record, error,
                                           options.lineBytes);
            break;
        case TilesetFormat::Neither:
            return fail(error, path, 1,
                        "not a tileset Tiled reads: a .json tileset is JSON with \"type\": "
                        "\"tileset\", or with \"name\", \"tilewidth\" and \"tileheight\"");
    }
    if (!parsed)
        return false;
    auto tiles =
        std::make_shared<const TiledTilesetTiles>(DTiledTilesetTiles(record, options, names));
    *out = tiles;
    files_.emplace(key, std::move(tiles));
    return true;
}

int64_t DTiledMapCellBound(const TiledReadOptions& options) {
    if (options.maxCells > 0 && options.maxMapCells > 0)
        return std::min(options.maxCells, options.maxMapCells);
    return std::max(options.maxCells, options.maxMapCells);
}

namespace {

// Looks gids up in the tilesets, remembering the last few answers: a layer uses few gids.
// The tiles of a single-image tileset that the file does not list are named after their
// tileset, when a cell first uses them.
class GidTable {
public:
    GidTable(std::vector<TiledTileset> tilesets, std::vector<TiledName>* names,
             std::vector<const TiledTilesetTiles*>* owners)
        : tilesets_(std::move(tilesets)), names_(names), owners_(owners) {
        std::sort(
            tilesets_.begin(), tilesets_.end(),
            [](const TiledTileset& a, const TiledTileset& b) { return a.firstGid < b.firstGid; });
        cacheGid_.fill(0);  // Gid 0 is never looked up
    }

    // The TiledName of a gid (without flip bits, not 0), or -1 if no tileset holds it.
    int32_t find(uint32_t gid) {
        const std::size_t slot = gid & (kCacheSize - 1);
        if (cacheGid_[slot] == gid)
            return cacheEntry_[slot];
        const int32_t entry = lookUp(gid);
        cacheGid_[slot] = gid;
        cacheEntry_[slot] = entry;
        return entry;
    }

private:
    static constexpr std::size_t kCacheSize = 1024;

    int32_t lookUp(uint32_t gid) {
        // The tileset with the largest first gid not above gid.
        auto it =
            std::upper_bound(tilesets_.begin(), tilesets_.end(), gid,
                             [](uint32_t g, const TiledTileset& t) { return g < t.firstGid; });
        if (it == tilesets_.begin())
            return -1;
        --it;
        const uint32_t local = gid - it->firstGid;
        const TiledTilesetTiles& tiles = *it->tiles;
        const auto found = tiles.entries.find(local);
        if (found != tiles.entries.end())
            return found->second;
        if (local >= tiles.atlasCount)
            return -1;
        const auto [named, added] = named_.try_emplace({&tiles, local}, int32_t(names_->size()));
        if (added) {
            TiledName name;
            name.name = DTiledTilesetTileName(tiles.name, local);
            name.unnamed = true;
            names_->push_back(std::move(name));
            owners_->push_back(&tiles);
        }
        return named->second;
    }

    struct TileKey {
        const TiledTilesetTiles* tiles;
        uint32_t local;
        bool operator==(const TileKey& other) const {
            return tiles == other.tiles && local == other.local;
        }
    };
    struct TileKeyHash {
        std::size_t operator()(const TileKey& key) const {
            return std::hash<const void*>()(key.tiles) ^
                   (std::size_t{key.local} * 0x9E3779B97F4A7C15u);
        }
    };

    std::vector<TiledTileset> tilesets_;
    std::vector<TiledName>* names_;
    std::vector<const TiledTilesetTiles*>* owners_;  // Per name, its tileset if it is unnamed
    std::unordered_map<TileKey, int32_t, TileKeyHash> named_;
    std::array<uint32_t, kCacheSize> cacheGid_;
    std::array<int32_t, kCacheSize> cacheEntry_{};
};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Layers
//-----------------------------------------------------------------------------
// What every format says alike of its layers, and how; their cells are only found, decoded when
// the map is built.

bool DReadTiledMapGrid(const TiledElement& element, TiledMap* map, TiledError* error) {
    std::string_view orientation;
    if (!element.text("orientation", &orientation, error))
        return false;
    if (!orientation.empty() && orientation != "orthogonal") {
        return element.fail(
            "the map is " + std::string(orientation) + "; only orthogonal maps can be converted",
            error);
    }
    return element.integer("width", 0, 0, kTiledMaxSide, &map->width, error) &&
           element.integer("height", 0, 0, kTiledMaxSide, &map->height, error);
}

namespace {

// Tiled writes cells as CSV, as base64 of little-endian 32-bit gids (raw, zlib, gzip or zstd;
// decoded in tmx_data.cpp), or in its format's own way (<tile gid> elements, a JSON array).
bool readDataFormat(const TiledElement& data, TmxDataFormat* format, TiledError* error) {
    std::string_view encoding, compression;
    if (!data.text("encoding", &encoding, error) ||
        !data.text("compression", &compression, error)) {
        return false;
    }
    if (encoding.empty()) {
        format->encoding = TmxDataFormat::Xml;
    } else if (encoding == "csv") {
        format->encoding = TmxDataFormat::Csv;
    } else if (encoding == "base64") {
        format->encoding = TmxDataFormat::Base64;
    } else {
        return data.fail("unknown layer data encoding \"" + std::string(encoding) + "\"", error);
    }
    if (compression.empty()) {
        format->compression = TmxDataFormat::None;
    } else if (format->encoding == TmxDataFormat::Base64 &&
               (compression == "zlib" || compression == "gzip")) {
        format->compression = TmxDataFormat::Zlib;
    } else if (format->encoding == TmxDataFormat::Base64 && compression == "zstd") {
        format->compression = TmxDataFormat::Zstd;
    } else {
        return data.fail("unknown layer data compression \"" + std::string(compression) + "\"",
                         error);
    }
    return true;
}

}  // namespace

TiledLayers::TiledLayers(TiledMap* map, int64_t maxCells)
    : map_(map),
      bound_(maxCells),
      left_(maxCells > 0 ? maxCells : std::numeric_limits<int64_t>::max()) {}

bool TiledLayers::add(const TiledElement& owner, TiledChunk chunk,
                      std::shared_ptr<const TiledCells> cells, TiledError* error) {
    const int64_t count = chunk.width * chunk.height;
    if (count > left_) {
        return owner.fail("the layers hold more than " + std::to_string(bound_) +
                              " cells, the most this reading takes",
                          error);
    }
    left_ -= count;
    chunk.line = cells->line();
    chunk.cells = std::move(cells);
    map_->layers.back().push_back(std::move(chunk));
    return true;
}

bool TiledLayers::addLayer(const TiledElement& layer, const TiledElement* data,
                           std::shared_ptr<const TiledCells> cells, TiledError* error) {
    map_->layers.emplace_back();
    TiledChunk chunk;
    if (!layer.integer("width", map_->width, 0, kTiledMaxSide, &chunk.width, error) ||
        !layer.integer("height", map_->height, 0, kTiledMaxSide, &chunk.height, error)) {
        return false;
    }
    if (!data)
        return true;  // A layer without data holds no cells
    if (!readDataFormat(*data, &chunk.format, error))
        return false;
    return !cells || add(*data, std::move(chunk), std::move(cells), error);
}

bool TiledLayers::addChunkedLayer(const TiledElement& data, TiledError* error) {
    map_->layers.emplace_back();
    format_ = TmxDataFormat{};
    return readDataFormat(data, &format_, error);
}

bool TiledLayers::addChunk(const TiledElement& chunk, std::shared_ptr<const TiledCells> cells,
                           TiledError* error) {
    TiledChunk read;
    read.format = format_;
    return chunk.integer("x", kTiledRequired, -kTiledMaxSide, kTiledMaxSide, &read.x, error) &&
           chunk.integer("y", kTiledRequired, -kTiledMaxSide, kTiledMaxSide, &read.y, error) &&
           chunk.integer("width", kTiledRequired, 0, 65536, &read.width, error) &&
           chunk.integer("height", kTiledRequired, 0, 65536, &read.height, error) &&
           add(chunk, std::move(read), std::move(cells), error);
}

//-----------------------------------------------------------------------------
// [SECTION] The bounding box
//-----------------------------------------------------------------------------

namespace {

// The flattened grid: a TiledName per cell, -1 for an empty cell. Its cell (0, 0) is the
// map's cell (originX, originY).
struct Grid {
    int64_t originX = 0;
    int64_t originY = 0;
    int64_t columns = 0;
    int64_t rows = 0;
    std::vector<int32_t> cells;
};

// Takes a chunk's gids row by row: each(y, x, gids, count) for a run of a row's cells, y and x
// in the chunk.
template <typename Each>
class RowSink final : public TmxCellSink {
public:
    RowSink(int64_t width, Each each) : width_(width), each_(std::move(each)) {}

    void take(const uint32_t* gids, std::size_t count) override {
        while (count > 0) {
            const std::size_t run =
                static_cast<std::size_t>(std::min<int64_t>(int64_t(count), width_ - x_));
            each_(y_, x_, gids, run);
            gids += run;
            count -= run;
            x_ += int64_t(run);
            if (x_ == width_) {
                x_ = 0;
                ++y_;
            }
        }
    }

private:
    int64_t width_;
    Each each_;
    int64_t x_ = 0, y_ = 0;
};

template <typename Each>
bool decodeRows(const TiledChunk& chunk, Each each, TiledError* error) {
    RowSink<Each> sink(chunk.width, std::move(each));
    return chunk.cells->decode(chunk.format, chunk.width * chunk.height, &sink, error);
}

// The bounding box of the cells in use, none when every cell is empty; decodes every chunk,
// holding none of its cells.
bool boxOfCellsInUse(const TiledMap& map, Grid* grid, TiledError* error) {
    int64_t x0 = std::numeric_limits<int64_t>::max(), y0 = x0;
    int64_t x1 = std::numeric_limits<int64_t>::min(), y1 = x1;
    for (const auto& chunks : map.layers) {
        for (const TiledChunk& chunk : chunks) {
            const auto use = [&](int64_t y, int64_t x, const uint32_t* gids, std::size_t count) {
                uint32_t any = 0;  // Most runs are empty: told without a branch a cell
                for (std::size_t k = 0; k < count; ++k)
                    any |= gids[k] & kTiledGidMask;
                if (any == 0)
                    return;
                std::size_t first = 0, last = count - 1;
                while ((gids[first] & kTiledGidMask) == 0)
                    ++first;
                while ((gids[last] & kTiledGidMask) == 0)
                    --last;
                x0 = std::min(x0, chunk.x + x + int64_t(first));
                x1 = std::max(x1, chunk.x + x + int64_t(last) + 1);
                y0 = std::min(y0, chunk.y + y);
                y1 = std::max(y1, chunk.y + y + 1);
            };
            if (!decodeRows(chunk, use, error))
                return false;
        }
    }
    if (x0 < x1) {
        grid->originX = x0;
        grid->originY = y0;
        grid->columns = x1 - x0;
        grid->rows = y1 - y0;
    }
    return true;
}

// The grid the layers are laid over: of an infinite map, the cells in use; of a finite one,
// the map, and any layer larger than it whole, as Tiled keeps it. A grid no map can be, or
// past the cells this reading takes, is refused before its cells are allocated.
bool boundingBox(const TiledMap& map, int64_t maxCells, Grid* grid, TiledError* error) {
    const std::vector<std::vector<TiledChunk>>& layers = map.layers;
    if (map.infinite) {
        if (!boxOfCellsInUse(map, grid, error))
            return false;
    } else {
        grid->columns = map.width;
        grid->rows = map.height;
        for (const auto& chunks : layers) {
            for (const TiledChunk& chunk : chunks) {
                grid->columns = std::max(grid->columns, chunk.width);
                grid->rows = std::max(grid->rows, chunk.height);
            }
        }
    }
    if (grid->columns > kTiledMaxSide || grid->rows > kTiledMaxSide) {
        return fail(error, map, map.line,
                    "the cells in use span " + std::to_string(grid->columns) + "x" +
                        std::to_string(grid->rows) + ", more than a map's " +
                        std::to_string(kTiledMaxSide) + " columns and rows");
    }
    // Far beyond any memory: refused here, before a size that cannot even be allocated.
    if (grid->columns > 0 && grid->rows > kTiledMaxGridCells / grid->columns) {
        return fail(error, map, map.line,
                    "the map is too large to convert (" + std::to_string(grid->columns) + "x" +
                        std::to_string(grid->rows) + " cells)");
    }
    if (maxCells > 0 && grid->columns * grid->rows > maxCells) {
        return fail(error, map, map.line,
                    "the map is " + std::to_string(grid->columns) + "x" +
                        std::to_string(grid->rows) + " cells, more than the " +
                        std::to_string(maxCells) +
                        " cells this reading takes (--max-cells raises it)");
    }
    return true;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Laying the cells out
//-----------------------------------------------------------------------------

namespace {

// Lays the cells of every chunk over the grid as they are decoded, later (upper) layers over
// earlier ones: a chunk costs its piece of the decoding, and a chunk outside the grid (empty:
// the grid holds every cell in use) is not decoded again. gids adds to tiled->names the tiles
// it names on first use. A cell's fault (a gid in no tileset, a name a map cannot hold) is said
// once every chunk is decoded, as a fault in the data itself comes first.
bool flatten(TiledMap* tiled, GidTable* gids, Grid* grid, TiledError* error) {
    const TiledMap& map = *tiled;
    const std::vector<TiledName>& names = tiled->names;
    const int64_t originX = grid->originX;
    const int64_t originY = grid->originY;
    const std::size_t cellCount = static_cast<std::size_t>(grid->columns * grid->rows);
    grid->cells.reserve(cellCount);
    DPrepareLargeBuffer(grid->cells.data(), cellCount * sizeof(int32_t));
    grid->cells.assign(cellCount, -1);
    std::vector<bool> checked(names.size(), false);
    uint32_t lastGid = 0;
    int32_t lastEntry = -1;
    TiledError fault;
    bool faulty = false;
    for (const std::vector<TiledChunk>& chunks : map.layers) {
        for (const TiledChunk& chunk : chunks) {
            const int64_t x0 = std::max(chunk.x, originX);
            const int64_t x1 = std::min(chunk.x + chunk.width, originX + grid->columns);
            const int64_t y0 = std::max(chunk.y, originY);
            const int64_t y1 = std::min(chunk.y + chunk.height, originY + grid->rows);
            if ((x0 >= x1 || y0 >= y1) && map.infinite)
                continue;
            const auto lay = [&](int64_t row, int64_t column, const uint32_t* in,
                                 std::size_t count) {
                const int64_t y = chunk.y + row;
                const int64_t from = std::max(chunk.x + column, x0);
                const int64_t to = std::min(chunk.x + column + int64_t(count), x1);
                if (faulty || y < y0 || y >= y1 || from >= to)
                    return;
                in -= chunk.x + column - from;  // in[k] is the cell at map column from + k
                int32_t* out =
                    grid->cells.data() + (y - originY) * grid->columns + (from - originX);
                for (int64_t k = 0; k < to - from; ++k) {
                    const uint32_t gid = in[k] & kTiledGidMask;
                    if (gid == 0)
                        continue;
                    if (gid == lastGid) {  // Runs of one tile are the rule
                        out[k] = lastEntry;
                        continue;
                    }
                    const int32_t entry = gids->find(gid);
                    if (entry < 0) {
                        fail(&fault, map, chunk.line,
                             "gid " + std::to_string(gid) + " (at cell " +
                                 std::to_string(from + k) + ", " + std::to_string(y) +
                                 ") is in no tileset");
                        faulty = true;
                        return;
                    }
                    if (std::size_t(entry) >= checked.size())
                        checked.resize(names.size(), false);
                    if (!checked[entry]) {
                        checked[entry] = true;
                        const TiledName& name = names[entry];
                        if (!DMapStorable(name.name)) {
                            fail(&fault, name.path, DTiledLine(name.lines, name.line),
                                 "the tile name \"" + name.name +
                                     "\" holds a space or a line feed, which a map file cannot "
                                     "store");
                            faulty = true;
                            return;
                        }
                    }
                    out[k] = entry;
                    lastGid = gid;
                    lastEntry = entry;
                }
            };
            if (!decodeRows(chunk, lay, error))
                return false;
            if (faulty && map.infinite)
                break;  // Every chunk's data is whole: decoded for the bounding box
        }
        if (faulty && map.infinite)
            break;
    }
    if (faulty && error)
        *error = std::move(fault);
    return !faulty;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The map
//-----------------------------------------------------------------------------

namespace {

// The dravel map properties; each is optional.
struct MapProperties {
    bool hasName = false, hasAuthor = false, hasVersion = false, hasScale = false;
    bool hasWidth = false, hasHeight = false, hasCount = false, hasEnemies = false;
    std::string name, author, version;
    int32_t width = 0, height = 0, scaleX = 1, scaleY = 1;
    int64_t tileCount = 0;
    std::vector<std::string> enemies;
};

bool readMapProperties(const TiledMap& map, MapProperties* out, TiledError* error) {
    for (const TiledProperty& property : map.properties) {
        const std::string_view key = property.name;
        const std::string_view value = property.value;
        const auto text = [&](bool* has, std::string* field) {
            *has = true;
            *field = DUnescapeTmxText(value);
            if (DMapStorable(*field))
                return true;
            return fail(error, map, property.line,
                        "the map property \"" + std::string(key) +
                            "\" holds a space or a line feed, which a map file cannot store");
        };
        const auto number = [&](bool* has, int32_t* field) {
            *has = true;
            return DParseExactInt32(value, field) ||
                   fail(error, map, property.line,
                        "the map property \"" + std::string(key) + "\" is not a 32-bit number");
        };
        bool ok = true;
        if (key == "name") {
            ok = text(&out->hasName, &out->name);
        } else if (key == "author") {
            ok = text(&out->hasAuthor, &out->author);
        } else if (key == "version") {
            ok = text(&out->hasVersion, &out->version);
        } else if (key == "width") {
            ok = number(&out->hasWidth, &out->width);
        } else if (key == "height") {
            ok = number(&out->hasHeight, &out->height);
        } else if (key == "tilecount") {
            out->hasCount = true;
            ok = (DParseTiledInteger(value, &out->tileCount) && out->tileCount >= 0 &&
                  out->tileCount <= kTiledMaxGridCells) ||
                 fail(error, map, property.line,
                      "the map property \"tilecount\" is not a count from 0 to " +
                          std::to_string(kTiledMaxGridCells));
        } else if (key == "scale") {
            out->hasScale = true;
            ok = DParseExactPair(value, &out->scaleX, &out->scaleY) ||
                 fail(error, map, property.line,
                      "the map property \"scale\" is not two numbers joined by x (as 2x2)");
        } else if (key == "enemies") {
            out->hasEnemies = true;
            std::size_t start = 0;
            while (ok) {
                const std::size_t comma = value.find(',', start);
                out->enemies.push_back(DUnescapeTmxText(value.substr(start, comma - start)));
                if (!DMapStorable(out->enemies.back())) {
                    ok = fail(error, map, property.line,
                              "an enemy holds a space or a line feed, which a map file cannot "
                              "store");
                }
                if (comma == value.npos)
                    break;
                start = comma + 1;
            }
        }
        if (!ok)
            return false;
    }
    return true;
}

// The map's fields from its properties; a map without a "name" is named by its file's stem.
bool readFields(const TiledMap& tiled, MapProperties* properties, Map* map, TiledError* error) {
    if (!readMapProperties(tiled, properties, error))
        return false;
    const std::string& path = tiled.path;
    map->name =
        properties->hasName ? properties->name : std::filesystem::path(path).stem().string();
    if (!properties->hasName && !DMapStorable(map->name)) {
        return fail(error, path, 0,
                    "the file name \"" + map->name +
                        "\" holds a space, which a map name cannot; give the map a \"name\" "
                        "property");
    }
    map->author = properties->author;
    map->version = properties->hasVersion ? properties->version : "1";
    map->scaleX = properties->scaleX;
    map->scaleY = properties->scaleY;
    map->enemies = std::move(properties->enemies);
    return true;
}

// Where the grid is the one the dravel properties describe, the number of tiles it holds: the
// stored count, or up to the last cell drawn in Tiled beyond it. -1 for any other grid (a map
// made in Tiled, or resized there).
int64_t exportedTileCount(const MapProperties& properties, bool infinite, const Grid& grid) {
    if (!properties.hasWidth || !properties.hasHeight || !properties.hasCount || infinite)
        return -1;
    const TmxLayerSize expected =
        DTmxLayerSize(properties.width, properties.height, properties.tileCount);
    if (expected.columns != grid.columns || expected.rows != grid.rows)
        return -1;
    // Every cell is some tile's but row 0 of a width of 0 or below, which the game leaves
    // empty.
    if (properties.width <= 0 && !grid.cells.empty() && grid.cells[0] >= 0)
        return -1;
    int64_t count = properties.tileCount;
    for (int64_t i = int64_t(grid.cells.size()) - 1; i >= 0; --i) {
        if (grid.cells[i] >= 0) {
            const int64_t k = properties.width <= 0 ? i - 1 : i;  // One row, or all rows
            count = std::max(count, k + 1);
            break;
        }
    }
    return count;
}

// The tile list, and the map's size: where the grid is as exported, tile k is the cell the
// game draws it in; any other grid is taken cell by cell.
void takeTiles(const MapProperties& properties, bool infinite, std::vector<TiledName>* names,
               Grid* grid, Map* map, TileTable* tiles) {
    tiles->names.reserve(names->size());
    for (TiledName& entry : *names)  // Entry 0 is the empty name
        tiles->names.push_back(std::move(entry.name));
    const auto idOf = [](int32_t entry) { return entry < 0 ? 0 : entry; };
    // Where tile k is cell k, the grid itself becomes the list: no copy of a large map.
    const auto takeGrid = [&](std::size_t n) {
        tiles->ids = std::move(grid->cells);
        tiles->ids.resize(n);
        for (int32_t& entry : tiles->ids)
            entry = idOf(entry);
    };
    const int64_t count = exportedTileCount(properties, infinite, *grid);
    if (count < 0) {
        map->width = static_cast<int32_t>(grid->columns);
        map->height = static_cast<int32_t>(grid->rows);
        takeGrid(grid->cells.size());
        return;
    }
    map->width = properties.width;
    map->height = properties.height;
    const bool direct = map->width >= 1 && grid->columns == map->width;  // Tile k, cell k
    if (direct && static_cast<std::size_t>(count) <= grid->cells.size()) {
        takeGrid(static_cast<std::size_t>(count));
        return;
    }
    tiles->ids.reserve(static_cast<std::size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        int64_t at = k;
        if (!direct) {
            const MapCell cell = DMapTileCell(map->width, k);
            at = cell.row * grid->columns + cell.column;
        }
        tiles->ids.push_back(idOf(grid->cells[at]));
    }
}

}  // namespace

namespace {

// Names the tiles the readers found without a name after their tileset; owners gets, per name,
// the tileset of a tile named so (null for any other).
void nameUnnamedTiles(TiledMap* tiled, std::vector<const TiledTilesetTiles*>* owners) {
    owners->assign(tiled->names.size(), nullptr);
    for (const TiledTileset& tileset : tiled->tilesets) {
        for (const auto& [local, entry] : tileset.tiles->entries) {
            TiledName& name = tiled->names[entry];
            if (name.unnamed && (*owners)[entry] == nullptr) {
                name.name = DTiledTilesetTileName(tileset.tiles->name, local);
                (*owners)[entry] = tileset.tiles.get();
            }
        }
    }
}

// One warning per tileset whose tiles named after it are in cells of the map.
void warnOfUnnamedTiles(const TiledMap& tiled, const std::vector<const TiledTilesetTiles*>& owners,
                        const Grid& grid, std::vector<std::string>* warnings) {
    if (!warnings || std::none_of(owners.begin(), owners.end(), [](auto* o) { return o; }))
        return;
    std::vector<int64_t> cellsOf(owners.size(), 0);
    for (int32_t entry : grid.cells) {
        if (entry > 0)
            ++cellsOf[entry];
    }
    std::unordered_map<const TiledTilesetTiles*, int64_t> cellsOfTileset;
    for (std::size_t entry = 0; entry < owners.size(); ++entry) {
        if (owners[entry] && cellsOf[entry] > 0)
            cellsOfTileset[owners[entry]] += cellsOf[entry];
    }
    std::vector<TiledTileset> tilesets =
        tiled.tilesets;  // Warned of in the order of the map's gids
    std::sort(tilesets.begin(), tilesets.end(),
              [](const TiledTileset& a, const TiledTileset& b) { return a.firstGid < b.firstGid; });
    for (const TiledTileset& tileset : tilesets) {
        const auto counted = cellsOfTileset.find(tileset.tiles.get());
        if (counted == cellsOfTileset.end())
            continue;
        const std::string& name = tileset.tiles->name;
        std::string pattern = DTiledTilesetTileName(name, 0);
        pattern.replace(pattern.size() - 1, 1, "<id>");
        const int64_t cells = counted->second;
        warnings->push_back(std::to_string(cells) + (cells == 1 ? " cell uses" : " cells use") +
                            " tiles of the tileset \"" + name +
                            "\" that have no dravel name; they are named " + pattern +
                            ", which the game does not draw (give the tiles a \"dravel\" "
                            "property such as WALL)");
        cellsOfTileset.erase(counted);  // A tileset file the map uses twice is one warning
    }
}

// The grid the map's wall and floor images give (the first WALL and FLOOR tiles with an image
// of known size), as convert writes a map on its images: 32x32 without them.
TiledExportGrid imagesGrid(const TiledMap& tiled) {
    TmxImage images[2];  // WALL's and FLOOR's
    for (const TiledName& name : tiled.names) {
        const TileKind kind = DTileKind(name.name);
        TmxImage& image = images[kind == TileKind::Floor];
        if (kind != TileKind::Other && image.width == 0 && name.imageWidth > 0) {
            image.width = name.imageWidth;
            image.height = name.imageHeight;
        }
    }
    return DTiledExportGrid(images[0], images[1]);
}

// dravel's 32x32, the grid of the map's own wall and floor images (the grid convert writes), or
// the grid the map records as its images' (the property "grid" of older exports): the map
// converts back as dravel's own.
bool gridAccepted(const TiledMap& tiled, TiledExportGrid images) {
    if ((tiled.tileWidth == 32 && tiled.tileHeight == 32) ||
        (tiled.tileWidth == images.width && tiled.tileHeight == images.height)) {
        return true;
    }
    const TiledProperty* recorded = nullptr;
    for (const TiledProperty& property : tiled.properties) {
        if (property.name == "grid")
            recorded = &property;  // The last one, as with every property
    }
    int32_t width, height;
    return recorded && DParseExactPair(recorded->value, &width, &height) &&
           width == tiled.tileWidth && height == tiled.tileHeight;
}

// The point an object stands on, in pixels of the map: a point's own, else the centre of its box
// (rotation aside).
void objectCentre(const TiledObject& object, double* x, double* y) {
    switch (object.shape) {
        case TiledObject::Shape::Point:
            *x = object.x;
            *y = object.y;
            return;
        case TiledObject::Shape::Box:
            *x = object.x + object.width / 2;
            *y = object.y + object.height / 2;
            return;
        case TiledObject::Shape::Tile:
            *x = object.x + object.width / 2;
            *y = object.y - object.height / 2;
            return;
        case TiledObject::Shape::Points:
            break;
    }
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (std::size_t i = 0; i + 1 < object.points.size(); i += 2) {
        const double px = object.points[i], py = object.points[i + 1];
        x0 = i == 0 ? px : std::min(x0, px);
        x1 = i == 0 ? px : std::max(x1, px);
        y0 = i == 0 ? py : std::min(y0, py);
        y1 = i == 0 ? py : std::max(y1, py);
    }
    *x = object.x + (x0 + x1) / 2;
    *y = object.y + (y0 + y1) / 2;
}

// The cell of the grid that a pixel coordinate lies in, along one axis; false outside it.
bool cellOf(double pixel, int64_t cellPixels, int64_t origin, int64_t cells, int64_t* cell) {
    if (cellPixels <= 0)
        return false;
    const double at = std::floor(pixel / double(cellPixels)) - double(origin);
    if (!(at >= 0 && at < double(cells)))  // NaN too
        return false;
    *cell = static_cast<int64_t>(at);
    return true;
}

// The map's enemies of its objects, one each, in their order: the "dravel" property's, else
// TYPE_COLUMN_ROW of the cell it stands on, TYPE its name, else its type or class, else "enemy";
// outside the grid, TYPE alone, with a warning. A space or a line feed, which a map file cannot
// hold, becomes '_', with a warning.
void enemiesOfObjects(const TiledMap& tiled, const Grid& grid, std::vector<std::string>* enemies,
                      std::vector<std::string>* warnings) {
    const std::string gridText = std::to_string(grid.columns) + "x" + std::to_string(grid.rows);
    for (const TiledObject& object : tiled.objects) {
        const std::string_view typeText = !object.name.empty()   ? object.name
                                          : !object.type.empty() ? object.type
                                                                 : object.objectClass;
        const std::string type = typeText.empty() ? "enemy" : DUnescapeTmxText(typeText);
        const std::string what = "the object \"" + type + "\" (id " + std::to_string(object.id) +
                                 ") of the layer \"" + object.layer + "\"";
        std::string enemy;
        if (object.hasDravel) {
            enemy = DUnescapeTmxText(object.dravel);
        } else {
            double x, y;
            objectCentre(object, &x, &y);
            MapCell cell;
            if (cellOf(x, tiled.tileWidth, grid.originX, grid.columns, &cell.column) &&
                cellOf(y, tiled.tileHeight, grid.originY, grid.rows, &cell.row)) {
                enemy = DEnemyValue(type, cell);
            } else {
                enemy = type;
                warnings->push_back(what + " lies outside the " + gridText +
                                    " grid; it is kept as the enemy \"" + enemy +
                                    "\", which stands on no cell");
            }
        }
        if (!DMapStorable(enemy)) {
            for (char& c : enemy) {
                if (c == ' ' || c == '\n')
                    c = '_';
            }
            warnings->push_back(what + " is kept as the enemy \"" + enemy +
                                "\", with '_' for each space or line feed, which a map file "
                                "cannot hold");
        }
        enemies->push_back(std::move(enemy));
    }
}

}  // namespace

bool DLoadTiledFile(TiledMapReader read, const TiledReadOptions& options, Map* map,
                    TileTable* tiles, std::vector<std::string>* warnings, TiledError* error) {
    FileBytes bytes;
    std::string reason;
    if (DReadWholeFile(options.path, &bytes, &reason) != ReadOutcome::Complete)
        return fail(error, options.path, 0, "cannot read: " + reason);
    return read(bytes.data.get(), bytes.size, options, map, tiles, warnings, error);
}

bool DBuildTiledMap(TiledMap* tiled, int64_t maxCells, bool force, Map* map, TileTable* tiles,
                    std::vector<std::string>* warnings, TiledError* error) {
    const TiledExportGrid images = imagesGrid(*tiled);
    if (!force && !gridAccepted(*tiled, images)) {
        const std::string grid =
            std::to_string(tiled->tileWidth) + "x" + std::to_string(tiled->tileHeight);
        const std::string own = std::to_string(images.width) + "x" + std::to_string(images.height);
        const bool imaged = own != "32x32";
        return fail(error, *tiled, tiled->line,
                    "the map grid is " + grid + ", not dravel's 32x32" +
                        (imaged ? " nor its wall and floor images' " + own : "") +
                        ": make the map's tile size " + (imaged ? own + " or " : "") +
                        "32x32 (in Tiled, Map > Map Properties, Tile Width and Tile Height), or "
                        "convert with --force to take it as it is (the game stretches every "
                        "image to its cell)");
    }
    std::vector<const TiledTilesetTiles*> owners;
    nameUnnamedTiles(tiled, &owners);
    GidTable gids(tiled->tilesets, &tiled->names, &owners);
    Grid grid;
    if (!boundingBox(*tiled, maxCells, &grid, error) || !flatten(tiled, &gids, &grid, error))
        return false;
    tiled->layers.clear();

    MapProperties properties;
    Map result;
    if (!readFields(*tiled, &properties, &result, error))
        return false;
    std::vector<std::string> found;
    warnOfUnnamedTiles(*tiled, owners, grid, &found);
    // The objects are the enemies Tiled shows and moves; the property, of files without them.
    if (!tiled->objects.empty()) {
        std::vector<std::string> enemies;
        enemiesOfObjects(*tiled, grid, &enemies, &found);
        if (properties.hasEnemies && result.enemies != enemies) {
            found.push_back("the map property \"enemies\" (" +
                            std::to_string(result.enemies.size()) +
                            " enemies) differs from the objects of the object layers (" +
                            std::to_string(enemies.size()) +
                            "); the objects are taken and the property ignored (delete it in "
                            "Map > Map Properties)");
        }
        result.enemies = std::move(enemies);
    }
    TileTable resultTiles;
    takeTiles(properties, tiled->infinite, &tiled->names, &grid, &result, &resultTiles);
    *map = std::move(result);
    *tiles = std::move(resultTiles);
    if (warnings)
        warnings->insert(warnings->end(), found.begin(), found.end());
    return true;
}
