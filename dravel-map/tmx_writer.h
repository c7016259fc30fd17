// The TMX writer: a map as a TMX text Tiled opens (see tmx.h for what it keeps). No SDL.
#pragma once

#include <cstdint>  // Required for: int32_t
#include <string>

#include "map.h"
#include "tmx_data.h"  // Required for: TmxLayerFormat
#include "tmx_format.h"

struct TmxImage {
    std::string source;  // As written into the TMX: relative to the TMX's folder; empty: none
    int32_t width = 0;   // Pixels; 0 when unknown (the attribute is left out)
    int32_t height = 0;
};
struct TiledExportOptions {
    TmxImage wall;   // The image of "WALL"
    TmxImage floor;  // The image of "FLOOR"
};

// The whole TMX text of map's fields with these tiles (map.tiles is not looked at), its layer
// data in format, laid out as Tiled 1.8 lays it out.
std::string DWriteTmx(const Map& map, const TileTable& tiles, const TiledExportOptions& options,
                      TmxLayerFormat format = TmxLayerFormat::Csv);
