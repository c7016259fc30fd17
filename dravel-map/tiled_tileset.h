// A tileset as a format's reader finds it, before any rule of dravel's is applied to it: what
// the TSX and JSON tileset readers (tsx_reader.h, tsj_reader.h) and the map readers' inline
// tilesets fill in, as libtiled's one tileset model is filled by every format. tiled_map.h
// names its tiles (DTiledTileName) and counts an atlas's. Also the errors and lines every
// reader of Tiled's files shares. No SDL.
#pragma once

#include <cstdint>  // Required for: int64_t, uint32_t
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr uint32_t kTiledGidMask = 0x0FFFFFFF;  // A gid without its flip and rotation bits
constexpr int64_t kTiledMaxSide = 2147483647;   // A map's columns or rows
constexpr int64_t kTiledRequired = INT64_MIN;   // No default: the member must be there

// Where a map is at fault.
struct TiledError {
    std::string path;  // The file at fault (the map or one of its tilesets)
    int64_t line = 0;  // 0 when no line is at fault
    std::string text;
};

// Fills error in (when not null) and returns false, for `return fail(...)` in the readers.
bool DTiledFail(TiledError* error, const std::string& path, int64_t line, std::string text);

// A file whose reader finds a line only when an error names it: the lines it gives (of names,
// chunks, properties) are places that line() makes lines of. JSON keeps no offsets: a place is
// an element's path, walked again through the text.
class TiledLines {
public:
    virtual ~TiledLines() = default;
    virtual int64_t line(int64_t place) const = 0;
};
// The line of a place of lines' file; line itself when lines is null (a file of real lines).
int64_t DTiledLine(const TiledLines* lines, int64_t line);

// An integer written in plain decimal, with an optional minus sign, as TMX attributes and
// property values hold them.
bool DParseTiledInteger(std::string_view text, int64_t* out);
// A number as Tiled writes pixels: decimal, with an optional minus sign, fraction and exponent,
// finite.
bool DParseTiledNumber(std::string_view text, double* out);

// How many tiles a single-image tileset holds: stated (its tilecount, -1 when it states none),
// or as Tiled cuts the image (see DTiledAtlasTileCount). image is the image's path as the file
// names it, relative to tilesetPath's folder.
struct TiledAtlas {
    int64_t stated = -1;
    std::string tilesetPath;
    std::string_view image;
    int64_t imageWidth = 0, imageHeight = 0;
    int64_t tileWidth = 0, tileHeight = 0;
    int64_t margin = 0, spacing = 0;
};

// A tile a tileset lists, with what may name it. Texts view the reader's document, alive as
// long as the record.
struct TiledTile {
    uint32_t id = 0;
    bool hasDravel = false;  // A "dravel" property (its first, when there are several)
    std::string dravel;      // Its value, still escaped (see DUnescapeTmxText)
    std::string_view image;  // The tile's own image, as the file names it
    int64_t imageWidth = 0, imageHeight = 0;  // As the file states them; 0 when it does not
    std::string_view type;                    // Tiled 1.8 writes "type"
    std::string_view tileClass;               // 1.9 and later, "class"
    int64_t line = 0;                         // Where it is defined, a place when lines is set
};

// A tileset as its file holds it.
struct TiledTilesetRecord {
    std::string path;  // The file it is defined in
    std::string name;
    bool hasImage = false;  // A single-image tileset, cut as atlas says
    TiledAtlas atlas;
    std::vector<TiledTile> tiles;
    const TiledLines* lines = nullptr;       // Of path, when its tiles' lines are places
    std::shared_ptr<const TiledLines> keep;  // lines, when the tiles must keep them (a file of
                                             // their own, not the map's)
};
