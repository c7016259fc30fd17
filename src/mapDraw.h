// Drawing a map's tiles on state.renderer with textures 0 (WALL) and 1 (FLOOR). Apart from the
// map unit, so that reading and writing maps links without a renderer.
#pragma once

#include "map.h"

void DRenderMap(const Map* map);           // Draws the tiles that can reach the current viewport
void DRenderMapEveryTile(const Map* map);  // Draws every tile in order, with no culling
