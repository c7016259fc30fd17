/*
 * Builds a walled room as a Map and turns typed texts into the RoomOptions that describe one.
 * Control runs from the two public FromTexts functions into one shared routine, which checks the
 * size and scale pairs first, then the three plain values, and stops at the first refusal. The
 * checks return their reason as text, with an empty string meaning accepted, so callers test the
 * reason rather than a flag. Nothing is kept between calls. DMakeRoom does not run these checks on
 * its options itself.
 */
#include "mapRoom.h"

#include <iterator>  // Required for: std::size
#include <new>       // Required for: std::bad_alloc
#include <utility>   // Required for: std::move, std::pair

Map DMakeRoom(const RoomOptions& options) {
    Map map;
    map.name = options.name;
    map.version = options.version;
    map.author = options.author;
    map.width = options.width;
    map.height = options.height;
    map.scaleX = options.scaleX;
    map.scaleY = options.scaleY;
    // Widened before multiplying: 65536 x 65536 is 2^32, which would overflow int32_t.
    const int64_t width = options.width;
    const int64_t height = options.height;
    // Up to 2^62 tiles: more than a list can be asked to hold is memory it cannot get.
    if (static_cast<uint64_t>(width * height) > map.tiles.max_size())
        throw std::bad_alloc();
    // One allocation up front, so the loop below never moves the tiles already placed.
    map.tiles.reserve(static_cast<std::size_t>(width * height));
    for (int64_t r = 0; r < height; ++r) {
        for (int64_t c = 0; c < width; ++c) {
            // Tiles go in row by row. A 4x3 room gets 10 walls and 2 floors; with a side of 1 or 2
            // every cell is border and there is no floor.
            const bool border = r == 0 || c == 0 || r == height - 1 || c == width - 1;
            map.tiles.emplace_back(border ? kWallTile : kFloorTile);
        }
    }
    return map;
}

std::string DRoomTooLarge(const std::string& size) {
    return "a room of " + size + " does not fit in memory";
}

std::string DValueProblem(std::string_view text) {
    const std::string_view problem = DMapValueProblem(text);
    if (!problem.empty())
        return std::string(problem);
    // A CR reads back, but check calls a line that ends in one broken: no new map has one.
    if (text.find('\r') != std::string_view::npos)
        return "contains a carriage return, which marks a broken line end in a map file";
    return "";
}

bool DParsePositivePair(const std::string& text, int32_t* first, int32_t* second) {
    // Parsed into locals so that *first and *second stay untouched when the text is refused.
    int32_t a;
    int32_t b;
    if (!DParseExactPair(text, &a, &b) || a < 1 || b < 1)
        return false;
    *first = a;
    *second = b;
    return true;
}

std::string DPositivePairProblem(const std::string& text) {
    int32_t a;
    int32_t b;
    if (DParsePositivePair(text, &a, &b))
        return "";
    return "'" + text + "' is not two whole numbers from 1 to 2147483647 as AxB";
}

const char* DRoomFieldName(RoomField field) {
    switch (field) {
        case RoomField::Size:
            return "size";
        case RoomField::Scale:
            return "scale";
        case RoomField::Name:
            return "name";
        case RoomField::Author:
            return "author";
        // Version shares the default, so every path returns a string.
        default:
            return "version";
    }
}

namespace {

// DRoomFromTexts, and with kept a map's properties: a text left as kept has it is taken as it
// is, unchecked.
RoomProblem roomFromTexts(const RoomTexts& texts, const Map* kept, RoomOptions* room) {
    RoomOptions made;
    struct Pair {
        RoomField field;
        const std::string* text;
        int32_t *first, *second;
        int32_t keptFirst, keptSecond;
    };
    // The order here decides which problem is reported when both pairs are bad: size before scale.
    const Pair pairs[] = {{RoomField::Size, &texts.size, &made.width, &made.height,
                           kept ? kept->width : 0, kept ? kept->height : 0},
                          {RoomField::Scale, &texts.scale, &made.scaleX, &made.scaleY,
                           kept ? kept->scaleX : 0, kept ? kept->scaleY : 0}};
    for (const Pair& pair : pairs) {
        // Compared as text, before parsing: a map of 0 by 0 matches "0x0", which
        // DParsePositivePair would refuse for being below 1.
        if (kept &&
            *pair.text == std::to_string(pair.keptFirst) + "x" + std::to_string(pair.keptSecond)) {
            *pair.first = pair.keptFirst;
            *pair.second = pair.keptSecond;
            continue;
        }
        RoomProblem problem{pair.field, DPositivePairProblem(*pair.text)};
        if (!problem.reason.empty())
            return problem;
        // The result can be ignored, since an empty reason above means this same parse succeeded.
        DParsePositivePair(*pair.text, pair.first, pair.second);
    }
    const std::pair<RoomField, const std::string*> values[] = {
        {RoomField::Name, &texts.name},
        {RoomField::Author, &texts.author},
        {RoomField::Version, &texts.version}};
    // Must stay in the order of values, as both are indexed by k. The entries are null without a
    // kept map, so the loop tests kept before dereferencing.
    const std::string* keptValues[] = {kept ? &kept->name : nullptr, kept ? &kept->author : nullptr,
                                       kept ? &kept->version : nullptr};
    for (std::size_t k = 0; k < std::size(values); ++k) {
        const auto& [field, text] = values[k];
        if (kept && *text == *keptValues[k])
            continue;
        RoomProblem problem{field, DValueProblem(*text)};
        if (!problem.reason.empty())
            return problem;
    }
    // Reached only once every text has passed, so a refusal leaves *room as the caller had it.
    made.name = texts.name;
    made.author = texts.author;
    made.version = texts.version;
    *room = std::move(made);
    return RoomProblem{};
}

}  // namespace

RoomProblem DRoomFromTexts(const RoomTexts& texts, RoomOptions* room) {
    return roomFromTexts(texts, nullptr, room);
}

RoomProblem DPropertiesFromTexts(const RoomTexts& texts, const Map& map, RoomOptions* room) {
    return roomFromTexts(texts, &map, room);
}
