// Loading and drawing one SDL texture. Every function here needs state.renderer.
#pragma once

#include <SDL.h>

#include <string>

// A plain value around one SDL texture; copies share the same texture.
struct DravelTexture {
    SDL_Texture* texture = nullptr;
};

DravelTexture DLoadTexture(std::string path);  // Loads an image file; aborts if it cannot
void DDestroyTexture(DravelTexture* texture);  // Destroys the SDL texture it holds
void DRenderTexture(DravelTexture* texture, int32_t x, int32_t y);  // Draws it as a 32x32 square
