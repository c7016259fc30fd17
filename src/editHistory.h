// The editor's undo history: the changes made to one map (tiles placed, tiles removed, cells
// painted, whole maps loaded), undone and redone in order. No window, no UI: tested on its own.
//
// A placement or a removal costs a step of four bytes (its tile name is kept once, shared by
// every step that names it); a paint step keeps its change, 12 bytes per changed cell; a load
// keeps a whole map, the one it replaced (or, once undone, the one it loaded). The maps and the
// paint changes kept are bounded together: past the limit the oldest of them are dropped,
// together with every step before them, which can then no longer be undone.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: uint32_t
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "map.h"
#include "paint.h"

class EditHistory {
public:
    static constexpr std::size_t kDefaultMapBytesLimit = std::size_t{256} << 20;  // 256 MiB

    // mapBytesLimit bounds the DMapMemoryBytes of all maps the history keeps for loads.
    explicit EditHistory(std::size_t mapBytesLimit = kDefaultMapBytesLimit);

    // ---- Changes: each one is made to map and becomes the newest step, dropping the steps
    // that could have been redone ----
    void place(Map* map, const std::string& tile);  // Appends tile as the next cell
    bool remove(Map* map);  // Removes the last tile; false, and no step, when there is none
    void load(Map* map, Map loaded, const std::string& path);  // Replaces the whole map
    // Keeps a change already made to map (a stroke, a rectangle or, with fill, a flood fill)
    // as one step, once finished; false, and no step, when it changed no cell.
    bool paint(const Map& map, PaintChange change, bool fill);

    // ---- Going back and forth: false when there is nothing to undo or redo; otherwise what
    // receives the step, e.g. "placing WALL", "removing FLOOR", "loading maps/a.map",
    // "painting 12 cells with WALL", "erasing 3 cells" or "filling 40 cells with FLOOR" ----
    bool undo(Map* map, std::string* what);
    bool redo(Map* map, std::string* what);

    std::size_t undoCount() const { return cursor_; }                  // Steps that can be undone
    std::size_t redoCount() const { return steps_.size() - cursor_; }  // Steps that can be redone
    std::size_t mapBytes() const { return mapBytes_; }      // DMapMemoryBytes of the maps kept
    std::size_t paintBytes() const { return paintBytes_; }  // Memory of the paint changes kept
    // The change the last undo or redo applied, when it was a paint step; null otherwise. Valid
    // until the next change, undo or redo.
    const PaintChange* lastPaint() const { return lastPaint_; }

private:
    enum Kind : uint32_t { kPlace = 0, kRemove = 1, kLoad = 2, kPaint = 3 };
    static constexpr int kKindBits = 2;
    static uint32_t kindOf(uint32_t step) { return step & ((1u << kKindBits) - 1); }
    struct LoadStep {
        Map map;  // The map before the load while it can be undone, the loaded one after
        std::string path;
        std::size_t beforeBytes = 0, loadedBytes = 0;
    };
    struct PaintStep {
        PaintChange change;
        bool fill = false;
        std::size_t bytes = 0;
    };
    static bool keepsMemory(uint32_t step) { return kindOf(step) >= kLoad; }

    uint32_t nameId(const std::string& name);
    void push(uint32_t step);
    void dropRedo();
    void keepWithinLimit();
    void dropOldest();
    void dropFarthest();
    void popFront();
    void popBack();
    std::string describe(uint32_t step, const LoadStep* load, const PaintStep* paint) const;

    std::size_t limit_;
    // Kind in the low bits, a tile name's id above them (30 bits: names come one per click)
    std::deque<uint32_t> steps_;
    std::size_t cursor_ = 0;      // steps_[0, cursor_) can be undone, the rest redone
    std::deque<LoadStep> loads_;  // One per load step, in the same order
    std::size_t loadsBelow_ = 0;  // Loads among the steps that can be undone
    std::size_t mapBytes_ = 0;
    std::deque<PaintStep> paints_;  // One per paint step, in the same order
    std::size_t paintsBelow_ = 0;   // Paint steps among the steps that can be undone
    std::size_t paintBytes_ = 0;
    const PaintChange* lastPaint_ = nullptr;
    std::deque<std::string> names_;  // Tile names by id; a deque keeps them in place
    std::unordered_map<std::string_view, uint32_t> nameIds_;
};
