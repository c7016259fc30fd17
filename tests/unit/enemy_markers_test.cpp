// Enemy markers drawn on SDL's software renderer: discs of the marker colour on the enemies'
// cells, 60% of the cell's side across, at least 3 pixels below 4-pixel cells, culled to the
// screen, and found again when the history moves on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "enemyMarkers.h"
#include "render_target.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

Map enemyMap(std::vector<std::string> enemies) {
    Map map;
    map.width = 200;
    map.height = 200;
    map.tiles.assign(200 * 200, "FLOOR");  // Drawn by nothing here: only the markers
    map.enemies = std::move(enemies);
    return map;
}

// The marker's pixels in a row or column through a point: how many are of its colour.
int markerRun(support::SoftwareTarget& target, int x, int y, bool across) {
    const Uint32 colour = 0xFFC800FFu;  // (255, 200, 0) in RGBA8888
    int run = 0;
    for (int d = -40; d <= 40; ++d) {
        const int px = across ? x + d : x, py = across ? y : y + d;
        if (px >= 0 && py >= 0 && px < target.width() && py < target.height() &&
            target.pixel(px, py) == colour)
            ++run;
    }
    return run;
}

TEST(EnemyMarkers, DiscsOfThreeFifthsOfTheCellOnTheEnemiesCells) {
    struct Case {
        PaintView view;
        int column, row;
        int diameter;  // Across and down through the cell's centre
    };
    const Case cases[] = {
        {{1.0, 0, 0}, 3, 2, 19},          // 32-pixel cells: 19.2
        {{2.0, -40, -20}, 2, 1, 38},      // 64: 38.4
        {{0.75, 10, 10}, 5, 4, 14},       // 24: 14.4
        {{0.125, 0, 0}, 30, 20, 2},       // 4: 2.4, rounded, and no minimum
        {{0.1, 0, 0}, 40, 30, 3},         // 3.2: the minimum of 3
        {{1.0 / 64, 0, 0}, 160, 100, 3},  // 0.5: the minimum of 3
    };
    for (const Case& c : cases) {
        support::SoftwareTarget target(kWidth, kHeight);
        const Map map = enemyMap({"imp_" + std::to_string(c.column) + "_" + std::to_string(c.row)});
        EnemyMarkers markers;
        markers.update(map, 1);
        markers.layout(c.view, kWidth, kHeight);
        target.clear();
        markers.draw();
        const double cell = DViewCellSize(c.view);
        const ScreenPoint centre = DViewCellToScreen(c.view, c.column + 0.5, c.row + 0.5);
        const int x = static_cast<int>(std::floor(centre.x)),
                  y = static_cast<int>(std::floor(centre.y));
        EXPECT_EQ(markerRun(target, x, y, true), c.diameter) << "across, cells of " << cell;
        EXPECT_EQ(markerRun(target, x, y, false), c.diameter) << "down, cells of " << cell;
        if (cell >= 8) {  // A disc, not a square: its box's corners stay clear
            const SDL_Rect box = markers.placed().at(0).box;
            EXPECT_EQ(target.pixel(box.x, box.y), 0x000000FFu);
            EXPECT_EQ(target.pixel(box.x + box.w - 1, box.y + box.h - 1), 0x000000FFu);
        }
    }
}

TEST(EnemyMarkers, OnlyEnemiesWithACellOnTheScreenArePlaced) {
    const Map map = enemyMap(
        {"imp_0_0", "grunt", "imp_9_7", "imp_300_1", "bat_10_0", "imp_0_7", "imp_199_199"});
    EnemyMarkers markers;
    markers.update(map, 1);
    ASSERT_EQ(markers.markers().size(), 5u) << "grunt has no cell, imp_300_1 is off the grid";
    markers.layout(PaintView{1.0, 0, 0}, kWidth, kHeight);  // 10 x 7.5 cells on the screen
    std::vector<std::size_t> placed;
    for (const PlacedMarker& p : markers.placed())
        placed.push_back(markers.markers()[p.marker].index);
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, (std::vector<std::size_t>{0, 2, 5})) << "bat_10_0 is right of the screen";
    markers.layout(PaintView{1.0, -199 * 32.0 + 10, -199 * 32.0 + 10}, kWidth, kHeight);
    ASSERT_EQ(markers.placed().size(), 1u);
    EXPECT_EQ(markers.markers()[markers.placed()[0].marker].index, 6u);
}

TEST(EnemyMarkers, FoundAgainWhenTheHistoryOrTheGridMovesOn) {
    Map map = enemyMap({"imp_1_1"});
    EnemyMarkers markers;
    markers.update(map, 7);
    ASSERT_EQ(markers.markers().size(), 1u);
    map.enemies.push_back("imp_2_2");
    markers.update(map, 7);
    EXPECT_EQ(markers.markers().size(), 1u) << "the same revision: the markers as they were";
    markers.update(map, 8);
    EXPECT_EQ(markers.markers().size(), 2u);
    map.width = 2;  // Column 2 is no longer in the grid
    markers.update(map, 8);
    EXPECT_EQ(markers.markers().size(), 1u);
}

}  // namespace

// With many markers the map and its markers are drawn once into a picture: what the screen
// shows is the same, and follows every change of the tiles, the markers and the view.
TEST(PaintLayer, APictureOfManyMarkersShowsWhatDrawingThemShows) {
    const SDL_Color background{114, 140, 153, 255};
    support::SoftwareTarget target(kWidth, kHeight);
    target.registerSolidTiles(0xFF0000FFu, 0x0000FFFFu);
    Map map = enemyMap({});
    for (std::size_t k = 0; k < map.tiles.size(); k += 3)
        map.tiles[k] = "WALL";
    for (int k = 0; k < 700; ++k)
        map.enemies.push_back("imp_" + std::to_string(k * 7 % 150) + "_" + std::to_string(k % 100));
    EnemyMarkers markers;
    PaintLayer layer(background);
    // One frame: with the layer, or the overview and the markers drawn as they are.
    auto frame = [&](const PaintView& view, bool direct) {
        markers.layout(view, kWidth, kHeight);
        target.clear(background.r, background.g, background.b);
        if (direct) {
            MapOverview overview(background);
            overview.draw(map, view, kWidth, kHeight);
            markers.draw();
        } else {
            layer.draw(map, view, kWidth, kHeight, &markers);
        }
        return target.image();
    };
    // After a change the first frame is drawn as it is, the next ones from the picture; a view
    // panned by whole pixels is shown from the picture at once.
    auto expectPictured = [&](const PaintView& view, const char* what, bool panned = false) {
        const std::vector<Uint32> want = frame(view, true);
        EXPECT_EQ(frame(view, false), want) << what;
        EXPECT_EQ(layer.drewPicture(), panned) << what;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(frame(view, false), want) << what;
            EXPECT_TRUE(layer.drewPicture()) << what;
        }
        return want;
    };
    markers.update(map, 1);
    const PaintView fitted = DViewFit(200, 200, kWidth, kHeight);  // Cells of 1.2 pixels
    const std::vector<Uint32> first = expectPictured(fitted, "fitted");
    ASSERT_GE(markers.placed().size(), PaintLayer::kPictureFrom);

    const uint64_t cell = 150 * 200 + 6;  // A tile changes, where no marker is
    map.tiles[cell] = "FLOOR";
    layer.update(map, {cell});
    EXPECT_NE(expectPictured(fitted, "a tile changed"), first);
    map.enemies.resize(600);
    markers.update(map, 2);
    expectPictured(fitted, "fewer markers");
    expectPictured(DViewPan(fitted, 7, 3), "panned", true);
    map.enemies.resize(100);  // Too few for a picture
    markers.update(map, 3);
    frame(fitted, false);
    EXPECT_EQ(frame(fitted, false), frame(fitted, true));
    EXPECT_FALSE(layer.drewPicture());
}

// While the view pans by whole pixels the picture, reaching past the screen, is shown moved: each
// frame as drawing the overview and the markers anew shows it, pixel for pixel, on maps that
// fill the screen and reach past it, and past the picture's margin or by fractions of a pixel.
TEST(PaintLayer, APannedViewShowsWhatDrawingItAnewShows) {
    const SDL_Color background{114, 140, 153, 255};
    support::SoftwareTarget target(kWidth, kHeight);
    target.registerSolidTiles(0xFF0000FFu, 0x0000FFFFu);
    Map map;
    map.width = map.height = 900;
    map.tiles.assign(900 * 900, "FLOOR");
    for (std::size_t k = 0; k < map.tiles.size(); k += 7)
        map.tiles[k] = "WALL";
    std::mt19937 random(5);  // Most of them on the map's first 300 x 300 cells
    for (int k = 0; k < 10000; ++k) {
        const int side = k < 8000 ? 300 : 900;
        map.enemies.push_back("imp_" + std::to_string(random() % side) + "_" +
                              std::to_string(random() % side));
    }
    EnemyMarkers markers;
    markers.update(map, 1);
    struct Case {
        const char* what;
        PaintView view;
        std::vector<std::pair<double, double>> pans;  // One a frame
        int pictured;  // Frames drawn from the picture, at least (a fraction may land alike)
    };
    const std::vector<std::pair<double, double>> toAndFro = {{1, 0}, {-1, 0}, {1, 0},  {-1, 0},
                                                             {0, 1}, {0, -1}, {3, -2}, {-3, 2}};
    std::vector<std::pair<double, double>> far(40, {5, 3});  // Past the margin, twice
    const Case cases[] = {
        {"fitted, to and fro", DViewFit(900, 900, kWidth, kHeight), toAndFro, 6},
        {"reaching past the screen", PaintView{0.08, -150.25, -97.61}, toAndFro, 6},
        // Corners on whole pixels (2.56-pixel cells from -97.6), which rounding puts either side
        // of them: some frames drawn anew
        {"corners on whole pixels", PaintView{0.08, -150.25, -97.6}, toAndFro, 0},
        {"past the margin", PaintView{0.05, -20.3, -10.7}, far, 30},
        {"by fractions", PaintView{0.05, -20.3, -10.7}, {{0.5, 0}, {0.25, 0.25}, {-0.75, 0}}, 0},
    };
    for (const Case& c : cases) {
        PaintLayer layer(background);
        PaintView view = c.view;
        int pictured = 0;
        for (std::size_t k = 0; k <= c.pans.size(); ++k) {
            if (k > 0)
                view = DViewPan(view, c.pans[k - 1].first, c.pans[k - 1].second);
            markers.layout(view, kWidth, kHeight);
            ASSERT_GE(markers.placed().size(), PaintLayer::kPictureFrom) << c.what;
            target.clear(background.r, background.g, background.b);
            layer.draw(map, view, kWidth, kHeight, &markers);
            const std::vector<Uint32> drawn = target.image();
            pictured += layer.drewPicture();
            target.clear(background.r, background.g, background.b);
            MapOverview overview(background);
            overview.draw(map, view, kWidth, kHeight);
            markers.draw();
            EXPECT_EQ(drawn, target.image()) << c.what << ", frame " << k;
        }
        EXPECT_GE(pictured, c.pictured) << c.what;
        if (c.pictured > 0) {
            EXPECT_EQ(layer.pictureMargin(), PaintLayer::kMargin) << c.what;
        }
    }
}
