// Index of this file:
// [SECTION] Rectangles
// [SECTION] Text
// [SECTION] Stamps
// [SECTION] Changes

#include "mapRegion.h"

#include <algorithm>  // Required for: std::min, std::max
#include <utility>    // Required for: std::move

#include "enemies.h"

//-----------------------------------------------------------------------------
// [SECTION] Rectangles
//-----------------------------------------------------------------------------

CellRect DCellRectOf(MapCell a, MapCell b) {
    // The corners may come in either order and both are included. Cells (5, 2) and (3, 4) give a
    // rectangle from (3, 2) of 3 x 3 cells.
    const MapCell first{std::min(a.column, b.column), std::min(a.row, b.row)};
    return CellRect{first, std::max(a.column, b.column) - first.column + 1,
                    std::max(a.row, b.row) - first.row + 1};
}

// Intersects the rectangle with the grid. A rectangle of 5 x 3 cells from (-2, 1) on a grid 4
// columns wide and 10 rows high becomes 3 x 3 cells from (0, 1).
CellRect DCutToGrid(const CellRect& rect, const PaintGrid& grid) {
    const int64_t left = std::max<int64_t>(0, rect.first.column);
    const int64_t top = std::max<int64_t>(0, rect.first.row);
    const int64_t right = std::min(grid.columns, rect.first.column + rect.columns);
    const int64_t bottom = std::min(grid.rows, rect.first.row + rect.rows);
    // With no overlap both sizes become 0, never negative, so loops over the result do nothing and
    // its cell count is 0.
    if (left >= right || top >= bottom)
        return CellRect{MapCell{left, top}, 0, 0};
    return CellRect{MapCell{left, top}, right - left, bottom - top};
}

std::string DRectSize(const CellRect& rect) {
    return std::to_string(rect.columns) + "x" + std::to_string(rect.rows);
}

std::string DEnemyCount(std::size_t enemies) {
    return std::to_string(enemies) + (enemies == 1 ? " enemy" : " enemies");
}

namespace {

// The far edges are excluded, so an empty rectangle contains no cell.
bool inRect(const CellRect& rect, MapCell cell) {
    return cell.column >= rect.first.column && cell.column < rect.first.column + rect.columns &&
           cell.row >= rect.first.row && cell.row < rect.first.row + rect.rows;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Text
//-----------------------------------------------------------------------------

std::string DRegionText(const Map& map, const CellRect& rect, std::size_t* enemies) {
    // Builds a small map of its own from the cut rectangle, with the source's descriptive fields,
    // and writes it as map text. The source map is not changed.
    const PaintGrid grid = DPaintGrid(map);
    const CellRect cut = DCutToGrid(rect, grid);
    Map fields;
    fields.name = map.name;
    fields.version = map.version;
    fields.author = map.author;
    fields.scaleX = map.scaleX;
    fields.scaleY = map.scaleY;
    fields.width = static_cast<int32_t>(cut.columns);  // Within the map's own width
    fields.height = static_cast<int32_t>(std::min<int64_t>(cut.rows, INT32_MAX));
    TileTableBuilder tiles;
    tiles.reserve(static_cast<std::size_t>(cut.columns * cut.rows));
    const int64_t count = static_cast<int64_t>(map.tiles.size());
    for (int64_t row = cut.first.row; row < cut.first.row + cut.rows; ++row) {
        const int64_t start = DCellIndex(grid, MapCell{cut.first.column, row});
        // Cells past the end of the tile list are added as empty names. Leaving them out would
        // make the rows shorter than the width and shift the tiles that follow.
        for (int64_t k = start; k < start + cut.columns; ++k)
            tiles.add(k < count ? std::string_view(map.tiles[k]) : std::string_view());
    }
    for (const std::string& value : map.enemies) {
        EnemyPlace place;
        // Values that give no place on the grid are left out along with those outside the
        // rectangle. The rest are counted from its corner: an enemy at (7, 5) in a rectangle from
        // (5, 5) is written at (2, 0).
        if (DEnemyPlace(value, grid.columns, grid.rows, &place) && inRect(cut, place.cell)) {
            fields.enemies.push_back(DEnemyValue(
                place.type,
                MapCell{place.cell.column - cut.first.column, place.cell.row - cut.first.row}));
        }
    }
    // The count is optional, and it is that of the enemies written, not of those in the map.
    if (enemies)
        *enemies = fields.enemies.size();
    StringSink text;
    const TileTable table = tiles.take();
    DWriteMap(fields, table, &text);
    // The string is a member of a local object, which a plain return would copy, so it is moved
    // out explicitly.
    return std::move(text.text);
}

//-----------------------------------------------------------------------------
// [SECTION] Stamps
//-----------------------------------------------------------------------------

std::string_view Stamp::at(int64_t column, int64_t row) const {
    // The tile list may end before the stamp's last cell, and positions past it read as empty. The
    // column must lie within the stamp, or the index lands in another row.
    const auto k = static_cast<std::size_t>(row * columns + column);
    return k < tiles.size() ? tiles[k] : std::string_view();
}

namespace {

class StampReader final : public MapReadHandler {
public:
    // Collects the names into a table while the reader fills the other fields, so a large stamp
    // does not hold a separate string for each cell.
    void tile(std::string_view name) override { tiles.add(name); }
    TileTableBuilder tiles;
};

}  // namespace

bool DReadStamp(std::string_view text, Stamp* stamp, std::string* problem) {
    Map fields;
    StampReader reader;
    DReadMapLines(text.data(), text.size(), &fields, reader);
    // The result is gathered here and moved out at the end, so on failure the caller's stamp is
    // untouched and problem says why.
    Stamp read;
    read.tiles = reader.tiles.take();
    fields.tiles.resize(read.tiles.size());  // For the grid alone: empty names cost no storage
    const PaintGrid grid = DPaintGrid(fields);
    if (grid.columns <= 0 || grid.rows <= 0) {
        *problem = "no MAPSIZE of at least one column";
        return false;
    }
    // A changed cell keeps its place in the stamp in 32 bits.
    if (grid.rows > int64_t{UINT32_MAX} / grid.columns) {
        *problem = "more cells than a stamp can hold";
        return false;
    }
    read.columns = grid.columns;
    read.rows = grid.rows;
    for (const std::string& value : fields.enemies) {
        EnemyPlace place;
        // Enemies without a place on the stamp's grid are left out without failing the read.
        if (DEnemyPlace(value, grid.columns, grid.rows, &place))
            read.enemies.push_back(StampEnemy{std::string(place.type), place.cell});
    }
    *stamp = std::move(read);
    return true;
}

// The position may lie off the grid, even at negative numbers; the part that falls outside is cut
// away.
CellRect DStampPlacement(const Stamp& stamp, MapCell at, const PaintGrid& grid) {
    return DCutToGrid(CellRect{at, stamp.columns, stamp.rows}, grid);
}

//-----------------------------------------------------------------------------
// [SECTION] Changes
//-----------------------------------------------------------------------------

uint32_t RegionChange::beforeId(const std::string& name) {
    // Neighbouring cells mostly held the same name: try the last one first.
    if (!before_.empty() && before_[lastId_] == name)
        return lastId_;
    // A new name gets the next index in before_, a known one keeps its first. The names a, b, a
    // give 0, 1, 0 and are stored twice in all, not three times.
    const auto found = ids_.try_emplace(name, static_cast<uint32_t>(before_.size()));
    if (found.second)
        before_.push_back(name);
    lastId_ = found.first->second;
    return lastId_;
}

// Called when recording is over: the ids serve beforeId alone, and undo and redo work from the
// vectors.
void RegionChange::finish() {
    cells_.shrink_to_fit();
    ids_ = {};
}

// Turns an offset within the rectangle into an index in the map. For a rectangle 4 wide from (3,
// 2) on a grid of 10 columns, offset 6 is row 3, column 5, so tile 35. The recorded grid width is
// used, so the map must still have it.
uint64_t RegionChange::tileIndex(std::size_t i) const {
    const uint32_t offset = cells_[i].offset;
    const auto columns = static_cast<uint64_t>(rect_.columns);
    return static_cast<uint64_t>(rect_.first.row + offset / columns) *
               static_cast<uint64_t>(gridColumns_) +
           static_cast<uint64_t>(rect_.first.column) + offset % columns;
}

const std::string& RegionChange::before(std::size_t i) const {
    // Static, because the function returns a reference that has to outlive the call.
    static const std::string empty;
    // A cell past the list as it was held nothing: undoing cuts the list.
    return tileIndex(i) < tilesBefore_ ? before_[cells_[i].before] : empty;
}

const std::string& RegionChange::after(std::size_t i) const {
    return after_[cells_[i].after];
}

std::vector<uint64_t> RegionChange::tileIndices() const {
    std::vector<uint64_t> indices(cells_.size());
    for (std::size_t i = 0; i < cells_.size(); ++i)
        indices[i] = tileIndex(i);
    return indices;
}

// Expects the map exactly as the change left it: the added enemies are taken from the end of the
// list, and the removed ones go back by index.
void RegionChange::undo(Map* map) const {
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const uint64_t k = tileIndex(i);
        if (k < tilesBefore_)
            map->tiles[k] = before_[cells_[i].before];
    }
    map->tiles.resize(tilesBefore_);
    map->enemies.resize(map->enemies.size() - added_.size());
    // Removed enemies are stored by rising original index, and inserting them in that order
    // restores the list. From A B C D with 1 and 2 removed, A D becomes A B D and then A B C D.
    for (const auto& [index, value] : removed_)
        map->enemies.insert(map->enemies.begin() + static_cast<std::ptrdiff_t>(index), value);
}

void RegionChange::redo(Map* map) const {
    // The list grows before the names are written, since recorded cells may lie past its old end.
    if (map->tiles.size() < tilesAfter_)
        map->tiles.resize(tilesAfter_);
    for (std::size_t i = 0; i < cells_.size(); ++i)
        map->tiles[tileIndex(i)] = after_[cells_[i].after];
    // Goes backwards, because erasing a low index first would shift the higher ones still to be
    // erased.
    for (std::size_t k = removed_.size(); k-- > 0;)
        map->enemies.erase(map->enemies.begin() + static_cast<std::ptrdiff_t>(removed_[k].first));
    map->enemies.insert(map->enemies.end(), added_.begin(), added_.end());
}

// An estimate from capacities, which count reserved space and not just what is in use.
std::size_t RegionChange::memoryBytes() const {
    std::size_t bytes = sizeof(RegionChange) + cells_.capacity() * sizeof(Cell) +
                        (before_.capacity() + after_.capacity()) * sizeof(std::string) +
                        removed_.capacity() * sizeof(removed_[0]) +
                        added_.capacity() * sizeof(std::string);
    for (const std::string& name : before_)
        bytes += name.capacity();
    for (const std::string& name : after_)
        bytes += name.capacity();
    for (const auto& enemy : removed_)
        bytes += enemy.second.capacity();
    for (const std::string& enemy : added_)
        bytes += enemy.capacity();
    return bytes;
}

RegionChange DPasteStamp(Map* map, const Stamp& stamp, MapCell at) {
    const PaintGrid grid = DPaintGrid(*map);
    RegionChange change;
    change.edit_ = RegionEdit::Paste;
    change.rect_ = DStampPlacement(stamp, at, grid);
    change.gridColumns_ = grid.columns;
    // Both sizes are set at once, so a change returned early, empty or refused, describes a map
    // that stayed as it was.
    change.tilesBefore_ = change.tilesAfter_ = map->tiles.size();
    const CellRect& rect = change.rect_;
    if (rect.empty())
        return change;
    // The part of the stamp cut off on the left and top. A stamp placed at (-2, 1) starts from its
    // own cell (2, 0).
    const MapCell from{rect.first.column - at.column, rect.first.row - at.row};  // In the stamp
    // The farthest tile that takes a name, asked of memory before any cell changes.
    uint64_t end = map->tiles.size();
    // Searches from the bottom right, so the first named cell found past the list is the farthest
    // one. Raising end also stops the outer loop. Empty cells do not count, so a stamp's blank
    // margin does not lengthen the list.
    for (int64_t row = rect.rows; row-- > 0 && end == map->tiles.size();) {
        for (int64_t column = rect.columns; column-- > 0;) {
            const auto k = static_cast<uint64_t>(
                DCellIndex(grid, MapCell{rect.first.column + column, rect.first.row + row}));
            if (k >= end && !stamp.at(from.column + column, from.row + row).empty()) {
                end = k + 1;
                break;
            }
        }
    }
    if (end > map->tiles.size()) {
        if (!DTilesFitInMemory(end)) {
            // Nothing in the map has changed yet. The caller learns of the refusal from the number
            // of tiles that would have been needed.
            change.refusedTiles_ = end;
            return change;
        }
        map->tiles.resize(end);
    }
    // Copying the stamp's names in their order lets each cell use the stamp's id as its own, with
    // no lookup.
    change.after_ = stamp.tiles.names;
    for (int64_t row = 0; row < rect.rows; ++row) {
        const auto stampRow = static_cast<std::size_t>((from.row + row) * stamp.columns);
        const uint64_t start = static_cast<uint64_t>(
            DCellIndex(grid, MapCell{rect.first.column, rect.first.row + row}));
        for (int64_t column = 0; column < rect.columns; ++column) {
            const uint64_t k = start + static_cast<uint64_t>(column);
            const std::size_t s = stampRow + static_cast<std::size_t>(from.column + column);
            const int32_t id = s < stamp.tiles.size() ? stamp.tiles.ids[s] : 0;  // 0: ""
            const std::string& name = stamp.tiles.names[id];
            // An empty cell of the stamp leaves the one under it as it is, as a stamp of Tiled's
            // does (an erased region is Delete's); past the list only those land.
            if (name.empty() || map->tiles[k] == name)
                continue;
            // The old name is noted before it is overwritten below. A cell past the old list gets
            // a 0 as a filler, which before and undo do not look up.
            const uint32_t before = k < change.tilesBefore_ ? change.beforeId(map->tiles[k]) : 0;
            change.cells_.push_back(
                RegionChange::Cell{static_cast<uint32_t>(row * rect.columns + column), before,
                                   static_cast<uint32_t>(id)});
            map->tiles[k] = name;
        }
    }
    for (const StampEnemy& enemy : stamp.enemies) {
        const MapCell cell{at.column + enemy.cell.column, at.row + enemy.cell.row};
        // Enemies are checked one by one against the grid and appended at the end, where undo
        // expects to find them.
        if (DInGrid(grid, cell)) {
            change.added_.push_back(DEnemyValue(enemy.type, cell));
            map->enemies.push_back(change.added_.back());
        }
    }
    change.tilesAfter_ = map->tiles.size();
    change.finish();
    return change;
}

RegionChange DClearRegion(Map* map, const CellRect& rect, RegionEdit edit) {
    const PaintGrid grid = DPaintGrid(*map);
    RegionChange change;
    change.edit_ = edit;
    change.rect_ = DCutToGrid(rect, grid);
    change.gridColumns_ = grid.columns;
    change.tilesBefore_ = change.tilesAfter_ = map->tiles.size();
    // Clearing has one outcome, so a single empty name serves the recorded cells, each with id 0.
    change.after_ = {std::string()};
    const CellRect& cut = change.rect_;
    const int64_t count = static_cast<int64_t>(map->tiles.size());
    for (int64_t row = 0; row < cut.rows; ++row) {
        const int64_t start = DCellIndex(grid, MapCell{cut.first.column, cut.first.row + row});
        if (start >= count)
            break;  // Past the list every cell is empty already
        // The second test stops inside a last row that the list fills only in part. Cleared tiles
        // stay in the list as empty names, so its length is the same before and after.
        for (int64_t column = 0; column < cut.columns && start + column < count; ++column) {
            std::string& tile = map->tiles[start + column];
            if (tile.empty())
                continue;
            change.cells_.push_back(RegionChange::Cell{
                static_cast<uint32_t>(row * cut.columns + column), change.beforeId(tile), 0});
            tile.clear();
        }
    }
    // Only a cut takes the enemies with it; other edits clear the tiles and leave them standing.
    if (edit == RegionEdit::Cut) {
        std::vector<std::string> kept;
        for (std::size_t k = 0; k < map->enemies.size(); ++k) {
            EnemyPlace place;
            if (DEnemyPlace(map->enemies[k], grid.columns, grid.rows, &place) &&
                inRect(cut, place.cell)) {
                // The index k refers to the list before anything was removed and rises from one
                // entry to the next. Undo and redo both depend on that order.
                change.removed_.emplace_back(k, std::move(map->enemies[k]));
            } else {
                kept.push_back(std::move(map->enemies[k]));
            }
        }
        map->enemies = std::move(kept);
    }
    change.finish();
    return change;
}
