// Index of this file:
// [SECTION] Errors
// [SECTION] Layer data
// [SECTION] The map grid
// [SECTION] Tilesets
// [SECTION] Layers
// [SECTION] Objects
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

// A number attribute (Tiled writes pixels as decimals, "48" or "16.5"); out unchanged when absent.
bool numberAttribute(const XmlFile& file, pugi::xml_node node, const char* name, double* out,
                     TiledError* error) {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute)
        return true;
    if (!DParseTiledNumber(attribute.value(), out)) {
        return fail(error, file, node,
                    std::string("<") + node.name() + "> " + name + "=\"" + attribute.value() +
                        "\" is not a number");
    }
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

// Every layer of the map but groups, in document order, depth first without recursion, as
// groups may nest as deep as the file is long: each(node, shown, x, y), shown when it and every
// group it is in are visible, (x, y) its offset with its groups'.
template <typename Each>
bool walkLayers(const XmlFile& file, pugi::xml_node root, TiledError* error, Each each) {
    struct Open {
        pugi::xml_node next;  // The node after the group
        bool shown = true;    // The group and those it is in
        double x = 0, y = 0;  // Their offsets
    };
    std::vector<Open> open;
    pugi::xml_node child = root.first_child();
    while (child || !open.empty()) {
        if (!child) {
            child = open.back().next;
            open.pop_back();
            continue;
        }
        const pugi::xml_node next = child.next_sibling();
        const std::string_view kind = child.name();
        if (kind != "layer" && kind != "objectgroup" && kind != "imagelayer" && kind != "group") {
            child = next;
            continue;
        }
        const Open& in = open.empty() ? Open{} : open.back();
        double x = 0, y = 0;
        if (!numberAttribute(file, child, "offsetx", &x, error) ||
            !numberAttribute(file, child, "offsety", &y, error)) {
            return false;
        }
        const bool shown = in.shown && std::string_view(child.attribute("visible").value()) != "0";
        if (kind == "group") {
            open.push_back(Open{next, shown, in.x + x, in.y + y});
            child = child.first_child();
            continue;
        }
        if (!each(child, shown, in.x + x, in.y + y))
            return false;
        child = next;
    }
    return true;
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
    // The tile layers Tiled shows, bottom first: hidden layers and those in hidden groups are left
    // out.
    std::vector<pugi::xml_node> nodes;
    if (!walkLayers(file, root, error, [&](pugi::xml_node layer, bool shown, double, double) {
            if (shown && std::string_view(layer.name()) == "layer")
                nodes.push_back(layer);
            return true;
        })) {
        return false;
    }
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

//-----------------------------------------------------------------------------
// [SECTION] Objects
//-----------------------------------------------------------------------------
// Every object of every object layer, shown or hidden, in groups or not, is one of the map's
// enemies (DBuildTiledMap): a layer hidden to see the map better keeps its enemies.

namespace {

bool readObject(const XmlFile& file, pugi::xml_node node, std::string_view layer,
                TiledObject* object, TiledError* error) {
    object->layer = std::string(layer);
    if (!DXmlIntAttribute(file, node, "id", 0, 0, INT64_MAX, &object->id, error) ||
        !numberAttribute(file, node, "x", &object->x, error) ||
        !numberAttribute(file, node, "y", &object->y, error) ||
        !numberAttribute(file, node, "width", &object->width, error) ||
        !numberAttribute(file, node, "height", &object->height, error)) {
        return false;
    }
    object->name = node.attribute("name").value();
    object->type = node.attribute("type").value();
    object->objectClass = node.attribute("class").value();
    for (pugi::xml_node property : node.child("properties").children("property")) {
        if (std::string_view(property.attribute("name").value()) == "dravel") {
            object->hasDravel = true;
            object->dravel = std::string(DXmlPropertyValue(property));
            break;
        }
    }
    const pugi::xml_node points =
        node.child("polygon") ? node.child("polygon") : node.child("polyline");
    if (node.child("point")) {
        object->shape = TiledObject::Shape::Point;
    } else if (node.attribute("gid")) {
        object->shape = TiledObject::Shape::Tile;
    } else if (points) {
        object->shape = TiledObject::Shape::Points;
        // "x,y x,y ...", relative to the object's place.
        const std::string_view text = points.attribute("points").value();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(' ', start);
            if (end == text.npos)
                end = text.size();
            const std::string_view pair = text.substr(start, end - start);
            const std::size_t comma = pair.find(',');
            double px, py;
            if (!pair.empty() &&
                (comma == pair.npos || !DParseTiledNumber(pair.substr(0, comma), &px) ||
                 !DParseTiledNumber(pair.substr(comma + 1), &py))) {
                return fail(error, file, points,
                            std::string("<") + points.name() + "> points=\"" + std::string(text) +
                                "\" are not pairs x,y");
            }
            if (!pair.empty()) {
                object->points.push_back(px);
                object->points.push_back(py);
            }
            start = end + 1;
        }
    }
    return true;
}

// The objects of every object layer in document order, each placed as Tiled shows it: its
// layer's and groups' offsets added.
bool readObjects(const XmlFile& file, pugi::xml_node root, TiledMap* map, TiledError* error) {
    return walkLayers(file, root, error, [&](pugi::xml_node layer, bool, double x, double y) {
        if (std::string_view(layer.name()) != "objectgroup")
            return true;
        const std::string_view name = layer.attribute("name").value();
        for (pugi::xml_node node : layer.children("object")) {
            map->objects.emplace_back();
            TiledObject& object = map->objects.back();
            if (!readObject(file, node, name, &object, error))
                return false;
            object.x += x;
            object.y += y;
        }
        return true;
    });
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
        !readLayers(file, root, options.maxCells, &tiled, error) ||
        !readObjects(file, root, &tiled, error)) {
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
