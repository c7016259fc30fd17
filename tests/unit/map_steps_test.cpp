// The editor's new steps on their own: resizing a grid, the enemies' cells and the enemy tool,
// and the history of new maps, property changes and enemies, with the path of the map and its
// unsaved changes, each against a plain model.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "editHistory.h"
#include "enemies.h"
#include "editorEvents.h"
#include "mapResize.h"
#include "mapRoom.h"
#include "sanitizer.h"

namespace {

// Names from files may be anything; a long one takes memory of its own.
const std::vector<std::string> kNames = {"WALL", "FLOOR", "", "DOOR", std::string(40, 'x')};

// The tile count is drawn apart from the width and height, so a map may have no columns at all
// (width -2 to 0), a short last row, fewer tiles than its grid or more. The generator is passed by
// reference and keeps advancing, so the caller's later draws depend on how many are made here.
Map randomMap(std::mt19937& random) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    Map map;
    map.name = "m" + std::to_string(pick(0, 99));
    map.author = "tester";
    map.version = "1";
    map.width = pick(-2, 7);
    map.height = pick(-1, 6);
    map.scaleX = map.scaleY = 1;
    map.tiles.resize(static_cast<std::size_t>(pick(0, 60)));
    for (std::string& tile : map.tiles)
        tile = kNames[pick(0, static_cast<int>(kNames.size()) - 1)];
    for (int k = pick(0, 3); k > 0; --k)
        map.enemies.push_back("imp_" + std::to_string(pick(0, 9)) + "_" +
                              std::to_string(pick(0, 9)));
    return map;
}

// The model of a resize: each tile at its cell as the game draws it, in a fresh grid.
std::vector<std::string> resizedTiles(const Map& map, int32_t width, int32_t height) {
    // Cells that no tile reaches keep the empty name. Both sizes must be positive: the width is
    // cast to an unsigned type before the product, so a negative one would ask for an enormous
    // list.
    std::vector<std::string> tiles(static_cast<std::size_t>(width) * height);
    for (std::size_t k = 0; k < map.tiles.size(); ++k) {
        // Tile 6 of a map 4 wide is at column 2, row 1; in a grid 3 wide it moves to index 1 * 3 +
        // 2 = 5. Without a positive width every tile is in column 0 and tile k is in row k + 1, so
        // row 0 stays empty: of three tiles resized to 2x2, tile 0 goes to index 2 and the others
        // are dropped.
        const int64_t column = map.width > 0 ? int64_t(k) % map.width : 0;
        const int64_t row = map.width > 0 ? int64_t(k) / map.width : int64_t(k) + 1;
        if (column < width && row < height)
            tiles[row * width + column] = map.tiles[k];
    }
    return tiles;
}

//-----------------------------------------------------------------------------
// Resizing
//-----------------------------------------------------------------------------

TEST(Resize, KeepsEveryCellAtItsColumnAndRowAndUndoesExactly) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const Map before = randomMap(random);
        const int32_t width = std::uniform_int_distribution<int32_t>(1, 9)(random);
        const int32_t height = std::uniform_int_distribution<int32_t>(1, 9)(random);
        Map map = before;
        // The constructor itself resizes the map, which is why the result is compared without a
        // call to redo. What undo needs must have been taken from the map before its tiles moved.
        ResizeChange change(&map, width, height);
        Map want = before;
        want.width = width;
        want.height = height;
        want.tiles = resizedTiles(before, width, height);
        ASSERT_EQ(map, want) << "seed " << seed << ": " << before.width << " wide, "
                             << before.tiles.size() << " tiles to " << width << "x" << height;
        // Undo has to bring back the tiles the new grid could not hold, and the old size too, even
        // one of zero or less. Redo then runs on that restored map and must reach the same result
        // as the constructor.
        change.undo(&map);
        ASSERT_EQ(map, before) << "seed " << seed;
        change.redo(&map);
        ASSERT_EQ(map, want) << "seed " << seed;
    }
}

TEST(Resize, KeepsOnlyTheDroppedTilesAndRefusesWhatCannotFitUnchanged) {
    Map map;
    map.width = 1000;
    map.height = 1000;
    map.tiles.assign(1000000, "FLOOR");
    map.tiles[999999] = "LAVA";
    ResizeChange change(&map, 1000, 10);
    // The width stays 1000, so only rows 10 to 999 go: 990 * 1000 tiles. At 4 bytes each that is
    // 3,960,000 bytes; the limit of 4,950,000 leaves room for the names and the record, but not
    // for a string per tile.
    EXPECT_EQ(change.dropped(), 990000u);
    EXPECT_LT(change.memoryBytes(), 990000u * 5) << "4 bytes a dropped tile, not a copy";
    change.undo(&map);
    EXPECT_EQ(map.tiles.size(), 1000000u);
    EXPECT_EQ(map.tiles[999999], "LAVA");

    // More than a list can hold; and 128 GiB, more than memory, which the allocator refuses (the
    // address sanitizer's ends the process instead).
    std::vector<std::pair<int32_t, int32_t>> sizes = {{2147483647, 2147483647}};
#ifndef DRAVEL_ASAN
    sizes.push_back({65536, 65536});
#endif
    const Map before = map;
    for (const auto& [width, height] : sizes) {
        // The exception has to be std::bad_alloc or derived from it; the std::length_error that a
        // vector throws for an impossible size is not. The sizes are tried on the same map, so one
        // left half changed would also spoil the next comparison.
        EXPECT_THROW(ResizeChange(&map, width, height), std::bad_alloc) << width << "x" << height;
        EXPECT_EQ(map, before);
    }
}

//-----------------------------------------------------------------------------
// Enemies' cells and the enemy tool
//-----------------------------------------------------------------------------

TEST(Enemies, ACellForAValueEndingInTwoNumbersInsideTheGrid) {
    struct Case {
        const char* value;
        bool placed;
        const char* type;
        int64_t column, row;
        bool outside = false;  // It names a cell, beyond the grid
    };
    // The last two numbers are the cell and what stands before them is the type, underscores
    // included: fire_imp_0_14 gives fire_imp. Only digits make a number, so a sign, an empty
    // number or a trailing carriage return leaves the value without a cell. A number too long for
    // 64 bits still counts as one, and so as outside.
    const Case cases[] = {
        {"imp_3_3", true, "imp", 3, 3},
        {"imp_11_12", true, "imp", 11, 12},
        {"fire_imp_0_14", true, "fire_imp", 0, 14},
        {"_2_5", true, "", 2, 5},
        {"imp_03_4", true, "imp", 3, 4},
        {"imp_15_3", false, "", 0, 0, true},  // Column 15 of a grid 15 wide
        {"imp_3_20", false, "", 0, 0, true},  // Row 20 of 20 rows
        {"imp_99999999999999999999_1", false, "", 0, 0, true},
        {"imp", false, "", 0, 0},
        {"grunt", false, "", 0, 0},
        {"imp_3", false, "", 0, 0},
        {"3_3", false, "", 0, 0},
        {"imp_3_", false, "", 0, 0},
        {"imp__3", false, "", 0, 0},
        {"imp_-1_3", false, "", 0, 0},
        {"imp_3_+3", false, "", 0, 0},
        {"imp_3_3\r", false, "", 0, 0},
        {"", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        EnemyPlace place;
        ASSERT_EQ(DEnemyPlace(c.value, 15, 20, &place), c.placed) << c.value;
        EXPECT_EQ(DEnemyOutside(c.value, 15, 20), c.outside) << c.value;
        if (!c.placed)
            continue;
        EXPECT_EQ(place.type, c.type) << c.value;
        EXPECT_EQ(place.cell.column, c.column) << c.value;
        EXPECT_EQ(place.cell.row, c.row) << c.value;
        // The value is rebuilt from the numbers rather than compared with the text it came from,
        // because leading zeros are lost: imp_03_4 is written back as imp_3_4.
        EXPECT_EQ(
            DEnemyValue(place.type, place.cell),
            std::string(c.type) + "_" + std::to_string(c.column) + "_" + std::to_string(c.row));
    }
    EnemyPlace place;
    EXPECT_FALSE(DEnemyPlace("imp_0_0", 0, 0, &place)) << "no grid, no cell";
    EXPECT_TRUE(DEnemyOutside("imp_0_0", 0, 0)) << "... and outside it";
}

TEST(EnemyTool, AddsMovesAndRemovesAsStepsOfTheHistory) {
    Map map;
    map.width = 6;
    map.height = 4;
    map.tiles.assign(24, "FLOOR");
    // Two enemies share cell 1, 1, so the order of the list decides which one a drag takes; grunt
    // names no cell and must stay in the list through all the steps.
    map.enemies = {"imp_1_1", "grunt", "bat_1_1", "imp_9_9"};  // Off the grid: no cell
    EditHistory history;
    // An empty line stands for a request that changes nothing; the enemies given beside it are
    // then not read, and the list is compared with the last one seen. Otherwise enemies is the
    // whole list after the step, in order.
    struct Step {
        enum { Drag, Remove } kind;
        MapCell from, to;
        const char* line;
        std::vector<std::string> enemies;
    };
    // The steps run one after another on the same map. Once bat_1_1 has been dragged away, imp_1_1
    // is the one enemy left in cell 1, 1, so the first removal takes it and the second finds
    // nothing.
    const Step steps[] = {
        {Step::Drag,
         {2, 3},
         {2, 3},
         "Added enemy ogre_2_3",
         {"imp_1_1", "grunt", "bat_1_1", "imp_9_9", "ogre_2_3"}},
        // The last enemy of the cell moves, keeping its type and its place in the list.
        {Step::Drag,
         {1, 1},
         {5, 0},
         "Moved enemy bat_1_1 to bat_5_0",
         {"imp_1_1", "grunt", "bat_5_0", "imp_9_9", "ogre_2_3"}},
        {Step::Drag, {3, 3}, {4, 3}, "", {}},  // From a cell without an enemy
        {Step::Drag, {1, 1}, {6, 1}, "", {}},  // To a cell off the grid
        {Step::Drag, {-1, 0}, {-1, 0}, "", {}},
        {Step::Remove,
         {1, 1},
         {},
         "Removed enemy imp_1_1",
         {"grunt", "bat_5_0", "imp_9_9", "ogre_2_3"}},
        {Step::Remove, {1, 1}, {}, "", {}},
        {Step::Remove, {9, 9}, {}, "", {}},  // The enemy there has no cell in this grid
    };
    std::vector<std::vector<std::string>> seen = {map.enemies};
    std::vector<std::string> lines;
    for (const Step& step : steps) {
        const std::string line = step.kind == Step::Drag
                                     ? DEnemyDrag(&history, &map, step.from, step.to, "ogre")
                                     : DEnemyRemoveAt(&history, &map, step.from);
        EXPECT_EQ(line, step.line);
        if (line.empty()) {
            EXPECT_EQ(map.enemies, seen.back()) << "no change, no step";
            continue;
        }
        EXPECT_EQ(map.enemies, step.enemies) << line;
        seen.push_back(map.enemies);
        lines.push_back(line);
    }
    ASSERT_EQ(history.undoCount(), 3u);
    const char* const undone[] = {"removing enemy imp_1_1", "moving enemy bat_1_1 to bat_5_0",
                                  "adding enemy ogre_2_3"};
    std::string what;
    for (const char* want : undone) {
        // The state about to be undone is taken off first, so the back of the list is then the
        // state before that step.
        seen.pop_back();
        ASSERT_TRUE(history.undo(&map, &what));
        EXPECT_EQ(what, want);
        EXPECT_EQ(map.enemies, seen.back());
        EXPECT_TRUE(history.lastKeptTiles());
    }
}

//-----------------------------------------------------------------------------
// The history's new steps against a model
//-----------------------------------------------------------------------------

// Every map the editor went through, whole, and for each map (the states from one load or new
// map to the next) its path and where it was last loaded, saved or made.
struct Model {
    struct State {
        Map map;
        int segment;  // Into paths and savedAt
    };
    // Begins as a new editor does: one empty map, no path, and savedAt 0, so nothing is unsaved.
    // There is one state more than there are steps throughout.
    std::vector<State> states{{Map{}, 0}};
    std::vector<std::string> steps;  // steps[k] led from states[k] to states[k + 1]
    std::vector<bool> bringsPath;    // ... a load or a new map
    std::vector<std::string> paths{""};
    std::vector<std::optional<std::size_t>> savedAt{0};

    std::size_t at = 0;
    const Map& map() const { return states[at].map; }
    int segment() const { return states[at].segment; }
    // An empty optional is unequal to any index, so a map whose saved state is gone counts as
    // unsaved until the next save.
    bool unsaved() const { return savedAt[segment()] != at; }
    // Moves the model one step on. A loadedPath marks the step as a load or a new map and opens a
    // segment with its own path and save; null keeps the step in the current segment.
    void change(Map next, std::string what, const std::string* loadedPath = nullptr) {
        // Whatever was undone is cut off first, as the new step replaces it. With at 3 of 5 steps,
        // 4 states and 3 steps remain.
        states.resize(at + 1);
        steps.resize(at);
        bringsPath.resize(at);
        for (std::optional<std::size_t>& saved : savedAt) {
            // A save on the dropped side has to be forgotten, since its index is about to be used
            // again: saved at state 4, back to 2, then two changes make a different state 4, which
            // would pass for saved. A save at the current state or before it stays.
            if (saved && *saved > at)
                saved.reset();  // Those states are gone
        }
        int segment = this->segment();
        if (loadedPath) {
            segment = static_cast<int>(paths.size());
            paths.push_back(*loadedPath);
            savedAt.push_back(at + 1);
        }
        states.push_back(State{std::move(next), segment});
        steps.push_back(std::move(what));
        bringsPath.push_back(loadedPath != nullptr);
        ++at;
    }
};

TEST(EditHistory, NewMapsPropertiesAndEnemiesFollowAModelWithTheirPaths) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        EditHistory history;
        Map map;
        Model model;
        for (int op = 0; op < 300; ++op) {
            const std::string where = "seed " + std::to_string(seed) + " op " + std::to_string(op);
            const std::string path = "maps/" + std::to_string(pick(5)) + ".map";
            std::string what;
            // A break inside a case leaves the switch, not the loop, so the four comparisons after
            // it run even for an operation that did nothing.
            switch (pick(10)) {
                case 0: {  // A load
                    Map loaded = randomMap(random);
                    history.load(&map, loaded, path);
                    model.change(std::move(loaded), "loading " + path, &path);
                    break;
                }
                case 1: {  // A new map
                    RoomOptions room;
                    room.width = 1 + pick(6);
                    room.height = 1 + pick(6);
                    room.name = "room";
                    Map made = DMakeRoom(room);
                    history.newMap(&map, made, path);
                    model.change(std::move(made),
                                 "a new map " + std::to_string(room.width) + "x" +
                                     std::to_string(room.height),
                                 &path);
                    break;
                }
                case 2: {  // The properties: a new name, scale or size, or nothing new
                    RoomOptions to;
                    to.name = pick(2) ? map.name : "renamed";
                    to.author = map.author;
                    to.version = pick(3) ? map.version : "2";
                    to.scaleX = pick(3) ? map.scaleX : 3;
                    to.scaleY = map.scaleY;
                    const bool resize = pick(2);
                    to.width = resize ? 1 + pick(8) : map.width;
                    to.height = resize ? 1 + pick(8) : map.height;
                    if (!resize && (to.width < 1 || to.height < 1))
                        break;  // A size the window refuses
                    Map next = map;
                    next.name = to.name;
                    next.version = to.version;
                    next.scaleX = to.scaleX;
                    // Built before the call, which overwrites the old size. A request that changes
                    // the name and the size together is a single step, and the size gives it its
                    // text.
                    const std::string resizing =
                        "resizing " + std::to_string(map.width) + "x" + std::to_string(map.height) +
                        " to " + std::to_string(to.width) + "x" + std::to_string(to.height);
                    const bool resized = to.width != map.width || to.height != map.height;
                    if (resized) {
                        next.tiles = resizedTiles(map, to.width, to.height);
                        next.width = to.width;
                        next.height = to.height;
                    }
                    const bool changed = history.properties(&map, to);
                    // A request that changes nothing returns false and adds no step, and the steps
                    // that can be redone stay.
                    ASSERT_EQ(changed, next != model.map()) << where;
                    if (changed)
                        model.change(std::move(next),
                                     resized ? resizing : "changing the map's properties");
                    break;
                }
                case 3: {
                    const std::string value = "imp_" + std::to_string(pick(4)) + "_1";
                    history.addEnemy(&map, value);
                    Map next = model.map();
                    next.enemies.push_back(value);
                    model.change(std::move(next), "adding enemy " + value);
                    break;
                }
                case 4: {
                    if (map.enemies.empty())
                        break;
                    const std::size_t index = pick(static_cast<int>(map.enemies.size()));
                    Map next = model.map();
                    const std::string value = next.enemies[index];
                    next.enemies.erase(next.enemies.begin() + static_cast<std::ptrdiff_t>(index));
                    history.removeEnemy(&map, index);
                    model.change(std::move(next), "removing enemy " + value);
                    break;
                }
                case 5: {
                    if (map.enemies.empty())
                        break;
                    const std::size_t index = pick(static_cast<int>(map.enemies.size()));
                    Map next = model.map();
                    // The new value replaces the old one at the same index. It may happen to equal
                    // the old one, and the model counts that as a step too.
                    const std::string value = "ogre_" + std::to_string(pick(9)) + "_2";
                    const std::string from = next.enemies[index];
                    next.enemies[index] = value;
                    history.moveEnemy(&map, index, value);
                    model.change(std::move(next), "moving enemy " + from + " to " + value);
                    break;
                }
                case 6: {  // A save, to this path: no change, but the map has that path now
                    history.saved(path);
                    // The path belongs to the whole segment, so after a save, undoing within this
                    // map still shows the new path. Steps that were undone stay open to redo.
                    model.paths[model.segment()] = path;
                    model.savedAt[model.segment()] = model.at;
                    break;
                }
                case 7: {
                    history.place(&map, "WALL");
                    Map next = model.map();
                    next.tiles.push_back("WALL");
                    model.change(std::move(next), "placing WALL");
                    break;
                }
                case 8: {
                    const bool undone = history.undo(&map, &what);
                    ASSERT_EQ(undone, model.at > 0) << where;
                    if (!undone)
                        break;
                    // Lowered before the look-up: steps[k] leads from state k to state k + 1, so
                    // the step just undone has the index of the state returned to.
                    --model.at;
                    EXPECT_EQ(what, model.steps[model.at]) << where;
                    EXPECT_EQ(history.restoredPath() != nullptr, model.bringsPath[model.at])
                        << where;
                    break;
                }
                default: {
                    const bool redone = history.redo(&map, &what);
                    ASSERT_EQ(redone, model.at < model.steps.size()) << where;
                    if (!redone)
                        break;
                    EXPECT_EQ(what, model.steps[model.at]) << where;
                    EXPECT_EQ(history.restoredPath() != nullptr, model.bringsPath[model.at])
                        << where;
                    ++model.at;
                    break;
                }
            }
            ASSERT_EQ(map, model.map()) << where;
            ASSERT_EQ(history.path(), model.paths[model.segment()]) << where;
            ASSERT_EQ(history.unsaved(), model.unsaved()) << where;
            ASSERT_EQ(history.undoCount(), model.at) << where;
        }
    }
}

// The states are 0 empty, 1 loaded from maps/a.map, 2 with the wall and saved to out/a.map, 3
// loaded from maps/typo.map. States 1 and 2 belong to one load, so they share the path of the
// save.
TEST(EditHistory, UndoingALoadBringsBackThePathOfTheMapBeforeIt) {
    EditHistory history;
    Map map;
    std::string what;
    history.load(&map, Map{}, "maps/a.map");
    history.place(&map, "WALL");
    EXPECT_TRUE(history.unsaved());
    history.saved("out/a.map");
    EXPECT_FALSE(history.unsaved());
    history.load(&map, Map{}, "maps/typo.map");  // The mistyped path
    EXPECT_EQ(history.path(), "maps/typo.map");
    ASSERT_TRUE(history.undo(&map, &what));
    ASSERT_NE(history.restoredPath(), nullptr);
    EXPECT_EQ(*history.restoredPath(), "out/a.map") << "the path it was last saved to";
    EXPECT_FALSE(history.unsaved()) << "back at the save";
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(history.restoredPath(), nullptr) << "a placement brings no path";
    EXPECT_TRUE(history.unsaved());
    ASSERT_TRUE(history.redo(&map, &what));
    // The first redo puts the wall back; the second repeats the load, and it is the one that
    // brings a path.
    ASSERT_TRUE(history.redo(&map, &what));
    EXPECT_EQ(*history.restoredPath(), "maps/typo.map");
}

// A 10^7-tile map resizes, and undoes, within the history's bound and without a copy of it.
TEST(EditHistory, AResizeOfALargeMapKeepsOnlyWhatItDrops) {
    Map map;
    map.width = map.height = 3163;
    map.tiles.assign(std::size_t{3163} * 3163, "FLOOR");
    const Map before = map;
    EditHistory history;
    RoomOptions to;
    to.width = 3163;
    to.height = 2000;
    to.scaleX = map.scaleX;
    to.scaleY = map.scaleY;
    ASSERT_TRUE(history.properties(&map, to));
    EXPECT_EQ(map.tiles.size(), std::size_t{3163} * 2000);
    EXPECT_EQ(history.undoCount(), 1u) << "kept within the bound";
    // 1163 rows of 3163 tiles are dropped, 3,678,569 in all; at 5 bytes each the limit is about
    // 18.4 MB, which a copy of the ten million names would far exceed.
    EXPECT_LT(history.otherBytes(), std::size_t{1163} * 3163 * 5);
    std::string what;
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(what, "resizing 3163x3163 to 3163x2000");
    EXPECT_EQ(map, before);
}

}  // namespace
