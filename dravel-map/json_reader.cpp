// Index of this file:
// [SECTION] Files, paths and lines
// [SECTION] Members
// [SECTION] Layer data
// [SECTION] The map grid
// [SECTION] Tilesets
// [SECTION] Layers
// [SECTION] The map
//
// The file is validated and parsed whole with simdjson's DOM, which reads members in any order
// (Tiled sorts them: a group's "layers" come before its "visible") and nests without recursion.
// The DOM keeps no offsets, so an element's line is found only when an error names it: every
// element the reader may blame has a path in its file, and the path is walked again with the
// on-demand API, whose values point into the text. The lines of the TiledMap (of the map, its
// tiles, chunks and properties) are such paths too, made lines when DBuildTiledMap refuses.

#include "json_reader.h"

#include <simdjson.h>

#include <algorithm>  // Required for: std::count, std::min
#include <cstdint>
#include <memory>
#include <new>  // Required for: std::bad_alloc
#include <string_view>

#include "tmx_data.h"
#include "tmx_format.h"

namespace dom = simdjson::dom;
namespace ondemand = simdjson::ondemand;

//-----------------------------------------------------------------------------
// [SECTION] Files, paths and lines
//-----------------------------------------------------------------------------

namespace {

bool fail(TiledError* error, const std::string& path, int64_t line, std::string text) {
    return DTiledFail(error, path, line, std::move(text));
}

// The JSON text of a file: without the UTF-8 byte order mark it may open with, which Tiled reads
// past and simdjson does not.
std::string_view jsonText(const char* data, std::size_t size) {
    const std::string_view text(data, size);
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// Where a syntax error is that only a scan of the bytes finds, as simdjson reports it before it
// looks at any value: bytes that are not UTF-8, a control byte in a string, or a string left
// open (the quote of the first string that runs past a line's end, else of the last one).
// npos for any other error.
std::size_t scannedErrorOffset(std::string_view text, simdjson::error_code code) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t open = std::string_view::npos;  // The quote of the string the scan is in
    for (std::size_t i = 0; i < n;) {
        const std::size_t length = DUtf8CharLength(s, n, i);
        if (length == 0) {
            if (code == simdjson::UTF8_ERROR)
                return i;
            ++i;
            continue;
        }
        const unsigned char c = s[i];
        if (c == '\\' && i + 1 < n && s[i + 1] >= 0x20 && s[i + 1] < 0x80) {
            ++i;  // The escaped character, a quote no more, in a string or not (as simdjson sees
                  // it)
        } else if (open == std::string_view::npos) {
            open = c == '"' ? i : open;
        } else if (c == '"') {
            open = std::string_view::npos;
        } else if (c < 0x20 && code == simdjson::UNESCAPED_CHARS) {
            return i;
        } else if (c < 0x20 && code == simdjson::UNCLOSED_STRING) {
            return open;
        }
        i += length;
    }
    return code == simdjson::UNCLOSED_STRING ? open : std::string_view::npos;
}

// Where the on-demand parser, walking the whole text, finds it at fault: at the structure (a
// comma, a brace, something after the document) or the value it fails on; the end of the text
// when its brackets do not pair up at all, npos when it finds no fault. Containers are walked
// with a stack of their own, as they may nest as deep as the text is long.
std::size_t walkedErrorOffset(const simdjson::padded_string& text, std::size_t capacity,
                              std::size_t depth) {
    ondemand::parser parser;
    ondemand::document document;
    if (parser.allocate(capacity, depth))
        throw std::bad_alloc();
    if (parser.iterate(text).get(document))
        return text.size();
    const char* at = nullptr;  // The value being read
    // At the value being read, or where the parser stands: past the end when it ran out of text.
    const auto where = [&](bool atValue) -> std::size_t {
        const char* location = at;
        if ((!atValue || !at) && document.current_location().get(location))
            return text.size();
        return static_cast<std::size_t>(location - text.data());
    };
    struct Open {
        bool isObject = false;
        bool started = false;  // Its iterator is past a member or item already read
        ondemand::object_iterator field, fieldsEnd;
        ondemand::array_iterator item, itemsEnd;
    };
    std::vector<Open> open;
    // Reads one value: a scalar whole, a container opened onto the stack.
    const auto read = [&](ondemand::value value) -> simdjson::error_code {
        ondemand::json_type type;
        simdjson::error_code code = value.type().get(type);
        if (code)
            return code;
        at = value.raw_json_token().data();
        Open next;
        next.isObject = type == ondemand::json_type::object;
        switch (type) {
            case ondemand::json_type::object: {
                ondemand::object object;
                if ((code = value.get_object().get(object)) ||
                    (code = object.begin().get(next.field)) ||
                    (code = object.end().get(next.fieldsEnd))) {
                    return code;
                }
                open.push_back(next);
                return simdjson::SUCCESS;
            }
            case ondemand::json_type::array: {
                ondemand::array array;
                if ((code = value.get_array().get(array)) ||
                    (code = array.begin().get(next.item)) ||
                    (code = array.end().get(next.itemsEnd))) {
                    return code;
                }
                open.push_back(next);
                return simdjson::SUCCESS;
            }
            case ondemand::json_type::number:
                return value.get_number().error();
            case ondemand::json_type::string:
                return value.get_string().error();
            case ondemand::json_type::boolean:
                return value.get_bool().error();
            case ondemand::json_type::null:
                break;
        }
        bool null = false;
        return (code = value.is_null().get(null)) ? code
               : null                             ? simdjson::SUCCESS
                                                  : simdjson::N_ATOM_ERROR;
    };
    ondemand::value root;
    if (document.get_value().get(root))
        return where(false);
    if (read(root))
        return where(true);
    while (!open.empty()) {
        Open& top = open.back();
        at = nullptr;
        if (top.started) {
            if (top.isObject)
                ++top.field;
            else
                ++top.item;
        }
        top.started = true;
        if (top.isObject ? top.field == top.fieldsEnd : top.item == top.itemsEnd) {
            open.pop_back();
            continue;
        }
        ondemand::value value;
        if (top.isObject) {
            ondemand::field field;
            std::string_view key;
            if ((*top.field).get(field) || field.unescaped_key().get(key))
                return where(false);
            value = field.value();
        } else if ((*top.item).get(value)) {
            return where(false);
        }
        if (read(value))
            return where(true);
    }
    const char* after = nullptr;  // Something after the document
    return document.current_location().get(after) ? std::string_view::npos
                                                  : static_cast<std::size_t>(after - text.data());
}

// A JSON file the map is read from (the map's, or an external tileset's): its text, its DOM,
// and the paths of the elements the reader may blame, for their lines.
class JsonFile final : public TiledLines {
public:
    using Node = int32_t;  // An element's path; 0 is the root
    static constexpr Node kRoot = 0;

    explicit JsonFile(std::string path) : path_(std::move(path)) {}

    // The line of a place (see lineToken).
    int64_t line(int64_t place) const override {
        return place > 0 ? lineOf(static_cast<Node>(place - 1)) : 0;
    }

    const std::string& path() const { return path_; }
    dom::element root() const { return root_; }

    // Validates and parses the text. Throws std::bad_alloc when memory runs out.
    bool parse(const char* data, std::size_t size, TiledError* error) {
        const std::string_view json = jsonText(data, size);
        size = json.size();
        text_ = simdjson::padded_string(json.data(), size);
        // Deep nesting costs the parser a few bytes a level; no text nests deeper than this.
        const std::size_t depth = std::max<std::size_t>(size / 2 + 2, simdjson::DEFAULT_MAX_DEPTH);
        const std::size_t capacity = std::max<std::size_t>(size, 64);
        simdjson::error_code code = parser_.allocate(capacity, depth);
        if (code == simdjson::SUCCESS)
            code = parser_.parse(text_).get(root_);
        if (code == simdjson::MEMALLOC)
            throw std::bad_alloc();
        if (code == simdjson::SUCCESS)
            return true;
        std::size_t at = scannedErrorOffset(std::string_view(text_.data(), size), code);
        if (at == std::string_view::npos) {
            at = walkedErrorOffset(text_, capacity, depth);
        } else if (code == simdjson::UNCLOSED_STRING) {
            // A stray quote leaves the last string open: where the text before that one stops
            // making sense is where to look.
            const simdjson::padded_string before(text_.data(), at);
            at = std::min(at, walkedErrorOffset(before, capacity, depth));
        }
        return fail(error, path_, at == std::string_view::npos ? 0 : lineAtOffset(at),
                    std::string("malformed JSON: ") + simdjson::error_message(code));
    }

    Node member(Node parent, std::string_view key) { return add(Step{parent, true, key, 0}); }
    Node item(Node parent, std::size_t index) { return add(Step{parent, false, {}, index}); }

    // The line an element starts on, found by walking its path through the text again; 0 if
    // it cannot be.
    int64_t lineOf(Node node) const {
        std::vector<Node> chain;
        for (Node at = node; at != kRoot; at = nodes_[at].parent)
            chain.push_back(at);
        ondemand::parser parser;
        ondemand::document document;
        ondemand::value value;
        if (parser.iterate(text_).get(document) || document.get_value().get(value))
            return 0;
        for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
            const Step& to = nodes_[*step];
            if (to.isKey) {
                if (value.find_field(to.key).get(value))
                    return 0;
                continue;
            }
            ondemand::array array;
            if (value.get_array().get(array))
                return 0;
            std::size_t index = 0;
            bool found = false;
            for (auto element : array) {
                if (index++ == to.index) {
                    found = !element.get(value);
                    break;
                }
            }
            if (!found)
                return 0;
        }
        const std::string_view token = value.raw_json_token();
        return lineAtOffset(static_cast<std::size_t>(token.data() - text_.data()));
    }

private:
    struct Step {
        Node parent = kRoot;
        bool isKey = false;
        std::string_view key;  // A literal of the reader's, or a text of the DOM
        std::size_t index = 0;
    };

    Node add(const Step& step) {
        nodes_.push_back(step);
        return static_cast<Node>(nodes_.size() - 1);
    }

    int64_t lineAtOffset(std::size_t offset) const {
        const std::size_t end = std::min(offset, text_.size());
        return 1 + std::count(text_.data(), text_.data() + end, '\n');
    }

    std::string path_;
    simdjson::padded_string text_;
    dom::parser parser_;
    dom::element root_;
    std::vector<Step> nodes_{Step{}};
};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Members
//-----------------------------------------------------------------------------
// Every member is looked up by name, so that an error can say whose member it is ("a chunk's
// "x""), and where: the line of the value, or of its object when it is missing.

namespace {

// Lines are carried as places until an error needs them (see TiledLines): place k + 1 is node
// k of its file.
int64_t lineToken(JsonFile::Node node) {
    return int64_t(node) + 1;
}

// An object of the file, with what errors call it ("a layer") and its path.
struct Element {
    JsonFile* file = nullptr;
    dom::object object;
    const char* owner = "";
    JsonFile::Node node = JsonFile::kRoot;

    int64_t line() const { return file->lineOf(node); }
    bool fail(TiledError* error, std::string text) const {
        return ::fail(error, file->path(), line(), std::move(text));
    }
};

// What an error shows of a value: the value itself when it is short, else its kind.
std::string shown(dom::element value) {
    switch (value.type()) {
        case dom::element_type::ARRAY:
            return "an array";
        case dom::element_type::OBJECT:
            return "an object";
        default:
            break;
    }
    std::string text = simdjson::minify(value);
    if (text.size() > 40)
        text = text.substr(0, 36) + "...";
    return text;
}

// The object that owner names "a layer" calls itself "a layer's".
std::string whose(const Element& element, std::string_view key) {
    return std::string(element.owner) + "'s \"" + std::string(key) + "\"";
}

// A member as it is found: there or not, and its path, made only when a line is wanted (most
// members are never blamed, and a path a member would cost as much as the member).
struct Member {
    bool present = false;
    dom::element value;
    JsonFile* file = nullptr;
    JsonFile::Node parent = JsonFile::kRoot;
    std::string_view key;

    JsonFile::Node node() const { return file->member(parent, key); }
};

Member member(const Element& element, std::string_view key) {
    Member out;
    out.present = !element.object.at_key(key).get(out.value);
    out.file = element.file;
    out.parent = element.node;
    out.key = key;
    return out;
}

bool wrongType(const Element& element, std::string_view key, const Member& found,
               const std::string& expected, TiledError* error) {
    return fail(error, element.file->path(), element.file->lineOf(found.node()),
                whose(element, key) + " is " + shown(found.value) + ", not " + expected);
}

bool missing(const Element& element, std::string_view key, TiledError* error) {
    return element.fail(error,
                        std::string(element.owner) + " has no \"" + std::string(key) + "\" member");
}

// A whole number, as Tiled writes it (or with a zero fraction, as other tools may).
bool wholeNumber(dom::element value, int64_t* out) {
    if (!value.get_int64().get(*out))
        return true;
    double real;
    if (value.get_double().get(real) || !(real >= -9.2e18 && real <= 9.2e18) ||
        real != static_cast<double>(static_cast<int64_t>(real))) {
        return false;
    }
    *out = static_cast<int64_t>(real);
    return true;
}

// An integer member that lies in [lo, hi]; fallback when it is not there (unless kTiledRequired).
bool intMember(const Element& element, std::string_view key, int64_t fallback, int64_t lo,
               int64_t hi, int64_t* out, TiledError* error) {
    const Member found = member(element, key);
    if (!found.present) {
        if (fallback == kTiledRequired)
            return missing(element, key, error);
        *out = fallback;
        return true;
    }
    int64_t value;
    if (!wholeNumber(found.value, &value) || value < lo || value > hi) {
        return wrongType(element, key, found,
                         "a number from " + std::to_string(lo) + " to " + std::to_string(hi),
                         error);
    }
    *out = value;
    return true;
}

// A text member; empty when it is not there.
bool textMember(const Element& element, std::string_view key, std::string_view* out,
                TiledError* error) {
    const Member found = member(element, key);
    *out = {};
    if (found.present && found.value.get_string().get(*out))
        return wrongType(element, key, found, "a text", error);
    return true;
}

// true or false; Tiled before 1.0 wrote 1 and 0.
bool boolMember(const Element& element, std::string_view key, bool fallback, bool* out,
                TiledError* error) {
    const Member found = member(element, key);
    *out = fallback;
    if (!found.present || !found.value.get_bool().get(*out))
        return true;
    int64_t number;
    if (!found.value.get_int64().get(number) && (number == 0 || number == 1)) {
        *out = number == 1;
        return true;
    }
    return wrongType(element, key, found, "true or false", error);
}

// An object or array member; absent is not an error (present says whether it is there).
template <typename T>
bool containerMember(const Element& element, std::string_view key, const char* kind, T* out,
                     Member* found, TiledError* error) {
    *found = member(element, key);
    if (found->present && found->value.get(*out))
        return wrongType(element, key, *found, kind, error);
    return true;
}

// An item of an array that must be an object.
bool objectItem(const Element& parent, JsonFile::Node arrayNode, std::size_t index,
                dom::element value, const char* owner, Element* out, TiledError* error) {
    out->file = parent.file;
    out->owner = owner;
    out->node = parent.file->item(arrayNode, index);
    if (value.get_object().get(out->object)) {
        return out->fail(error, std::string(owner) + " is " + shown(value) + ", not an object");
    }
    return true;
}

// A property's value as the TMX would hold it: texts as they are, numbers in decimal, booleans
// as true and false, null as nothing. False for an array or an object.
bool propertyText(dom::element value, std::string* out) {
    std::string_view text;
    bool flag;
    out->clear();
    if (!value.get_string().get(text)) {
        *out = std::string(text);
    } else if (!value.get_bool().get(flag)) {
        *out = flag ? "true" : "false";
    } else if (value.is_number()) {
        *out = simdjson::minify(value);
    } else if (!value.is_null()) {
        return false;
    }
    return true;
}

constexpr const char* kPropertyValue = "a text, a number, true or false";

// The properties of an element: Tiled's array of {"name", "type", "value"}, or the object of
// names and values that Tiled wrote before 1.2. Calls each(name, value, node) in order, node
// being the property's path.
template <typename Each>
bool forEachProperty(const Element& element, TiledError* error, Each each) {
    const Member found = member(element, "properties");
    if (!found.present)
        return true;
    dom::object byName;
    if (!found.value.get(byName)) {
        const Element owner{element.file, byName, "a property", found.node()};
        for (const dom::key_value_pair field : byName) {
            const Member value{true, field.value, element.file, owner.node, field.key};
            std::string text;
            if (!propertyText(field.value, &text))
                return wrongType(owner, field.key, value, kPropertyValue, error);
            if (!each(field.key, std::move(text), value.node()))
                return false;
        }
        return true;
    }
    dom::array list;
    if (found.value.get(list))
        return wrongType(element, "properties", found, "an array", error);
    const JsonFile::Node listNode = found.node();
    std::size_t index = 0;
    for (const dom::element item : list) {
        Element property;
        if (!objectItem(element, listNode, index++, item, "a property", &property, error))
            return false;
        const Member name = member(property, "name");
        const Member value = member(property, "value");
        std::string_view key;
        std::string text;
        if (!name.present)
            return missing(property, "name", error);
        if (name.value.get_string().get(key))
            return wrongType(property, "name", name, "a text", error);
        if (value.present && !propertyText(value.value, &text))
            return wrongType(property, "value", value, kPropertyValue, error);
        if (!each(key, std::move(text), property.node))
            return false;
    }
    return true;
}

}  // namespace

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
// Every tile's dravel name is worked out once, when its tileset is read; cells then only look
// their gid up. A TiledName's line is its tile's path in its file (see lineToken).

namespace {

// The tile's name: its "dravel" property, else its image's stem, else its class (Tiled 1.9
// writes "class", 1.8 "type"). None of these: unnamed.
bool nameOfTile(const Element& tile, TiledName* out, TiledError* error) {
    bool named = false;
    const bool read =
        forEachProperty(tile, error, [&](std::string_view name, std::string value, JsonFile::Node) {
            if (name == "dravel" && !named) {
                out->name = DUnescapeTmxText(value);
                named = true;
            }
            return true;
        });
    if (!read || named)
        return read;
    std::string_view text;
    if (!textMember(tile, "image", &text, error))
        return false;
    if (!text.empty()) {
        out->name = DTiledImageName(text);
        return true;
    }
    for (const char* key : {"type", "class"}) {
        if (!textMember(tile, key, &text, error))
            return false;
        if (!text.empty()) {
            out->name = DUnescapeTmxText(text);
            return true;
        }
    }
    out->unnamed = true;
    return true;
}

// How many tiles a single-image tileset holds (see DTiledAtlasTileCount).
bool readAtlasCount(const Element& tileset, std::string_view image, const TiledReadOptions& options,
                    int64_t* count, TiledError* error) {
    TiledAtlas atlas;
    atlas.tilesetPath = tileset.file->path();
    atlas.image = image;
    if (!intMember(tileset, "tilecount", -1, 0, kTiledGidMask, &atlas.stated, error))
        return false;
    const std::pair<const char*, int64_t*> sizes[] = {
        {"imagewidth", &atlas.imageWidth}, {"imageheight", &atlas.imageHeight},
        {"tilewidth", &atlas.tileWidth},   {"tileheight", &atlas.tileHeight},
        {"margin", &atlas.margin},         {"spacing", &atlas.spacing}};
    for (const auto& [key, value] : sizes) {
        if (!intMember(tileset, key, 0, 0, kTiledMaxSide, value, error))
            return false;
    }
    *count = DTiledAtlasTileCount(atlas, options);
    return true;
}

bool readTilesetContent(const Element& tileset, const TiledReadOptions& options,
                        TiledTilesetTiles* out, std::vector<TiledName>* names, TiledError* error) {
    std::string_view name, image;
    if (!textMember(tileset, "name", &name, error) ||
        !textMember(tileset, "image", &image, error)) {
        return false;
    }
    out->name = std::string(name);
    if (!image.empty() && !readAtlasCount(tileset, image, options, &out->atlasCount, error))
        return false;
    dom::array tiles;
    Member found;
    if (!containerMember(tileset, "tiles", "an array", &tiles, &found, error))
        return false;
    if (!found.present)
        return true;
    const JsonFile::Node listNode = found.node();
    std::size_t index = 0;
    for (const dom::element item : tiles) {
        Element tile;
        int64_t id;
        if (!objectItem(tileset, listNode, index++, item, "a tile", &tile, error) ||
            !intMember(tile, "id", kTiledRequired, 0, kTiledGidMask, &id, error)) {
            return false;
        }
        TiledName entry;
        entry.path = tileset.file->path();
        entry.line = lineToken(tile.node);
        entry.lines = tileset.file;
        if (!nameOfTile(tile, &entry, error))
            return false;
        out->entries[static_cast<uint32_t>(id)] = static_cast<int32_t>(names->size());
        names->push_back(std::move(entry));
    }
    return true;
}

bool readJsonTileset(JsonFile* file, const char* data, std::size_t size,
                     const TiledReadOptions& options, std::vector<TiledName>* names,
                     TiledTilesetTiles* tiles, TiledError* error) {
    if (!file->parse(data, size, error))
        return false;
    Element root{file, {}, "the tileset", JsonFile::kRoot};
    if (file->root().get_object().get(root.object))
        return root.fail(error, "not a Tiled JSON tileset: the file is not an object");
    std::string_view type;
    if (!textMember(root, "type", &type, error))
        return false;
    if (!type.empty() && type != "tileset") {
        return root.fail(error,
                         "not a Tiled JSON tileset: its type is \"" + std::string(type) + "\"");
    }
    return readTilesetContent(root, options, tiles, names, error);
}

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
            auto tiles = std::make_shared<TiledTilesetTiles>();
            if (!readTilesetContent(node, options, tiles.get(), names, error))
                return false;
            tileset.tiles = std::move(tiles);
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

// The tile layers Tiled shows, bottom first: hidden layers and those in hidden groups are left
// out, as are object and image layers. Depth first without recursion, as groups may nest as
// deep as the file is long.
bool collectLayers(const Element& map, std::vector<Element>* layers, TiledError* error) {
    struct Open {
        dom::array::iterator next, end;
        JsonFile::Node node;  // Of the array
        std::size_t index = 0;
        const Element* owner;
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
        if (!objectItem(*at.owner, at.node, at.index++, item, "a layer", &layer, error) ||
            !textMember(layer, "type", &type, error) ||
            !boolMember(layer, "visible", true, &visible, error)) {
            return false;
        }
        if (type.empty())
            return missing(layer, "type", error);
        if (!visible)
            continue;
        if (type == "tilelayer") {
            layers->push_back(layer);
        } else if (type == "group") {
            dom::array members;
            Member inside;
            if (!containerMember(layer, "layers", "an array", &members, &inside, error))
                return false;
            if (inside.present) {
                groups.push_back(std::make_unique<Element>(layer));
                open.push_back(
                    Open{members.begin(), members.end(), inside.node(), 0, groups.back().get()});
            }
        }
    }
    return true;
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
        !readLayers(root, options.maxCells, &tiled, error)) {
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

TiledJsonTileset DTiledJsonIsTileset(const char* data, std::size_t size) {
    dom::parser parser;
    dom::element root;
    const std::string_view json = jsonText(data, size);
    const simdjson::error_code code =
        parser.parse(simdjson::padded_string(json.data(), json.size())).get(root);
    if (code == simdjson::MEMALLOC)
        throw std::bad_alloc();
    if (code != simdjson::SUCCESS)
        return TiledJsonTileset::NotJson;
    dom::object object;
    if (root.get_object().get(object))
        return TiledJsonTileset::OtherJson;
    std::string_view type;
    bool named = false, wide = false, high = false;
    for (const dom::key_value_pair field : object) {
        if (field.key == "type")  // The last one counts, as Tiled (Qt) keeps it
            type = field.value.is_string() ? std::string_view(field.value) : std::string_view();
        named = named || field.key == "name";
        wide = wide || field.key == "tilewidth";
        high = high || field.key == "tileheight";
    }
    return type == "tileset" || (named && wide && high) ? TiledJsonTileset::Tileset
                                                        : TiledJsonTileset::OtherJson;
}

bool DReadTiledJsonTileset(const char* data, std::size_t size, const std::string& path,
                           std::vector<TiledName>* names, TiledTilesetTiles* tiles,
                           TiledError* error, const TiledReadOptions& options) {
    // Kept with the tiles: their names' lines are places in it (see TiledLines).
    auto file = std::make_shared<JsonFile>(path);
    if (!readJsonTileset(file.get(), data, size, options, names, tiles, error))
        return false;
    tiles->lines = std::move(file);
    return true;
}

bool DReadTiledJson(const char* data, std::size_t size, const TiledReadOptions& options, Map* map,
                    TileTable* tiles, std::vector<std::string>* warnings, TiledError* error) {
    JsonFile file(options.path);
    return readMap(&file, data, size, options, map, tiles, warnings, error);
}

bool DLoadTiledJsonFile(const TiledReadOptions& options, Map* map, TileTable* tiles,
                        std::vector<std::string>* warnings, TiledError* error) {
    FileBytes bytes;
    std::string reason;
    if (DReadWholeFile(options.path, &bytes, &reason) != ReadOutcome::Complete)
        return fail(error, options.path, 0, "cannot read: " + reason);
    return DReadTiledJson(bytes.data.get(), bytes.size, options, map, tiles, warnings, error);
}
