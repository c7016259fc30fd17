// Tiled's JSON files as the JSON tileset reader and the JSON map reader (json_reader.cpp) read
// them: a parsed document whose elements keep their paths for the lines of errors, its members
// read by name with the messages the readers share, and the reading of a tileset object into a
// TiledTilesetRecord, of a .tsj or .json file or inline in a map. No SDL.
//
// The file is validated and parsed whole with simdjson's DOM, which reads members in any order
// (Tiled sorts them: a group's "layers" come before its "visible") and nests without recursion.
// The DOM keeps no offsets, so an element's line is found only when an error names it: every
// element the reader may blame has a path in its file, and the path is walked again with the
// on-demand API, whose values point into the text.
#pragma once

#include <simdjson.h>

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int32_t, int64_t
#include <string>
#include <string_view>
#include <vector>

#include "tiled_tileset.h"

// What Tiled's own test makes of a tileset file named .json: a JSON object with "type":
// "tileset" (the last "type" member, as Tiled keeps it), or with "name", "tilewidth" and
// "tileheight" members, is a JSON tileset; other JSON is not a tileset; a text that is not JSON
// Tiled reads as TSX.
enum class TiledJsonTileset { Tileset, OtherJson, NotJson };
TiledJsonTileset DTiledJsonIsTileset(const char* data, std::size_t size);

// Reads a JSON tileset text from path into record, as DReadTsx reads a TSX; the record keeps
// the file for the lines of its tiles, and its texts view it. lineBytes as JsonFile's. Returns
// false with the error filled in when it cannot.
bool DReadTiledJsonTileset(const char* data, std::size_t size, const std::string& path,
                           TiledTilesetRecord* record, TiledError* error,
                           int64_t* lineBytes = nullptr);

// The pieces the two JSON readers share.
namespace tiledjson {

namespace dom = simdjson::dom;

bool fail(TiledError* error, const std::string& path, int64_t line, std::string text);

// A JSON file the map is read from (the map's, or an external tileset's): its text, its DOM,
// and the paths of the elements the reader may blame, for their lines.
class JsonFile final : public TiledLines {
public:
    using Node = int32_t;  // An element's path; 0 is the root
    static constexpr Node kRoot = 0;

    // lineBytes, when set, adds the bytes counted through to find lines.
    explicit JsonFile(std::string path, int64_t* lineBytes = nullptr)
        : path_(std::move(path)), lineBytes_(lineBytes) {}

    // The line of a place (see lineToken).
    int64_t line(int64_t place) const override {
        return place > 0 ? lineOf(static_cast<Node>(place - 1)) : 0;
    }

    const std::string& path() const { return path_; }
    dom::element root() const { return root_; }

    // Validates and parses the text. Throws std::bad_alloc when memory runs out.
    bool parse(const char* data, std::size_t size, TiledError* error);

    Node member(Node parent, std::string_view key) { return add(Step{parent, true, key, 0}); }
    Node item(Node parent, std::size_t index) { return add(Step{parent, false, {}, index}); }

    // The line an element starts on, found by walking its path through the text again; 0 if
    // it cannot be.
    int64_t lineOf(Node node) const;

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

    int64_t lineAtOffset(std::size_t offset) const;

    std::string path_;
    simdjson::padded_string text_;
    dom::parser parser_;
    dom::element root_;
    std::vector<Step> nodes_{Step{}};
    int64_t* lineBytes_ = nullptr;
};

// Lines are carried as places until an error needs them (see TiledLines): place k + 1 is node
// k of its file.
inline int64_t lineToken(JsonFile::Node node) {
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
        return tiledjson::fail(error, file->path(), line(), std::move(text));
    }
};

// What an error shows of a value: the value itself when it is short, else its kind.
std::string shown(dom::element value);

// The object that owner names "a layer" calls itself "a layer's".
std::string whose(const Element& element, std::string_view key);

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

Member member(const Element& element, std::string_view key);
bool wrongType(const Element& element, std::string_view key, const Member& found,
               const std::string& expected, TiledError* error);  // "X's "key" is V, not E"
bool missing(const Element& element, std::string_view key,
             TiledError* error);  // "X has no "key" member"

// An integer member that lies in [lo, hi]; fallback when it is not there (unless kTiledRequired).
bool intMember(const Element& element, std::string_view key, int64_t fallback, int64_t lo,
               int64_t hi, int64_t* out, TiledError* error);

// A text member; empty when it is not there.
bool textMember(const Element& element, std::string_view key, std::string_view* out,
                TiledError* error);

// true or false; Tiled before 1.0 wrote 1 and 0.
bool boolMember(const Element& element, std::string_view key, bool fallback, bool* out,
                TiledError* error);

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
                dom::element value, const char* owner, Element* out, TiledError* error);

// A property's value as the TMX would hold it: texts as they are, numbers in decimal, booleans
// as true and false, null as nothing. False for an array or an object.
bool propertyText(dom::element value, std::string* out);

inline constexpr const char* kPropertyValue = "a text, a number, true or false";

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

// A tileset object (a tileset file's root, or one inline in a map) into record.
bool readTileset(const Element& tileset, TiledTilesetRecord* record, TiledError* error);

}  // namespace tiledjson
