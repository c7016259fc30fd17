// Painting a map's cells: strokes, rectangles and flood fills on the grid of a map, each
// recorded as one change that can be undone and redone. Plain functions on the Map record, no
// window and no UI.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int64_t, uint32_t, uint64_t
#include <string>
#include <unordered_map>
#include <vector>

#include "map.h"

// The cells that take paint: columns 0 to width - 1 and rows 0 to the larger of the height and
// the rows the tiles fill, less one. A map of width 0 or below has none.
struct PaintGrid {
    int64_t columns = 0;
    int64_t rows = 0;
};
PaintGrid DPaintGrid(const Map& map);
bool DInGrid(const PaintGrid& grid, MapCell cell);
int64_t DCellIndex(const PaintGrid& grid, MapCell cell);  // Tile k of a cell in the grid

// The cells that one step changes, with the names they held, so that the step can be undone
// and redone. Each changed cell costs 12 bytes once the change is finished.
class PaintChange {
public:
    PaintChange() = default;
    // A change of cells of map to name; remembers how long the tile list is now.
    PaintChange(const Map& map, std::string name);

    // Gives tile k the change's name, first growing the list with empty names up to k. False,
    // and nothing recorded, when it holds that name already.
    bool paint(Map* map, int64_t k);
    // The same for tiles first to last, which all hold one name other than the change's (as a
    // fill finds them); returns how many.
    int64_t paintRun(Map* map, int64_t first, int64_t last);
    void finish(const Map& map);  // Done painting: the change gives back what it needs no more

    void undo(Map* map) const;  // The map as it was before the change
    void redo(Map* map) const;  // The map as the change left it (from the map undo left)

    const std::string& name() const { return name_; }
    std::size_t count() const { return cells_.size(); }  // Cells changed
    const std::vector<uint64_t>& cells() const { return cells_; }
    std::size_t memoryBytes() const;  // What the change holds, its record included

private:
    uint32_t formerId(const std::string& former);

    std::string name_;
    std::size_t tilesBefore_ = 0;
    std::size_t tilesAfter_ = 0;
    std::vector<uint64_t> cells_;     // In the order they were painted
    std::vector<uint32_t> former_;    // For each cell, its former name's id in names_
    std::vector<std::string> names_;  // The former names, each once
    std::unordered_map<std::string, uint32_t> ids_;  // Only while painting
    uint32_t lastId_ = 0;
};

// The cells of the line from one cell to another, both included, each one a neighbour of the
// one before (sideways or diagonally), so that a stroke leaves no gaps however fast it goes.
std::vector<MapCell> DLineCells(MapCell from, MapCell to);

// The painting operations. Each gives the cells it reaches in the grid the change's name and
// returns how many it changed; cells outside the grid take no paint.
// A stroke from one pointer position to the next: the line between them.
int64_t DPaintLine(Map* map, PaintChange* change, const PaintGrid& grid, MapCell from, MapCell to);
// The rectangle with corners a and b, both included, cut to the grid.
int64_t DPaintRectangle(Map* map, PaintChange* change, const PaintGrid& grid, MapCell a, MapCell b);
// The 4-connected region of cells holding the same name as start (cells past the end of the
// tile list hold the empty name). Memory beyond the change is bounded by the cells it changes.
int64_t DFloodFill(Map* map, PaintChange* change, const PaintGrid& grid, MapCell start);

// The name a cell holds: the empty name past the end of the tile list.
const std::string& DCellName(const Map& map, int64_t k);
