// Many enemy markers on the accelerated renderer the editor asks for (OpenGL; under Xvfb, Mesa's
// software rasteriser behind it): the picture the map and its markers are kept in shows, read
// back from the window's framebuffer, what drawing them shows, also after a change and while
// the view pans.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>  // Required for: setenv
#include <memory>
#include <string>
#include <vector>

#include "dravel.h"
#include "enemyMarkers.h"
#include "render_target.h"
#include "texture.h"
#include "view.h"

TEST(AcceleratedPaintLayer, APictureOfManyMarkersShowsWhatDrawingThemShows) {
    constexpr int kWidth = 300, kHeight = 200;
    support::OpenGLWindow gl("markers", kWidth, kHeight);
    ASSERT_TRUE(gl.ok()) << gl.error();
    SDL_Renderer* renderer = gl.renderer();
    gl.registerSolidTiles(0xFF0000FFu, 0x0000FFFFu);  // wall, floor

    const SDL_Color background{114, 140, 153, 255};
    Map map;
    map.width = map.height = 400;
    map.tiles.assign(400 * 400, "FLOOR");
    for (std::size_t k = 0; k < map.tiles.size(); k += 5)
        map.tiles[k] = "WALL";
    for (int k = 0; k < 900; ++k)
        map.enemies.push_back("imp_" + std::to_string(k * 13 % 400) + "_" +
                              std::to_string(k * 7 % 300));
    auto layer = std::make_unique<PaintLayer>(background);
    auto overview = std::make_unique<MapOverview>(background);
    EnemyMarkers markers;
    markers.update(map, 1);
    PaintView view = DViewFit(400, 400, kWidth, kHeight);  // Cells of half a pixel

    auto screen = [&](bool direct) {
        markers.layout(view, kWidth, kHeight);
        SDL_SetRenderDrawColor(renderer, background.r, background.g, background.b, 255);
        SDL_RenderClear(renderer);
        if (direct) {
            overview->draw(map, view, kWidth, kHeight);
            markers.draw();
        } else {
            layer->draw(map, view, kWidth, kHeight, &markers);
        }
        std::vector<Uint32> pixels(kWidth * kHeight);
        EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB888, pixels.data(),
                                       kWidth * 4),
                  0);
        SDL_RenderPresent(renderer);
        for (Uint32& pixel : pixels)
            pixel &= 0xFFFFFF;
        return pixels;
    };
    auto expectPictured = [&](const char* what) {
        const std::vector<Uint32> want = screen(true);
        EXPECT_EQ(screen(false), want) << what << ": the first frame, drawn";
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(screen(false), want) << what;
            EXPECT_TRUE(layer->drewPicture()) << what;
        }
    };
    expectPictured("fitted");
    ASSERT_GE(markers.placed().size(), PaintLayer::kPictureFrom);
    const uint64_t cell = 390 * 400 + 7;
    map.tiles[cell] = "WALL";
    overview->update(map, {cell});
    layer->update(map, {cell});
    expectPictured("a tile changed");
    // Panned by whole pixels, to and fro and past the picture's margin: shown moved from it.
    int pictured = 0;
    for (int k = 0; k < 30; ++k) {
        view = DViewPan(view, k % 2 ? -1.0 : 1.0 + k, k % 3 ? 0.0 : 2.0);
        const std::vector<Uint32> drawn = screen(false);
        pictured += layer->drewPicture();
        EXPECT_EQ(drawn, screen(true)) << "panned, frame " << k;
    }
    EXPECT_GE(pictured, 20);

    layer.reset();  // Their textures go before the renderer does
    overview.reset();
}
