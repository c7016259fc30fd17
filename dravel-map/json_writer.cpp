// Index of this file:
// [SECTION] JSON text
// [SECTION] The map

#include "json_writer.h"

#include "tiled_export.h"

//-----------------------------------------------------------------------------
// [SECTION] JSON text
//-----------------------------------------------------------------------------
// The text is composed in one string, with the members in the order Tiled 1.8 writes them (by
// name) and one member a line, so that it reads and compares like Tiled's own export.

void DAppendJsonString(std::string* out, std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    // Read as unsigned so that bytes from 0x80 up compare as 128 to 255; as a signed char they
    // could be negative, fail the b >= 0x80 test and index kHex out of range.
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    out->push_back('"');
    // The loop header has no step because each branch moves i by what it consumed: one byte for
    // plain or escaped bytes, the whole sequence for UTF-8.
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out->push_back(char(b));
            ++i;
            continue;
        }
        // A length of 0 sends the byte on to the switch. ASCII gets it without a call, and a high
        // byte gets it when no well-formed sequence starts at i; then just that one byte is
        // escaped and the scan resumes at the next.
        const std::size_t length = b >= 0x80 ? DUtf8CharLength(s, n, i) : 0;
        if (length > 0) {
            out->append(bytes.data() + i, length);
            i += length;
            continue;
        }
        switch (b) {
            case '"':
                out->append("\\\"");
                break;
            case '\\':
                out->append("\\\\");
                break;
            case '\n':
                out->append("\\n");
                break;
            case '\r':
                out->append("\\r");
                break;
            case '\t':
                out->append("\\t");
                break;
            default:  // Other controls, DEL, a byte outside UTF-8
                out->append("\\u00");
                out->push_back(kHex[b >> 4]);
                out->push_back(kHex[b & 15]);
        }
        ++i;
    }
    out->push_back('"');
}

namespace {

// Leaves the text right after the colon, so the caller must append the value and its separator.
// The name goes in unescaped and therefore has to be one that needs no escaping, as the literals
// passed here are.
void appendMember(std::string* out, const char* indent, const char* name) {
    out->append(indent).push_back('"');
    out->append(name).append("\":");
}

// The last flag must be true for the final member of an object, since JSON allows no comma before
// a closing brace.
void appendNumberMember(std::string* out, const char* indent, const char* name, int64_t value,
                        bool last = false) {
    appendMember(out, indent, name);
    DAppendDecimal(out, value);
    out->append(last ? "\n" : ",\n");
}

void appendStringMember(std::string* out, const char* indent, const char* name,
                        std::string_view value, bool last = false) {
    appendMember(out, indent, name);
    DAppendJsonString(out, value);
    out->append(last ? "\n" : ",\n");
}

// A "properties" member: an array of objects with "name", "type" and "value", as Tiled writes.
void appendProperties(std::string* out, const char* indent,
                      const std::vector<TiledExportProperty>& properties, bool last = false) {
    // The entries sit two spaces deeper than the member that holds them, whatever depth the caller
    // writes at.
    const std::string inner = std::string(indent) + "  ";
    appendMember(out, indent, "properties");
    out->append("[\n");
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const TiledExportProperty& property = properties[i];
        out->append(inner).append("{ \"name\":");
        DAppendJsonString(out, property.name);
        if (property.isInt) {
            out->append(", \"type\":\"int\", \"value\":");
            DAppendDecimal(out, property.number);
        } else {
            out->append(", \"type\":\"string\", \"value\":");
            DAppendJsonString(out, property.text);
        }
        // The comma depends on the position, so the last entry has none; an empty list still gives
        // a valid empty array.
        out->append(i + 1 < properties.size() ? " },\n" : " }\n");
    }
    out->append(indent).append(last ? "]\n" : "],\n");
}

// Writes one entry of the tileset's list. With an image the members are id, image, its sizes and
// properties; without one they are id, properties and type. The last flag here is about the
// entry's place in the list, not about a member.
void appendTile(std::string* out, uint32_t id, std::string_view name, const TmxImage* image,
                bool last) {
    const char* indent = "     ";
    out->append("    {\n");
    appendNumberMember(out, indent, "id", id);
    if (image) {
        appendStringMember(out, indent, "image", image->source);
        // The sizes are written as a pair or not at all, so an image with either one at zero keeps
        // just its source.
        if (image->width > 0 && image->height > 0) {
            appendNumberMember(out, indent, "imageheight", image->height);
            appendNumberMember(out, indent, "imagewidth", image->width);
        }
    }
    TiledExportProperty dravel;
    dravel.name = "dravel";
    // The escaped name is used twice, as the property's value and as the type below. The braces in
    // the call copy dravel into a vector, so its text is still whole for the second use.
    dravel.text = DEscapeTmxText(name);
    // Properties end the object exactly when there is an image, because the type member follows in
    // the other case. This flag and the condition below have to change together.
    appendProperties(out, indent, {dravel}, image != nullptr);
    if (!image)  // No picture: the type names it in Tiled's tile properties
        appendStringMember(out, indent, "type", dravel.text, true);
    out->append(last ? "    }\n" : "    },\n");
}

// The object layer of the enemies, after the tile layer, as Tiled writes point objects.
void appendEnemies(std::string* out, const std::vector<TiledExportObject>& enemies) {
    // Opens with a comma because the caller leaves the tile layer's closing brace bare. It must
    // therefore come straight after that layer, and the caller skips it when there are no enemies.
    out->append(
        ",\n  {\n"
        "   \"draworder\":\"topdown\",\n"
        "   \"id\":2,\n"
        "   \"name\":\"enemies\",\n"
        "   \"objects\":[\n");
    const char* indent = "     ";
    int64_t id = 0;
    for (const TiledExportObject& enemy : enemies) {
        // The separator goes before each object but the first, which is the one met while id is
        // still 0; so no object has to know whether it is the last.
        out->append(id == 0 ? "    {\n" : ",\n    {\n");
        out->append(indent).append("\"height\":0,\n");
        // The increment comes before the write, so the objects are numbered from 1 to the number
        // of enemies. The map's nextobjectid relies on this.
        appendNumberMember(out, indent, "id", ++id);
        appendStringMember(out, indent, "name", enemy.name);
        out->append(indent).append("\"point\":true,\n");
        // Enemies that are not marked kept get no properties member at all, rather than an empty
        // one.
        if (enemy.kept) {
            TiledExportProperty dravel;
            dravel.name = "dravel";
            dravel.text = enemy.dravel;
            appendProperties(out, indent, {dravel});
        }
        out->append(indent).append("\"rotation\":0,\n");
        out->append(indent).append("\"type\":\"\",\n");
        out->append(indent).append("\"visible\":true,\n");
        out->append(indent).append("\"width\":0,\n");
        appendMember(out, indent, "x");
        DAppendHalves(out, enemy.x2);
        out->append(",\n");
        appendMember(out, indent, "y");
        DAppendHalves(out, enemy.y2);
        out->append("\n    }");
    }
    out->append(
        "],\n"
        "   \"opacity\":1,\n"
        "   \"type\":\"objectgroup\",\n"
        "   \"visible\":true,\n"
        "   \"x\":0,\n"
        "   \"y\":0\n"
        "  }");
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The map
//-----------------------------------------------------------------------------

std::string DWriteTiledJson(const Map& map, const TileTable& tiles,
                            const TiledExportOptions& options) {
    const int64_t count = static_cast<int64_t>(tiles.ids.size());
    const TiledExportLayer layer = DTiledExportLayer(map, tiles);
    const TiledExportGrid grid = DTiledExportGrid(options.wall, options.floor);
    const std::vector<TiledExportProperty> properties = DTiledExportProperties(map, count, grid);
    const std::size_t cellCount = static_cast<std::size_t>(layer.size.columns * layer.size.rows);
    // Adds up the texts whose length varies, for the reservation below. A tile's name counts twice
    // because a tile without a picture writes it as property and as type, and 160 more bytes per
    // tile leave room for the text around it.
    std::size_t textBytes = options.wall.source.size() + options.floor.source.size();
    for (const TiledExportProperty& property : properties)
        textBytes += property.text.size();
    for (const std::string_view name : layer.names)
        textBytes += 2 * name.size() + 160;

    // For a map of 15 columns and 10 rows the reservation is 150 * 2 + 15 * 11 + 4096 = 4561 bytes
    // plus twice textBytes, the doubling leaving room for escapes. It is no limit for the appends
    // here: a string that outgrows it reallocates.
    std::string out;
    // A cell takes a digit or more and a comma; the rows are written into room made for their
    // longest gids, the last one too.
    out.reserve(cellCount * 2 + static_cast<std::size_t>(layer.size.columns) * 11 + 4096 +
                2 * textBytes);
    const char* indent = " ";
    out.append("{\n");
    appendNumberMember(&out, indent, "compressionlevel", -1);
    appendNumberMember(&out, indent, "height", layer.size.rows);
    out.append(" \"infinite\":false,\n");

    out.append(" \"layers\":[\n  {\n   \"data\":[\n");
    DAppendTiledGidRows(&out, layer);
    out.append("   ],\n");
    appendNumberMember(&out, "   ", "height", layer.size.rows);
    out.append(
        "   \"id\":1,\n"
        "   \"name\":\"tiles\",\n"
        "   \"opacity\":1,\n"
        "   \"type\":\"tilelayer\",\n"
        "   \"visible\":true,\n");
    appendNumberMember(&out, "   ", "width", layer.size.columns);
    out.append(
        "   \"x\":0,\n"
        "   \"y\":0\n"
        "  }");
    // Works from the same layer and grid as the tiles above. The result is kept because its size
    // also decides the two next-id members below.
    const std::vector<TiledExportObject> enemies = DTiledExportEnemies(map, layer, grid);
    if (!enemies.empty())
        appendEnemies(&out, enemies);
    out.append("],\n");

    // The tile layer has id 1 and the enemies' layer id 2, so the next free id is 3 with enemies
    // and 2 without.
    appendNumberMember(&out, indent, "nextlayerid", enemies.empty() ? 2 : 3);
    // One past the last object id given out: 4 after three enemies, 1 when there are none.
    appendNumberMember(&out, indent, "nextobjectid", static_cast<int64_t>(enemies.size()) + 1);
    out.append(" \"orientation\":\"orthogonal\",\n");
    appendProperties(&out, indent, properties);
    out.append(
        " \"renderorder\":\"right-down\",\n"
        " \"tiledversion\":\"1.8.2\",\n");
    appendNumberMember(&out, indent, "tileheight", grid.height);

    // An image-collection tileset: the two pictures, then a tile without one per other name.
    out.append(
        " \"tilesets\":[\n"
        "  {\n"
        "   \"columns\":0,\n"
        "   \"firstgid\":1,\n"
        "   \"grid\":{ \"height\":1, \"orientation\":\"orthogonal\", \"width\":1 },\n"
        "   \"margin\":0,\n"
        "   \"name\":\"dravel\",\n"
        "   \"spacing\":0,\n");
    // Has to equal the number of entries the loop below writes; both come from layer.names.
    appendNumberMember(&out, "   ", "tilecount", static_cast<int64_t>(layer.names.size()));
    appendNumberMember(&out, "   ", "tileheight", grid.height);
    out.append("   \"tiles\":[\n");
    // The index in layer.names is the tile's id within the tileset. As firstgid is 1, id 0 is gid
    // 1 in the layer's data, so the order of the names must not change between the two. The same
    // id picks the picture, null for a tile without one.
    for (std::size_t id = 0; id < layer.names.size(); ++id) {
        appendTile(&out, static_cast<uint32_t>(id), layer.names[id], DTiledExportImage(options, id),
                   id + 1 == layer.names.size());
    }
    out.append("   ],\n");
    // This member closes the tileset object, hence no comma; the map's own tilewidth below repeats
    // the value from the same grid.
    appendNumberMember(&out, "   ", "tilewidth", grid.width, true);
    out.append("  }],\n");
    appendNumberMember(&out, indent, "tilewidth", grid.width);
    out.append(
        " \"type\":\"map\",\n"
        " \"version\":\"1.8\",\n");
    appendNumberMember(&out, indent, "width", layer.size.columns, true);
    out.append("}\n");
    return out;
}
