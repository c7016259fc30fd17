// New maps: a room of walls around a floor, and the values a new map refuses. The rules of
// `dravel-map new` and of the editor's "New map" window, written once. No renderer needed.
#pragma once

#include <cstdint>  // Required for: int32_t
#include <string>
#include <string_view>

#include "map.h"

// ---- The room ----
struct RoomOptions {
    int32_t width = 1;
    int32_t height = 1;
    std::string name;
    std::string author = "dravel";
    std::string version = "1";
    int32_t scaleX = 1;
    int32_t scaleY = 1;
};
// WALL on the border, FLOOR inside. Throws std::bad_alloc when the room does not fit in memory.
Map DMakeRoom(const RoomOptions& options);
// "a room of SIZE does not fit in memory": why a room DMakeRoom could not make is refused.
std::string DRoomTooLarge(const std::string& size);

// ---- What a new map refuses ----
// Why a text cannot be a new map's value: DMapValueProblem's reason, or a CR, which check calls
// a broken line end; "" for a text it takes.
std::string DValueProblem(std::string_view text);
// Reads "AxB" with A and B decimal numbers from 1 to INT32_MAX (DParseExactPair without signs);
// false for anything else.
bool DParsePositivePair(const std::string& text, int32_t* first, int32_t* second);
// "'TEXT' is not two whole numbers from 1 to 2147483647 as AxB", or "" for a text
// DParsePositivePair takes.
std::string DPositivePairProblem(const std::string& text);

// A new map's values as a user types them, each a text.
enum class RoomField { Size, Scale, Name, Author, Version };
struct RoomTexts {
    std::string size;   // WIDTHxHEIGHT
    std::string scale;  // SXxSY
    std::string name;
    std::string author;
    std::string version;
};
const char* DRoomFieldName(RoomField field);  // "size", "scale", "name", "author", "version"
struct RoomProblem {
    RoomField field = RoomField::Size;
    std::string reason;  // Empty: no problem
};
// The first value of texts, in field order, that a new map refuses, with its reason
// (DPositivePairProblem's or DValueProblem's); with none, an empty reason and *room filled in.
RoomProblem DRoomFromTexts(const RoomTexts& texts, RoomOptions* room);
// The same for new properties of map: a value left as map has it (its size "0x0" too) is taken
// as it is, never refused.
RoomProblem DPropertiesFromTexts(const RoomTexts& texts, const Map& map, RoomOptions* room);
