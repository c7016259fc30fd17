// The game's drawing without a window: a software renderer over a surface, made the current
// render context (state.renderer), and the teardown of the textures registered on it.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstdlib>  // Required for: setenv
#include <string>
#include <vector>

#include "dravel.h"
#include "texture.h"

namespace support {

// Destroys every registered texture and empties the registry, then forgets the renderer:
// textures go before the renderer they belong to is destroyed.
inline void destroyTextures() {
    for (DravelTexture& texture : state.textures)
        DDestroyTexture(&texture);
    state.textures.clear();
    state.renderer = nullptr;
}

// A texture of renderer of the given size whose texels come from texel(x, y), RGBA8888.
template <typename TexelFn>
DravelTexture makeTexture(SDL_Renderer* renderer, int width, int height, TexelFn texel) {
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888,
                                             SDL_TEXTUREACCESS_STATIC, width, height);
    std::vector<Uint32> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            pixels[y * width + x] = texel(x, y);
    }
    SDL_UpdateTexture(texture, nullptr, pixels.data(), width * 4);
    return DravelTexture{texture};
}

// A software renderer over a surface of the given size and pixel format, made state.renderer
// with an empty registry. Its textures are destroyed with it.
class SoftwareTarget {
public:
    SoftwareTarget(int width, int height, Uint32 format = SDL_PIXELFORMAT_RGBA8888) {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, format);
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        state.renderer = renderer_;
        state.textures.clear();
    }
    ~SoftwareTarget() {
        destroyTextures();
        SDL_DestroyRenderer(renderer_);
        SDL_FreeSurface(surface_);
    }
    SoftwareTarget(const SoftwareTarget&) = delete;
    SoftwareTarget& operator=(const SoftwareTarget&) = delete;

    // A texture of the given size whose texels come from `texel`.
    template <typename TexelFn>
    DravelTexture makeTexture(int width, int height, TexelFn texel) {
        return support::makeTexture(renderer_, width, height, texel);
    }
    // Registers one-colour textures (RGBA8888) as ids 0 (WALL) and 1 (FLOOR).
    void registerSolidTiles(Uint32 wall, Uint32 floor) {
        state.textures.push_back(makeTexture(4, 4, [=](int, int) { return wall; }));
        state.textures.push_back(makeTexture(4, 4, [=](int, int) { return floor; }));
    }

    void clear(Uint8 r = 0, Uint8 g = 0, Uint8 b = 0) {
        SDL_SetRenderDrawColor(renderer_, r, g, b, 255);
        SDL_RenderClear(renderer_);
    }
    // The surface's pixels row by row, in its format, after what was drawn so far.
    std::vector<Uint32> image() {
        SDL_RenderFlush(renderer_);
        const Uint32* pixels = static_cast<const Uint32*>(surface_->pixels);
        return std::vector<Uint32>(pixels, pixels + surface_->h * (surface_->pitch / 4));
    }
    Uint32 pixel(int x, int y) {
        SDL_RenderFlush(renderer_);
        return static_cast<const Uint32*>(surface_->pixels)[y * (surface_->pitch / 4) + x];
    }
    int width() const { return surface_->w; }
    int height() const { return surface_->h; }
    SDL_Renderer* renderer() const { return renderer_; }

private:
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
};

// A shown window with SDL's accelerated OpenGL renderer, as the game and the editor ask for (under
// Xvfb, Mesa's software rasteriser behind it), made state.renderer with an empty registry. SDL
// is started here and quit with it; its textures are destroyed before the renderer.
class OpenGLWindow {
public:
    OpenGLWindow(const char* title, int width, int height) {
        // Mesa's rasteriser in the calling thread: its worker threads cost more than they save
        // on frames this small.
        setenv("LP_NUM_THREADS", "0", 0);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            error_ = SDL_GetError();
            return;
        }
        SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
        window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                   height, SDL_WINDOW_SHOWN);
        renderer_ = window_ ? SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED) : nullptr;
        SDL_RendererInfo info{};
        if (!renderer_ || SDL_GetRendererInfo(renderer_, &info) != 0) {
            error_ = SDL_GetError();
            return;
        }
        if (std::string(info.name) != "opengl") {
            error_ = std::string("the test needs SDL's OpenGL renderer, not ") + info.name;
            return;
        }
        state.renderer = renderer_;
        state.textures.clear();
    }
    ~OpenGLWindow() {
        if (state.renderer == renderer_)
            destroyTextures();
        if (renderer_)
            SDL_DestroyRenderer(renderer_);
        if (window_)
            SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    OpenGLWindow(const OpenGLWindow&) = delete;
    OpenGLWindow& operator=(const OpenGLWindow&) = delete;

    bool ok() const { return error_.empty(); }  // Else error() says why not
    const std::string& error() const { return error_; }
    SDL_Renderer* renderer() const { return renderer_; }
    SDL_Window* window() const { return window_; }
    // Registers one-colour textures (RGBA8888) as ids 0 (WALL) and 1 (FLOOR).
    void registerSolidTiles(Uint32 wall, Uint32 floor) {
        state.textures.push_back(makeTexture(renderer_, 4, 4, [=](int, int) { return wall; }));
        state.textures.push_back(makeTexture(renderer_, 4, 4, [=](int, int) { return floor; }));
    }

private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    std::string error_;
};

}  // namespace support
