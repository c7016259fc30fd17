// The TMX reader: a TMX file Tiled wrote (any layer format, finite or infinite, several layers,
// external tilesets) as a map (see tmx.h for what it keeps). No SDL.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int64_t
#include <functional>
#include <string>
#include <vector>

#include "file.h"
#include "map.h"
#include "tiled_map.h"
#include "tmx_format.h"

// Reads a TMX text: the map's fields into map (map->tiles stays empty) and its tiles into
// tiles, by the rules of DBuildTiledMap, whose warnings go to warnings (when not null).
// Returns false with the error filled in when the text cannot be converted; map and tiles are
// then left as they were. Throws std::bad_alloc only when memory runs out.
bool DReadTmx(const char* data, std::size_t size, const TiledReadOptions& options, Map* map,
              TileTable* tiles, std::vector<std::string>* warnings, TiledError* error);
