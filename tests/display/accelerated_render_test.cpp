// Drawing on the accelerated renderer the game asks for (OpenGL; under Xvfb, Mesa's software
// rasteriser behind it), read back from the window's framebuffer.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>  // Required for: setenv

#include "culling_differential.h"
#include "render_target.h"
#include "dravel.h"
#include "texture.h"

namespace {

using GlGetString = const unsigned char* (*)(unsigned int);
constexpr unsigned int kGlRenderer = 0x1F01;  // GL_RENDERER

}  // namespace

TEST(AcceleratedDrawing, CullingDrawsTheSamePixelsAsTheFullWalk) {
    // Mesa's rasteriser in the calling thread: its worker threads cost more than they save on
    // frames this small.
    setenv("LP_NUM_THREADS", "0", 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
    // A shown window as the game's, of an odd size so that rows and columns end mid-cell.
    SDL_Window* window = SDL_CreateWindow("culling", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          203, 157, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();

    SDL_RendererInfo info{};
    ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0) << SDL_GetError();
    ASSERT_STREQ(info.name, "opengl") << "the test needs SDL's OpenGL renderer";
    ASSERT_TRUE(info.flags & SDL_RENDERER_ACCELERATED);
    int outputW = 0;
    int outputH = 0;
    ASSERT_EQ(SDL_GetRendererOutputSize(renderer, &outputW, &outputH), 0);
    ASSERT_EQ(outputW, 203);
    ASSERT_EQ(outputH, 157);
    if (auto glGetString = reinterpret_cast<GlGetString>(SDL_GL_GetProcAddress("glGetString"))) {
        const unsigned char* name = glGetString(kGlRenderer);
        RecordProperty("gl_renderer", name ? reinterpret_cast<const char*>(name) : "?");
    }

    state.renderer = renderer;
    state.textures.clear();
    culling::registerPatternedTiles(renderer);
    const culling::Outcome outcome = culling::compareCullingWithFullWalk(renderer);
    EXPECT_GT(outcome.compared, 7000);
    EXPECT_GT(outcome.blank, 2500);
    EXPECT_GT(outcome.drawn, 800);  // The other frames compare black with black

    support::destroyTextures();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}
