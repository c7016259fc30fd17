// A map of ten million tiles through the reader, the drawing and the writer.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "assets.h"
#include "dravel.h"
#include "map.h"

TEST(LargeMap, TenMillionTilesLoadDrawAndSave) {
    constexpr int kSide = 3163;  // 3163 x 3163 is just over 10^7 cells
    std::string text = "MAPNAME big\nMAPVERS 1\nMAPAUTH me\nMAPSIZE 3163x3163\nMAPSCAL 1x1\nMAP\n";
    text.reserve(std::size_t{kSide} * kSide * 11 + 100);
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            const bool wall =
                r == 0 || c == 0 || r == kSide - 1 || c == kSide - 1 || (r * c) % 7 == 3;
            text += wall ? "TILE WALL\n" : "TILE FLOOR\n";
        }
    }
    text += "ENEMYS\nENEMY imp\nENDMAP\n";

    char pattern[] = "/tmp/dravel-large-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string source = dir + "/big.map";
    const std::string copy = dir + "/copy.map";
    std::ofstream(source, std::ios::binary) << text;

    SDL_LogOutputFunction logOutput = nullptr;
    void* logData = nullptr;
    SDL_LogGetOutputFunction(&logOutput, &logData);
    SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    const Map map = DLoadMapFromFile(source);
    ASSERT_EQ(map.tiles.size(), std::size_t{kSide} * kSide);
    EXPECT_EQ(map.tiles[kSide + 1], "FLOOR");  // Cell (1, 1)
    EXPECT_EQ(map.tiles.back(), "WALL");
    EXPECT_EQ(map.enemies, std::vector<std::string>{"imp"});

    // Drawn on a 1000x1000 software target: the border walls and the inside show.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, 1000, 1000, 32, SDL_PIXELFORMAT_RGBA8888);
    state.renderer = SDL_CreateSoftwareRenderer(surface);
    state.textures.clear();
    for (Uint32 colour : {0xFF0000FFu, 0x0000FFFFu}) {
        SDL_Texture* texture = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_RGBA8888,
                                                 SDL_TEXTUREACCESS_STATIC, 1, 1);
        SDL_UpdateTexture(texture, nullptr, &colour, 4);
        state.textures.push_back(DravelTexture{texture});
    }
    SDL_RenderSetScale(state.renderer, 1, 1);
    DRenderMap(&map);
    SDL_RenderFlush(state.renderer);
    const Uint32* pixels = static_cast<const Uint32*>(surface->pixels);
    const int stride = surface->pitch / 4;
    EXPECT_EQ(pixels[16 * stride + 16], 0xFF0000FFu);         // Cell (0, 0): the border
    EXPECT_EQ(pixels[(32 + 16) * stride + 48], 0x0000FFFFu);  // Cell (1, 1): 1 % 7 != 3
    SDL_DestroyRenderer(state.renderer);
    state.renderer = nullptr;
    state.textures.clear();
    SDL_FreeSurface(surface);

    ASSERT_TRUE(DSaveMapToFile(&map, copy));
    std::ifstream saved(copy, std::ios::binary);
    const std::string savedText((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_TRUE(savedText == text);  // Not EXPECT_EQ: a mismatch would print 100 MB
    std::remove(source.c_str());
    std::remove(copy.c_str());
    std::remove(dir.c_str());
    SDL_LogSetOutputFunction(logOutput, logData);
}
