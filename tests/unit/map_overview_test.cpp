// The map drawn through the paint mode's view on SDL's software renderer, checked pixel by
// pixel: cell by cell at zoom 1 as the placement view draws it, and from the overview when
// cells are below a pixel, before and after changes that update it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dravel.h"
#include "map.h"
#include "mapDraw.h"
#include "render_target.h"
#include "mapOverview.h"
#include "paint.h"
#include "view.h"

namespace {

constexpr Uint32 kWall = 0xFF0000FF;  // RGBA8888 texels
constexpr Uint32 kFloor = 0x0000FFFF;
const SDL_Color kBackground{114, 140, 153, 255};

// A software target in RGB888 (a desktop window's format) with solid wall and floor textures
// as ids 0 and 1, cleared to the editor's background.
class Screen : public support::SoftwareTarget {
public:
    Screen(int width, int height) : SoftwareTarget(width, height, SDL_PIXELFORMAT_RGB888) {
        registerSolidTiles(kWall, kFloor);
    }
    void clear() { SoftwareTarget::clear(kBackground.r, kBackground.g, kBackground.b); }
};

constexpr Uint32 kRed = 0xFF0000, kBlue = 0x0000FF, kGrey = 0x728C99;  // RGB888 on the screen

Uint32 screenColour(const std::string& name) {
    return name == "WALL" ? kRed : name == "FLOOR" ? kBlue : kGrey;
}

Map randomMap(int32_t width, int64_t count, unsigned seed) {
    std::mt19937 random(seed);
    const std::vector<std::string> names = {"WALL", "FLOOR", "", "DOOR"};
    Map map;
    map.width = width;
    map.height = static_cast<int32_t>((count + width - 1) / width);
    for (int64_t k = 0; k < count; ++k)
        map.tiles.push_back(names[random() % names.size()]);
    return map;
}

}  // namespace

TEST(MapInView, AtZoomOneItDrawsWhatThePlacementViewDraws) {
    Screen screen(203, 157);  // Rows and columns end mid-cell
    for (const int32_t width : {5, 1, 0, -2}) {
        const Map map = randomMap(width > 0 ? width : 1, 40, 3);
        Map drawn = map;
        drawn.width = width;
        screen.clear();
        DRenderMap(&drawn);
        const std::vector<Uint32> placement = screen.image();
        screen.clear();
        DRenderMapInView(drawn, PaintView{}, screen.width(), screen.height());
        EXPECT_EQ(screen.image(), placement) << "width " << width;
        // Panned by whole pixels, the same picture moves with it.
        screen.clear();
        DRenderMapInView(drawn, PaintView{1.0, 40, -17}, screen.width(), screen.height());
        for (int y = 0; y < screen.height() - 17; y += 7) {
            for (int x = 0; x + 40 < screen.width(); x += 5)
                ASSERT_EQ(screen.pixel(x + 40, y) & 0xFFFFFF,
                          placement[(y + 17) * screen.width() + x] & 0xFFFFFF)
                    << x << "," << y << " width " << width;
        }
    }
}

TEST(MapOverview, BelowAPixelACellItDrawsTheOverviewAndKeepsItUpToDate) {
    Screen screen(256, 160);
    Map map = randomMap(1000, 1000 * 600, 5);  // 1000 x 600 cells: level 2 is 250 x 150
    MapOverview overview(kBackground);
    // Cells of a quarter pixel: the level of one texel per 4 x 4 cells, a pixel each.
    const PaintView view{0.25 / kViewCell, 0, 0};
    ASSERT_EQ(MapOverview::levelFor(DViewCellSize(view)), 2);
    EXPECT_EQ(MapOverview::levelFor(1.0), 0);
    EXPECT_EQ(MapOverview::levelFor(0.3), 2);

    auto expectScreen = [&](const char* what) {
        screen.clear();
        overview.draw(map, view, screen.width(), screen.height());
        const std::vector<Uint32> image = screen.image();
        const int64_t rows = static_cast<int64_t>(map.tiles.size()) / 1000;
        int wrong = 0;
        for (int y = 0; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                const Uint32 want = x < 250 && y < (rows + 3) / 4
                                        ? screenColour(map.tiles[(4 * y) * 1000 + 4 * x])
                                        : kGrey;
                if ((image[y * screen.width() + x] & 0xFFFFFF) != want && ++wrong <= 5)
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex
                                  << image[y * screen.width() + x] << ", not " << want;
            }
        }
        EXPECT_EQ(wrong, 0) << what;
    };
    expectScreen("the first overview");

    // A fill, a stroke and a rectangle, each handed to the overview with the cells it changed.
    const PaintGrid grid = DPaintGrid(map);
    PaintChange fill(map, "WALL");
    DFloodFill(&map, &fill, grid, MapCell{8, 8});
    overview.update(map, fill.cells());
    PaintChange stroke(map, "FLOOR");
    DPaintLine(&map, &stroke, grid, MapCell{0, 0}, MapCell{999, 599});
    overview.update(map, stroke.cells());
    PaintChange erase(map, "");
    DPaintRectangle(&map, &erase, grid, MapCell{100, 40}, MapCell{300, 90});
    overview.update(map, erase.cells());
    expectScreen("after a fill, a stroke and an erased rectangle");
    // Undone, the overview is told the same cells again.
    erase.undo(&map);
    overview.update(map, erase.cells());
    stroke.undo(&map);
    overview.update(map, stroke.cells());
    expectScreen("after two undos");
    // Every level holds the first cell of its squares.
    for (int level = 0; level < 4; ++level) {
        for (int64_t y = 0; y < (600 >> level); y += 13) {
            for (int64_t x = 0; x < (1000 >> level); x += 17) {
                const std::string& name = map.tiles[(y << level) * 1000 + (x << level)];
                ASSERT_EQ(overview.texel(level, x, y) & 0xFFFFFF, screenColour(name))
                    << "level " << level << " texel " << x << "," << y;
            }
        }
    }
    // A change of the grid's size rebuilds it.
    map.tiles.resize(1000 * 300);
    overview.update(map, {});
    expectScreen("the map cut to half its rows");
}

TEST(MapOverview, ARowDeclaredFarWiderThanItsTilesIsDrawnFromItsTiles) {
    Screen screen(256, 160);
    Map map = randomMap(1, 300, 9);
    map.width = 100000000;  // One row of 300 tiles in a grid of 10^8 columns
    map.height = 1;
    MapOverview overview(kBackground);
    const PaintView view{0.25 / kViewCell, 0, 0};  // Four cells a pixel, as above

    auto expectRow = [&](const char* what) {
        screen.clear();
        overview.draw(map, view, screen.width(), screen.height());
        const int64_t count = static_cast<int64_t>(map.tiles.size());
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                const Uint32 want =
                    y == 0 && 4 * x < count ? screenColour(map.tiles[4 * x]) : kGrey;
                ASSERT_EQ(screen.pixel(x, y) & 0xFFFFFF, want)
                    << what << ": pixel " << x << "," << y;
            }
        }
    };
    expectRow("the row's own tiles");
    // Painting on past the end of the row grows what the overview covers.
    PaintChange change(map, "WALL");
    DPaintLine(&map, &change, DPaintGrid(map), MapCell{600, 0}, MapCell{600, 0});
    ASSERT_EQ(map.tiles.size(), 601u);
    overview.update(map, change.cells());
    expectRow("after a cell painted far past the end");
    change.undo(&map);
    overview.update(map, change.cells());
    expectRow("undone");
}
