// Regions of a map's cells: a rectangle as the text of a small map file (what the editor's
// clipboard holds), any map file's text read back as a stamp, and the changes that paste a
// stamp or clear a region, with the enemies standing on its cells, as one step that can be
// undone and redone. Plain functions on the Map record, no window and no UI.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int64_t, uint32_t, uint64_t
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>  // Required for: std::pair
#include <vector>

#include "map.h"
#include "paint.h"

// ---- Rectangles of cells ----
struct CellRect {
    MapCell first;  // The top-left cell
    int64_t columns = 0;
    int64_t rows = 0;
    bool empty() const { return columns <= 0 || rows <= 0; }
};
CellRect DCellRectOf(MapCell a, MapCell b);                        // Corners a and b, both included
CellRect DCutToGrid(const CellRect& rect, const PaintGrid& grid);  // Its cells in the grid
std::string DRectSize(const CellRect& rect);                       // "4x3"

// ---- A region as a map file's text ----
// The text of a map file of rect's cells (cut to map's grid): the map's name, version, author
// and scale, "MAPSIZE COLUMNSxROWS", a tile a cell (cells past the tile list hold the empty
// name), and the enemies standing on those cells with their cells relative to the region's
// top-left. Written by the map writer; *enemies, when given, receives how many.
std::string DRegionText(const Map& map, const CellRect& rect, std::size_t* enemies = nullptr);

// ---- Stamps ----
struct StampEnemy {
    std::string type;
    MapCell cell;  // Relative to the stamp's top-left
};
// A map file's cells as a stamp: its paint grid (DPaintGrid) and the names its cells hold.
struct Stamp {
    int64_t columns = 0;
    int64_t rows = 0;
    TileTable tiles;                  // Row-major; the cells past its end hold the empty name
    std::vector<StampEnemy> enemies;  // The map's enemies that stand on a cell of it
    std::string_view at(int64_t column, int64_t row) const;  // The name of a cell
};
// Reads a map file's text with the map reader as a stamp. false, with the reason in problem,
// for a text with no cells ("no MAPSIZE of at least one column") or too many for a stamp.
bool DReadStamp(std::string_view text, Stamp* stamp, std::string* problem);
// The stamp's cells that a paste with its top-left on cell at puts into the grid, in the
// grid's cells; those outside it are cut off.
CellRect DStampPlacement(const Stamp& stamp, MapCell at, const PaintGrid& grid);

// ---- Changes of a region ----
enum class RegionEdit { Paste, Cut, Erase };

// The cells of a rectangle given names of their own, and enemies removed and added, as one
// step. Each changed cell costs 12 bytes: its place in the rectangle and the ids of its names
// before and after.
class RegionChange {
public:
    RegionChange() = default;

    void undo(Map* map) const;  // The map as it was before the change
    void redo(Map* map) const;  // The map as the change left it (from the map undo left)

    RegionEdit edit() const { return edit_; }
    const CellRect& rect() const { return rect_; }       // The cells it covers, in the grid
    std::size_t count() const { return cells_.size(); }  // Cells changed
    std::size_t enemiesRemoved() const { return removed_.size(); }
    std::size_t enemiesAdded() const { return added_.size(); }
    uint64_t tileIndex(std::size_t i) const;                 // Changed cell i's tile
    const std::string& before(std::size_t i) const;          // Its name before the change
    const std::string& after(std::size_t i) const;           // Its name after it
    std::vector<uint64_t> tileIndices() const;               // Every changed cell's tile
    uint64_t refusedTiles() const { return refusedTiles_; }  // Tiles memory could not hold, or 0
    std::string describe() const;     // "pasting 4x3 cells", "cutting 4x3 cells, 1 enemy", ...
    std::size_t memoryBytes() const;  // What the change holds, its record included

private:
    friend RegionChange DPasteStamp(Map* map, const Stamp& stamp, MapCell at);
    friend RegionChange DClearRegion(Map* map, const CellRect& rect, RegionEdit edit);
    struct Cell {
        uint32_t offset;  // column + row * columns within rect_
        uint32_t before;  // Into before_
        uint32_t after;   // Into after_
    };
    uint32_t beforeId(const std::string& name);
    void finish();  // Done changing: gives back what it needs no more

    RegionEdit edit_ = RegionEdit::Paste;
    CellRect rect_;
    int64_t gridColumns_ = 0;
    std::size_t tilesBefore_ = 0, tilesAfter_ = 0;
    std::vector<Cell> cells_;
    std::vector<std::string> before_, after_;                   // Names, each once
    std::vector<std::pair<std::size_t, std::string>> removed_;  // Enemies, by index, ascending
    std::vector<std::string> added_;                            // Enemies appended
    uint64_t refusedTiles_ = 0;
    std::unordered_map<std::string, uint32_t> ids_;  // Into before_, only while changing
    uint32_t lastId_ = 0;
};
static_assert(sizeof(uint32_t) * 3 == 12, "a changed cell's record");

// Pastes the stamp with its top-left on cell at: its cells in the grid take its names (its empty
// cells leave the cells under them as they are), and its enemies whose cells land in the grid
// are added there. A paste that would grow the tile list
// past what memory holds (DTilesFitInMemory) changes nothing, with refusedTiles() set.
RegionChange DPasteStamp(Map* map, const Stamp& stamp, MapCell at);
// Gives rect's cells in the grid the empty name; Cut also removes the enemies standing on them.
RegionChange DClearRegion(Map* map, const CellRect& rect, RegionEdit edit);
// "1 enemy", "2 enemies"
std::string DEnemyCount(std::size_t enemies);
