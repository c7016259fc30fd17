// Index of this file:
// [SECTION] Files, lines and errors
// [SECTION] Layer data
// [SECTION] The map grid
// [SECTION] Tilesets
// [SECTION] Layers
// [SECTION] The bounding box
// [SECTION] The map

#include "tmx_reader.h"

#include <pugixml.hpp>

#include <algorithm>  // Required for: std::sort, std::upper_bound, std::max, std::min, std::count
#include <array>
#include <cstring>  // Required for: std::strlen
#include <filesystem>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "memory.h"
#include "tmx_data.h"

namespace {

constexpr uint32_t kGidMask = 0x0FFFFFFF;  // Without the flip and rotation bits
constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();  // A map's columns or rows
// Far beyond any memory: a grid or a tile count past this is refused before any allocation.
constexpr int64_t kMaxGridCells = std::numeric_limits<std::ptrdiff_t>::max() / 64;

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Files, lines and errors
//-----------------------------------------------------------------------------

namespace {

// A parsed XML file and its original bytes, for the line numbers of errors.
struct XmlFile {
    std::string path;
    const char* data = nullptr;
    std::size_t size = 0;
    pugi::xml_document document;

    // Lines are counted from the offset asked last: the reader asks in document order (every
    // <tile> of a tileset has its line taken), so the file is counted through about once.
    int64_t lineAt(std::ptrdiff_t offset) const {
        if (offset < 0)
            return 0;
        const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(offset), size);
        if (end >= countedTo_) {
            countedLine_ += std::count(data + countedTo_, data + end, '\n');
        } else {
            countedLine_ -= std::count(data + end, data + countedTo_, '\n');
        }
        countedTo_ = end;
        return countedLine_;
    }
    int64_t lineOf(pugi::xml_node node) const { return node ? lineAt(node.offset_debug()) : 0; }

private:
    mutable std::size_t countedTo_ = 0;  // An offset, and the line it is on
    mutable int64_t countedLine_ = 1;
};

bool fail(TmxError* error, const std::string& path, int64_t line, std::string text) {
    if (error) {
        error->path = path;
        error->line = line;
        error->text = std::move(text);
    }
    return false;
}

bool fail(TmxError* error, const XmlFile& file, pugi::xml_node node, std::string text) {
    return fail(error, file.path, file.lineOf(node), std::move(text));
}

bool parseXml(XmlFile* file, TmxError* error) {
    const pugi::xml_parse_result result =
        file->document.load_buffer(file->data, file->size, pugi::parse_default);
    if (!result) {
        return fail(error, file->path, file->lineAt(result.offset),
                    std::string("malformed XML: ") + result.description());
    }
    return true;
}

// An integer written in plain decimal, with an optional minus sign.
bool parseInt64(std::string_view text, int64_t* out) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    if (i == text.size())
        return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = text[i] - '0';
        if (digit < 0 || digit > 9 || value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = negative ? -value : value;
    return true;
}

bool parseInt32(std::string_view text, int32_t* out) {
    int64_t value;
    if (!parseInt64(text, &value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

constexpr int64_t kRequired = std::numeric_limits<int64_t>::min();  // No default: must be there

// An integer attribute that lies in [lo, hi]; fallback when it is not there (unless kRequired).
bool intAttribute(const XmlFile& file, pugi::xml_node node, const char* name, int64_t fallback,
                  int64_t lo, int64_t hi, int64_t* out, TmxError* error) {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        if (fallback == kRequired)
            return fail(error, file, node,
                        std::string("<") + node.name() + "> has no " + name + " attribute");
        *out = fallback;
        return true;
    }
    int64_t value;
    if (!parseInt64(attribute.value(), &value) || value < lo || value > hi) {
        return fail(error, file, node,
                    std::string("<") + node.name() + "> " + name + "=\"" + attribute.value() +
                        "\" is not a number from " + std::to_string(lo) + " to " +
                        std::to_string(hi));
    }
    *out = value;
    return true;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Layer data
//-----------------------------------------------------------------------------
// Tiled writes cells as CSV, as base64 of little-endian 32-bit gids (raw, zlib, gzip or
// zstd; decoded in tmx_data.cpp), or as <tile gid> elements. Each is checked against the
// layer's cell count.

namespace {

bool readDataFormat(const XmlFile& file, pugi::xml_node data, TmxDataFormat* format,
                    TmxError* error) {
    const std::string_view encoding = data.attribute("encoding").value();
    const std::string_view compression = data.attribute("compression").value();
    if (encoding.empty()) {
        format->encoding = TmxDataFormat::Xml;
    } else if (encoding == "csv") {
        format->encoding = TmxDataFormat::Csv;
    } else if (encoding == "base64") {
        format->encoding = TmxDataFormat::Base64;
    } else {
        return fail(error, file, data,
                    "unknown layer data encoding \"" + std::string(encoding) + "\"");
    }
    if (compression.empty()) {
        format->compression = TmxDataFormat::None;
    } else if (format->encoding == TmxDataFormat::Base64 &&
               (compression == "zlib" || compression == "gzip")) {
        format->compression = TmxDataFormat::Zlib;
    } else if (format->encoding == TmxDataFormat::Base64 && compression == "zstd") {
        format->compression = TmxDataFormat::Zstd;
    } else {
        return fail(error, file, data,
                    "unknown layer data compression \"" + std::string(compression) + "\"");
    }
    return true;
}

// The text of a <data> or <chunk> element, and the line it starts on.
struct DataText {
    std::string_view text;
    int64_t line = 0;
};

DataText dataText(const XmlFile& file, pugi::xml_node node) {
    DataText out;
    out.line = file.lineOf(node);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            out.text = std::string_view(child.value(), std::strlen(child.value()));
            out.line = file.lineOf(child);
            break;
        }
    }
    return out;
}

// Decodes the cells of a <data> or <chunk> element: exactly expected of them.
bool decodeCells(const XmlFile& file, pugi::xml_node node, const TmxDataFormat& format,
                 int64_t expected, std::vector<uint32_t>* cells, TmxError* error) {
    if (format.encoding == TmxDataFormat::Xml) {
        cells->clear();
        for (pugi::xml_node tile = node.child("tile"); tile; tile = tile.next_sibling("tile")) {
            int64_t gid;
            if (!intAttribute(file, tile, "gid", 0, 0, 0xFFFFFFFFu, &gid, error))
                return false;
            cells->push_back(static_cast<uint32_t>(gid));
        }
        return int64_t(cells->size()) == expected ||
               fail(error, file, node, DTmxCellCountText(int64_t(cells->size()), expected));
    }
    const DataText text = dataText(file, node);
    TmxDataFault fault;
    const bool decoded =
        format.encoding == TmxDataFormat::Csv
            ? DDecodeTmxCsv(text.text, expected, cells, &fault)
            : DDecodeTmxBase64(text.text, format.compression, expected, cells, &fault);
    return decoded || fail(error, file.path, text.line + fault.lines, std::move(fault.text));
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The map grid
//-----------------------------------------------------------------------------

namespace {

// The <map> element's grid.
struct MapGrid {
    bool infinite = false;
    int64_t width = 0;  // Cells; a layer of a finite map may be larger
    int64_t height = 0;
};

bool readMapGrid(const XmlFile& file, pugi::xml_node root, bool force, MapGrid* grid,
                 TmxError* error) {
    const std::string_view orientation = root.attribute("orientation").value();
    if (!orientation.empty() && orientation != "orthogonal") {
        return fail(
            error, file, root,
            "the map is " + std::string(orientation) + "; only orthogonal maps can be converted");
    }
    int64_t tileWidth, tileHeight;
    if (!intAttribute(file, root, "tilewidth", 32, 0, kGidMask, &tileWidth, error) ||
        !intAttribute(file, root, "tileheight", 32, 0, kGidMask, &tileHeight, error)) {
        return false;
    }
    if ((tileWidth != 32 || tileHeight != 32) && !force) {
        return fail(error, file, root,
                    "the map grid is " + std::to_string(tileWidth) + "x" +
                        std::to_string(tileHeight) +
                        ", not dravel's 32x32 (--force converts it anyway)");
    }
    grid->infinite = std::string_view(root.attribute("infinite").value()) == "1";
    return intAttribute(file, root, "width", 0, 0, kMaxSide, &grid->width, error) &&
           intAttribute(file, root, "height", 0, 0, kMaxSide, &grid->height, error);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Tilesets
//-----------------------------------------------------------------------------
// Every tile's dravel name is worked out once, when its tileset is read; cells then only look
// their gid up.

namespace {

struct NameEntry {
    std::string name;
    std::string path;  // Where the tile is defined, for an error about its name
    int64_t line = 0;
};

struct TilesetTiles {
    int64_t atlasCount = 0;                         // Tiles of a single-image tileset
    std::unordered_map<uint32_t, int32_t> entries;  // Local id -> NameEntry
};

// A tileset as the map uses it; maps that use one file several times share its tiles.
struct Tileset {
    uint32_t firstGid = 1;
    std::shared_ptr<const TilesetTiles> tiles;
};

// "wall_brick" is "WALL", "floor" is "FLOOR", any other stem upper-cased.
std::string nameOfImage(std::string_view source) {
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

std::string_view propertyValue(pugi::xml_node property) {
    const pugi::xml_attribute value = property.attribute("value");
    return value ? value.value() : property.text().get();
}

// The tile's name: its "dravel" property, else its image's stem, else its class (Tiled 1.9
// writes "class", 1.8 "type").
std::string nameOfTile(pugi::xml_node tile) {
    for (pugi::xml_node property : tile.child("properties").children("property")) {
        if (std::string_view(property.attribute("name").value()) == "dravel")
            return DUnescapeTmxText(propertyValue(property));
    }
    const std::string_view source = tile.child("image").attribute("source").value();
    if (!source.empty())
        return nameOfImage(source);
    const pugi::xml_attribute type = tile.attribute("type");
    return DUnescapeTmxText(type ? type.value() : tile.attribute("class").value());
}

bool readTilesetContent(const XmlFile& file, pugi::xml_node tileset, TilesetTiles* out,
                        std::vector<NameEntry>* names, TmxError* error) {
    if (tileset.child("image")) {  // A single image cut into tiles: ids 0 to tilecount - 1
        if (!intAttribute(file, tileset, "tilecount", kRequired, 0, kGidMask, &out->atlasCount,
                          error))
            return false;
    }
    for (pugi::xml_node tile : tileset.children("tile")) {
        int64_t id;
        if (!intAttribute(file, tile, "id", kRequired, 0, kGidMask, &id, error))
            return false;
        out->entries[static_cast<uint32_t>(id)] = static_cast<int32_t>(names->size());
        names->push_back(NameEntry{nameOfTile(tile), file.path, file.lineOf(tile)});
    }
    return true;
}

// External tilesets by resolved path: a file the map uses several times is read once.
using TilesetFiles = std::unordered_map<std::string, std::shared_ptr<const TilesetTiles>>;

// The tiles of the tileset file source names, relative to the map's folder.
bool readTilesetFile(const XmlFile& file, pugi::xml_node node, std::string_view source,
                     const TmxReadOptions& options, TilesetFiles* files,
                     std::vector<NameEntry>* names, std::shared_ptr<const TilesetTiles>* out,
                     TmxError* error) {
    namespace fs = std::filesystem;
    const fs::path tsxPath = fs::path(options.path).parent_path() / std::string(source);
    std::error_code unresolved;
    const fs::path resolved = fs::weakly_canonical(tsxPath, unresolved);
    const std::string key = unresolved ? tsxPath.lexically_normal().string() : resolved.string();
    const auto known = files->find(key);
    if (known != files->end()) {
        *out = known->second;
        return true;
    }
    XmlFile tsx;
    tsx.path = tsxPath.string();
    FileBytes bytes;
    std::string reason;
    const ReadOutcome read = options.readFile ? options.readFile(tsx.path, &bytes, &reason)
                                              : DReadWholeFile(tsx.path, &bytes, &reason);
    if (read != ReadOutcome::Complete)
        return fail(error, file, node, "cannot read the tileset " + tsx.path + ": " + reason);
    tsx.data = bytes.data.get();
    tsx.size = bytes.size;
    if (!parseXml(&tsx, error))
        return false;
    const pugi::xml_node tsxRoot = tsx.document.document_element();
    if (std::string_view(tsxRoot.name()) != "tileset")
        return fail(error, tsx, tsxRoot, "not a tileset: the root is not <tileset>");
    auto tiles = std::make_shared<TilesetTiles>();
    if (!readTilesetContent(tsx, tsxRoot, tiles.get(), names, error))
        return false;
    *out = tiles;
    files->emplace(key, std::move(tiles));
    return true;
}

// The map's tilesets; the name of every tile they define is added to names.
bool readTilesets(const XmlFile& file, pugi::xml_node root, const TmxReadOptions& options,
                  std::vector<NameEntry>* names, std::vector<Tileset>* tilesets, TmxError* error) {
    TilesetFiles files;
    for (pugi::xml_node node : root.children("tileset")) {
        Tileset tileset;
        int64_t firstGid;
        if (!intAttribute(file, node, "firstgid", kRequired, 1, kGidMask, &firstGid, error))
            return false;
        tileset.firstGid = static_cast<uint32_t>(firstGid);
        const std::string_view source = node.attribute("source").value();
        if (source.empty()) {
            auto tiles = std::make_shared<TilesetTiles>();
            if (!readTilesetContent(file, node, tiles.get(), names, error))
                return false;
            tileset.tiles = std::move(tiles);
        } else if (!readTilesetFile(file, node, source, options, &files, names, &tileset.tiles,
                                    error)) {
            return false;
        }
        tilesets->push_back(std::move(tileset));
    }
    return true;
}

// Looks gids up in the tilesets, remembering the last few answers: a layer uses few gids.
class GidTable {
public:
    GidTable(std::vector<Tileset> tilesets, int32_t blank)
        : tilesets_(std::move(tilesets)), blank_(blank) {
        std::sort(tilesets_.begin(), tilesets_.end(),
                  [](const Tileset& a, const Tileset& b) { return a.firstGid < b.firstGid; });
        cacheGid_.fill(0);  // Gid 0 is never looked up
    }

    // The NameEntry of a gid (without flip bits, not 0), or -1 if no tileset holds it.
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

    int32_t lookUp(uint32_t gid) const {
        // The tileset with the largest first gid not above gid.
        auto it = std::upper_bound(tilesets_.begin(), tilesets_.end(), gid,
                                   [](uint32_t g, const Tileset& t) { return g < t.firstGid; });
        if (it == tilesets_.begin())
            return -1;
        --it;
        const uint32_t local = gid - it->firstGid;
        const auto found = it->tiles->entries.find(local);
        if (found != it->tiles->entries.end())
            return found->second;
        return local < it->tiles->atlasCount ? blank_ : -1;
    }

    std::vector<Tileset> tilesets_;
    int32_t blank_;
    std::array<uint32_t, kCacheSize> cacheGid_;
    std::array<int32_t, kCacheSize> cacheEntry_{};
};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Layers
//-----------------------------------------------------------------------------

namespace {

// The tile layers Tiled shows, bottom first: hidden layers and those in hidden groups are left
// out. Depth first without recursion, as groups may nest as deep as the file is long.
void collectLayers(pugi::xml_node root, std::vector<pugi::xml_node>* layers) {
    std::vector<pugi::xml_node> resume;  // Per open group, the node after it
    pugi::xml_node child = root.first_child();
    while (child || !resume.empty()) {
        if (!child) {
            child = resume.back();
            resume.pop_back();
            continue;
        }
        const pugi::xml_node next = child.next_sibling();
        const std::string_view kind = child.name();
        if ((kind == "layer" || kind == "group") &&
            std::string_view(child.attribute("visible").value()) != "0") {
            if (kind == "group") {
                resume.push_back(next);
                child = child.first_child();
                continue;
            }
            layers->push_back(child);
        }
        child = next;
    }
}

struct Chunk {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint32_t> cells;  // Gids without their flip bits
    pugi::xml_node node;          // For errors
};

void stripFlipBits(std::vector<uint32_t>* cells) {
    for (uint32_t& gid : *cells)
        gid &= kGidMask;
}

// What TmxReadOptions::maxCells leaves for the cells not decoded yet.
struct CellBudget {
    int64_t bound = 0;  // 0: none
    int64_t left = std::numeric_limits<int64_t>::max();

    bool take(const XmlFile& file, pugi::xml_node node, int64_t cells, TmxError* error) {
        if (cells <= left) {
            left -= cells;
            return true;
        }
        return fail(error, file, node,
                    "the layers hold more than " + std::to_string(bound) +
                        " cells, the most this reading takes");
    }
};

// Whether a <data> holds cells of its own (not in chunks): text other than white space, or
// <tile> elements.
bool holdsCells(pugi::xml_node data) {
    if (data.child("tile"))
        return true;
    for (pugi::xml_node child = data.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)
            continue;
        for (const char* c = child.value(); *c; ++c) {
            if (!DIsTmxSpace(*c))
                return true;
        }
    }
    return false;
}

// Decodes the cells of a chunk whose place and size are read (from node, a <data> or a
// <chunk>), and adds it to chunks.
bool addChunk(const XmlFile& file, pugi::xml_node node, const TmxDataFormat& format,
              CellBudget* budget, Chunk chunk, std::vector<Chunk>* chunks, TmxError* error) {
    const int64_t cells = chunk.width * chunk.height;
    if (!budget->take(file, node, cells, error) ||
        !decodeCells(file, node, format, cells, &chunk.cells, error)) {
        return false;
    }
    stripFlipBits(&chunk.cells);
    chunk.node = node;
    chunks->push_back(std::move(chunk));
    return true;
}

// The cells of a layer of a finite map, as one chunk at (0, 0).
bool readFiniteLayer(const XmlFile& file, pugi::xml_node layer, int64_t mapWidth, int64_t mapHeight,
                     CellBudget* budget, std::vector<Chunk>* chunks, TmxError* error) {
    Chunk chunk;
    if (!intAttribute(file, layer, "width", mapWidth, 0, kMaxSide, &chunk.width, error) ||
        !intAttribute(file, layer, "height", mapHeight, 0, kMaxSide, &chunk.height, error)) {
        return false;
    }
    const pugi::xml_node data = layer.child("data");
    if (!data)
        return true;  // A layer without data holds no cells
    TmxDataFormat format;
    return readDataFormat(file, data, &format, error) &&
           addChunk(file, data, format, budget, std::move(chunk), chunks, error);
}

// Chunks; or, as Tiled reads them, cells in the data itself (no <chunk>), at (0, 0) in the
// layer's size.
bool readInfiniteLayer(const XmlFile& file, pugi::xml_node layer, int64_t mapWidth,
                       int64_t mapHeight, CellBudget* budget, std::vector<Chunk>* chunks,
                       TmxError* error) {
    const pugi::xml_node data = layer.child("data");
    if (!data)
        return true;
    if (!data.child("chunk") && holdsCells(data))
        return readFiniteLayer(file, layer, mapWidth, mapHeight, budget, chunks, error);
    TmxDataFormat format;
    if (!readDataFormat(file, data, &format, error))
        return false;
    for (pugi::xml_node node : data.children("chunk")) {
        Chunk chunk;
        if (!intAttribute(file, node, "x", kRequired, -kMaxSide, kMaxSide, &chunk.x, error) ||
            !intAttribute(file, node, "y", kRequired, -kMaxSide, kMaxSide, &chunk.y, error) ||
            !intAttribute(file, node, "width", kRequired, 0, 65536, &chunk.width, error) ||
            !intAttribute(file, node, "height", kRequired, 0, 65536, &chunk.height, error) ||
            !addChunk(file, node, format, budget, std::move(chunk), chunks, error)) {
            return false;
        }
    }
    return true;
}

// The cells of every layer shown, bottom first.
bool readLayers(const XmlFile& file, pugi::xml_node root, const MapGrid& map, int64_t maxCells,
                std::vector<std::vector<Chunk>>* layers, TmxError* error) {
    std::vector<pugi::xml_node> nodes;
    collectLayers(root, &nodes);
    layers->resize(nodes.size());
    CellBudget budget;
    if (maxCells > 0) {
        budget.bound = maxCells;
        budget.left = maxCells;
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const bool ok = map.infinite ? readInfiniteLayer(file, nodes[i], map.width, map.height,
                                                         &budget, &(*layers)[i], error)
                                     : readFiniteLayer(file, nodes[i], map.width, map.height,
                                                       &budget, &(*layers)[i], error);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The bounding box
//-----------------------------------------------------------------------------

namespace {

// The flattened grid: a NameEntry per cell, -1 for an empty cell. Its cell (0, 0) is the
// map's cell (originX, originY).
struct Grid {
    int64_t originX = 0;
    int64_t originY = 0;
    int64_t columns = 0;
    int64_t rows = 0;
    std::vector<int32_t> cells;
};

// The bounding box of the cells in use; none when every cell is empty.
void boxOfCellsInUse(const std::vector<std::vector<Chunk>>& layers, Grid* grid) {
    int64_t x0 = std::numeric_limits<int64_t>::max(), y0 = x0;
    int64_t x1 = std::numeric_limits<int64_t>::min(), y1 = x1;
    for (const auto& chunks : layers) {
        for (const Chunk& chunk : chunks) {
            for (int64_t y = 0; y < chunk.height; ++y) {
                for (int64_t x = 0; x < chunk.width; ++x) {
                    if (chunk.cells[y * chunk.width + x] != 0) {
                        x0 = std::min(x0, chunk.x + x);
                        x1 = std::max(x1, chunk.x + x + 1);
                        y0 = std::min(y0, chunk.y + y);
                        y1 = std::max(y1, chunk.y + y + 1);
                    }
                }
            }
        }
    }
    if (x0 < x1) {
        grid->originX = x0;
        grid->originY = y0;
        grid->columns = x1 - x0;
        grid->rows = y1 - y0;
    }
}

// The grid the layers are laid over: of an infinite map, the cells in use; of a finite one,
// the map, and any layer larger than it whole, as Tiled keeps it. A grid no map can be, or
// past the cells this reading takes, is refused before its cells are allocated.
bool boundingBox(const XmlFile& file, pugi::xml_node root, const MapGrid& map,
                 const std::vector<std::vector<Chunk>>& layers, int64_t maxCells, Grid* grid,
                 TmxError* error) {
    if (map.infinite) {
        boxOfCellsInUse(layers, grid);
    } else {
        grid->columns = map.width;
        grid->rows = map.height;
        for (const auto& chunks : layers) {
            for (const Chunk& chunk : chunks) {
                grid->columns = std::max(grid->columns, chunk.width);
                grid->rows = std::max(grid->rows, chunk.height);
            }
        }
    }
    if (grid->columns > kMaxSide || grid->rows > kMaxSide) {
        return fail(error, file, root,
                    "the cells in use span " + std::to_string(grid->columns) + "x" +
                        std::to_string(grid->rows) + ", more than a map's " +
                        std::to_string(kMaxSide) + " columns and rows");
    }
    // Far beyond any memory: refused here, before a size that cannot even be allocated.
    if (grid->columns > 0 && grid->rows > kMaxGridCells / grid->columns) {
        return fail(error, file, root,
                    "the map is too large to convert (" + std::to_string(grid->columns) + "x" +
                        std::to_string(grid->rows) + " cells)");
    }
    if (maxCells > 0 && grid->columns * grid->rows > maxCells) {
        return fail(error, file, root,
                    "the map has more than " + std::to_string(maxCells) +
                        " cells, the most this reading takes");
    }
    return true;
}

// Lays every chunk over the grid, later (upper) layers over earlier ones.
bool flatten(const XmlFile& file, const std::vector<std::vector<Chunk>>& layers, GidTable* gids,
             const std::vector<NameEntry>& names, Grid* grid, TmxError* error) {
    const int64_t originX = grid->originX;
    const int64_t originY = grid->originY;
    const std::size_t cellCount = static_cast<std::size_t>(grid->columns * grid->rows);
    grid->cells.reserve(cellCount);
    DPrepareLargeBuffer(grid->cells.data(), cellCount * sizeof(int32_t));
    grid->cells.assign(cellCount, -1);
    std::vector<bool> checked(names.size(), false);
    uint32_t lastGid = 0;
    int32_t lastEntry = -1;
    for (const std::vector<Chunk>& chunks : layers) {
        for (const Chunk& chunk : chunks) {
            const int64_t x0 = std::max(chunk.x, originX);
            const int64_t x1 = std::min(chunk.x + chunk.width, originX + grid->columns);
            const int64_t y0 = std::max(chunk.y, originY);
            const int64_t y1 = std::min(chunk.y + chunk.height, originY + grid->rows);
            for (int64_t y = y0; y < y1; ++y) {
                const uint32_t* in = chunk.cells.data() + (y - chunk.y) * chunk.width;
                int32_t* out = grid->cells.data() + (y - originY) * grid->columns - originX;
                for (int64_t x = x0; x < x1; ++x) {
                    const uint32_t gid = in[x - chunk.x];
                    if (gid == 0)
                        continue;
                    if (gid == lastGid) {  // Runs of one tile are the rule
                        out[x] = lastEntry;
                        continue;
                    }
                    const int32_t entry = gids->find(gid);
                    if (entry < 0) {
                        return fail(error, file, chunk.node,
                                    "gid " + std::to_string(gid) + " (at cell " +
                                        std::to_string(x) + ", " + std::to_string(y) +
                                        ") is in no tileset");
                    }
                    if (!checked[entry]) {
                        checked[entry] = true;
                        if (!DMapStorable(names[entry].name)) {
                            return fail(error, names[entry].path, names[entry].line,
                                        "the tile name \"" + names[entry].name +
                                            "\" holds a space or a line feed, which a map file "
                                            "cannot store");
                        }
                    }
                    out[x] = entry;
                    lastGid = gid;
                    lastEntry = entry;
                }
            }
        }
    }
    return true;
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

bool readMapProperties(const XmlFile& file, pugi::xml_node map, MapProperties* out,
                       TmxError* error) {
    for (pugi::xml_node property : map.child("properties").children("property")) {
        const std::string_view key = property.attribute("name").value();
        const std::string_view value = propertyValue(property);
        const auto text = [&](bool* has, std::string* field) {
            *has = true;
            *field = DUnescapeTmxText(value);
            if (DMapStorable(*field))
                return true;
            return fail(error, file, property,
                        "the map property \"" + std::string(key) +
                            "\" holds a space or a line feed, which a map file cannot store");
        };
        const auto number = [&](bool* has, int32_t* field) {
            *has = true;
            return parseInt32(value, field) ||
                   fail(error, file, property,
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
            ok = (parseInt64(value, &out->tileCount) && out->tileCount >= 0 &&
                  out->tileCount <= kMaxGridCells) ||
                 fail(error, file, property,
                      "the map property \"tilecount\" is not a count from 0 to " +
                          std::to_string(kMaxGridCells));
        } else if (key == "scale") {
            out->hasScale = true;
            ok = DParseExactPair(value, &out->scaleX, &out->scaleY) ||
                 fail(error, file, property,
                      "the map property \"scale\" is not two numbers joined by x (as 2x2)");
        } else if (key == "enemies") {
            out->hasEnemies = true;
            std::size_t start = 0;
            while (ok) {
                const std::size_t comma = value.find(',', start);
                out->enemies.push_back(DUnescapeTmxText(value.substr(start, comma - start)));
                if (!DMapStorable(out->enemies.back())) {
                    ok = fail(error, file, property,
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
bool readFields(const XmlFile& file, pugi::xml_node root, const std::string& path,
                MapProperties* properties, Map* map, TmxError* error) {
    if (!readMapProperties(file, root, properties, error))
        return false;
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
void takeTiles(const MapProperties& properties, bool infinite, std::vector<NameEntry>* names,
               Grid* grid, Map* map, TileTable* tiles) {
    tiles->names.reserve(names->size());
    for (NameEntry& entry : *names)  // Entry 0 is the empty name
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

bool DReadTmx(const char* data, std::size_t size, const TmxReadOptions& options, Map* map,
              TileTable* tiles, TmxError* error) {
    XmlFile file;
    file.path = options.path;
    file.data = data;
    file.size = size;
    if (!parseXml(&file, error))
        return false;
    const pugi::xml_node root = file.document.document_element();
    if (std::string_view(root.name()) != "map")
        return fail(error, file, root, "not a TMX map: the root element is not <map>");

    MapGrid mapGrid;
    if (!readMapGrid(file, root, options.force, &mapGrid, error))
        return false;
    std::vector<NameEntry> names{NameEntry{}};  // Entry 0: the empty name
    std::vector<Tileset> tilesets;
    if (!readTilesets(file, root, options, &names, &tilesets, error))
        return false;
    GidTable gids(std::move(tilesets), 0);
    std::vector<std::vector<Chunk>> layers;
    Grid grid;
    if (!readLayers(file, root, mapGrid, options.maxCells, &layers, error) ||
        !boundingBox(file, root, mapGrid, layers, options.maxCells, &grid, error) ||
        !flatten(file, layers, &gids, names, &grid, error)) {
        return false;
    }
    layers.clear();

    MapProperties properties;
    Map result;
    if (!readFields(file, root, options.path, &properties, &result, error))
        return false;
    TileTable resultTiles;
    takeTiles(properties, mapGrid.infinite, &names, &grid, &result, &resultTiles);
    *map = std::move(result);
    *tiles = std::move(resultTiles);
    return true;
}

bool DLoadTmxFile(const TmxReadOptions& options, Map* map, TileTable* tiles, TmxError* error) {
    FileBytes bytes;
    std::string reason;
    if (DReadWholeFile(options.path, &bytes, &reason) != ReadOutcome::Complete)
        return fail(error, options.path, 0, "cannot read: " + reason);
    return DReadTmx(bytes.data.get(), bytes.size, options, map, tiles, error);
}
