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

// Every growth of a map's tile list asks this first: a grid may declare far more cells than
// any machine holds, and a cell painted far out needs every tile before it.
bool DTilesFitInMemory(uint64_t tiles);  // Whether memory holds a tile list of this many tiles

// The cells that one step changes, with the names they held, so that the step can be undone
// and redone. Each changed cell costs 12 bytes once the change is finished.
class PaintChange {
public:
    PaintChange() = default;
    // A change of cells of map to name; remembers how long the tile list is now.
    PaintChange(const Map& map, std::string name);

    // Gives tile k the change's name, first growing the list with empty names up to k. False,
    // and nothing recorded, when it holds that name already or the list may not grow that far.
    bool paint(Map* map, int64_t k);
    // The same for tiles first to last, which all hold one name other than the change's (as a
    // fill finds them); returns how many.
    int64_t paintRun(Map* map, int64_t first, int64_t last);
    // Whether painting may grow map's tile list to this many tiles. When memory cannot hold
    // them (DTilesFitInMemory) the change is refused: it paints nothing from then on. Each
    // operation below asks before it paints a cell, so a refused one has painted nothing; what
    // the change painted before (a stroke's earlier pieces) the caller undoes.
    bool mayGrowTo(const Map& map, uint64_t tiles);
    uint64_t refusedTiles() const { return refusedTiles_; }  // The refused tile count, or 0
    void finish(const Map& map);  // Done painting: the change gives back what it needs no more

    void undo(Map* map) const;  // The map as it was before the change
    void redo(Map* map) const;  // The map as the change left it (from the map undo left)

    const std::string& name() const { return name_; }
    std::size_t count() const { return cells_.size(); }  // Cells changed
    const std::vector<uint64_t>& cells() const { return cells_; }
    const std::string& former(std::size_t i) const;  // Cell i's name before (past the list, "")
    std::size_t memoryBytes() const;                 // What the change holds, its record included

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
    uint64_t refusedTiles_ = 0;
};

// Bresenham's line of cells from one cell to another, both included, each one a neighbour of
// the one before (sideways or diagonally), so that a stroke leaves no gaps however fast it
// goes. Its cells are worked out step by step, never stored: where cells are far smaller than
// a pixel, a short drag crosses millions of them, and only those in the grid matter.
class CellLine {
public:
    CellLine(MapCell from, MapCell to);
    int64_t steps() const { return steps_; }  // Its cells: one more than the longer distance
    MapCell at(int64_t step) const;           // The cell of a step, from 0 (from) to steps() - 1
    // The steps [first, end) whose cells lie in the columns [0, columns) and rows [0, rows):
    // along the line both numbers only grow or only shrink, so these steps come in one piece.
    void within(int64_t columns, int64_t rows, int64_t* first, int64_t* end) const;
    // Calls visit(cell) for the cells of the steps [first, end), in order.
    template <class Visit>
    void visit(int64_t first, int64_t end, Visit&& visit) const;

private:
    int64_t minorOffset(int64_t step) const;  // How far the shorter axis has gone at a step

    int64_t major0_, minor0_;        // The first cell's numbers along the longer and shorter axes
    int64_t majorSign_, minorSign_;  // The direction of each, +1 or -1
    uint64_t majorLength_, minorLength_;
    bool columnsMajor_;
    int64_t steps_;
};

template <class Visit>
void CellLine::visit(int64_t first, int64_t end, Visit&& visit) const {
    if (first >= end)
        return;
    // The shorter axis moves on at the steps where (2 minor step + major) / (2 major) goes up
    // by one: its remainder kept as the error term of Bresenham's walk.
    const uint64_t twiceMajor = 2 * majorLength_, twiceMinor = 2 * minorLength_;
    int64_t offset = minorOffset(first);
    uint64_t remainder =
        majorLength_ == 0
            ? 0
            : static_cast<uint64_t>(
                  (static_cast<unsigned __int128>(twiceMinor) * first + majorLength_) % twiceMajor);
    for (int64_t step = first; step < end; ++step) {
        const int64_t major = major0_ + majorSign_ * step;
        const int64_t minor = minor0_ + minorSign_ * offset;
        visit(columnsMajor_ ? MapCell{major, minor} : MapCell{minor, major});
        if (remainder >= twiceMajor - twiceMinor) {
            remainder -= twiceMajor - twiceMinor;
            ++offset;
        } else {
            remainder += twiceMinor;
        }
    }
}

// The painting operations. Each gives the cells it reaches in the grid the change's name and
// returns how many it changed; cells outside the grid take no paint.
// A stroke from one pointer position to the next: the line between them.
int64_t DPaintLine(Map* map, PaintChange* change, const PaintGrid& grid, MapCell from, MapCell to);
// The rectangle with corners a and b, both included, cut to the grid.
int64_t DPaintRectangle(Map* map, PaintChange* change, const PaintGrid& grid, MapCell a, MapCell b);
// The border cells of that rectangle alone: its first and last rows and columns, cut to the grid.
int64_t DPaintRectangleOutline(Map* map, PaintChange* change, const PaintGrid& grid, MapCell a,
                               MapCell b);
// The 4-connected region of cells holding the same name as start (cells past the end of the
// tile list hold the empty name). Memory beyond the change is bounded by the cells it changes.
int64_t DFloodFill(Map* map, PaintChange* change, const PaintGrid& grid, MapCell start);

// The name a cell holds: the empty name past the end of the tile list.
const std::string& DCellName(const Map& map, int64_t k);
