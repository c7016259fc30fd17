// The map record, its line-oriented text format, and where its tiles go on the grid.
//
// Nothing here needs a window, a renderer or SDL: the reader and the writer log through DLog
// (log.h), so tools and tests use them without a display. Drawing a map with the textures is
// mapDraw.h's.
#pragma once

#include <algorithm>  // Required for: std::min, std::max
#include <cstddef>    // Required for: std::size_t
#include <cstdint>    // Required for: int32_t, int64_t
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file.h"

// A map: a row-major sequence of named tiles and a few descriptive fields.
struct Map {
    std::string name;                // "MAPNAME"
    std::string version;             // "MAPVERS"
    std::string author;              // "MAPAUTH"
    int32_t width = 0;               // "MAPSIZE" first number: tiles per row when drawing
    int32_t height = 0;              // "MAPSIZE" second number: stored and written back, not drawn
    int32_t scaleX = 0;              // "MAPSCAL" first number: the game's horizontal render scale
    int32_t scaleY = 0;              // "MAPSCAL" second number: the game's vertical render scale
    std::vector<std::string> tiles;  // "TILE" values in file order; tile k is cell k
    std::vector<std::string> enemies;  // "ENEMY" values in file order

    bool operator==(const Map& other) const;
    bool operator!=(const Map& other) const { return !(*this == other); }
};
std::size_t DMapMemoryBytes(const Map& map);  // Estimated bytes a map holds, its record included

// ---- The format's rules (no renderer needed) ----
// A map file is lines "KEY VALUE": the key ends at the first space, the value at the next
// space or the line's end (a line feed); what follows the value is dropped.
enum class MapKey { Unknown, Name, Version, Author, Size, Scale, Map, Tile, Enemies, Enemy, End };
struct MapKeyEntry {
    std::string_view text;
    MapKey key;
    bool takesValue;  // false for the bare markers MAP, ENEMYS and ENDMAP
};
inline constexpr MapKeyEntry kMapKeys[] = {
    {"MAPNAME", MapKey::Name, true},   {"MAPVERS", MapKey::Version, true},
    {"MAPAUTH", MapKey::Author, true}, {"MAPSIZE", MapKey::Size, true},
    {"MAPSCAL", MapKey::Scale, true},  {"MAP", MapKey::Map, false},
    {"TILE", MapKey::Tile, true},      {"ENEMYS", MapKey::Enemies, false},
    {"ENEMY", MapKey::Enemy, true},    {"ENDMAP", MapKey::End, false},
};
MapKey DMapKey(std::string_view key);  // Unknown for a key not in kMapKeys
bool DMapKeyTakesValue(MapKey key);    // false for Unknown too

// Why text cannot be a map file's value (it would read back differently), or "": a space ends
// a value and a line feed a line. Anything else, a CR included, reads back as it was written.
std::string_view DMapValueProblem(std::string_view text);
inline bool DMapStorable(std::string_view text) {
    return DMapValueProblem(text).empty();
}

// The "AxB" of MAPSIZE and MAPSCAL as the reader takes it: the first two pieces between "x"s,
// each read as std::stoi would (leading white space, a sign, digits, anything after them
// ignored) within 32 bits. false, with first and second unchanged, for anything else.
bool DParseMapPair(std::string_view value, int32_t* first, int32_t* second);
// Exactly "AxB" as the writer writes it: A and B plain decimal 32-bit numbers, each with an
// optional minus sign, and nothing else. false, with first and second unchanged, otherwise.
bool DParseExactPair(std::string_view text, int32_t* first, int32_t* second);
// One number as the writer writes it: plain decimal with an optional minus sign, nothing else,
// within 32 bits. false, with out unchanged, otherwise.
bool DParseExactInt32(std::string_view text, int32_t* out);

// The two names the game draws, with textures 0 and 1; any other name is drawn as nothing.
inline constexpr std::string_view kWallTile = "WALL";
inline constexpr std::string_view kFloorTile = "FLOOR";
enum class TileKind { Other, Wall, Floor };
inline TileKind DTileKind(std::string_view name) {
    if (name == kWallTile)
        return TileKind::Wall;
    if (name == kFloorTile)
        return TileKind::Floor;
    return TileKind::Other;
}

// A map's tiles held compactly, for maps too large to hold as a list of strings with ease:
// each name once, and one index per tile.
struct TileTable {
    std::vector<std::string> names;
    std::vector<int32_t> ids;  // Per tile, an index into names
    std::string_view operator[](std::size_t k) const { return names[ids[k]]; }
    std::size_t size() const { return ids.size(); }
};
// Builds a table from tiles given one by one.
class TileTableBuilder {
public:
    TileTableBuilder();               // Names 0, 1 and 2 are "", "WALL" and "FLOOR"
    void add(std::string_view name);  // Appends a tile
    void reserve(std::size_t tiles);  // Room for that many, backed as they come
    TileTable take() { return std::move(table_); }

private:
    TileTable table_;
    std::unordered_map<std::string, int32_t> others_;  // Names other than the first three
};
TileTable DTileTable(const std::vector<std::string>& tiles);

// ---- Text and files (no renderer needed) ----
std::vector<std::string> split(std::string text,
                               std::string delimiter);  // Pieces between delimiters

// ---- Reading (no renderer needed) ----
// One line of a map file, taken apart as the reader takes it.
struct MapLine {
    int64_t number = 0;     // From 1
    std::string_view text;  // Without its line feed
    std::string_view key;   // Up to the first space; the whole line where there is none
    MapKey kind = MapKey::Unknown;
    bool spaced = false;     // A space follows the key
    std::string_view rest;   // What follows that space: the value and anything after it
    std::string_view value;  // rest up to its first space
    bool malformed = false;  // Ignored: a key without its value, or a size or scale that is not
                             // two numbers
};

// What the reader tells of the lines it reads, beside the fields it stores.
class MapReadHandler {
public:
    virtual void tile(std::string_view name) = 0;  // Each tile's name, in file order
    virtual void malformed(const MapLine&) {}      // Each line ignored as malformed (also logged)
    // With wantsLines, every line, after tile() or malformed() for it; with skipsPlainTiles
    // too, every line but the plain tile lines ("TILE WALL" or "TILE FLOOR", nothing more),
    // which are nearly all of a map.
    virtual void line(const MapLine&) {}
    bool wantsLines = false;
    bool skipsPlainTiles = false;

protected:
    ~MapReadHandler() = default;
};

// The map reader: reads the lines of a map file's bytes, the fields into fields (fields->tiles
// is not touched) and each tile and each malformed line to handler. Lines are numbered on from
// lineNumber; returns the number of the last one. Throws std::bad_alloc when memory runs out.
int64_t DReadMapLines(const char* data, std::size_t size, Map* fields, MapReadHandler& handler,
                      int64_t lineNumber = 0);
// The same for the map file at path, read in pieces of about a megabyte, never whole (a line
// longer than a piece comes whole); fields starts empty. Complete, or the reason why not as
// with DReadWholeFile: after a read error part way (Partial) the lines before it are read.
ReadOutcome DReadMapFile(const std::string& path, Map* fields, MapReadHandler& handler,
                         std::string* reason);

// The game's reader: a map from the bytes of a map file, each malformed line it ignores logged.
// Throws std::bad_alloc only when memory runs out.
Map DLoadMapFromMemory(const char* data, std::size_t size);
// Reads a map file; an unreadable file gives the empty map, a read error part way the lines
// before it. readError, when given, receives the reason if the file could not be read whole
// ("not a regular file", "Cannot allocate memory" or the system's) and is cleared otherwise.
Map DLoadMapFromFile(std::string path, std::string* readError = nullptr);

// ---- Writing (no renderer needed) ----
// The tiles the writer takes: the record's own list, or a table.
class MapTiles {
public:
    MapTiles(const std::vector<std::string>& list) : list_(&list) {}  // NOLINT: implicit
    MapTiles(const TileTable& table) : table_(&table) {}              // NOLINT: implicit
    const std::vector<std::string>* list() const { return list_; }    // Or nullptr, and
    const TileTable* table() const { return table_; }                 // this is the table

private:
    const std::vector<std::string>* list_ = nullptr;
    const TileTable* table_ = nullptr;
};
// The map writer: the file text of fields (fields.tiles is not looked at) with these tiles,
// written to out in pieces; false once a write failed. DMapTextSize is its exact length.
bool DWriteMap(const Map& fields, const MapTiles& tiles, ByteSink* out);
std::size_t DMapTextSize(const Map& fields, const MapTiles& tiles);
// Writes the map to path, replacing the file completely or not at all (see FileReplacement).
// Returns false, with the reason in error when given, if the file was not written.
bool DSaveMapToFile(const Map* map, std::string path, std::string* error = nullptr);
// The same for fields with these tiles, log lines included.
bool DSaveMapToFile(const Map& fields, const MapTiles& tiles, const std::string& path,
                    std::string* error = nullptr);

// ---- Where tiles go (no renderer needed) ----
struct MapCell {
    int64_t column = 0;
    int64_t row = 0;
};
MapCell DMapTileCell(int32_t width, int64_t k);  // The cell tile k is drawn in
// The grid the tiles of a map cover, from cell (0, 0): columns (1 for a width of 0 or below)
// and rows (the empty row 0 included for such a width; 0 rows for no tiles).
MapCell DMapExtent(int32_t width, int64_t tileCount);
// Calls visit(k, column, row) for each tile k whose cell lies in the columns [colFirst, colEnd)
// and the rows [rowFirst, rowEnd) (none below 0), in row-major order: what a culled drawing
// walks, in whatever units it draws.
template <class Visit>
void DForEachTileIn(const Map& map, int64_t colFirst, int64_t colEnd, int64_t rowFirst,
                    int64_t rowEnd, Visit&& visit);

template <class Visit>
void DForEachTileIn(const Map& map, int64_t colFirst, int64_t colEnd, int64_t rowFirst,
                    int64_t rowEnd, Visit&& visit) {
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    if (map.width <= 0) {  // One tile per row, starting at row 1
        if (colFirst > 0 || colEnd <= 0)
            return;
        const int64_t last = std::min(count, rowEnd - 1);
        for (int64_t k = std::max<int64_t>(0, rowFirst - 1); k < last; ++k)
            visit(k, int64_t{0}, k + 1);
        return;
    }
    const int64_t width = map.width;
    colEnd = std::min(colEnd, width);
    rowEnd = std::min(rowEnd, (count + width - 1) / width);
    for (int64_t r = rowFirst; r < rowEnd; ++r) {
        const int64_t rowStart = r * width;
        const int64_t stop = std::min(colEnd, count - rowStart);
        for (int64_t c = colFirst; c < stop; ++c)
            visit(rowStart + c, c, r);
    }
}
