// The paint mode's overview on the accelerated renderer the editor asks for (OpenGL; under Xvfb,
// Mesa's software rasteriser behind it): cells below a pixel drawn from the overview, read back
// from the window's framebuffer, before and after a change that updates it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>  // Required for: setenv
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dravel.h"
#include "mapOverview.h"
#include "paint.h"
#include "render_target.h"
#include "texture.h"
#include "view.h"

TEST(AcceleratedOverview, CellsBelowAPixelShowTheirTilesColours) {
    constexpr int kWidth = 260, kHeight = 170;
    support::OpenGLWindow gl("overview", kWidth, kHeight);
    ASSERT_TRUE(gl.ok()) << gl.error();
    SDL_Renderer* renderer = gl.renderer();
    gl.registerSolidTiles(0xFF0000FFu, 0x0000FFFFu);  // wall, floor

    // 1000 x 600 cells of a quarter pixel: one texel of the overview per 4 x 4 cells and pixel.
    std::mt19937 random(11);
    const std::vector<std::string> names = {"WALL", "FLOOR", "", "DOOR"};
    Map map;
    map.width = 1000;
    map.height = 600;
    for (int k = 0; k < 1000 * 600; ++k)
        map.tiles.push_back(names[random() % names.size()]);
    auto overview = std::make_unique<MapOverview>(SDL_Color{114, 140, 153, 255});
    const PaintView view{0.25 / kViewCell, 3, 2};

    auto expectScreen = [&](const char* what) {
        SDL_SetRenderDrawColor(renderer, 114, 140, 153, 255);
        SDL_RenderClear(renderer);
        overview->draw(map, view, kWidth, kHeight);
        std::vector<Uint32> pixels(kWidth * kHeight);
        ASSERT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB888, pixels.data(),
                                       kWidth * 4),
                  0);
        SDL_RenderPresent(renderer);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                Uint32 want = 0x728C99;
                if (x >= 3 && x < 253 && y >= 2 && y < 152) {
                    const std::string& name = map.tiles[(4 * (y - 2)) * 1000 + 4 * (x - 3)];
                    want = name == "WALL" ? 0xFF0000 : name == "FLOOR" ? 0x0000FF : 0x728C99;
                }
                if ((pixels[y * kWidth + x] & 0xFFFFFF) != want && ++wrong <= 5)
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex
                                  << pixels[y * kWidth + x] << ", not " << want;
            }
        }
        EXPECT_EQ(wrong, 0) << what;
    };
    expectScreen("the first overview");
    PaintChange change(map, "WALL");
    DPaintRectangle(&map, &change, DPaintGrid(map), MapCell{40, 40}, MapCell{400, 300});
    overview->update(map, change.cells());
    expectScreen("after a rectangle");

    overview.reset();  // Its textures go before the renderer does
}
