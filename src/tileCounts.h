// How many cells of a map hold each name: what the tile palette lists. Counted once from the
// tiles, then kept up to date from the changes the history makes, so that showing them costs
// nothing like a walk of the cells. No window, no UI.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int64_t, uint64_t
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "editHistory.h"
#include "map.h"
#include "mapRegion.h"
#include "paint.h"

class TileCounts {
public:
    // Brought up to the history's revision: one step since the last call is applied from its
    // cells; any other difference counts the tiles again.
    void update(const Map& map, const EditHistory& history);

    void recount(const Map& map);  // Every tile counted again
    // A paint or region change just made, undone or redone: which of these it was is told by
    // the names its cells hold now.
    void changed(const Map& map, const PaintChange& change);
    void changed(const Map& map, const RegionChange& change);

    // The names held, each with its count (the empty name left out), by name; WALL and FLOOR
    // first. Valid until the next change.
    using Entry = std::map<std::string, int64_t, std::less<>>::value_type;
    const std::vector<const Entry*>& entries();
    int64_t count(std::string_view name) const;      // 0 for a name no cell holds
    uint64_t recounts() const { return recounts_; }  // How many times the tiles were counted

private:
    void moved(const std::string& from, const std::string& to);  // A cell's name changed

    std::map<std::string, int64_t, std::less<>> counts_;
    std::vector<const Entry*> entries_;
    bool listed_ = false;  // entries_ lists counts_
    bool known_ = false;
    uint64_t revision_ = 0;
    uint64_t recounts_ = 0;
};
