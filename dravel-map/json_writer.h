// Tiled's JSON map format (.tmj, .json) for dravel maps, written: the same map, tileset and
// properties as the TMX of tmx_writer.h, with the layer's cells as a plain array of gids.
// No SDL.
#pragma once

#include <string>

#include "map.h"
#include "tmx_writer.h"

// The whole JSON text of map's fields with these tiles (map.tiles is not looked at).
std::string DWriteTiledJson(const Map& map, const TileTable& tiles,
                            const TmxExportOptions& options);
