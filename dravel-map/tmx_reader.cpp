// Index of this file:
// [SECTION] Files, lines and errors
// [SECTION] Layer data
// [SECTION] The map grid
// [SECTION] Tilesets
// [SECTION] Layers
// [SECTION] The map

#include "tmx_reader.h"

#include <pugixml.hpp>

#include <algorithm>  // Required for: std::count, std::min
#include <cstring>    // Required for: std::strlen
#include <memory>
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

// An integer attribute that lies in [lo, hi]; fallback when it is not there (unless
// kTiledRequired).
bool intAttribute(const XmlFile& file, pugi::xml_node node, const char* name, int64_t fallback,
                  int64_t lo, int64_t hi, int64_t* out, TiledError* error) {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        if (fallback == kTiledRequired)
            return fail(error, file, node,
                        std::string("<") + node.name() + "> has no " + name + " attribute");
        *out = fallback;
        return true;
    }
    int64_t value;
    if (!DParseTiledInteger(attribute.value(), &value) || value < lo || value > hi) {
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
// The cells of a <data> or <chunk> element: CSV, base64 (decoded in tmx_data.cpp), or <tile gid>
// elements. Each is checked against the layer's cell count.

namespace {

// An element of a TMX file as the rules every format shares see it (tiled_map.h), with its
// cells when it is a <data> or a <chunk>.
class XmlElement final : public TiledElement, public TiledCells {
public:
    XmlElement(const XmlFile* file, pugi::xml_node node) : file_(file), node_(node) {}

    bool integer(const char* name, int64_t fallback, int64_t lo, int64_t hi, int64_t* out,
                 TiledError* error) const override {
        return intAttribute(*file_, node_, name, fallback, lo, hi, out, error);
    }
    bool text(const char* name, std::string_view* out, TiledError*) const override {
        *out = node_.attribute(name).value();
        return true;
    }
    bool fail(std::string text, TiledError* error) const override {
        return ::fail(error, *file_, node_, std::move(text));
    }
    int64_t line() const override { return file_->lineOf(node_); }
    bool decode(const TmxDataFormat& format, int64_t expected, TmxCellSink* sink,
                TiledError* error) const override;

private:
    const XmlFile* file_;
    pugi::xml_node node_;
};

bool XmlElement::decode(const TmxDataFormat& format, int64_t expected, TmxCellSink* sink,
                        TiledError* error) const {
    if (format.encoding == TmxDataFormat::Xml) {
        TmxCellPieces pieces(sink);
        int64_t count = 0;
        for (pugi::xml_node tile = node_.child("tile"); tile; tile = tile.next_sibling("tile")) {
            int64_t gid;
            if (!intAttribute(*file_, tile, "gid", 0, 0, 0xFFFFFFFFu, &gid, error))
                return false;
            if (count++ < expected)
                pieces.add(static_cast<uint32_t>(gid));
        }
        pieces.flush();
        return count == expected || fail(DTmxCellCountText(count, expected), error);
    }
    pugi::xml_node textNode = node_;  // Where the text starts, for the line of a fault
    std::string_view text;
    for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text = std::string_view(child.value(), std::strlen(child.value()));
            textNode = child;
            break;
        }
    }
    TmxDataFault fault;
    const bool decoded = format.encoding == TmxDataFormat::Csv
                             ? DDecodeTmxCsv(text, expected, sink, &fault)
                             : DDecodeTmxBase64(text, format.compression, expected, sink, &fault);
    return decoded ||
           ::fail(error, file_->path, file_->lineOf(textNode) + fault.lines, std::move(fault.text));
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The map grid
//-----------------------------------------------------------------------------

namespace {

// The <map> element's grid, into tiled.
bool readMapGrid(const XmlFile& file, pugi::xml_node root, TiledMap* grid, TiledError* error) {
    if (!intAttribute(file, root, "tilewidth", 32, 0, kTiledGidMask, &grid->tileWidth, error) ||
        !intAttribute(file, root, "tileheight", 32, 0, kTiledGidMask, &grid->tileHeight, error)) {
        return false;
    }
    grid->infinite = std::string_view(root.attribute("infinite").value()) == "1";
    return DReadTiledMapGrid(XmlElement(&file, root), grid, error);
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
        if (!intAttribute(file, tile, "id", kTiledRequired, 0, kTiledGidMask, &id, error))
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
        if (!intAttribute(file, node, "firstgid", kTiledRequired, 1, kTiledGidMask, &firstGid,
                          error))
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

// Every layer shown, bottom first. A layer of an infinite map holds chunks; or, as Tiled reads
// them, cells in the data itself (no <chunk>), at (0, 0) in the layer's size.
bool readLayers(const XmlFile& file, pugi::xml_node root, int64_t maxCells, TiledMap* map,
                TiledError* error) {
    std::vector<pugi::xml_node> nodes;
    collectLayers(root, &nodes);
    TiledLayers layers(map, maxCells);
    for (const pugi::xml_node node : nodes) {
        const XmlElement layer(&file, node);
        const pugi::xml_node data = node.child("data");
        const auto element = data ? std::make_shared<XmlElement>(&file, data) : nullptr;
        if (!map->infinite || (data && !data.child("chunk") && holdsCells(data))) {
            if (!layers.addLayer(layer, element.get(), element, error))
                return false;
            continue;
        }
        if (!data)
            continue;
        if (!layers.addChunkedLayer(*element, error))
            return false;
        for (pugi::xml_node chunk : data.children("chunk")) {
            const auto cells = std::make_shared<XmlElement>(&file, chunk);
            if (!layers.addChunk(*cells, cells, error))
                return false;
        }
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
    if (!readMapGrid(file, root, &tiled, error) ||
        !readTilesets(file, root, options, &tiled.names, &tiled.tilesets, error) ||
        !readLayers(file, root, options.maxCells, &tiled, error)) {
        return false;
    }
    for (pugi::xml_node property : root.child("properties").children("property")) {
        tiled.properties.push_back(TiledProperty{property.attribute("name").value(),
                                                 std::string(propertyValue(property)),
                                                 file.lineOf(property)});
    }
    return DBuildTiledMap(&tiled, DTiledMapCellBound(options), options.force, map, tiles, warnings,
                          error);
}

bool DLoadTmxFile(const TiledReadOptions& options, Map* map, TileTable* tiles,
                  std::vector<std::string>* warnings, TiledError* error) {
    FileBytes bytes;
    std::string reason;
    if (DReadWholeFile(options.path, &bytes, &reason) != ReadOutcome::Complete)
        return fail(error, options.path, 0, "cannot read: " + reason);
    return DReadTmx(bytes.data.get(), bytes.size, options, map, tiles, warnings, error);
}
