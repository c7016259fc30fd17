// A map's grid resized: every tile keeps the column and row it is drawn in, as far as the new
// grid reaches. No renderer needed.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int32_t
#include <string>
#include <vector>

#include "map.h"

// One resize of a map, kept so that it can be undone and redone. Only the tiles it drops are
// kept (4 bytes each, every name once), never a copy of the map.
class ResizeChange {
public:
    // Resizes map to a grid of width x height (both at least 1): a tile whose cell (as the game
    // lays tiles out, DMapTileCell) is in the new grid moves to that cell's place in row-major
    // order, the others go, new cells take the empty name, and the list then holds exactly
    // width x height tiles. Throws std::bad_alloc, with the map unchanged, when they do not fit
    // in memory.
    ResizeChange(Map* map, int32_t width, int32_t height);
    ResizeChange() = default;

    void undo(Map* map) const;  // The map as it was before (from the map the resize left)
    void redo(Map* map);        // The resize again (from the map undo left); may throw as above

    std::size_t dropped() const { return dropped_.size(); }  // Tiles the resize took away
    int32_t oldWidth() const { return oldWidth_; }           // The grid before ...
    int32_t oldHeight() const { return oldHeight_; }
    int32_t newWidth() const { return newWidth_; }  // ... and after
    int32_t newHeight() const { return newHeight_; }
    std::size_t memoryBytes() const;  // What the change holds, its record included

private:
    void apply(Map* map);

    int32_t oldWidth_ = 0, oldHeight_ = 0;
    int32_t newWidth_ = 0, newHeight_ = 0;
    std::size_t oldCount_ = 0;
    TileTable dropped_;  // The dropped tiles' names, in the order of their tiles
};
