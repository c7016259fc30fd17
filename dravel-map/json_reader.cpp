// Index of this file:
// [SECTION] Layer data
// [SECTION] The map grid
// [SECTION] Tilesets
// [SECTION] Layers
// [SECTION] Objects
// [SECTION] The map
//
// The file is read through tsj_reader.h, whose lines are places (see tiledjson::JsonFile): the
// lines of the TiledMap (of the map, its tiles, chunks and properties) are such places too,
// made lines when DBuildTiledMap refuses.

#include "json_reader.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include "tmx_data.h"
#include "tsj_reader.h"

using namespace tiledjson;

//-----------------------------------------------------------------------------
// [SECTION] Layer data
//-----------------------------------------------------------------------------
// A layer's or a chunk's "data": an array of gids, or (with "encoding": "base64") a text of
// little-endian 32-bit gids, compressed as "compression" says (decoded in tmx_data.cpp).

namespace {

// Decodes the "data" of owner (a layer or a chunk), found: exactly expected cells.
bool decodeCells(const Element& owner, const Member& data, const TmxDataFormat& format,
                 int64_t expected, TmxCellSink* sink, TiledError* error) {
    JsonFile& file = *owner.file;
    if (format.encoding == TmxDataFormat::Base64) {
        std::string_view text;
        if (data.value.get_string().get(text))
            return wrongType(owner, "data", data, "a text of base64", error);
        TmxDataFault fault;
        return DDecodeTmxBase64(text, format.compression, expected, sink, &fault) ||
               fail(error, file.path(), file.lineOf(data.node()), std::move(fault.text));
    }
    dom::array gids;  // Plain or "csv": an array in JSON
    if (data.value.get_array().get(gids))
        return wrongType(owner, "data", data, "an array of gids", error);
    TmxCellPieces pieces(sink);
    int64_t count = 0;
    for (const dom::element value : gids) {
        uint64_t gid;
        if (value.get_uint64().get(gid) || gid > 0xFFFFFFFFu) {
            return fail(error, file.path(), file.lineOf(file.item(data.node(), std::size_t(count))),
                        std::string(owner.owner) + "'s data holds " + shown(value) +
                            ", not a gid from 0 to 4294967295");
        }
        if (count++ < expected)
            pieces.add(static_cast<uint32_t>(gid));
    }
    pieces.flush();
    return count == expected ||
           fail(error, file.path(), file.lineOf(data.node()), DTmxCellCountText(count, expected));
}

// An element of a JSON file as the rules every format shares see it (tiled_map.h), with its
// cells, its "data", when it is a layer or a chunk.
class JsonElement final : public TiledElement, public TiledCells {
public:
    explicit JsonElement(const Element& element) : element_(element) {}

    bool integer(const char* name, int64_t fallback, int64_t lo, int64_t hi, int64_t* out,
                 TiledError* error) const override {
        return intMember(element_, name, fallback, lo, hi, out, error);
    }
    bool text(const char* name, std::string_view* out, TiledError* error) const override {
        return textMember(element_, name, out, error);
    }
    bool fail(std::string text, TiledError* error) const override {
        return element_.fail(error, std::move(text));
    }
    int64_t line() const override { return lineToken(member(element_, "data").node()); }
    bool decode(const TmxDataFormat& format, int64_t expected, TmxCellSink* sink,
                TiledError* error) const override {
        const Member data = member(element_, "data");
        return data.present ? decodeCells(element_, data, format, expected, sink, error)
                            : missing(element_, "data", error);
    }

private:
    Element element_;
};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The map grid
//-----------------------------------------------------------------------------

namespace {

// The map's grid, into tiled; its messages are the TMX reader's.
bool readMapGrid(const Element& map, TiledMap* grid, TiledError* error) {
    if (!intMember(map, "tilewidth", 32, 0, kTiledGidMask, &grid->tileWidth, error) ||
        !intMember(map, "tileheight", 32, 0, kTiledGidMask, &grid->tileHeight, error)) {
        return false;
    }
    return boolMember(map, "infinite", false, &grid->infinite, error) &&
           DReadTiledMapGrid(JsonElement(map), grid, error);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Tilesets
//-----------------------------------------------------------------------------
// A tileset is read as a JSON tileset file's is (tsj_reader.h), its tiles named by tiled_map.h.

namespace {

// The map's tilesets; the name of every tile they define is added to names.
bool readTilesets(const Element& map, const TiledReadOptions& options,
                  std::vector<TiledName>* names, std::vector<TiledTileset>* tilesets,
                  TiledError* error) {
    dom::array list;
    Member found;
    if (!containerMember(map, "tilesets", "an array", &list, &found, error))
        return false;
    if (!found.present)
        return true;
    TiledTilesetFiles known;
    const JsonFile::Node listNode = found.node();
    std::size_t index = 0;
    for (const dom::element item : list) {
        Element node;
        TiledTileset tileset;
        int64_t firstGid;
        std::string_view source;
        if (!objectItem(map, listNode, index++, item, "a tileset", &node, error) ||
            !intMember(node, "firstgid", kTiledRequired, 1, kTiledGidMask, &firstGid, error) ||
            !textMember(node, "source", &source, error)) {
            return false;
        }
        tileset.firstGid = static_cast<uint32_t>(firstGid);
        if (source.empty()) {
            TiledTilesetRecord record;
            if (!readTileset(node, &record, error))
                return false;
            tileset.tiles =
                std::make_shared<TiledTilesetTiles>(DTiledTilesetTiles(record, options, names));
        } else {
            std::string unreadable;
            if (!known.get(source, options, names, &tileset.tiles, &unreadable, error))
                return !unreadable.empty() && node.fail(error, unreadable);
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

// A number member; 0 when it is not there.
bool numberMember(const Element& element, std::string_view key, double* out, TiledError* error) {
    const Member found = member(element, key);
    *out = 0;
    if (found.present && found.value.get_double().get(*out))
        return wrongType(element, key, found, "a number", error);
    return true;
}

// Every layer of the map but groups, depth first without recursion, as groups may nest as deep
// as the file is long: each(layer, type, shown, x, y), shown when it and every group it is in
// are visible, (x, y) its offset with its groups'.
template <typename Each>
bool walkLayers(const Element& map, TiledError* error, Each each) {
    struct Open {
        dom::array::iterator next, end;
        JsonFile::Node node;  // Of the array
        std::size_t index = 0;
        const Element* owner;
        bool shown = true;    // The group and those it is in
        double x = 0, y = 0;  // Their offsets
    };
    dom::array top;
    Member found;
    if (!containerMember(map, "layers", "an array", &top, &found, error))
        return false;
    if (!found.present)
        return true;
    std::vector<Open> open{Open{top.begin(), top.end(), found.node(), 0, &map}};
    std::vector<std::unique_ptr<Element>> groups;  // The groups open, for their members' errors
    while (!open.empty()) {
        Open& at = open.back();
        if (at.next == at.end) {
            open.pop_back();
            continue;
        }
        const dom::element item = *at.next;
        ++at.next;
        Element layer;
        std::string_view type;
        bool visible;
        double x, y;
        if (!objectItem(*at.owner, at.node, at.index++, item, "a layer", &layer, error) ||
            !textMember(layer, "type", &type, error) ||
            !boolMember(layer, "visible", true, &visible, error) ||
            !numberMember(layer, "offsetx", &x, error) ||
            !numberMember(layer, "offsety", &y, error)) {
            return false;
        }
        if (type.empty())
            return missing(layer, "type", error);
        const bool shown = at.shown && visible;
        x += at.x;
        y += at.y;
        if (type != "group") {
            if (!each(layer, type, shown, x, y))
                return false;
            continue;
        }
        dom::array members;
        Member inside;
        if (!containerMember(layer, "layers", "an array", &members, &inside, error))
            return false;
        if (inside.present) {
            groups.push_back(std::make_unique<Element>(layer));
            open.push_back(Open{members.begin(), members.end(), inside.node(), 0,
                                groups.back().get(), shown, x, y});
        }
    }
    return true;
}

// The tile layers Tiled shows, bottom first: hidden layers and those in hidden groups are left
// out, as are object and image layers.
bool collectLayers(const Element& map, std::vector<Element>* layers, TiledError* error) {
    return walkLayers(map, error,
                      [&](const Element& layer, std::string_view type, bool shown, double, double) {
                          if (shown && type == "tilelayer")
                              layers->push_back(layer);
                          return true;
                      });
}

// Every layer shown, bottom first. A layer of an infinite map holds "chunks"; or, as Tiled reads
// them, cells in its "data" (no "chunks"), at (0, 0) in the layer's size.
bool readLayers(const Element& root, int64_t maxCells, TiledMap* map, TiledError* error) {
    std::vector<Element> shown;
    if (!collectLayers(root, &shown, error))
        return false;
    TiledLayers layers(map, maxCells);
    for (const Element& layer : shown) {
        const auto element = std::make_shared<JsonElement>(layer);
        dom::array list;
        Member found;
        if (map->infinite && !containerMember(layer, "chunks", "an array", &list, &found, error))
            return false;
        if (!map->infinite || !found.present) {
            const bool holdsData = member(layer, "data").present;
            if (!layers.addLayer(*element, element.get(), holdsData ? element : nullptr, error))
                return false;
            continue;
        }
        if (!layers.addChunkedLayer(*element, error))
            return false;
        const JsonFile::Node listNode = found.node();
        std::size_t index = 0;
        for (const dom::element item : list) {
            Element node;
            if (!objectItem(layer, listNode, index++, item, "a chunk", &node, error))
                return false;
            const auto chunk = std::make_shared<JsonElement>(node);
            if (!layers.addChunk(*chunk, chunk, error))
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
// enemies (DBuildTiledMap), as in a TMX. An object's line is its path (see lineToken).

namespace {

bool readObject(const Element& node, std::string_view layer, TiledObject* object,
                TiledError* error) {
    object->layer = std::string(layer);
    bool point = false;
    if (!intMember(node, "id", 0, 0, INT64_MAX, &object->id, error) ||
        !textMember(node, "name", &object->name, error) ||
        !textMember(node, "type", &object->type, error) ||
        !textMember(node, "class", &object->objectClass, error) ||
        !numberMember(node, "x", &object->x, error) ||
        !numberMember(node, "y", &object->y, error) ||
        !numberMember(node, "width", &object->width, error) ||
        !numberMember(node, "height", &object->height, error) ||
        !boolMember(node, "point", false, &point, error)) {
        return false;
    }
    const bool read =
        forEachProperty(node, error, [&](std::string_view name, std::string value, JsonFile::Node) {
            if (name == "dravel" && !object->hasDravel) {
                object->dravel = std::move(value);
                object->hasDravel = true;
            }
            return true;
        });
    if (!read)
        return false;
    if (point) {
        object->shape = TiledObject::Shape::Point;
        return true;
    }
    if (member(node, "gid").present) {
        object->shape = TiledObject::Shape::Tile;
        return true;
    }
    for (const char* key : {"polygon", "polyline"}) {
        dom::array points;
        Member found;
        if (!containerMember(node, key, "an array of points", &points, &found, error))
            return false;
        if (!found.present)
            continue;
        object->shape = TiledObject::Shape::Points;
        const JsonFile::Node listNode = found.node();
        std::size_t index = 0;
        for (const dom::element item : points) {
            Element at;
            double x, y;
            if (!objectItem(node, listNode, index++, item, "a point", &at, error) ||
                !numberMember(at, "x", &x, error) || !numberMember(at, "y", &y, error)) {
                return false;
            }
            object->points.push_back(x);
            object->points.push_back(y);
        }
        return true;
    }
    return true;
}

// The objects of every object layer in order, each placed as Tiled shows it, its layer's and
// groups' offsets added.
bool readObjects(const Element& map, TiledMap* tiled, TiledError* error) {
    return walkLayers(
        map, error, [&](const Element& layer, std::string_view type, bool, double x, double y) {
            dom::array list;
            Member found;
            std::string_view name;
            if (type != "objectgroup")
                return true;
            if (!textMember(layer, "name", &name, error) ||
                !containerMember(layer, "objects", "an array", &list, &found, error)) {
                return false;
            }
            if (!found.present)
                return true;
            const JsonFile::Node listNode = found.node();
            std::size_t index = 0;
            for (const dom::element value : list) {
                Element node;
                if (!objectItem(layer, listNode, index++, value, "an object", &node, error))
                    return false;
                tiled->objects.emplace_back();
                TiledObject& object = tiled->objects.back();
                if (!readObject(node, name, &object, error))
                    return false;
                object.x += x;
                object.y += y;
            }
            return true;
        });
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The map
//-----------------------------------------------------------------------------

namespace {

bool readMap(JsonFile* file, const char* data, std::size_t size, const TiledReadOptions& options,
             Map* map, TileTable* tiles, std::vector<std::string>* warnings, TiledError* error) {
    if (!file->parse(data, size, error))
        return false;
    Element root{file, {}, "the map", JsonFile::kRoot};
    if (file->root().get_object().get(root.object))
        return root.fail(error, "not a Tiled JSON map: the file is not an object");
    std::string_view type;
    if (!textMember(root, "type", &type, error))
        return false;
    if (!type.empty() && type != "map")
        return root.fail(error, "not a Tiled JSON map: its type is \"" + std::string(type) + "\"");

    TiledMap tiled;
    tiled.path = options.path;
    tiled.line = lineToken(JsonFile::kRoot);
    tiled.lines = file;
    if (!readMapGrid(root, &tiled, error) ||
        !readTilesets(root, options, &tiled.names, &tiled.tilesets, error) ||
        !readLayers(root, options.maxCells, &tiled, error) || !readObjects(root, &tiled, error)) {
        return false;
    }
    const bool read = forEachProperty(
        root, error, [&](std::string_view name, std::string value, JsonFile::Node node) {
            tiled.properties.push_back(
                TiledProperty{std::string(name), std::move(value), lineToken(node)});
            return true;
        });
    return read && DBuildTiledMap(&tiled, DTiledMapCellBound(options), options.force, map, tiles,
                                  warnings, error);
}

}  // namespace

bool DReadTiledJson(const char* data, std::size_t size, const TiledReadOptions& options, Map* map,
                    TileTable* tiles, std::vector<std::string>* warnings, TiledError* error) {
    JsonFile file(options.path, options.lineBytes);
    return readMap(&file, data, size, options, map, tiles, warnings, error);
}
