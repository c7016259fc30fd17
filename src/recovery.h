// The recovery record: the unsaved work on the map being edited, kept in the state folder so
// that neither a quit nor a crash loses it. No window, no UI: tested on its own.
//
// One record per working directory, "recovery-HASH.record" in the state folder (HASH of the
// directory's absolute path, which the record holds too). It is a sequence of entries, each
// length-prefixed and checksummed: a snapshot of the map (where it came from, its fields, its
// enemies, its tiles as runs of one name) and, appended after it, what each step of the history
// did since (the cells it changed with their new names, the tile count, the fields, the
// enemies, the path). A reader stops at the first entry cut short or not matching its checksum,
// so a kill at any moment leaves every entry before it.
//
// A stroke costs its changed cells: a step only notes which cells, fields or enemies it changed
// (a copy of its cell numbers, or their runs for a large one), and at most twice a second their
// names as they are then are appended. A snapshot is written only when a record is begun, when the
// whole map is replaced (a load undone, a resize) and when the appended steps outgrow it; it goes
// through a FileReplacement (src/file.h), a slice of tiles a frame (more where frames come
// slowly, so that it is done within half a second), and replaces the record whole at its commit,
// with the steps made meanwhile in it.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: uint64_t, int64_t
#include <memory>   // Required for: std::unique_ptr
#include <string>
#include <utility>  // Required for: std::pair
#include <vector>

#include "editHistory.h"
#include "file.h"
#include "map.h"

// What a map file was when a record was made of its unsaved work: changed since, it is not
// written over unasked.
struct FileIdentity {
    bool exists = false;
    uint64_t size = 0;
    int64_t mtimeNs = 0;  // Its modification time, in nanoseconds
    bool operator==(const FileIdentity& other) const {
        return exists == other.exists && size == other.size && mtimeNs == other.mtimeNs;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
FileIdentity DFileIdentity(const std::string& path);  // As stat(2) sees path now

// The unsaved work a record holds.
struct RecoveredWork {
    std::string directory;  // The working directory it was made in
    std::string path;       // The map's path, as the path field held it ("" for none)
    FileIdentity file;      // What the file at path was when the record was made
    Map map;
};

// The record of the working directory directory (an absolute path) in folder: the first of
// its slots, "recovery-HASH.record", or slot k, "recovery-HASH-K+1.record", for an editor that
// runs while others in the same directory keep theirs.
std::string DRecoveryRecordPath(const std::string& folder, const std::string& directory,
                                int slot = 0);
// Reads a record up to its last whole entry. false when there is none (reason "") or it cannot
// be read as one (reason says why); never throws.
bool DReadRecovery(const std::string& recordPath, RecoveredWork* work, std::string* reason);

// The record kept while the editor runs: the history tells it each step, and update() brings
// the file up to date.
class RecoveryRecord final : public HistoryObserver {
public:
    static constexpr uint64_t kAppendEveryMs = 500;  // Steps are appended at most this often
    static constexpr uint64_t kRetryAfterMs = 5000;  // After a failure, the next try
    static constexpr std::size_t kSnapshotSlice = std::size_t{1} << 18;  // Tiles a frame, or
    static constexpr uint64_t kSnapshotWithinMs = 500;    // more, to be done within this
    static constexpr std::size_t kCopiedCells = 1 << 16;  // A step's cells noted one by one

    RecoveryRecord() = default;
    ~RecoveryRecord();
    RecoveryRecord(const RecoveryRecord&) = delete;
    RecoveryRecord& operator=(const RecoveryRecord&) = delete;

    static constexpr int kSlots = 16;  // Editors in one directory that keep a record each

    // Takes the first slot of directory's records in folder (made when needed) that no other
    // running editor holds, by a lock on "RECORD.lock" held until this record goes (a kill
    // lets it go too): the record to read and keep, so that two editors in one directory never
    // take or overwrite each other's work. The first slot, unheld, when the folder cannot be
    // made or written to (keeping the record then fails, and says why); "" when every slot is
    // held.
    std::string claim(const std::string& folder, const std::string& directory);
    // Keeps the record of directory in folder (made when needed), the claimed slot's or else
    // the first; "" for folder keeps none.
    // restored: the record there holds what the editor just restored, and is to be replaced
    // or removed as the editor's own.
    void start(const std::string& folder, const std::string& directory, bool restored);
    // Once a frame: removes the record when nothing is unsaved, else begins or goes on with a
    // snapshot, or appends the steps gathered when the last append is kAppendEveryMs ago.
    // painting: the map holds cells of a change not yet a step, which no snapshot may take.
    void update(const Map& map, const EditHistory& history, uint64_t nowMs, bool painting);
    // At quit: every step written, or the record removed when nothing is unsaved.
    void finish(const Map& map, const EditHistory& history);
    // The failure to say, once a run: "Cannot keep unsaved work in FOLDER: REASON".
    bool takeProblem(std::string* line);
    const std::string& path() const { return recordPath_; }
    bool writing() const { return phase_ != Phase::Idle; }  // A record is kept or being made

    // The history's steps
    void cellsChanged(const Map& map, const uint64_t* cells, std::size_t count) override;
    void fieldsChanged(const Map& map) override;
    void enemiesChanged(const Map& map) override;
    void mapReplaced(const Map& map) override;

private:
    enum class Phase { Idle, Snapshot, Appending };
    bool gathering() const { return phase_ != Phase::Idle && !needSnapshot_; }
    bool hasChanges() const {
        return !pending_.empty() || changed_.tiles || changed_.fields || changed_.enemies;
    }
    void beginSnapshot(const Map& map, const EditHistory& history, uint64_t nowMs);
    void sliceSnapshot(const Map& map, std::size_t tiles, uint64_t nowMs);
    void append(const Map& map, uint64_t nowMs);
    void encodeChanged(const Map& map);  // What the steps noted, as the map has it now
    void clear();
    void fail(std::string reason, uint64_t nowMs);  // reason by value: it may be snapshot_'s
    void closeAppend();

    std::string folder_, directory_, recordPath_;
    Phase phase_ = Phase::Idle;
    bool needSnapshot_ = false;  // The steps gathered cannot follow the record on disk
    bool onDisk_ = false;        // A record of ours may be at recordPath_
    // What the steps changed since the last write: cells one by one, runs [first, end) of
    // cells, and whether the tile count, the fields and the enemies may differ
    struct Changed {
        std::vector<uint64_t> cells;
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        bool tiles = false, fields = false, enemies = false;
    };
    Changed changed_;
    std::string pending_;  // Entries not yet written
    std::unique_ptr<FileReplacement> snapshot_;
    std::size_t snapshotNext_ = 0, snapshotEnd_ = 0;  // The tiles it has yet to take
    uint64_t written_ = 0;        // Bytes of the record on disk, or of the snapshot so far
    uint64_t snapshotBytes_ = 0;  // Bytes of the snapshot the record began with
    int fd_ = -1;                 // The record, opened to append
    int lockFd_ = -1;             // The claimed slot's lock, held while the editor runs
    std::string claimed_;         // The claimed slot's record
    std::string recordedPath_;    // The map's path, and its file, as the record has them
    FileIdentity identity_;
    uint64_t lastAppendMs_ = 0, retryAtMs_ = 0;
    uint64_t snapshotStartMs_ = 0, lastUpdateMs_ = 0;
    bool failed_ = false;
    std::string problem_;
    bool said_ = false;
};
