// Index of this file:
// [SECTION] Changes
// [SECTION] Undo and redo
// [SECTION] The bound

#include "editHistory.h"

#include <utility>  // Required for: std::move, std::swap

EditHistory::EditHistory(std::size_t mapBytesLimit) : limit_(mapBytesLimit) {
    nameId(std::string(kWallTile));  // The two names the editor places, ids 0 and 1
    nameId(std::string(kFloorTile));
}

//-----------------------------------------------------------------------------
// [SECTION] Changes
//-----------------------------------------------------------------------------

uint32_t EditHistory::nameId(const std::string& name) {
    const auto found = nameIds_.find(name);
    if (found != nameIds_.end())
        return found->second;
    const auto id = static_cast<uint32_t>(names_.size());
    names_.push_back(name);
    nameIds_.emplace(names_.back(), id);
    return id;
}

void EditHistory::push(uint32_t step) {
    steps_.push_back(step);
    ++cursor_;
}

void EditHistory::place(Map* map, const std::string& tile) {
    dropRedo();
    map->tiles.push_back(tile);
    push(kPlace | nameId(tile) << kKindBits);
}

bool EditHistory::remove(Map* map) {
    if (map->tiles.empty())
        return false;
    dropRedo();
    push(kRemove | nameId(map->tiles.back()) << kKindBits);
    map->tiles.pop_back();
    return true;
}

void EditHistory::load(Map* map, Map loaded, const std::string& path) {
    dropRedo();
    LoadStep step;
    step.path = path;
    step.beforeBytes = DMapMemoryBytes(*map);
    step.loadedBytes = DMapMemoryBytes(loaded);
    step.map = std::move(*map);
    *map = std::move(loaded);
    loads_.push_back(std::move(step));
    ++loadsBelow_;
    mapBytes_ += loads_.back().beforeBytes;
    push(kLoad);
    keepWithinLimit();
}

bool EditHistory::paint(const Map& map, PaintChange change, bool fill) {
    if (change.count() == 0)
        return false;
    dropRedo();
    change.finish(map);
    PaintStep step;
    step.change = std::move(change);
    step.fill = fill;
    step.bytes = step.change.memoryBytes();
    paintBytes_ += step.bytes;
    paints_.push_back(std::move(step));
    ++paintsBelow_;
    push(kPaint);
    keepWithinLimit();
    return true;
}

void EditHistory::dropRedo() {
    lastPaint_ = nullptr;
    steps_.resize(cursor_);
    for (std::size_t k = loadsBelow_; k < loads_.size(); ++k)
        mapBytes_ -= loads_[k].loadedBytes;
    loads_.resize(loadsBelow_);
    for (std::size_t k = paintsBelow_; k < paints_.size(); ++k)
        paintBytes_ -= paints_[k].bytes;
    paints_.resize(paintsBelow_);
}

//-----------------------------------------------------------------------------
// [SECTION] Undo and redo
//-----------------------------------------------------------------------------
// Every step after the one undone is undone already, so the map is as that step left it: a
// placed tile is the last one, and a load's map is the one it loaded.

std::string EditHistory::describe(uint32_t step, const LoadStep* load,
                                  const PaintStep* paint) const {
    switch (kindOf(step)) {
        case kPlace:
            return "placing " + names_[step >> kKindBits];
        case kRemove:
            return "removing " + names_[step >> kKindBits];
        case kPaint: {
            const std::string cells = std::to_string(paint->change.count()) + " cells";
            if (paint->fill)
                return "filling " + cells + " with " + paint->change.name();
            if (paint->change.name().empty())
                return "erasing " + cells;
            return "painting " + cells + " with " + paint->change.name();
        }
        default:
            return "loading " + load->path;
    }
}

bool EditHistory::undo(Map* map, std::string* what) {
    if (cursor_ == 0)
        return false;
    const uint32_t step = steps_[--cursor_];
    LoadStep* load = nullptr;
    PaintStep* paint = nullptr;
    switch (kindOf(step)) {
        case kPlace:
            map->tiles.pop_back();
            break;
        case kRemove:
            map->tiles.push_back(names_[step >> kKindBits]);
            break;
        case kPaint:
            paint = &paints_[--paintsBelow_];
            paint->change.undo(map);
            break;
        default:
            load = &loads_[--loadsBelow_];
            std::swap(*map, load->map);
            mapBytes_ = mapBytes_ - load->beforeBytes + load->loadedBytes;
            break;
    }
    *what = describe(step, load, paint);
    lastPaint_ = paint ? &paint->change : nullptr;
    keepWithinLimit();  // May drop that very step, and then forgets it
    return true;
}

bool EditHistory::redo(Map* map, std::string* what) {
    if (cursor_ == steps_.size())
        return false;
    const uint32_t step = steps_[cursor_++];
    LoadStep* load = nullptr;
    PaintStep* paint = nullptr;
    switch (kindOf(step)) {
        case kPlace:
            map->tiles.push_back(names_[step >> kKindBits]);
            break;
        case kRemove:
            map->tiles.pop_back();
            break;
        case kPaint:
            paint = &paints_[paintsBelow_++];
            paint->change.redo(map);
            break;
        default:
            load = &loads_[loadsBelow_++];
            std::swap(*map, load->map);
            mapBytes_ = mapBytes_ - load->loadedBytes + load->beforeBytes;
            break;
    }
    *what = describe(step, load, paint);
    lastPaint_ = paint ? &paint->change : nullptr;
    keepWithinLimit();  // May drop that very step, and then forgets it
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] The bound
//-----------------------------------------------------------------------------
// Over the limit, the oldest load or paint step goes first, with every step before it; once
// none is left to undo, the one farthest ahead goes, with every step after it.

void EditHistory::keepWithinLimit() {
    while (mapBytes_ + paintBytes_ > limit_) {
        if (loadsBelow_ + paintsBelow_ > 0) {
            dropOldest();
        } else {
            dropFarthest();
        }
    }
}

void EditHistory::dropOldest() {
    bool dropped = false;
    while (!dropped) {
        dropped = keepsMemory(steps_.front());
        popFront();
    }
}

void EditHistory::dropFarthest() {
    bool dropped = false;
    while (!dropped) {
        dropped = keepsMemory(steps_.back());
        popBack();
    }
}

void EditHistory::popFront() {
    const uint32_t step = steps_.front();
    steps_.pop_front();
    --cursor_;
    if (kindOf(step) == kLoad) {
        mapBytes_ -= loads_.front().beforeBytes;
        loads_.pop_front();
        --loadsBelow_;
    } else if (kindOf(step) == kPaint) {
        if (lastPaint_ == &paints_.front().change)
            lastPaint_ = nullptr;
        paintBytes_ -= paints_.front().bytes;
        paints_.pop_front();
        --paintsBelow_;
    }
}

void EditHistory::popBack() {
    const uint32_t step = steps_.back();
    steps_.pop_back();
    if (kindOf(step) == kLoad) {
        mapBytes_ -= loads_.back().loadedBytes;
        loads_.pop_back();
    } else if (kindOf(step) == kPaint) {
        if (lastPaint_ == &paints_.back().change)
            lastPaint_ = nullptr;
        paintBytes_ -= paints_.back().bytes;
        paints_.pop_back();
    }
}
