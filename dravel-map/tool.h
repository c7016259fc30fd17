// The pieces that dravel-map's verbs share, and each verb's work as a function of its own, so
// that tests call it without a process. Nothing here needs a window; only DRenderMapToPng
// starts SDL's software renderer, with no display.
#pragma once

#include <csignal>  // Required for: std::sig_atomic_t
#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int32_t, int64_t
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "map.h"
#include "mapRoom.h"  // Required for: new's room and what it refuses

// ---- Reading a map whole ----
// Reads the map file at path with the game's reader. false, with the reason, when the file
// cannot be read completely (a read error part way counts as unreadable) or does not fit in
// memory.
bool DToolLoadMap(const std::string& path, Map* map, std::string* reason);

// ---- Printing ----
// Text from a map as one printable line: control bytes, DEL, '"' and '\' escaped C-style
// (\t, \r, \n, \", \\, else \xHH); other bytes, UTF-8 included, are kept.
std::string DPrintable(std::string_view text);

// ---- info ----
std::string DMapInfo(const Map& map);  // The lines `info` prints, each ended by a line feed

// ---- check ----
struct Finding {
    int64_t line = 0;  // From 1; 0 for the file as a whole
    bool error = false;
    std::string text;
};
// Every finding for a map file's bytes, in line order (line 0 first). Texts quoted from the
// file are cut to a few hundred bytes, with a note that they were.
std::vector<Finding> DCheckMapBytes(const char* data, std::size_t size);
// The same for the map file at path, each finding handed to onFinding as it is made: the file
// is read twice, in pieces, never whole. Complete, or why not as with DReadWholeFile.
ReadOutcome DCheckMapFile(const std::string& path,
                          const std::function<void(const Finding&)>& onFinding,
                          std::string* reason);

// ---- render ----
constexpr int kMinTilePixels = 1;
constexpr int kMaxTilePixels = 256;
// The picture's size in pixels for a map drawn with cells tilePixels square (at least one row
// of cells, black, for a map without tiles). false when a side would exceed PNG's limit.
bool DPictureSize(const Map& map, int tilePixels, int64_t* width, int64_t* height);
// Writes the picture of map, cells tilePixels square, the wall and floor images taken from
// texturesDir, as an 8-bit RGB PNG at path, replacing it completely or not at all. false, with
// the reason, on failure. Checks *stop between rows, when given, and gives up once it is set.
bool DRenderMapToPng(const Map& map, const std::string& path, int tilePixels,
                     const std::string& texturesDir, std::string* reason,
                     const volatile std::sig_atomic_t* stop = nullptr);

// ---- Messages ----
// "dravel-map VERB: PATH:LINE: TEXT" on standard error, without ":LINE" for a line of 0.
void DToolFileError(const char* verb, const std::string& path, int64_t line,
                    const std::string& text);
