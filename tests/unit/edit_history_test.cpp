// The editor's undo history on its own: against a model that keeps every map whole, its bound,
// and what one step costs.
#include <gtest/gtest.h>

#include <malloc.h>  // Required for: mallinfo2

#include <random>
#include <string>
#include <vector>

#include "editHistory.h"
#include "sanitizer.h"

namespace {

// The plain model: every map the editor went through, whole, and where it stands among them.
struct Model {
    // Starts with one default map, the state before any step, so maps holds one entry more than
    // steps and maps[at] exists from the start.
    std::vector<Map> maps{Map{}};
    std::vector<std::string> steps;  // steps[k] led from maps[k] to maps[k + 1]
    std::size_t at = 0;

    // Records a step and cuts off the undone ones: with four maps and at = 1, two maps and one
    // step stay, then next becomes maps[2], what becomes steps[1] and at 2. Without the resizes
    // maps[at] would still be an undone map.
    void change(Map next, std::string what) {
        maps.resize(at + 1);
        steps.resize(at);
        maps.push_back(std::move(next));
        steps.push_back(std::move(what));
        ++at;
    }
};

Map mapOf(const std::string& name, std::vector<std::string> tiles) {
    Map map;
    map.name = name;
    map.version = "1";
    map.author = "tester";
    map.width = 3;
    map.height = 2;
    map.tiles = std::move(tiles);
    map.enemies = {"imp"};
    return map;
}

// Maps with the same tile count and names of one length take the same memory, so the bound test
// can use one map's size for all three.
Map bigMap(const std::string& name, std::size_t tiles) {
    return mapOf(name, std::vector<std::string>(tiles, "FLOOR"));
}

}  // namespace

// Each operation goes to the history and to the model, then map and counts are compared, so a
// difference shows at the operation that caused it. The seed and op in a message are enough to
// replay it.
TEST(EditHistory, FollowsAModelThroughRandomEdits) {
    // Tile names from files may be anything; the editor itself places only the first two.
    const std::vector<std::string> fileNames = {"WALL",   "FLOOR", "DOOR", "", std::string(40, 'x'),
                                                "W A L L"};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        // Gives 0 to n - 1 inclusive, so n must be at least 1: with 0 the upper end would wrap
        // round.
        auto pick = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
        };
        EditHistory history;
        Map map;
        Model model;
        for (int op = 0; op < 400; ++op) {
            std::string what;
            // Of the ten values, 0 to 2 place, 3 and 4 remove, 5 loads, 6 and 7 undo, 8 and 9
            // redo.
            const std::size_t kind = pick(10);
            if (kind < 3) {
                const std::string tile = pick(2) ? "WALL" : "FLOOR";
                history.place(&map, tile);
                Map next = model.maps[model.at];
                next.tiles.push_back(tile);
                model.change(std::move(next), "placing " + tile);
            } else if (kind < 5) {
                const bool removed = history.remove(&map);
                Map next = model.maps[model.at];
                // Stops here on a mismatch, since the block below calls back() and pop_back(),
                // which are undefined on an empty vector.
                ASSERT_EQ(removed, !next.tiles.empty()) << "seed " << seed << " op " << op;
                if (removed) {  // Removing nothing is no change
                    what = "removing " + next.tiles.back();
                    next.tiles.pop_back();
                    model.change(std::move(next), what);
                }
            } else if (kind < 6) {
                std::vector<std::string> tiles(pick(6));
                for (std::string& tile : tiles)
                    tile = fileNames[pick(fileNames.size())];
                const std::string path = "maps/" + std::to_string(op) + ".map";
                Map loaded = mapOf(path, tiles);
                // The model takes its copy first, because the call after it moves loaded away.
                model.change(loaded, "loading " + path);
                history.load(&map, std::move(loaded), path);
            } else if (kind < 8) {
                const bool undone = history.undo(&map, &what);
                ASSERT_EQ(undone, model.at > 0) << "seed " << seed << " op " << op;
                if (undone) {
                    // steps[k] joins maps[k] and maps[k + 1], so undoing from at = 3 reads
                    // steps[2] and leaves at on 2; the decrement has to come before the lookup.
                    EXPECT_EQ(what, model.steps[--model.at]) << "seed " << seed << " op " << op;
                }
            } else {
                const bool redone = history.redo(&map, &what);
                ASSERT_EQ(redone, model.at < model.steps.size()) << "seed " << seed << " op " << op;
                if (redone) {
                    EXPECT_EQ(what, model.steps[model.at++]) << "seed " << seed << " op " << op;
                }
            }
            ASSERT_EQ(map, model.maps[model.at]) << "seed " << seed << " op " << op;
            // The model has no size limit, so equal counts also show that the default bound
            // dropped no step in these small runs.
            ASSERT_EQ(history.undoCount(), model.at);
            ASSERT_EQ(history.redoCount(), model.steps.size() - model.at);
        }
    }
}

TEST(EditHistory, ANewChangeDropsWhatCouldHaveBeenRedone) {
    EditHistory history;
    Map map;
    std::string what;
    history.load(&map, mapOf("a", {"DOOR"}), "maps/a.map");
    history.place(&map, "WALL");
    history.place(&map, "FLOOR");
    ASSERT_TRUE(history.undo(&map, &what));
    ASSERT_TRUE(history.undo(&map, &what));
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(what, "loading maps/a.map");
    EXPECT_EQ(map, Map{});
    ASSERT_TRUE(history.redo(&map, &what));
    EXPECT_EQ(map.tiles, (std::vector<std::string>{"DOOR"}));
    EXPECT_EQ(history.redoCount(), 2u);

    history.remove(&map);  // A change: placing WALL and FLOOR cannot come back
    EXPECT_FALSE(history.redo(&map, &what));
    EXPECT_TRUE(map.tiles.empty());
    EXPECT_FALSE(history.remove(&map)) << "nothing left to remove";
    EXPECT_EQ(history.undoCount(), 2u) << "removing nothing is no step";
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(what, "removing DOOR");
    EXPECT_EQ(history.redoCount(), 1u);
    history.place(&map, "WALL");
    EXPECT_EQ(history.redoCount(), 0u);
    EXPECT_EQ(map.tiles, (std::vector<std::string>{"DOOR", "WALL"}));
    // The placement needs no whole map; the load holds the empty map it replaced, and that is the
    // total.
    EXPECT_EQ(history.mapBytes(), DMapMemoryBytes(Map{}));
}

TEST(EditHistory, KeepsMapsOnlyWithinItsBoundDroppingTheOldestLoads) {
    const Map big1 = bigMap("big1", 10000), big2 = bigMap("big2", 10000);
    const Map big3 = bigMap("big3", 10000), small = mapOf("small", {"WALL"});
    const std::size_t bigBytes = DMapMemoryBytes(big1);
    ASSERT_GT(bigBytes, 10000 * sizeof(std::string));

    {  // Room for two and a half big maps: after four loads the two oldest are gone.
        EditHistory history(bigBytes * 5 / 2);
        Map map;
        std::string what;
        history.place(&map, "WALL");  // Before the oldest load: dropped with it
        for (const Map* next : {&big1, &big2, &big3, &small}) {
            history.load(&map, *next, next->name);
            EXPECT_LE(history.mapBytes(), bigBytes * 5 / 2);
        }
        EXPECT_EQ(history.undoCount(), 2u);
        EXPECT_EQ(history.mapBytes(), 2 * bigBytes);
        ASSERT_TRUE(history.undo(&map, &what));
        EXPECT_EQ(map, big3);
        ASSERT_TRUE(history.undo(&map, &what));
        EXPECT_EQ(what, "loading big3");
        EXPECT_EQ(map, big2);
        EXPECT_FALSE(history.undo(&map, &what)) << "the load of big2 kept big1, now dropped";
        EXPECT_EQ(map, big2);
        EXPECT_LE(history.mapBytes(), bigBytes * 5 / 2);
        ASSERT_TRUE(history.redo(&map, &what));
        ASSERT_TRUE(history.redo(&map, &what));
        EXPECT_EQ(map, small);
        EXPECT_FALSE(history.redo(&map, &what));
    }
    {  // A map larger than the bound is never kept: not for an undo ...
        EditHistory history(bigBytes / 2);
        Map map = big1;
        std::string what;
        history.place(&map, "WALL");
        history.load(&map, small, "small");
        EXPECT_EQ(history.undoCount(), 0u);
        EXPECT_EQ(history.mapBytes(), 0u);
        EXPECT_FALSE(history.undo(&map, &what));
        EXPECT_EQ(map, small);
        // ... nor for a redo: undoing the load of a big map cannot keep it to redo.
        history.place(&map, "FLOOR");
        history.load(&map, big2, "big2");
        EXPECT_EQ(history.undoCount(), 2u);
        ASSERT_TRUE(history.undo(&map, &what));
        EXPECT_EQ(what, "loading big2");
        Map want = small;
        want.tiles.push_back("FLOOR");
        EXPECT_EQ(map, want);
        EXPECT_EQ(history.redoCount(), 0u);
        EXPECT_FALSE(history.redo(&map, &what));
        EXPECT_EQ(history.mapBytes(), 0u);
        ASSERT_TRUE(history.undo(&map, &what));
        EXPECT_EQ(what, "placing FLOOR");
        EXPECT_EQ(map, small);
    }
}

// What the allocator hands out, as glibc's counts it: AddressSanitizer's allocator is not seen by
// mallinfo2, so that build has no such test.
#ifndef DRAVEL_ASAN
TEST(EditHistory, APlacementOrARemovalCostsAFewBytes) {
    ASSERT_GT(mallinfo2().uordblks, 0u) << "the allocator reports its use";
    constexpr std::size_t kSteps = 1000000;
    Map map;
    map.tiles.reserve(kSteps);  // The map's own growth is not the history's
    EditHistory history;
    std::vector<std::string> names = {"WALL", "FLOOR", "DOOR", std::string(100, 'n')};
    const std::size_t before = mallinfo2().uordblks;
    for (std::size_t k = 0; k < kSteps; ++k)
        history.place(&map, names[k % 2]);
    const std::size_t placed = mallinfo2().uordblks;
    // Names from a file, a long one among them, removed a million times: each name kept once.
    for (std::size_t k = 0; k < kSteps; ++k)
        map.tiles[k] = names[k % 4];
    for (std::size_t k = 0; k < kSteps; ++k)
        ASSERT_TRUE(history.remove(&map));
    const std::size_t removed = mallinfo2().uordblks;
    const double perPlacement = double(placed - before) / kSteps;
    const double perRemoval = double(removed - placed) / kSteps;
    RecordProperty("bytesPerPlacement", std::to_string(perPlacement));
    RecordProperty("bytesPerRemoval", std::to_string(perRemoval));
    std::printf("history: %.2f bytes per placement, %.2f per removal\n", perPlacement, perRemoval);
    EXPECT_LT(perPlacement, 6.0);
    EXPECT_LT(perRemoval, 6.0);
    EXPECT_EQ(history.undoCount(), 2 * kSteps);
}
#endif  // DRAVEL_ASAN

// Whoever shows the tiles follows each revision by what the step did to them: the cells of a
// paint, nothing, or anything. A change says so as an undo or a redo of it does.
TEST(EditHistoryEffects, EveryChangeUndoAndRedoSaysWhatItDidToTheTiles) {
    enum Effect { kCells, kNone, kAny };
    struct Case {
        const char* what;
        void (*change)(EditHistory*, Map*);
        Effect effect;
    };
    const Case cases[] = {
        {"a placement", [](EditHistory* h, Map* m) { h->place(m, "WALL"); }, kAny},
        {"a removal", [](EditHistory* h, Map* m) { h->remove(m); }, kAny},
        {"a stroke",
         [](EditHistory* h, Map* m) {
             PaintChange change(*m, "FLOOR");
             DPaintLine(m, &change, DPaintGrid(*m), {0, 0}, {2, 0});
             h->paint(*m, std::move(change), false);
         },
         kCells},
        {"a new name",
         [](EditHistory* h, Map* m) {
             h->properties(m, RoomOptions{m->width, m->height, "renamed", "me", "2", 1, 1});
         },
         kNone},
        {"a new size",
         [](EditHistory* h, Map* m) {
             h->properties(m,
                           RoomOptions{5, 5, m->name, m->author, m->version, m->scaleX, m->scaleY});
         },
         kAny},
        {"an enemy", [](EditHistory* h, Map* m) { h->addEnemy(m, "imp_1_1"); }, kNone},
        {"a load", [](EditHistory* h, Map* m) { h->load(m, mapOf("b", {"WALL"}), "b.map"); }, kAny},
    };
    for (const Case& c : cases) {
        Map map = mapOf("a", {"WALL", "WALL", "WALL", "FLOOR", "FLOOR", "FLOOR"});
        EditHistory history;
        c.change(&history, &map);
        std::string what;
        for (const char* when : {"made", "undone", "redone"}) {
            if (when[0] == 'u') {
                ASSERT_TRUE(history.undo(&map, &what)) << c.what;
            }
            if (when[0] == 'r') {
                ASSERT_TRUE(history.redo(&map, &what)) << c.what;
            }
            const Effect effect = history.lastPaint()       ? kCells
                                  : history.lastKeptTiles() ? kNone
                                                            : kAny;
            EXPECT_EQ(effect, c.effect) << c.what << ", " << when;
            if (effect == kCells) {
                EXPECT_EQ(history.lastPaint()->count(), 3u) << c.what << ", " << when;
            }
        }
    }
}
