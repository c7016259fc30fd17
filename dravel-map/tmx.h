// Tiled's TMX format for dravel maps: the writer that turns a map into a TMX file Tiled opens,
// and the reader that turns a TMX file Tiled wrote back into a map. No SDL, no window.
//
// A map written here reads back field for field. The layer lays the tiles out as the game draws
// them (see DTmxLayerSize); the map properties "name", "author", "version", "width", "height",
// "scale" and "tilecount" keep what a grid cannot show, and the enemies are point objects of
// the object layer "enemies" (DTiledExportEnemies). Texts are stored with the
// escape of DEscapeTmxText.
//
// The pieces, each with its header:
// - tmx_format.h: what the writer and the reader share (texts, layer geometry, compact tiles);
// - tmx_writer.h: DWriteTmx, on tiled_export.h (the tile numbering, the layer's rows and the map
//   properties, which the JSON writer shares);
// - tmx_reader.h: DReadTmx, on the decoders of tmx_data.h and the XML pieces of tsx_reader.h.
#pragma once

#include "tmx_format.h"
#include "tmx_reader.h"
#include "tmx_writer.h"
