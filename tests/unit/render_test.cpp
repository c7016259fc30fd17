// Drawing on SDL's software renderer, checked pixel by pixel, and the texture registry.
#include <gtest/gtest.h>

#include <limits>

#include <SDL.h>

#include <cstdint>
#include <stdexcept>

#include "assets.h"
#include "culling_differential.h"
#include "dravel.h"
#include "map.h"
#include "mapDraw.h"
#include "render_target.h"
#include "texture.h"

namespace {

constexpr Uint32 kBlack = 0x000000FF;  // RGBA8888
constexpr Uint32 kWall = 0xFF0000FF;
constexpr Uint32 kFloor = 0x00FF00FF;

using support::SoftwareTarget;

// The game's registry on a software target: solid-colour textures as ids 0 (wall) and 1 (floor).
void registerSolidTiles(SoftwareTarget& target) {
    target.registerSolidTiles(kWall, kFloor);
}

Map mapOf(int32_t width, std::vector<std::string> tiles) {
    Map map;
    map.width = width;
    map.height = 1;
    map.tiles = std::move(tiles);
    return map;
}

struct Cell {
    int x, y;  // Top-left pixel of a 32x32 cell
    Uint32 colour;
};

// Checks the centre and the four inner corners of each cell.
void expectCells(SoftwareTarget& target, const std::vector<Cell>& cells, int size = 32) {
    for (const Cell& cell : cells) {
        const int last = size - 1;
        for (auto [dx, dy] :
             {std::pair{size / 2, size / 2}, {0, 0}, {last, 0}, {0, last}, std::pair{last, last}}) {
            EXPECT_EQ(target.pixel(cell.x + dx, cell.y + dy), cell.colour)
                << "cell at " << cell.x << "," << cell.y << " pixel +" << dx << ",+" << dy;
        }
    }
}

}  // namespace

// ---- Registry ----

TEST(TextureRegistry, IdsAreLoadPositionsAndOutOfRangeIdsThrow) {
    SoftwareTarget target(8, 8);
    EXPECT_THROW(DGetTextureById(0), std::out_of_range);
    Map empty;
    EXPECT_THROW(DRenderMap(&empty), std::out_of_range);  // Both ids are fetched first
    registerSolidTiles(target);
    EXPECT_EQ(DGetTextureById(0), &state.textures[0]);
    EXPECT_EQ(DGetTextureById(1), &state.textures[1]);
    EXPECT_THROW(DGetTextureById(2), std::out_of_range);
    EXPECT_THROW(DGetTextureById(-1), std::out_of_range);
    EXPECT_THROW(DGetTextureById(INT32_MIN), std::out_of_range);

    SDL_Texture* first = state.textures[0].texture;
    DravelTexture copy = state.textures[0];
    DDestroyTexture(&copy);
    EXPECT_EQ(state.textures.size(), 2u);
    EXPECT_EQ(state.textures[0].texture, first);
    state.textures[0] = target.makeTexture(1, 1, [](int, int) { return kWall; });
}

// ---- Drawing ----

TEST(MapDrawing, TilesGoToTheirCells) {
    struct Case {
        const char* what;
        Map map;
        std::vector<Cell> cells;
    };
    const Case cases[] = {
        {"row-major with width 3",
         mapOf(3, {"WALL", "FLOOR", "WALL", "FLOOR"}),
         {{0, 0, kWall},
          {32, 0, kFloor},
          {64, 0, kWall},
          {0, 32, kFloor},
          {32, 32, kBlack},
          {96, 0, kBlack}}},
        {"unknown names occupy a cell and draw nothing",
         mapOf(2, {"WALL", "LAVA", "FLOOR", "", "wall", "WALL\r"}),
         {{0, 0, kWall},
          {32, 0, kBlack},
          {0, 32, kFloor},
          {32, 32, kBlack},
          {0, 64, kBlack},
          {32, 64, kBlack}}},
        {"width 0 starts every tile on a new row, the first one too",
         mapOf(0, {"WALL", "FLOOR", "WALL"}),
         {{0, 0, kBlack}, {0, 32, kWall}, {0, 64, kFloor}, {0, 96, kWall}, {32, 32, kBlack}}},
        {"negative width likewise",
         mapOf(-1, {"FLOOR", "FLOOR"}),
         {{0, 0, kBlack}, {0, 32, kFloor}, {0, 64, kFloor}}},
        {"more tiles than width x height continue on further rows",
         mapOf(1, {"WALL", "WALL", "FLOOR", "WALL"}),
         {{0, 0, kWall}, {0, 32, kWall}, {0, 64, kFloor}, {0, 96, kWall}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoftwareTarget target(128, 160);
        registerSolidTiles(target);
        for (auto draw : {DRenderMap, DRenderMapEveryTile}) {
            target.clear();
            draw(&c.map);
            expectCells(target, c.cells);
        }
    }
}

TEST(MapDrawing, ScaleAndViewportApply) {
    SoftwareTarget target(200, 200);
    registerSolidTiles(target);
    const Map map = mapOf(2, {"WALL", "FLOOR", "FLOOR", "WALL"});

    SDL_RenderSetScale(target.renderer(), 2, 2);
    target.clear();
    DRenderMap(&map);
    expectCells(
        target,
        {{0, 0, kWall}, {64, 0, kFloor}, {0, 64, kFloor}, {64, 64, kWall}, {128, 0, kBlack}}, 64);

    // A viewport moved right and down by 10 units shifts the map by 20 pixels at scale 2.
    SDL_Rect viewport{10, 10, 50, 50};
    SDL_RenderSetViewport(target.renderer(), &viewport);
    target.clear();
    DRenderMap(&map);
    EXPECT_EQ(target.pixel(25, 25), kWall);
    EXPECT_EQ(target.pixel(19, 19), kBlack);  // The clear ignores the viewport, drawing not
    EXPECT_EQ(target.pixel(119, 25), kFloor);
    EXPECT_EQ(target.pixel(120, 25), kBlack);  // Right of the 100-pixel viewport: clipped
    EXPECT_EQ(target.pixel(115, 25), kFloor);
}

TEST(MapDrawing, NoTileIsHandedToSdlWhereNothingCanShow) {
    // Textures SDL refuses: every copy handed to it sets SDL's error, so a frame that leaves the
    // error empty handed it none.
    SoftwareTarget target(64, 64);
    state.textures = {DravelTexture{nullptr}, DravelTexture{nullptr}};
    Map map;
    map.width = 2;
    map.tiles = {"WALL", "FLOOR", "WALL"};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, y;
        bool handed;
    };
    const Case cases[] = {{1, 1, true},     {0.5f, 2, true}, {0, 0, false},     {-1, -1, false},
                          {1, 0, false},    {0, 1, false},   {nan, nan, false}, {inf, 1, false},
                          {1, -inf, false}, {2, -1, false}};
    for (const Case& c : cases) {
        SDL_RenderSetScale(target.renderer(), c.x, c.y);
        SDL_ClearError();
        DRenderMap(&map);
        EXPECT_EQ(std::string(SDL_GetError()).empty(), !c.handed) << c.x << "x" << c.y;
    }
    state.textures.clear();  // Nothing to destroy
}

TEST(MapDrawing, ImagesOfAnySizeFillTheirSquare) {
    SoftwareTarget target(64, 64);
    state.textures.push_back(target.makeTexture(64, 16, [](int, int) { return kWall; }));
    state.textures.push_back(target.makeTexture(1, 1, [](int, int) { return kFloor; }));
    target.clear();
    const Map map = mapOf(2, {"WALL", "FLOOR"});
    DRenderMap(&map);
    expectCells(target, {{0, 0, kWall}, {32, 0, kFloor}, {0, 32, kBlack}});
}

TEST(MapDrawing, PositionsBeyond32BitsAreNotDrawn) {
    // Column 2^27 of a very wide map sits at x = 2^32, which would wrap to 0 in 32-bit
    // arithmetic and paint over the first cell.
    SoftwareTarget target(64, 64);
    registerSolidTiles(target);
    Map map = mapOf(INT32_MAX, {});
    map.tiles.resize((std::size_t{1} << 27) + 1);
    map.tiles.front() = "FLOOR";
    map.tiles.back() = "WALL";
    for (auto draw : {DRenderMap, DRenderMapEveryTile}) {
        target.clear();
        draw(&map);
        EXPECT_EQ(target.pixel(16, 16), kFloor);
    }
}

// The culling draw must give exactly the pixels of drawing every tile, whatever the map, the
// scale and the viewport; at a scale at which nothing can show, SDL draws nothing either way.
TEST(MapDrawing, CullingDrawsTheSamePixelsAsTheFullWalk) {
    SoftwareTarget target(203, 157);
    culling::registerPatternedTiles(target.renderer());
    const culling::Outcome outcome = culling::compareCullingWithFullWalk(target.renderer());
    EXPECT_GT(outcome.compared, 7000);
    EXPECT_GT(outcome.blank, 2500);
    EXPECT_GT(outcome.drawn, 800);  // The other frames compare black with black
}
