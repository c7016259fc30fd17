// Index of this file:
// [SECTION] Files, lines and errors
// [SECTION] Layer data
// [SECTION] The map grid
// [SECTION] Tilesets
// [SECTION] Layers
// [SECTION] The map

#include "tmx_reader.h"

#include <pugixml.hpp>

#include <algorithm>  // Required for: std::sort, std::upper_bound, std::max, std::min, std::count
#include <array>
#include <cstring>  // Required for: std::strlen
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tmx_data.h"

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

bool fail(TiledError* error, const std::string& path, int64_t line, std::string text) {
    return DTiledFail(error, path, line, std::move(text));
}

bool fail(TiledError* error, const XmlFile& file, pugi::xml_node node, std::string text) {
    return fail(error, file.path, file.lineOf(node), std::move(text));
}

bool parseXml(XmlFile* file, TiledError* error) {
    const pugi::xml_parse_result result =
        file->document.load_buffer(file->data, file->size, pugi::parse_default);
    if (!result) {
        return fail(error, file->path, file->lineAt(result.offset),
                    std::string("malformed XML: ") + result.description());
    }
    return true;
}

bool parseInt64(std::string_view text, int64_t* out) {
    return DParseTiledInteger(text, out);
}

constexpr int64_t kRequired = std::numeric_limits<int64_t>::min();  // No default: must be there

// An integer attribute that lies in [lo, hi]; fallback when it is not there (unless kRequired).
bool intAttribute(const XmlFile& file, pugi::xml_node node, const char* name, int64_t fallback,
                  int64_t lo, int64_t hi, int64_t* out, TiledError* error) {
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
                    TiledError* error) {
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
                 int64_t expected, std::vector<uint32_t>* cells, TiledError* error) {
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

// The <map> element's grid, into tiled.
bool readMapGrid(const XmlFile& file, pugi::xml_node root, bool force, TiledMap* grid,
                 TiledError* error) {
    const std::string_view orientation = root.attribute("orientation").value();
    if (!orientation.empty() && orientation != "orthogonal") {
        return fail(
            error, file, root,
            "the map is " + std::string(orientation) + "; only orthogonal maps can be converted");
    }
    int64_t tileWidth, tileHeight;
    if (!intAttribute(file, root, "tilewidth", 32, 0, kTiledGidMask, &tileWidth, error) ||
        !intAttribute(file, root, "tileheight", 32, 0, kTiledGidMask, &tileHeight, error)) {
        return false;
    }
    if ((tileWidth != 32 || tileHeight != 32) && !force) {
        return fail(error, file, root,
                    "the map grid is " + std::to_string(tileWidth) + "x" +
                        std::to_string(tileHeight) +
                        ", not dravel's 32x32 (--force converts it anyway)");
    }
    grid->infinite = std::string_view(root.attribute("infinite").value()) == "1";
    return intAttribute(file, root, "width", 0, 0, kTiledMaxSide, &grid->width, error) &&
           intAttribute(file, root, "height", 0, 0, kTiledMaxSide, &grid->height, error);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Tilesets
//-----------------------------------------------------------------------------
// Every tile's dravel name is worked out once, when its tileset is read; cells then only look
// their gid up.

namespace {

std::string_view propertyValue(pugi::xml_node property) {
    const pugi::xml_attribute value = property.attribute("value");
    return value ? value.value() : property.text().get();
}

// The tile's name: its "dravel" property, else its image's stem, else its class (Tiled 1.9
// writes "class", 1.8 "type"). A tile with none of them is unnamed.
TiledName nameOfTile(const XmlFile& file, pugi::xml_node tile) {
    TiledName name;
    name.path = file.path;
    name.line = file.lineOf(tile);
    for (pugi::xml_node property : tile.child("properties").children("property")) {
        if (std::string_view(property.attribute("name").value()) == "dravel") {
            name.name = DUnescapeTmxText(propertyValue(property));
            return name;
        }
    }
    const std::string_view source = tile.child("image").attribute("source").value();
    if (!source.empty()) {
        name.name = DTiledImageName(source);
        return name;
    }
    const std::string_view type = tile.attribute("type").value();
    name.name = DUnescapeTmxText(!type.empty() ? type : tile.attribute("class").value());
    name.unnamed = name.name.empty();
    return name;
}

// How many tiles a single-image tileset holds (see DTiledAtlasTileCount).
bool readAtlasCount(const XmlFile& file, pugi::xml_node tileset, const TiledReadOptions* options,
                    int64_t* count, TiledError* error) {
    const pugi::xml_node image = tileset.child("image");
    TiledAtlas atlas;
    atlas.tilesetPath = file.path;
    atlas.image = image.attribute("source").value();
    if (!intAttribute(file, tileset, "tilecount", -1, 0, kTiledGidMask, &atlas.stated, error) ||
        !intAttribute(file, tileset, "tilewidth", 0, 0, kTiledMaxSide, &atlas.tileWidth, error) ||
        !intAttribute(file, tileset, "tileheight", 0, 0, kTiledMaxSide, &atlas.tileHeight, error) ||
        !intAttribute(file, tileset, "margin", 0, 0, kTiledMaxSide, &atlas.margin, error) ||
        !intAttribute(file, tileset, "spacing", 0, 0, kTiledMaxSide, &atlas.spacing, error) ||
        !intAttribute(file, image, "width", 0, 0, kTiledMaxSide, &atlas.imageWidth, error) ||
        !intAttribute(file, image, "height", 0, 0, kTiledMaxSide, &atlas.imageHeight, error)) {
        return false;
    }
    *count = DTiledAtlasTileCount(atlas, options ? *options : TiledReadOptions{});
    return true;
}

bool readTilesetContent(const XmlFile& file, pugi::xml_node tileset,
                        const TiledReadOptions* options, TiledTilesetTiles* out,
                        std::vector<TiledName>* names, TiledError* error) {
    out->name = tileset.attribute("name").value();
    if (tileset.child("image") && !readAtlasCount(file, tileset, options, &out->atlasCount, error))
        return false;
    for (pugi::xml_node tile : tileset.children("tile")) {
        int64_t id;
        if (!intAttribute(file, tile, "id", kRequired, 0, kTiledGidMask, &id, error))
            return false;
        out->entries[static_cast<uint32_t>(id)] = static_cast<int32_t>(names->size());
        names->push_back(nameOfTile(file, tile));
    }
    return true;
}

}  // namespace

bool DReadTsx(const char* data, std::size_t size, const std::string& path,
              std::vector<TiledName>* names, TiledTilesetTiles* tiles, TiledError* error,
              const TiledReadOptions* options) {
    XmlFile tsx;
    tsx.path = path;
    tsx.data = data;
    tsx.size = size;
    if (!parseXml(&tsx, error))
        return false;
    const pugi::xml_node root = tsx.document.document_element();
    if (std::string_view(root.name()) != "tileset")
        return fail(error, tsx, root, "not a tileset: the root is not <tileset>");
    return readTilesetContent(tsx, root, options, tiles, names, error);
}

namespace {

// The map's tilesets; the name of every tile they define is added to names.
bool readTilesets(const XmlFile& file, pugi::xml_node root, const TiledReadOptions& options,
                  std::vector<TiledName>* names, std::vector<TiledTileset>* tilesets,
                  TiledError* error) {
    TiledTilesetFiles files;
    for (pugi::xml_node node : root.children("tileset")) {
        TiledTileset tileset;
        int64_t firstGid;
        if (!intAttribute(file, node, "firstgid", kRequired, 1, kTiledGidMask, &firstGid, error))
            return false;
        tileset.firstGid = static_cast<uint32_t>(firstGid);
        const std::string_view source = node.attribute("source").value();
        if (source.empty()) {
            auto tiles = std::make_shared<TiledTilesetTiles>();
            if (!readTilesetContent(file, node, &options, tiles.get(), names, error))
                return false;
            tileset.tiles = std::move(tiles);
        } else {
            std::string unreadable;
            if (!files.get(source, options, names, &tileset.tiles, &unreadable, error))
                return !unreadable.empty() && fail(error, file, node, unreadable);
        }
        tilesets->push_back(std::move(tileset));
    }
    return true;
}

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

void stripFlipBits(std::vector<uint32_t>* cells) {
    for (uint32_t& gid : *cells)
        gid &= kTiledGidMask;
}

// What TiledReadOptions::maxCells leaves for the cells not decoded yet.
struct CellBudget {
    int64_t bound = 0;  // 0: none
    int64_t left = std::numeric_limits<int64_t>::max();

    bool take(const XmlFile& file, pugi::xml_node node, int64_t cells, TiledError* error) {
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
              CellBudget* budget, TiledChunk chunk, std::vector<TiledChunk>* chunks,
              TiledError* error) {
    const int64_t cells = chunk.width * chunk.height;
    if (!budget->take(file, node, cells, error) ||
        !decodeCells(file, node, format, cells, &chunk.cells, error)) {
        return false;
    }
    stripFlipBits(&chunk.cells);
    chunk.line = file.lineOf(node);
    chunks->push_back(std::move(chunk));
    return true;
}

// The cells of a layer of a finite map, as one chunk at (0, 0).
bool readFiniteLayer(const XmlFile& file, pugi::xml_node layer, int64_t mapWidth, int64_t mapHeight,
                     CellBudget* budget, std::vector<TiledChunk>* chunks, TiledError* error) {
    TiledChunk chunk;
    if (!intAttribute(file, layer, "width", mapWidth, 0, kTiledMaxSide, &chunk.width, error) ||
        !intAttribute(file, layer, "height", mapHeight, 0, kTiledMaxSide, &chunk.height, error)) {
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
                       int64_t mapHeight, CellBudget* budget, std::vector<TiledChunk>* chunks,
                       TiledError* error) {
    const pugi::xml_node data = layer.child("data");
    if (!data)
        return true;
    if (!data.child("chunk") && holdsCells(data))
        return readFiniteLayer(file, layer, mapWidth, mapHeight, budget, chunks, error);
    TmxDataFormat format;
    if (!readDataFormat(file, data, &format, error))
        return false;
    for (pugi::xml_node node : data.children("chunk")) {
        TiledChunk chunk;
        if (!intAttribute(file, node, "x", kRequired, -kTiledMaxSide, kTiledMaxSide, &chunk.x,
                          error) ||
            !intAttribute(file, node, "y", kRequired, -kTiledMaxSide, kTiledMaxSide, &chunk.y,
                          error) ||
            !intAttribute(file, node, "width", kRequired, 0, 65536, &chunk.width, error) ||
            !intAttribute(file, node, "height", kRequired, 0, 65536, &chunk.height, error) ||
            !addChunk(file, node, format, budget, std::move(chunk), chunks, error)) {
            return false;
        }
    }
    return true;
}

// The cells of every layer shown, bottom first.
bool readLayers(const XmlFile& file, pugi::xml_node root, const TiledMap& map, int64_t maxCells,
                std::vector<std::vector<TiledChunk>>* layers, TiledError* error) {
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

bool DReadTmx(const char* data, std::size_t size, const TiledReadOptions& options, Map* map,
              TileTable* tiles, std::vector<std::string>* warnings, TiledError* error) {
    XmlFile file;
    file.path = options.path;
    file.data = data;
    file.size = size;
    if (!parseXml(&file, error))
        return false;
    const pugi::xml_node root = file.document.document_element();
    if (std::string_view(root.name()) != "map")
        return fail(error, file, root, "not a TMX map: the root element is not <map>");

    TiledMap tiled;
    tiled.path = options.path;
    tiled.line = file.lineOf(root);
    if (!readMapGrid(file, root, options.force, &tiled, error) ||
        !readTilesets(file, root, options, &tiled.names, &tiled.tilesets, error) ||
        !readLayers(file, root, tiled, options.maxCells, &tiled.layers, error)) {
        return false;
    }
    for (pugi::xml_node property : root.child("properties").children("property")) {
        tiled.properties.push_back(TiledProperty{property.attribute("name").value(),
                                                 std::string(propertyValue(property)),
                                                 file.lineOf(property)});
    }
    return DBuildTiledMap(&tiled, options.maxCells, map, tiles, warnings, error);
}

bool DLoadTmxFile(const TiledReadOptions& options, Map* map, TileTable* tiles,
                  std::vector<std::string>* warnings, TiledError* error) {
    FileBytes bytes;
    std::string reason;
    if (DReadWholeFile(options.path, &bytes, &reason) != ReadOutcome::Complete)
        return fail(error, options.path, 0, "cannot read: " + reason);
    return DReadTmx(bytes.data.get(), bytes.size, options, map, tiles, warnings, error);
}
