// The culling differential: DRenderMap must give exactly the pixels of DRenderMapEveryTile,
// whatever the map, the scale and the viewport, on whichever renderer is current. Used by the
// software-renderer unit test and by the accelerated-renderer test under a display.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>  // Required for: std::clamp, std::all_of, std::min
#include <cmath>      // Required for: std::isfinite
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dravel.h"
#include "map.h"
#include "mapDraw.h"
#include "render_target.h"
#include "texture.h"

namespace culling {

constexpr Uint32 kBlack = 0x000000FF;  // RGBA8888

struct Scale {
    float x, y;
};

// The scales compared: ones that draw, and ones at which nothing can show (0 or below, or not
// finite, on either axis or both).
inline std::vector<Scale> scales() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    return {
        {0.25f, 0.25f}, {0.37f, 0.37f}, {0.5f, 0.5f}, {1, 1},     {1.5f, 1.5f},  {2, 2},
        {3, 3},         {0, 0},         {-1, -1},     {nan, nan}, {inf, inf},    {-inf, -inf},
        {-0.0f, -0.0f}, {1, 0},         {0, 2},       {2, -1},    {-0.5f, 0.5f}, {1, nan},
        {nan, 1.5f},    {inf, 1},       {1, -inf},
    };
}

inline bool drawsNothing(Scale s) {
    return !(s.x > 0 && s.y > 0 && std::isfinite(s.x) && std::isfinite(s.y));
}

// The whole render target as RGBA8888, row by row. Reading back covers the current viewport,
// so the viewport is reset first: callers set their scale and viewport again before drawing.
inline std::vector<Uint32> readTarget(SDL_Renderer* renderer) {
    int w = 0;
    int h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    SDL_RenderSetViewport(renderer, nullptr);
    std::vector<Uint32> pixels(static_cast<std::size_t>(w) * h);
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA8888, pixels.data(), w * 4) !=
        0) {
        ADD_FAILURE() << "SDL_RenderReadPixels: " << SDL_GetError();
    }
    return pixels;
}

// Registers textures 0 and 1 on `renderer` with a pattern, so that a tile drawn one pixel off or
// cut differently shows.
inline void registerPatternedTiles(SDL_Renderer* renderer) {
    state.textures.push_back(support::makeTexture(
        renderer, 4, 4, [](int x, int y) { return (x + y) % 2 ? 0xFF2010FFu : 0x801000FFu; }));
    state.textures.push_back(support::makeTexture(renderer, 3, 5, [](int x, int y) {
        return 0x00800FFu + (static_cast<Uint32>(x * 40 + y) << 16);
    }));
}

struct Outcome {
    int compared = 0;  // Frames compared
    int blank = 0;     // Of those, frames at a scale at which nothing may show
    int drawn = 0;     // Frames in which tiles showed, so that reading back is not vacuous
};

// Draws many maps both ways at every scale of scales() through viewports as the game's keys
// leave them, and compares the frames pixel for pixel; at the scales at which nothing can show,
// also checks that the full walk left the frame black, so that handing SDL no tile is right.
// state.renderer must be `renderer`, with textures 0 and 1 registered.
inline Outcome compareCullingWithFullWalk(SDL_Renderer* renderer, int framesPerMap = 12) {
    std::mt19937 random(20261220);
    const char* names[] = {"WALL", "FLOOR", "FLOOR", "WALL", "", "LAVA", "WALL\r"};
    const int32_t widths[] = {
        -7,       -1, 0, 1, 2, 3, 5, 6, 7, 8, 31, 32, 33, 64, 1000, INT32_MAX / 32, INT32_MAX - 1,
        INT32_MAX};
    const SDL_Scancode keys[] = {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_W,
                                 SDL_SCANCODE_S,  SDL_SCANCODE_A,    SDL_SCANCODE_D};

    Outcome outcome;
    for (int32_t width : widths) {
        for (const Scale scale : scales()) {
            // Tile counts below, at and beyond a 6-row grid.
            const int64_t rowLength = std::clamp<int64_t>(width, 1, 40);
            for (int64_t count : {int64_t{0}, rowLength * 6 - 1, rowLength * 6 + 13}) {
                Map map;
                map.width = width;
                map.height = 1;
                for (int64_t k = 0; k < count; ++k)
                    map.tiles.push_back(names[random() % 7]);

                // Viewports as the game's keys leave them, from the game's start.
                SDL_Rect viewport{0, 0, 500, 500};
                Uint8 keyboard[SDL_NUM_SCANCODES] = {};
                // Where nothing can show, a few frames are enough to see that it does not.
                const int frames = drawsNothing(scale) ? std::min(framesPerMap, 4) : framesPerMap;
                for (int frame = 0; frame < frames; ++frame) {
                    const SDL_Scancode key = keys[random() % 6];
                    const int held = 1 + random() % 10;
                    keyboard[key] = 1;
                    for (int i = 0; i < held; ++i)
                        viewport = DStepViewport(keyboard, viewport);
                    keyboard[key] = 0;
                    // Some frames through an empty or negative viewport, as long holds of Down
                    // leave it; the keys go on from the viewport before.
                    SDL_Rect shown = viewport;
                    if (frame % 3 == 2)
                        shown.w = shown.h = -static_cast<int>(random() % 3);

                    // As the game does it: the viewport is handed over at the map's scale. On
                    // some frames the scale changes after that.
                    const bool rescaled = frame % 4 == 1;
                    const Scale drawn = rescaled ? Scale{scale.x * 2, scale.y} : scale;
                    auto draw = [&](void (*drawMap)(const Map*)) {
                        SDL_RenderSetScale(renderer, scale.x, scale.y);
                        SDL_RenderSetViewport(renderer, frame == 0 ? nullptr : &shown);
                        if (rescaled)
                            SDL_RenderSetScale(renderer, drawn.x, drawn.y);
                        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
                        SDL_RenderClear(renderer);
                        drawMap(&map);
                        return readTarget(renderer);
                    };
                    const std::vector<Uint32> expected = draw(DRenderMapEveryTile);
                    const std::vector<Uint32> culled = draw(DRenderMap);
                    const auto where = [&] {
                        ::testing::Message message;
                        message << "width " << width << " scale " << drawn.x << "x" << drawn.y
                                << " tiles " << count << " viewport ";
                        if (frame == 0)
                            message << "(the renderer's default)";
                        else
                            message << shown.x << "," << shown.y << " " << shown.w << "x"
                                    << shown.h;
                        return message << " frame " << frame;
                    };
                    if (culled != expected) {
                        ADD_FAILURE() << "the culled frame differs from the full walk: " << where();
                        return outcome;
                    }
                    const bool black = std::all_of(expected.begin(), expected.end(),
                                                   [](Uint32 p) { return p == kBlack; });
                    outcome.drawn += !black;
                    if (drawsNothing(drawn)) {
                        if (!black) {
                            ADD_FAILURE() << "SDL drew tiles at a scale at which the culled "
                                             "draw hands it none: "
                                          << where();
                            return outcome;
                        }
                        ++outcome.blank;
                    }
                    ++outcome.compared;
                }
            }
        }
    }
    SDL_RenderSetScale(renderer, 1, 1);
    SDL_RenderSetViewport(renderer, nullptr);
    return outcome;
}

}  // namespace culling
