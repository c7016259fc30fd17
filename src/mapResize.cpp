#include "mapResize.h"

#include <algorithm>  // Required for: std::max
#include <new>        // Required for: std::bad_alloc
#include <utility>    // Required for: std::move

namespace {

// Tile k's cell as the game lays tiles out (DMapTileCell), walked one tile at a time instead of
// dividing for each.
class CellWalk {
public:
    CellWalk(int32_t width, std::size_t k) : width_(width) {
        const MapCell cell = DMapTileCell(width, static_cast<int64_t>(k));
        column_ = cell.column;
        row_ = cell.row;
    }
    int64_t column() const { return column_; }
    int64_t row() const { return row_; }
    void next() {
        if (width_ <= 0) {
            ++row_;
        } else if (++column_ == width_) {
            column_ = 0;
            ++row_;
        }
    }
    void previous() {
        if (width_ <= 0) {
            --row_;
        } else if (column_-- == 0) {
            column_ = width_ - 1;
            --row_;
        }
    }

private:
    int64_t width_;
    int64_t column_ = 0;
    int64_t row_ = 0;
};

// Each tile moves to the index of its cell in the new grid. That index is never above the
// tile's own when the grid narrows (or keeps its width), and never below it otherwise, so one
// pass in the right direction moves every tile without overwriting one still to move.
bool movesDown(int32_t oldWidth, int32_t newWidth) {
    return oldWidth > 0 && newWidth <= oldWidth;
}

}  // namespace

ResizeChange::ResizeChange(Map* map, int32_t width, int32_t height)
    : oldWidth_(map->width),
      oldHeight_(map->height),
      newWidth_(width),
      newHeight_(height),
      oldCount_(map->tiles.size()) {
    const uint64_t total = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (total > map->tiles.max_size())
        throw std::bad_alloc();
    // What can fail comes first, with the map untouched: the dropped tiles' names, then the
    // list's new length.
    const std::vector<std::string>& tiles = map->tiles;
    std::size_t count = 0;
    CellWalk at(oldWidth_, 0);
    for (std::size_t k = 0; k < oldCount_; ++k, at.next())
        count += at.column() >= newWidth_ || at.row() >= newHeight_;
    TileTableBuilder dropped;  // Each dropped tile's name, every name once
    dropped.reserve(count);
    at = CellWalk(oldWidth_, 0);
    for (std::size_t k = 0; k < oldCount_; ++k, at.next()) {
        if (at.column() >= newWidth_ || at.row() >= newHeight_)
            dropped.add(tiles[k]);
    }
    if (total > oldCount_)
        map->tiles.resize(static_cast<std::size_t>(total));
    dropped_ = dropped.take();
    apply(map);
}

void ResizeChange::apply(Map* map) {
    std::vector<std::string>& tiles = map->tiles;
    const int64_t columns = newWidth_;
    const int64_t rows = newHeight_;
    const auto total = static_cast<std::size_t>(columns * rows);
    if (tiles.size() < total)
        tiles.resize(total);  // Within the capacity the first resize left: no allocation
    auto place = [&](std::size_t k, const CellWalk& at) {
        if (at.column() >= columns || at.row() >= rows) {
            tiles[k].clear();  // Kept in dropped_
            return;
        }
        const auto index = static_cast<std::size_t>(at.row() * columns + at.column());
        if (index != k) {
            tiles[index] = std::move(tiles[k]);
            tiles[k].clear();
        }
    };
    if (movesDown(oldWidth_, newWidth_)) {
        CellWalk at(oldWidth_, 0);
        for (std::size_t k = 0; k < oldCount_; ++k, at.next())
            place(k, at);
    } else if (oldCount_ > 0) {
        CellWalk at(oldWidth_, oldCount_ - 1);
        for (std::size_t k = oldCount_; k-- > 0; at.previous())
            place(k, at);
    }
    tiles.resize(total);
    map->width = newWidth_;
    map->height = newHeight_;
}

void ResizeChange::undo(Map* map) const {
    std::vector<std::string>& tiles = map->tiles;
    const int64_t columns = newWidth_;
    const int64_t rows = newHeight_;
    if (tiles.size() < oldCount_)
        tiles.resize(oldCount_);  // Within the capacity the list had before: no allocation
    // The moves of apply backwards, in the other direction.
    auto restore = [&](std::size_t k, const CellWalk& at, std::size_t* drop) {
        if (at.column() >= columns || at.row() >= rows) {
            tiles[k] = dropped_[*drop];
            return;
        }
        const auto index = static_cast<std::size_t>(at.row() * columns + at.column());
        if (index != k)
            tiles[k] = std::move(tiles[index]);
    };
    if (movesDown(oldWidth_, newWidth_)) {
        std::size_t drop = dropped_.size();
        if (oldCount_ > 0) {
            CellWalk at(oldWidth_, oldCount_ - 1);
            for (std::size_t k = oldCount_; k-- > 0; at.previous()) {
                if (at.column() >= columns || at.row() >= rows)
                    --drop;
                restore(k, at, &drop);
            }
        }
    } else {
        std::size_t drop = 0;
        CellWalk at(oldWidth_, 0);
        for (std::size_t k = 0; k < oldCount_; ++k, at.next()) {
            restore(k, at, &drop);
            if (at.column() >= columns || at.row() >= rows)
                ++drop;
        }
    }
    tiles.resize(oldCount_);
    map->width = oldWidth_;
    map->height = oldHeight_;
}

void ResizeChange::redo(Map* map) {
    apply(map);
}

std::size_t ResizeChange::memoryBytes() const {
    std::size_t bytes = sizeof(ResizeChange) + dropped_.ids.capacity() * sizeof(int32_t) +
                        dropped_.names.capacity() * sizeof(std::string);
    for (const std::string& name : dropped_.names)
        bytes += name.capacity() > std::string().capacity() ? name.capacity() : 0;
    return bytes;
}
