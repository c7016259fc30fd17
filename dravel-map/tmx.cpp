// Index of this file:
// [SECTION] Texts
// [SECTION] Layer geometry
// [SECTION] Writing
// [SECTION] Reading: files, lines and errors
// [SECTION] Reading: layer data
// [SECTION] Reading: tilesets
// [SECTION] Reading: layers
// [SECTION] Reading: the map

#include "tmx.h"

#include <pugixml.hpp>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>  // Required for: std::sort, std::max, std::min, std::count
#include <array>
#include <charconv>  // Required for: std::to_chars
#include <cstring>   // Required for: std::strlen, std::memcpy
#include <filesystem>
#include <limits>
#include <memory>
#include <new>  // Required for: std::bad_alloc
#include <unordered_map>
#include <vector>

#include "file.h"
#include "memory.h"

namespace {

// The names the two images stand for, and the stems of the images the game loads.
constexpr std::string_view kWall = "WALL";
constexpr std::string_view kFloor = "FLOOR";
constexpr uint32_t kGidMask = 0x0FFFFFFF;          // Without the flip and rotation bits
constexpr int64_t kExtraCells = int64_t{1} << 20;  // Empty cells a layer may add to show height
constexpr int64_t kWideWidth = 65536;  // Wider than this and wider than the tiles: one row
// Far beyond any memory: a grid or a tile count past this is refused before any allocation.
constexpr int64_t kMaxGridCells = std::numeric_limits<std::ptrdiff_t>::max() / 64;

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Texts
//-----------------------------------------------------------------------------

namespace {

// The length of the well-formed UTF-8 sequence at s[i] if it encodes a character that XML
// allows and that is not a C1 control (U+0080-U+009F); 0 otherwise.
std::size_t xmlCharLength(const unsigned char* s, std::size_t n, std::size_t i) {
    const unsigned char b = s[i];
    const auto cont = [&](std::size_t j, unsigned char lo, unsigned char hi) {
        return i + j < n && s[i + j] >= lo && s[i + j] <= hi;
    };
    if (b >= 0xC2 && b <= 0xDF)
        return cont(1, b == 0xC2 ? 0xA0 : 0x80, 0xBF) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b == 0xED ? 0x9F : 0xBF;  // No surrogates
        if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF))
            return 0;
        if (b == 0xEF && s[i + 1] == 0xBF && s[i + 2] >= 0xBE)  // U+FFFE and U+FFFF
            return 0;
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string DEscapeTmxText(std::string_view bytes, std::string_view alsoEscaped) {
    static const char kHex[] = "0123456789ABCDEF";
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b >= 0x20 && b < 0x7F && b != '%' && alsoEscaped.find(char(b)) == alsoEscaped.npos) {
            out.push_back(char(b));
            ++i;
            continue;
        }
        if (b >= 0x80) {
            const std::size_t length = xmlCharLength(s, n, i);
            if (length > 0) {
                out.append(bytes.data() + i, length);
                i += length;
                continue;
            }
        }
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
        ++i;
    }
    return out;
}

std::string DUnescapeTmxText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out.push_back(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Layer geometry
//-----------------------------------------------------------------------------

TmxLayerSize DTmxLayerSize(int32_t width, int32_t height, int64_t tileCount) {
    TmxLayerSize size;
    // Written so that no count overflows: a count read from a file may be any int64_t.
    if (width <= 0) {  // One tile per row from row 1, as the game draws them
        size.columns = 1;
        size.rows = tileCount < std::numeric_limits<int64_t>::max() ? tileCount + 1 : tileCount;
        return size;
    }
    size.columns = width;
    if (width > tileCount && width > kWideWidth)  // The tiles fill part of row 0 only
        size.columns = std::max<int64_t>(tileCount, 1);
    size.rows =
        std::max<int64_t>(1, tileCount / size.columns + (tileCount % size.columns > 0 ? 1 : 0));
    if (size.columns == width && height > size.rows &&
        int64_t{width} * height - kExtraCells <= tileCount) {
        size.rows = height;
    }
    return size;
}

//-----------------------------------------------------------------------------
// [SECTION] Writing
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

CompactTilesBuilder::CompactTilesBuilder() {
    tiles_.names = {std::string(), std::string(kWall), std::string(kFloor)};
}

void CompactTilesBuilder::add(std::string_view name) {
    if (name == kFloor) {
        tiles_.ids.push_back(2);
    } else if (name == kWall) {
        tiles_.ids.push_back(1);
    } else if (name.empty()) {
        tiles_.ids.push_back(0);
    } else {
        const auto found = others_.try_emplace(std::string(name), int32_t(tiles_.names.size()));
        if (found.second)
            tiles_.names.emplace_back(name);
        tiles_.ids.push_back(found.first->second);
    }
}

CompactTiles DCompactTiles(const std::vector<std::string>& tiles) {
    CompactTilesBuilder builder;
    for (const std::string& name : tiles)
        builder.add(name);
    return builder.take();
}

std::string DWriteTmx(const Map& map, const TmxExportOptions& options) {
    return DWriteTmx(map, DCompactTiles(map.tiles), options);
}

std::string DWriteTmx(const Map& map, const CompactTiles& tiles, const TmxExportOptions& options) {
    const int64_t count = static_cast<int64_t>(tiles.ids.size());
    const TmxLayerSize size = DTmxLayerSize(map.width, map.height, count);

    // Tile ids: 0 is "WALL", 1 is "FLOOR", then every other name in order of first use. A cell
    // holds its tile's id + 1 (the gid, the tileset starting at 1); an empty name is no tile.
    std::vector<std::string_view> names{kWall, kFloor};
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
            } else if (name == kWall) {
                gid = 1;
            } else if (name == kFloor) {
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

//-----------------------------------------------------------------------------
// [SECTION] Reading: files, lines and errors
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

// Names a map file can store: the reader ends a value at a space and a line at a line feed.
bool storable(std::string_view text) {
    return text.find_first_of(" \n") == std::string_view::npos;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Reading: layer data
//-----------------------------------------------------------------------------
// Tiled writes cells as CSV, as base64 of little-endian 32-bit gids (raw, zlib, gzip or
// zstd), or as <tile gid> elements. Every decoder checks the cell count against the layer's.

namespace {

struct DataFormat {
    enum Encoding { Xml, Csv, Base64 } encoding = Xml;
    enum Compression { None, Zlib, Zstd } compression = None;  // Zlib covers gzip too
};

bool readDataFormat(const XmlFile& file, pugi::xml_node data, DataFormat* format, TmxError* error) {
    const std::string_view encoding = data.attribute("encoding").value();
    const std::string_view compression = data.attribute("compression").value();
    if (encoding.empty()) {
        format->encoding = DataFormat::Xml;
    } else if (encoding == "csv") {
        format->encoding = DataFormat::Csv;
    } else if (encoding == "base64") {
        format->encoding = DataFormat::Base64;
    } else {
        return fail(error, file, data,
                    "unknown layer data encoding \"" + std::string(encoding) + "\"");
    }
    if (compression.empty()) {
        format->compression = DataFormat::None;
    } else if (format->encoding == DataFormat::Base64 &&
               (compression == "zlib" || compression == "gzip")) {
        format->compression = DataFormat::Zlib;
    } else if (format->encoding == DataFormat::Base64 && compression == "zstd") {
        format->compression = DataFormat::Zstd;
    } else {
        return fail(error, file, data,
                    "unknown layer data compression \"" + std::string(compression) + "\"");
    }
    return true;
}

// The text of a <data> or <chunk> element, and where it starts.
struct DataText {
    const char* text = "";
    std::size_t size = 0;
    int64_t line = 0;
};

DataText dataText(const XmlFile& file, pugi::xml_node node) {
    DataText out;
    out.line = file.lineOf(node);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            out.text = child.value();
            out.size = std::strlen(out.text);
            out.line = file.lineOf(child);
            break;
        }
    }
    return out;
}

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool decodeCsv(const XmlFile& file, const DataText& text, int64_t expected,
               std::vector<uint32_t>* cells, TmxError* error) {
    const char* p = text.text;
    const char* const end = p + text.size;
    const auto bad = [&](const char* what) {
        return fail(error, file.path, text.line + std::count(text.text, p, '\n'),
                    std::string("malformed CSV layer data: ") + what);
    };
    // Room for the cells expected, or for as many as the text can hold if that is fewer.
    const std::size_t room =
        static_cast<std::size_t>(std::min<int64_t>(expected, int64_t(text.size / 2 + 1)));
    cells->reserve(room);
    DPrepareLargeBuffer(cells->data(), room * sizeof(uint32_t));
    cells->resize(room);
    uint32_t* out = cells->data();
    std::size_t n = 0;
    while (true) {
        // The usual cell: one digit and its comma.
        while (end - p >= 2 && p[1] == ',' && p[0] >= '0' && p[0] <= '9' && n < room) {
            out[n++] = static_cast<uint32_t>(p[0] - '0');
            p += 2;
        }
        while (p < end && isSpace(*p))
            ++p;
        if (p == end)
            break;
        if (*p < '0' || *p > '9')
            return bad("a cell is not a number");
        uint64_t value = 0;
        do {
            value = value * 10 + uint64_t(*p - '0');
            if (value > 0xFFFFFFFFu)
                return bad("a gid is larger than 32 bits");
            ++p;
        } while (p < end && *p >= '0' && *p <= '9');
        if (n < room)  // Past it the count is wrong anyway: only counted
            out[n] = static_cast<uint32_t>(value);
        ++n;
        if (p < end && *p == ',') {  // The usual case: the comma right after the number
            ++p;
            continue;
        }
        while (p < end && isSpace(*p))
            ++p;
        if (p < end) {
            if (*p != ',')
                return bad("cells are not separated by commas");
            ++p;
        }
    }
    if (n < room)
        cells->resize(n);
    if (int64_t(n) != expected) {
        return fail(error, file.path, text.line,
                    "the layer data holds " + std::to_string(n) + " cells instead of " +
                        std::to_string(expected));
    }
    return true;
}

bool decodeBase64(const DataText& text, std::string* bytes) {
    static const auto table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();
    bytes->reserve(text.size / 4 * 3);
    uint32_t bits = 0;
    int pending = 0;
    int padding = 0;
    for (std::size_t i = 0; i < text.size; ++i) {
        const char c = text.text[i];
        if (isSpace(c))
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int8_t value = table[static_cast<unsigned char>(c)];
        if (value < 0 || padding > 0)  // A stray byte, or data after the padding
            return false;
        bits = (bits << 6) | uint32_t(value);
        if (++pending == 4) {
            bytes->push_back(char(bits >> 16));
            bytes->push_back(char(bits >> 8));
            bytes->push_back(char(bits));
            pending = 0;
            bits = 0;
        }
    }
    if (pending == 1 || padding > 2 || (padding > 0 && pending + padding != 4))
        return false;
    if (pending == 2) {
        bytes->push_back(char(bits >> 4));
    } else if (pending == 3) {
        bytes->push_back(char(bits >> 10));
        bytes->push_back(char(bits >> 2));
    }
    return true;
}

// The decompressors write the cells' bytes straight into cells, grown as the output comes (so
// that a header claiming a huge layer costs no memory by itself), and stop one cell past the
// layer's: more than the layer holds is an error, whatever follows.
enum class Decompressed { Whole, Corrupt, TooLong };

// Makes room in cells for the bytes after produced, which has filled them.
void growCells(int64_t expected, std::vector<uint32_t>* cells) {
    const std::size_t next = static_cast<std::size_t>(
        std::min<int64_t>(expected + 1, std::max<int64_t>(int64_t(cells->size()) * 2, 1 << 14)));
    cells->resize(next);
}

Decompressed inflateCells(const std::string& in, int64_t expected, std::vector<uint32_t>* cells,
                          std::size_t* produced) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 32) != Z_OK)  // zlib or gzip, by the header
        throw std::bad_alloc();
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
    const std::size_t want = static_cast<std::size_t>(expected) * 4;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    std::size_t inLeft = in.size();
    *produced = 0;
    for (;;) {
        if (*produced == cells->size() * 4)
            growCells(expected, cells);
        const uInt inChunk = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
        const uInt outChunk =
            static_cast<uInt>(std::min<std::size_t>(cells->size() * 4 - *produced, 1u << 30));
        stream.avail_in = inChunk;
        stream.next_out = reinterpret_cast<Bytef*>(cells->data()) + *produced;
        stream.avail_out = outChunk;
        const int status = inflate(&stream, Z_NO_FLUSH);
        inLeft -= inChunk - stream.avail_in;
        *produced += outChunk - stream.avail_out;
        if (*produced > want)
            return Decompressed::TooLong;
        if (status == Z_STREAM_END) {
            if (inLeft == 0)
                return Decompressed::Whole;
            // Another gzip member: gzip files may be joined end to end.
            if (inflateReset(&stream) != Z_OK)
                return Decompressed::Corrupt;
            continue;
        }
        // A buffer error with room left: the input ended before the stream did.
        if (status == Z_BUF_ERROR && stream.avail_out > 0)
            return Decompressed::Corrupt;
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (status != Z_OK && status != Z_BUF_ERROR)
            return Decompressed::Corrupt;
    }
}

Decompressed unzstdCells(const std::string& in, int64_t expected, std::vector<uint32_t>* cells,
                         std::size_t* produced) {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                      ZSTD_freeDStream);
    if (!stream)
        throw std::bad_alloc();
    const std::size_t want = static_cast<std::size_t>(expected) * 4;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    *produced = 0;
    for (;;) {
        if (*produced == cells->size() * 4)
            growCells(expected, cells);
        ZSTD_outBuffer output{cells->data(), cells->size() * 4, *produced};
        // 0 once a frame is decoded and flushed whole; a next frame may follow.
        const std::size_t status = ZSTD_decompressStream(stream.get(), &output, &input);
        *produced = output.pos;
        if (ZSTD_isError(status))
            return Decompressed::Corrupt;
        if (*produced > want)
            return Decompressed::TooLong;
        if (input.pos == input.size) {
            if (status == 0)
                return Decompressed::Whole;
            if (output.pos < output.size)  // All input taken, the frame unfinished
                return Decompressed::Corrupt;
        }
    }
}

// Decodes the cells of a <data> or <chunk> element: exactly expected of them.
bool decodeCells(const XmlFile& file, pugi::xml_node node, const DataFormat& format,
                 int64_t expected, std::vector<uint32_t>* cells, TmxError* error) {
    cells->clear();
    const auto wrongCount = [&](int64_t got) {
        return fail(error, file, node,
                    "the layer data holds " + std::to_string(got) + " cells instead of " +
                        std::to_string(expected));
    };
    if (format.encoding == DataFormat::Xml) {
        for (pugi::xml_node tile = node.child("tile"); tile; tile = tile.next_sibling("tile")) {
            int64_t gid;
            if (!intAttribute(file, tile, "gid", 0, 0, 0xFFFFFFFFu, &gid, error))
                return false;
            cells->push_back(static_cast<uint32_t>(gid));
        }
        return int64_t(cells->size()) == expected || wrongCount(int64_t(cells->size()));
    }
    const DataText text = dataText(file, node);
    if (format.encoding == DataFormat::Csv) {
        return decodeCsv(file, text, expected, cells, error);
    }

    std::string bytes;
    if (!decodeBase64(text, &bytes))
        return fail(error, file.path, text.line, "malformed base64 layer data");
    const std::size_t want = static_cast<std::size_t>(expected) * 4;
    std::size_t produced = bytes.size();
    Decompressed outcome = produced > want ? Decompressed::TooLong : Decompressed::Whole;
    if (format.compression == DataFormat::Zlib) {
        outcome = inflateCells(bytes, expected, cells, &produced);
    } else if (format.compression == DataFormat::Zstd) {
        outcome = unzstdCells(bytes, expected, cells, &produced);
    } else if (outcome == Decompressed::Whole && produced > 0) {
        cells->resize((produced + 3) / 4);
        std::memcpy(cells->data(), bytes.data(), produced);
    }
    bytes = std::string();
    if (outcome == Decompressed::Corrupt) {
        return fail(error, file.path, text.line,
                    format.compression == DataFormat::Zlib ? "corrupt zlib/gzip layer data"
                                                           : "corrupt zstd layer data");
    }
    const std::string cellCount = std::to_string(expected) + " cells";
    if (outcome == Decompressed::TooLong) {
        return fail(error, file.path, text.line,
                    "the layer data does not hold " + cellCount + ": it goes on past them");
    }
    if (produced != want) {
        return fail(error, file.path, text.line,
                    produced % 4 == 0
                        ? "the layer data holds " + std::to_string(produced / 4) +
                              " cells instead of " + std::to_string(expected)
                        : "the layer data does not hold " + cellCount + ": it ends in cell " +
                              std::to_string(produced / 4 + 1));
    }
    // The bytes are little-endian gids, in place.
    cells->resize(static_cast<std::size_t>(expected));
    for (uint32_t& cell : *cells) {
        unsigned char b[4];
        std::memcpy(b, &cell, 4);
        cell = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    return true;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Reading: tilesets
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
        return std::string(kWall);
    if (stem == "floor")
        return std::string(kFloor);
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

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Reading: layers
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
            if (!isSpace(*c))
                return true;
        }
    }
    return false;
}

// The cells of a layer of a finite map, as one chunk at (0, 0).
bool readFiniteLayer(const XmlFile& file, pugi::xml_node layer, int64_t mapWidth, int64_t mapHeight,
                     CellBudget* budget, std::vector<Chunk>* chunks, TmxError* error) {
    Chunk chunk;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    if (!intAttribute(file, layer, "width", mapWidth, 0, kMax, &chunk.width, error) ||
        !intAttribute(file, layer, "height", mapHeight, 0, kMax, &chunk.height, error)) {
        return false;
    }
    const pugi::xml_node data = layer.child("data");
    if (!data)
        return true;  // A layer without data holds no cells
    DataFormat format;
    if (!readDataFormat(file, data, &format, error) ||
        !budget->take(file, data, chunk.width * chunk.height, error) ||
        !decodeCells(file, data, format, chunk.width * chunk.height, &chunk.cells, error)) {
        return false;
    }
    stripFlipBits(&chunk.cells);
    chunk.node = data;
    chunks->push_back(std::move(chunk));
    return true;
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
    DataFormat format;
    if (!readDataFormat(file, data, &format, error))
        return false;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    for (pugi::xml_node node : data.children("chunk")) {
        Chunk chunk;
        if (!intAttribute(file, node, "x", kRequired, -kMax, kMax, &chunk.x, error) ||
            !intAttribute(file, node, "y", kRequired, -kMax, kMax, &chunk.y, error) ||
            !intAttribute(file, node, "width", kRequired, 0, 65536, &chunk.width, error) ||
            !intAttribute(file, node, "height", kRequired, 0, 65536, &chunk.height, error) ||
            !budget->take(file, node, chunk.width * chunk.height, error) ||
            !decodeCells(file, node, format, chunk.width * chunk.height, &chunk.cells, error)) {
            return false;
        }
        stripFlipBits(&chunk.cells);
        chunk.node = node;
        chunks->push_back(std::move(chunk));
    }
    return true;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Reading: the map
//-----------------------------------------------------------------------------

namespace {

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
            if (storable(*field))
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
            const std::size_t x = value.find('x');
            ok = (x != value.npos && parseInt32(value.substr(0, x), &out->scaleX) &&
                  parseInt32(value.substr(x + 1), &out->scaleY)) ||
                 fail(error, file, property,
                      "the map property \"scale\" is not two numbers joined by x (as 2x2)");
        } else if (key == "enemies") {
            out->hasEnemies = true;
            std::size_t start = 0;
            while (ok) {
                const std::size_t comma = value.find(',', start);
                out->enemies.push_back(DUnescapeTmxText(value.substr(start, comma - start)));
                if (!storable(out->enemies.back())) {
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

// The flattened grid: a NameEntry per cell, -1 for an empty cell.
struct Grid {
    int64_t columns = 0;
    int64_t rows = 0;
    std::vector<int32_t> cells;
};

// Lays every chunk over the grid, later (upper) layers over earlier ones; the grid's cell
// (0, 0) is the map's cell (originX, originY).
bool flatten(const XmlFile& file, const std::vector<std::vector<Chunk>>& layers, int64_t originX,
             int64_t originY, GidTable* gids, const std::vector<NameEntry>& names, Grid* grid,
             TmxError* error) {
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
                        if (!storable(names[entry].name)) {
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

bool DReadTmx(const char* data, std::size_t size, const TmxReadOptions& options, Map* map,
              TmxError* error) {
    Map fields;
    CompactTiles tiles;
    if (!DReadTmx(data, size, options, &fields, &tiles, error))
        return false;
    fields.tiles.reserve(tiles.ids.size());
    DPrepareLargeBuffer(fields.tiles.data(), fields.tiles.capacity() * sizeof(std::string));
    for (std::size_t k = 0; k < tiles.ids.size(); ++k)
        fields.tiles.emplace_back(tiles[k]);
    *map = std::move(fields);
    return true;
}

bool DReadTmx(const char* data, std::size_t size, const TmxReadOptions& options, Map* map,
              CompactTiles* tiles, TmxError* error) {
    XmlFile file;
    file.path = options.path;
    file.data = data;
    file.size = size;
    if (!parseXml(&file, error))
        return false;
    const pugi::xml_node root = file.document.document_element();
    if (std::string_view(root.name()) != "map")
        return fail(error, file, root, "not a TMX map: the root element is not <map>");

    // ---- The grid ----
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
    if ((tileWidth != 32 || tileHeight != 32) && !options.force) {
        return fail(error, file, root,
                    "the map grid is " + std::to_string(tileWidth) + "x" +
                        std::to_string(tileHeight) +
                        ", not dravel's 32x32 (--force converts it anyway)");
    }
    const bool infinite = std::string_view(root.attribute("infinite").value()) == "1";
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t mapWidth, mapHeight;
    if (!intAttribute(file, root, "width", 0, 0, kMax, &mapWidth, error) ||
        !intAttribute(file, root, "height", 0, 0, kMax, &mapHeight, error)) {
        return false;
    }

    // ---- Tilesets ----
    std::vector<NameEntry> names{NameEntry{}};  // Entry 0: the empty name
    std::vector<Tileset> tilesets;
    // By resolved path: a file the map uses several times is read once.
    std::unordered_map<std::string, std::shared_ptr<const TilesetTiles>> tilesetFiles;
    for (pugi::xml_node node : root.children("tileset")) {
        Tileset tileset;
        int64_t firstGid;
        if (!intAttribute(file, node, "firstgid", kRequired, 1, kGidMask, &firstGid, error))
            return false;
        tileset.firstGid = static_cast<uint32_t>(firstGid);
        const std::string_view source = node.attribute("source").value();
        if (source.empty()) {
            auto tiles = std::make_shared<TilesetTiles>();
            if (!readTilesetContent(file, node, tiles.get(), &names, error))
                return false;
            tileset.tiles = std::move(tiles);
        } else {
            namespace fs = std::filesystem;
            const fs::path tsxPath = fs::path(options.path).parent_path() / std::string(source);
            std::error_code unresolved;
            const fs::path resolved = fs::weakly_canonical(tsxPath, unresolved);
            const std::string key =
                unresolved ? tsxPath.lexically_normal().string() : resolved.string();
            const auto known = tilesetFiles.find(key);
            if (known != tilesetFiles.end()) {
                tileset.tiles = known->second;
            } else {
                XmlFile tsx;
                tsx.path = tsxPath.string();
                FileBytes bytes;
                std::string reason;
                const ReadOutcome read = options.readFile
                                             ? options.readFile(tsx.path, &bytes, &reason)
                                             : DReadWholeFile(tsx.path, &bytes, &reason);
                if (read != ReadOutcome::Complete) {
                    return fail(error, file, node,
                                "cannot read the tileset " + tsx.path + ": " + reason);
                }
                tsx.data = bytes.data.get();
                tsx.size = bytes.size;
                if (!parseXml(&tsx, error))
                    return false;
                const pugi::xml_node tsxRoot = tsx.document.document_element();
                if (std::string_view(tsxRoot.name()) != "tileset")
                    return fail(error, tsx, tsxRoot, "not a tileset: the root is not <tileset>");
                auto tiles = std::make_shared<TilesetTiles>();
                if (!readTilesetContent(tsx, tsxRoot, tiles.get(), &names, error))
                    return false;
                tileset.tiles = tiles;
                tilesetFiles.emplace(key, std::move(tiles));
            }
        }
        tilesets.push_back(std::move(tileset));
    }
    GidTable gids(std::move(tilesets), 0);

    // ---- Layers, flattened ----
    std::vector<pugi::xml_node> layerNodes;
    collectLayers(root, &layerNodes);
    std::vector<std::vector<Chunk>> layers(layerNodes.size());
    CellBudget budget;
    if (options.maxCells > 0) {
        budget.bound = options.maxCells;
        budget.left = options.maxCells;
    }
    for (std::size_t i = 0; i < layerNodes.size(); ++i) {
        const bool ok = infinite ? readInfiniteLayer(file, layerNodes[i], mapWidth, mapHeight,
                                                     &budget, &layers[i], error)
                                 : readFiniteLayer(file, layerNodes[i], mapWidth, mapHeight,
                                                   &budget, &layers[i], error);
        if (!ok)
            return false;
    }
    Grid grid;
    int64_t originX = 0;
    int64_t originY = 0;
    if (infinite) {  // The bounding box of the cells in use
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
            originX = x0;
            originY = y0;
            grid.columns = x1 - x0;
            grid.rows = y1 - y0;
        }
    } else {  // The map, and any layer larger than it whole, as Tiled keeps it
        grid.columns = mapWidth;
        grid.rows = mapHeight;
        for (const auto& chunks : layers) {
            for (const Chunk& chunk : chunks) {
                grid.columns = std::max(grid.columns, chunk.width);
                grid.rows = std::max(grid.rows, chunk.height);
            }
        }
    }
    if (grid.columns > kMax || grid.rows > kMax) {
        return fail(error, file, root,
                    "the cells in use span " + std::to_string(grid.columns) + "x" +
                        std::to_string(grid.rows) + ", more than a map's " + std::to_string(kMax) +
                        " columns and rows");
    }
    // Far beyond any memory: refused here, before a size that cannot even be allocated.
    if (grid.columns > 0 && grid.rows > kMaxGridCells / grid.columns) {
        return fail(error, file, root,
                    "the map is too large to convert (" + std::to_string(grid.columns) + "x" +
                        std::to_string(grid.rows) + " cells)");
    }
    if (options.maxCells > 0 && grid.columns * grid.rows > options.maxCells) {
        return fail(error, file, root,
                    "the map has more than " + std::to_string(options.maxCells) +
                        " cells, the most this reading takes");
    }
    if (!flatten(file, layers, originX, originY, &gids, names, &grid, error))
        return false;
    layers.clear();

    // ---- The map ----
    MapProperties properties;
    if (!readMapProperties(file, root, &properties, error))
        return false;
    Map result;
    result.name =
        properties.hasName ? properties.name : std::filesystem::path(options.path).stem().string();
    if (!properties.hasName && !storable(result.name)) {
        return fail(error, options.path, 0,
                    "the file name \"" + result.name +
                        "\" holds a space, which a map name cannot; give the map a \"name\" "
                        "property");
    }
    result.author = properties.author;
    result.version = properties.hasVersion ? properties.version : "1";
    result.scaleX = properties.scaleX;
    result.scaleY = properties.scaleY;
    result.enemies = std::move(properties.enemies);

    // The tile list: where the grid is the one the dravel properties describe, tile k is the
    // cell the game draws it in, up to the stored count or the last cell drawn in Tiled beyond
    // it. Any other grid (a map made in Tiled, or resized there) is taken cell by cell.
    CompactTiles resultTiles;
    resultTiles.names.reserve(names.size());
    for (NameEntry& entry : names)  // Entry 0 is the empty name
        resultTiles.names.push_back(std::move(entry.name));
    const auto idOf = [](int32_t entry) { return entry < 0 ? 0 : entry; };
    bool asExported =
        properties.hasWidth && properties.hasHeight && properties.hasCount && !infinite;
    int64_t count = properties.tileCount;
    if (asExported) {
        const TmxLayerSize expected =
            DTmxLayerSize(properties.width, properties.height, properties.tileCount);
        asExported = expected.columns == grid.columns && expected.rows == grid.rows;
    }
    if (asExported) {
        // The last cell in use, if it is past the stored count, adds tiles up to it. Every cell
        // is some tile's but row 0 of a width of 0 or below, which the game leaves empty.
        for (int64_t i = int64_t(grid.cells.size()) - 1; i >= 0; --i) {
            if (grid.cells[i] >= 0) {
                const int64_t k = properties.width <= 0 ? i - 1 : i;  // One row, or all rows
                count = std::max(count, k + 1);
                break;
            }
        }
        if (properties.width <= 0 && !grid.cells.empty() && grid.cells[0] >= 0)
            asExported = false;
    }
    // Where tile k is cell k, the grid itself becomes the list: no copy of a large map.
    const auto takeGrid = [&](std::size_t n) {
        resultTiles.ids = std::move(grid.cells);
        resultTiles.ids.resize(n);
        for (int32_t& entry : resultTiles.ids)
            entry = idOf(entry);
    };
    if (asExported) {
        result.width = properties.width;
        result.height = properties.height;
        const bool direct = result.width >= 1 && grid.columns == result.width;  // Tile k, cell k
        if (direct && static_cast<std::size_t>(count) <= grid.cells.size()) {
            takeGrid(static_cast<std::size_t>(count));
        } else {
            resultTiles.ids.reserve(static_cast<std::size_t>(count));
            for (int64_t k = 0; k < count; ++k) {
                int64_t at = k;
                if (!direct) {
                    const MapCell cell = DMapTileCell(result.width, k);
                    at = cell.row * grid.columns + cell.column;
                }
                resultTiles.ids.push_back(idOf(grid.cells[at]));
            }
        }
    } else {
        result.width = static_cast<int32_t>(grid.columns);
        result.height = static_cast<int32_t>(grid.rows);
        takeGrid(grid.cells.size());
    }
    *map = std::move(result);
    *tiles = std::move(resultTiles);
    return true;
}

bool DLoadTmxFile(const TmxReadOptions& options, Map* map, TmxError* error) {
    FileBytes bytes;
    std::string reason;
    if (DReadWholeFile(options.path, &bytes, &reason) != ReadOutcome::Complete)
        return fail(error, options.path, 0, "cannot read: " + reason);
    return DReadTmx(bytes.data.get(), bytes.size, options, map, error);
}

bool DLoadTmxFile(const TmxReadOptions& options, Map* map, CompactTiles* tiles, TmxError* error) {
    FileBytes bytes;
    std::string reason;
    if (DReadWholeFile(options.path, &bytes, &reason) != ReadOutcome::Complete)
        return fail(error, options.path, 0, "cannot read: " + reason);
    return DReadTmx(bytes.data.get(), bytes.size, options, map, tiles, error);
}
