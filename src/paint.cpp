// Index of this file:
// [SECTION] The grid
// [SECTION] Changes
// [SECTION] Operations

#include "paint.h"

#include <unistd.h>  // Required for: sysconf

#include <algorithm>  // Required for: std::min, std::max
#include <utility>    // Required for: std::move

#include "enemies.h"

//-----------------------------------------------------------------------------
// [SECTION] The grid
//-----------------------------------------------------------------------------

PaintGrid DPaintGrid(const Map& map) {
    const MapCell grid = DEnemyGrid(map.width, map.height, static_cast<int64_t>(map.tiles.size()));
    return PaintGrid{grid.column, grid.row};
}

bool DInGrid(const PaintGrid& grid, MapCell cell) {
    return cell.column >= 0 && cell.column < grid.columns && cell.row >= 0 && cell.row < grid.rows;
}

int64_t DCellIndex(const PaintGrid& grid, MapCell cell) {
    return cell.row * grid.columns + cell.column;
}

bool DTilesFitInMemory(uint64_t tiles) {
    // A tile is a string; a list that grows holds its old and its new storage at once.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const uint64_t memory = pages > 0 && pageSize > 0
                                ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                                : 0;
    return tiles <= std::vector<std::string>().max_size() &&
           tiles <= memory / (2 * sizeof(std::string));
}

const std::string& DCellName(const Map& map, int64_t k) {
    static const std::string empty;
    return k >= 0 && static_cast<std::size_t>(k) < map.tiles.size() ? map.tiles[k] : empty;
}

//-----------------------------------------------------------------------------
// [SECTION] Changes
//-----------------------------------------------------------------------------

PaintChange::PaintChange(const Map& map, std::string name)
    : name_(std::move(name)), tilesBefore_(map.tiles.size()), tilesAfter_(map.tiles.size()) {}

uint32_t PaintChange::formerId(const std::string& former) {
    // Neighbouring cells mostly held the same name: try the last one first.
    if (!names_.empty() && names_[lastId_] == former)
        return lastId_;
    const auto found = ids_.find(former);
    if (found != ids_.end()) {
        lastId_ = found->second;
    } else {
        lastId_ = static_cast<uint32_t>(names_.size());
        names_.push_back(former);
        ids_.emplace(former, lastId_);
    }
    return lastId_;
}

namespace {

// Grows the list to size tiles, which fit (DTilesFitInMemory): by doubling where the doubled
// list fits too, and otherwise to size exactly, so that the old and the new storage together
// never hold more than twice the tiles that fit.
void growTiles(std::vector<std::string>* tiles, std::size_t size) {
    if (size > tiles->capacity()) {
        const std::size_t doubled = 2 * tiles->capacity();
        tiles->reserve(doubled > size && DTilesFitInMemory(doubled) ? doubled : size);
    }
    tiles->resize(size);
}

}  // namespace

bool PaintChange::mayGrowTo(const Map& map, uint64_t tiles) {
    if (refusedTiles_ != 0)
        return false;
    if (name_.empty() || tiles <= map.tiles.size())
        return true;  // Erasing never grows the list
    if (DTilesFitInMemory(tiles))
        return true;
    refusedTiles_ = tiles;
    return false;
}

bool PaintChange::paint(Map* map, int64_t k) {
    const auto index = static_cast<std::size_t>(k);
    if (refusedTiles_ != 0 || (index < map->tiles.size() && map->tiles[index] == name_))
        return false;
    if (index >= map->tiles.size()) {
        if (name_.empty())  // Past the end every cell is empty already
            return false;
        if (!mayGrowTo(*map, uint64_t{index} + 1))
            return false;
        growTiles(&map->tiles, index + 1);
    }
    // A cell past the list as it was before holds nothing to give back: undoing cuts the list.
    former_.push_back(index < tilesBefore_ ? formerId(map->tiles[index]) : 0);
    cells_.push_back(index);
    map->tiles[index] = name_;
    tilesAfter_ = std::max(tilesAfter_, map->tiles.size());
    return true;
}

int64_t PaintChange::paintRun(Map* map, int64_t first, int64_t last) {
    const auto begin = static_cast<std::size_t>(first);
    const auto end = static_cast<std::size_t>(last) + 1;
    if (!mayGrowTo(*map, end))
        return 0;
    if (end > map->tiles.size())
        growTiles(&map->tiles, end);
    // Cells past the list as it was hold nothing to give back (see paint).
    const uint32_t former = begin < tilesBefore_ ? formerId(map->tiles[begin]) : 0;
    for (std::size_t index = begin; index < end; ++index) {
        cells_.push_back(index);
        former_.push_back(former);
        map->tiles[index] = name_;
    }
    tilesAfter_ = std::max(tilesAfter_, map->tiles.size());
    return last - first + 1;
}

void PaintChange::finish(const Map& map) {
    tilesAfter_ = map.tiles.size();
    cells_.shrink_to_fit();
    former_.shrink_to_fit();
    ids_ = {};
}

const std::string& PaintChange::former(std::size_t i) const {
    static const std::string empty;
    return cells_[i] < tilesBefore_ ? names_[former_[i]] : empty;
}

void PaintChange::undo(Map* map) const {
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        if (cells_[i] < tilesBefore_)
            map->tiles[cells_[i]] = names_[former_[i]];
    }
    map->tiles.resize(tilesBefore_);
}

void PaintChange::redo(Map* map) const {
    if (map->tiles.size() < tilesAfter_)
        map->tiles.resize(tilesAfter_);
    for (const uint64_t cell : cells_)
        map->tiles[cell] = name_;
}

std::size_t PaintChange::memoryBytes() const {
    std::size_t bytes = sizeof(PaintChange) + cells_.capacity() * sizeof(uint64_t) +
                        former_.capacity() * sizeof(uint32_t) +
                        names_.capacity() * sizeof(std::string) + name_.capacity();
    for (const std::string& former : names_)
        bytes += former.capacity();
    return bytes;
}

//-----------------------------------------------------------------------------
// [SECTION] Operations
//-----------------------------------------------------------------------------

CellLine::CellLine(MapCell from, MapCell to) {
    // Cell numbers stay within +-4e18 (see DViewScreenToCell): their differences fit.
    const uint64_t columns = static_cast<uint64_t>(
        to.column > from.column ? to.column - from.column : from.column - to.column);
    const uint64_t rows =
        static_cast<uint64_t>(to.row > from.row ? to.row - from.row : from.row - to.row);
    columnsMajor_ = columns >= rows;
    majorLength_ = columnsMajor_ ? columns : rows;
    minorLength_ = columnsMajor_ ? rows : columns;
    major0_ = columnsMajor_ ? from.column : from.row;
    minor0_ = columnsMajor_ ? from.row : from.column;
    majorSign_ = (columnsMajor_ ? to.column > from.column : to.row > from.row) ? 1 : -1;
    minorSign_ = (columnsMajor_ ? to.row > from.row : to.column > from.column) ? 1 : -1;
    steps_ = static_cast<int64_t>(majorLength_) + 1;
}

int64_t CellLine::minorOffset(int64_t step) const {
    // The shorter axis' distance times step / steps, rounded half up: Bresenham's cells.
    if (majorLength_ == 0)
        return 0;
    using Wide = unsigned __int128;
    return static_cast<int64_t>(
        (2 * Wide{minorLength_} * static_cast<uint64_t>(step) + majorLength_) /
        (2 * Wide{majorLength_}));
}

MapCell CellLine::at(int64_t step) const {
    const int64_t major = major0_ + majorSign_ * step;
    const int64_t minor = minor0_ + minorSign_ * minorOffset(step);
    return columnsMajor_ ? MapCell{major, minor} : MapCell{minor, major};
}

namespace {

// The steps [*first, *end) of a walk from `start` in direction `sign` whose numbers lie in
// [0, size), cut to those already there.
void cutToRange(int64_t start, int64_t sign, int64_t size, int64_t* first, int64_t* end) {
    if (sign > 0) {  // start + step in [0, size)
        *first = std::max(*first, -start);
        *end = std::min(*end, size - start);
    } else {  // start - step in [0, size)
        *first = std::max(*first, start - size + 1);
        *end = std::min(*end, start + 1);
    }
}

}  // namespace

void CellLine::within(int64_t columns, int64_t rows, int64_t* first, int64_t* end) const {
    *first = 0;
    *end = steps_;
    if (columns <= 0 || rows <= 0) {
        *end = 0;
        return;
    }
    const int64_t majorSize = columnsMajor_ ? columns : rows;
    const int64_t minorSize = columnsMajor_ ? rows : columns;
    cutToRange(major0_, majorSign_, majorSize, first, end);
    // The shorter axis: the offsets [lo, hi] that keep it in range, then the steps that have
    // them, the offset being (2 minor step + major) / (2 major) rounded down.
    int64_t lo = 0, hiEnd = static_cast<int64_t>(minorLength_) + 1;
    cutToRange(minor0_, minorSign_, minorSize, &lo, &hiEnd);
    if (lo >= hiEnd) {
        *end = 0;
        return;
    }
    using Wide = unsigned __int128;
    const Wide twiceMajor = 2 * Wide{majorLength_}, twiceMinor = 2 * Wide{minorLength_};
    if (lo > 0) {  // The first step at offset lo; minorLength_ >= lo > 0 here
        const Wide target = twiceMajor * static_cast<uint64_t>(lo) - majorLength_;
        *first = std::max(*first, static_cast<int64_t>((target + twiceMinor - 1) / twiceMinor));
    }
    if (hiEnd <= static_cast<int64_t>(minorLength_)) {  // The first step past offset hiEnd - 1
        const Wide target = twiceMajor * static_cast<uint64_t>(hiEnd) - majorLength_;
        *end = std::min(*end, static_cast<int64_t>((target + twiceMinor - 1) / twiceMinor));
    }
    if (*first >= *end)
        *first = *end = 0;
}

namespace {

// The columns and rows of the grid a change can alter: all of them, or for erasing only those
// of the cells that hold tiles, since past the list every cell is empty already.
PaintGrid reach(const Map& map, const PaintChange& change, const PaintGrid& grid) {
    if (!change.name().empty() || grid.columns <= 0)
        return grid;
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    return PaintGrid{std::min(grid.columns, count),
                     std::min(grid.rows, (count + grid.columns - 1) / grid.columns)};
}

}  // namespace

int64_t DPaintLine(Map* map, PaintChange* change, const PaintGrid& grid, MapCell from, MapCell to) {
    const PaintGrid box = reach(*map, *change, grid);
    const CellLine line(from, to);
    int64_t first, end;
    line.within(box.columns, box.rows, &first, &end);
    if (first >= end)
        return 0;
    // Its cells span the box of its first and last cell in the grid, whose far corner is the
    // farthest tile it can reach.
    const MapCell a = line.at(first), b = line.at(end - 1);
    const MapCell corner{std::max(a.column, b.column), std::max(a.row, b.row)};
    if (!change->mayGrowTo(*map, static_cast<uint64_t>(DCellIndex(grid, corner)) + 1))
        return 0;
    int64_t changed = 0;
    line.visit(first, end, [&](MapCell cell) {
        if (change->paint(map, DCellIndex(grid, cell)))
            ++changed;
    });
    return changed;
}

int64_t DPaintRectangle(Map* map, PaintChange* change, const PaintGrid& grid, MapCell a,
                        MapCell b) {
    const PaintGrid box = reach(*map, *change, grid);
    const int64_t left = std::max<int64_t>(0, std::min(a.column, b.column));
    const int64_t right = std::min(box.columns - 1, std::max(a.column, b.column));
    const int64_t top = std::max<int64_t>(0, std::min(a.row, b.row));
    const int64_t bottom = std::min(box.rows - 1, std::max(a.row, b.row));
    if (left > right || top > bottom ||
        !change->mayGrowTo(*map, static_cast<uint64_t>(DCellIndex(grid, {right, bottom})) + 1))
        return 0;
    int64_t changed = 0;
    for (int64_t row = top; row <= bottom; ++row) {
        for (int64_t column = left; column <= right; ++column) {
            if (change->paint(map, DCellIndex(grid, MapCell{column, row})))
                ++changed;
        }
    }
    return changed;
}

int64_t DPaintRectangleOutline(Map* map, PaintChange* change, const PaintGrid& grid, MapCell a,
                               MapCell b) {
    const int64_t left = std::min(a.column, b.column), right = std::max(a.column, b.column);
    const int64_t top = std::min(a.row, b.row), bottom = std::max(a.row, b.row);
    // Rows first, then the columns between them: each border cell once.
    int64_t changed = DPaintRectangle(map, change, grid, {left, top}, {right, top});
    if (bottom > top)
        changed += DPaintRectangle(map, change, grid, {left, bottom}, {right, bottom});
    if (bottom - top >= 2) {
        changed += DPaintRectangle(map, change, grid, {left, top + 1}, {left, bottom - 1});
        if (right > left)
            changed += DPaintRectangle(map, change, grid, {right, top + 1}, {right, bottom - 1});
    }
    return changed;
}

namespace {

// The 4-connected region of cell start, by scanlines: from a seed, the run of its row that
// holds it is taken whole (take(left, right), which leaves those cells out of the region from
// then on, or returns false to stop the walk), and the runs of the rows above and below that
// touch it are seeded once each. A seed is a cell still in the region, so the stack holds no
// more seeds than twice the cells taken.
template <class InRegion, class Take>
void scanRegion(const PaintGrid& grid, int64_t start, InRegion inRegion, Take take) {
    const int64_t columns = grid.columns;
    std::vector<int64_t> seeds = {start};
    while (!seeds.empty()) {
        const int64_t k = seeds.back();
        seeds.pop_back();
        if (!inRegion(k))
            continue;  // Reached from another seed already
        const int64_t rowStart = k - k % columns;
        int64_t left = k;
        while (left > rowStart && inRegion(left - 1))
            --left;
        int64_t right = k;
        while (right + 1 < rowStart + columns && inRegion(right + 1))
            ++right;
        if (!take(left, right))
            return;
        const int64_t row = k / columns;
        for (const int64_t next : {row - 1, row + 1}) {
            if (next < 0 || next >= grid.rows)
                continue;
            const int64_t offset = (next - row) * columns;
            bool inRun = false;
            for (int64_t cell = left + offset; cell <= right + offset; ++cell) {
                const bool here = inRegion(cell);
                if (here && !inRun)
                    seeds.push_back(cell);
                inRun = here;
            }
        }
    }
}

// Whether the region of empty cells that holds start reaches past the end of the tile list,
// found without painting: the cells taken are marked, a bit a tile.
bool emptyRegionLeavesList(const Map& map, const PaintGrid& grid, int64_t start) {
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    std::vector<bool> seen(map.tiles.size());
    bool leaves = false;
    scanRegion(
        grid, start, [&](int64_t k) { return k >= count || (map.tiles[k].empty() && !seen[k]); },
        [&](int64_t left, int64_t right) {
            leaves = right >= count;
            for (int64_t cell = left; !leaves && cell <= right; ++cell)
                seen[cell] = true;
            return !leaves;
        });
    return leaves;
}

}  // namespace

int64_t DFloodFill(Map* map, PaintChange* change, const PaintGrid& grid, MapCell start) {
    if (!DInGrid(grid, start))
        return 0;
    const std::string target = DCellName(*map, DCellIndex(grid, start));
    if (target == change->name())
        return 0;
    // A fill that would grow the list past memory is refused before it paints a cell: only a
    // region of empty cells reaches past the list, and then it reaches the grid's last cell.
    const uint64_t gridCells = static_cast<uint64_t>(grid.columns) * grid.rows;
    if (target.empty() && map->tiles.size() < gridCells &&
        emptyRegionLeavesList(*map, grid, DCellIndex(grid, start)) &&
        !change->mayGrowTo(*map, gridCells)) {
        return 0;
    }
    int64_t changed = 0;
    scanRegion(
        grid, DCellIndex(grid, start), [&](int64_t k) { return DCellName(*map, k) == target; },
        [&](int64_t left, int64_t right) {
            changed += change->paintRun(map, left, right);
            return change->refusedTiles() == 0;
        });
    return changed;
}
