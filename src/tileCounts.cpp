/*
 * Keeps a running number of cells for each tile name and shifts it between names as edits come in.
 * update() compares the history's revision with the last one seen, then applies one change or
 * walks all the tiles. entries() hands out pointers into those counts, and rebuilds its list only
 * after a name comes or goes, or after a recount.
 */
#include "tileCounts.h"

void TileCounts::recount(const Map& map) {
    counts_.clear();
    listed_ = false;
    ++recounts_;
    // Runs of one name are common: each counted once.
    std::size_t k = 0;
    while (k < map.tiles.size()) {
        std::size_t end = k + 1;
        while (end < map.tiles.size() && map.tiles[end] == map.tiles[k])
            ++end;
        if (!map.tiles[k].empty())
            counts_[map.tiles[k]] += static_cast<int64_t>(end - k);
        k = end;
    }
}

void TileCounts::moved(const std::string& from, const std::string& to) {
    if (!from.empty()) {
        const auto found = counts_.find(from);
        // A name is erased with its last cell, so entries_ would be left with a dangling pointer:
        // listed_ is cleared to have it rebuilt.
        if (found != counts_.end() && --found->second <= 0) {
            counts_.erase(found);
            listed_ = false;
        }
    }
    if (!to.empty()) {
        const auto [at, added] = counts_.try_emplace(to, 0);
        ++at->second;
        // A count going from 3 to 4 keeps the list valid, since entries_ points at the map's own
        // nodes and sees the new number; only a new name needs a rebuild.
        listed_ = listed_ && !added;
    }
}

void TileCounts::changed(const Map& map, const PaintChange& change) {
    const std::vector<uint64_t>& cells = change.cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // A change records only cells whose name it changed: one that holds its name now had
        // the former one.
        const bool applied = DCellName(map, static_cast<int64_t>(cells[i])) == change.name();
        if (applied) {
            moved(change.former(i), change.name());
        } else {
            moved(change.name(), change.former(i));
        }
    }
}

void TileCounts::changed(const Map& map, const RegionChange& change) {
    for (std::size_t i = 0; i < change.count(); ++i) {
        const bool applied =
            DCellName(map, static_cast<int64_t>(change.tileIndex(i))) == change.after(i);
        if (applied) {
            moved(change.before(i), change.after(i));
        } else {
            moved(change.after(i), change.before(i));
        }
    }
}

void TileCounts::update(const Map& map, const EditHistory& history) {
    const uint64_t revision = history.revision();
    if (known_ && revision == revision_)
        return;
    // Going from revision 5 to 6 is one step and can be applied; from 5 to 7 a step went unseen,
    // so the tiles are counted again.
    if (!known_ || revision != revision_ + 1) {
        recount(map);
    } else if (const PaintChange* paint = history.lastPaint()) {
        changed(map, *paint);
    } else if (const RegionChange* region = history.lastRegion()) {
        // A last step that kept the tiles falls through both branches, and the counts stand.
        changed(map, *region);
    } else if (!history.lastKeptTiles()) {
        recount(map);
    }
    known_ = true;
    revision_ = revision;
}

const std::vector<const TileCounts::Entry*>& TileCounts::entries() {
    if (listed_)
        return entries_;
    entries_.clear();
    for (const std::string_view first : {kWallTile, kFloorTile}) {
        const auto found = counts_.find(first);
        if (found != counts_.end())
            entries_.push_back(&*found);
    }
    for (const Entry& entry : counts_) {
        if (DTileKind(entry.first) == TileKind::Other)
            entries_.push_back(&entry);
    }
    listed_ = true;
    return entries_;
}

int64_t TileCounts::count(std::string_view name) const {
    const auto found = counts_.find(name);
    return found == counts_.end() ? 0 : found->second;
}
