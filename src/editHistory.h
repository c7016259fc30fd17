// The editor's undo history: the changes made to one map (tiles placed, tiles removed, cells
// painted, whole maps loaded or made new, the map's properties changed, enemies added, removed
// and moved), undone and redone in order. No window, no UI: tested on its own.
//
// A placement or a removal costs a step of four bytes (its tile name is kept once, shared by
// every step that names it); a paint step keeps its change, 12 bytes per changed cell; a load or
// a new map keeps a whole map, the one it replaced (or, once undone, the one it brought); a
// change of the properties keeps the fields it replaced and, for a new size, the tiles the
// resize dropped (4 bytes each); an enemy step keeps its values. The memory kept is bounded: past
// the limit the oldest steps that keep any are dropped, together with every step before them,
// which can then no longer be undone.
//
// The history also knows the path of the map as it stands (where it was loaded from, made at or
// last saved to) and whether it differs from that map's last load, save or new map, by the
// position in the history; undoing or redoing a load or a new map brings back both of the map
// it brings back.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: uint32_t, uint64_t
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "map.h"
#include "mapRegion.h"
#include "mapResize.h"
#include "mapRoom.h"
#include "paint.h"

// What the steps other than placements and removals keep.
namespace history_steps {
// A load or a new map
struct MapRecord {
    Map map;                // The map before it while it can be undone, the one it brought after
    std::string path;       // The path loaded (or restored), for the message
    std::string otherPath;  // The path of map, and
    uint64_t otherSavedAt = 0;  // where in the history it was last loaded, saved or made
    bool made = false;          // A new map, of width x height
    bool restored = false;      // Unsaved work brought back from the recovery record
    int32_t width = 0, height = 0;
};
struct PaintRecord {
    PaintChange change;
    bool fill = false;
};
struct RegionRecord {  // A paste, a cut or an erased selection
    RegionChange change;
};
struct PropertiesRecord {
    RoomOptions other;  // The fields the map does not hold now (the size aside)
    bool resized = false;
    ResizeChange resize;
};
enum class EnemyEdit { Add, Remove, Move };
struct EnemyRecord {
    EnemyEdit edit = EnemyEdit::Add;
    std::size_t index = 0;
    std::string value;  // Added, removed, or moved from
    std::string to;     // Moved to
};
}  // namespace history_steps

// Told what each change, undo and redo did to the map, once it is done, to keep a record of the
// map elsewhere (the recovery record): which cells, the tile count, the fields or the enemies.
class HistoryObserver {
public:
    // These cells took new names, and the tile list may have grown or shrunk; none, for a tile
    // removed from its end. Cells past the list's end are gone.
    virtual void cellsChanged(const Map& map, const uint64_t* cells, std::size_t count) = 0;
    virtual void fieldsChanged(const Map& map) = 0;   // Name, author, version or scale
    virtual void enemiesChanged(const Map& map) = 0;  // Any enemy
    virtual void mapReplaced(const Map& map) = 0;     // Everything: a load, a new map, a resize

protected:
    ~HistoryObserver() = default;
};

class EditHistory {
public:
    static constexpr std::size_t kDefaultMapBytesLimit = std::size_t{256} << 20;  // 256 MiB

    // mapBytesLimit bounds the memory all steps keep: the DMapMemoryBytes of the maps kept for
    // loads and new maps, and what the other steps keep.
    explicit EditHistory(std::size_t mapBytesLimit = kDefaultMapBytesLimit);

    // ---- Changes: each one is made to map and becomes the newest step, dropping the steps
    // that could have been redone ----
    void place(Map* map, const std::string& tile);  // Appends tile as the next cell
    bool remove(Map* map);  // Removes the last tile; false, and no step, when there is none
    void load(Map* map, Map loaded, const std::string& path);  // Replaces the whole map
    void newMap(Map* map, Map made, const std::string& path);  // The same, for a new map
    // The same for unsaved work kept of the map at of (for the message): the path stays, the
    // map is unsaved, and undoing the step gives back the map as it was.
    void restore(Map* map, Map restored, const std::string& of);
    // Keeps a change already made to map (a stroke, a rectangle or, with fill, a flood fill)
    // as one step, once finished; false, and no step, when it changed no cell.
    bool paint(const Map& map, PaintChange change, bool fill);
    // Keeps a paste, a cut or an erased region already made to map as one step; false, and no
    // step, when it changed no cell and no enemy.
    bool region(const Map& map, RegionChange change);
    // Gives the map the name, author, version, scale and size of to; a new size resizes the
    // grid (ResizeChange). false, and no step, when that changes nothing. Throws
    // std::bad_alloc, with no step and the map unchanged, when the resized tiles do not fit.
    bool properties(Map* map, const RoomOptions& to);
    void addEnemy(Map* map, const std::string& value);  // Appends an enemy
    void removeEnemy(Map* map, std::size_t index);      // Removes enemy index
    // Gives enemy index the value value
    void moveEnemy(Map* map, std::size_t index, const std::string& value);

    // ---- Going back and forth: false when there is nothing to undo or redo; otherwise what
    // receives the step, e.g. "placing WALL", "removing FLOOR", "loading maps/a.map",
    // "a new map 30x20", "painting 12 cells with WALL", "erasing 3 cells", "filling 40 cells
    // with FLOOR", "pasting 4x3 cells", "cutting 4x3 cells, 1 enemy", "erasing 4x3 cells",
    // "resizing 40x25 to 30x20", "changing the map's properties", "adding enemy imp_4_2",
    // "removing enemy imp_4_2" or "moving enemy imp_3_3 to imp_5_6" ----
    bool undo(Map* map, std::string* what);
    bool redo(Map* map, std::string* what);
    // The newest step that can be undone in the same words, as done: "Placed WALL", "Loaded
    // maps/a.map", "New map 30x20", "Painted 12 cells with WALL", "Resized 40x25 to 30x20", ...;
    // "" when there is none.
    std::string lastStep() const;

    void observe(HistoryObserver* observer) { observer_ = observer; }  // Or nullptr: none

    // ---- The map as it stands ----
    void saved(const std::string& path);  // It was saved to path
    const std::string& path() const { return path_; }
    // It differs from its last load, save or new map
    bool unsaved() const { return savedAt_ != base_ + cursor_; }
    uint64_t revision() const { return revision_; }  // Changes with every change, undo and redo

    std::size_t undoCount() const { return cursor_; }                  // Steps that can be undone
    std::size_t redoCount() const { return steps_.size() - cursor_; }  // Steps that can be redone
    std::size_t mapBytes() const { return mapBytes_; }      // DMapMemoryBytes of the maps kept
    std::size_t paintBytes() const { return paintBytes_; }  // Memory of the paint changes kept
    std::size_t otherBytes() const { return otherBytes_; }  // Memory the other steps keep
    // What the last change, undo or redo did, valid until the next one: the paint change it
    // made or applied (or null), and whether it left the tiles as they were (an enemy, or the
    // properties without a new size); for an undo or a redo of a load or a new map, the path of
    // the map it brought back (or null). Whoever shows the tiles follows every revision by these.
    const PaintChange* lastPaint() const { return lastPaint_; }
    const RegionChange* lastRegion() const { return lastRegion_; }  // The same for a region's
    const std::string* restoredPath() const { return pathRestored_ ? &path_ : nullptr; }
    bool lastKeptTiles() const { return lastKeptTiles_; }

private:
    enum Kind : uint32_t { kPlace = 0, kRemove = 1, kRecord = 2 };
    static constexpr int kKindBits = 2;
    static uint32_t kindOf(uint32_t step) { return step & ((1u << kKindBits) - 1); }
    static constexpr uint64_t kNowhere = static_cast<uint64_t>(-1);

    using MapRecord = history_steps::MapRecord;
    using PaintRecord = history_steps::PaintRecord;
    using PropertiesRecord = history_steps::PropertiesRecord;
    using RegionRecord = history_steps::RegionRecord;
    using EnemyEdit = history_steps::EnemyEdit;
    using EnemyRecord = history_steps::EnemyRecord;
    enum Category { kMaps, kPaints, kOthers };
    struct Record {
        std::variant<MapRecord, PaintRecord, PropertiesRecord, EnemyRecord, RegionRecord> step;
        std::size_t undoBytes = 0;  // Kept while it can be undone
        std::size_t redoBytes = 0;  // Kept while it can be redone
        Category category() const;
    };

    uint32_t nameId(const std::string& name);
    void push(uint32_t step);
    void pushRecord(Record record);
    void replaceMap(Map* map, Map next, const std::string& path, bool made,
                    const std::string* restoredOf);
    void tell(const Map& map, uint32_t step, const Record* record);
    void tellRegion(const Map& map, const RegionChange& change);  // The observer, of a region
    void dropRedo();
    void keepWithinLimit();
    void dropOldest();
    void dropFarthest();
    void popFront();
    void popBack();
    void forget(const Record& record, std::size_t bytes);  // A record popped, with its bytes
    void noteEffect(Record* record);  // lastPaint_ and lastKeptTiles_ for a step made or applied
    std::size_t& bytesOf(const Record& record);
    void apply(Map* map, Record* record, bool undoing);
    // A step's words: its verb as going on ("painting") or done ("Painted"), and what follows
    struct Words {
        const char* doing;
        const char* done;
        std::string rest;
    };
    Words describe(uint32_t step, const Record* record) const;

    std::size_t limit_;
    // Kind in the low bits, a tile name's id above them (30 bits: names come one per click)
    std::deque<uint32_t> steps_;
    std::size_t cursor_ = 0;        // steps_[0, cursor_) can be undone, the rest redone
    std::deque<Record> records_;    // One per record step, in the same order
    std::size_t recordsBelow_ = 0;  // Records among the steps that can be undone
    std::size_t mapBytes_ = 0, paintBytes_ = 0, otherBytes_ = 0;
    std::string path_;
    // Positions in the history count from its start, including the steps since dropped:
    uint64_t base_ = 0;     // the position before steps_[0]
    uint64_t savedAt_ = 0;  // where the map's last load, save or new map stands
    uint64_t revision_ = 0;
    const PaintChange* lastPaint_ = nullptr;
    const RegionChange* lastRegion_ = nullptr;
    bool pathRestored_ = false;
    bool lastKeptTiles_ = false;
    std::deque<std::string> names_;  // Tile names by id; a deque keeps them in place
    std::unordered_map<std::string_view, uint32_t> nameIds_;
    HistoryObserver* observer_ = nullptr;
};
