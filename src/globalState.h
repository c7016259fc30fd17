// The process-wide render context: the renderer that every texture is loaded and drawn
// through, and the texture registry. One record, `state`, defined with the game (dravel.cpp),
// which texture loading, the registry and map drawing reach through this header alone.
#pragma once

#include <SDL.h>

#include <vector>

#include "texture.h"

// The render context of whichever mode runs: its renderer and the texture registry.
struct GlobalState {
    SDL_Window* window = nullptr;         // The game's window (the editor keeps its own)
    SDL_Renderer* renderer = nullptr;     // Every texture is loaded and drawn through it
    std::vector<DravelTexture> textures;  // The registry: id = position, only ever appended to
};

extern GlobalState state;
