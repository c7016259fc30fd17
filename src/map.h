// The map record, its line-oriented text format and the drawing of a map as a grid of tiles.
//
// The reader and the writer need no window, no renderer and no SDL initialisation: they only
// log through SDL_Log, so tools and tests use them without a display. Only the two drawing
// functions need a renderer (state.renderer) with textures 0 and 1 registered.
#pragma once

#include <cstddef>     // Required for: std::size_t
#include <cstdint>     // Required for: int32_t, int64_t
#include <functional>  // Required for: std::function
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
    void reserve(std::size_t tiles) { table_.ids.reserve(tiles); }
    TileTable take() { return std::move(table_); }

private:
    TileTable table_;
    std::unordered_map<std::string, int32_t> others_;  // Names other than the first three
};
TileTable DTileTable(const std::vector<std::string>& tiles);

// ---- Text and files (no renderer needed) ----
std::vector<std::string> split(std::string text,
                               std::string delimiter);  // Pieces between delimiters

// Told of each line the reader ignores as malformed: its number (from 1) and its text.
using MalformedLineHandler = std::function<void(int64_t lineNumber, std::string_view line)>;
// Reads a map from the bytes of a map file; logs each malformed line it ignores (and tells
// onMalformed, when given). Throws std::bad_alloc only when memory runs out.
Map DLoadMapFromMemory(const char* data, std::size_t size,
                       const MalformedLineHandler& onMalformed = {});
// Reads a map file; an unreadable file gives the empty map, a read error part way the lines
// before it. readError, when given, receives the reason if the file could not be read whole
// ("not a regular file", "Cannot allocate memory" or the system's) and is cleared otherwise;
// onMalformed is told of malformed lines as by DLoadMapFromMemory.
Map DLoadMapFromFile(std::string path, std::string* readError = nullptr,
                     const MalformedLineHandler& onMalformed = {});

std::string DWriteMapToString(const Map& map);  // The complete file text of a map
// Writes the map to path, replacing the file completely or not at all (see DReplaceFile).
// Returns false, with the reason in error when given, if the file was not written.
bool DSaveMapToFile(const Map* map, std::string path, std::string* error = nullptr);

// ---- Maps whose tiles are kept elsewhere (tools, no renderer needed) ----
// The same reading and writing for maps whose tiles are held in some other form than the
// record's list of strings, so that converting a large map need not build that list.
using TileSink = std::function<void(std::string_view name)>;  // Takes each tile in file order
// Reads a map from the bytes of a map file like DLoadMapFromMemory, but hands each tile's
// name to onTile instead of storing it: fields receives every other value.
void DReadMapFields(const char* data, std::size_t size, Map* fields, const TileSink& onTile,
                    const MalformedLineHandler& onMalformed = {});
// The same for a map file, read in pieces rather than whole: Complete, or the reason why
// not as with DReadWholeFile.
ReadOutcome DReadMapFileFields(const std::string& path, Map* fields, const TileSink& onTile,
                               std::string* reason, const MalformedLineHandler& onMalformed = {});
// Saves fields with the tiles names[ids[0]], names[ids[1]], ... (fields.tiles is not looked
// at) exactly as DSaveMapToFile saves a map, log lines included.
bool DSaveMapTilesToFile(const Map& fields, const std::vector<std::string>& names,
                         const std::vector<int32_t>& ids, const std::string& path,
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

// ---- Drawing (needs state.renderer and textures 0 and 1) ----
void DRenderMap(const Map* map);           // Draws the tiles that can reach the current viewport
void DRenderMapEveryTile(const Map* map);  // Draws every tile in order, with no culling
