// The game mode and the process-wide render context.
#pragma once

#include <SDL.h>

#include "globalState.h"  // Required for: state, the render context of either mode
#include "map.h"

void DRunBoostrap();  // Registers the wall image as texture 0 and the floor image as texture 1

// ---- The game's frame, shared by the game and the editor's play mode (need state.renderer) ----
constexpr SDL_Rect kGameStartViewport{0, 0, 500, 500};  // Where the game's viewport starts
// One frame's effect of the held keys on the game's viewport: the first held key of Up, Down,
// W, S, A, D acts. keys is SDL's keyboard state, indexed by scancode.
SDL_Rect DStepViewport(const Uint8* keys, SDL_Rect viewport);
void DRenderGameFrame(const Map& map);             // The map's scale, a black clear, the map drawn
void DPresentGameFrame(const SDL_Rect& viewport);  // The viewport applied, the frame shown

// The game: one window showing "maps/dm_scale.map" through a viewport moved by the keyboard.
class DravelGame {
public:
    DravelGame();    // Opens the window and renderer, loads the textures and the map
    void run();      // The frame loop, until a quit event arrives
    void render();   // Draws one frame of the map at the map's scale
    void present();  // Applies the viewport and shows the frame

    bool running = false;
    Map map;
    SDL_Rect viewport = kGameStartViewport;
};
