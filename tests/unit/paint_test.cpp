// The paint mode's view and painting operations without a window: the view's arithmetic, and
// strokes, rectangles and fills against a plain model of the grid over generated maps, each
// undone and redone, with what a step costs in the history.
#include <gtest/gtest.h>

#include <malloc.h>  // Required for: mallinfo2

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "editHistory.h"
#include "editorEvents.h"
#include "editorWindows.h"
#include "paint.h"
#include "sanitizer.h"
#include "view.h"

namespace {

//-----------------------------------------------------------------------------
// The view
//-----------------------------------------------------------------------------

TEST(PaintView, ScreenAndCellAtSeveralZoomsAndPans) {
    struct Case {
        PaintView view;
        double x, y;          // A screen point
        int64_t column, row;  // The cell under it
    };
    const Case cases[] = {
        {{1.0, 0, 0}, 0, 0, 0, 0},          {{1.0, 0, 0}, 31.9, 31.9, 0, 0},
        {{1.0, 0, 0}, 32, 64, 1, 2},        {{1.0, 0, 0}, -0.1, 5, -1, 0},
        {{2.0, 0, 0}, 63, 64, 0, 1},        {{0.5, 0, 0}, 16, 15.9, 1, 0},
        {{1.0, 100, -50}, 99, 0, -1, 1},    {{1.0, 100, -50}, 132, -18, 1, 1},
        {{1.0 / 64, 0, 0}, 1.5, 0.4, 3, 0}, {{8.0, -1000, 0}, 0, 255, 3, 0},
    };
    for (const Case& c : cases) {
        // A cell is 32 pixels times the zoom, and the division is rounded down, not towards zero:
        // x = -0.1 is column -1. With the origin at 100, -50, the point 99, 0 is -1 / 32 and 50 /
        // 32, so column -1, row 1.
        const MapCell cell = DViewScreenToCell(c.view, c.x, c.y);
        EXPECT_EQ(cell.column, c.column) << c.x << "," << c.y << " at zoom " << c.view.zoom;
        EXPECT_EQ(cell.row, c.row) << c.x << "," << c.y << " at zoom " << c.view.zoom;
        // The cell's corner is on the screen where the view puts it, and the point within it.
        const ScreenPoint corner = DViewCellToScreen(c.view, cell.column, cell.row);
        const double size = DViewCellSize(c.view);
        // A cell holds its left and top edges but not its right and bottom ones, so x = 32 at zoom
        // 1 is column 1 and no point belongs to two cells.
        EXPECT_LE(corner.x, c.x);
        EXPECT_GT(corner.x + size, c.x);
        EXPECT_LE(corner.y, c.y);
        EXPECT_GT(corner.y + size, c.y);
    }
    EXPECT_EQ(DViewCellSize(PaintView{}), 32.0) << "the placement view's cells at zoom 1";
}

TEST(PaintView, ZoomAboutThePointerKeepsTheGridPointUnderIt) {
    PaintView view{1.0, 37, -12};
    const double x = 401, y = 277;
    // The point in grid units is the fixed quantity: each zoom has to shift the origin so that it
    // stays under 401, 277.
    const ScreenPoint before = DViewScreenToGrid(view, x, y);
    int notches = 0;
    // The three runs of -20 push the zoom against its lower limit. The origin then has to follow
    // the zoom really used rather than the one asked for, or the point would drift.
    for (int steps : {1, 1, 1, 5, 3, -2, -20, -20, -20, 7}) {
        view = DViewZoomAbout(view, steps, x, y);
        notches += steps;
        const ScreenPoint now = DViewScreenToGrid(view, x, y);
        EXPECT_NEAR(now.x, before.x, 1e-9);
        EXPECT_NEAR(now.y, before.y, 1e-9);
        EXPECT_GE(view.zoom, kViewMinZoom);
        EXPECT_LE(view.zoom, kViewMaxZoom);
    }
    // Steps of 1.25 from 1, clamped at both ends.
    EXPECT_DOUBLE_EQ(DViewZoomAbout(PaintView{}, 1, 0, 0).zoom, 1.25);
    EXPECT_DOUBLE_EQ(DViewZoomAbout(PaintView{}, -1, 0, 0).zoom, 0.8);
    EXPECT_DOUBLE_EQ(DViewZoomAbout(PaintView{}, 100, 0, 0).zoom, kViewMaxZoom);
    EXPECT_DOUBLE_EQ(DViewZoomAbout(PaintView{}, -100, 0, 0).zoom, kViewMinZoom);
    // The pointed cell stays the pointed cell at the pointer.
    const PaintView start{1.0, 0, 0};
    const MapCell cell = DViewScreenToCell(start, 300, 200);
    const MapCell after = DViewScreenToCell(DViewZoomAbout(start, 3, 300, 200), 300, 200);
    EXPECT_EQ(after.column, cell.column);
    EXPECT_EQ(after.row, cell.row);
}

TEST(PaintView, FitShowsTheWholeGridCentredAndZoomsInNoFurtherThanOne) {
    struct Case {
        int64_t columns, rows;
        double width, height;
    };
    for (const Case& c : std::vector<Case>{{60, 40, 1280, 720},
                                           {4, 3, 1280, 720},
                                           {3163, 3163, 1280, 720},
                                           {1, 100000, 1280, 720},
                                           {100, 1, 640, 480}}) {
        // 60x40 cells are 1920x1280 at zoom 1. The height limits the zoom in a 1280x720 window:
        // 720 / 1280 = 0.5625, which makes the grid 1080 wide with 100 left over on each side. 4x3
        // cells fit as they are, so their zoom stays 1.
        const PaintView view = DViewFit(c.columns, c.rows, c.width, c.height);
        const ScreenPoint a = DViewCellToScreen(view, 0, 0);
        const ScreenPoint b = DViewCellToScreen(view, c.columns, c.rows);
        EXPECT_LE(view.zoom, 1.0);
        EXPECT_GE(a.x, -1e-9);
        EXPECT_GE(a.y, -1e-9);
        EXPECT_LE(b.x, c.width + 1e-9);
        EXPECT_LE(b.y, c.height + 1e-9);
        // The sum equals the width just when the margins on both sides are equal, as in 100 + 1180
        // = 1280.
        EXPECT_NEAR(a.x + b.x, c.width, 1e-6) << "centred";
        EXPECT_NEAR(a.y + b.y, c.height, 1e-6) << "centred";
        // It fills the window along one axis, unless zoom 1 stops it first.
        if (view.zoom < 1.0) {
            EXPECT_TRUE(std::abs(b.x - a.x - c.width) < 1e-6 ||
                        std::abs(b.y - a.y - c.height) < 1e-6);
        }
    }
    // A window of no size (minimised) still gives a view whose cells have a size.
    const PaintView none = DViewFit(60, 40, 0, 0);
    EXPECT_GT(none.zoom, 0.0);
    EXPECT_TRUE(std::isfinite(none.originX) && std::isfinite(none.originY));
    // A cell size of zero cannot be divided by; the answer is column -1, which no grid has.
    EXPECT_EQ(DViewScreenToCell(PaintView{0.0, 0, 0}, 0, 0).column, -1) << "no size: off the grid";
    // Fitted beyond the wheel's range, the wheel zooms no further out, but in again.
    const PaintView huge = DViewFit(3163, 3163, 1280, 720);
    // 720 / (3163 * 32) is about 0.007. The lower limit must not be applied as a plain clamp here,
    // for that would make a step outwards zoom in. A step inwards multiplies by the usual factor.
    ASSERT_LT(huge.zoom, kViewMinZoom);
    EXPECT_DOUBLE_EQ(DViewZoomAbout(huge, -1, 10, 10).zoom, huge.zoom);
    EXPECT_DOUBLE_EQ(DViewZoomAbout(huge, 1, 10, 10).zoom, huge.zoom * kViewZoomStep);
}

TEST(PaintView, VisibleRangeIsTheCellsThatReachTheScreen) {
    int64_t first = -1, end = -1;
    // The arguments are the origin, the cell size, the length of the screen and the number of
    // cells; end is one past the last cell. 1280 / 32 gives 40 cells out of 100.
    DViewVisibleRange(0, 32, 1280, 100, &first, &end);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 40);
    // Cell 0 covers -33 to -1 and is off the screen, while cell 1 begins at -1. Cell 4 begins at
    // 95, still short of 100, so end is 5.
    DViewVisibleRange(-33, 32, 100, 100, &first, &end);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(end, 5);
    DViewVisibleRange(2000, 32, 1280, 100, &first, &end);
    EXPECT_EQ(first, end) << "a grid right of the screen";
    DViewVisibleRange(-1e12, 0.5, 1280, 1000, &first, &end);
    EXPECT_EQ(first, end) << "a grid left of the screen";
}

//-----------------------------------------------------------------------------
// Strokes
//-----------------------------------------------------------------------------

// The model of a stroke's cells: Bresenham's line walked one cell at a time, as the e2e tests'
// model walks it.
std::vector<MapCell> modelLine(MapCell from, MapCell to) {
    std::vector<MapCell> cells;
    // dx is zero or more and dy zero or less, so the error can be compared with both to choose the
    // axis to move along. From 0, 0 to 3, 1: dx = 3, dy = -1, error = 2, and the cells are 0, 0;
    // 1, 0; 2, 1; 3, 1.
    const int64_t dx = std::llabs(to.column - from.column), dy = -std::llabs(to.row - from.row);
    const int64_t sx = from.column < to.column ? 1 : -1, sy = from.row < to.row ? 1 : -1;
    int64_t error = dx + dy;
    for (MapCell at = from;;) {
        cells.push_back(at);
        // Tested after the push, so both end cells belong to the line and a line from a cell to
        // itself has one.
        if (at.column == to.column && at.row == to.row)
            return cells;
        // Taken once, before either axis moves, because both tests have to see the same error.
        // When both hold, the step goes diagonally, as from 1, 0 to 2, 1 in the example.
        const int64_t twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            at.column += sx;
        }
        if (twice <= dx) {
            error += dx;
            at.row += sy;
        }
    }
}

// Gathers the steps from first up to but not including end, in order; the last step of a line is
// steps() - 1.
std::vector<MapCell> cellsOf(const CellLine& line, int64_t first, int64_t end) {
    std::vector<MapCell> cells;
    line.visit(first, end, [&](MapCell cell) { cells.push_back(cell); });
    return cells;
}

bool sameCells(const std::vector<MapCell>& a, const std::vector<MapCell>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](MapCell x, MapCell y) { return x.column == y.column && x.row == y.row; });
}

// How far a cell is from the straight line through two others, in cells.
long double offTheLine(MapCell from, MapCell to, MapCell c) {
    // The cross product is the distance times the length. With differences of up to 8 * 10^18 a
    // product reaches 6.4 * 10^37, beyond 64 bits but within 128.
    const __int128 cross = static_cast<__int128>(to.column - from.column) * (c.row - from.row) -
                           static_cast<__int128>(to.row - from.row) * (c.column - from.column);
    const long double length = std::hypot(static_cast<long double>(to.column - from.column),
                                          static_cast<long double>(to.row - from.row));
    return length == 0 ? 0 : std::abs(static_cast<long double>(cross)) / length;
}

TEST(PaintLine, AFastStrokeLeavesNoGapsAndFollowsBresenhamsLine) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> coordinate(-300, 300);
    std::vector<std::pair<MapCell, MapCell>> lines = {
        {{0, 0}, {200, 200}}, {{0, 0}, {200, 3}}, {{5, 5}, {5, 5}}, {{10, 0}, {-10, 90}}};
    for (int k = 0; k < 200; ++k)
        lines.push_back(
            {{coordinate(random), coordinate(random)}, {coordinate(random), coordinate(random)}});
    for (const auto& [from, to] : lines) {
        const CellLine line(from, to);
        const std::vector<MapCell> cells = cellsOf(line, 0, line.steps());
        const std::vector<MapCell> model = modelLine(from, to);
        ASSERT_TRUE(sameCells(cells, model))
            << from.column << "," << from.row << " to " << to.column << "," << to.row;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(line.at(static_cast<int64_t>(i)).column, cells[i].column);
            EXPECT_EQ(line.at(static_cast<int64_t>(i)).row, cells[i].row);
            // Bresenham's line rounds to the nearest cell, so a cell is at most half a cell off;
            // 0.75 leaves room for rounding in the measure.
            EXPECT_LE(offTheLine(from, to, cells[i]), 0.75);
            if (i > 0) {
                EXPECT_LE(std::llabs(cells[i].column - cells[i - 1].column), 1);
                EXPECT_LE(std::llabs(cells[i].row - cells[i - 1].row), 1);
            }
        }
        // Cut to a box: exactly the model's cells that lie in it, in one piece.
        const int64_t columns = coordinate(random) + 301, rows = coordinate(random) + 301;
        int64_t first = 0, end = 0;
        // The box is 1 to 601 cells a side and starts at 0, 0, while the random lines may start at
        // -300, so a line can enter it partway or miss it. Along a line each axis moves in one
        // direction only, so the cells inside follow one another without a break and a single
        // range of steps can name them.
        line.within(columns, rows, &first, &end);
        std::vector<MapCell> inside;
        for (const MapCell& c : model) {
            if (c.column >= 0 && c.column < columns && c.row >= 0 && c.row < rows)
                inside.push_back(c);
        }
        EXPECT_TRUE(sameCells(cellsOf(line, first, end), inside))
            << "in " << columns << "x" << rows << ": steps " << first << " to " << end;
    }
}

TEST(PaintLine, ALineAcrossAHugeGridCostsOnlyTheCellsInTheBox) {
    // Where cells are far below a pixel, a drag crosses a number of them that no list holds.
    const std::pair<MapCell, MapCell> lines[] = {
        {{25 - 4000000000000000000, 20 - 3000000000000000000},
         {25 + 4000000000000000000, 20 + 3000000000000000007}},
        {{4000000000000000000, 17}, {-4000000000000000000, 23}},
        {{12, -4000000000000000000}, {30, 4000000000000000000}},
        {{-3999999999999999999, -3999999999999999999}, {4000000000000000000, 4000000000000000000}}};
    // The model is of no use here: it would walk 8 * 10^18 cells, and twice its error would pass
    // the 64-bit limit of about 9.2 * 10^18. The line is checked by what must hold for its cells
    // instead.
    for (const auto& [from, to] : lines) {
        const CellLine line(from, to);
        EXPECT_EQ(line.at(0).column, from.column);
        EXPECT_EQ(line.at(line.steps() - 1).row, to.row);
        int64_t first = 0, end = 0;
        line.within(50, 40, &first, &end);
        ASSERT_LT(first, end) << "the line crosses the box";
        // Each step moves on by a cell along the longer axis, so a box 50 wide and 40 high is left
        // after at most 50.
        ASSERT_LE(end - first, 50);
        auto inBox = [](MapCell c) {
            return c.column >= 0 && c.column < 50 && c.row >= 0 && c.row < 40;
        };
        const std::vector<MapCell> cells = cellsOf(line, first, end);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            EXPECT_TRUE(inBox(cells[i])) << cells[i].column << "," << cells[i].row;
            EXPECT_LE(offTheLine(from, to, cells[i]), 0.75);
            EXPECT_EQ(line.at(first + static_cast<int64_t>(i)).column, cells[i].column);
            if (i > 0) {
                EXPECT_LE(std::llabs(cells[i].column - cells[i - 1].column), 1);
                EXPECT_LE(std::llabs(cells[i].row - cells[i - 1].row), 1);
            }
        }
        // The range must also be as long as possible: the steps just before and just after it lie
        // outside the box. The guards keep from asking for a step the line does not have.
        EXPECT_FALSE(first > 0 && inBox(line.at(first - 1))) << "the box begins at step " << first;
        EXPECT_FALSE(end < line.steps() && inBox(line.at(end))) << "it ends at step " << end;
    }
}

//-----------------------------------------------------------------------------
// Operations against a model
//-----------------------------------------------------------------------------

// The model: the grid as a plain table of names, with the empty name past the tile list.
struct GridModel {
    int64_t columns, rows;
    std::vector<std::string> cells;

    explicit GridModel(const Map& map) {
        columns = map.width;
        const int64_t count = static_cast<int64_t>(map.tiles.size());
        // Rounded up: 12 tiles at 5 columns need (12 + 4) / 5 = 3 rows, even if the height says
        // fewer. The width must be at least 1, or this divides by zero.
        rows = std::max<int64_t>(map.height, (count + columns - 1) / columns);
        cells.assign(static_cast<std::size_t>(columns * rows), "");
        std::copy(map.tiles.begin(), map.tiles.end(), cells.begin());
    }
    bool inside(int64_t c, int64_t r) const { return c >= 0 && c < columns && r >= 0 && r < rows; }
    // Does no check of its own. Column -1 would read the end of the row above, so callers ask
    // inside first.
    std::string& at(int64_t c, int64_t r) { return cells[r * columns + c]; }

    // What the map's tiles must be: the original list, grown up to the last painted cell.
    std::vector<std::string> tiles(std::size_t before) const {
        // The result is no shorter than before: an erased tile stays in the list under the empty
        // name. With 2 tiles and a name painted at index 9 it is 10 long, the gap filled with
        // empty names; erasing a cell past the end adds nothing.
        std::size_t size = before;
        for (std::size_t k = before; k < cells.size(); ++k) {
            if (!cells[k].empty())
                size = k + 1;
        }
        return std::vector<std::string>(cells.begin(), cells.begin() + size);
    }
};

const std::vector<std::string> kNames = {"WALL", "FLOOR", "", "DOOR"};

Map generatedMap(std::mt19937& random) {
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(random);
    };
    Map map;
    map.name = "generated";
    map.version = "2";
    map.author = "tester";
    map.width = static_cast<int32_t>(pick(1, 12));
    map.height = static_cast<int32_t>(pick(-1, 10));
    map.scaleX = map.scaleY = 1;
    map.enemies = {"imp"};
    // Up to one row more than the height declares, or no tiles at all, so both a list that
    // outgrows the declared height and one that ends inside the grid can occur.
    const int64_t count = pick(0, map.width * std::max(1, map.height) + map.width);
    // Regions of one name, so that fills have shapes to find.
    for (int64_t k = 0; k < count; ++k) {
        const bool keep = k > 0 && pick(0, 3) > 0;
        // Three in four tiles copy a neighbour: k - 1 is the tile to the left, and taking width -
        // 1 more off gives k - width, the tile above. In the first column, k - 1 is the end of the
        // row before.
        map.tiles.push_back(
            keep ? map.tiles[k - 1 - (pick(0, 1) && k > map.width ? map.width - 1 : 0)]
                 : kNames[pick(0, 3)]);
    }
    return map;
}

void modelFill(GridModel* model, int64_t column, int64_t row, const std::string& name) {
    const std::string target = model->at(column, row);
    // Without this the fill would not end on a larger region: painted cells would still match the
    // target and be taken up again and again.
    if (target == name)
        return;
    std::vector<std::pair<int64_t, int64_t>> todo = {{column, row}};
    // Painted when put on the list, not when taken off, so no cell is listed twice.
    model->at(column, row) = name;
    while (!todo.empty()) {
        const auto [c, r] = todo.back();
        todo.pop_back();
        const std::pair<int64_t, int64_t> next[] = {{c - 1, r}, {c + 1, r}, {c, r - 1}, {c, r + 1}};
        for (const auto& [nc, nr] : next) {
            if (model->inside(nc, nr) && model->at(nc, nr) == target) {
                model->at(nc, nr) = name;
                todo.push_back({nc, nr});
            }
        }
    }
}

// Compares names cell by cell, so a cell painted twice counts once and one painted with the name
// it had counts not at all. Both models must have the same size.
int64_t differences(const GridModel& a, const GridModel& b) {
    int64_t n = 0;
    for (std::size_t k = 0; k < a.cells.size(); ++k)
        n += a.cells[k] != b.cells[k];
    return n;
}

TEST(PaintOperations, FollowAModelOverGeneratedMapsAndUndoAndRedoExactly) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int64_t lo, int64_t hi) {
            return std::uniform_int_distribution<int64_t>(lo, hi)(random);
        };
        Map map = generatedMap(random);
        const Map original = map;
        const PaintGrid grid = DPaintGrid(map);
        GridModel model(map);
        ASSERT_EQ(grid.columns, model.columns);
        ASSERT_EQ(grid.rows, model.rows);
        const GridModel before = model;

        // A cell anywhere near the grid, outside it too.
        auto cell = [&]() { return MapCell{pick(-3, grid.columns + 2), pick(-3, grid.rows + 2)}; };
        const int kind = static_cast<int>(seed % 3);
        // Only strokes erase here, one time in three; rectangles and fills paint WALL or FLOOR.
        const std::string name = kind == 0 && pick(0, 2) == 0 ? "" : kNames[pick(0, 1)];
        PaintChange change(map, name);
        int64_t changed = 0;
        if (kind == 0) {  // A stroke through a few pointer positions
            MapCell last = cell();
            std::vector<MapCell> path = {last};
            for (int k = 0; k < 4; ++k)
                path.push_back(cell());
            // The press paints a line from the cell to itself. Each later line begins at the cell
            // where the last one ended, and the change has to count such shared cells, and
            // crossings, once.
            changed += DPaintLine(&map, &change, grid, path[0], path[0]);
            for (std::size_t k = 1; k < path.size(); ++k) {
                changed += DPaintLine(&map, &change, grid, path[k - 1], path[k]);
                for (const MapCell& c : modelLine(path[k - 1], path[k])) {
                    if (model.inside(c.column, c.row))
                        model.at(c.column, c.row) = name;
                }
            }
            if (model.inside(path[0].column, path[0].row))
                model.at(path[0].column, path[0].row) = name;
        } else if (kind == 1) {  // A rectangle
            const MapCell a = cell(), b = cell();
            changed = DPaintRectangle(&map, &change, grid, a, b);
            for (int64_t r = std::min(a.row, b.row); r <= std::max(a.row, b.row); ++r) {
                for (int64_t c = std::min(a.column, b.column); c <= std::max(a.column, b.column);
                     ++c) {
                    if (model.inside(c, r))
                        model.at(c, r) = name;
                }
            }
        } else {  // A fill from a cell, in the grid or not
            const MapCell start = cell();
            changed = DFloodFill(&map, &change, grid, start);
            if (model.inside(start.column, start.row))
                modelFill(&model, start.column, start.row, name);
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ", operation " + std::to_string(kind));
        EXPECT_EQ(map.tiles, model.tiles(original.tiles.size()));
        EXPECT_EQ(changed, differences(before, model));
        EXPECT_EQ(static_cast<int64_t>(change.count()), changed);
        Map fields = map;
        fields.tiles = original.tiles;
        EXPECT_EQ(fields, original) << "nothing but the tiles changes";
        // Painting can lengthen the list, but a longer list must not add rows, or a later edit
        // would see a different grid.
        EXPECT_EQ(DPaintGrid(map).columns, grid.columns);
        EXPECT_EQ(DPaintGrid(map).rows, grid.rows) << "painting stays in the grid";

        // As a step of the history: undone, redone, undone.
        const Map painted = map;
        EditHistory history;
        // The map is painted already; the history takes over the record of it, so change is not
        // used after this. The last argument marks a fill and decides the wording of the step.
        const bool stepped = history.paint(map, std::move(change), kind == 2);
        EXPECT_EQ(stepped, changed > 0) << "a change of no cell is no step";
        std::string what;
        if (!stepped) {
            EXPECT_FALSE(history.undo(&map, &what));
            continue;
        }
        ASSERT_TRUE(history.undo(&map, &what));
        EXPECT_EQ(map, original);
        const std::string count = std::to_string(changed) + " cells";
        EXPECT_EQ(what, kind == 2      ? "filling " + count + " with " + name
                        : name.empty() ? "erasing " + count
                                       : "painting " + count + " with " + name);
        ASSERT_TRUE(history.redo(&map, &what));
        EXPECT_EQ(map, painted);
        ASSERT_TRUE(history.undo(&map, &what));
        EXPECT_EQ(map, original);
    }
}

TEST(PaintOperations, PaintingPastTheEndGrowsTheListWithEmptyNames) {
    Map map;
    map.width = 4;
    map.height = 3;
    map.tiles = {"WALL", "FLOOR"};
    const PaintGrid grid = DPaintGrid(map);
    EXPECT_EQ(grid.rows, 3) << "rows of the height, not only those the tiles fill";
    PaintChange change(map, "WALL");
    // Cell 1, 2 is index 2 * 4 + 1 = 9, so the list goes from 2 to 10 tiles. The seven empty ones
    // between are not counted as changed.
    EXPECT_EQ(DPaintLine(&map, &change, grid, {1, 2}, {1, 2}), 1);
    EXPECT_EQ(map.tiles,
              (std::vector<std::string>{"WALL", "FLOOR", "", "", "", "", "", "", "", "WALL"}));
    EXPECT_EQ(DPaintLine(&map, &change, grid, {4, 0}, {4, 2}), 0) << "column 4 is off the grid";
    EXPECT_EQ(DPaintLine(&map, &change, grid, {0, 3}, {3, 3}), 0) << "row 3 is off the grid";
    // Erasing past the end changes nothing: those cells are empty already.
    PaintChange erase(map, "");
    EXPECT_EQ(DPaintRectangle(&map, &erase, grid, {2, 2}, {3, 2}), 0);
    EXPECT_EQ(map.tiles.size(), 10u);
    // A fill of the empty cells reaches the ones past the end.
    PaintChange fill(map, "FLOOR");
    // Index 11 is past the end yet part of the region: indices 2 to 8, 10 and 11 make 9 cells.
    // With the FLOOR that was there from the start, the list has 10.
    EXPECT_EQ(DFloodFill(&map, &fill, grid, {3, 2}), 9);
    EXPECT_EQ(map.tiles.size(), 12u);
    EXPECT_EQ(std::count(map.tiles.begin(), map.tiles.end(), "FLOOR"), 10);
    fill.undo(&map);
    EXPECT_EQ(map.tiles.size(), 10u);
    // A map of width 0 has no grid.
    Map narrow;
    narrow.tiles = {"WALL"};
    EXPECT_EQ(DPaintGrid(narrow).columns, 0);
    PaintChange none(narrow, "WALL");
    EXPECT_EQ(DFloodFill(&narrow, &none, DPaintGrid(narrow), {0, 0}), 0);
}

TEST(PaintOperations, APaintThatMemoryCannotHoldIsRefusedAndErasingIsNeverRefused) {
    EXPECT_TRUE(DTilesFitInMemory(10000000));
    EXPECT_FALSE(DTilesFitInMemory(uint64_t{1} << 40)) << "32 TiB of tile names";
    // A count that overflows when multiplied by the size of a name must not come out small and
    // pass.
    EXPECT_FALSE(DTilesFitInMemory(UINT64_MAX));

    Map map;  // The 90-byte map of a 65536x65536 grid without a tile
    map.width = map.height = 65536;
    const PaintGrid grid = DPaintGrid(map);
    const MapCell corner{65535, 65535};
    const uint64_t whole = uint64_t{65536} * 65536;
    struct Case {
        const char* what;
        int64_t (*paint)(Map*, PaintChange*, const PaintGrid&, MapCell);
        uint64_t refused;
    };
    const Case cases[] = {
        {"a click on the last cell",
         [](Map* m, PaintChange* c, const PaintGrid& g, MapCell at) {
             return DPaintLine(m, c, g, at, at);
         },
         whole},
        {"a stroke from the first cell that reaches it",
         [](Map* m, PaintChange* c, const PaintGrid& g, MapCell at) {
             // The first click succeeds and adds a tile; it is the second line that is refused, so
             // the undo below has something to take back.
             return DPaintLine(m, c, g, {0, 0}, {0, 0}) + DPaintLine(m, c, g, {0, 0}, at);
         },
         whole},
        {"a rectangle reaching row 40000",
         [](Map* m, PaintChange* c, const PaintGrid& g, MapCell) {
             // The last cell is index 40000 * 65536 + 9, so the list would need 2,621,440,010
             // tiles.
             return DPaintRectangle(m, c, g, {3, 3}, {9, 40000});
         },
         uint64_t{40000} * 65536 + 10},
        {"a fill of the empty grid",
         [](Map* m, PaintChange* c, const PaintGrid& g, MapCell) {
             return DFloodFill(m, c, g, {100, 100});
         },
         whole},
    };
    for (const Case& c : cases) {
        // A refused change stays refused, so each case needs a fresh one.
        PaintChange change(map, "WALL");
        c.paint(&map, &change, grid, corner);
        EXPECT_EQ(change.refusedTiles(), c.refused) << c.what;
        change.undo(&map);
        EXPECT_TRUE(map.tiles.empty()) << c.what << ": the map as it was";
        // Once refused, the change paints nothing more.
        EXPECT_EQ(DPaintLine(&map, &change, grid, {0, 0}, {0, 0}), 0) << c.what;
    }

    // A refused operation paints nothing before it is refused: a fill from an empty tile of the
    // first row, whose region runs on past the list, leaves that row as it was.
    Map started = map;
    started.tiles.assign(65536, "");
    // The region of cell 20, 0 begins at column 10 and runs on through the rows past the list.
    // Unlike a stroke, the fill has to find this out before its first write.
    std::fill(started.tiles.begin(), started.tiles.begin() + 10, "WALL");
    const Map before = started;
    PaintChange fill(started, "FLOOR");
    EXPECT_EQ(DFloodFill(&started, &fill, DPaintGrid(started), {20, 0}), 0);
    EXPECT_EQ(fill.refusedTiles(), whole);
    EXPECT_EQ(fill.count(), 0u);
    EXPECT_EQ(started, before) << "nothing painted, so nothing to undo";
    // Walled off from the list's end by a second row of walls, the same region fills.
    started.tiles.resize(2 * 65536, "WALL");
    PaintChange walled(started, "FLOOR");
    // Only columns 10 to 65535 of the first row are left, 65,526 cells, all of them in the list,
    // so nothing has to grow.
    EXPECT_EQ(DFloodFill(&started, &walled, DPaintGrid(started), {20, 0}), 65536 - 10);
    EXPECT_EQ(walled.refusedTiles(), 0u);

    // Erasing never grows the list: on a row declared 2^31 - 1 cells wide, a drag across all
    // of it reaches the one tile at once.
    Map row;
    row.width = INT32_MAX;
    row.height = 1;
    row.tiles = {"WALL"};
    PaintChange erase(row, "");
    // The line covers all 2^31 - 1 columns of the grid and runs off its left side. Cells past the
    // list are empty already, so only index 0 can change. The erased tile stays in the list as an
    // empty name.
    EXPECT_EQ(DPaintLine(&row, &erase, DPaintGrid(row), {INT32_MAX - 1, 0}, {-5, 0}), 1);
    EXPECT_EQ(erase.refusedTiles(), 0u);
    EXPECT_EQ(row.tiles, std::vector<std::string>{""});
    EXPECT_EQ(DPaintRectangle(&row, &erase, DPaintGrid(row), {0, 0}, {INT32_MAX - 1, 0}), 0);
}

//-----------------------------------------------------------------------------
// What a step costs
//-----------------------------------------------------------------------------

TEST(PaintSteps, AStepCosts12BytesPerChangedCell) {
    // paint.h's promise: a finished change keeps a cell's index (8 bytes) and its former name's
    // id (4 bytes), with its few former names and its record beside them. Measured both by what
    // the change counts and by what the allocator hands out; large blocks come from mmap,
    // which the allocator counts apart, each rounded up to whole pages.
    auto used = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
    const bool measurable = mallinfo2().uordblks > 0;
    // Besides the cells: the records, the names, the history's own, the pages' rounding.
    const std::size_t cells = 500000, fixed = 16384;
    Map map;
    map.width = 1000;
    map.height = 1000;
    map.tiles.assign(1000000, "FLOOR");
    for (int64_t k = 0; k < 1000000; k += 7)
        map.tiles[k] = k % 2 ? "DOOR" : "";
    EditHistory history;
    const std::size_t before = used();
    {
        // The stroke's scope closes before the second reading, so what the change still held for
        // itself has been given back by then. No tile was WALL before, so every cell on the even
        // rows changes.
        PaintChange stroke(map, "WALL");
        for (int64_t r = 0; r < 1000; r += 2)
            DPaintLine(&map, &stroke, DPaintGrid(map), {0, r}, {999, r});
        ASSERT_EQ(stroke.count(), cells);
        ASSERT_TRUE(history.paint(map, std::move(stroke), false));
    }
    const std::size_t after = used();
    EXPECT_GE(history.paintBytes(), cells * 12);
    EXPECT_LE(history.paintBytes(), cells * 12 + fixed);
    std::string what;
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(what, "painting 500000 cells with WALL");
    // AddressSanitizer's allocator is not seen by mallinfo2: that build has the count alone.
#ifndef DRAVEL_ASAN
    ASSERT_TRUE(measurable) << "the allocator reports its use";
    std::printf("history: %.3f bytes per painted cell, %zu bytes in all\n",
                double(after - before) / cells, after - before);
    EXPECT_LE(after - before, cells * 12 + fixed);
#else
    (void)measurable;
    (void)after;
    (void)before;
#endif
}

TEST(PaintSteps, PaintChangesCountTowardsTheHistorysBound) {
    Map map;
    map.width = 100;
    map.height = 100;
    map.tiles.assign(10000, "FLOOR");
    auto fill = [&](EditHistory* history, const std::string& name) {
        PaintChange change(map, name);
        DFloodFill(&map, &change, DPaintGrid(map), {0, 0});
        return history->paint(map, std::move(change), true);
    };
    EditHistory probe;
    ASSERT_TRUE(fill(&probe, "WALL"));
    // The cost of one fill is measured, not assumed, so the limit below holds whatever the record
    // around the cells costs.
    const std::size_t oneFill = probe.paintBytes();
    ASSERT_GT(oneFill, 10000u * 12);
    // The probe's fill turned the map to WALL. Without this the first fill below would change
    // nothing and add no step.
    map.tiles.assign(10000, "FLOOR");

    EditHistory history(oneFill * 5 / 2);  // Room for two fills of the whole map
    // Alternating names make each fill change all 10000 cells. Two and a half fills' worth of room
    // means the third drives out the first and the fourth the second.
    const std::string names[] = {"WALL", "FLOOR", "WALL", "FLOOR"};
    for (const std::string& name : names) {
        ASSERT_TRUE(fill(&history, name));
        EXPECT_LE(history.paintBytes() + history.mapBytes(), oneFill * 5 / 2);
    }
    EXPECT_EQ(history.undoCount(), 2u) << "the two oldest fills are dropped";
    std::string what;
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(what, "filling 10000 cells with FLOOR");
    EXPECT_EQ(map.tiles, std::vector<std::string>(10000, "WALL"));
    // What is restored is the map after the second fill, as far back as the history still goes.
    ASSERT_TRUE(history.undo(&map, &what));
    EXPECT_EQ(map.tiles, std::vector<std::string>(10000, "FLOOR"));
    EXPECT_FALSE(history.undo(&map, &what));
    ASSERT_NE(history.lastPaint(), nullptr);
    EXPECT_EQ(history.lastPaint()->count(), 10000u);
    // A new change drops the redo side and its memory.
    history.place(&map, "WALL");
    EXPECT_EQ(history.paintBytes(), 0u);
    EXPECT_EQ(history.lastPaint(), nullptr);
}

//-----------------------------------------------------------------------------
// Paint mode's mouse
//-----------------------------------------------------------------------------

TEST(PaintMouse, ButtonsAndModifiersChooseTheAction) {
    struct Case {
        bool ui;
        Uint8 button;
        Uint16 mods;
        PaintAction want;
    };
    const Case cases[] = {
        {false, SDL_BUTTON_LEFT, 0, PaintAction::Stroke},
        {false, SDL_BUTTON_RIGHT, 0, PaintAction::Erase},
        {false, SDL_BUTTON_LEFT, KMOD_LSHIFT, PaintAction::Rectangle},
        {false, SDL_BUTTON_RIGHT, KMOD_RSHIFT, PaintAction::EraseRectangle},
        {false, SDL_BUTTON_LEFT, KMOD_LCTRL, PaintAction::Fill},
        {false, SDL_BUTTON_LEFT, KMOD_LALT, PaintAction::Pick},
        {false, SDL_BUTTON_RIGHT, KMOD_LCTRL, PaintAction::None},
        {false, SDL_BUTTON_MIDDLE, 0, PaintAction::Pan},
        {false, SDL_BUTTON_X1, 0, PaintAction::None},
        {true, SDL_BUTTON_LEFT, 0, PaintAction::None},
        {true, SDL_BUTTON_MIDDLE, 0, PaintAction::None},
        {true, SDL_BUTTON_LEFT, KMOD_LCTRL, PaintAction::None},
    };
    // Shift is accepted from either side of the keyboard. A right press with Ctrl does nothing,
    // rather than erasing as it would without the key.
    for (const Case& c : cases) {
        EXPECT_EQ(DDecidePaintPress(c.ui, c.button, c.mods), c.want)
            << "button " << int(c.button) << " mods " << c.mods << " ui " << c.ui;
    }
}

TEST(PaintMouse, ThePointedCellIsNamedAsTheToolsWindowShowsIt) {
    EXPECT_EQ(DDescribeCell(MapCell{12, 4}, "WALL"), "Cell 12, 4: WALL");
    // An empty name is shown as a pair of quotes, so that the text does not end in nothing after
    // the colon.
    EXPECT_EQ(DDescribeCell(MapCell{0, 3162}, ""), "Cell 0, 3162: \"\"");
    EXPECT_EQ(DDescribeCell(MapCell{5, 0}, "DOOR"), "Cell 5, 0: DOOR");
}

}  // namespace
