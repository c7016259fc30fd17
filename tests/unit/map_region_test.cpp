// Regions of cells: their text both ways, stamps cut to the grid, pastes, cuts and erased
// regions as history steps, outline rectangles, and the palette's counts kept up to date.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "editHistory.h"
#include "map_text.h"
#include "mapRegion.h"
#include "paint.h"
#include "tileCounts.h"
#include "tilePalette.h"

namespace {

using support::makeMap;

// A 6x4 map whose cell (c, r) is named "c.r" (row 3 past the end of its tiles), with enemies on
// (1, 1), (4, 2), (5, 0) and one without a cell.
Map sixByFour() {
    // Three rows of six make 18 names while the grid of 6 x 4 has 24 cells, so indices 18 to 23
    // lie in the grid but past the list. Tests of regions reaching row 3 depend on that gap.
    std::vector<std::string> tiles;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 6; ++c)
            tiles.push_back(std::to_string(c) + "." + std::to_string(r));
    }
    return makeMap("Hall", "2", "ann", 6, 4, 1, 1, tiles,
                   {"imp_1_1", "boss", "orc_4_2", "bat_5_0"});
}

std::string cellOf(const Map& map, int64_t c, int64_t r) {
    // Cells are listed row by row, so (4, 1) is index 1 * 6 + 4 = 10. A cell past the end of the
    // tiles reads as an empty name, which the checks on row 3 need.
    return DCellName(map, DCellIndex(DPaintGrid(map), MapCell{c, r}));
}

TEST(RegionText, IsAMapFileOfTheCellsAndTheEnemiesOnThemRelativeToTheRegion) {
    const Map map = sixByFour();
    std::size_t enemies = 0;
    // Columns 1 to 4, rows 1 to 3: row 3 lies past the tile list, its cells empty.
    const std::string text = DRegionText(map, DCellRectOf({4, 3}, {1, 1}), &enemies);
    // Only imp on (1, 1) and orc on (4, 2) stand in the region: bat's column 5 is outside it and
    // boss has no cell. Less the region's first cell (1, 1), they are written as (0, 0) and (3,
    // 1).
    EXPECT_EQ(enemies, 2u);
    EXPECT_EQ(text,
              "MAPNAME Hall\nMAPVERS 2\nMAPAUTH ann\nMAPSIZE 4x3\nMAPSCAL 1x1\nMAP\n"
              "TILE 1.1\nTILE 2.1\nTILE 3.1\nTILE 4.1\n"
              "TILE 1.2\nTILE 2.2\nTILE 3.2\nTILE 4.2\n"
              "TILE \nTILE \nTILE \nTILE \n"
              "ENEMYS\nENEMY imp_0_0\nENEMY orc_3_1\nENDMAP\n");
    // A rectangle reaching out of the grid gives its cells in the grid alone.
    EXPECT_EQ(DRegionText(map, DCellRectOf({-3, -2}, {0, 0})),
              "MAPNAME Hall\nMAPVERS 2\nMAPAUTH ann\nMAPSIZE 1x1\nMAPSCAL 1x1\nMAP\n"
              "TILE 0.0\nENDMAP\n");
}

TEST(RegionText, ReadsBackAsAStampOfTheSameCellsAndEnemies) {
    const Map map = sixByFour();
    Stamp stamp;
    std::string problem;
    ASSERT_TRUE(DReadStamp(DRegionText(map, DCellRectOf({1, 1}, {4, 3})), &stamp, &problem))
        << problem;
    ASSERT_EQ(stamp.columns, 4);
    ASSERT_EQ(stamp.rows, 3);
    // The region starts at (1, 1), so stamp cell (c, r) is map cell (c + 1, r + 1). The last row
    // compares the empty names written for map row 3.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(stamp.at(c, r), cellOf(map, c + 1, r + 1)) << c << ", " << r;
    }
    // The enemies keep the map's order with boss and bat left out, which puts orc second.
    ASSERT_EQ(stamp.enemies.size(), 2u);
    EXPECT_EQ(stamp.enemies[1].type, "orc");
    EXPECT_EQ(stamp.enemies[1].cell.column, 3);
    EXPECT_EQ(stamp.enemies[1].cell.row, 1);
}

TEST(Stamps, AnyMapFilesTextIsAStampAndATextWithoutCellsIsNot) {
    struct Case {
        std::string text;
        bool read;
        int64_t columns, rows;
        std::string cells;  // Row-major, each cell's name and a comma
    };
    const Case cases[] = {
        // Fewer tiles than the size: the rest are empty; more: further rows.
        {"MAPSIZE 3x2\nTILE A\nTILE B\n", true, 3, 2, "A,B,,,,,"},
        {"MAPSIZE 2x1\nTILE A\nTILE B\nTILE C\n", true, 2, 2, "A,B,C,,"},
        // The reader's own rules: lines in any order, an enemy off the stamp dropped.
        {"TILE X\nMAPSIZE 1x1\nENEMY imp_0_0\nENEMY imp_5_5\n", true, 1, 1, "X,"},
        {"TILE A\nTILE B\n", false, 0, 0, ""},
        {"MAPSIZE 0x5\nTILE A\n", false, 0, 0, ""},
        {"hello, world\n", false, 0, 0, ""},
        {"MAPSIZE 70000x70000\n", false, 0, 0, ""},  // More than 2^32 cells
    };
    for (const Case& test : cases) {
        Stamp stamp;
        std::string problem;
        ASSERT_EQ(DReadStamp(test.text, &stamp, &problem), test.read) << test.text;
        // A refused text has to give a reason, and its stamp is not looked at.
        if (!test.read) {
            EXPECT_FALSE(problem.empty());
            continue;
        }
        EXPECT_EQ(stamp.columns, test.columns) << test.text;
        EXPECT_EQ(stamp.rows, test.rows) << test.text;
        std::string cells;
        // Walking the stamp's own columns and rows reads cells past the listed tiles too. The
        // first case has 2 tiles for 3 x 2 cells, so "A," and "B," are followed by four lone
        // commas.
        for (int64_t r = 0; r < stamp.rows; ++r) {
            for (int64_t c = 0; c < stamp.columns; ++c)
                cells += std::string(stamp.at(c, r)) + ",";
        }
        EXPECT_EQ(cells, test.cells) << test.text;
    }
    Stamp stamp;
    std::string problem;
    ASSERT_TRUE(
        DReadStamp("MAPSIZE 1x1\nTILE X\nENEMY imp_0_0\nENEMY imp_5_5\n", &stamp, &problem));
    EXPECT_EQ(stamp.enemies.size(), 1u);
}

// The stamp of 4 x 3 cells is laid with its first cell at a given cell of a grid of 10 columns and
// 8 rows, and what remains in the grid is checked.
TEST(Stamps, ACellOutsideTheGridIsCutOff) {
    Stamp stamp;
    stamp.columns = 4;
    stamp.rows = 3;
    const PaintGrid grid{10, 8};
    struct Case {
        MapCell at;
        CellRect placed;
    };
    // At (-2, -1) the stamp covers columns -2 to 1 and rows -1 to 1, of which 0 to 1 remain both
    // ways: 2 x 2 cells from (0, 0). At (10, 0) its rows would fit, yet both sizes are 0, since no
    // column does.
    const Case cases[] = {
        {{0, 0}, {{0, 0}, 4, 3}},   {{6, 5}, {{6, 5}, 4, 3}},  {{8, 6}, {{8, 6}, 2, 2}},
        {{-2, -1}, {{0, 0}, 2, 2}}, {{9, -2}, {{9, 0}, 1, 1}}, {{10, 0}, {{10, 0}, 0, 0}},
        {{-4, 0}, {{0, 0}, 0, 0}},  {{0, 8}, {{0, 8}, 0, 0}},  {{-5, -5}, {{0, 0}, 0, 0}},
        {{-1, 7}, {{0, 7}, 3, 1}},
    };
    for (const Case& test : cases) {
        const CellRect placed = DStampPlacement(stamp, test.at, grid);
        const std::string where =
            std::to_string(test.at.column) + ", " + std::to_string(test.at.row);
        EXPECT_EQ(placed.columns, test.placed.columns) << where;
        EXPECT_EQ(placed.rows, test.placed.rows) << where;
        // An empty placement has no first cell worth comparing, so only its sizes count.
        if (!placed.empty()) {
            EXPECT_EQ(placed.first.column, test.placed.first.column) << where;
            EXPECT_EQ(placed.first.row, test.placed.first.row) << where;
        }
    }
}

TEST(RegionSteps, APasteIsOneStepWithItsEnemiesMovedUndoneAndRedoneExactly) {
    Map map = sixByFour();
    EditHistory history;
    Stamp stamp;
    std::string problem;
    ASSERT_TRUE(DReadStamp("MAPSIZE 3x2\nTILE L\nTILE L\nTILE 2.0\nTILE W\nENEMY imp_1_1\n", &stamp,
                           &problem));
    // A full copy, so that the comparison after the undo covers the enemies and the length of the
    // tile list as well as the names.
    const Map before = map;
    // On (2, 0): its row 1 is W and two cells past its tiles, empty, which leave the cells under
    // them as they were; its enemy lands on (3, 1).
    RegionChange paste = DPasteStamp(&map, stamp, MapCell{2, 0});
    EXPECT_EQ(paste.refusedTiles(), 0u);
    EXPECT_EQ(paste.rect().columns, 3);
    EXPECT_EQ(paste.rect().rows, 2);
    EXPECT_EQ(cellOf(map, 2, 0), "L");
    EXPECT_EQ(cellOf(map, 3, 0), "L");
    EXPECT_EQ(cellOf(map, 4, 0), "2.0");
    EXPECT_EQ(cellOf(map, 2, 1), "W");
    EXPECT_EQ(cellOf(map, 3, 1), "3.1");
    EXPECT_EQ(cellOf(map, 4, 1), "4.1");
    EXPECT_EQ(cellOf(map, 5, 1), "5.1");
    // The three cells of row 0 and W at (2, 1) got a name they did not have. The stamp's two empty
    // cells change nothing and are not counted.
    EXPECT_EQ(paste.count(), 4u);
    EXPECT_EQ(map.enemies.back(), "imp_3_1");
    // The paste has already changed the map by now; the history only takes the change over, to
    // undo and redo it later.
    ASSERT_TRUE(history.region(map, std::move(paste)));
    const Map after = map;
    std::string what;
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(what, "pasting 3x2 cells");
    EXPECT_EQ(map, before);
    ASSERT_TRUE(history.redo(&map, &what));
    EXPECT_EQ(map, after);
    // The same paste again changes no cell, only adds its enemy.
    RegionChange again = DPasteStamp(&map, stamp, MapCell{2, 0});
    // Cells are compared with what they hold, but enemies are not: a second imp_3_1 joins the one
    // already there.
    EXPECT_EQ(again.count(), 0u);
    EXPECT_EQ(again.enemiesAdded(), 1u);
}

TEST(RegionSteps, APastePastTheListGrowsItAndUndoCutsItBack) {
    Map map = makeMap("", "", "", 4, 100, 1, 1, {"A", "B"});
    Stamp stamp;
    std::string problem;
    ASSERT_TRUE(DReadStamp("MAPSIZE 2x2\nTILE X\nTILE \nTILE \nTILE \n", &stamp, &problem));
    EditHistory history;
    ASSERT_TRUE(history.region(map, DPasteStamp(&map, stamp, MapCell{1, 50})));
    // Cell (1, 50) in a grid 4 wide has index 50 * 4 + 1 = 201, so the list grows from 2 tiles to
    // 202.
    EXPECT_EQ(map.tiles.size(), 202u);  // Up to (1, 50) alone: the empty names need no list
    EXPECT_EQ(cellOf(map, 1, 50), "X");
    std::string what;
    // The undo has to restore the list's length too, not just empty the cell: 200 trailing empty
    // names would read the same through cellOf but fail this comparison.
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(map.tiles, (std::vector<std::string>{"A", "B"}));
}

TEST(RegionSteps, APasteMemoryCannotHoldIsRefusedWhole) {
    Map map = makeMap("", "", "", 1 << 30, 1 << 30, 1, 1, {"A"});
    Stamp stamp;
    std::string problem;
    ASSERT_TRUE(DReadStamp("MAPSIZE 2x1\nTILE X\nTILE Y\n", &stamp, &problem));
    const Map before = map;
    const RegionChange paste = DPasteStamp(&map, stamp, MapCell{5, 1 << 29});
    // The first cell's index is 2^29 * 2^30 + 5, a little over 2^59, and the list would have to
    // reach it. A paste that went through gives 0 here.
    EXPECT_GT(paste.refusedTiles(), uint64_t{1} << 58);
    EXPECT_EQ(map, before);
    EditHistory history;
    // A refused paste must not become a step, since undoing it would have nothing to take back.
    EXPECT_FALSE(history.region(map, paste));
    // Near the list the same stamp pastes.
    EXPECT_EQ(DPasteStamp(&map, stamp, MapCell{0, 0}).count(), 2u);
}

TEST(RegionSteps, CutRemovesTheEnemiesOnTheCellsAndDeleteOnlyErases) {
    for (const RegionEdit edit : {RegionEdit::Cut, RegionEdit::Erase}) {
        Map map = sixByFour();
        const Map before = map;
        EditHistory history;
        // Columns 1 to 4 and rows 0 to 2 are 12 cells, each of which had a name, so all of them
        // count as changed.
        RegionChange change = DClearRegion(&map, DCellRectOf({1, 0}, {4, 2}), edit);
        EXPECT_EQ(change.count(), 12u);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 6; ++c) {
                const bool cleared = c >= 1 && c <= 4 && r <= 2;
                EXPECT_EQ(cellOf(map, c, r), cleared || r == 3 ? "" : cellOf(before, c, r));
            }
        }
        // Cleared cells are emptied in place: the list keeps its 18 entries, and the cells after
        // them keep their indices.
        EXPECT_EQ(map.tiles.size(), before.tiles.size());
        if (edit == RegionEdit::Cut) {
            // The enemies on (1, 1) and (4, 2) go with their cells. Boss, having no cell, is never
            // in a region, and bat in column 5 is just right of this one.
            EXPECT_EQ(map.enemies, (std::vector<std::string>{"boss", "bat_5_0"}));
        } else {
            EXPECT_EQ(map.enemies, before.enemies);
        }
        ASSERT_TRUE(history.region(map, std::move(change)));
        const Map after = map;
        std::string what;
        ASSERT_TRUE(history.undo(&map, &what));
        EXPECT_EQ(what,
                  edit == RegionEdit::Cut ? "cutting 4x3 cells, 2 enemies" : "erasing 4x3 cells");
        EXPECT_EQ(map, before);
        ASSERT_TRUE(history.redo(&map, &what));
        EXPECT_EQ(map, after);
    }
}

TEST(RegionSteps, APasteCosts12BytesPerChangedCell) {
    Map map;
    map.width = 1000;
    map.height = 1000;
    map.tiles.assign(1000000, "FLOOR");
    Stamp stamp;
    std::string problem;
    std::string text = "MAPSIZE 1000x500\n";
    // Neither name is the map's FLOOR, so each of the 500000 pasted cells is a change and has to
    // be stored.
    for (int k = 0; k < 500000; ++k)
        text += k % 3 ? "TILE WALL\n" : "TILE LAVA\n";
    ASSERT_TRUE(DReadStamp(text, &stamp, &problem));
    EditHistory history;
    ASSERT_TRUE(history.region(map, DPasteStamp(&map, stamp, MapCell{0, 250})));
    // That is 6,000,000 bytes at least. The 4096 allowed on top is far less than one byte a cell,
    // so even a small growth in the cost per cell fails the test.
    EXPECT_GE(history.paintBytes(), 500000u * 12);
    EXPECT_LE(history.paintBytes(), 500000u * 12 + 4096);
}

TEST(OutlineRectangles, PaintOnlyTheBorderCutToTheGrid) {
    struct Case {
        MapCell a, b;
        std::vector<std::string> rows;  // '#' painted
    };
    // From (-2, -1) to (2, 2) the left and top sides lie off the grid. What remains is column 2
    // down to row 2 and row 2 from column 0, and column 0 and row 0 are not painted as if they
    // were the border.
    const Case cases[] = {
        {{1, 1}, {4, 3}, {"......", ".####.", ".#..#.", ".####.", "......"}},
        {{4, 3}, {1, 1}, {"......", ".####.", ".#..#.", ".####.", "......"}},
        {{2, 2}, {2, 2}, {"......", "......", "..#...", "......", "......"}},
        {{0, 1}, {5, 2}, {"......", "######", "######", "......", "......"}},
        {{3, 0}, {3, 4}, {"...#..", "...#..", "...#..", "...#..", "...#.."}},
        // Out of the grid: its border there is cut off, the cut edges stay unpainted.
        {{-2, -1}, {2, 2}, {"..#...", "..#...", "###...", "......", "......"}},
        {{4, 3}, {9, 9}, {"......", "......", "......", "....##", "....#."}},
    };
    for (const Case& test : cases) {
        Map map = makeMap("", "", "", 6, 5, 1, 1, {});
        PaintChange change(map, "W");
        const int64_t changed =
            DPaintRectangleOutline(&map, &change, DPaintGrid(map), test.a, test.b);
        std::vector<std::string> rows;
        int64_t painted = 0;
        for (int r = 0; r < 5; ++r) {
            std::string row;
            for (int c = 0; c < 6; ++c) {
                const bool on = cellOf(map, c, r) == "W";
                row += on ? '#' : '.';
                painted += on;
            }
            rows.push_back(row);
        }
        EXPECT_EQ(rows, test.rows) << test.a.column << "," << test.a.row;
        EXPECT_EQ(changed, painted);
        // The outline of 4 x 3 cells has 10 cells, though its sides add up to 4 + 4 + 3 + 3 = 14:
        // corners must not be recorded twice. The same goes for a single cell or column, where
        // opposite sides fall together.
        EXPECT_EQ(change.count(), static_cast<std::size_t>(painted));  // Each cell once
    }
}

// The counts, from a model of the tiles, after each step, undo and redo of a random run.
TEST(TileCounts, FollowTheHistorysStepsWithoutCountingAgain) {
    // The fixed seed gives the same steps on each run, so a failing step number can be reached
    // again.
    std::mt19937 random(7);
    // Only 60 of the grid's 120 cells have tiles, so steps in the lower half grow the list and
    // undoing them shortens it.
    Map map = makeMap("", "", "", 12, 10, 1, 1, std::vector<std::string>(60, "FLOOR"));
    EditHistory history;
    TileCounts counts;
    counts.update(map, history);
    // Taken after the first update, so that only what the random steps cause is measured at the
    // end.
    const uint64_t recounts = counts.recounts();
    const std::string names[] = {"WALL", "FLOOR", "LAVA", "", "DOOR"};
    auto expectCounts = [&](int step) {
        std::map<std::string, int64_t> model;
        // Empty cells are no entry of the palette. As the two maps must be equal, a name whose
        // last cell is gone has to disappear from the entries, not stay with a count of 0.
        for (const std::string& tile : map.tiles) {
            if (!tile.empty())
                ++model[tile];
        }
        counts.update(map, history);
        std::map<std::string, int64_t> shown;
        for (const TileCounts::Entry* entry : counts.entries())
            shown[entry->first] = entry->second;
        // A failed ASSERT leaves only this lambda, so the run goes on with the next step.
        ASSERT_EQ(shown, model) << "step " << step;
        // The std::map comparison ignores the entries' order, so WALL's place at the front is
        // checked separately, however few cells it has.
        if (model.count("WALL")) {
            EXPECT_EQ(counts.entries()[0]->first, "WALL");
        }
    };
    const PaintGrid grid = DPaintGrid(map);
    for (int step = 0; step < 300; ++step) {
        // Columns run from -1 to 12 and rows from -1 to 10, one past the grid on every side. The
        // cast comes before the subtraction because random() is unsigned and 0 - 1 would wrap
        // round.
        const MapCell a{int64_t(random() % 14) - 1, int64_t(random() % 12) - 1};
        const MapCell b{int64_t(random() % 14) - 1, int64_t(random() % 12) - 1};
        std::string what;
        switch (random() % 6) {
            case 0: {
                PaintChange change(map, names[random() % 5]);
                DPaintRectangle(&map, &change, grid, a, b);
                history.paint(map, std::move(change), false);
                break;
            }
            case 1: {
                Stamp stamp;
                std::string problem;
                std::string text = "MAPSIZE 3x2\n";
                // Five tiles for six cells leave the last one empty, and a drawn name may be empty
                // too, so pastes often leave some cells as they were.
                for (int k = 0; k < 5; ++k)
                    text += "TILE " + names[random() % 5] + "\n";
                ASSERT_TRUE(DReadStamp(text, &stamp, &problem));
                history.region(map, DPasteStamp(&map, stamp, a));
                break;
            }
            case 2:
                history.region(map, DClearRegion(&map, DCellRectOf(a, b), RegionEdit::Cut));
                break;
            case 3:
                // The result is not checked here or for the redo: there may be no step to take,
                // and the counts must then stay right as well.
                history.undo(&map, &what);
                break;
            case 4:
                history.redo(&map, &what);
                break;
            default:
                if (random() % 10 == 0)
                    history.place(&map, "WALL");  // Not a change of cells: counted again
                break;
        }
        expectCounts(step);
    }
    // Counting again at each step would make 300. About one step in 60 is a placement, some 5 in
    // the run, which leaves room under 40 for undoing and redoing them.
    EXPECT_LT(counts.recounts() - recounts, 40u);
}

}  // namespace

namespace {

TEST(TilePalette, FindFiltersByNameAndEnterTakesTheFirstMatchOrANewName) {
    Map map = makeMap("", "", "", 3, 2, 1, 1, {"LAVA", "WALL", "Lava_Pit", "FLOOR", "DOOR"});
    EditHistory history;
    TilePalette palette;
    // The choice is made from the counted names, so the counts have to be brought up to date
    // first.
    palette.counts.update(map, history);
    struct Case {
        const char* find;
        const char* chosen;  // Or "" when refused
    };
    // "oo" is in both FLOOR and DOOR, and "lav" in both LAVA and Lava_Pit; the one listed first is
    // taken. "_PIT" finds Lava_Pit because letter case is ignored.
    const Case cases[] = {
        {"", "WALL"},  // The first listed: WALL and FLOOR come first
        {"oo", "FLOOR"},      {"lav", "LAVA"},
        {"_PIT", "Lava_Pit"}, {"MAGMA", "MAGMA"},  // No match: a new name
        {"two words", ""},    {"line\nfeed", ""},
    };
    for (const Case& test : cases) {
        std::string chosen, problem;
        const bool took = DFindChoice(&palette.counts, test.find, &chosen, &problem);
        EXPECT_EQ(took, *test.chosen != '\0') << test.find;
        EXPECT_EQ(took ? chosen : "", test.chosen) << test.find;
        // A reason is given exactly when the text is refused, so an accepted choice must leave it
        // empty.
        EXPECT_EQ(problem.empty(), took) << test.find;
    }
    // The text may match anywhere in the name, here its "a_P", but it must be there in full:
    // "lavas" is one letter more than LAVA has.
    EXPECT_TRUE(DPaletteMatches("Lava_Pit", "a_p"));
    EXPECT_FALSE(DPaletteMatches("LAVA", "lavas"));
}

}  // namespace
