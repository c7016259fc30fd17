// Index of this file:
// [SECTION] The grid
// [SECTION] Changes
// [SECTION] Operations

#include "paint.h"

#include <algorithm>  // Required for: std::min, std::max
#include <cstdlib>    // Required for: std::llabs
#include <utility>    // Required for: std::move

//-----------------------------------------------------------------------------
// [SECTION] The grid
//-----------------------------------------------------------------------------

PaintGrid DPaintGrid(const Map& map) {
    if (map.width <= 0)
        return PaintGrid{};
    const int64_t width = map.width;
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    return PaintGrid{width, std::max<int64_t>(map.height, (count + width - 1) / width)};
}

bool DInGrid(const PaintGrid& grid, MapCell cell) {
    return cell.column >= 0 && cell.column < grid.columns && cell.row >= 0 && cell.row < grid.rows;
}

int64_t DCellIndex(const PaintGrid& grid, MapCell cell) {
    return cell.row * grid.columns + cell.column;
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

bool PaintChange::paint(Map* map, int64_t k) {
    const auto index = static_cast<std::size_t>(k);
    if (index < map->tiles.size() && map->tiles[index] == name_)
        return false;
    if (index >= map->tiles.size()) {
        if (name_.empty())  // Past the end every cell is empty already
            return false;
        map->tiles.resize(index + 1);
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
    if (end > map->tiles.size())
        map->tiles.resize(end);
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

std::vector<MapCell> DLineCells(MapCell from, MapCell to) {
    // Bresenham's line: one cell per step along the longer axis.
    std::vector<MapCell> cells;
    const int64_t dx = std::llabs(to.column - from.column);
    const int64_t dy = -std::llabs(to.row - from.row);
    const int64_t sx = from.column < to.column ? 1 : -1;
    const int64_t sy = from.row < to.row ? 1 : -1;
    int64_t error = dx + dy;
    MapCell at = from;
    cells.reserve(static_cast<std::size_t>(std::max(dx, -dy) + 1));
    while (true) {
        cells.push_back(at);
        if (at.column == to.column && at.row == to.row)
            break;
        const int64_t twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            at.column += sx;
        }
        if (twice <= dx) {
            error += dx;
            at.row += sy;
        }
    }
    return cells;
}

int64_t DPaintLine(Map* map, PaintChange* change, const PaintGrid& grid, MapCell from, MapCell to) {
    int64_t changed = 0;
    for (const MapCell& cell : DLineCells(from, to)) {
        if (DInGrid(grid, cell) && change->paint(map, DCellIndex(grid, cell)))
            ++changed;
    }
    return changed;
}

int64_t DPaintRectangle(Map* map, PaintChange* change, const PaintGrid& grid, MapCell a,
                        MapCell b) {
    const int64_t left = std::max<int64_t>(0, std::min(a.column, b.column));
    const int64_t right = std::min(grid.columns - 1, std::max(a.column, b.column));
    const int64_t top = std::max<int64_t>(0, std::min(a.row, b.row));
    const int64_t bottom = std::min(grid.rows - 1, std::max(a.row, b.row));
    int64_t changed = 0;
    for (int64_t row = top; row <= bottom; ++row) {
        for (int64_t column = left; column <= right; ++column) {
            if (change->paint(map, DCellIndex(grid, MapCell{column, row})))
                ++changed;
        }
    }
    return changed;
}

int64_t DFloodFill(Map* map, PaintChange* change, const PaintGrid& grid, MapCell start) {
    if (!DInGrid(grid, start))
        return 0;
    const std::string target = DCellName(*map, DCellIndex(grid, start));
    if (target == change->name())
        return 0;
    // Scanlines: from a seed, the run of the row it is in is painted whole, and the runs of
    // the rows above and below that touch it are seeded once each. A seed is a cell still to
    // change, so the stack holds no more seeds than twice the cells the fill changes.
    const int64_t columns = grid.columns;
    auto inRegion = [&](int64_t k) { return DCellName(*map, k) == target; };
    std::vector<int64_t> seeds = {DCellIndex(grid, start)};
    int64_t changed = 0;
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
        changed += change->paintRun(map, left, right);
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
    return changed;
}
