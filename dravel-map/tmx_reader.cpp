// Index of this file:
// [SECTION] Errors
// [SECTION] Layer data
// [SECTION] The map grid
// [SECTION] Tilesets
// [SECTION] Layers
// [SECTION] The map

#include "tmx_reader.h"

#include <pugixml.hpp>

#include <cstring>  // Required for: std::strlen
#include <memory>
#include <vector>

#include "tmx_data.h"
#include "tsx_reader.h"

//-----------------------------------------------------------------------------
// [SECTION] Errors
//-----------------------------------------------------------------------------

namespace {

bool fail(TiledError* error, const std::string& path, int64_t line, std::string text) {
    return DTiledFail(error, path, line, std::move(text));
}

bool fail(TiledError* error, const XmlFile& file, pugi::xml_node node, std::string text) {
    return DXmlFail(error, file, node, std::move(text));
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
        return DXmlIntAttribute(*file_, node_, name, fallback, lo, hi, out, error);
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
            if (!DXmlIntAttribute(*file_, tile, "gid", 0, 0, 0xFFFFFFFFu, &gid, error))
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
    if (!DXmlIntAttribute(file, root, "tilewidth", 32, 0, kTiledGidMask, &grid->tileWidth, error) ||
        !DXmlIntAttribute(file, root, "tileheight", 32, 0, kTiledGidMask, &grid->tileHeight,
                          error)) {
        return false;
    }
    grid->infinite = std::string_view(root.attribute("infinite").value()) == "1";
    return DReadTiledMapGrid(XmlElement(&file, root), grid, error);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Tilesets
//-----------------------------------------------------------------------------
// A <tileset> is read as a TSX's is (tsx_reader.h), its tiles named by tiled_map.h.

namespace {

// The map's tilesets; the name of every tile they define is added to names.
bool readTilesets(const XmlFile& file, pugi::xml_node root, const TiledReadOptions& options,
                  std::vector<TiledName>* names, std::vector<TiledTileset>* tilesets,
                  TiledError* error) {
    TiledTilesetFiles files;
    for (pugi::xml_node node : root.children("tileset")) {
        TiledTileset tileset;
        int64_t firstGid;
        if (!DXmlIntAttribute(file, node, "firstgid", kTiledRequired, 1, kTiledGidMask, &firstGid,
                              error))
            return false;
        tileset.firstGid = static_cast<uint32_t>(firstGid);
        const std::string_view source = node.attribute("source").value();
        if (source.empty()) {
            TiledTilesetRecord record;
            if (!DReadXmlTileset(file, node, &record, error))
                return false;
            tileset.tiles =
                std::make_shared<TiledTilesetTiles>(DTiledTilesetTiles(record, options, names));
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
    file.lineBytes = options.lineBytes;
    if (!DParseXmlFile(&file, error))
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
                                                 std::string(DXmlPropertyValue(property)),
                                                 file.lineOf(property)});
    }
    return DBuildTiledMap(&tiled, DTiledMapCellBound(options), options.force, map, tiles, warnings,
                          error);
}
