// A map of ten million tiles through the reader, the drawing and the writer.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "dravel.h"
#include "log_capture.h"
#include "map.h"
#include "mapDraw.h"
#include "map_text.h"
#include "render_target.h"
#include "scratch_files.h"

TEST(LargeMap, TenMillionTilesLoadDrawAndSave) {
    constexpr int kSide = 3163;  // 3163 x 3163 is just over 10^7 cells
    const std::string wall = "WALL";
    const std::string floor = "FLOOR";
    const std::string text = support::mapText(
        support::MapHeader{"big", "1", "me", kSide, kSide, 1, 1}, int64_t{kSide} * kSide,
        [&](int64_t k) -> const std::string& {
            const int64_t r = k / kSide;
            const int64_t c = k % kSide;
            const bool isWall =
                r == 0 || c == 0 || r == kSide - 1 || c == kSide - 1 || (r * c) % 7 == 3;
            return isWall ? wall : floor;
        },
        {"imp"});

    const scratch::TempDir dir;
    const std::string source = dir / "big.map";
    const std::string copy = dir / "copy.map";
    scratch::writeFile(source, text);

    const LogCapture log;  // Ten million tiles' worth of nothing to show
    const Map map = DLoadMapFromFile(source);
    ASSERT_EQ(map.tiles.size(), std::size_t{kSide} * kSide);
    EXPECT_EQ(map.tiles[kSide + 1], "FLOOR");  // Cell (1, 1)
    EXPECT_EQ(map.tiles.back(), "WALL");
    EXPECT_EQ(map.enemies, std::vector<std::string>{"imp"});

    {
        // Drawn on a 1000x1000 software target: the border walls and the inside show.
        support::SoftwareTarget target(1000, 1000);
        target.registerSolidTiles(0xFF0000FFu, 0x0000FFFFu);
        SDL_RenderSetScale(target.renderer(), 1, 1);
        DRenderMap(&map);
        EXPECT_EQ(target.pixel(16, 16), 0xFF0000FFu);       // Cell (0, 0): the border
        EXPECT_EQ(target.pixel(48, 32 + 16), 0x0000FFFFu);  // Cell (1, 1): 1 % 7 != 3
    }

    ASSERT_TRUE(DSaveMapToFile(&map, copy));
    EXPECT_TRUE(scratch::readFile(copy) == text);  // Not EXPECT_EQ: a mismatch would print 100 MB
}
