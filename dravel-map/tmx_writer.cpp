// Index of this file:
// [SECTION] XML text
// [SECTION] The map

#include "tmx_writer.h"

#include <charconv>  // Required for: std::to_chars
#include <vector>

//-----------------------------------------------------------------------------
// [SECTION] XML text
//-----------------------------------------------------------------------------
// The TMX text is composed in one string, in the order and layout Tiled 1.8 writes: Tiled's
// own export of the file changes little more than the image paths and sizes.

namespace {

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

void appendNumber(std::string* out, int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out->append(digits, result.ptr);
}

void appendStringProperty(std::string* out, const char* indent, std::string_view name,
                          std::string_view escapedValue) {
    out->append(indent).append("<property name=\"").append(name).append("\" value=\"");
    appendXml(out, escapedValue);
    out->append("\"/>\n");
}

void appendIntProperty(std::string* out, std::string_view name, int64_t value) {
    out->append("  <property name=\"").append(name).append("\" type=\"int\" value=\"");
    appendNumber(out, value);
    out->append("\"/>\n");
}

void appendTile(std::string* out, uint32_t id, std::string_view name, const TmxImage* image) {
    out->append("  <tile id=\"");
    appendNumber(out, id);
    out->push_back('"');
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
        if (image->width > 0 && image->height > 0) {
            out->append(" width=\"");
            appendNumber(out, image->width);
            out->append("\" height=\"");
            appendNumber(out, image->height);
            out->push_back('"');
        }
        out->append(" source=\"");
        appendXml(out, image->source);
        out->append("\"/>\n");
    }
    out->append("  </tile>\n");
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The map
//-----------------------------------------------------------------------------

std::string DWriteTmx(const Map& map, const TileTable& tiles, const TmxExportOptions& options) {
    const int64_t count = static_cast<int64_t>(tiles.ids.size());
    const TmxLayerSize size = DTmxLayerSize(map.width, map.height, count);

    // Tile ids: 0 is "WALL", 1 is "FLOOR", then every other name in order of first use. A cell
    // holds its tile's id + 1 (the gid, the tileset starting at 1); an empty name is no tile.
    std::vector<std::string_view> names{kWallTile, kFloorTile};
    constexpr uint32_t kUnassigned = ~uint32_t{0};
    std::vector<uint32_t> gidOf(tiles.names.size(), kUnassigned);
    const std::size_t cellCount = static_cast<std::size_t>(size.columns * size.rows);
    const bool direct = map.width >= 1 && size.columns == map.width;  // Tile k is cell k
    std::vector<uint32_t> cells;  // The layer's gids, where tile k is not cell k
    if (!direct)
        cells.assign(cellCount, 0);
    for (int64_t k = 0; k < count; ++k) {
        const int32_t id = tiles.ids[k];
        uint32_t gid = gidOf[id];
        if (gid == kUnassigned) {
            const std::string& name = tiles.names[id];
            if (name.empty()) {
                gid = 0;
            } else if (name == kWallTile) {
                gid = 1;
            } else if (name == kFloorTile) {
                gid = 2;
            } else {
                gid = static_cast<uint32_t>(names.size()) + 1;
                names.push_back(name);
            }
            gidOf[id] = gid;
        }
        if (gid != 0 && !direct) {
            const MapCell cell = DMapTileCell(map.width, k);
            cells[cell.row * size.columns + cell.column] = gid;
        }
    }
    const auto gidAt = [&](std::size_t i) -> uint32_t {
        if (!direct)
            return cells[i];
        return i < tiles.ids.size() ? gidOf[tiles.ids[i]] : 0;
    };

    std::string out;
    out.reserve(cellCount * 3 + 2048 + map.name.size() + map.author.size() + map.version.size());
    out.append(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<map version=\"1.8\" tiledversion=\"1.8.2\" orientation=\"orthogonal\" "
        "renderorder=\"right-down\" width=\"");
    appendNumber(&out, size.columns);
    out.append("\" height=\"");
    appendNumber(&out, size.rows);
    out.append(
        "\" tilewidth=\"32\" tileheight=\"32\" infinite=\"0\" nextlayerid=\"2\" "
        "nextobjectid=\"1\">\n <properties>\n");

    // Map properties in name order, as Tiled keeps them.
    appendStringProperty(&out, "  ", "author", DEscapeTmxText(map.author));
    if (!map.enemies.empty()) {  // Each escaped, ',' included, and joined by ','
        std::string list;
        for (std::size_t i = 0; i < map.enemies.size(); ++i) {
            if (i > 0)
                list.push_back(',');
            list.append(DEscapeTmxText(map.enemies[i], ","));
        }
        appendStringProperty(&out, "  ", "enemies", list);
    }
    appendIntProperty(&out, "height", map.height);
    appendStringProperty(&out, "  ", "name", DEscapeTmxText(map.name));
    std::string scale;
    appendNumber(&scale, map.scaleX);
    scale.push_back('x');
    appendNumber(&scale, map.scaleY);
    appendStringProperty(&out, "  ", "scale", scale);
    appendIntProperty(&out, "tilecount", count);
    appendStringProperty(&out, "  ", "version", DEscapeTmxText(map.version));
    appendIntProperty(&out, "width", map.width);
    out.append(" </properties>\n");

    // An image-collection tileset: the two pictures, then a tile without one per other name.
    out.append(" <tileset firstgid=\"1\" name=\"dravel\" tilewidth=\"32\" tileheight=\"32\" ");
    out.append("tilecount=\"");
    appendNumber(&out, static_cast<int64_t>(names.size()));
    out.append(
        "\" columns=\"0\">\n  <grid orientation=\"orthogonal\" width=\"1\" height=\"1\"/>\n");
    for (std::size_t id = 0; id < names.size(); ++id) {
        const TmxImage* image = id == 0 ? &options.wall : id == 1 ? &options.floor : nullptr;
        appendTile(&out, static_cast<uint32_t>(id), names[id], image);
    }
    out.append(" </tileset>\n");

    out.append(" <layer id=\"1\" name=\"tiles\" width=\"");
    appendNumber(&out, size.columns);
    out.append("\" height=\"");
    appendNumber(&out, size.rows);
    out.append("\">\n  <data encoding=\"csv\">\n");
    // A row at a time into room made for it: a gid has at most 10 digits, then a comma.
    std::size_t i = 0;
    for (int64_t r = 0; r < size.rows; ++r) {
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(size.columns) * 11 + 1);
        char* p = out.data() + start;
        for (int64_t c = 0; c < size.columns; ++c, ++i) {
            const uint32_t gid = gidAt(i);
            if (gid < 10) {
                *p++ = char('0' + gid);
            } else {
                p = std::to_chars(p, p + 10, gid).ptr;
            }
            *p++ = ',';
        }
        if (r + 1 == size.rows)
            --p;  // No comma after the last cell
        *p++ = '\n';
        out.resize(static_cast<std::size_t>(p - out.data()));
    }
    out.append("</data>\n </layer>\n</map>\n");
    return out;
}
