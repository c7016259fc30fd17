#include "texture.h"

#include <SDL_image.h>

#include <cstdlib>  // Required for: std::abort

#include "globalState.h"

DravelTexture DLoadTexture(std::string path) {
    SDL_Log("Loading texture from path: %s", path.c_str());
    SDL_Texture* texture = IMG_LoadTexture(state.renderer, path.c_str());
    if (!texture) {
        // The game cannot show anything without its tiles: stop here, before any frame.
        SDL_Log("Failed to load image: %s", SDL_GetError());
        std::abort();
    }
    return DravelTexture{texture};
}

void DDestroyTexture(DravelTexture* texture) {
    SDL_DestroyTexture(texture->texture);
}

void DRenderTexture(DravelTexture* texture, int32_t x, int32_t y) {
    const SDL_Rect destination{x, y, 32, 32};
    SDL_RenderCopy(state.renderer, texture->texture, nullptr, &destination);
}
