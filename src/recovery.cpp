// Index of this file:
// [SECTION] Entries
// [SECTION] Reading
// [SECTION] The record kept

#include "recovery.h"

#include <algorithm>  // Required for: std::min
#include <cerrno>     // Required for: errno
#include <cstring>    // Required for: std::memcpy, std::strerror
#include <new>        // Required for: std::bad_alloc
#include <string>     // Required for: std::to_string
#include <string_view>
#include <unordered_map>
#include <utility>  // Required for: std::move
#include <vector>

#include <fcntl.h>         // Required for: open, O_WRONLY, O_APPEND
#include <sys/file.h>      // Required for: flock
#include <sys/resource.h>  // Required for: getrlimit, RLIMIT_FSIZE
#include <sys/stat.h>      // Required for: stat, mkdir
#include <unistd.h>        // Required for: write, ftruncate, close, unlink

#include "paint.h"  // Required for: DTilesFitInMemory

//-----------------------------------------------------------------------------
// [SECTION] Entries
//-----------------------------------------------------------------------------
// A record is kMagic, then entries: a 32-bit length of the body, a 64-bit checksum of it, the
// body (a kind byte and its fields). Numbers are little-endian, strings a 32-bit length and
// their bytes. A snapshot is Head, Fields, Enemies, Cells from tile 0 on, and SnapshotEnd; a
// Cells entry carries the tile count, so each one leaves the list as long as the map was.

namespace {

constexpr char kMagic[8] = {'D', 'R', 'V', 'R', 'E', 'C', '0', '1'};
constexpr std::size_t kEntryHead = 4 + 8;  // Length and checksum

enum Kind : uint8_t { kHead = 1, kFields, kEnemies, kCells, kPath, kSnapshotEnd };

// A word at a time, multiplied and folded (as in the xxHash and wyhash families): a changed or
// missing byte shows, at a fraction of a byte-wise hash's cost.
uint64_t checksum(const char* data, std::size_t size) {
    constexpr uint64_t kPrime = 0x9e3779b97f4a7c15ull;
    uint64_t hash = 0x243f6a8885a308d3ull ^ size;
    const auto mix = [&](uint64_t word) {
        hash = (hash ^ word) * kPrime;
        hash ^= hash >> 29;
    };
    std::size_t k = 0;
    for (; k + 8 <= size; k += 8) {
        uint64_t word;
        std::memcpy(&word, data + k, 8);
        mix(word);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, data + k, size - k);
    mix(tail);
    return hash;
}

// An entry being encoded: its body grows, then end() puts its length and checksum before it.
class Entry {
public:
    Entry(std::string* out, Kind kind) : out_(out), start_(out->size()) {
        out_->append(kEntryHead, '\0');
        u8(kind);
    }
    void u8(uint8_t v) { out_->push_back(static_cast<char>(v)); }
    void u32(uint32_t v) { raw(v); }
    void u64(uint64_t v) { raw(v); }
    void str(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        out_->append(s.data(), s.size());
    }
    void end() {
        const std::size_t body = start_ + kEntryHead;
        const auto length = static_cast<uint32_t>(out_->size() - body);
        const uint64_t sum = checksum(out_->data() + body, length);
        std::memcpy(&(*out_)[start_], &length, 4);
        std::memcpy(&(*out_)[start_ + 4], &sum, 8);
    }

private:
    template <class T>
    void raw(T v) {
        char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);  // The machines this runs on are little-endian
        out_->append(bytes, sizeof v);
    }
    std::string* out_;
    std::size_t start_;
};

void identityFields(Entry* e, const std::string& path, const FileIdentity& file) {
    e->str(path);
    e->u8(file.exists ? 1 : 0);
    e->u64(file.size);
    e->u64(static_cast<uint64_t>(file.mtimeNs));
}

void encodeHead(std::string* out, const std::string& directory, const std::string& path,
                const FileIdentity& file) {
    Entry e(out, kHead);
    e.str(directory);
    identityFields(&e, path, file);
    e.end();
}

void encodePath(std::string* out, const std::string& path, const FileIdentity& file) {
    Entry e(out, kPath);
    identityFields(&e, path, file);
    e.end();
}

void encodeFields(std::string* out, const Map& map) {
    Entry e(out, kFields);
    e.str(map.name);
    e.str(map.version);
    e.str(map.author);
    for (const int32_t v : {map.width, map.height, map.scaleX, map.scaleY})
        e.u32(static_cast<uint32_t>(v));
    e.end();
}

void encodeEnemies(std::string* out, const Map& map) {
    Entry e(out, kEnemies);
    e.u32(static_cast<uint32_t>(map.enemies.size()));
    for (const std::string& enemy : map.enemies)
        e.str(enemy);
    e.end();
}

// The names of a Cells entry, each once, and its runs of consecutive cells of one name.
class CellRuns {
public:
    void add(uint64_t cell, const std::string& name) {
        if (!runs_.empty()) {
            Run& last = runs_.back();
            if (cell == last.first + last.length && name == *names_[last.name]) {
                ++last.length;
                return;
            }
        }
        runs_.push_back(Run{cell, 1, nameId(name)});
    }
    bool empty() const { return runs_.empty(); }
    void encode(std::string* out, uint64_t tileCount) const {
        Entry e(out, kCells);
        e.u64(tileCount);
        e.u32(static_cast<uint32_t>(names_.size()));
        for (const std::string* name : names_)
            e.str(*name);
        e.u64(runs_.size());
        for (const Run& run : runs_) {
            e.u64(run.first);
            e.u32(run.length);
            e.u32(run.name);
        }
        e.end();
    }

private:
    struct Run {
        uint64_t first;
        uint32_t length;
        uint32_t name;
    };
    uint32_t nameId(const std::string& name) {
        if (names_.size() <= 8) {  // Most maps have a few names: a look at each is quickest
            for (std::size_t k = 0; k < names_.size(); ++k) {
                if (*names_[k] == name)
                    return static_cast<uint32_t>(k);
            }
            if (names_.size() < 8)
                return add(name);
            for (std::size_t k = 0; k < names_.size(); ++k)
                ids_.emplace(*names_[k], static_cast<uint32_t>(k));
        }
        const auto found = ids_.find(name);
        if (found != ids_.end())
            return found->second;
        ids_.emplace(name, static_cast<uint32_t>(names_.size()));
        return add(name);
    }
    uint32_t add(const std::string& name) {
        names_.push_back(&name);
        return static_cast<uint32_t>(names_.size() - 1);
    }
    std::vector<Run> runs_;
    std::vector<const std::string*> names_;  // The map's own strings, alive while encoding
    std::unordered_map<std::string_view, uint32_t> ids_;  // Past eight names
};

void encodeMarker(std::string* out, Kind kind) {
    Entry e(out, kind);
    e.end();
}

}  // namespace

FileIdentity DFileIdentity(const std::string& path) {
    FileIdentity file;
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return file;
    file.exists = true;
    file.size = static_cast<uint64_t>(st.st_size);
    file.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return file;
}

std::string DRecoveryRecordPath(const std::string& folder, const std::string& directory, int slot) {
    static const char kHex[] = "0123456789abcdef";
    uint64_t hash = checksum(directory.data(), directory.size());
    std::string name(16, '0');
    for (int k = 15; k >= 0; --k, hash >>= 4)
        name[static_cast<std::size_t>(k)] = kHex[hash & 15];
    if (slot > 0)
        name += "-" + std::to_string(slot + 1);
    return folder + "/recovery-" + name + ".record";
}

//-----------------------------------------------------------------------------
// [SECTION] Reading
//-----------------------------------------------------------------------------

namespace {

// The fields of one entry's body; every read is bounded, and failing leaves ok() false.
class Fields {
public:
    Fields(const char* data, std::size_t size) : p_(data), end_(data + size) {}
    bool ok() const { return ok_; }
    bool done() const { return ok_ && p_ == end_; }
    uint8_t u8() { return raw<uint8_t>(); }
    uint32_t u32() { return raw<uint32_t>(); }
    uint64_t u64() { return raw<uint64_t>(); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    std::string str() {
        const uint32_t n = u32();
        if (!ok_ || n > static_cast<std::size_t>(end_ - p_)) {
            ok_ = false;
            return {};
        }
        std::string s(p_, n);
        p_ += n;
        return s;
    }

private:
    template <class T>
    T raw() {
        T v{};
        if (!ok_ || sizeof v > static_cast<std::size_t>(end_ - p_)) {
            ok_ = false;
            return v;
        }
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return v;
    }
    const char* p_;
    const char* end_;
    bool ok_ = true;
};

void readIdentity(Fields* f, std::string* path, FileIdentity* file) {
    *path = f->str();
    file->exists = f->u8() != 0;
    file->size = f->u64();
    file->mtimeNs = static_cast<int64_t>(f->u64());
}

// Applies one entry's body to work; false when it is not one this record can hold.
bool applyEntry(Fields f, bool first, RecoveredWork* work) {
    const uint8_t kind = f.u8();
    if (first != (kind == kHead))
        return false;
    Map& map = work->map;
    switch (kind) {
        case kHead:
            work->directory = f.str();
            readIdentity(&f, &work->path, &work->file);
            break;
        case kPath:
            readIdentity(&f, &work->path, &work->file);
            break;
        case kFields:
            map.name = f.str();
            map.version = f.str();
            map.author = f.str();
            map.width = f.i32();
            map.height = f.i32();
            map.scaleX = f.i32();
            map.scaleY = f.i32();
            break;
        case kEnemies: {
            const uint32_t count = f.u32();
            std::vector<std::string> enemies;
            for (uint32_t k = 0; k < count && f.ok(); ++k)
                enemies.push_back(f.str());
            map.enemies = std::move(enemies);
            break;
        }
        case kCells: {
            const uint64_t tiles = f.u64();
            if (!f.ok() || !DTilesFitInMemory(tiles))
                return false;
            std::vector<std::string> names(f.u32());
            for (std::string& name : names)
                name = f.str();
            const uint64_t runs = f.u64();
            if (!f.ok())
                return false;
            map.tiles.resize(static_cast<std::size_t>(tiles));
            for (uint64_t k = 0; k < runs && f.ok(); ++k) {
                const uint64_t first = f.u64();
                const uint32_t length = f.u32();
                const uint32_t name = f.u32();
                if (!f.ok() || name >= names.size() || first > tiles || length > tiles - first)
                    return false;
                std::fill_n(map.tiles.begin() + static_cast<std::ptrdiff_t>(first), length,
                            names[name]);
            }
            break;
        }
        case kSnapshotEnd:
            break;
        default:
            return false;
    }
    return f.done();
}

}  // namespace

bool DReadRecovery(const std::string& recordPath, RecoveredWork* work, std::string* reason) {
    reason->clear();
    FileBytes bytes;
    struct stat st {};
    if (stat(recordPath.c_str(), &st) != 0 && errno == ENOENT)
        return false;
    if (DReadWholeFile(recordPath, &bytes, reason) != ReadOutcome::Complete)
        return false;
    const char* p = bytes.data.get();
    std::size_t left = bytes.size;
    if (left < sizeof kMagic || std::memcmp(p, kMagic, sizeof kMagic) != 0) {
        *reason = "not a recovery record";
        return false;
    }
    p += sizeof kMagic;
    left -= sizeof kMagic;
    RecoveredWork read;
    bool first = true, snapshotEnded = false;
    try {
        while (left >= kEntryHead) {
            uint32_t length = 0;
            uint64_t sum = 0;
            std::memcpy(&length, p, 4);
            std::memcpy(&sum, p + 4, 8);
            if (length > left - kEntryHead || checksum(p + kEntryHead, length) != sum)
                break;  // Cut short by a kill, or never finished: what came before stands
            const Fields body(p + kEntryHead, length);
            snapshotEnded |= length > 0 && p[kEntryHead] == kSnapshotEnd;
            if (!applyEntry(body, first, &read)) {
                *reason = "an entry that is not one of a recovery record";
                return false;
            }
            first = false;
            p += kEntryHead + length;
            left -= kEntryHead + length;
        }
    } catch (const std::bad_alloc&) {
        *reason = "Cannot allocate memory";
        return false;
    }
    if (!snapshotEnded) {
        *reason = "its snapshot of the map is incomplete";
        return false;
    }
    *work = std::move(read);
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] The record kept
//-----------------------------------------------------------------------------

namespace {

// Makes folder and the folders above it, for the user alone; the reason when it cannot.
bool makeFolder(const std::string& folder, std::string* reason) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *reason = std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool withinFileSizeLimit(uint64_t end) {
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           end <= limit.rlim_cur;
}

}  // namespace

RecoveryRecord::~RecoveryRecord() {
    closeAppend();
    if (lockFd_ >= 0)
        close(lockFd_);  // Lets the slot go; the empty lock file stays for the next editor
}

std::string RecoveryRecord::claim(const std::string& folder, const std::string& directory) {
    if (lockFd_ >= 0)
        return claimed_;
    // A folder that cannot be made or written to holds no record either: keeping one fails
    // there, and says why.
    const std::string first = DRecoveryRecordPath(folder, directory);
    std::string reason;
    if (!makeFolder(folder, &reason))
        return first;
    for (int slot = 0; slot < kSlots; ++slot) {
        const std::string path = DRecoveryRecordPath(folder, directory, slot);
        const int fd =
            open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return first;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lockFd_ = fd;
            claimed_ = path;
            return path;
        }
        close(fd);
    }
    return "";
}

void RecoveryRecord::start(const std::string& folder, const std::string& directory, bool restored) {
    folder_ = folder;
    directory_ = directory;
    recordPath_ = folder.empty()      ? ""
                  : !claimed_.empty() ? claimed_
                                      : DRecoveryRecordPath(folder, directory);
    onDisk_ = restored;
}

void RecoveryRecord::closeAppend() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

void RecoveryRecord::clear() {
    closeAppend();
    snapshot_.reset();  // Leaves the record as it was: it is removed next
    changed_ = Changed{};
    pending_.clear();
    phase_ = Phase::Idle;
    needSnapshot_ = false;
    failed_ = false;
    retryAtMs_ = 0;
    if (onDisk_)
        unlink(recordPath_.c_str());
    onDisk_ = false;
}

void RecoveryRecord::fail(std::string reason, uint64_t nowMs) {
    closeAppend();
    snapshot_.reset();
    changed_ = Changed{};
    pending_.clear();
    phase_ = Phase::Idle;  // The next try writes a new snapshot
    needSnapshot_ = false;
    failed_ = true;
    retryAtMs_ = nowMs + kRetryAfterMs;
    if (!said_)
        problem_ = "Cannot keep unsaved work in " + folder_ + ": " + reason;
}

bool RecoveryRecord::takeProblem(std::string* line) {
    if (said_ || problem_.empty())
        return false;
    said_ = true;
    *line = problem_;
    return true;
}

void RecoveryRecord::cellsChanged(const Map&, const uint64_t* cells, std::size_t count) {
    if (!gathering())
        return;
    changed_.tiles = true;
    if (count <= kCopiedCells) {
        changed_.cells.insert(changed_.cells.end(), cells, cells + count);
        return;
    }
    // A fill's cells come in runs along the rows
    uint64_t first = cells[0], end = first + 1;
    for (std::size_t k = 1; k < count; ++k) {
        if (cells[k] != end) {
            changed_.runs.emplace_back(first, end);
            first = cells[k];
            end = first;
        }
        ++end;
    }
    changed_.runs.emplace_back(first, end);
}

void RecoveryRecord::fieldsChanged(const Map&) {
    changed_.fields |= gathering();
}

void RecoveryRecord::enemiesChanged(const Map&) {
    changed_.enemies |= gathering();
}

void RecoveryRecord::mapReplaced(const Map&) {
    // Nothing noted since can follow the record on disk; the next update snapshots the map.
    changed_ = Changed{};
    pending_.clear();
    snapshot_.reset();
    if (phase_ != Phase::Idle)
        needSnapshot_ = true;
}

void RecoveryRecord::encodeChanged(const Map& map) {
    if (changed_.fields)
        encodeFields(&pending_, map);
    if (changed_.enemies)
        encodeEnemies(&pending_, map);
    if (changed_.tiles) {
        const uint64_t size = map.tiles.size();
        CellRuns runs;
        for (const auto& [first, end] : changed_.runs) {
            for (uint64_t k = first; k < std::min(end, size); ++k)
                runs.add(k, map.tiles[k]);
        }
        for (const uint64_t k : changed_.cells) {
            if (k < size)
                runs.add(k, map.tiles[k]);
        }
        runs.encode(&pending_, size);
    }
    // Kept for the next steps, unless a large one left it large
    if (changed_.cells.capacity() > kCopiedCells) {
        changed_ = Changed{};
    } else {
        changed_.cells.clear();
        changed_.runs.clear();
        changed_.tiles = changed_.fields = changed_.enemies = false;
    }
}

void RecoveryRecord::beginSnapshot(const Map& map, const EditHistory& history, uint64_t nowMs) {
    closeAppend();
    changed_ = Changed{};  // The snapshot takes the map as it is now, those steps included
    pending_.clear();
    needSnapshot_ = false;
    if (phase_ == Phase::Idle || history.path() != recordedPath_) {
        recordedPath_ = history.path();  // A new record: the file as it is now
        identity_ = DFileIdentity(recordedPath_);
    }
    std::string reason;
    if (!makeFolder(folder_, &reason)) {
        fail(reason, nowMs);
        return;
    }
    snapshot_ = std::make_unique<FileReplacement>();
    if (!snapshot_->open(recordPath_)) {
        fail(snapshot_->error(), nowMs);
        return;
    }
    std::string head(kMagic, sizeof kMagic);
    encodeHead(&head, directory_, recordedPath_, identity_);
    encodeFields(&head, map);
    encodeEnemies(&head, map);
    written_ = 0;
    pending_ = std::move(head);
    snapshotNext_ = 0;
    snapshotStartMs_ = nowMs;
    snapshotEnd_ = map.tiles.size();
    phase_ = Phase::Snapshot;
    if (map.tiles.empty())
        CellRuns().encode(&pending_, 0);
}

void RecoveryRecord::sliceSnapshot(const Map& map, std::size_t tiles, uint64_t nowMs) {
    // The steps made since the last slice come first: each entry holds what was true when it
    // was made, so the record read in order ends as the map is.
    encodeChanged(map);
    const std::size_t end = std::min({snapshotEnd_, map.tiles.size(), snapshotNext_ + tiles});
    if (snapshotNext_ < end) {
        CellRuns runs;
        for (std::size_t k = snapshotNext_; k < end; ++k)
            runs.add(k, map.tiles[k]);
        runs.encode(&pending_, map.tiles.size());
    }
    snapshotNext_ = end < snapshotNext_ + tiles ? snapshotEnd_ : end;  // Shrunk: the rest is gone
    const bool last = snapshotNext_ >= snapshotEnd_;
    if (last)
        encodeMarker(&pending_, kSnapshotEnd);
    if (!snapshot_->write(pending_.data(), pending_.size())) {
        fail(snapshot_->error(), nowMs);
        return;
    }
    written_ += pending_.size();
    pending_.clear();
    if (!last)
        return;
    if (!snapshot_->commit()) {
        fail(snapshot_->error(), nowMs);
        return;
    }
    snapshot_.reset();
    onDisk_ = true;
    snapshotBytes_ = written_;
    fd_ = open(recordPath_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) {
        fail(std::strerror(errno), nowMs);
        return;
    }
    phase_ = Phase::Appending;
    lastAppendMs_ = nowMs;
    failed_ = false;
}

void RecoveryRecord::append(const Map& map, uint64_t nowMs) {
    encodeChanged(map);
    // A write past the file size limit would raise SIGXFSZ, which ends the process
    if (!withinFileSizeLimit(written_ + pending_.size())) {
        fail(std::strerror(EFBIG), nowMs);
        return;
    }
    const char* p = pending_.data();
    std::size_t left = pending_.size();
    while (left > 0) {
        const ssize_t done = write(fd_, p, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            const int error = done == 0 ? EIO : errno;
            // A part written would hide every entry after it: the record goes back to its end
            if (ftruncate(fd_, static_cast<off_t>(written_)) != 0)
                unlink(recordPath_.c_str());
            fail(std::strerror(error), nowMs);
            return;
        }
        p += done;
        left -= static_cast<std::size_t>(done);
    }
    written_ += pending_.size();
    pending_.clear();
    lastAppendMs_ = nowMs;
}

void RecoveryRecord::update(const Map& map, const EditHistory& history, uint64_t nowMs,
                            bool painting) {
    if (recordPath_.empty())
        return;
    // The time since the last frame, as a slow frame or a pause would not count it whole
    const uint64_t frameMs = std::min<uint64_t>(nowMs - std::min(nowMs, lastUpdateMs_), 100);
    lastUpdateMs_ = nowMs;
    if (!history.unsaved()) {
        if (phase_ != Phase::Idle || onDisk_ || failed_)
            clear();
        return;
    }
    if (failed_ && nowMs < retryAtMs_)
        return;
    if (phase_ == Phase::Appending && history.path() != recordedPath_) {
        recordedPath_ = history.path();
        identity_ = DFileIdentity(recordedPath_);
        encodePath(&pending_, recordedPath_, identity_);
    }
    // Steps outgrowing the snapshot make the record slow to read: a new snapshot replaces it.
    // Past a bound that grows with the map, so that a snapshot's cost is spread over as many
    // bytes of steps as it has tiles.
    const uint64_t outgrown = std::max<uint64_t>(uint64_t{16} << 20, 4 * map.tiles.size());
    if (phase_ == Phase::Appending && written_ > 2 * snapshotBytes_ + outgrown)
        needSnapshot_ = true;
    if ((phase_ == Phase::Idle || needSnapshot_) && !painting)
        beginSnapshot(map, history, nowMs);
    if (phase_ == Phase::Snapshot && !painting) {
        // A slice, or more where frames come slowly: the snapshot done kSnapshotWithinMs after
        // it began, whatever the frame rate, so that a kill loses no more than that.
        const double due = std::min(
            1.0, static_cast<double>(nowMs + frameMs - snapshotStartMs_) / kSnapshotWithinMs);
        const auto onTime = static_cast<std::size_t>(due * static_cast<double>(snapshotEnd_));
        sliceSnapshot(map, std::max(kSnapshotSlice, onTime - std::min(onTime, snapshotNext_)),
                      nowMs);
    } else if (phase_ == Phase::Appending && hasChanges() &&
               nowMs >= lastAppendMs_ + kAppendEveryMs) {
        append(map, nowMs);
    }
}

void RecoveryRecord::finish(const Map& map, const EditHistory& history) {
    if (recordPath_.empty())
        return;
    if (!history.unsaved()) {
        clear();
        return;
    }
    if (phase_ == Phase::Idle || needSnapshot_)
        beginSnapshot(map, history, 0);
    while (phase_ == Phase::Snapshot)
        sliceSnapshot(map, snapshotEnd_, 0);
    if (phase_ == Phase::Appending && hasChanges())
        append(map, 0);
    closeAppend();
}
