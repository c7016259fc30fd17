// Tiled's JSON map format (.tmj, .json), read: a map Tiled wrote as JSON (every layer data
// form, finite or infinite, groups, hidden layers, external tilesets as .tsj, .json or .tsx)
// as a dravel map, by the same rules as a TMX (tiled_map.h). No SDL.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <string>
#include <vector>

#include "map.h"
#include "tiled_map.h"

// Reads a JSON map text: the map's fields into map (map->tiles stays empty) and its tiles into
// tiles; warnings as DBuildTiledMap gives them. Returns false with the error filled in (with
// the line where there is one) when the text cannot be converted; map and tiles are then left
// as they were. Throws std::bad_alloc only when memory runs out.
bool DReadTiledJson(const char* data, std::size_t size, const TiledReadOptions& options, Map* map,
                    TileTable* tiles, std::vector<std::string>* warnings, TiledError* error);
