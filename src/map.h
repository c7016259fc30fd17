// The map record, its line-oriented text format and the drawing of a map as a grid of tiles.
//
// The reader and the writer need no window, no renderer and no SDL initialisation: they only
// log through SDL_Log, so tools and tests use them without a display. Only the two drawing
// functions need a renderer (state.renderer) with textures 0 and 1 registered.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int32_t
#include <memory>   // Required for: std::unique_ptr
#include <string>
#include <vector>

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

// ---- Text and files (no renderer needed) ----
std::vector<std::string> split(std::string text,
                               std::string delimiter);  // Pieces between delimiters

// Reads a whole file into memory; false, with the system's reason, if it cannot be read.
bool DReadWholeFile(const std::string& path, std::unique_ptr<char[]>* data, std::size_t* size,
                    std::string* reason);
// Reads a map from the bytes of a map file; logs each malformed line it ignores.
Map DLoadMapFromMemory(const char* data, std::size_t size);
// Reads a map file; an unreadable file gives the empty map. readError, when given, receives
// the system's reason if the file could not be read and is cleared otherwise.
Map DLoadMapFromFile(std::string path, std::string* readError = nullptr);

std::string DWriteMapToString(const Map& map);  // The complete file text of a map
// Writes the map to path through a temporary file that replaces the target only once it is
// complete. Returns false, with the reason in error when given, if the file was not written.
bool DSaveMapToFile(const Map* map, std::string path, std::string* error = nullptr);

// ---- Drawing (needs state.renderer and textures 0 and 1) ----
void DRenderMap(const Map* map);           // Draws the tiles that can reach the current viewport
void DRenderMapEveryTile(const Map* map);  // Draws every tile in order, with no culling
