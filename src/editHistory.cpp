// Index of this file:
// [SECTION] Changes
// [SECTION] Undo and redo
// [SECTION] The bound

#include "editHistory.h"

#include <utility>  // Required for: std::move, std::swap

// The history is a list of steps split by cursor_: steps below it are done, steps from it on can
// be redone. A step is one word with its kind in the low bits. Placing and removing a tile need
// just a name id above those bits; any other step also has an entry in records_, split the same
// way by recordsBelow_. Positions are kept as base_ + cursor_, where base_ counts the steps
// dropped from the front. The limit bounds the sum of the three byte counters, which count records
// and not the step words.
EditHistory::EditHistory(std::size_t mapBytesLimit) : limit_(mapBytesLimit) {
    nameId(std::string(kWallTile));  // The two names the editor places, ids 0 and 1
    nameId(std::string(kFloorTile));
}

//-----------------------------------------------------------------------------
// [SECTION] Changes
//-----------------------------------------------------------------------------

uint32_t EditHistory::nameId(const std::string& name) {
    // A name seen before gives its old id, so steps on the same tile share one string. Dropping
    // steps leaves names_ alone: an id held in a remaining step stays valid.
    const auto found = nameIds_.find(name);
    if (found != nameIds_.end())
        return found->second;
    const auto id = static_cast<uint32_t>(names_.size());
    names_.push_back(name);
    nameIds_.emplace(names_.back(), id);
    return id;
}

EditHistory::Category EditHistory::Record::category() const {
    if (std::holds_alternative<MapRecord>(step))
        return kMaps;
    // Paints and region edits share one counter. A new record type would fall to kOthers here, but
    // describe() and apply() end in std::get<EnemyRecord>, which throws for a type they do not
    // test first.
    return std::holds_alternative<PaintRecord>(step) || std::holds_alternative<RegionRecord>(step)
               ? kPaints
               : kOthers;
}

std::size_t& EditHistory::bytesOf(const Record& record) {
    switch (record.category()) {
        case kMaps:
            return mapBytes_;
        case kPaints:
            return paintBytes_;
        default:
            return otherBytes_;
    }
}

// Expects the redo side to be gone already, since the word goes to the end of steps_ while the
// cursor moves by one. The public edits call dropRedo() first for this.
void EditHistory::push(uint32_t step) {
    steps_.push_back(step);
    ++cursor_;
    ++revision_;
}

void EditHistory::pushRecord(Record record) {
    // A done record counts with undoBytes and an undone one with redoBytes; undo(), redo() and the
    // dropping code rely on this to add and subtract the right size.
    bytesOf(record) += record.undoBytes;
    records_.push_back(std::move(record));
    // Runs on the stored record, not the argument, because lastPaint_ and lastRegion_ point into
    // it.
    noteEffect(&records_.back());
    ++recordsBelow_;
    push(kRecord);
    keepWithinLimit();  // May drop that very step, and then forgets it
}

// Sets just what the record's type calls for, so the caller must have cleared the last-effect
// fields first, as dropRedo(), undo() and redo() do. A paint leaves lastKeptTiles_ false that way.
void EditHistory::noteEffect(Record* record) {
    if (auto* paint = std::get_if<PaintRecord>(&record->step)) {
        lastPaint_ = &paint->change;
    } else if (auto* region = std::get_if<RegionRecord>(&record->step)) {
        lastRegion_ = &region->change;
    } else if (const auto* fields = std::get_if<PropertiesRecord>(&record->step)) {
        lastKeptTiles_ = !fields->resized;
    } else {
        lastKeptTiles_ = std::holds_alternative<EnemyRecord>(record->step);
    }
}

// Tells the observer what a step did to map, just done, undone or redone.
void EditHistory::tell(const Map& map, uint32_t step, const Record* record) {
    if (observer_ == nullptr)
        return;
    if (kindOf(step) != kRecord) {
        // With no tiles the subtraction wraps to a huge index, but the count passed is then 0.
        // After an undone placement this is the tile that has become the last one.
        const uint64_t last = map.tiles.size() - 1;  // A placed tile is the last one
        observer_->cellsChanged(map, &last, map.tiles.empty() ? 0 : 1);
        return;
    }
    if (const auto* paint = std::get_if<PaintRecord>(&record->step)) {
        observer_->cellsChanged(map, paint->change.cells().data(), paint->change.count());
        return;
    }
    if (const auto* region = std::get_if<RegionRecord>(&record->step)) {
        tellRegion(map, region->change);
        return;
    }
    const auto* fields = std::get_if<PropertiesRecord>(&record->step);
    // A resize counts as a whole new map for the observer, because tile positions depend on the
    // map's size. fields is null for a map or an enemy record, hence the tests on it.
    if (std::holds_alternative<MapRecord>(record->step) || (fields && fields->resized)) {
        observer_->mapReplaced(map);
    } else if (fields) {
        observer_->fieldsChanged(map);
    } else {
        observer_->enemiesChanged(map);
    }
}

// Tests the observer itself because region() calls it directly, not through tell(). An edit can
// touch cells, enemies or both, and each part is told only when something in it changed.
void EditHistory::tellRegion(const Map& map, const RegionChange& change) {
    if (observer_ == nullptr)
        return;
    if (change.count() > 0) {
        const std::vector<uint64_t> cells = change.tileIndices();
        observer_->cellsChanged(map, cells.data(), cells.size());
    }
    if (change.enemiesAdded() > 0 || change.enemiesRemoved() > 0)
        observer_->enemiesChanged(map);
}

void EditHistory::place(Map* map, const std::string& tile) {
    dropRedo();
    map->tiles.push_back(tile);
    // The id sits above the kind bits and is read back with step >> kKindBits. No record is made,
    // so the byte counters do not change and the limit needs no check.
    push(kPlace | nameId(tile) << kKindBits);
    tell(*map, kPlace, nullptr);
}

bool EditHistory::remove(Map* map) {
    if (map->tiles.empty())
        return false;
    dropRedo();
    // The name must be taken before pop_back() destroys it; undo puts the tile back from this id.
    push(kRemove | nameId(map->tiles.back()) << kKindBits);
    map->tiles.pop_back();
    if (observer_ != nullptr)
        observer_->cellsChanged(*map, nullptr, 0);
    return true;
}

// restoredOf: the path of the work restored, for the message; null for a load or a new map.
void EditHistory::replaceMap(Map* map, Map next, const std::string& path, bool made,
                             const std::string* restoredOf) {
    const bool restored = restoredOf != nullptr;
    dropRedo();
    Record record;
    MapRecord step;
    step.path = restored ? *restoredOf : path;
    // otherPath and otherSavedAt hold the values of the map not shown. apply() swaps them with the
    // live ones, so undo and redo use the same code.
    step.otherPath = std::move(path_);
    step.otherSavedAt = savedAt_;
    step.made = made;
    step.restored = restored;
    // The new map's size is copied for the message, because step.map holds the old map while the
    // step is done.
    step.width = next.width;
    step.height = next.height;
    // Both sizes are measured before the moves empty the maps. While the step is done the record
    // holds the old map (undoBytes); once undone it holds the new one (redoBytes).
    record.undoBytes = DMapMemoryBytes(*map);
    record.redoBytes = DMapMemoryBytes(next);
    step.map = std::move(*map);
    *map = std::move(next);
    record.step = std::move(step);
    const uint64_t savedAt = savedAt_;
    path_ = path;
    if (observer_ != nullptr)
        observer_->mapReplaced(*map);
    pushRecord(std::move(record));
    // A loaded or new map counts as saved where it now stands; a restored one keeps the earlier
    // saved position. Reading base_ + cursor_ after pushRecord() is sound even if the step was
    // dropped at once: with base_ 0 and cursor_ 3, the push gives 0 + 4, and dropping those four
    // steps gives 4 + 0.
    savedAt_ = restored ? savedAt : base_ + cursor_;
}

void EditHistory::load(Map* map, Map loaded, const std::string& path) {
    replaceMap(map, std::move(loaded), path, false, nullptr);
}

void EditHistory::newMap(Map* map, Map made, const std::string& path) {
    replaceMap(map, std::move(made), path, true, nullptr);
}

void EditHistory::restore(Map* map, Map restored, const std::string& of) {
    const std::string path = path_;  // replaceMap moves path_ away first
    replaceMap(map, std::move(restored), path, false, &of);
}

// Records a change the map already shows, which is why map is const here. An empty change returns
// false before dropRedo(), so it costs the user no redo steps.
bool EditHistory::paint(const Map& map, PaintChange change, bool fill) {
    if (change.count() == 0)
        return false;
    dropRedo();
    change.finish(map);
    if (observer_ != nullptr)
        observer_->cellsChanged(map, change.cells().data(), change.count());
    Record record;
    // Undo and redo sizes are equal, so undoing a paint leaves the byte total as it was. The size
    // is taken before the change is moved into the record.
    record.undoBytes = record.redoBytes = change.memoryBytes();
    record.step = PaintRecord{std::move(change), fill};
    pushRecord(std::move(record));
    return true;
}

bool EditHistory::region(const Map& map, RegionChange change) {
    // An edit may move enemies without changing a cell, so the cell count alone does not tell that
    // nothing happened.
    if (change.count() == 0 && change.enemiesAdded() == 0 && change.enemiesRemoved() == 0)
        return false;
    dropRedo();
    tellRegion(map, change);
    Record record;
    record.undoBytes = record.redoBytes = sizeof(Record) + change.memoryBytes();
    record.step = RegionRecord{std::move(change)};
    pushRecord(std::move(record));
    return true;
}

bool EditHistory::properties(Map* map, const RoomOptions& to) {
    // Must be worked out before the ResizeChange below, which gives the map its new size; compared
    // afterwards, the sizes would match.
    const bool resized = to.width != map->width || to.height != map->height;
    if (!resized && to.name == map->name && to.author == map->author &&
        to.version == map->version && to.scaleX == map->scaleX && to.scaleY == map->scaleY) {
        return false;
    }
    PropertiesRecord step;
    if (resized)
        step.resize = ResizeChange(map, to.width, to.height);  // May throw: nothing changed yet
    step.resized = resized;
    dropRedo();
    // The record keeps the old fields and the map takes the new ones; apply() swaps the two sets
    // in either direction.
    step.other.name = std::move(map->name);
    step.other.author = std::move(map->author);
    step.other.version = std::move(map->version);
    step.other.scaleX = map->scaleX;
    step.other.scaleY = map->scaleY;
    map->name = to.name;
    map->author = to.author;
    map->version = to.version;
    map->scaleX = to.scaleX;
    map->scaleY = to.scaleY;
    Record record;
    record.undoBytes = record.redoBytes =
        sizeof(Record) + step.resize.memoryBytes() + step.other.name.capacity() +
        step.other.author.capacity() + step.other.version.capacity();
    record.step = std::move(step);
    if (observer_ != nullptr && resized)
        observer_->mapReplaced(*map);
    if (observer_ != nullptr && !resized)
        observer_->fieldsChanged(*map);
    pushRecord(std::move(record));
    return true;
}

void EditHistory::addEnemy(Map* map, const std::string& value) {
    dropRedo();
    map->enemies.push_back(value);
    Record record;
    record.undoBytes = record.redoBytes = sizeof(Record) + value.capacity();
    // The index is taken after push_back(), so it is that of the new enemy: the third one added
    // has index 2.
    record.step = EnemyRecord{EnemyEdit::Add, map->enemies.size() - 1, value, {}};
    if (observer_ != nullptr)
        observer_->enemiesChanged(*map);
    pushRecord(std::move(record));
}

// index must name an existing enemy; it is not checked here. The value is moved into the record
// before erase() shifts the later enemies down, and undo inserts it at the same index.
void EditHistory::removeEnemy(Map* map, std::size_t index) {
    dropRedo();
    Record record;
    EnemyRecord step{EnemyEdit::Remove, index, std::move(map->enemies[index]), {}};
    map->enemies.erase(map->enemies.begin() + static_cast<std::ptrdiff_t>(index));
    record.undoBytes = record.redoBytes = sizeof(Record) + step.value.capacity();
    record.step = std::move(step);
    if (observer_ != nullptr)
        observer_->enemiesChanged(*map);
    pushRecord(std::move(record));
}

void EditHistory::moveEnemy(Map* map, std::size_t index, const std::string& value) {
    dropRedo();
    Record record;
    // Both values are kept, since undo writes the old one and redo the new one at the same index.
    EnemyRecord step{EnemyEdit::Move, index, map->enemies[index], value};
    map->enemies[index] = value;
    record.undoBytes = record.redoBytes =
        sizeof(Record) + step.value.capacity() + step.to.capacity();
    record.step = std::move(step);
    if (observer_ != nullptr)
        observer_->enemiesChanged(*map);
    pushRecord(std::move(record));
}

void EditHistory::saved(const std::string& path) {
    path_ = path;
    // Saving is not a step: it marks the current position without touching the steps or revision_.
    // Undoing away from it and redoing back reaches the same number again.
    savedAt_ = base_ + cursor_;
}

// Called by each edit before it pushes its step. The pointers are cleared first because they may
// point into records about to be destroyed.
void EditHistory::dropRedo() {
    lastPaint_ = nullptr;
    lastRegion_ = nullptr;
    pathRestored_ = false;
    lastKeptTiles_ = false;
    // With base_ 2 and cursor_ 3, a map saved at 6 lay one step ahead and is lost with the redo
    // steps; one saved at 5 is the current map and stays marked.
    if (savedAt_ != kNowhere && savedAt_ > base_ + cursor_)
        savedAt_ = kNowhere;  // That map can no longer come back
    steps_.resize(cursor_);
    // These records are undone, so they are counted with redoBytes. The sizes must be subtracted
    // before the resize below destroys the records.
    for (std::size_t k = recordsBelow_; k < records_.size(); ++k)
        bytesOf(records_[k]) -= records_[k].redoBytes;
    records_.resize(recordsBelow_);
}

//-----------------------------------------------------------------------------
// [SECTION] Undo and redo
//-----------------------------------------------------------------------------
// Every step after the one undone is undone already, so the map is as that step left it: a
// placed tile is the last one, a load's map is the one it loaded, an added enemy the last one.

EditHistory::Words EditHistory::describe(uint32_t step, const Record* record) const {
    // The words name the step itself, not the direction it is taken in: undoing a resize from 10x8
    // to 12x8 still reads "resizing 10x8 to 12x8".
    switch (kindOf(step)) {
        case kPlace:
            return {"placing", "Placed", " " + names_[step >> kKindBits]};
        case kRemove:
            return {"removing", "Removed", " " + names_[step >> kKindBits]};
        default:
            break;
    }
    if (const auto* load = std::get_if<MapRecord>(&record->step)) {
        if (load->restored)
            return {"restoring", "Restored", " unsaved changes to " + load->path};
        if (load->made)
            return {"a new map", "New map",
                    " " + std::to_string(load->width) + "x" + std::to_string(load->height)};
        return {"loading", "Loaded", " " + load->path};
    }
    if (const auto* paint = std::get_if<PaintRecord>(&record->step)) {
        const std::string cells = " " + std::to_string(paint->change.count()) + " cells";
        if (paint->fill)
            return {"filling", "Filled", cells + " with " + paint->change.name()};
        if (paint->change.name().empty())
            return {"erasing", "Erased", cells};
        return {"painting", "Painted", cells + " with " + paint->change.name()};
    }
    if (const auto* fields = std::get_if<PropertiesRecord>(&record->step)) {
        if (!fields->resized)
            return {"changing", "Changed", " the map's properties"};
        const ResizeChange& resize = fields->resize;
        return {"resizing", "Resized",
                " " + std::to_string(resize.oldWidth()) + "x" + std::to_string(resize.oldHeight()) +
                    " to " + std::to_string(resize.newWidth()) + "x" +
                    std::to_string(resize.newHeight())};
    }
    if (const auto* region = std::get_if<RegionRecord>(&record->step)) {
        const RegionChange& change = region->change;
        const std::string cells = " " + DRectSize(change.rect()) + " cells";
        switch (change.edit()) {
            case RegionEdit::Paste:
                return {"pasting", "Pasted", cells};
            case RegionEdit::Cut:
                return {"cutting", "Cut",
                        cells + (change.enemiesRemoved() == 0
                                     ? ""
                                     : ", " + DEnemyCount(change.enemiesRemoved()))};
            default:
                return {"erasing", "Erased", cells};
        }
    }
    const auto& enemy = std::get<EnemyRecord>(record->step);
    switch (enemy.edit) {
        case EnemyEdit::Add:
            return {"adding", "Added", " enemy " + enemy.value};
        case EnemyEdit::Remove:
            return {"removing", "Removed", " enemy " + enemy.value};
        default:
            return {"moving", "Moved", " enemy " + enemy.value + " to " + enemy.to};
    }
}

std::string EditHistory::lastStep() const {
    if (cursor_ == 0)
        return "";
    const uint32_t step = steps_[cursor_ - 1];
    // records_[recordsBelow_ - 1] is the record of the last done step only if that step has one;
    // for a placed or removed tile it would belong to an older step, so null is passed.
    const Record* record = kindOf(step) == kRecord ? &records_[recordsBelow_ - 1] : nullptr;
    const Words words = describe(step, record);
    return words.done + words.rest;
}

void EditHistory::apply(Map* map, Record* record, bool undoing) {
    if (auto* load = std::get_if<MapRecord>(&record->step)) {
        // Swapping makes undo and redo the same operation and copies no tiles. If the old map was
        // saved at 2 and this load is step 5, undo sets savedAt_ back to 2 and leaves 5 in the
        // record for redo.
        std::swap(*map, load->map);
        std::swap(path_, load->otherPath);
        std::swap(savedAt_, load->otherSavedAt);
        pathRestored_ = true;
        return;
    }
    if (auto* paint = std::get_if<PaintRecord>(&record->step)) {
        if (undoing) {
            paint->change.undo(map);
        } else {
            paint->change.redo(map);
        }
        noteEffect(record);
        return;
    }
    if (auto* region = std::get_if<RegionRecord>(&record->step)) {
        if (undoing) {
            region->change.undo(map);
        } else {
            region->change.redo(map);
        }
        noteEffect(record);
        return;
    }
    if (auto* fields = std::get_if<PropertiesRecord>(&record->step)) {
        if (fields->resized && undoing)
            fields->resize.undo(map);
        if (fields->resized && !undoing)
            fields->resize.redo(map);
        std::swap(map->name, fields->other.name);
        std::swap(map->author, fields->other.author);
        std::swap(map->version, fields->other.version);
        std::swap(map->scaleX, fields->other.scaleX);
        std::swap(map->scaleY, fields->other.scaleY);
        noteEffect(record);
        return;
    }
    auto& enemy = std::get<EnemyRecord>(record->step);
    // Valid for each case below, though it may be end(): redoing an addition, or undoing the
    // removal of the last enemy, finds index equal to the size. Only the cases that do not append
    // or pop use it.
    auto at = map->enemies.begin() + static_cast<std::ptrdiff_t>(enemy.index);
    switch (enemy.edit) {
        case EnemyEdit::Add:
            if (undoing) {
                map->enemies.pop_back();
            } else {
                map->enemies.push_back(enemy.value);
            }
            break;
        case EnemyEdit::Remove:
            if (undoing) {
                map->enemies.insert(at, enemy.value);
            } else {
                map->enemies.erase(at);
            }
            break;
        case EnemyEdit::Move:
            *at = undoing ? enemy.value : enemy.to;
            break;
    }
    noteEffect(record);
}

bool EditHistory::undo(Map* map, std::string* what) {
    if (cursor_ == 0)
        return false;
    // The step stays in steps_ for redo; just the cursor moves. revision_ still goes up, so unlike
    // a position it does not return to an earlier value on undo.
    const uint32_t step = steps_[--cursor_];
    ++revision_;
    lastPaint_ = nullptr;
    lastRegion_ = nullptr;
    pathRestored_ = false;
    lastKeptTiles_ = false;
    Record* record = nullptr;
    switch (kindOf(step)) {
        case kPlace:
            map->tiles.pop_back();
            break;
        case kRemove:
            map->tiles.push_back(names_[step >> kKindBits]);
            break;
        default:
            record = &records_[--recordsBelow_];
            apply(map, record, true);
            // The record now holds the other side's data, so its share of the total is exchanged.
            // With undoBytes 100 and redoBytes 40 the counter falls by 60; the unsigned difference
            // wraps, but the sum comes out right.
            bytesOf(*record) += record->redoBytes - record->undoBytes;
            break;
    }
    const Words words = describe(step, record);
    *what = words.doing + words.rest;
    // Message and observer come before the limit check, which may destroy the record they read.
    // The check is needed because undoing can raise the total, as when the map set aside is larger
    // than the one brought back.
    tell(*map, step, record);
    keepWithinLimit();  // May drop that very step, and then forgets it
    return true;
}

bool EditHistory::redo(Map* map, std::string* what) {
    if (cursor_ == steps_.size())
        return false;
    const uint32_t step = steps_[cursor_++];
    ++revision_;
    lastPaint_ = nullptr;
    lastRegion_ = nullptr;
    pathRestored_ = false;
    lastKeptTiles_ = false;
    Record* record = nullptr;
    switch (kindOf(step)) {
        case kPlace:
            map->tiles.push_back(names_[step >> kKindBits]);
            break;
        case kRemove:
            map->tiles.pop_back();
            break;
        default:
            // The mirror of undo(): the first record on the redo side joins the done ones, and its
            // counted size goes from redoBytes back to undoBytes.
            record = &records_[recordsBelow_++];
            apply(map, record, false);
            bytesOf(*record) += record->undoBytes - record->redoBytes;
            break;
    }
    const Words words = describe(step, record);
    *what = words.doing + words.rest;
    tell(*map, step, record);
    keepWithinLimit();  // May drop that very step, and then forgets it
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] The bound
//-----------------------------------------------------------------------------
// Over the limit, the oldest step that keeps memory goes first, with every step before it;
// once none is left to undo, the one farthest ahead goes, with every step after it.

void EditHistory::keepWithinLimit() {
    // Each round removes exactly one record, and the counters hold nothing but records, so the
    // loop ends at the latest with a total of 0, even for a limit of 0.
    while (mapBytes_ + paintBytes_ + otherBytes_ > limit_) {
        if (recordsBelow_ > 0) {
            dropOldest();
        } else {
            dropFarthest();
        }
    }
}

// Goes through the first step with a record, since steps before a lost one could no longer be
// reached by undo. Of place, place, load, place, the first three go and the last placement can
// still be undone. Needs recordsBelow_ above 0, which keeps the steps dropped here below the
// cursor.
void EditHistory::dropOldest() {
    bool dropped = false;
    while (!dropped) {
        dropped = kindOf(steps_.front()) == kRecord;
        popFront();
    }
}

// Called when no done step has a record, so the last record lies at or after the cursor and
// popBack() need not move cursor_.
void EditHistory::dropFarthest() {
    bool dropped = false;
    while (!dropped) {
        dropped = kindOf(steps_.back()) == kRecord;
        popBack();
    }
}

void EditHistory::popFront() {
    const uint32_t step = steps_.front();
    steps_.pop_front();
    // cursor_ falls and base_ rises together, so base_ + cursor_ and a savedAt_ taken from it keep
    // their meaning.
    --cursor_;
    ++base_;  // A position before it can no longer be reached, nor compare equal
    if (kindOf(step) != kRecord)
        return;
    // The front record is done, so it leaves the total with undoBytes; popBack() uses redoBytes
    // because its record is undone. forget() has to run before the pop, while the record still
    // exists.
    forget(records_.front(), records_.front().undoBytes);
    records_.pop_front();
    --recordsBelow_;
}

void EditHistory::popBack() {
    const uint32_t step = steps_.back();
    steps_.pop_back();
    // The largest position still reachable is base_ plus the steps left. With base_ 2 and three
    // steps left, a map saved at 6 is out of reach.
    if (savedAt_ != kNowhere && savedAt_ > base_ + steps_.size())
        savedAt_ = kNowhere;
    if (kindOf(step) != kRecord)
        return;
    forget(records_.back(), records_.back().redoBytes);
    records_.pop_back();
}

void EditHistory::forget(const Record& record, std::size_t bytes) {
    if (const auto* paint = std::get_if<PaintRecord>(&record.step)) {
        // Compares addresses, so the pointer is cleared only when it points into this very record;
        // a later paint's pointer survives the dropping of older ones.
        if (lastPaint_ == &paint->change)
            lastPaint_ = nullptr;
    }
    if (const auto* region = std::get_if<RegionRecord>(&record.step)) {
        if (lastRegion_ == &region->change)
            lastRegion_ = nullptr;
    }
    bytesOf(record) -= bytes;
}
