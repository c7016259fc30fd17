#include "dravel.h"

#include <SDL_image.h>

#include <climits>  // Required for: INT_MAX, INT_MIN

#include "assets.h"
#include "mapDraw.h"

GlobalState state;

void DRunBoostrap() {
    DLoadTextureAsset("assets/textures/wall_brick.png");  // id 0: "WALL"
    DLoadTextureAsset("assets/textures/floor.png");       // id 1: "FLOOR"
}

namespace {

// The keys that have no limit of their own stop at the ends of the 32-bit range instead of
// overflowing, which no one holding a key for days would notice.
int addSaturating(int value, int delta) {
    const long long sum = static_cast<long long>(value) + delta;
    return sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : static_cast<int>(sum);
}

}  // namespace

SDL_Rect DStepViewport(const Uint8* keys, SDL_Rect viewport) {
    if (keys[SDL_SCANCODE_UP]) {
        viewport.w = addSaturating(viewport.w, 5);
        viewport.h = addSaturating(viewport.h, 5);
    } else if (keys[SDL_SCANCODE_DOWN]) {
        viewport.w = addSaturating(viewport.w, -5);
        viewport.h = addSaturating(viewport.h, -5);
    } else if (keys[SDL_SCANCODE_W]) {
        viewport.y = viewport.y > -20 ? 0 : viewport.y + 20;
    } else if (keys[SDL_SCANCODE_S]) {
        viewport.y = viewport.y < -700 ? -720 : viewport.y - 20;
    } else if (keys[SDL_SCANCODE_A]) {
        viewport.x = addSaturating(viewport.x, 20);
    } else if (keys[SDL_SCANCODE_D]) {
        viewport.x = viewport.x < -1260 ? -1280 : viewport.x - 20;
    }
    return viewport;
}

DravelGame::DravelGame() {
    // The results are not tested: without a window or renderer the first texture load fails
    // and ends the process with its reason in the log.
    SDL_Init(SDL_INIT_VIDEO);
    IMG_Init(IMG_INIT_PNG);
    state.window =
        SDL_CreateWindow("Dravel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1000, 1000, 0);
    state.renderer =
        SDL_CreateRenderer(state.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    DRunBoostrap();
    map = DLoadMapFromFile("maps/dm_scale.map");
    viewport = kGameStartViewport;
}

void DravelGame::run() {
    running = true;
    for (;;) {
        // Events after a quit event stay queued: this frame is the last one.
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) {
                running = false;
                break;
            }
        }
        viewport = DStepViewport(SDL_GetKeyboardState(nullptr), viewport);
        render();
        present();
        if (!running)
            return;
    }
}

void DRenderGameFrame(const Map& map) {
    SDL_RenderSetScale(state.renderer, static_cast<float>(map.scaleX),
                       static_cast<float>(map.scaleY));
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 255);
    SDL_RenderClear(state.renderer);
    DRenderMap(&map);
}

// The viewport is set after the frame is drawn, with the map's scale in force: it governs the
// next frame.
void DPresentGameFrame(const SDL_Rect& viewport) {
    SDL_RenderSetViewport(state.renderer, &viewport);
    SDL_RenderPresent(state.renderer);
}

void DravelGame::render() {
    DRenderGameFrame(map);
}

void DravelGame::present() {
    DPresentGameFrame(viewport);
}
