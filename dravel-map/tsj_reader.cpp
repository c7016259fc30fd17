#include "tsj_reader.h"

#include <algorithm>  // Required for: std::count, std::min, std::max
#include <memory>
#include <new>  // Required for: std::bad_alloc

#include "tmx_format.h"

namespace ondemand = simdjson::ondemand;

namespace tiledjson {

bool fail(TiledError* error, const std::string& path, int64_t line, std::string text) {
    return DTiledFail(error, path, line, std::move(text));
}

namespace {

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

}  // namespace

bool JsonFile::parse(const char* data, std::size_t size, TiledError* error) {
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

int64_t JsonFile::lineOf(Node node) const {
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

int64_t JsonFile::lineAtOffset(std::size_t offset) const {
    const std::size_t end = std::min(offset, text_.size());
    if (lineBytes_)
        *lineBytes_ += static_cast<int64_t>(end);
    return 1 + std::count(text_.data(), text_.data() + end, '\n');
}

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

namespace {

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

}  // namespace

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

namespace {

// What may name a tile (see DTiledTileName). Its members are read as far as its
// naming goes, so that one that does not name it is not refused for its type.
bool tileOf(const Element& tile, uint32_t id, TiledTile* out, TiledError* error) {
    out->id = id;
    out->line = lineToken(tile.node);
    const bool read =
        forEachProperty(tile, error, [&](std::string_view name, std::string value, JsonFile::Node) {
            if (name == "dravel" && !out->hasDravel) {
                out->dravel = std::move(value);
                out->hasDravel = true;
            }
            return true;
        });
    if (!read || !textMember(tile, "image", &out->image, error))
        return false;
    // Sizes only tell the grid of the images (see TiledName): one that is not a number is none.
    const Member width = member(tile, "imagewidth"), height = member(tile, "imageheight");
    if (width.present && height.present &&
        (width.value.get_int64().get(out->imageWidth) ||
         height.value.get_int64().get(out->imageHeight))) {
        out->imageWidth = out->imageHeight = 0;
    }
    if (out->hasDravel || !out->image.empty())
        return true;
    return textMember(tile, "type", &out->type, error) &&
           (!out->type.empty() || textMember(tile, "class", &out->tileClass, error));
}

// The atlas of a single-image tileset (see DTiledAtlasTileCount).
bool readAtlas(const Element& tileset, std::string_view image, TiledAtlas* atlas,
               TiledError* error) {
    atlas->tilesetPath = tileset.file->path();
    atlas->image = image;
    if (!intMember(tileset, "tilecount", -1, 0, kTiledGidMask, &atlas->stated, error))
        return false;
    const std::pair<const char*, int64_t*> sizes[] = {
        {"imagewidth", &atlas->imageWidth}, {"imageheight", &atlas->imageHeight},
        {"tilewidth", &atlas->tileWidth},   {"tileheight", &atlas->tileHeight},
        {"margin", &atlas->margin},         {"spacing", &atlas->spacing}};
    for (const auto& [key, value] : sizes) {
        if (!intMember(tileset, key, 0, 0, kTiledMaxSide, value, error))
            return false;
    }
    return true;
}

}  // namespace

bool readTileset(const Element& tileset, TiledTilesetRecord* record, TiledError* error) {
    std::string_view name, image;
    if (!textMember(tileset, "name", &name, error) ||
        !textMember(tileset, "image", &image, error)) {
        return false;
    }
    record->path = tileset.file->path();
    record->lines = tileset.file;
    record->name = std::string(name);
    record->hasImage = !image.empty();
    if (record->hasImage && !readAtlas(tileset, image, &record->atlas, error))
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
        record->tiles.emplace_back();
        if (!tileOf(tile, static_cast<uint32_t>(id), &record->tiles.back(), error))
            return false;
    }
    return true;
}
}  // namespace tiledjson

TiledJsonTileset DTiledJsonIsTileset(const char* data, std::size_t size) {
    using namespace tiledjson;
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
                           TiledTilesetRecord* record, TiledError* error, int64_t* lineBytes) {
    using namespace tiledjson;
    // Kept with the tiles: their names' lines are places in it (see TiledLines).
    auto file = std::make_shared<JsonFile>(path, lineBytes);
    if (!file->parse(data, size, error))
        return false;
    Element root{file.get(), {}, "the tileset", JsonFile::kRoot};
    if (file->root().get_object().get(root.object))
        return root.fail(error, "not a Tiled JSON tileset: the file is not an object");
    std::string_view type;
    if (!textMember(root, "type", &type, error))
        return false;
    if (!type.empty() && type != "tileset") {
        return root.fail(error,
                         "not a Tiled JSON tileset: its type is \"" + std::string(type) + "\"");
    }
    if (!readTileset(root, record, error))
        return false;
    record->keep = std::move(file);
    return true;
}
