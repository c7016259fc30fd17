// Tiled's JSON map format (.tmj, .json) for dravel maps, written: the same map, tileset and
// properties as the TMX of tmx_writer.h (both from tiled_export.h), with the layer's cells as a
// plain array of gids. No SDL.
#pragma once

#include <string>
#include <string_view>

#include "map.h"
#include "tmx_writer.h"

// The whole JSON text of map's fields with these tiles (map.tiles is not looked at).
std::string DWriteTiledJson(const Map& map, const TileTable& tiles,
                            const TiledExportOptions& options);

// Appends bytes as a JSON string, quotes included, that every strict parser reads: well-formed
// UTF-8 as it is; '"', '\\', control bytes and DEL escaped; a byte that is not part of
// well-formed UTF-8 (only an image path can hold one: texts are escaped with DEscapeTmxText
// first) as the character of the same value, "\u00XX".
void DAppendJsonString(std::string* out, std::string_view bytes);
