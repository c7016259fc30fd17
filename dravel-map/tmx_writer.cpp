// Index of this file:
// [SECTION] XML text
// [SECTION] The map

#include "tmx_writer.h"

#include "tiled_export.h"

//-----------------------------------------------------------------------------
// [SECTION] XML text
//-----------------------------------------------------------------------------
// The TMX text is composed in one string, in the order and layout Tiled 1.8 writes: Tiled's
// own export of the file changes little more than the image paths and sizes.

namespace {

// Escapes byte by byte, which is enough for UTF-8, as the bytes of a longer character are all 0x80
// or above and match no case. The double quote is replaced because callers put the result inside
// double-quoted attributes; an apostrophe can stay. Control bytes go through unchanged.
void appendXml(std::string* out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out->append("&amp;");
                break;
            case '<':
                out->append("&lt;");
                break;
            case '>':
                out->append("&gt;");
                break;
            case '"':
                out->append("&quot;");
                break;
            default:
                out->push_back(c);
        }
    }
}

// The name is written without XML escaping, so it must hold no ampersand, angle bracket or quote.
// The value gets its XML escaping here: the escaping its parameter speaks of is the earlier,
// separate one of DEscapeTmxText, and a value already escaped for XML would come out escaped
// twice.
void appendStringProperty(std::string* out, const char* indent, std::string_view name,
                          std::string_view escapedValue) {
    out->append(indent).append("<property name=\"").append(name).append("\" value=\"");
    appendXml(out, escapedValue);
    out->append("\"/>\n");
}

// The indent is fixed at the depth of the map's own properties. The type has to be stated, as
// Tiled takes a property without one for a string.
void appendIntProperty(std::string* out, std::string_view name, int64_t value) {
    out->append("  <property name=\"").append(name).append("\" type=\"int\" value=\"");
    DAppendDecimal(out, value);
    out->append("\"/>\n");
}

// The id counts from 0 within the tileset, while layer cells hold it plus the tileset's firstgid
// of 1: tile 0 is gid 1. A null image is a valid argument and selects the form that carries a type
// instead of a picture.
void appendTile(std::string* out, uint32_t id, std::string_view name, const TmxImage* image) {
    out->append("  <tile id=\"");
    DAppendDecimal(out, id);
    out->push_back('"');
    // Escaped once and used for both the type and the "dravel" property, so that the two cannot
    // differ.
    const std::string escaped = DEscapeTmxText(name);
    if (!image) {  // No picture: the type names it in Tiled's tile properties
        out->append(" type=\"");
        appendXml(out, escaped);
        out->push_back('"');
    }
    out->append(">\n   <properties>\n");
    appendStringProperty(out, "    ", "dravel", escaped);
    out->append("   </properties>\n");
    if (image) {
        out->append("   <image");
        // Width and height go out together or not at all: a 64 by 0 image gets neither attribute,
        // only its source.
        if (image->width > 0 && image->height > 0) {
            out->append(" width=\"");
            DAppendDecimal(out, image->width);
            out->append("\" height=\"");
            DAppendDecimal(out, image->height);
            out->push_back('"');
        }
        out->append(" source=\"");
        appendXml(out, image->source);
        out->append("\"/>\n");
    }
    out->append("  </tile>\n");
}

// The object layer of the enemies, as Tiled writes point objects.
void appendEnemies(std::string* out, const std::vector<TiledExportObject>& enemies) {
    // The id follows the tile layer's, which is 1. The map's nextlayerid of 3 counts on these two
    // fixed numbers, so a further layer means changing all of them.
    out->append(" <objectgroup id=\"2\" name=\"enemies\">\n");
    int64_t id = 0;
    for (const TiledExportObject& enemy : enemies) {
        out->append("  <object id=\"");
        // Incremented before it is written, so ids run from 1 without gaps: three enemies get 1, 2
        // and 3, and the map header's nextobjectid is then 4.
        DAppendDecimal(out, ++id);
        out->push_back('"');
        if (!enemy.name.empty()) {
            out->append(" name=\"");
            appendXml(out, enemy.name);
            out->push_back('"');
        }
        out->append(" x=\"");
        DAppendHalves(out, enemy.x2);
        out->append("\" y=\"");
        DAppendHalves(out, enemy.y2);
        out->append("\">\n");
        // Only an enemy marked as kept carries the extra property; the others are told by name and
        // position alone.
        if (enemy.kept) {
            out->append("   <properties>\n");
            appendStringProperty(out, "    ", "dravel", enemy.dravel);
            out->append("   </properties>\n");
        }
        out->append("   <point/>\n  </object>\n");
    }
    out->append(" </objectgroup>\n");
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The map
//-----------------------------------------------------------------------------

std::string DWriteTmx(const Map& map, const TileTable& tiles, const TiledExportOptions& options,
                      TmxLayerFormat format) {
    const int64_t count = static_cast<int64_t>(tiles.ids.size());
    // Everything below about the cells comes from this one layer: the size in the header, the
    // names that become the tileset, and the gids of the data. Taking any of them from elsewhere
    // could make the gids point at the wrong names.
    const TiledExportLayer layer = DTiledExportLayer(map, tiles);
    const TmxLayerSize size = layer.size;
    const std::size_t cellCount = static_cast<std::size_t>(size.columns * size.rows);
    const TiledExportGrid grid = DTiledExportGrid(options.wall, options.floor);
    std::string gridAttributes = "tilewidth=\"";  // Of the map and of its tileset
    DAppendDecimal(&gridAttributes, grid.width);
    gridAttributes.append("\" tileheight=\"");
    DAppendDecimal(&gridAttributes, grid.height);
    gridAttributes.push_back('"');

    std::string out;
    // CSV takes two bytes a cell and more; base64 of the raw gids, 16/3; compressed, far less.
    const std::size_t dataSize = format == TmxLayerFormat::Csv      ? cellCount * 3
                                 : format == TmxLayerFormat::Base64 ? cellCount * 16 / 3 + 8
                                                                    : 0;
    // Only an estimate that spares reallocations; the string still grows when it is too low. For
    // 1000 cells it sets aside 3000 bytes for CSV or 16000 / 3 + 8 = 5341 for base64, and 2048 for
    // the markup around them.
    out.reserve(dataSize + 2048 + map.name.size() + map.author.size() + map.version.size());
    out.append(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<map version=\"1.8\" tiledversion=\"1.8.2\" orientation=\"orthogonal\" "
        "renderorder=\"right-down\" width=\"");
    DAppendDecimal(&out, size.columns);
    out.append("\" height=\"");
    DAppendDecimal(&out, size.rows);
    out.append("\" ").append(gridAttributes);
    // Collected before the header is finished, since nextlayerid and nextobjectid depend on
    // whether there are enemies and how many; the object layer itself is written last, from the
    // same list.
    const std::vector<TiledExportObject> enemies = DTiledExportEnemies(map, layer, grid);
    out.append(enemies.empty() ? " infinite=\"0\" nextlayerid=\"2\" nextobjectid=\""
                               : " infinite=\"0\" nextlayerid=\"3\" nextobjectid=\"");
    // The first free object id: 1 without enemies, as none is used then.
    DAppendDecimal(&out, static_cast<int64_t>(enemies.size()) + 1);
    out.append("\">\n <properties>\n");
    for (const TiledExportProperty& property : DTiledExportProperties(map, count, grid)) {
        if (property.isInt) {
            appendIntProperty(&out, property.name, property.number);
        } else {
            appendStringProperty(&out, "  ", property.name, property.text);
        }
    }
    out.append(" </properties>\n");

    // An image-collection tileset: the two pictures, then a tile without one per other name.
    out.append(" <tileset firstgid=\"1\" name=\"dravel\" ").append(gridAttributes);
    out.append(" tilecount=\"");
    DAppendDecimal(&out, static_cast<int64_t>(layer.names.size()));
    out.append(
        "\" columns=\"0\">\n  <grid orientation=\"orthogonal\" width=\"1\" height=\"1\"/>\n");
    // The position in layer.names is the tile's id, so the order of the names must stay the one
    // the layer's gids were made with.
    for (std::size_t id = 0; id < layer.names.size(); ++id) {
        appendTile(&out, static_cast<uint32_t>(id), layer.names[id],
                   DTiledExportImage(options, id));
    }
    out.append(" </tileset>\n");

    out.append(" <layer id=\"1\" name=\"tiles\" width=\"");
    DAppendDecimal(&out, size.columns);
    out.append("\" height=\"");
    DAppendDecimal(&out, size.rows);
    out.append("\">\n");
    if (format == TmxLayerFormat::Csv) {
        out.append("  <data encoding=\"csv\">\n");
        DAppendTiledGidRows(&out, layer);
        out.append("</data>\n");
    } else {
        out.append("  <data encoding=\"base64\"");
        // Plain base64 must have no compression attribute, or a reader would try to decompress the
        // raw gids.
        if (format != TmxLayerFormat::Base64)
            out.append(" compression=\"").append(DTmxLayerFormatName(format)).append("\"");
        // The line break and indent here and the break after the data are layout, not base64, and
        // a reader has to skip them.
        out.append(">\n   ");
        DAppendTiledGidsBase64(&out, layer, format);
        out.append("\n  </data>\n");
    }
    out.append(" </layer>\n");
    // The same test as for nextlayerid above: without enemies no layer 2 is written and the header
    // says 2 is the next free id.
    if (!enemies.empty())
        appendEnemies(&out, enemies);
    out.append("</map>\n");
    return out;
}
