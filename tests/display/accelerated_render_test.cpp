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
    // A shown window as the game's, of an odd size so that rows and columns end mid-cell.
    support::OpenGLWindow gl("culling", 203, 157);
    ASSERT_TRUE(gl.ok()) << gl.error();
    SDL_Renderer* renderer = gl.renderer();
    SDL_RendererInfo info{};
    ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0) << SDL_GetError();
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

    culling::registerPatternedTiles(renderer);
    const culling::Outcome outcome = culling::compareCullingWithFullWalk(renderer);
    EXPECT_GT(outcome.compared, 7000);
    EXPECT_GT(outcome.blank, 2500);
    EXPECT_GT(outcome.drawn, 800);  // The other frames compare black with black
}
