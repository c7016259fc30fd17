// The recovery record on its own: what it reads back after steps, after a write cut short at
// any byte, after a snapshot taken in slices while the map changed, and what it does when its
// folder cannot take it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <sys/resource.h>  // Required for: setrlimit, RLIMIT_FSIZE
#include <sys/stat.h>      // Required for: chmod

#include <cstdio>  // Required for: std::remove
#include <functional>
#include <string>
#include <vector>

#include "editHistory.h"
#include "mapRegion.h"
#include "paint.h"
#include "recovery.h"
#include "scratch_files.h"
#include "skip.h"

namespace {

constexpr const char* kDirectory = "/home/someone/level-work";

Map courtyard() {
    Map map;
    map.name = "Courtyard";
    map.version = "3";
    map.author = "tester";
    map.width = 4;
    map.height = 3;
    map.scaleX = map.scaleY = 2;
    map.tiles = {"WALL", "FLOOR", "DOOR", "FLOOR", "WALL"};
    map.enemies = {"grunt_0_0", "archer_1_1"};
    return map;
}

// An editor's map and history with a record kept of them in a scratch folder, its clock
// moved on by hand.
struct Editing {
    scratch::TempDir dir;
    std::string folder = dir / "state/dravel";
    Map map;
    EditHistory history;
    RecoveryRecord record;
    uint64_t now = 1000;

    explicit Editing(Map loaded = courtyard()) {
        scratch::writeFile(dir / "level.map", "MAPNAME Courtyard\n");
        history.observe(&record);
        record.start(folder, kDirectory, false);
        history.load(&map, std::move(loaded), dir / "level.map");
    }
    ~Editing() { history.observe(nullptr); }
    // A frame, late enough for the steps gathered to be appended
    void frame() {
        now += RecoveryRecord::kAppendEveryMs;
        record.update(map, history, now, false);
    }
    void paint(MapCell from, MapCell to, const std::string& name) {
        PaintChange change(map, name);
        DPaintLine(&map, &change, DPaintGrid(map), from, to);
        history.paint(map, std::move(change), false);
    }
    RecoveredWork read(std::string* reason = nullptr) const {
        RecoveredWork work;
        std::string why;
        EXPECT_TRUE(DReadRecovery(record.path(), &work, &why)) << why;
        if (reason)
            *reason = why;
        return work;
    }
};

TEST(Recovery, EachKindOfStepReadsBackAsTheMapIs) {
    Editing e;
    e.frame();
    EXPECT_EQ(access(e.record.path().c_str(), F_OK), -1) << "nothing unsaved, no record";
    std::string what;
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"a placement", [&] { e.history.place(&e.map, "WALL"); }},
        {"a stroke",
         [&] {
             e.paint({0, 1}, {3, 2}, "FLOOR");
         }},
        {"a stroke growing the list",
         [&] {
             e.paint({3, 2}, {3, 2}, "LAVA");
         }},
        {"a removal", [&] { e.history.remove(&e.map); }},
        {"an erase",
         [&] {
             e.paint({1, 0}, {2, 0}, "");
         }},
        {"an enemy added", [&] { e.history.addEnemy(&e.map, "imp_3_1"); }},
        {"an enemy moved", [&] { e.history.moveEnemy(&e.map, 0, "grunt_2_2"); }},
        {"an enemy removed", [&] { e.history.removeEnemy(&e.map, 1); }},
        {"the fields",
         [&] {
             const RoomOptions to{e.map.width, e.map.height, "Renamed", "me", "4", 3, 1};
             e.history.properties(&e.map, to);
         }},
        {"a resize",
         [&] {
             const RoomOptions to{3, 5, e.map.name, e.map.author, e.map.version, 1, 1};
             e.history.properties(&e.map, to);
         }},
        {"a stroke after the resize",
         [&] {
             e.paint({0, 4}, {2, 4}, "WALL");
         }},
        {"a paste",
         [&] {
             Stamp stamp;
             std::string problem;
             ASSERT_TRUE(DReadStamp("MAPSIZE 2x1\nTILE GRASS\nTILE LAVA\nENEMY bat_1_0\n", &stamp,
                                    &problem))
                 << problem;
             e.history.region(e.map, DPasteStamp(&e.map, stamp, MapCell{1, 3}));
         }},
        {"a cut",
         [&] {
             e.history.region(e.map,
                              DClearRegion(&e.map, DCellRectOf({0, 0}, {1, 1}), RegionEdit::Cut));
         }},
        {"an undo of the cut", [&] { e.history.undo(&e.map, &what); }},
        {"a redo of the cut", [&] { e.history.redo(&e.map, &what); }},
        {"an undo", [&] { e.history.undo(&e.map, &what); }},
        {"an undo of the resize", [&] { e.history.undo(&e.map, &what); }},
        {"a redo", [&] { e.history.redo(&e.map, &what); }},
        {"a fill",
         [&] {
             PaintChange change(e.map, "FLOOR");
             DFloodFill(&e.map, &change, DPaintGrid(e.map), MapCell{0, 0});
             e.history.paint(e.map, std::move(change), true);
         }},
    };
    for (const auto& [name, step] : steps) {
        step();
        e.frame();
        e.frame();  // A resize begins a snapshot: the next frame may still finish it
        const RecoveredWork work = e.read();
        EXPECT_EQ(work.map, e.map) << "after " << name;
        EXPECT_EQ(work.path, e.dir / "level.map");
        EXPECT_EQ(work.directory, kDirectory);
        EXPECT_EQ(work.file, DFileIdentity(e.dir / "level.map"));
    }
    // Undone back to the map as loaded: nothing is unsaved, and the record goes.
    while (e.history.unsaved())
        e.history.undo(&e.map, &what);
    e.frame();
    EXPECT_EQ(access(e.record.path().c_str(), F_OK), -1);
}

TEST(Recovery, ASaveRemovesTheRecordAndTheNextChangeBeginsANewOne) {
    Editing e;
    e.history.place(&e.map, "WALL");
    e.frame();
    ASSERT_EQ(access(e.record.path().c_str(), F_OK), 0);
    e.history.saved(e.dir / "level.map");
    e.frame();
    EXPECT_EQ(access(e.record.path().c_str(), F_OK), -1);
    e.history.place(&e.map, "FLOOR");
    e.frame();
    EXPECT_EQ(e.read().map, e.map);
}

TEST(Recovery, StepsWaitForTheNextAppendAndFinishWritesThem) {
    Editing e;
    e.history.place(&e.map, "WALL");
    e.frame();
    e.history.place(&e.map, "FLOOR");
    e.record.update(e.map, e.history, e.now + 1, false);  // Too soon after the last append
    Map before = e.map;
    before.tiles.pop_back();
    EXPECT_EQ(e.read().map, before);
    e.record.finish(e.map, e.history);
    EXPECT_EQ(e.read().map, e.map);
}

// The record's files and the map after each step, appended one entry a frame.
TEST(Recovery, AWriteCutShortAtAnyByteReadsUpToItsLastWholeEntry) {
    Editing e;
    std::vector<std::pair<std::size_t, Map>> states;  // Record size, and the map it holds
    e.history.place(&e.map, "WALL");
    e.frame();
    const auto size = [&] { return scratch::readFile(e.record.path()).size(); };
    states.emplace_back(size(), e.map);
    for (int k = 0; k < 6; ++k) {
        if (k % 3 == 2) {
            e.history.addEnemy(&e.map, "imp_" + std::to_string(k) + "_0");
        } else {
            e.paint({k % 4, 0}, {k % 4, 2}, k % 2 ? "WALL" : "FLOOR");
        }
        e.frame();
        states.emplace_back(size(), e.map);
    }
    const std::string whole = scratch::readFile(e.record.path());
    const std::string cut = e.dir / "cut.record";
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        scratch::writeFile(cut, whole.substr(0, length));
        RecoveredWork work;
        std::string reason;
        const bool read = DReadRecovery(cut, &work, &reason);
        if (length < states.front().first) {
            EXPECT_FALSE(read) << length;
            EXPECT_FALSE(reason.empty()) << length;
            continue;
        }
        ASSERT_TRUE(read) << length << ": " << reason;
        std::size_t k = 0;
        while (k + 1 < states.size() && states[k + 1].first <= length)
            ++k;
        EXPECT_EQ(work.map, states[k].second) << "cut at " << length << " of " << whole.size();
    }
    // A byte changed in the fourth step's entry: the steps before it stand.
    std::string damaged = whole;
    damaged[(states[3].first + states[4].first) / 2] ^= 0x20;
    scratch::writeFile(cut, damaged);
    RecoveredWork work;
    std::string reason;
    ASSERT_TRUE(DReadRecovery(cut, &work, &reason)) << reason;
    EXPECT_EQ(work.map, states[3].second);
}

TEST(Recovery, ARecordThatIsNoneIsRefusedWithItsReason) {
    scratch::TempDir dir;
    RecoveredWork work;
    std::string reason;
    EXPECT_FALSE(DReadRecovery(dir / "none.record", &work, &reason));
    EXPECT_EQ(reason, "") << "no record is no failure";
    scratch::writeFile(dir / "map.record", "MAPNAME x\nMAP\nTILE WALL\nENDMAP\n");
    EXPECT_FALSE(DReadRecovery(dir / "map.record", &work, &reason));
    EXPECT_EQ(reason, "not a recovery record");
}

// A map larger than a slice: the snapshot takes several frames, and the steps made between
// them paint cells it has taken and cells it has yet to take, grow and shrink the list.
TEST(Recovery, ASnapshotInSlicesEndsAsTheMapIsThoughItChangedMeanwhile) {
    Map big;
    big.width = 1000;
    big.height = 1200;
    for (int64_t k = 0; k < int64_t{1000} * 1200; ++k)
        big.tiles.push_back(k % 7 == 0 ? "WALL" : "FLOOR");
    Editing e(big);
    e.history.place(&e.map, "WALL");  // The record begins: a snapshot of 1.2 million tiles
    e.record.update(e.map, e.history, e.now, false);
    ASSERT_LT(RecoveryRecord::kSnapshotSlice, e.map.tiles.size());
    ASSERT_EQ(access(e.record.path().c_str(), F_OK), -1) << "not complete after one slice";
    e.paint({0, 0}, {999, 0}, "LAVA");        // Taken already
    e.paint({0, 1100}, {999, 1100}, "LAVA");  // Not yet
    e.record.update(e.map, e.history, e.now, false);
    e.paint({5, 1199}, {5, 1210}, "GRASS");          // Grows the list past where the snapshot ends
    e.record.update(e.map, e.history, e.now, true);  // Mid-stroke: no slice taken
    std::string what;
    e.history.undo(&e.map, &what);  // Shrinks it again
    for (int k = 0; k < 4; ++k)
        e.frame();
    EXPECT_EQ(e.read().map, e.map);
}

// However slowly frames come, the snapshot that begins a record is done within half a second
// and a frame: a kill loses no more than that.
TEST(Recovery, ASnapshotIsDoneWithinHalfASecondAtAnyFrameRate) {
    Map big;
    big.width = 2000;
    big.height = 1000;
    big.tiles.assign(std::size_t{2000} * 1000, "FLOOR");
    for (const uint64_t frameMs : {16, 50, 100, 250}) {
        Editing e(big);
        e.record.update(e.map, e.history, e.now, false);  // A frame with nothing unsaved
        e.history.place(&e.map, "WALL");
        const uint64_t began = e.now;
        int frames = 0;
        while (access(e.record.path().c_str(), F_OK) != 0 && frames < 1000) {
            e.now += frameMs;
            e.record.update(e.map, e.history, e.now, false);
            ++frames;
        }
        EXPECT_LE(e.now - began, RecoveryRecord::kSnapshotWithinMs + frameMs) << frameMs;
        EXPECT_GT(frames, 1) << frameMs << " ms frames: in slices, not all at once";
        EXPECT_EQ(e.read().map, e.map);
    }
}

TEST(Recovery, AnUnwritableFolderIsSaidOnceAndEditingGoesOn) {
    Editing e;
    scratch::writeFile(e.dir / "state", "a file where the folder would be");
    e.history.place(&e.map, "WALL");
    e.frame();
    std::string line;
    ASSERT_TRUE(e.record.takeProblem(&line));
    EXPECT_EQ(line, "Cannot keep unsaved work in " + e.folder + ": Not a directory");
    for (int k = 0; k < 30; ++k) {  // Past the next tries
        e.history.place(&e.map, "FLOOR");
        e.frame();
    }
    EXPECT_FALSE(e.record.takeProblem(&line)) << "said once";
    e.record.finish(e.map, e.history);
    // With room again, the next try keeps the work.
    std::remove((e.dir / "state").c_str());
    e.now += RecoveryRecord::kRetryAfterMs;
    e.frame();
    EXPECT_EQ(e.read().map, e.map);
}

TEST(Recovery, AReadOnlyFolderIsSaid) {
    Editing e;
    ASSERT_EQ(system(("mkdir -p '" + e.folder + "' && chmod 500 '" + e.folder + "'").c_str()), 0);
    EXPECT_TRUE(scratch::passesWithoutRoot([&] {
        e.history.place(&e.map, "WALL");
        e.frame();
        std::string line;
        return e.record.takeProblem(&line) &&
               line == "Cannot keep unsaved work in " + e.folder + ": Permission denied";
    }));
}

TEST(Recovery, AFullDiskLeavesTheRecordAsItsLastWholeEntry) {
    if (!scratch::canMountTmpfs())
        DRAVEL_SKIP_FOR_WANT("cannot mount a tmpfs in a mount namespace here (needs root)");
    Map wide;
    wide.width = 2000;
    wide.height = 1;
    wide.tiles.assign(2000, "FLOOR");
    Editing e(wide);
    ASSERT_EQ(system(("mkdir -p '" + e.folder + "'").c_str()), 0);
    EXPECT_TRUE(scratch::passesInChild([&] {
        if (!scratch::mountPrivateTmpfs(e.folder, "size=64k"))
            return false;
        e.history.place(&e.map, "WALL");
        e.frame();
        // Strokes of cells one apart, each its own run, until the disk is full
        std::string line;
        Map before;
        for (int k = 0; k < 400 && !e.record.takeProblem(&line); ++k) {
            before = e.map;
            PaintChange change(e.map, "N" + std::to_string(k));
            for (int64_t c = 0; c < 2000; c += 2)
                change.paint(&e.map, c);
            e.history.paint(e.map, std::move(change), false);
            e.frame();
        }
        RecoveredWork work;
        std::string reason;
        const bool read = DReadRecovery(e.record.path(), &work, &reason);
        return line == "Cannot keep unsaved work in " + e.folder + ": No space left on device" &&
               read && work.map == before;
    }));
}

TEST(Recovery, TheFileSizeLimitIsSaidInsteadOfEndingTheProcess) {
    Editing e;
    e.history.place(&e.map, "WALL");
    e.frame();
    const std::size_t kept = scratch::readFile(e.record.path()).size();
    EXPECT_TRUE(scratch::passesInChild([&] {
        const rlimit limit{kept + 100, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
        e.paint({0, 0}, {3, 2}, "LAVA");
        e.paint({0, 0}, {3, 0}, "GRASS");
        e.frame();
        std::string line, reason;
        RecoveredWork work;
        return e.record.takeProblem(&line) &&
               line == "Cannot keep unsaved work in " + e.folder + ": File too large" &&
               scratch::readFile(e.record.path()).size() == kept;
    }));
}

TEST(Recovery, EachWorkingDirectoryHasARecordOfItsOwn) {
    const std::string a = DRecoveryRecordPath("/state/dravel", "/home/a/level");
    const std::string b = DRecoveryRecordPath("/state/dravel", "/home/a/level2");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, DRecoveryRecordPath("/state/dravel", "/home/a/level"));
    EXPECT_EQ(a.rfind("/state/dravel/recovery-", 0), 0u) << a;
}

// Two editors in one directory each keep a record of their own: the second takes the next
// slot while the first holds its own, and a slot let go is taken again.
TEST(Recovery, EditorsInOneDirectoryClaimASlotEach) {
    scratch::TempDir dir;
    const std::string folder = dir / "state/dravel";
    auto first = std::make_unique<RecoveryRecord>();
    const std::string one = first->claim(folder, "/home/a/level");
    EXPECT_EQ(one, DRecoveryRecordPath(folder, "/home/a/level"));
    EXPECT_EQ(first->claim(folder, "/home/a/level"), one) << "a claim is kept";
    RecoveryRecord second;
    const std::string two = second.claim(folder, "/home/a/level");
    EXPECT_EQ(two, DRecoveryRecordPath(folder, "/home/a/level", 1));
    EXPECT_EQ(two, folder + "/" + std::filesystem::path(one).stem().string() + "-2.record");
    RecoveryRecord elsewhere;
    EXPECT_EQ(elsewhere.claim(folder, "/home/a/other"),
              DRecoveryRecordPath(folder, "/home/a/other"));
    first.reset();
    RecoveryRecord third;
    EXPECT_EQ(third.claim(folder, "/home/a/level"), one);
    // Every slot held: none to be had.
    std::vector<std::unique_ptr<RecoveryRecord>> all;
    for (int k = 0; k < RecoveryRecord::kSlots; ++k) {
        all.push_back(std::make_unique<RecoveryRecord>());
        EXPECT_EQ(all.back()->claim(folder, "/home/b"), DRecoveryRecordPath(folder, "/home/b", k));
    }
    RecoveryRecord past;
    EXPECT_EQ(past.claim(folder, "/home/b"), "");
}

}  // namespace
